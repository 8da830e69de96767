// Waking the program thread while it waits for a key. A counter of the
// events that may end a wait (a key queued, a close request, the end of a
// pause) is also the word the waiter sleeps on (a futex); whoever counts an
// event makes the wake-up system call only while a thread sleeps there.
// notify() and interrupt() take no lock and are async-signal-safe.
#pragma once

#include <atomic>
#include <cstdint>

namespace rt {

class InputWake {
 public:
  // The events counted so far (wraps round; compare for equality only).
  std::uint32_t events() const { return events_.load(std::memory_order_seq_cst); }
  // Any thread: counts an event and wakes the sleepers, if any.
  void notify();
  // Sleeps while no event has been counted since `seen` was read.
  void wait_for_change(std::uint32_t seen);

  // The pause: set by Pause, ended by the next key or by a close request.
  void pause() { paused_.store(true, std::memory_order_seq_cst); }
  // Ends a pause; false if none was in force.
  bool resume();
  bool paused() const { return paused_.load(std::memory_order_seq_cst); }
  // Sleeps for as long as a pause holds.
  void wait_while_paused();
  // A close request: ends a pause and counts an event.
  void interrupt();

  // Threads sleeping here now, the sleeps begun and the wake-up calls made
  // so far (for the tests).
  int sleepers() const { return sleepers_.load(std::memory_order_seq_cst); }
  std::uint64_t sleeps() const { return sleeps_.load(std::memory_order_seq_cst); }
  std::uint64_t wake_calls() const { return wake_calls_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> events_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> paused_{false};
  std::atomic<std::uint64_t> sleeps_{0};
  std::atomic<std::uint64_t> wake_calls_{0};
};

}  // namespace rt
