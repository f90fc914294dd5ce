#include "files.hpp"

#include "json.hpp"
#include "log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace quornvale_desktop_lib {
namespace fs = std::filesystem;
using quornvale_core::Error;

namespace {

std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !quornvale_core::json::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The first `limit` characters (Unicode scalar values) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 && chars++ == limit) return text.substr(0, i);
  }
  return text;
}

}  // namespace

std::string os_error_text(int error) { return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")"; }

std::optional<fs::path> home_dir() {
  if (auto home = unicode_env("HOME")) return fs::path(*home);
  if (auto profile = unicode_env("USERPROFILE")) return fs::path(*profile);
  return std::nullopt;
}

std::optional<std::string> why_not_own(const struct stat& st, mode_t type) {
  if (S_ISLNK(st.st_mode)) return "is a symlink";
  if ((st.st_mode & S_IFMT) != type) {
    return type == S_IFDIR ? "is not a folder" : type == S_IFSOCK ? "is not a socket" : "is not a regular file";
  }
  if (st.st_uid != ::geteuid()) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  return std::nullopt;
}

namespace {

auto logger() { return quornvale_core::log::logger("quornvale_desktop_lib"); }

// Sets `dir` to mode 0700 when it is a folder of this user: on the folder that was opened, so
// that a symbolic link put in its place is neither followed nor changed. An error says why not.
Result<void> make_private(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st{};
  if (fd < 0) {
    const int error = errno;
    // Not a folder, or a link: the entry itself says which.
    const auto why = ::lstat(dir.c_str(), &st) == 0 ? why_not_own(st, S_IFDIR) : std::nullopt;
    return Error(dir.string() + (why ? " " + *why : ": " + os_error_text(error)));
  }
  std::optional<std::string> refused;
  if (::fstat(fd, &st) != 0) {
    refused = os_error_text(errno);
  } else if (auto why = why_not_own(st, S_IFDIR)) {
    refused = std::move(*why);
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    refused = "cannot be kept to this user: " + os_error_text(errno);
  }
  ::close(fd);
  if (refused) return Error(dir.string() + " " + *refused);
  return {};
}

// The support folder under the home folder, made when missing.
Result<fs::path> support_dir() {
  auto home = home_dir();
  if (!home) return Error("no home directory");
  auto dir = *home / "Library" / "Application Support" / "Quornvale";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(os_error_text(ec.value()));
  return dir;
}

// `dir`, made with mode 0700 when missing, once it is a private folder of this user whose socket
// path fits in a socket's address.
Result<fs::path> meeting_dir(Result<fs::path> dir) {
  if (!dir) return dir;
  if ((*dir / kInstanceSocket).native().size() >= sizeof(sockaddr_un::sun_path)) {
    return Error(dir->string() + " is too deep for a socket");
  }
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return Error(dir->string() + ": " + os_error_text(errno));
  if (auto kept = make_private(*dir); !kept) return kept.take_error();
  return dir;
}

}  // namespace

Result<fs::path> secrets_dir() {
  auto dir = support_dir();
  if (dir) (void)make_private(*dir);  // a folder that cannot be made private is left as it was
  return dir;
}

Result<fs::path> instance_dir() {
  // Whoever else may write in the folder could plant the lock or the socket of the instance.
  const auto runtime = unicode_env("XDG_RUNTIME_DIR");
  auto usual =
      meeting_dir(runtime && !runtime->empty() ? Result<fs::path>(fs::path(*runtime) / "quornvale") : support_dir());
  if (usual) return usual;
  // The one folder that every launch of this user without a usable folder picks alike, so that one
  // lock still decides between them. In a temporary folder with the sticky bit, as usual, nobody
  // else can move it away once it is ours.
  std::error_code ec;
  const auto temporary = fs::temp_directory_path(ec);
  auto fallback = ec ? Result<fs::path>(Error("no temporary folder: " + os_error_text(ec.value())))
                     : meeting_dir(temporary / ("quornvale-" + std::to_string(::geteuid())));
  if (!fallback) return Error(usual.error().message() + "; " + fallback.error().message());
  logger()->warn("{}; launches meet in {} instead", usual.error().message(), fallback->string());
  return fallback;
}

fs::path log_dir() {
  auto dir = home_dir().value_or(fs::path(".")) / "Library" / "Logs" / "Quornvale";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

Result<void> app_log(std::string_view line) {
  const auto path = log_dir() / "app.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return Error(os_error_text(errno));
  const auto seconds = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // One write, so that lines from concurrent writers never interleave.
  const std::string record = std::to_string(seconds) + " " + std::string(first_chars(line, 400)) + "\n";
  Result<void> result;
  const auto written = ::write(fd, record.data(), record.size());
  if (written < 0) {
    result = Error(os_error_text(errno));
  } else if (static_cast<std::size_t>(written) != record.size()) {
    result = Error("failed to write whole buffer");
  }
  ::close(fd);
  return result;
}

std::optional<fs::path> sidecar_path() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  auto tap = exe.parent_path() / "quornvale-tap";
  if (!fs::exists(tap, ec) || ec) return std::nullopt;
  return tap;
}

namespace {

// Reads an open file as UTF-8 text of at most `limit` bytes, and closes it. Plain system calls: a
// stream would throw on a read error (a folder of that name, say) where a failure must be an
// error value.
Result<std::optional<std::string>> read_text(int fd, std::size_t limit) {
  std::string text;
  char block[4096];
  ssize_t got;
  while ((got = ::read(fd, block, sizeof block)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return Error(os_error_text(error));
    }
    text.append(block, static_cast<std::size_t>(got));
    if (text.size() > limit) {
      ::close(fd);
      return Error("larger than " + std::to_string(limit) + " bytes");
    }
  }
  ::close(fd);
  if (!quornvale_core::json::is_valid_utf8(text)) return Error(std::string(kNotUtf8));
  return std::optional<std::string>(std::move(text));
}

// A regular file (of this user alone, when `own_only`), opened without following a link or
// waiting for a pipe's writer, read by `read_text`.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                                      bool own_only) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    if (errno == ELOOP) return Error("not a regular file");
    return Error(os_error_text(errno));
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("not a regular file");
  }
  if (own_only && st.st_uid != ::geteuid()) {
    ::close(fd);
    return Error("owned by another user");
  }
  return read_text(fd, limit);
}

}  // namespace

Result<std::optional<std::string>> read_request_file(const std::filesystem::path& path, std::size_t limit) {
  return read_regular_file(path, limit, false);
}

Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path, std::size_t limit) {
  return read_regular_file(path, limit, true);
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view text) {
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // made with mode 0600
  if (fd < 0) return Error(os_error_text(errno));
  int error = 0;
  for (std::size_t done = 0; done < text.size() && !error;) {
    const auto written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno != EINTR) error = errno;
    if (written > 0) done += static_cast<std::size_t>(written);
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    return Error(os_error_text(error));
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace quornvale_desktop_lib
