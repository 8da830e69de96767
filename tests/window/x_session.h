// Driving a program's window under a private Xvfb: starting the server and
// the program, running the X tools (xdotool, xprop, xwininfo, xwd) against
// it, and reading a captured picture back into text cells. Every process
// started here is killed when the process that started it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace xtest {

using namespace std::chrono_literals;

// In a child just forked by `parent`: kills the child when `parent` ends.
void end_with_parent(pid_t parent);

// The output and exit status of a finished command.
struct ToolResult {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out;
};

class Xvfb {
 public:
  // Starts a server on a free display number with one screen of this size
  // and depth.
  explicit Xvfb(int width = 1280, int height = 1024, int depth = 24);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

  // Runs an X tool (stdout captured) with DISPLAY set; ends it after `limit`.
  ToolResult run(const std::vector<std::string>& argv, std::chrono::seconds limit = 30s) const;
  // Kills the server at once (SIGKILL), as a crash of the X server would.
  void kill_server();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A program started in a folder of its own (a copy of the executable, so
// that each test has its own records file).
class Program {
 public:
  // `display` empty: started with no DISPLAY at all. `prepare`, when given,
  // is called with the program's folder before it starts.
  Program(const std::string& executable, const std::string& display, const std::vector<std::string>& args = {},
          const std::function<void(const std::string& folder)>& prepare = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit code once it has ended within `limit`; nullopt if it is still
  // running (or ended by a signal: then -signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();
  bool send_signal(int number);
  std::string error_output() const;  // its standard error so far
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::string folder_;
};

// A captured picture, one 0xRRGGBB value a pixel.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Parses the output of `xwd` (ZPixmap, 24 or 32 bits a pixel).
std::optional<Picture> parse_xwd(const std::string& data);

// One text cell as read from a picture: `ch` is -1 when the block matches
// no glyph in two palette colours; `fg` is -1 when the block shows only one
// colour (taken as a blank in the background colour).
struct Cell {
  int ch = -1, fg = -1, bg = -1;
};

class Cells {
 public:
  Cells(int columns, int rows) : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // Row and column count from 1.
  Cell& at(int row, int column) { return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)]; }
  const Cell& at(int row, int column) const {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
  }
  // The characters of a row; '?' for a cell that did not decode.
  std::string text(int row, int first = 1, int last = -1) const;
  // True when every cell of the range has these colours (fg -1: any).
  bool colours(int row, int first, int last, int fg, int bg) const;
  // Cells that matched no glyph.
  int undecoded() const;
  std::string dump() const;

 private:
  int columns_, rows_;
  std::vector<Cell> cells_;
};

// Reads `columns` x `rows` cells of `cell_width` x 16 pixels whose top left
// corner is (x, y); a 16-pixel cell shows every glyph pixel twice across.
Cells decode(const Picture& picture, int columns = 40, int rows = 25, int cell_width = 16, int x = 0, int y = 0);

// The picture shrunk by a whole factor; nullopt unless every block of
// factor x factor pixels is one colour.
std::optional<Picture> shrink(const Picture& picture, int factor, int x, int y, int width, int height);

// Waits until a window with this exact name exists; its id, or 0.
unsigned long find_window(const Xvfb& x, const std::string& name, std::chrono::seconds limit = 30s);
std::optional<Picture> capture(const Xvfb& x, unsigned long window);
// Repeats capture and decode until `ready` holds; the last cells read.
template <class Ready>
Cells wait_for_cells(const Xvfb& x, unsigned long window, Ready ready, std::chrono::seconds limit = 30s);
// Sends keys (xdotool key names) to the focused window.
bool send_keys(const Xvfb& x, unsigned long window, const std::vector<std::string>& keys);
// A key press and its release sent to the window from `display` (as
// XSendEvent delivers them: to every client that selected key events there).
void send_key_event(_XDisplay* display, unsigned long window, unsigned long keysym);
// The window's picture read over `display` at once (no tool started).
std::optional<Picture> capture_now(_XDisplay* display, unsigned long window);
// What the close button sends: WM_DELETE_WINDOW.
bool send_close_message(const Xvfb& x, unsigned long window);
// The window's size, and its top left corner on the screen, as xwininfo
// reports them.
std::pair<int, int> window_size(const Xvfb& x, unsigned long window);
std::pair<int, int> window_position(const Xvfb& x, unsigned long window);

}  // namespace xtest

#include <thread>

template <class Ready>
xtest::Cells xtest::wait_for_cells(const Xvfb& x, unsigned long window, Ready ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  Cells cells(40, 25);
  for (;;) {
    if (auto picture = capture(x, window); picture && picture->width == 640 && picture->height == 400) {
      cells = decode(*picture);
      if (ready(cells)) return cells;
    }
    if (std::chrono::steady_clock::now() > end) return cells;
    std::this_thread::sleep_for(50ms);
  }
}
