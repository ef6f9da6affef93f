/*
 * Prepares the search text and device list once, so that matching many items repeats neither step.
 */
#include "tools/search_filter.hpp"

namespace tarvelin {

ItemQuery::ItemQuery(std::optional<std::string> query, std::optional<std::string> device) {
  if (query) lowered_query_ = unicode_lower(*query);
  if (device) {
    std::vector<std::string> pieces;
    std::string_view rest = *device;
    for (;;) {
      const size_t semi = rest.find(';');
      // Empty pieces are kept: "a;;b" gives "a", "" and "b".
      pieces.emplace_back(rest.substr(0, semi));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    device_pieces_ = std::move(pieces);
  }
}

}  // namespace tarvelin
