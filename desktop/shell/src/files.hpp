#pragma once

#include "error.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The shell's per-user files: the secrets folder, the log folder with the page's "app.log",
// and the tap program beside the running executable.
namespace quornvale_desktop_lib {

using quornvale_core::Result;

// "HOME", else "USERPROFILE"; a value that is not UTF-8 counts as unset, an empty one as set.
std::optional<std::filesystem::path> home_dir();

// "Library/Application Support/Quornvale" under the home folder, created with mode 0700; a folder
// of this user there is set to 0700, and nothing through a symbolic link.
Result<std::filesystem::path> secrets_dir();

// "Library/Logs/Quornvale" under the home folder (the current folder without one), created
// when possible; a folder that cannot be made only makes the later open fail.
std::filesystem::path log_dir();

// Where launches of the program meet, at the socket `kInstanceSocket`: "quornvale" in
// $XDG_RUNTIME_DIR, or the secrets folder when that is not set. Where that is no folder of this
// user (a symbolic link, another user's) or too deep for a socket's address, "quornvale-{uid}" in
// the temporary folder instead, with one log line. Created, or set, to mode 0700; an error when
// neither can be used.
Result<std::filesystem::path> instance_dir();
inline constexpr const char* kInstanceSocket = "instance.sock";

// Why an entry with the status `st` is not this user's own of the type `type` (S_IFDIR, S_IFREG
// or S_IFSOCK): "is a symlink", "is not a socket", "belongs to another user (uid 1001)"; none
// when it is.
std::optional<std::string> why_not_own(const struct stat& st, mode_t type);

// Appends "{unix seconds} {first 400 characters of line}\n" to "app.log" in the log folder.
Result<void> app_log(std::string_view line);

// "quornvale-tap" beside the running executable, when it exists.
std::optional<std::filesystem::path> sidecar_path();

inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Replaces the file with `text`, readable and writable by the user alone: written to a new file
// beside it, flushed to the disk and renamed over it, so that a reader finds the old text or the
// new one, never a part.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view text);

// A file that other programs drop in for us to consume: its UTF-8 text when it is a regular file
// of at most `limit` bytes; none when it does not exist. Anything else (a pipe, a device, a
// symbolic link, a folder, a larger file, text that is not UTF-8) is an error, found without
// blocking.
Result<std::optional<std::string>> read_request_file(const std::filesystem::path& path, std::size_t limit);

// A file that holds the user's own data, read as a request file is, and which must in addition
// belong to the user: a file that another user left in the folder is an error too.
Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path, std::size_t limit);

// The operating system's description of an errno value.
std::string os_error_text(int error);

}  // namespace quornvale_desktop_lib
