#pragma once
// Shortest decimal text of floating-point numbers, in the layout JSON writers of this program use.

#include <string>

namespace tarvelin::records {

// Shortest text that reads back to the same value: "1.0", "0.25", "1e-7", "1.2345679e13".
// The value must be finite. Plain notation is used for decimal exponents within the type's range
// (up to 16 digits before the point for double, 13 for float), scientific notation otherwise.
std::string format_f64(double value);
std::string format_f32(float value);

}  // namespace tarvelin::records
