# Compresses every file of the page's build output with the brotli tool and writes a C++ source
# that holds them as a table. Run as: cmake -DDIST=<dir> -DOUT=<file.cpp> -DBROTLI=<tool> -P embed_assets.cmake
include(${CMAKE_CURRENT_LIST_DIR}/embed_support.cmake)
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no page files in ${DIST}: build the page first")
endif()

set(body "")
set(table "")
set(index 0)
foreach(rel IN LISTS files)
  set(src "${DIST}/${rel}")
  set(compressed "${OUT}.${index}.br")
  execute_process(COMMAND "${BROTLI}" -f -q 11 -o "${compressed}" "${src}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "brotli failed on ${src}")
  endif()
  file(SIZE "${src}" size)
  file(READ "${compressed}" hex HEX)
  file(REMOVE "${compressed}")
  byte_literal("${hex}" literal)
  string(LENGTH "${hex}" hex_length)
  math(EXPR compressed_size "${hex_length} / 2")
  string(APPEND body "constexpr char kFile${index}[] =\n${literal};\n")
  string(APPEND table "    {\"/${rel}\", {kFile${index}, ${compressed_size}}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

write_generated("${OUT}" "// Generated from the page's build output; do not edit.
#include \"assets.hpp\"

namespace quornvale_desktop_lib {
namespace {
${body}
constexpr EmbeddedAsset kAssets[] = {
${table}};
}  // namespace

std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }

}  // namespace quornvale_desktop_lib
")
