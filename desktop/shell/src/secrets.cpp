#include "secrets.hpp"

#include "files.hpp"
#include "json.hpp"
#include "log.hpp"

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

// The older secret file of a key. The key's characters cannot leave the folder: no '/', and a
// name made only of dots plus ".secret" is an ordinary file name.
Result<fs::path> secret_path(std::string_view key) {
  if (!valid_key(key)) return Error("bad key");
  auto dir = secrets_dir();
  if (!dir) return dir.take_error();
  return *dir / (std::string(key) + ".secret");
}

// Whether a failed keyring operation leaves the value to the key's file; says so in the log once.
bool files_stand_in(Keyring& keyring, const fs::path& file) {
  if (keyring.answers()) return false;
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    logger()->info("no Secret Service answers: secrets are kept in owner-only files in {}", file.parent_path().string());
  }
  return true;
}

}  // namespace

Result<std::optional<std::string>> secret_get(Keyring& keyring, std::string_view key) {
  auto path = secret_path(key);
  if (!path) return path.take_error();
  auto stored = keyring.get(key);
  if (!stored) return files_stand_in(keyring, *path) ? read_text_file(*path) : stored.take_error();
  if (*stored) {
    if (!quornvale_core::json::is_valid_utf8(**stored)) return Error(std::string(kNotUtf8));
    return stored;
  }
  auto older = read_text_file(*path);
  if (!older || !*older) return older;
  // Move the value into the store; the file stays for the next read when that fails.
  if (keyring.set(key, **older)) {
    std::error_code ignored;
    fs::remove(*path, ignored);
  }
  return older;
}

Result<void> secret_set(Keyring& keyring, std::string_view key, std::string_view value) {
  if (value.size() > kMaxValue) return Error("value too large");
  auto path = secret_path(key);
  if (!path) return path.take_error();
  if (auto stored = keyring.set(key, value); !stored) {
    return files_stand_in(keyring, *path) ? write_private_file(*path, value) : stored;
  }
  std::error_code ignored;
  fs::remove(*path, ignored);
  return {};
}

Result<void> secret_delete(Keyring& keyring, std::string_view key) {
  auto path = secret_path(key);
  if (!path) return path.take_error();
  if (auto removed = keyring.remove(key); !removed && !files_stand_in(keyring, *path)) return removed;
  std::error_code ec;
  fs::remove(*path, ec);  // a file that does not exist is no error
  if (ec) return Error(os_error_text(ec.value()));
  return {};
}

}  // namespace quornvale_desktop_lib
