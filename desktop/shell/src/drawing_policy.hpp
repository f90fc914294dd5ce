#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// How the web views draw. WebKit's own policy draws through GL where a GPU renders; where GL is
// itself software (no render device, or a software rasterizer), drawing through it costs more
// CPU than drawing on the CPU directly, which then is the choice.
namespace quornvale_desktop_lib {

// Names the choice outright: "cpu" or "webkit"; any other value leaves it to the machine.
inline constexpr const char* kDrawingVariable = "QUORNVALE_DRAWING";

enum class Drawing { webkit, cpu };

struct DrawingChoice {
  Drawing drawing;
  std::string reason;  // for the log
};

// `requested`: the variable's value, if set. `render_device`: whether the machine has a GPU's
// render device. `renderer`: GL's renderer name, none when GL cannot be used; asked only when the
// two before do not decide.
DrawingChoice choose_drawing(std::optional<std::string_view> requested, bool render_device,
                             const std::function<std::optional<std::string>()>& renderer);

}  // namespace quornvale_desktop_lib
