/*
 * Joins two listings from the server, its playback streams and its clients, so that a stream
 * without a process id of its own gets the one of its client. The library's callbacks fill one
 * Listing on the caller's stack while the caller waits on the connection, and the end of each list
 * signals it.
 */
#include "platform/pulse/playback_streams.hpp"

namespace quornvale_tap::platform::pulse {
namespace {

struct Listed {
  PlaybackStream stream;
  std::uint32_t client;
};

struct Listing {
  Connection* connection;
  std::vector<Listed> streams{};  // with their own process ids
  ClientProcesses clients{};
  bool failed = false;
};

// Whether a list has ended (eol < 0: failed), which wakes the waiting thread.
bool ended(Listing& listing, int eol) {
  // Zero comes with a valid entry. Any other value ends the list without one, so both callbacks
  // ask this before they touch `info`.
  if (eol == 0) return false;
  listing.failed = listing.failed || eol < 0;
  listing.connection->signal();
  return true;
}

void on_stream(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* listing = static_cast<Listing*>(userdata);
  if (ended(*listing, eol)) return;
  listing->streams.push_back({{info->index, info->sink, process_id(info->proplist)}, info->client});
}

void on_client(pa_context*, const pa_client_info* info, int eol, void* userdata) {
  auto* listing = static_cast<Listing*>(userdata);
  if (ended(*listing, eol)) return;
  listing->clients[info->index] = process_id(info->proplist);
}

}  // namespace

std::optional<std::int32_t> stream_process(std::optional<std::int32_t> own, std::uint32_t client,
                                           const ClientProcesses& clients) {
  if (own) return own;
  const auto found = clients.find(client);
  return found != clients.end() ? found->second : std::nullopt;
}

std::optional<std::vector<PlaybackStream>> list_playback_streams(Connection& connection) {
  pa_context* context = connection.context();
  Listing listing{&connection};
  // `failed` catches a list that ended with an error although the wait for it succeeded. Process
  // ids are filled in only after both lists are complete.
  if (!connection.wait(pa_context_get_sink_input_info_list(context, on_stream, &listing)) ||
      !connection.wait(pa_context_get_client_info_list(context, on_client, &listing)) || listing.failed) {
    return std::nullopt;
  }
  std::vector<PlaybackStream> streams;
  for (auto& [stream, client] : listing.streams) {
    stream.pid = stream_process(stream.pid, client, listing.clients);
    streams.push_back(stream);
  }
  return streams;
}

}  // namespace quornvale_tap::platform::pulse
