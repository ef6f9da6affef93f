// The CSV reader: RFC 4180 syntax, header binding by name, and the ";" lists of a cell.

#include <gtest/gtest.h>

#include "records/csv.hpp"

namespace tarvelin {
namespace {

// The checks go from the syntax up: parse_csv splits text into a header and rows with their
// starting lines, CsvCell splits one cell into a list, and read_csv_records binds columns to the
// fields of a record. This small record, with one required field and one that has a default,
// serves for the last step. Errors are compared as text, including the line and column they name.
struct Pair {
  std::string key;
  std::string note = "none";
};

}  // namespace

// A specialization has to stand in a namespace that encloses records, so the unnamed namespace is
// closed before it and opened again after it. It must also come before the first use of
// read_csv_records<Pair>.
template <>
struct records::Record<Pair> {
  static constexpr std::string_view name = "Pair";
  // kDefault lets the `note` column be absent; `key` has no such mark and must be there.
  static constexpr auto fields = std::tuple{field("key", &Pair::key), field("note", &Pair::note, kDefault)};
  // Value initialization keeps the member initializer, so a missing note reads as "none".
  static Pair defaults() { return {}; }
};

namespace {

using Rows = std::vector<std::vector<std::string>>;

struct ParseCase {
  const char* text;
  std::vector<std::string> header;
  Rows rows;
  std::vector<std::size_t> lines;  // where each row starts
};

TEST(Csv, ParsesQuotedFieldsLineEndsAndEmptyLines) {
  const ParseCase cases[] = {
      {"a,b\n1,2\n", {"a", "b"}, {{"1", "2"}}, {2}},
      {"a,b\r\n1,2\r\n3,4", {"a", "b"}, {{"1", "2"}, {"3", "4"}}, {2, 3}},
      {"a\r1\r", {"a"}, {{"1"}}, {2}},
      {"a,b,c\n,,\n", {"a", "b", "c"}, {{"", "", ""}}, {2}},
      {"a,b\n\"x,y\",\"say \"\"hi\"\"\"\n\"multi\r\nline\",\"\"\nlast,row\n",
       {"a", "b"},
       {{"x,y", "say \"hi\""}, {"multi\r\nline", ""}, {"last", "row"}},
       {2, 3, 5}},
      {"\xEF\xBB\xBFname\n\n\nvalue\n\n", {"name"}, {{"value"}}, {4}},
      {"名前,説明\n時計,\"青い, 丸い\"\n", {"名前", "説明"}, {{"時計", "青い, 丸い"}}, {2}},
      {"\n\nh\n", {"h"}, {}, {}},
  };
  for (const auto& c : cases) {
    auto table = records::parse_csv(c.text);
    // Must stop the test on failure, because the lines below read the table.
    ASSERT_TRUE(table.ok()) << c.text << ": " << table.error().plain_text();
    EXPECT_EQ(table->header, c.header) << c.text;
    Rows rows;
    std::vector<std::size_t> lines;
    for (const auto& row : table->rows) {
      rows.push_back(row.fields);
      lines.push_back(row.line);
    }
    EXPECT_EQ(rows, c.rows) << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

TEST(Csv, MalformedTextNamesLineAndColumn) {
  // An unclosed quote is reported where it opens, not where the text ends. Columns count
  // characters, not bytes: the quote after two Japanese characters is at column 3.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"a,b\n\"x,y\n", "CSV error at line 2 column 1: a quoted field is not closed"},
      {"a\n1\n2,\"x\ny\nz", "CSV error at line 3 column 3: a quoted field is not closed"},
      {"a,b\nx\"y,z\n", "CSV error at line 2 column 2: a quote inside an unquoted field"},
      {"a,b\n\"x\"y,z\n", "CSV error at line 2 column 4: expected `,` or a line end after a closing quote"},
      {"a,b\n\"x\" ,z\n", "CSV error at line 2 column 4: expected `,` or a line end after a closing quote"},
      {"a\n日本\"x\n", "CSV error at line 2 column 3: a quote inside an unquoted field"},
      {"", "CSV error: the header row is missing"},
      {"\r\n\n", "CSV error: the header row is missing"},
  };
  for (const auto& c : cases) {
    auto table = records::parse_csv(c.text);
    EXPECT_EQ(table.ok() ? "parsed" : table.error().plain_text(), c.error) << c.text;
  }
}

TEST(Csv, ListCellSplitsAtSemicolonsAndTrimsEachPiece) {
  // n semicolons give n + 1 pieces, so the result is never empty. Space inside a piece stays, as
  // in "a b".
  struct Case {
    const char* cell;
    std::vector<std::string> pieces;
  } cases[] = {
      {" clock ; dark ", {"clock", "dark"}},
      {"", {""}},
      {"a;;b", {"a", "", "b"}},
      {";", {"", ""}},
      {"\t a\t;\r\nb\n", {"a", "b"}},
      {"\xE3\x80\x80x\xC2\xA0; y\xE2\x80\x83", {"x", "y"}},  // ideographic, no-break and em spaces
      {"青い ; 丸い", {"青い", "丸い"}},
      {"a b ; c", {"a b", "c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(records::CsvCell<std::vector<std::string>>::read(c.cell), c.pieces) << c.cell;
  }
}

TEST(Csv, RecordsBindColumnsByHeaderName) {
  auto read = [](std::string_view text) {
    std::vector<std::string> out;
    auto rows = records::read_csv_records<Pair>(text);
    // The type is spelled out because a lambda cannot deduce its return type from a braced list.
    if (!rows.ok()) return std::vector<std::string>{rows.error().plain_text()};
    for (const auto& row : *rows)
      out.push_back(row.ok() ? row->key + "=" + row->note : row.error().plain_text());
    return out;
  };
  EXPECT_EQ(read("note,key\nn,k\n"), (std::vector<std::string>{"k=n"}));
  // A field with a default may lack its column; a required one may not.
  EXPECT_EQ(read("key,other\nk,o\n"), (std::vector<std::string>{"k=none"}));
  EXPECT_EQ(read("note\nn\nm\n"), (std::vector<std::string>{"CSV error at line 2: missing field `key`",
                                                            "CSV error at line 3: missing field `key`"}));
  // Only the columns a field reads must be unique.
  EXPECT_EQ(read("key,x,x\nk,1,2\n"), (std::vector<std::string>{"k=none"}));
  EXPECT_EQ(read("key,note,key\nk,n,j\n"),
            (std::vector<std::string>{"CSV error at line 1: the header names the column `key` twice"}));
  EXPECT_EQ(read("key\n\"a\nb\"\nc,d\ne\n"),
            (std::vector<std::string>{
                "a\nb=none", "CSV error at line 4: the row has 2 fields, the header has 1", "e=none"}));
}

}  // namespace
}  // namespace tarvelin
