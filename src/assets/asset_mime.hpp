#pragma once
// The content type a served asset is given: by its leading bytes where they carry a known file signature,
// otherwise by its name's extension.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarvelin {

// The media type of a known binary file signature at the start of `content` ("image/png"), or none.
std::optional<std::string_view> sniff_media_type(std::span<const std::uint8_t> content) noexcept;

// The media type for the part of `path` after its last "." ("css" -> "text/css"); "text/html" for any
// other extension and for a path without ".".
std::string_view media_type_for_extension(std::string_view path) noexcept;

// What a request for `path` is served as: an ".svg" path by its extension (its text would mislead the
// signatures), any other by its content's signature first and then by its extension.
std::string_view asset_media_type(std::string_view path, std::span<const std::uint8_t> content) noexcept;

}  // namespace tarvelin
