/*
 * Strips the reply marker and compares texts without regard to case: both sides are lower-cased
 * through ICU, then searched as UTF-8 bytes.
 */
#include "tools/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tarvelin {

std::string_view strip_start_marker(std::string_view text) {
  if (text.starts_with(kStartMarker)) text.remove_prefix(kStartMarker.size());
  return text;
}

std::string unicode_lower(std::string_view text) {
  // ICU strings are UTF-16, so the text is converted on the way in and out.
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale gives the language-neutral full mapping (final sigma included).
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool contains_ignore_case(std::string_view text, std::string_view query) {
  if (query.empty()) return true;
  return unicode_lower(text).find(unicode_lower(query)) != std::string::npos;
}

}  // namespace tarvelin
