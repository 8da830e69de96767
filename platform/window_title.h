// The window title, held until the window exists and then taken by it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace rt {

class WindowTitle {
 public:
  void set(std::string_view title) {
    {
      std::lock_guard lock(mutex_);
      title_ = title;
    }
    version_.fetch_add(1, std::memory_order_release);
    if (on_change_) on_change_();
  }
  // Called after every change (set before the threads start).
  void set_change_listener(std::function<void()> listener) { on_change_ = std::move(listener); }
  // "Untitled" until a title is set.
  std::string get() const {
    std::lock_guard lock(mutex_);
    return title_;
  }
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::string title_ = "Untitled";
  std::atomic<std::uint64_t> version_{0};
  std::function<void()> on_change_;
};

}  // namespace rt
