// The key thread: its own X connection that selects the key events of the
// game window, so it also sees the keys FreeGLUT does not report (Pause,
// Break), and turns every key into a queued event or a runtime action.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/window/input_signals.h"
#include "platform/window/keyboard.h"

typedef struct _XDisplay Display;
union _XEvent;

namespace win {

class KeyThread {
 public:
  // `step_display_mode` is called for each Alt+Enter press.
  KeyThread(InputSignals& signals, std::function<void()> step_display_mode)
      : signals_(signals), step_display_mode_(std::move(step_display_mode)) {}
  ~KeyThread() { stop(); }
  KeyThread(const KeyThread&) = delete;
  KeyThread& operator=(const KeyThread&) = delete;

  // Connects to `display_name`, selects key events on `window` and starts
  // the thread. False (with the reason in `error`) when it cannot connect.
  bool start(const std::string& display_name, unsigned long window, std::string& error);
  void stop();

 private:
  void run();
  void handle(_XEvent& event);
  void release_held_keys();

  InputSignals& signals_;
  std::function<void()> step_display_mode_;
  Display* display_ = nullptr;
  int wake_fd_ = -1;
  bool detectable_repeat_ = false;
  std::thread thread_;
  // Per X key code: the code of the press being held (its release queues
  // the negation), and whether that press was one of the runtime's actions.
  std::array<std::int32_t, 256> held_code_{};
  std::array<bool, 256> held_action_{};
};

}  // namespace win
