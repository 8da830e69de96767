// The hand-over between the threads that receive input (the key thread and
// the main thread) and the program thread: keys, close requests and the
// pause that halts the program thread. The runtime's wake counter wakes the
// program thread when it sleeps for a key (see take_key_event).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/runtime.h"

namespace win {

class InputSignals {
 public:
  explicit InputSignals(rt::Runtime& runtime) : runtime_(runtime) {}

  // Key thread only (the queue has one producer).
  void push_key(std::int32_t event);
  // Any thread. A request also ends a pause, so a halted program can still
  // be closed.
  void post_close(int kind) { runtime_.close_requests.post(kind); }
  void pause() { runtime_.wake.pause(); }
  // Ends a pause; false if none was in force.
  bool resume() { return runtime_.wake.resume(); }
  bool paused() const { return runtime_.wake.paused(); }

  // Called on the key thread with each event just before it is queued, and
  // the page version then (for the benchmark).
  std::function<void(std::int32_t, std::uint64_t)> on_key_pushed;

 private:
  rt::Runtime& runtime_;
};

}  // namespace win
