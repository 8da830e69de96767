/*
 * Tests rt::KeyQueue, a first-in first-out ring of key codes that gives 0 when empty and, once
 * 8191 codes are held, drops the oldest for each new one.
 */
#include <gtest/gtest.h>

#include "platform/key_queue.h"

namespace {

TEST(KeyQueue, TakesOldestFirstAndZeroWhenEmpty) {
  rt::KeyQueue keys;
  EXPECT_EQ(keys.take(), 0);
  keys.push(rt::key_up);
  keys.push(-rt::key_up);
  keys.push(13);
  EXPECT_EQ(keys.take(), rt::key_up);
  EXPECT_EQ(keys.take(), -rt::key_up);
  EXPECT_EQ(keys.take(), 13);
  EXPECT_EQ(keys.take(), 0);
}

TEST(KeyQueue, HoldsUpTo8191AndDropsTheOldestWhenFull) {
  auto keys = std::make_unique<rt::KeyQueue>();
  for (int i = 1; i <= 8191; ++i) keys->push(i);
  EXPECT_EQ(keys->size(), 8191u);
  // With 8191 held, each push drops the oldest code, so the size stays at 8191.
  keys->push(8192);
  keys->push(8193);
  EXPECT_EQ(keys->size(), 8191u);
  EXPECT_EQ(keys->take(), 3);  // 1 and 2 were dropped
  for (int i = 4; i <= 8193; ++i) ASSERT_EQ(keys->take(), i);
  EXPECT_EQ(keys->take(), 0);
}

TEST(KeyQueue, WrapsAroundTheRingManyTimes) {
  auto keys = std::make_unique<rt::KeyQueue>();
  int next_in = 1, next_out = 1;
  // 5000 rounds of seven pass 35000 codes through the ring, wrapping it several times, and the
  // order is kept throughout.
  for (int round = 0; round < 5000; ++round) {
    for (int i = 0; i < 7; ++i) keys->push(next_in++);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(keys->take(), next_out++);
  }
}

}  // namespace
