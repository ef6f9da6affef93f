// The wire examples of the services that the program only decodes, read from data/reencode_cases.txt:
// each case decodes its input as the named message and encodes the value again, or fails to decode.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "hex.hpp"
#include "message_type_util.hpp"

namespace tarvelin::pb {
namespace {

const std::string kPrefix = "failed to decode Protobuf message: ";

struct WireCase {
  std::string section;
  std::string name;
  std::string type;
  std::string input;     // hex
  std::string expected;  // hex, or "error: " and the display text after kPrefix
  int line = 0;
};

// Failures name the case and its line instead of dumping its bytes.
void PrintTo(const WireCase& c, std::ostream* os) {
  *os << "line " << c.line << ": [" << c.section << "] " << c.name;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> split_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
    cells.push_back(trimmed(line.substr(start, bar - start)));
  }
  cells.push_back(trimmed(line.substr(start)));
  return cells;
}

// A line that is not a case becomes a case that names no type, so that the test reports it.
std::vector<WireCase> load_cases() {
  const std::string path = std::string(TARVELIN_SOURCE_DIR) + "/tests/pb/data/reencode_cases.txt";
  std::ifstream in(path);
  if (!in) return {{"", "cannot open " + path, "", "", "", 0}};
  std::vector<WireCase> cases;
  std::string section;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    auto cells = split_cells(line);
    if (cells.size() != 4) {
      cases.push_back({section, "malformed line: " + line, "", "", "", n});
      continue;
    }
    for (auto* hex : {&cells[2], &cells[3]}) {
      if (*hex == "-") hex->clear();
    }
    cases.push_back({section, cells[0], cells[1], cells[2], cells[3], n});
  }
  return cases;
}

std::string reencoded_or_error(const types::MessageType& t, const std::string& input_hex) {
  const auto r = test::reencode_checked(t, test::from_hex(input_hex));
  if (r.ok()) return test::to_hex(r.value());
  const std::string text = r.error().display_text();
  return "error: " + (text.starts_with(kPrefix) ? text.substr(kPrefix.size()) : text);
}

class ReencodeCases : public ::testing::TestWithParam<WireCase> {};

TEST_P(ReencodeCases, DecodesAndEncodesAgain) {
  const WireCase& c = GetParam();
  const types::MessageType* t = test::find_type(c.type);
  ASSERT_NE(t, nullptr) << "no message type \"" << c.type << "\"";
  EXPECT_EQ(reencoded_or_error(*t, c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(DecodeOnlyServices, ReencodeCases, ::testing::ValuesIn(load_cases()));

}  // namespace
}  // namespace tarvelin::pb
