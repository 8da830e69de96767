// The signals that ask a program to stop - SIGINT (Ctrl+C in a terminal),
// SIGTERM (a logout, kill) and SIGHUP (a closed terminal) - taken as close
// requests, so that the program ends through its own shut-down and keeps
// what it has to save: the first one posts a request, a second one ends the
// process at once, by the signal's own default action. A stop signal that
// is ignored when they are taken on stays ignored.
//
// SIGXFSZ is ignored too, so that writing past the file-size limit fails
// with its error number (as a full disk does) instead of ending the process.
#pragma once

#include <functional>
#include <thread>

namespace rt {

class StopSignals {
 public:
  StopSignals() = default;
  ~StopSignals() { stop(); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks the stop signals in the calling thread, and so in every thread
  // started from it afterwards, and starts the thread that takes them and
  // calls `post_close` for the first. Call before any other thread starts.
  // False if the signals cannot be taken this way (they then keep their
  // default action).
  bool start(std::function<void()> post_close);
  // Ends the thread; the signals stay blocked, so one that comes later is
  // left pending until the process ends.
  void stop();

 private:
  void run();

  std::function<void()> post_close_;
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace rt
