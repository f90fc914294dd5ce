#pragma once

#include <span>
#include <string_view>

// The application icon, drawn for Quornvale (icons/draw.sh), compiled into the program.
namespace quornvale_desktop_lib {

struct IconImage {
  int size;               // width and height in pixels
  std::string_view png;   // the whole PNG file
};

// Every size of the icon, smallest first.
std::span<const IconImage> app_icons();

}  // namespace quornvale_desktop_lib
