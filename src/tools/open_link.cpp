#include "tools/open_link.hpp"

namespace tarvelin {

Result<void> open_link(Shell* shell, std::string url) {
  if (!shell) return CoreError::message("APP_HANDLE 尚未初始化");
  auto r = shell->open_url(url);
  if (!r) return std::move(r).error().context("打开链接失败");
  return {};
}

}  // namespace tarvelin
