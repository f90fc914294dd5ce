/*
 * Runs `choose_drawing` over a table of machines and checks both the choice and whether the GL
 * renderer was asked for. The rows fix the order of the decision: a variable of "cpu" or "webkit"
 * settles it, then a missing render device means the CPU, and only then is the renderer's name
 * needed.
 */
#include "drawing_policy.hpp"

#include <gtest/gtest.h>

namespace quornvale_desktop_lib {
namespace {

TEST(DrawingPolicy, DrawsOnTheCpuOnlyWhereGlIsSoftwareOrTheVariableAsks) {
  struct Case {
    const char* name;
    std::optional<std::string_view> variable;
    bool render_device;
    std::optional<std::string> renderer;
    Drawing expected;
    bool asks_renderer;
  };
  // A hardware driver whose name contains "LLVM", so looking for that word alone would wrongly
  // take it for software GL.
  const std::string radeon = "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)";
  const Case cases[] = {
      {"no render device", std::nullopt, false, radeon, Drawing::cpu, false},
      {"llvmpipe", std::nullopt, true, "llvmpipe (LLVM 15.0.6, 256 bits)", Drawing::cpu, true},
      {"softpipe", std::nullopt, true, "softpipe", Drawing::cpu, true},
      {"GL that cannot be used", std::nullopt, true, std::nullopt, Drawing::cpu, true},
      {"a GPU", std::nullopt, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Drawing::webkit, true},
      {"a GPU whose driver names LLVM", std::nullopt, true, radeon, Drawing::webkit, true},
      {"the variable asks for the CPU on a GPU", "cpu", true, radeon, Drawing::cpu, false},
      {"the variable asks for WebKit's policy on software GL", "webkit", false, "llvmpipe", Drawing::webkit, false},
      {"another value leaves it to the machine", "yes", true, "llvmpipe", Drawing::cpu, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    const auto choice = choose_drawing(c.variable, c.render_device, [&] {
      asked = true;
      return c.renderer;
    });
    EXPECT_EQ(choice.drawing, c.expected) << choice.reason;
    // Asking when the answer is already settled counts as a failure, even if the choice is right.
    EXPECT_EQ(asked, c.asks_renderer);
    EXPECT_FALSE(choice.reason.empty());
  }
}

}  // namespace
}  // namespace quornvale_desktop_lib
