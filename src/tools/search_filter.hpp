#pragma once
// Search predicates of the official repository listing and of the official plug-in store listing.

#include <algorithm>
#include <concepts>
#include <functional>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/text.hpp"

namespace tarvelin {

// A repository item as listed in the repository index: a name, tags and the devices it supports.
template <class T>
concept RepositoryItem = requires(const T& item) {
  { item.name } -> std::convertible_to<std::string_view>;
  { *std::ranges::begin(item.tags) } -> std::convertible_to<std::string_view>;
  { *std::ranges::begin(item.devices) } -> std::convertible_to<std::string_view>;
};

// A query prepared once for many items.
class ItemQuery {
 public:
  // `query` absent: every text passes. `device` absent: every item passes the device test; present, it is
  // split at every ";" (so "" is one empty piece).
  ItemQuery(std::optional<std::string> query, std::optional<std::string> device);

  template <RepositoryItem Item>
  [[nodiscard]] bool matches(const Item& item) const {
    return text_passes(item) && device_passes(item);
  }

 private:
  template <class Item>
  bool text_passes(const Item& item) const {
    if (!lowered_query_) return true;
    const auto hit = [&](std::string_view text) {
      return unicode_lower(text).find(*lowered_query_) != std::string::npos;
    };
    return hit(item.name) || std::ranges::any_of(item.tags, [&](const auto& tag) { return hit(tag); });
  }
  template <class Item>
  bool device_passes(const Item& item) const {
    if (!device_pieces_) return true;
    return std::ranges::any_of(item.devices, [&](const auto& d) {
      return std::ranges::find(*device_pieces_, std::string_view(d)) != device_pieces_->end();
    });
  }

  std::optional<std::string> lowered_query_;
  std::optional<std::vector<std::string>> device_pieces_;
};

// The items that pass both the text test (name or a tag contains the query, case folded) and the device test
// (an entry of the item's device list equals one of the ";"-separated device codes exactly), lazily, in
// order.
template <std::ranges::viewable_range R>
requires RepositoryItem<std::ranges::range_value_t<R>>
auto filter_items_by_query(R&& items, std::optional<std::string> query, std::optional<std::string> device) {
  return std::views::filter(std::forward<R>(items), [q = ItemQuery(std::move(query), std::move(device))](
                                                        const auto& item) { return q.matches(item); });
}

// The store entries whose manifest name contains the query, case folded, lazily, in order. `manifest_of` maps
// an entry to its manifest (anything with a `name` text); by default the entry is the manifest.
template <std::ranges::viewable_range R, class Proj = std::identity>
auto filter_store_by_query(R&& entries, std::optional<std::string> query, Proj manifest_of = {}) {
  std::optional<std::string> lowered;
  if (query) lowered = unicode_lower(*query);
  return std::views::filter(std::forward<R>(entries),
                            [lowered = std::move(lowered), manifest_of](const auto& entry) {
                              if (!lowered) return true;
                              const auto& name = std::invoke(manifest_of, entry).name;
                              return unicode_lower(name).find(*lowered) != std::string::npos;
                            });
}

}  // namespace tarvelin
