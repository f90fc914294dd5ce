#include "link_scheme.hpp"

#include "files.hpp"
#include "helper_program.hpp"
#include "json.hpp"
#include "platform/child_process.hpp"

#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace quornvale_desktop_lib::link_scheme {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quornvale_core::Error;
using quornvale_core::Result;

// xdg-mime is a shell script that looks at a few files; it ends well within this.
constexpr auto kXdgMimeWait = 10s;
// A desktop entry is a few hundred bytes; a larger file named like one is not read.
constexpr std::uintmax_t kEntryLimit = 64 * 1024;
// Characters that make the desktop-entry format quote an argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside a quoted argument.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";
// ASCII characters besides letters and digits that every launcher takes as they stand in a
// program's path: GLib looks the program up before it expands field codes (so "%%" names no
// file), and the generic xdg-open splits the Exec value at white space, expands wildcards and
// undoes neither quotes nor "%%".
constexpr std::string_view kPlainPunctuation = "/._-+,:@=";

bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A string value as a key file writes it: backslashes doubled, a leading space kept.
std::string key_file_string(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\') out += '\\';
    out += c;
  }
  if (out.starts_with(' ')) out.replace(0, 1, "\\s");
  return out;
}

std::string key_file_unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (const char c = value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += c; break;
    }
  }
  return out;
}

// One argument of an Exec value. A plain path is written bare: the generic xdg-open splits the
// value at spaces and does not undo quotes, so only a path that needs quoting gets it.
std::string exec_argument(std::string_view arg) {
  const bool quoted = arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out = quoted ? "\"" : "";
  for (const char c : arg) {
    if (c == '%') out += '%';  // a literal percent sign, not a field code
    if (quoted && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

bool plain_path(const std::string& path) {
  return quornvale_core::json::is_valid_utf8(path) && std::ranges::all_of(path, [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte >= 0x80 || std::isalnum(byte) || kPlainPunctuation.find(c) != std::string_view::npos;
         });
}

// "$XDG_DATA_HOME", or ".local/share" in the home folder.
std::optional<fs::path> data_home() {
  const char* set = std::getenv("XDG_DATA_HOME");
  if (set && fs::path(set).is_absolute()) return fs::path(set);
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

// Where desktop entries are looked for, the user's own folder first.
std::vector<fs::path> data_dirs() {
  std::vector<fs::path> dirs;
  if (auto home = data_home()) dirs.push_back(*home);
  const char* set = std::getenv("XDG_DATA_DIRS");
  std::istringstream list(set && *set ? set : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(list, dir, ':');) {
    if (fs::path(dir).is_absolute()) dirs.emplace_back(dir);
  }
  return dirs;
}

// A desktop entry's text; none when it is no regular file of a sensible size.
std::optional<std::string> entry_text(const fs::path& entry) {
  std::error_code ec;
  if (!fs::is_regular_file(entry, ec) || fs::file_size(entry, ec) > kEntryLimit || ec) return std::nullopt;
  std::ifstream in(entry, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The raw Exec value of an entry's [Desktop Entry] group.
std::optional<std::string> exec_value(const std::string& entry) {
  std::istringstream in(entry);
  bool in_group = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('[')) {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!in_group || equals == std::string::npos) continue;
    std::string_view key(line.data(), equals);
    while (key.ends_with(' ')) key.remove_suffix(1);
    if (key != "Exec") continue;
    std::string_view value(line);
    value.remove_prefix(equals + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

// A program named by path exists; one named alone is found on the search path.
bool program_exists(const std::string& program) {
  std::error_code ec;
  if (program.find('/') != std::string::npos) return fs::exists(program, ec);
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

struct Handler {
  std::string entry;    // the entry's text
  std::string program;  // the program it starts
};

// The registered entry `id`, when it is found and starts a program that exists.
std::optional<Handler> live_handler(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  for (const auto& dir : data_dirs()) {
    const auto path = dir / "applications" / id;
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;
    auto entry = entry_text(path);
    const auto exec = entry ? exec_value(*entry) : std::nullopt;
    auto program = exec ? exec_program(*exec) : std::nullopt;
    if (!program || !program_exists(*program)) return std::nullopt;
    return Handler{std::move(*entry), std::move(*program)};
  }
  return std::nullopt;
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Error(os_error_text(ec.value()));
  return write_private_file(path, bytes);
}

// Points the symbolic link `link` at `program`, replacing whatever was there in one step.
Result<void> point_link(const fs::path& link, const fs::path& program) {
  std::error_code ec;
  if (fs::read_symlink(link, ec) == program) return {};
  fs::create_directories(link.parent_path(), ec);
  if (ec) return Error(os_error_text(ec.value()));
  auto fresh = link;
  fresh += ".new-" + std::to_string(::getpid());
  fs::remove(fresh, ec);
  fs::create_symlink(program, fresh, ec);
  if (!ec) fs::rename(fresh, link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return Error(os_error_text(ec.value()));
  }
  return {};
}

// Whether GLib, and with it the desktops built on it, takes the entry at `path` as an application.
bool glib_loads(const fs::path& path) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
  if (!info) return false;
  g_object_unref(info);
  return true;
}

Result<HelperExit> xdg_mime(const std::vector<std::string>& args, HelperOutput output) {
  std::vector<std::string> argv{"xdg-mime"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = run_helper(argv, kXdgMimeWait, output);
  if (!ran) return Error("xdg-mime: " + ran.error().message());
  if (!*ran) return Error("xdg-mime did not end");
  if ((*ran)->status != 0) return Error("xdg-mime " + quornvale_core::platform::describe_exit((*ran)->status));
  return std::move(**ran);
}

}  // namespace

Result<std::string> desktop_entry(const AppContext& context, const fs::path& program, const fs::path& icon) {
  if (has_control_character(program.native()) || has_control_character(icon.native())) {
    return Error("a path with a control character cannot be named in a desktop entry");
  }
  const std::string scheme(context.deep_link_scheme);
  const auto& id = context.identity;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(id.product_name) + "\n"
         "Comment=" + std::string(id.description) + "\n"
         "Exec=" + key_file_string(exec_argument(program.native())) + " %u\n"
         "Icon=" + key_file_string(icon.native()) + "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "StartupWMClass=" + std::string(id.package_name) + "\n"
         "MimeType=x-scheme-handler/" + scheme + ";\n";
}

std::optional<std::string> exec_program(std::string_view raw) {
  const std::string exec = key_file_unescape(raw);
  std::string_view rest(exec);
  while (rest.starts_with(' ') || rest.starts_with('\t')) rest.remove_prefix(1);
  std::string program;
  if (rest.starts_with('"')) {
    std::size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size() && kEscapedInQuotes.find(rest[i + 1]) != std::string_view::npos) ++i;
      program += rest[i];
    }
    if (i == rest.size()) return std::nullopt;  // no closing quote
  } else {
    program = rest.substr(0, rest.find_first_of(" \t"));
  }
  for (std::size_t at = program.find("%%"); at != std::string::npos; at = program.find("%%", at + 1)) {
    program.erase(at, 1);
  }
  if (program.empty()) return std::nullopt;
  return program;
}

Result<bool> ensure_registered(const AppContext& context, const fs::path& program) {
  const std::string mime_type = "x-scheme-handler/" + std::string(context.deep_link_scheme);
  const std::string entry_name = std::string(context.deep_link_scheme) + ".desktop";
  auto current = xdg_mime({"query", "default", mime_type}, HelperOutput::capture);
  if (!current) return current.take_error();
  const auto handler = live_handler(current->output.substr(0, current->output.find('\n')));
  // Another program that exists keeps the links: the user or another installation chose it.
  std::error_code ec;
  if (handler && !fs::equivalent(handler->program, program, ec)) return false;

  const auto data = data_home();
  if (!data) return Error("no home directory");
  const auto& largest = context.icons.back();
  const auto size = std::to_string(largest.size);
  const auto icon = *data / "icons" / "hicolor" / (size + "x" + size) / "apps" /
                    (std::string(context.deep_link_scheme) + ".png");
  // A path that launchers cannot all take as it stands is started through a link that they can.
  const auto launcher = plain_path(program.native())
                            ? program
                            : *data / std::string(context.deep_link_scheme) / std::string(context.identity.package_name);
  auto entry = desktop_entry(context, launcher, icon);
  if (!entry) return entry.take_error();
  // This program's entry is rewritten only when an older release wrote it otherwise.
  if (handler && handler->entry == *entry) return false;
  if (launcher != program) {
    if (auto linked = point_link(launcher, program); !linked) return linked.take_error();
  }
  if (auto written = write_file_atomically(icon, largest.png); !written) return written.take_error();
  const auto applications = *data / "applications";
  const auto entry_path = applications / entry_name;
  if (auto written = write_file_atomically(entry_path, *entry); !written) return written.take_error();
  if (!glib_loads(entry_path)) {
    fs::remove(entry_path, ec);
    return Error("the desktop entry for " + launcher.string() + " does not load");
  }
  if (auto made = xdg_mime({"default", entry_name, mime_type}, HelperOutput::inherit); !made) return made.take_error();
  // The desktop's cache of which entries open what; not every desktop has the tool.
  (void)run_helper({"update-desktop-database", applications.string()}, kXdgMimeWait, HelperOutput::inherit);
  return true;
}

}  // namespace quornvale_desktop_lib::link_scheme
