// Waking the main thread's event loop from any thread: a client message sent
// to the window over a private X connection, which FreeGLUT's loop receives
// like any other event. Calls made before the main thread has taken the last
// message send nothing more, so a burst of changes costs one message.
//
// The message is sent by a thread of its own, woken through an eventfd: the
// threads that call wake() (the program thread among them) never touch the
// X connection, so a lost display is only ever met on a thread that can wait
// for the program's shut-down.
#pragma once

#include <atomic>
#include <string>
#include <thread>

typedef struct _XDisplay Display;

namespace win {

class MainWake {
 public:
  MainWake();
  ~MainWake();
  MainWake(const MainWake&) = delete;
  MainWake& operator=(const MainWake&) = delete;

  // Once the window exists: connects to `display_name` and starts the
  // sending thread. False (with the reason in `error`) when it cannot. The
  // message's type is `message_type`, the atom named `message_name`.
  bool open(const std::string& display_name, unsigned long window, unsigned long message_type, std::string& error);
  // Main thread: stops the sending thread and closes the connection; later
  // wake() calls send nothing.
  void close();
  static constexpr const char* message_name = "_HAULMERE_WAKE";

  // Any thread: makes the main thread look at what changed. Before open()
  // this only notes that something did.
  void wake();
  // Main thread, when the message came (or before it first looks at
  // everything): the next wake() sends a message again.
  void taken() { pending_.store(false, std::memory_order_seq_cst); }

  // Messages sent so far (for the tests).
  unsigned long sent() const { return sent_.load(std::memory_order_relaxed); }

 private:
  void run();

  int event_fd_ = -1;  // lives as long as the object: wake() may write at any time
  Display* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long atom_ = 0;
  std::thread sender_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> pending_{false};
  std::atomic<unsigned long> sent_{0};
};

}  // namespace win
