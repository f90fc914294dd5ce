/*
 * Looks up the page's embedded files by exact path, unpacks them and names their content type. A
 * lookup gives a pointer into the caller's table, so it lasts only as long as that table.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace quornvale_desktop_lib {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  const auto it = std::ranges::find(assets, path, &EmbeddedAsset::path);
  return it == assets.end() ? nullptr : &*it;
}

quornvale_core::Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the room in `out` and comes back as the bytes written. Output too long for the
  // buffer fails to decode; output that is too short shows only in the size comparison.
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.compressed.size(),
                                              reinterpret_cast<const std::uint8_t*>(asset.compressed.data()), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return quornvale_core::Error("embedded file " + std::string(asset.path) + " is damaged");
  }
  return out;
}

std::string_view content_type(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},      {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},      {".ico", "image/x-icon"},
      {".json", "application/json"}, {".woff2", "font/woff2"}, {".txt", "text/plain"},
  };
  for (const auto& [extension, type] : kTypes) {
    // The case must match too: "/app.js" gives text/javascript, "/app.JS" the fallback.
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace quornvale_desktop_lib
