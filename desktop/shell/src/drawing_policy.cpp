/*
 * Picks how the web views draw and gives the reason as text. An explicit request wins, then a
 * missing render device, and only then is GL asked for its renderer name, at most once.
 */
#include "drawing_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quornvale_desktop_lib {
namespace {

// Mesa's software drivers and the common software renderer of browsers, in lower case.
constexpr std::array<std::string_view, 4> kSoftwareRenderers = {"llvmpipe", "softpipe", "software rasterizer",
                                                                "swiftshader"};

bool is_software(std::string name) {
  // Taking unsigned char matters: tolower is undefined for negative values other than EOF.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  // A match anywhere in the name counts, so "llvmpipe (LLVM, 256 bits)" is software.
  return std::any_of(kSoftwareRenderers.begin(), kSoftwareRenderers.end(),
                     [&](std::string_view software) { return name.find(software) != std::string::npos; });
}

}  // namespace

DrawingChoice choose_drawing(std::optional<std::string_view> requested, bool render_device,
                             const std::function<std::optional<std::string>()>& renderer) {
  const std::string variable(kDrawingVariable);
  // Compared exactly: "CPU" or an unset variable falls through to the checks below.
  if (requested == "cpu") return {Drawing::cpu, variable + "=cpu"};
  if (requested == "webkit") return {Drawing::webkit, variable + "=webkit"};
  if (!render_device) return {Drawing::cpu, "no GPU render device"};
  const auto name = renderer();
  if (!name) return {Drawing::cpu, "GL unavailable"};
  if (is_software(*name)) return {Drawing::cpu, "software GL (" + *name + ")"};
  return {Drawing::webkit, "GL on " + *name};
}

}  // namespace quornvale_desktop_lib
