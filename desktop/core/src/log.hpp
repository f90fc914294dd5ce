#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <string_view>

// The leveled logger. Every record goes to standard error with a UTC time stamp, its level and
// its target, the module path that wrote it ("quornvale_core::capture::mic"). Secrets never
// reach a record.
namespace quornvale_core::log {

// Reads the filter from QUORNVALE_LOG (default "info"; "debug", or "target=level" entries
// separated by commas) and the colour style from QUORNVALE_LOG_STYLE ("auto", "always",
// "never"). Loggers made before and after the call follow it.
void init_from_env();

// The logger of one target; made on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Adds or removes a sink that receives every record (tests use this to read the log).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace quornvale_core::log
