/*
 * Checks channels, the watch value, Notify and Runtime from the outside: coroutines run on a
 * Runtime's workers while the test thread sends, receives or drops channel ends and reads results
 * through block_on() or a future. What a waiting side sees when the other side goes away is tested
 * as well as delivery. That something is still waiting is shown by a short wait on its future that
 * must time out.
 */
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace quornvale_core::runtime {
namespace {

using namespace std::chrono_literals;
using testing::block_on;
using testing::sleep_for;

TEST(Channel, BoundedTrySendNeverWaits) {
  auto [tx, rx] = bounded<int>(2);
  EXPECT_EQ(tx.try_send(1), TrySend::sent);
  EXPECT_EQ(tx.try_send(2), TrySend::sent);
  // A refused value is dropped, not kept for later: 3 is missing from the 2 and 4 read below.
  EXPECT_EQ(tx.try_send(3), TrySend::full);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(4), TrySend::sent);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  rx.reset();
  EXPECT_EQ(tx.try_send(5), TrySend::closed);
}

TEST(Channel, ClosedOnlyOnceDrainedAndLeavesValuesQueued) {
  auto [tx, rx] = bounded<int>(2);
  EXPECT_EQ(tx.try_send(1), TrySend::sent);
  EXPECT_FALSE(rx.closed());
  tx.reset();
  EXPECT_FALSE(rx.closed()) << "a value is still queued";
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, ReceiverDrainsAfterLastSenderIsGone) {
  Runtime rt(2, 1);
  auto [tx, rx] = unbounded<int>();
  auto copy = tx;
  EXPECT_EQ(tx.try_send(1), TrySend::sent);
  EXPECT_EQ(copy.try_send(2), TrySend::sent);
  tx.reset();
  // The thread's closure owns the last sender and dies with the thread, about 20 ms later. That is
  // what ends the recv() loop; tx going away must not end it.
  std::thread late([copy = std::move(copy)]() mutable {
    std::this_thread::sleep_for(20ms);
    copy.try_send(3);
  });
  const auto received = block_on(rt, [](Receiver<int> rx) -> net::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await rx.recv()) got.push_back(*v);
    co_return got;
  }(std::move(rx)));
  late.join();
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
}

TEST(Channel, SendWaitsForRoomAndGivesUpWhenReceiverGoes) {
  Runtime rt(2, 1);
  auto [tx, rx] = bounded<int>(1);
  ASSERT_EQ(tx.try_send(1), TrySend::sent);
  auto sent = net::co_spawn(rt.executor(), tx.send(2), net::use_future);
  EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(rx.try_recv(), 2);

  ASSERT_EQ(tx.try_send(3), TrySend::sent);
  auto refused = net::co_spawn(rt.executor(), tx.send(4), net::use_future);
  EXPECT_EQ(refused.wait_for(50ms), std::future_status::timeout);
  rx.reset();
  EXPECT_FALSE(refused.get());
}

TEST(Watch, ReceiversSeeChangesAndTheSendersEnd) {
  Runtime rt(2, 1);
  auto [tx, rx] = watch(false);
  EXPECT_FALSE(rx.has_changed());
  auto later = tx.subscribe();
  EXPECT_TRUE(tx.send(true));
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(later.has_changed());
  EXPECT_TRUE(block_on(rt, rx.changed()));
  EXPECT_TRUE(rx.borrow_and_update());
  EXPECT_FALSE(rx.has_changed());

  // A new subscriber takes the present value as seen, while `later`, subscribed before the send,
  // was told of the change.
  auto fresh = tx.subscribe();
  EXPECT_FALSE(fresh.has_changed());
  auto waiting = net::co_spawn(rt.executor(), fresh.changed(), net::use_future);
  EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
  { auto gone = std::move(tx); }
  EXPECT_FALSE(waiting.get());
  // The sender's end counts as a change too, although the value was already seen. has_changed()
  // alone therefore does not prove a new value; changed() returning false tells the end.
  EXPECT_TRUE(rx.has_changed());
}

TEST(Notify, KeepsOneWakeUpAndTimesOut) {
  Runtime rt(2, 1);
  auto notify = std::make_shared<Notify>(rt.executor());
  notify->notify();
  notify->notify();
  const auto started = Clock::now();
  block_on(rt, notify->wait_until(Clock::now() + 5s));  // the kept wake-up returns at once
  EXPECT_LT(Clock::now() - started, 1s);
  block_on(rt, notify->wait_until(Clock::now() + 30ms));  // only one was kept
  EXPECT_GE(Clock::now() - started, 30ms);
}

// A wake-up from another thread and the deadline falling due together, over and over, with the
// waiter on the runtime's worker threads.
TEST(Notify, WaitUntilRacesWakeUpsFromAnotherThread) {
  Runtime rt(4, 1);
  auto notify = std::make_shared<Notify>(rt.executor());
  std::atomic<bool> done = false;
  std::thread waker([&] {
    while (!done) {
      notify->notify();
      std::this_thread::sleep_for(200us);
    }
  });
  const auto waits = block_on(rt, [](std::shared_ptr<Notify> notify, Clock::duration run) -> net::awaitable<int> {
    const auto end = Clock::now() + run;
    int waits = 0;
    // The deadline is as long as the waker's pause, so the two keep meeting. The count limits the
    // loop, and the check of it below shows just that the loop ran: a mishandled race would show
    // as a crash or a hang.
    for (; Clock::now() < end && waits < 20000; ++waits) co_await notify->wait_until(Clock::now() + 200us);
    co_return waits;
  }(notify, testing::stress_time()));
  done = true;
  waker.join();
  EXPECT_GT(waits, 0);
}

TEST(Runtime, TaskHandleObservesTheEnd) {
  Runtime rt(2, 1);
  auto slow = rt.spawn(sleep_for(200ms));
  // Running out of time leaves the task going, so the second wait can still see its end.
  EXPECT_FALSE(block_on(rt, slow.wait_for(20ms)));
  EXPECT_TRUE(block_on(rt, slow.wait_for(5s)));
  // The co_return after the throw is what makes this lambda a coroutine. Without it the exception
  // would leave the call itself, before spawn() had a task.
  auto failing = rt.spawn([]() -> net::awaitable<void> {
    throw std::runtime_error("abnormal end");
    co_return;
  }());
  EXPECT_TRUE(block_on(rt, failing.wait_for(5s)));
}

// The program quits with a capture session's tasks still waiting: destroying them drops senders
// whose receivers' waits the runtime has already abandoned.
TEST(Runtime, GoesAwayWithTasksWaitingOnEachOther) {
  for (int round = 0; round < 20; ++round) {
    auto rt = std::make_unique<Runtime>(2, 1);
    auto [tx, rx] = bounded<int>(1);
    // The channel ends go in as parameters, which a coroutine moves into its own frame. Captures
    // would stay in the temporary lambda, which is gone at the end of this statement.
    rt->spawn([](Receiver<int> rx) -> net::awaitable<void> { co_await rx.recv(); }(std::move(rx)));
    rt->spawn([](Sender<int>) -> net::awaitable<void> { co_await sleep_for(1h); }(std::move(tx)));
    std::this_thread::sleep_for(5ms);
    rt.reset();
  }
}

TEST(Runtime, BlockingJobsRunOffTheWorkers) {
  Runtime rt(1, 1);
  const auto worker = block_on(rt, []() -> net::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  const auto job = block_on(rt, rt.spawn_blocking([] { return std::this_thread::get_id(); }));
  ASSERT_TRUE(job.has_value());
  EXPECT_NE(*job, worker);
  // A job that throws gives an empty result; the exception does not come out of block_on().
  const auto failed = block_on(rt, rt.spawn_blocking([]() -> int { throw std::runtime_error("x"); }));
  EXPECT_FALSE(failed.has_value());
}

// A job that owns what it works on, the way a command hands a copy of its argument to the pool.
TEST(Runtime, BlockingJobsOwnTheirCaptures) {
  Runtime rt(1, 1);
  const std::string pane(100, 'p');  // on the heap: a second release of it would be caught
  // pane is const, so the captured copy is const too, and moving the job copies the string instead
  // of taking it over.
  auto job = [pane] { return pane + "!"; };
  const auto done = block_on(rt, rt.spawn_blocking(std::move(job)));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, pane + "!");
}

}  // namespace
}  // namespace quornvale_core::runtime
