/*
 * Tests rt::CloseRequests: a request posted before the first take() calls the immediate-exit
 * callback at once, while after it requests wait and merge into one value that take() returns and
 * clears.
 */
#include <gtest/gtest.h>

#include "platform/close_requests.h"

namespace {

TEST(CloseRequests, BeforeTheFirstQueryARequestEndsTheProgram) {
  rt::CloseRequests requests;
  int exits = 0;
  requests.set_immediate_exit([&] { ++exits; });
  requests.post(rt::close_button);
  EXPECT_EQ(exits, 1);
}

TEST(CloseRequests, AfterTheFirstQueryRequestsWaitToBeTakenAndAreCleared) {
  rt::CloseRequests requests;
  int exits = 0;
  requests.set_immediate_exit([&] { ++exits; });
  EXPECT_EQ(requests.take(), 0);
  requests.post(rt::close_button);
  requests.post(rt::close_button);
  EXPECT_EQ(exits, 0);
  // Two button posts give 1, not 2; a break alone gives 2, and a break with a button gives 3.
  EXPECT_EQ(requests.take(), 1);
  EXPECT_EQ(requests.take(), 0);
  requests.post(rt::close_break);
  EXPECT_EQ(requests.take(), 2);
  requests.post(rt::close_break);
  requests.post(rt::close_button);
  EXPECT_EQ(requests.take(), 3);
}

}  // namespace
