# Writes a C++ source that holds the application icon's PNG files, one per size.
# Run as: cmake -DICONS=<dir> -DOUT=<file.cpp> -P embed_icons.cmake
include(${CMAKE_CURRENT_LIST_DIR}/embed_support.cmake)

set(body "")
set(table "")
foreach(entry IN ITEMS 32:32x32.png 128:128x128.png 256:128x128@2x.png)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 size)
  list(GET parts 1 name)
  file(READ "${ICONS}/${name}" hex HEX)
  byte_literal("${hex}" literal)
  string(APPEND body "constexpr char kIcon${size}[] =\n${literal};\n")
  string(APPEND table "    {${size}, {kIcon${size}, sizeof kIcon${size} - 1}},\n")
endforeach()

write_generated("${OUT}" "// Generated from the application icon's files; do not edit.
#include \"app_icon.hpp\"

namespace quornvale_desktop_lib {
namespace {
${body}
constexpr IconImage kIcons[] = {
${table}};
}  // namespace

std::span<const IconImage> app_icons() { return kIcons; }

}  // namespace quornvale_desktop_lib
")
