// The whole life of the windowed process: the runtime, the program thread,
// the FreeGLUT window on the main thread and the key thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace win {

// Observers for measurements; each may be left empty.
struct AppHooks {
  // Key thread: a key event is about to enter the key queue, while the page
  // is at this version.
  std::function<void(std::int32_t event, std::uint64_t page_version)> key_pushed;
  // Main thread: a frame showing this page version was just swapped in;
  // drawing and swapping it took `present_ns` nanoseconds.
  std::function<void(std::uint64_t page_version, std::int64_t present_ns)> frame_swapped;
};

// Makes the folder of the executable the working directory, starts the
// program thread running `entry` on a runtime holding `builtin_data`,
// creates the window (the command line goes to FreeGLUT unchanged) and runs
// the event loop until the program ends. Returns the program's exit code;
// when the window cannot be made, ends the process with exit code 1 and a
// one-line reason on standard error.
int run_window_app(int argc, char** argv, void (*entry)(), std::string_view builtin_data, AppHooks hooks = {});

}  // namespace win
