// Records of the community providers and the official repository's files.

#include <gtest/gtest.h>

#include "core/records7_cases.hpp"
#include "records/community_records.hpp"

namespace tarvelin {
namespace {

using records7_test::expect_reads;
using records7_test::kTextOnly;
using records7_test::ReadCase;

// Three input formats are checked by comparing text: JSON through expect_reads, JSON5 through
// read_device_map and CSV through read_index_csv. The JSON tables cover both the keyed and the
// array form of a record. The helpers device_map and index_rows turn a result into compact JSON or
// its error text, so that successes and failures fit in the same table column. JSON and JSON5 fail
// as a whole at the first error, while a CSV index can give good and bad rows side by side.
constexpr const char* kOnlyName =
    R"({"name":"Face","restype":null,"description":null,"preview":null,"icon":null,"source_url":null,)"
    R"("author":null,"_bandbbs_ext_supported_device":null,"_bandbbs_ext_resource_id":null})";

TEST(Item, Forms) {
  // Input and expected output at once, so the keys stand in field order. It includes an author
  // without a URL and one without a name, and the resource id is the largest 32-bit unsigned
  // value.
  constexpr const char* kFull =
      R"({"name":"Face","restype":"watchface","description":"d","preview":["p1.png","p2.png"],"icon":"i.png",)"
      R"("source_url":"https://s","author":[{"name":"A","author_url":null},{"name":null,"author_url":"https://a"}],)"
      R"("_bandbbs_ext_supported_device":"o62","_bandbbs_ext_resource_id":4294967295})";
  // An absent key reads as null, so `{}` is a valid item, but the array form has no such leniency:
  // each of the nine places needs an element, if only null. `[]` therefore fails with length 0,
  // and "Face" followed by seven nulls fails with length 8. The same holds for the nested author,
  // where `["A"]` is too short. Both forms may be mixed inside one value, as in the author list
  // that pairs an array with an object.
  const ReadCase cases[] = {
      {R"({"name":"Face"})", kOnlyName},
      {"{}", R"({"name":null,"restype":null,"description":null,"preview":null,"icon":null,"source_url":null,)"
             R"("author":null,"_bandbbs_ext_supported_device":null,"_bandbbs_ext_resource_id":null})"},
      {kFull, kFull},
      {R"(["Face","watchface","d",["p1.png","p2.png"],"i.png","https://s",[["A",null],{"author_url":"https://a"}],)"
       R"("o62",4294967295])",
       kFull},
      {R"(["Face",null,null,null,null,null,null,null])",
       "invalid length 8, expected struct Item with 9 elements at line 1 column 43"},
      {R"({"author":[["A"]]})",
       "invalid length 1, expected struct Author with 2 elements at line 1 column 16"},
      {R"({"_bandbbs_ext_resource_id":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 30"},
      {R"({"_bandbbs_ext_resource_id":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
      {R"({"_bandbbs_ext_resource_id":"12"})",
       "invalid type: string \"12\", expected u32 at line 1 column 32"},
      {R"({"preview":"p.png"})", "invalid type: string \"p.png\", expected a sequence at line 1 column 18"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18", kTextOnly},
      {"[]", "invalid length 0, expected struct Item with 9 elements at line 1 column 2"},
  };
  expect_reads<Item>(cases);
}

TEST(ResourceManifestV1, DownloadsAreAnObjectKeyedByDevice) {
  // The devices stand in sorted order, n66 before o62, although the inputs below give o62 first.
  constexpr const char* kManifest =
      R"({"item":)"
      R"({"name":"Face","restype":null,"description":null,"preview":null,"icon":null,"source_url":null,)"
      R"("author":null,"_bandbbs_ext_supported_device":null,"_bandbbs_ext_resource_id":null},)"
      R"("downloads":{"n66":{"version":"2","file_name":"b.bin"},"o62":{"version":"1.0","file_name":"a.bin"}}})";
  // downloads is a map, not a record, so a device named twice is no error and the later entry
  // wins: version "0" of o62 is replaced by "1.0". A repeated field of a record is refused
  // instead. Each entry must be a whole ResDownloadInfoV1, so null or a missing file_name fails
  // the entire manifest.
  const ReadCase cases[] = {
      {R"({"item":{"name":"Face"},"downloads":{"o62":{"version":"1.0","file_name":"a.bin"},)"
       R"("n66":{"version":"2","file_name":"b.bin"}}})",
       kManifest},
      {R"([{"name":"Face"},{"o62":["1.0","a.bin"],"n66":{"file_name":"b.bin","version":"2"}}])", kManifest},
      {R"({"item":{"name":"Face"},"downloads":{"o62":{"version":"0","file_name":"old"},)"
       R"("n66":{"version":"2","file_name":"b.bin"},"o62":{"version":"1.0","file_name":"a.bin"}}})",
       kManifest, kTextOnly},
      {R"({"item":{},"downloads":[{"version":"1.0","file_name":"a.bin"}]})",
       "invalid type: sequence, expected a map at line 1 column 23"},
      {R"({"item":{"name":"Face"}})", "missing field `downloads` at line 1 column 24"},
      {R"({"downloads":{}})", "missing field `item` at line 1 column 16"},
      {R"({"item":{},"downloads":{"o62":{"version":"1.0"}}})",
       "missing field `file_name` at line 1 column 47"},
      {R"({"item":{},"downloads":{"o62":null}})",
       "invalid type: null, expected struct ResDownloadInfoV1 at line 1 column 34"},
  };
  expect_reads<ResourceManifestV1>(cases);
}

TEST(Banner, ListOfBanners) {
  constexpr const char* kBanners =
      R"([{"background":"bg.png","title":"T","description":"D","foreground":"fg.png",)"
      R"("button":{"text":"Go","url":"https://x"}}])";
  // The outermost value must be a sequence. A single banner object is refused before its brace is
  // consumed, which is why the position is column 0. A missing button is reported at the brace
  // that closes the banner, column 76, and not at the bracket after it.
  const ReadCase cases[] = {
      {kBanners, kBanners},
      {R"([["bg.png","T","D","fg.png",["Go","https://x"]]])", kBanners},
      {R"([{"background":"bg.png","title":"T","description":"D","foreground":"fg.png"}])",
       "missing field `button` at line 1 column 76"},
      {R"([{"background":"","title":"","description":"","foreground":"","button":{"text":"Go"}}])",
       "missing field `url` at line 1 column 84"},
      {R"([["bg.png","T","D","fg.png"]])",
       "invalid length 4, expected struct Banner with 5 elements at line 1 column 28"},
      {R"({"background":"bg.png"})", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  expect_reads<std::vector<Banner>>(cases);
}

TEST(ResourceDest, Forms) {
  // Numbers are not converted from strings: `"1"` is a type error, whereas -1 is a number outside
  // the range and so a value error.
  const ReadCase cases[] = {
      {R"({"manifest_ver":1,"repo_url":"https://r"})", R"({"manifest_ver":1,"repo_url":"https://r"})"},
      {R"([1,"https://r"])", R"({"manifest_ver":1,"repo_url":"https://r"})"},
      {R"({"manifest_ver":1})", "missing field `repo_url` at line 1 column 18"},
      {R"({"manifest_ver":-1,"repo_url":""})",
       "invalid value: integer `-1`, expected u32 at line 1 column 18"},
      {R"({"manifest_ver":"1","repo_url":""})",
       "invalid type: string \"1\", expected u32 at line 1 column 19"},
  };
  expect_reads<ResourceDest>(cases);
}

TEST(DeviceMapItem, JsonForms) {
  // All four fields are required in both forms, and fetch takes a JSON boolean only, so neither a
  // left-out element nor a word such as "yes" stands for a default.
  const ReadCase cases[] = {
      {R"({"name":"Band 8","codename":"o62","chip":"bes2700","fetch":true})",
       R"({"name":"Band 8","codename":"o62","chip":"bes2700","fetch":true})"},
      {R"(["Band 8","o62","bes2700",false])",
       R"({"name":"Band 8","codename":"o62","chip":"bes2700","fetch":false})"},
      {R"(["Band 8","o62","bes2700"])",
       "invalid length 3, expected struct DeviceMapItem with 4 elements at line 1 column 26"},
      {R"({"name":"Band 8","codename":"o62","chip":"bes2700"})", "missing field `fetch` at line 1 column 51"},
      {R"({"name":"Band 8","codename":"o62","chip":"bes2700","fetch":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 64"},
  };
  expect_reads<DeviceMapItem>(cases);
}

// Gives the map as compact JSON or the error text, so that one string comparison covers both
// outcomes.
std::string device_map(std::string_view json5) {
  auto r = read_device_map(json5);
  return r.ok() ? records::write_json(*r) : r.error().plain_text();
}

TEST(DeviceMapItem, ReadFromDevicesJson5) {
  struct Case {
    const char* file;
    const char* result;
  } cases[] = {
      {"// known models\n"
       "[\n"
       "  {name: 'Band 8', codename: \"o62\", chip: 'bes2700', fetch: true,}, // the first\n"
       "  /* a second one */ {\"name\": \"Watch S1\", 'codename': 'n66', chip: \"x\", fetch: false},\n"
       "  ['Band 9', 'o66', 'bes2800', true],\n"
       "]\n",
       R"([{"name":"Band 8","codename":"o62","chip":"bes2700","fetch":true},)"
       R"({"name":"Watch S1","codename":"n66","chip":"x","fetch":false},)"
       R"({"name":"Band 9","codename":"o66","chip":"bes2800","fetch":true}])"},
      {"[]", "[]"},
      {"[{name: 'Band 8', codename: 'o62', chip: 'bes2700'}]", "missing field `fetch`"},
      {"[['Band 8', 'o62', 'bes2700']]", "invalid length 3, expected struct DeviceMapItem with 4 elements"},
      {"{name: 'Band 8'}", "invalid type: map, expected a sequence"},
      {"[{name: 'Band 8', name: 'Band 9'}]", "duplicate key \"name\" at line 1 column 19"},
      {"[\n  {name: 'Band 8',\n  codename: o62}]", "unexpected `o62`, expected a value at line 3 column 13"},
      {"[{name: 'Band 8'", "unexpected end of input, expected `,` or `}` at line 1 column 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_map(c.file), c.result) << c.file;
}

// Each row as its compact JSON or its error; the whole text's error alone.
std::vector<std::string> index_rows(std::string_view csv) {
  auto rows = read_index_csv(csv);
  // Failure of the whole text becomes a list with one entry, so callers compare it the same way as
  // rows.
  if (!rows.ok()) return {rows.error().plain_text()};
  std::vector<std::string> out;
  // Each row carries its own result, so a bad row leaves its error in its place and the rows after
  // it are still read.
  for (const auto& row : *rows)
    out.push_back(row.ok() ? records::write_json(*row) : row.error().plain_text());
  return out;
}

TEST(IndexRes, ReadFromIndexCsv) {
  struct Case {
    const char* csv;
    std::vector<std::string> rows;
  } cases[] = {
      {"name,icon,cover,restype,path,tags,devices\r\n"
       "Face,i.png,c.png,watchface,faces/face.json, clock ; dark ,o62;n66\r\n",
       {R"({"name":"Face","icon":"i.png","cover":"c.png","restype":"watchface","path":"faces/face.json",)"
        R"("tags":["clock","dark"],"devices":["o62","n66"]})"}},
      // Columns by name, in any order; unknown columns ignored; pieces kept when empty.
      {"devices,extra,tags,path,restype,cover,icon,name\n"
       ",x,a;;b,p,quickapp,c,i,\"App, \"\"the\"\" one\"\n"
       "o62; ,y,,p2,quickapp,,,Two\n",
       {R"({"name":"App, \"the\" one","icon":"i","cover":"c","restype":"quickapp","path":"p",)"
        R"("tags":["a","","b"],"devices":[""]})",
        R"({"name":"Two","icon":"","cover":"","restype":"quickapp","path":"p2","tags":[""],"devices":["o62",""]})"}},
      {"name,icon,cover,restype,path,tags\n"
       "a,b,c,d,e,f\n"
       "g,h,i,j,k,l\n",
       {"CSV error at line 2: missing field `devices`", "CSV error at line 3: missing field `devices`"}},
      {"name,icon,cover,restype,path,tags,devices\n"
       "a,b,c,d,e,f\n"
       "a,b,c,d,e,f,g\n",
       {"CSV error at line 2: the row has 6 fields, the header has 7",
        R"({"name":"a","icon":"b","cover":"c","restype":"d","path":"e","tags":["f"],"devices":["g"]})"}},
      {"name,icon,cover,restype,path,tags,devices,name\n"
       "a,b,c,d,e,f,g,h\n",
       {"CSV error at line 1: the header names the column `name` twice"}},
      {"name,icon,cover,restype,path,tags,devices\n", {}},
      {"", {"CSV error: the header row is missing"}},
  };
  // A header without rows expects an empty list, which differs from an empty text and its one
  // error.
  for (const auto& c : cases) EXPECT_EQ(index_rows(c.csv), c.rows) << c.csv;
}

}  // namespace
}  // namespace tarvelin
