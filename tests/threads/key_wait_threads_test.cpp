// The program thread sleeps for a key: which take sleeps, what wakes it,
// and that the game behaves as it does when it never sleeps.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "tests/support/headless.h"
#include "tests/support/time_limits.h"

using namespace std::chrono_literals;

namespace {

// Waits until `ready` holds (false once a hang is sure).
bool eventually(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + test::hang_limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Waits until the program thread has gone to sleep once more than `before`
// times and sleeps now.
bool asleep_after(const rt::InputWake& wake, std::uint64_t before) {
  return eventually([&] { return wake.sleeps() > before && wake.sleepers() == 1; });
}

// A program that takes what it is told to and records the answers.
struct Recorder {
  std::mutex mutex;
  std::vector<int> answers;
  void add(int value) {
    std::lock_guard lock(mutex);
    answers.push_back(value);
  }
  std::vector<int> get() {
    std::lock_guard lock(mutex);
    return answers;
  }
};

TEST(InputWake, WakesASleeperAndCallsOnlyWhenOneSleeps) {
  rt::InputWake wake;
  wake.notify();
  wake.notify();
  EXPECT_EQ(wake.wake_calls(), 0u);
  const std::uint32_t seen = wake.events();
  std::thread sleeper([&] { wake.wait_for_change(seen); });
  ASSERT_TRUE(asleep_after(wake, 0));
  wake.notify();
  sleeper.join();
  EXPECT_EQ(wake.wake_calls(), 1u);
  EXPECT_EQ(wake.sleepers(), 0);
}

// The first take from an empty queue answers 0 at once; the next one, with
// nothing new in between, sleeps. A key, a close request posted from another
// thread, or one taken by the program each make the next empty take answer
// at once again.
TEST(KeyWait, SecondEmptyTakeSleepsUntilAKeyOrACloseRequest) {
  rt::Runtime runtime;
  Recorder got;
  std::thread program([&] {
    rt::run_program(runtime, [&] {
      got.add(take_exit_request());
      got.add(take_key_event());  // 0 at once
      got.add(take_key_event());  // sleeps until 'a'
      got.add(take_key_event());  // 0 at once after a key
      got.add(take_key_event());  // sleeps until the close request
      got.add(take_exit_request());
      got.add(take_key_event());  // 0 at once after a request taken
      got.add(take_key_event());  // sleeps until 'b'
    });
  });
  ASSERT_TRUE(asleep_after(runtime.wake, 0));
  EXPECT_EQ(got.get(), (std::vector<int>{0, 0}));
  runtime.keys.push('a');
  ASSERT_TRUE(asleep_after(runtime.wake, 1));
  EXPECT_EQ(got.get(), (std::vector<int>{0, 0, 'a', 0}));
  std::thread([&] { runtime.close_requests.post(rt::close_break); }).join();
  ASSERT_TRUE(asleep_after(runtime.wake, 2));
  EXPECT_EQ(got.get(), (std::vector<int>{0, 0, 'a', 0, 0, rt::close_break, 0}));
  runtime.keys.push('b');
  program.join();
  EXPECT_EQ(got.get(), (std::vector<int>{0, 0, 'a', 0, 0, rt::close_break, 0, 'b'}));
}

// Pause halts the program at its next take, even with a key queued, until
// the pause ends; a close request ends a pause too.
TEST(KeyWait, PauseHaltsTheTakeUntilItEnds) {
  struct Case {
    const char* ended_by;
    std::vector<int> expected;
  };
  for (const Case& c : {Case{"resume", {'x'}}, Case{"close request", {'x', rt::close_button}}}) {
    SCOPED_TRACE(c.ended_by);
    rt::Runtime runtime;
    Recorder got;
    runtime.wake.pause();
    runtime.keys.push('x');
    std::thread program([&] {
      rt::run_program(runtime, [&] {
        take_exit_request();
        got.add(take_key_event());
        if (const int requests = take_exit_request()) got.add(requests);
      });
    });
    ASSERT_TRUE(asleep_after(runtime.wake, 0));
    EXPECT_TRUE(got.get().empty());
    if (std::string(c.ended_by) == "resume") {
      EXPECT_TRUE(runtime.wake.resume());
    } else {
      runtime.close_requests.post(rt::close_button);
    }
    program.join();
    EXPECT_EQ(got.get(), c.expected);
    EXPECT_FALSE(runtime.wake.paused());
  }
}

double thread_cpu_ms(std::thread& thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return -1;
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The game on a runtime that sleeps for keys, driven from another thread:
// a stage without boxes is cleared at the end of its first pass ("Great!"
// is shown before the program sleeps on the prompt), the sleeping program
// uses no CPU, and a close request posted meanwhile ends the game with its
// record saved.
TEST(KeyWait, GameSleepsOnlyWhereItWaitsForAKey) {
  test::TempDir dir;
  test::Headless h(test::data_text({{1, {"@"}}}));
  h.runtime.on_empty_key_queue = nullptr;
  int exit_code = -1;
  std::thread program([&] { exit_code = h.run(run_game); });

  ASSERT_TRUE(asleep_after(h.runtime.wake, 0));
  EXPECT_EQ(h.text(25), " Arrow: Move / Ent.: Select / ESC: Quit ") << h.dump();
  const double cpu_before = thread_cpu_ms(program);
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(thread_cpu_ms(program) - cpu_before, 5.0) << "the program thread runs while it waits";

  const std::uint64_t sleeps = h.runtime.wake.sleeps();
  h.runtime.keys.push(rt::key_enter);
  ASSERT_TRUE(asleep_after(h.runtime.wake, sleeps));
  EXPECT_EQ(h.text(22, 34, 39), "Great!") << h.dump();
  EXPECT_EQ(h.text(25), "  Ent.: Next Stage / ESC: Stage Select  ");

  std::thread([&] { h.runtime.close_requests.post(rt::close_button); }).join();
  program.join();
  EXPECT_EQ(exit_code, 0);
  std::ifstream records("HaulmereRecords.dat");
  std::string first_line;
  ASSERT_TRUE(std::getline(records, first_line));
  EXPECT_EQ(first_line.substr(0, 2), "-1");
}

}  // namespace
