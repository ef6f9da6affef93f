/*
 * Splits CSV text into a header and rows in one forward pass, and helps turn columns and cells
 * into record fields. The parser's methods share a byte cursor, a line counter and the offset
 * where that line begins, so an error can name its position. The first syntax error ends the
 * parse. Column binding then runs on the finished table and yields one index per wanted name, in
 * the given order.
 */
#include "records/csv.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvelin::records {
namespace {

class CsvParser {
 public:
  explicit CsvParser(std::string_view text) : s_(text) {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = line_start_ = 3;
  }

  Result<CsvTable> parse() {
    std::vector<CsvRow> rows;
    while (pos_ < s_.size()) {
      // An empty line gives no row, so a row of one empty field must be written as "".
      if (at_line_end()) {
        end_line();
        continue;
      }
      // The line is taken before parsing, since quoted fields may move line_ further down.
      CsvRow row{line_, {}};
      if (!parse_row(row)) return *error_;
      rows.push_back(std::move(row));
      if (pos_ < s_.size()) end_line();
    }
    if (rows.empty()) return CoreError::library("CSV error: the header row is missing");
    CsvTable table{rows.front().line, std::move(rows.front().fields), {}};
    table.rows.assign(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
    return table;
  }

 private:
  [[nodiscard]] bool at_line_end() const { return s_[pos_] == '\n' || s_[pos_] == '\r'; }

  // Consumes one CRLF, LF or CR.
  void end_line() {
    if (s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
    line_start_ = pos_;
  }

  // Reads at least one field; a comma right before the row's end adds an empty one, so `a,` gives
  // two fields.
  bool parse_row(CsvRow& row) {
    for (;;) {
      std::string field;
      if (pos_ < s_.size() && s_[pos_] == '"') {
        if (!parse_quoted(field)) return false;
      } else if (!parse_plain(field)) {
        return false;
      }
      row.fields.push_back(std::move(field));
      if (pos_ == s_.size() || at_line_end()) return true;
      ++pos_;  // the comma
    }
  }

  bool parse_plain(std::string& field) {
    std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != ',' && !at_line_end()) {
      if (s_[pos_] == '"') return fail(pos_, "a quote inside an unquoted field");
      ++pos_;
    }
    field.assign(s_.substr(start, pos_ - start));
    return true;
  }

  bool parse_quoted(std::string& field) {
    // Saved because line breaks inside the quotes advance both; an unclosed field is reported at
    // its opening quote.
    std::size_t open = pos_, open_line = line_, open_line_start = line_start_;
    ++pos_;
    for (;;) {
      if (pos_ == s_.size()) {
        line_ = open_line;
        line_start_ = open_line_start;
        return fail(open, "a quoted field is not closed");
      }
      char c = s_[pos_];
      if (c == '"') {
        // `"a""b"` yields a"b: the pair is consumed whole, so its second quote cannot close the
        // field.
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
          field += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      // end_line keeps the line count right, and the break's own bytes stay in the field.
      if (at_line_end()) {
        std::size_t from = pos_;
        end_line();
        field.append(s_.substr(from, pos_ - from));
        continue;
      }
      field += c;
      ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] != ',' && !at_line_end()) {
      return fail(pos_, "expected `,` or a line end after a closing quote");
    }
    return true;
  }

  // Stores the error and returns false, which the callers pass up to parse. `at` must not lie
  // before line_start_.
  bool fail(std::size_t at, std::string_view what) {
    // Characters, not bytes: UTF-8 continuation bytes do not count.
    std::size_t column = 1 + std::count_if(s_.begin() + line_start_, s_.begin() + at, [](char c) {
                           return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                         });
    error_ = CoreError::library(fmt::format("CSV error at line {} column {}: {}", line_, column, what));
    return false;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::optional<CoreError> error_;
};

// Length of the UTF-8 sequence of White_Space at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Reads past the end give 0, so a sequence cut short matches nothing.
  auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned c = b(i);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(i + 1) == 0x80) {
    unsigned d = b(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)
      return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = space_at(s, 0)) s.remove_prefix(n);
  // Steps back over continuation bytes to the last character's first byte, then drops the
  // character if it is white space as a whole: for `a` followed by C2 A0, start becomes 1 and
  // space_at returns 2, equal to 3 - 1.
  for (;;) {
    std::size_t start = s.size();
    while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) break;
    --start;
    if (space_at(s, start) != s.size() - start) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

Result<CsvTable> parse_csv(std::string_view text) { return CsvParser(text).parse(); }

std::vector<std::string> CsvCell<std::vector<std::string>>::read(std::string_view cell) {
  std::vector<std::string> out;
  // An empty cell gives one empty text; `a; b` gives `a` and `b`.
  for (;;) {
    std::size_t cut = cell.find(';');
    out.emplace_back(trim(cell.substr(0, cut)));
    if (cut == std::string_view::npos) return out;
    cell.remove_prefix(cut + 1);
  }
}

namespace detail {

Result<std::vector<std::size_t>> bind_csv_columns(const CsvTable& table,
                                                  std::span<const std::string_view> wanted) {
  std::vector<std::size_t> columns;
  for (std::string_view name : wanted) {
    auto first = std::find(table.header.begin(), table.header.end(), name);
    if (first == table.header.end()) {
      // npos keeps the result aligned with wanted; read_csv_row accepts it for a field with a
      // default.
      columns.push_back(std::string::npos);
      continue;
    }
    if (std::find(first + 1, table.header.end(), name) != table.header.end()) {
      return CoreError::library(fmt::format("CSV error at line {}: the header names the column `{}` twice",
                                            table.header_line, name));
    }
    columns.push_back(static_cast<std::size_t>(first - table.header.begin()));
  }
  return columns;
}

CoreError csv_row_error(const CsvRow& row, std::string_view what) {
  return CoreError::library(fmt::format("CSV error at line {}: {}", row.line, what));
}

}  // namespace detail
}  // namespace tarvelin::records
