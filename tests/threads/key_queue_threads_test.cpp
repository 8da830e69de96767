#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/close_requests.h"
#include "platform/key_queue.h"

namespace {

// A producer thread and a consumer thread: with room to spare nothing is
// lost or reordered.
TEST(KeyQueueThreads, NothingLostOrReordered) {
  auto keys = std::make_unique<rt::KeyQueue>();
  constexpr int total = 200000;
  std::thread producer([&] {
    for (int i = 1; i <= total; ++i) {
      while (keys->size() >= rt::KeyQueue::capacity) std::this_thread::yield();
      keys->push(i);
    }
  });
  int expected = 1;
  while (expected <= total) {
    const int event = keys->take();
    if (event == 0) continue;
    ASSERT_EQ(event, expected);
    ++expected;
  }
  producer.join();
  EXPECT_EQ(keys->take(), 0);
}

// When the producer outruns the consumer, the oldest events go; what the
// consumer sees still only goes forward, and the newest event survives.
TEST(KeyQueueThreads, OverflowDropsOldestOnlyAndKeepsOrder) {
  auto keys = std::make_unique<rt::KeyQueue>();
  constexpr int total = 300000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 1; i <= total; ++i) keys->push(i);
    done.store(true);
  });
  int last = 0;
  for (;;) {
    const int event = keys->take();
    if (event == 0) {
      if (done.load() && keys->size() == 0) break;
      continue;
    }
    ASSERT_GT(event, last);
    last = event;
  }
  producer.join();
  EXPECT_EQ(last, total);
}

TEST(CloseRequestThreads, RequestsFromAnotherThreadAreTakenOnce) {
  rt::CloseRequests requests;
  EXPECT_EQ(requests.take(), 0);
  std::thread poster([&] {
    for (int i = 0; i < 1000; ++i) requests.post(i % 2 ? rt::close_button : rt::close_break);
  });
  int taken = 0;
  while (taken < 3) {
    const int r = requests.take();
    taken |= r;
  }
  poster.join();
  EXPECT_EQ(taken, 3);
}

}  // namespace
