/*
 * Builds, reads and prints errors kept as chains of immutable links. Each builder allocates one
 * new link and shares those below it instead of copying them. The readers use the head without a
 * null test, so an error whose head was moved away must not be read. `quoted` stands apart and
 * makes text printable.
 */
#include "lib/error.hpp"

#include "lib/utf8.hpp"

#include <fmt/format.h>

#include <vector>

namespace tarvelin {

CoreError CoreError::message(std::string text) {
  return CoreError(std::make_shared<const Link>(Link{std::move(text), nullptr}));
}

CoreError CoreError::library(std::string text) { return message(std::move(text)); }

CoreError CoreError::library(std::string text, CoreError cause) {
  return CoreError(std::make_shared<const Link>(Link{std::move(text), std::move(cause.head_)}));
}

CoreError CoreError::context(std::string text) const& {
  return CoreError(std::make_shared<const Link>(Link{std::move(text), head_}));
}

CoreError CoreError::context(std::string text) && {
  // Takes over the head instead of sharing it; the source is left without one and may only be
  // assigned to or destroyed.
  return CoreError(std::make_shared<const Link>(Link{std::move(text), std::move(head_)}));
}

CoreError CoreError::prefixed(std::string_view prefix) const {
  // Replaces the outermost link instead of adding one: "x" over "y" with prefix "a: " becomes "a:
  // x" over "y".
  return CoreError(std::make_shared<const Link>(Link{std::string(prefix) + head_->text, head_->cause}));
}

const std::string& CoreError::plain_text() const { return head_->text; }

std::string CoreError::full_text() const {
  std::string out = head_->text;
  for (auto l = head_->cause; l; l = l->cause) {
    out += ": ";
    out += l->text;
  }
  return out;
}

std::optional<CoreError> CoreError::cause() const {
  if (!head_->cause) return std::nullopt;
  return CoreError(head_->cause);
}

namespace {
void append_indented(std::string& out, std::string_view text, std::string_view continuation) {
  for (char c : text) {
    out += c;
    if (c == '\n') out += continuation;
  }
}
}  // namespace

std::string CoreError::diagnostic_text() const {
  std::string out = head_->text;
  std::vector<const Link*> causes;
  for (auto l = head_->cause.get(); l; l = l->cause.get()) causes.push_back(l);
  if (causes.empty()) return out;
  out += "\n\nCaused by:";
  const bool numbered = causes.size() >= 2;
  for (size_t i = 0; i < causes.size(); ++i) {
    out += '\n';
    if (numbered) {
      // The index, counted from 0, takes five columns and ": " two more, so seven spaces line up
      // the later lines of a cause.
      out += fmt::format("{:>5}: ", i);
      append_indented(out, causes[i]->text, "       ");
    } else {
      out += "    ";
      append_indented(out, causes[i]->text, "    ");
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, because a UTF-8 byte held as a negative char would pass the test below 0x20 and be
  // escaped.
  for (unsigned char c : lossy_utf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tarvelin
