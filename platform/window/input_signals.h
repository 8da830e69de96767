// The hand-over between the threads that receive input (the key thread and
// the main thread) and the program thread: keys, close requests and the
// pause that halts the program thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/runtime.h"

namespace win {

class InputSignals {
 public:
  explicit InputSignals(rt::Runtime& runtime) : runtime_(runtime) {}

  // Key thread only (the queue has one producer).
  void push_key(std::int32_t event);
  // Any input thread. A request also ends a pause, so a halted program can
  // still be closed.
  void post_close(int kind);
  void pause();
  // Ends a pause; false if none was in force.
  bool resume();
  bool paused() const;

  // Program thread, when it finds the key queue empty: waits at most
  // `limit` for a key or a close request, and for as long as a pause holds.
  void wait_for_input(std::chrono::microseconds limit = std::chrono::microseconds(2000));

  // Called on the key thread with each event just before it is queued, and
  // the page version then (for the benchmark).
  std::function<void(std::int32_t, std::uint64_t)> on_key_pushed;

 private:
  rt::Runtime& runtime_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t events_ = 0;  // counts keys and close requests
  bool paused_ = false;
};

}  // namespace win
