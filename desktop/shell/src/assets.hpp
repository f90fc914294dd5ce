#pragma once

#include "error.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The page's build output, compiled into the program as Brotli-compressed files.
namespace quornvale_desktop_lib {

struct EmbeddedAsset {
  std::string_view path;        // with a leading "/"
  std::string_view compressed;  // Brotli
  std::size_t size;             // decompressed
};

std::span<const EmbeddedAsset> embedded_assets();

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

quornvale_core::Result<std::string> decompress(const EmbeddedAsset& asset);

// The content type that the file's name calls for.
std::string_view content_type(std::string_view path);

}  // namespace quornvale_desktop_lib
