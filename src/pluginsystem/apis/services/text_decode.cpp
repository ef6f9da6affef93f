/*
 * Turns bytes of a named or unknown encoding into UTF-8 and cuts UTF-8 by characters. With a
 * label, decode_text uses that one encoding; without one it tries the detector's guess and then a
 * fixed list, and takes the first decoding with no malformed input. decode_with picks between the
 * UTF-8 path, a byte order mark and an ICU converter, and each reports its result as a Decoded.
 */
#include "pluginsystem/apis/services/text_decode.hpp"

#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "lib/utf8.hpp"

namespace tarvelin::plugins {
namespace {

struct Decoded {
  std::string text;
  // Zero means a clean decoding; decode_text tests only for that, so the size of the count does
  // not matter.
  std::size_t malformed = 0;
};

// ICU calls this for input it cannot convert; `context` is the counter that icu_decode passed in.
void count_and_replace(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  ++*static_cast<std::size_t*>(const_cast<void*>(context));
  static const UChar kReplacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  // The error has to be cleared before this write, or ICU would stop at the first bad sequence
  // instead of going on after the replacement.
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

std::string to_utf8(const std::u16string& u) {
  std::string out;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open("UTF-8", &err);
  if (U_FAILURE(err)) return out;
  // One UTF-16 unit needs at most 3 bytes, and a surrogate pair needs 4 for its two units. So 10
  // units get 31 bytes, the last for ICU's closing zero.
  out.resize(u.size() * 3 + 1);
  const int32_t n =
      ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()),
                      reinterpret_cast<const UChar*>(u.data()), static_cast<int32_t>(u.size()), &err);
  ucnv_close(c);
  out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Decodes with the ICU converter `name`; none when ICU has no such converter.
std::optional<Decoded> icu_decode(std::string_view bytes, const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name, &err);
  if (U_FAILURE(err)) return std::nullopt;
  std::size_t malformed = 0;
  // The converter keeps a pointer to `malformed` and also calls back on closing, so it must be
  // closed while the counter is still in scope.
  ucnv_setToUCallBack(c, count_and_replace, &malformed, nullptr, nullptr, &err);
  // Three bytes get room for 22 units. Should the result not fit, ICU reports a failure and the
  // caller gets none.
  std::u16string out(bytes.size() * 2 + 16, u'\0');
  const int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  ucnv_close(c);
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return Decoded{to_utf8(out), malformed};
}

Decoded utf8_decode(std::string_view bytes) {
  // Malformed is a mere flag here, 0 or 1, and not a count.
  return Decoded{lossy_utf8(bytes), valid_utf8(bytes) ? 0u : 1u};
}

// A byte order mark at the start decides over a named legacy encoding and is dropped.
std::optional<Decoded> bom_decode(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_decode(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return icu_decode(bytes.substr(2), "UTF-16BE");
  if (bytes.starts_with("\xFF\xFE")) return icu_decode(bytes.substr(2), "UTF-16LE");
  return std::nullopt;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The ICU converter for an encoding name of the label table or of the detector; "utf-8" for UTF-8.
std::string converter_for(const std::string& name) {
  // Wider converters stand in for narrower names: "GB2312" gives "gb18030", which covers its
  // characters too. A name not listed goes to ICU as it came.
  const std::string l = lower(name);
  if (l == "utf-8" || l == "utf8" || l == "ascii" || l == "us-ascii") return "utf-8";
  if (l == "gbk" || l == "gb18030" || l == "gb2312") return "gb18030";
  if (l == "big5") return "Big5-HKSCS";
  if (l == "shift_jis" || l == "sjis") return "windows-31j";
  if (l == "euc-jp") return "EUC-JP";
  if (l == "euc-kr" || l == "uhc") return "windows-949";
  if (l == "windows-1252") return "windows-1252";
  if (l == "iso-8859-2") return "ISO-8859-2";
  return name;
}

Decoded decode_with(std::string_view bytes, const std::string& converter) {
  // UTF-8 is settled before the mark is looked for, so a mark overrides only the other converters.
  if (converter == "utf-8") return utf8_decode(bytes);
  if (auto sniffed = bom_decode(bytes)) return *sniffed;
  if (auto d = icu_decode(bytes, converter.c_str())) return *d;
  // ICU does not know the converter or failed with it; falling back to UTF-8 means there is always
  // a text.
  return utf8_decode(bytes);
}

std::string detected(std::string_view bytes) {
  uchardet_t detector = uchardet_new();
  std::string name;
  if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
    uchardet_data_end(detector);
    // The returned name belongs to the detector, so it is copied before uchardet_delete; it is
    // ready only after uchardet_data_end.
    name = uchardet_get_charset(detector);
  }
  uchardet_delete(detector);
  return name.empty() ? "utf-8" : name;
}

const std::vector<std::string>& label_table() {
  // Entries must be lower case, because decode_text lowers the label before it searches here.
  static const std::vector<std::string> labels = {"utf-8", "utf8",   "gbk",    "big5",         "shift_jis",
                                                  "sjis",  "euc-jp", "euc-kr", "windows-1252", "iso-8859-2"};
  return labels;
}

}  // namespace

std::string decode_text(std::string_view bytes, const std::optional<std::string>& label) {
  if (label) {
    const std::string l = lower(*label);
    const bool known = std::find(label_table().begin(), label_table().end(), l) != label_table().end();
    // "GBK" is found as "gbk" and decoded with gb18030; a label outside the table is read as
    // UTF-8. No other encoding is tried, even if malformed input was replaced.
    return decode_with(bytes, known ? converter_for(l) : "utf-8").text;
  }
  const std::string guess = converter_for(detected(bytes));
  std::vector<std::string> order = {guess};
  // The order matters: the single-byte encodings accept nearly any byte, so placed earlier they
  // would win over the multi-byte ones.
  for (const char* n :
       {"utf-8", "gbk", "big5", "shift_jis", "euc-jp", "euc-kr", "windows-1252", "iso-8859-2"}) {
    std::string c = converter_for(n);
    // Drops only a direct repeat. A guess of utf-8 is tried once; a guess of gb18030 gives
    // gb18030, utf-8, gb18030 and so on, where the second try merely fails again.
    if (c != order.back()) order.push_back(std::move(c));
  }
  std::optional<Decoded> first;
  for (const auto& c : order) {
    Decoded d = decode_with(bytes, c);
    if (d.malformed == 0) return std::move(d.text);
    // Keeps the guess's decoding for the case that none is clean; `order` is never empty, so
    // `first` is set after the loop.
    if (!first) first = std::move(d);
  }
  return std::move(first->text);
}

std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx): "aé" is 61 C3 A9 and gives 2.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string char_slice(std::string_view utf8, std::size_t offset, std::size_t len) {
  std::size_t index = 0;
  std::size_t begin = utf8.size();
  std::size_t end = utf8.size();
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    // For "aéb" with offset 1 and length 1, begin becomes 1 at C3, A9 is skipped, and b at byte 3
    // has index 2 and sets end to 3, which yields "é". An offset past the text leaves begin at the
    // end and gives an empty result; a length past it takes the rest.
    if (index == offset) begin = i;
    if (index == offset + len) {
      end = i;
      break;
    }
    ++index;
  }
  return begin >= end ? std::string() : std::string(utf8.substr(begin, end - begin));
}

}  // namespace tarvelin::plugins
