#include "platform/window/input_signals.h"

namespace win {

void InputSignals::push_key(std::int32_t event) {
  if (on_key_pushed) on_key_pushed(event, runtime_.page.version());
  runtime_.keys.push(event);
  {
    std::lock_guard lock(mutex_);
    ++events_;
  }
  changed_.notify_all();
}

void InputSignals::post_close(int kind) {
  runtime_.close_requests.post(kind);
  {
    std::lock_guard lock(mutex_);
    ++events_;
    paused_ = false;
  }
  changed_.notify_all();
}

void InputSignals::pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

bool InputSignals::resume() {
  bool was_paused;
  {
    std::lock_guard lock(mutex_);
    was_paused = paused_;
    paused_ = false;
  }
  changed_.notify_all();
  return was_paused;
}

bool InputSignals::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

void InputSignals::wait_for_input(std::chrono::microseconds limit) {
  std::unique_lock lock(mutex_);
  const std::uint64_t seen = events_;
  changed_.wait_for(lock, limit, [&] { return events_ != seen || !runtime_.keys.empty() || paused_; });
  changed_.wait(lock, [&] { return !paused_; });
}

}  // namespace win
