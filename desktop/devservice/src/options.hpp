#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.hpp"

// The command line of quornvale-devservice:
//   quornvale-devservice [--host H] [--port P] [--stt-port P] [--data-dir DIR]
//                        [--stt-engine script|sphinx] [--script FILE] [--ready-file FILE]
//                        [--dev-origin ORIGIN]
//   quornvale-devservice report [--data-dir DIR] [CALL_ID]
// Port 0 takes a free port; the ready file then says which. The data folder defaults to
// $XDG_DATA_HOME/quornvale-devservice (~/.local/share/quornvale-devservice). `--dev-origin` lets
// one more page origin call the web service besides the program's own, its development server's
// ("http://localhost:1420").
namespace quornvale_devservice {

struct Options {
  bool report = false;
  std::string report_call;  // empty: the latest call
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;
  std::uint16_t stt_port = 8788;
  std::string data_dir;
  std::string stt_engine = "sphinx";
  std::string script;
  std::string ready_file;
  std::string dev_origin;
};

// `xdg_data_home` and `home` come from the environment (empty when unset).
quornvale_core::Result<Options> parse_options(const std::vector<std::string>& args, const std::string& xdg_data_home,
                                              const std::string& home);

}  // namespace quornvale_devservice
