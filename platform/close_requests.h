// Close requests: the window's close button or Alt+F4 (1) and Ctrl+Break (2).
// Until the program first asks for them, a request ends the program at once.
#pragma once

#include <atomic>
#include <functional>

#include "platform/input_wake.h"

namespace rt {

inline constexpr int close_button = 1;
inline constexpr int close_break = 2;

class CloseRequests {
 public:
  // Called while no query has been made yet; it ends the program. Set once,
  // before the threads start.
  void set_immediate_exit(std::function<void()> handler) { immediate_exit_ = std::move(handler); }

  // Each request ends a pause and is counted on `wake` (set before the
  // threads start), so a program waiting for a key wakes to take it.
  void set_wake(InputWake* wake) { wake_ = wake; }

  // Any thread: post a request of the given kind.
  void post(int kind);
  // Program thread: the pending requests (0 if none), cleared. The first
  // call stops requests from ending the program at once.
  int take();
  bool queried() const { return queried_.load(std::memory_order_acquire); }

 private:
  std::atomic<int> pending_{0};
  std::atomic<bool> queried_{false};
  std::function<void()> immediate_exit_;
  InputWake* wake_ = nullptr;
};

}  // namespace rt
