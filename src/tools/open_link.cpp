/*
 * Passes a link to the supplied opener and adds context to its failure.
 */
#include "tools/open_link.hpp"

namespace tarvelin {

Result<void> open_link(const UrlOpener& open, std::string url) {
  if (!open) return CoreError::message("APP_HANDLE 尚未初始化");
  auto r = open(url);
  if (!r) return std::move(r).error().context("打开链接失败");
  return {};
}

}  // namespace tarvelin
