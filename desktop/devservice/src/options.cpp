/*
 * Turns the command line into an Options value, or into an Error that names the first problem met.
 * Arguments are read left to right, and the checks that depend on several options wait until all
 * are read. The environment's folders come in as parameters, so the result depends on the
 * arguments of the call alone.
 */
#include "options.hpp"

#include <charconv>

namespace quornvale_devservice {
namespace {

using quornvale_core::Error;

bool read_port(const std::string& text, std::uint16_t& port) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "80x" stops before its end, "" and "-1" fail to parse, and
  // "65536" parses but is out of range. 0 passes, and `port` keeps its old value on failure.
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// "http://host" or "https://host:port": a scheme and a host, no path.
bool web_origin(std::string_view text) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (!text.starts_with(scheme)) continue;
    const auto rest = text.substr(scheme.size());
    return !rest.empty() && rest.find_first_of("/?# ") == std::string_view::npos;
  }
  return false;
}

}  // namespace

quornvale_core::Result<Options> parse_options(const std::vector<std::string>& args, const std::string& xdg_data_home,
                                              const std::string& home) {
  Options options;
  std::size_t i = 0;
  if (!args.empty() && args[0] == "report") {
    options.report = true;
    ++i;
  }
  for (; i < args.size(); ++i) {
    const auto& flag = args[i];
    // Flag values are consumed below together with their flag, so only a free-standing word gets
    // here; the last one wins.
    if (options.report && !flag.starts_with("--")) {
      options.report_call = flag;
      continue;
    }
    if (i + 1 >= args.size()) return Error("\"" + flag + "\" needs a value");
    const auto& value = args[++i];
    if (flag == "--host") {
      options.host = value;
    } else if (flag == "--port" || flag == "--stt-port") {
      if (!read_port(value, flag == "--port" ? options.port : options.stt_port)) {
        return Error("\"" + value + "\" is not a port");
      }
    } else if (flag == "--data-dir") {
      options.data_dir = value;
    } else if (flag == "--stt-engine") {
      if (value != "script" && value != "sphinx") return Error("the engine is \"script\" or \"sphinx\"");
      options.stt_engine = value;
    } else if (flag == "--script") {
      options.script = value;
    } else if (flag == "--ready-file") {
      options.ready_file = value;
    } else if (flag == "--dev-origin") {
      if (!web_origin(value)) return Error("\"" + value + "\" is not an origin such as http://localhost:1420");
      options.dev_origin = value;
    } else {
      return Error("unknown option \"" + flag + "\"");
    }
  }
  // Checked after the loop so that --script may come before or after --stt-engine.
  if (!options.report && options.stt_engine == "script" && options.script.empty()) {
    return Error("the script engine needs --script FILE");
  }
  if (options.data_dir.empty()) {
    if (!xdg_data_home.empty()) {
      options.data_dir = xdg_data_home + "/quornvale-devservice";
    } else if (!home.empty()) {
      options.data_dir = home + "/.local/share/quornvale-devservice";
    } else {
      return Error("no data folder: set --data-dir, XDG_DATA_HOME or HOME");
    }
  }
  return options;
}

}  // namespace quornvale_devservice
