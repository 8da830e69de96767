// The stop signals as close requests, in a child process of their own (they
// change how the whole process takes its signals).
#include "platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/time_limits.h"

namespace {

// Exit codes of the child that tell what went wrong before the end expected.
enum : int {
  cannot_start = 10,
  not_posted = 11,
  posted_twice = 12,
  size_signal_kept = 13,
  outlived = 14,
  ignored_posted = 15,
  ignored_no_more = 16,
  taken_in_time = 0,
};

// Waits until a close request has been posted, or a hang is sure.
void wait_for_a_post(const std::atomic<int>& posted) {
  const auto end = std::chrono::steady_clock::now() + test::hang_limit;
  while (posted.load() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Starts the signals, sends `first` and then `second` to the process:
// the first posts one close request, the second ends the process by itself.
void first_posts_second_ends(int first, int second) {
  std::atomic<int> posted{0};
  rt::StopSignals signals;
  if (!signals.start([&] { posted.fetch_add(1); })) _exit(cannot_start);
  struct sigaction size_action {};
  sigaction(SIGXFSZ, nullptr, &size_action);
  if (size_action.sa_handler != SIG_IGN) _exit(size_signal_kept);
  kill(getpid(), first);
  wait_for_a_post(posted);
  if (posted.load() != 1) _exit(not_posted);
  // A thread started now has the signals blocked too: they still reach the
  // taking thread only.
  std::thread([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }).join();
  kill(getpid(), second);
  std::this_thread::sleep_for(test::hang_limit);
  _exit(posted.load() == 1 ? outlived : posted_twice);
}

TEST(StopSignals, FirstPostsACloseRequestSecondEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_posts_second_ends(SIGINT, SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(first_posts_second_ends(SIGTERM, SIGHUP), ::testing::KilledBySignal(SIGHUP), "");
  EXPECT_EXIT(first_posts_second_ends(SIGHUP, SIGINT), ::testing::KilledBySignal(SIGINT), "");
}

// A stop signal ignored before start() stays ignored: sent, it posts
// nothing, keeps SIG_IGN and is not left pending; another stop signal,
// not ignored, still posts a request.
void ignored_stays_ignored(int ignored, int taken) {
  ::signal(ignored, SIG_IGN);
  std::atomic<int> posted{0};
  rt::StopSignals signals;
  if (!signals.start([&] { posted.fetch_add(1); })) _exit(cannot_start);
  kill(getpid(), ignored);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (posted.load() != 0) _exit(ignored_posted);
  struct sigaction action {};
  sigaction(ignored, nullptr, &action);
  sigset_t pending;
  sigpending(&pending);
  if (action.sa_handler != SIG_IGN || sigismember(&pending, ignored)) _exit(ignored_no_more);
  kill(getpid(), taken);
  wait_for_a_post(posted);
  _exit(posted.load() == 1 ? taken_in_time : not_posted);
}

TEST(StopSignals, OneIgnoredAtStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // nohup: SIGHUP; a shell's background job: SIGINT; and SIGTERM.
  EXPECT_EXIT(ignored_stays_ignored(SIGHUP, SIGTERM), ::testing::ExitedWithCode(taken_in_time), "");
  EXPECT_EXIT(ignored_stays_ignored(SIGINT, SIGHUP), ::testing::ExitedWithCode(taken_in_time), "");
  EXPECT_EXIT(ignored_stays_ignored(SIGTERM, SIGINT), ::testing::ExitedWithCode(taken_in_time), "");
}

}  // namespace
