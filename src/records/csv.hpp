#pragma once
// CSV text (RFC 4180) with a header row, and the binding of its columns to a declared record by name.
//
// Syntax: fields separated by ",", rows ended by CRLF, LF or CR. A field in double quotes may hold commas,
// line breaks and quotes written twice (""); outside quotes a field may not hold a quote. A UTF-8
// byte-order mark at the start is skipped, and so are empty lines.
// Binding: the header names the columns in any order; a record field reads the column of its JSON key.
// Columns no field reads are ignored.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/error.hpp"
#include "records/record.hpp"

namespace tarvelin::records {

struct CsvRow {
  std::size_t line = 0;  // line of the text where the row starts, from 1
  std::vector<std::string> fields;
};

struct CsvTable {
  std::size_t header_line = 0;
  std::vector<std::string> header;
  std::vector<CsvRow> rows;
};

// The header and every data row, unchanged. A syntax error or a missing header fails the whole text with
// "CSV error at line L column C: ..." (column counted in characters from 1).
Result<CsvTable> parse_csv(std::string_view text);

// A field's value from its cell: texts as they stand; a list of texts from one cell, split at every ";"
// with each piece trimmed of whitespace and every piece kept, empty ones included.
template <class M>
struct CsvCell;

template <>
struct CsvCell<std::string> {
  static std::string read(std::string_view cell) { return std::string(cell); }
};

template <>
struct CsvCell<std::vector<std::string>> {
  static std::vector<std::string> read(std::string_view cell);
};

namespace detail {

// Column of each wanted name in the header, or npos when the header lacks it. A wanted name given twice in
// the header fails.
Result<std::vector<std::size_t>> bind_csv_columns(const CsvTable& table,
                                                  std::span<const std::string_view> wanted);

CoreError csv_row_error(const CsvRow& row, std::string_view what);

template <DeclaredRecord T>
Result<T> read_csv_row(const CsvRow& row, std::size_t header_size, const std::vector<std::size_t>& columns) {
  if (row.fields.size() != header_size) {
    return csv_row_error(row, "the row has " + std::to_string(row.fields.size()) +
                                  " fields, the header has " + std::to_string(header_size));
  }
  T out = record_defaults<T>();
  std::optional<CoreError> failed;
  std::size_t index = 0;
  for_each_field<T>([&](const auto& fld) {
    using M = std::remove_cvref_t<decltype(out.*fld.member)>;
    std::size_t column = columns[index++];
    if (failed) return;
    if (column == std::string::npos) {
      if (fld.has_default()) return;
      failed = csv_row_error(row, "missing field `" + std::string(fld.key) + "`");
      return;
    }
    out.*fld.member = CsvCell<M>::read(row.fields[column]);
  });
  if (failed) return *failed;
  return out;
}

}  // namespace detail

// Every data row as a record. A syntax error, a missing header or a header naming a field's column twice
// fails the whole text; a row that lacks the column of a field without a default or has another number of
// fields than the header fails alone with "CSV error at line L: ...".
template <DeclaredRecord T>
Result<std::vector<Result<T>>> read_csv_records(std::string_view text) {
  auto table = parse_csv(text);
  if (!table.ok()) return std::move(table).error();
  std::vector<std::string_view> keys;
  detail::for_each_field<T>([&](const auto& fld) { keys.push_back(fld.key); });
  auto columns = detail::bind_csv_columns(*table, keys);
  if (!columns.ok()) return std::move(columns).error();
  std::vector<Result<T>> out;
  out.reserve(table->rows.size());
  for (const CsvRow& row : table->rows) {
    out.push_back(detail::read_csv_row<T>(row, table->header.size(), *columns));
  }
  return out;
}

}  // namespace tarvelin::records
