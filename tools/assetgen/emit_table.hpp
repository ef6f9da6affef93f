#pragma once
// Writing the asset table as C++ source for the program to compile in.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace assetgen {

struct TableRow {
  std::string key;
  std::string compressed;
  std::size_t size;
};

// C++ source defining `tarvelin::assets::AssetTable <function>()` over the rows and script hashes.
void emit_table(std::ostream& out, std::string_view function, const std::vector<TableRow>& rows,
                const std::vector<std::string>& script_hashes);

// `bytes` as C++ string literals, split across lines; any byte value is kept exactly.
std::string cpp_literal(std::string_view bytes, std::string_view indent);

}  // namespace assetgen
