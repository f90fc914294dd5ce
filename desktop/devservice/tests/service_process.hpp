#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"

// The real quornvale-devservice program on free loopback ports, with a folder of its own (its data
// folder, ready file and log), started by a child shell so that a test can run shell commands
// such as `ulimit` before it.
namespace quornvale_devservice::testing {

class ServiceProcess {
 public:
  ServiceProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::string& before = "")
      : dir_(std::filesystem::temp_directory_path() / ("qv-devservice-" + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(dir_);
    // Nobody reads the child's pipes: everything goes to the log.
    std::string command = "exec >/dev/null 2>'" + (dir_ / "service.log").string() + "'; " +
                          (before.empty() ? "exec" : before + " && exec");
    for (const auto& arg : std::vector<std::string>{program.string(), "--port", "0", "--stt-port", "0", "--data-dir",
                                                    data_dir().string(), "--ready-file", (dir_ / "ready").string()}) {
      command += " '" + arg + "'";
    }
    for (const auto& arg : args) command += " '" + arg + "'";
    auto started = quornvale_core::platform::ChildProcess::spawn("/bin/sh", {"-c", command});
    if (!started) return;
    child_.emplace(std::move(started->child));
    // The speech model takes a while to read on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && alive()) {
      std::ifstream ready(dir_ / "ready");
      std::string line;
      while (std::getline(ready, line)) {
        if (line.starts_with("service_url=")) port_ = read_port(line.substr(line.rfind(':') + 1));
        if (line.starts_with("stt_port=")) stt_port_ = read_port(line.substr(9));
      }
      if (port_ && stt_port_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Ends the program as a user would (SIGTERM); it is killed when it does not end in time.
  ~ServiceProcess() {
    if (child_ && alive()) {
      ::kill(child_->pid(), SIGTERM);
      for (int i = 0; i < 400 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    child_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool ready() const { return port_ && stt_port_; }
  std::uint16_t port() const { return port_; }
  std::uint16_t stt_port() const { return stt_port_; }
  std::string stt_url() const { return "ws://127.0.0.1:" + std::to_string(stt_port_) + "/v1/listen"; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  std::filesystem::path data_dir() const { return dir_ / "data"; }

  bool alive() {
    if (child_ && !exit_) exit_ = child_->try_wait();
    return child_ && !exit_;
  }
  // How it ended ("exit status: 0", "signal: 6 (SIGABRT)"), or empty while it runs.
  std::string ending() {
    alive();
    return exit_ ? quornvale_core::platform::describe_exit(*exit_) : std::string();
  }
  std::string log() const {
    std::ifstream file(dir_ / "service.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  static std::uint16_t read_port(const std::string& text) {
    try {
      return static_cast<std::uint16_t>(std::stoul(text));
    } catch (const std::exception&) {
      return 0;
    }
  }

  const std::filesystem::path dir_;
  std::optional<quornvale_core::platform::ChildProcess> child_;
  std::optional<int> exit_;
  std::uint16_t port_ = 0;
  std::uint16_t stt_port_ = 0;
};

}  // namespace quornvale_devservice::testing
