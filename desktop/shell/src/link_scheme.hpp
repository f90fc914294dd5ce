#pragma once

#include "context.hpp"
#include "error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The desktop's record of which program opens "quornvale://" links for this user: a desktop entry
// in "$XDG_DATA_HOME/applications" (by default "~/.local/share/applications") made the default
// handler of the scheme with `xdg-mime`, with the application icon beside it. The entry is named
// after the scheme: "quornvale.desktop".
namespace quornvale_desktop_lib::link_scheme {

// The desktop entry that starts `program` with a link of the context's scheme, named and described
// as the context says and showing `icon`. Errors when a path holds a control character, which an
// entry cannot hold.
quornvale_core::Result<std::string> desktop_entry(const AppContext& context, const std::filesystem::path& program,
                                                  const std::filesystem::path& icon);

// The program that a desktop entry's Exec value starts (its first argument, unquoted); none when
// the value is empty or its quoting is broken.
std::optional<std::string> exec_program(std::string_view exec);

// Makes `program` the user's handler of the context's links, with the largest of its icons, when
// no handler is registered or the registered one is stale (its entry or its program no longer
// exists); a live handler that starts another program is left alone. An entry for `program`
// itself is rewritten when it differs from the one this release writes. A program whose path
// launchers cannot all take unquoted (white space, '%', quotes) is started through a symbolic
// link "<scheme>/<package name>" in the data folder. True when it registered, which it does only
// with an entry that GLib loads. Runs `xdg-mime`, so it blocks for a moment.
quornvale_core::Result<bool> ensure_registered(const AppContext& context, const std::filesystem::path& program);

}  // namespace quornvale_desktop_lib::link_scheme
