#include "secrets.hpp"

#include "files.hpp"
#include "json.hpp"
#include "log.hpp"

#include <boost/asio/post.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace quornvale_desktop_lib {
namespace fs = std::filesystem;
using quornvale_core::Error;

namespace {

auto logger() { return quornvale_core::log::logger("quornvale_desktop_lib"); }

constexpr std::size_t kMaxKey = 64;
constexpr std::size_t kMaxValue = 8192;

bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKey) return false;
  for (const char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A key's files in the secrets folder. The key's characters cannot leave the folder: no '/', and a
// name made only of dots plus a suffix is an ordinary file name.
struct KeyFiles {
  fs::path value;       // "{key}.secret": the value, while no service can keep it
  fs::path deleted;     // "{key}.deleted": a delete that the service has not seen yet
  fs::path unreadable;  // "{key}.secret.unreadable": a value file whose bytes were no text
};

// Whether `name` is that of a temporary file made while the key's value file was written:
// "{key}.secret." and the six letters or digits that mkstemp puts in place of "XXXXXX" (see
// write_private_file). "{key}.secret.secret" is no such file but the value of another key.
bool is_value_temporary(std::string_view name, std::string_view key) {
  const std::string prefix = std::string(key) + ".secret.";
  if (!name.starts_with(prefix)) return false;
  const auto tail = name.substr(prefix.size());
  const auto letter_or_digit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  return tail.size() == 6 && tail != "secret" && std::ranges::all_of(tail, letter_or_digit);
}

// Removes the temporary files that writes of the key's value file left when they were cut short
// (the program killed, the disk full): each holds a value, which must not outlive a sign-out.
// Only regular files of the user's own in the folder itself go; a link is never followed.
void remove_leftovers(const fs::path& dir, std::string_view key) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    struct stat st{};
    if (is_value_temporary(entry->d_name, key) && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::unlinkat(fd, entry->d_name, 0) == 0) {
      ++removed;
    }
  }
  ::closedir(listing);
  if (removed > 0) logger()->info("removed {} unfinished write(s) of {}.secret", removed, key);
}

// The key's files, once what cut-short writes of its value left is gone: every operation on a
// key, the first one of a start included, runs on the store's thread and begins here.
Result<KeyFiles> files_of(std::string_view key) {
  if (!valid_key(key)) return Error("bad key");
  auto dir = secrets_dir();
  if (!dir) return dir.take_error();
  remove_leftovers(*dir, key);
  const std::string name(key);
  return KeyFiles{*dir / (name + ".secret"), *dir / (name + ".deleted"), *dir / (name + ".secret.unreadable")};
}

// Whether a failed keyring operation leaves the work to the key's files; says so in the log once.
bool files_stand_in(Keyring& keyring, const KeyFiles& files) {
  if (keyring.can_store()) return false;
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    logger()->info("no Secret Service can keep secrets here (none answers, or it has no keyring to store into): "
                   "they are kept in owner-only files in {}",
                   files.value.parent_path().string());
  }
  return true;
}

// The value file's text when it is a regular file of the user's own; anything else in its place
// (a pipe, a link, another user's file) counts as no file, with a log line. So does a file of the
// user's own whose bytes are no text, which no read can use: it is set aside rather than removed,
// since it may still be the user's value (written by hand in another encoding, say), and a
// delete removes it with the rest.
std::optional<std::string> read_value_file(const KeyFiles& files) {
  auto text = read_own_file(files.value, kMaxValue);
  if (text) return std::move(*text);
  const auto name = files.value.filename().string();
  if (text.error().message() != kNotUtf8) {
    logger()->warn("{} ignored: {}", name, text.error().message());
    return std::nullopt;
  }
  std::error_code ec;
  fs::rename(files.value, files.unreadable, ec);
  logger()->warn("{} holds no text: {}", name,
                 ec ? "ignored, and it could not be set aside: " + os_error_text(ec.value())
                    : "set aside as " + files.unreadable.filename().string());
  return std::nullopt;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Whether a delete that the keyring could not take when it was made still stands: the keyring is
// asked again, and nothing it holds counts until it has taken it. A mark that is not the user's
// own file is no mark.
bool delete_pending(Keyring& keyring, std::string_view key, const KeyFiles& files) {
  struct stat st{};
  if (::lstat(files.deleted.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (!keyring.remove(key)) return true;
  remove_quietly(files.deleted);
  return false;
}

}  // namespace

Result<std::optional<std::string>> secret_get(Keyring& keyring, std::string_view key) {
  auto files = files_of(key);
  if (!files) return files.take_error();
  const bool deleted = delete_pending(keyring, key, *files);
  if (auto file = read_value_file(*files)) {
    // Newer than any item and than the delete. It moves into a service that has a keyring for it
    // (reading never asks to make one), and stays for the next read when that fails.
    if (keyring.can_store() && keyring.set(key, *file)) {
      remove_quietly(files->value);
      remove_quietly(files->deleted);
    }
    return file;
  }
  if (deleted) return std::optional<std::string>{};
  auto stored = keyring.get(key);
  if (!stored) {
    if (files_stand_in(keyring, *files)) return std::optional<std::string>{};
    return stored.take_error();
  }
  if (*stored && !quornvale_core::json::is_valid_utf8(**stored)) return Error(std::string(kNotUtf8));
  return stored;
}

Result<void> secret_set(Keyring& keyring, std::string_view key, std::string_view value) {
  if (value.size() > kMaxValue) return Error("value too large");
  auto files = files_of(key);
  if (!files) return files.take_error();
  if (auto stored = keyring.set(key, value); !stored) {
    // The file replaces whatever was in its place, a foreign file included.
    return files_stand_in(keyring, *files) ? write_private_file(files->value, value) : stored;
  }
  remove_quietly(files->value);
  remove_quietly(files->deleted);
  return {};
}

Result<void> secret_delete(Keyring& keyring, std::string_view key) {
  auto files = files_of(key);
  if (!files) return files.take_error();
  auto removed = keyring.remove(key);
  if (removed) {
    remove_quietly(files->deleted);
  } else if (auto marked = write_private_file(files->deleted, ""); !marked) {
    return marked;
  }
  remove_quietly(files->unreadable);
  std::error_code ec;
  fs::remove(files->value, ec);  // a file that does not exist is no error
  if (ec) return Error(os_error_text(ec.value()));
  // A keyring that refused (a locked one) takes the delete once it can; a missing one when it is back.
  if (!removed && !files_stand_in(keyring, *files)) return removed;
  return {};
}

SecretStore::~SecretStore() {
  keyring_.cancel();
  thread_.stop();
  thread_.join();
}

void SecretStore::post(std::function<Result<std::string>(Keyring&)> job,
                       std::function<void(Result<std::string>)> done) {
  boost::asio::post(thread_, [this, job = std::move(job), done = std::move(done)] {
    Result<std::string> outcome = Error("the secrets store failed");
    try {
      outcome = job(keyring_);
    } catch (...) {
      logger()->error("secrets store: an operation failed unexpectedly");
    }
    try {
      done(std::move(outcome));
    } catch (...) {
      logger()->error("secrets store: a reply was lost");
    }
  });
}

}  // namespace quornvale_desktop_lib
