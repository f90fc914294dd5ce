#pragma once

// Helpers for tests that run the real desktop program on the private test desktop: its windows as
// the X server reports them, and waiting for what it writes.
#include "audio_server_support.hpp"
#include "child_process.hpp"
#include "private_bus.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quornvale_desktop_lib::testing {

using namespace std::chrono_literals;
using quornvale_core::testing::shell;

inline const std::string kProgram = QUORNVALE_DESKTOP;

struct XWindow {
  std::string id;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool mapped = false;
};

// The program's top-level windows named "Quornvale" (the application's hidden leader window
// excluded), as the X server reports them.
inline std::vector<XWindow> program_windows() {
  std::vector<XWindow> windows;
  const auto ids = shell("xdotool search --name '^Quornvale$' 2>/dev/null");
  if (!ids) return windows;
  std::istringstream lines(*ids);
  for (std::string id; std::getline(lines, id);) {
    const auto info = shell("xwininfo -id " + id);
    if (!info) continue;
    XWindow w{id};
    std::smatch m;
    auto number = [&](const char* label) {
      return std::regex_search(*info, m, std::regex(std::string(label) + R"(:\s+(-?\d+))")) ? std::stoi(m[1]) : -1;
    };
    w.x = number("Absolute upper-left X");
    w.y = number("Absolute upper-left Y");
    w.width = number("Width");
    w.height = number("Height");
    w.mapped = info->find("Map State: IsViewable") != std::string::npos;
    if (w.width > 20) windows.push_back(w);
  }
  return windows;
}

inline std::optional<XWindow> window_of_size(int width, int height) {
  for (const auto& w : program_windows()) {
    if (w.width == width && w.height == height) return w;
  }
  return std::nullopt;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quornvale_desktop_lib::testing
