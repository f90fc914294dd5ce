/*
 * Checks that the frame and status sinks return without blocking when a channel is full or its
 * receiver is gone, and that copies of a meter share one level.
 */
#include "capture/meter.hpp"
#include "capture/source.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quornvale_core::capture {
namespace {

using session::SourceEvent;
using types::Channel;

TEST(Sinks, NeverFailOrWaitOnceTheSupervisorIsGone) {
  auto [frames_tx, frames_rx] = runtime::bounded<types::Frame>(1);
  auto [events_tx, events_rx] = runtime::unbounded<SourceEvent>();
  FrameSink frames(frames_tx);
  StatusSink status(events_tx, Channel::remote);

  frames.offer({{1, 2}, Channel::remote});
  frames.offer({{3}, Channel::remote});  // full: dropped
  status.ready("all system audio");
  EXPECT_EQ(frames_rx.try_recv()->samples, (std::vector<std::int16_t>{1, 2}));
  EXPECT_EQ(frames_rx.try_recv(), std::nullopt);
  EXPECT_EQ(events_rx.try_recv(), (SourceEvent{SourceEvent::Ready{Channel::remote, "all system audio"}}));

  // From here on nothing can be received, so the test passes if both calls return without
  // throwing.
  frames_rx.reset();
  events_rx.reset();
  frames.offer({{4}, Channel::remote});
  status.ended("the audio helper exited");
}

TEST(Meter, KeepsTheLastLevelForEveryHolder) {
  Meter meter;
  EXPECT_EQ(meter.get(), 0.0f);
  // Copied before the write, so reading 0.25 through the original shows that both objects refer to
  // the same level.
  Meter shared = meter;
  std::thread writer([shared] { shared.set(0.25f); });
  writer.join();
  EXPECT_EQ(meter.get(), 0.25f);
}

}  // namespace
}  // namespace quornvale_core::capture
