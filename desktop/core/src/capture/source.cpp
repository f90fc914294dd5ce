/*
 * Queues a source's start and end as session events tagged with its channel.
 */
#include "capture/source.hpp"

namespace quornvale_core::capture {

void StatusSink::ready(std::string_view label) const {
  // The label is copied because the queued event can outlive the view.
  sender_.try_send({session::SourceEvent::Ready{channel_, std::string(label)}});
}

void StatusSink::ended(std::string_view message) const {
  sender_.try_send({session::SourceEvent::Ended{channel_, std::string(message)}});
}

}  // namespace quornvale_core::capture
