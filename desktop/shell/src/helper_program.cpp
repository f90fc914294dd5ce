#include "helper_program.hpp"

#include "files.hpp"
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace quornvale_desktop_lib {
namespace {

using quornvale_core::Error;
using quornvale_core::platform::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOutputLimit = 64 * 1024;
// How often a helper that prints nothing is looked at.
constexpr auto kPollStep = std::chrono::milliseconds(10);

// Takes what the pipe holds now; false once it is at its end (or broken).
bool drain(int fd, std::string& output) {
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got > 0) {
      // Read past the limit too, so that a talkative helper never waits on a full pipe.
      const std::size_t room = kOutputLimit - std::min(output.size(), kOutputLimit);
      output.append(block, std::min(static_cast<std::size_t>(got), room));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

}  // namespace

quornvale_core::Result<std::optional<HelperExit>> run_helper(const std::vector<std::string>& argv,
                                                            std::chrono::milliseconds wait, HelperOutput output) {
  if (argv.empty()) return Error("no program to run");
  UniqueFd read_end;
  UniqueFd write_end;
  if (output == HelperOutput::capture) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error(os_error_text(errno));
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (write_end.get() >= 0) posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  // The helper starts with no blocked signals, whatever the calling thread blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> owned(argv);
  std::vector<char*> args;
  for (auto& arg : owned) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return Error(os_error_text(failed));
  write_end = UniqueFd();

  HelperExit exit;
  bool reading = read_end.get() >= 0;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    if (reading) {
      pollfd ready{read_end.get(), POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(kPollStep.count()));
      reading = drain(read_end.get(), exit.output);
    } else {
      std::this_thread::sleep_for(kPollStep);
    }
    const pid_t ended = ::waitpid(pid, &exit.status, WNOHANG);
    if (ended == pid) {
      // What it wrote before it ended; a child of its own may hold the pipe open for longer.
      if (reading) drain(read_end.get(), exit.output);
      return std::optional<HelperExit>(std::move(exit));
    }
    if (ended < 0 && errno != EINTR) return Error(os_error_text(errno));
    if (Clock::now() >= deadline) break;
  }
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::optional<HelperExit>{};
}

}  // namespace quornvale_desktop_lib
