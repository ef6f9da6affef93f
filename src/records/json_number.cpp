/*
 * Turns a float or double into text in two steps. shortest_decimal takes the shortest round-trip
 * digits from std::to_chars and reduces them to whole digits and a power of ten, and layout then
 * places the point or switches to an exponent. format_f64 and format_f32 share both steps and
 * differ in the limits they hand to layout.
 */
#include "records/json_number.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tarvelin::records {
namespace {

struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros
  int exponent = 0;    // value = digits * 10^exponent
};

template <class F>
Decimal shortest_decimal(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  Decimal d;
  if (!s.empty() && s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  std::string_view mantissa = s.substr(0, e);
  int exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
  for (char c : mantissa) {
    if (c != '.') d.digits += c;
  }
  // Moves the point behind the last digit: 1.25e+02 has digits 125 and two fraction digits, so the
  // exponent becomes 2 - 2 = 0.
  int fraction_digits = static_cast<int>(d.digits.size()) - 1;
  while (d.digits.size() > 1 && d.digits.back() == '0') {
    d.digits.pop_back();
    --fraction_digits;
  }
  d.exponent = exp10 - fraction_digits;
  return d;
}

// kMaxPlain: most digits before the point in plain notation; kMinExp: smallest kk written as 0.00ddd.
std::string layout(const Decimal& d, int max_plain, int min_kk) {
  std::string out = d.negative ? "-" : "";
  if (d.digits == "0") return out + "0.0";
  const int length = static_cast<int>(d.digits.size());
  const int k = d.exponent;
  const int kk = length + k;  // 10^(kk-1) <= |value| < 10^kk
  if (k >= 0 && kk <= max_plain) {
    out += d.digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_plain) {
    out += d.digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += d.digits.substr(static_cast<size_t>(kk));
  } else if (kk > min_kk && kk <= 0) {
    // min_kk itself is excluded: as a double, 1e-5 has kk -4 and becomes 0.00001, while 1e-6 has
    // kk -5 and stays 1e-6.
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (length > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string format_f64(double value) { return layout(shortest_decimal(value), 16, -5); }
std::string format_f32(float value) { return layout(shortest_decimal(value), 13, -6); }

}  // namespace tarvelin::records
