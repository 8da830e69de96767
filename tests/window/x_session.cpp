/*
 * Provides a test harness that runs a windowed program on a headless virtual X server and reads
 * its screen back as text cells. Xvfb starts the server, learns its display number through a pipe,
 * and runs helper tools on that display under `timeout`, collecting their standard output. Program
 * copies an executable into a fresh temporary folder, launches it on the display with its standard
 * error saved in that folder, and deletes the folder when destroyed. Screenshots come from xwd
 * dumps via parse_xwd or straight from Xlib as packed 0xRRGGBB pixels. decode then matches each
 * cell-sized block against the 16 VGA colours and the glyph bitmaps to recover characters and
 * colours.
 */
#include "tests/window/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/window/vga.h"

namespace xtest {

// Asks the kernel to SIGKILL this process when its parent dies; the getppid check covers a parent
// that died before prctl ran, since the signal would then never arrive.
void end_with_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
}

namespace {

// Runs argv in a child with DISPLAY set (or removed when empty), its
// standard output to `out_fd` and standard error to `err_fd` (-1: kept).
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int out_fd, int err_fd,
            const std::string& folder = {}) {
  // Taken before fork so the child can compare it against getppid.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  // The parent gets the child's pid here, or -1 if fork failed.
  if (pid != 0) return pid;
  end_with_parent(parent);
  if (display.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", display.c_str(), 1);
  }
  if (out_fd >= 0) dup2(out_fd, 1);
  if (err_fd >= 0) dup2(err_fd, 2);
  // Standard input goes to /dev/null so the child can never block reading the terminal.
  const int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, 0);
  // 126 tells a failed chdir apart from the 127 of a failed exec.
  if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// A normal exit gives its code, a killing signal gives its number negated (SIGKILL gives -9),
// anything else -1; `timeout` itself exits 124 when its limit runs out.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Big-endian read with no bounds check, so the caller must ensure offset + 4 <= size; bytes 00 00
// 01 2C give 300.
std::uint32_t read32(const std::string& data, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + offset;
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Returns the first of the 16 palette entries whose packed 0xRRGGBB equals rgb, or -1 when none
// does.
int palette_index(std::uint32_t rgb) {
  for (int i = 0; i < 16; ++i) {
    const win::Rgb c = win::vga_palette[static_cast<std::size_t>(i)];
    if (rgb == (static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b)) return i;
  }
  return -1;
}

// Whether a decoding is the more likely one: a background of 0..7, then
// printable ASCII, then the lower code.
bool better(const Cell& a, const Cell& b) {
  // Ranks compare lexicographically: {ch 'A', bg 1} ranks {0, 0, 65} and beats an inverse reading
  // with bg 9, which ranks {1, ...}.
  auto rank = [](const Cell& c) {
    return std::array<int, 3>{c.bg <= 7 ? 0 : 1, c.ch >= 33 && c.ch <= 126 ? 0 : 1, c.ch};
  };
  return rank(a) < rank(b);
}

}  // namespace

Xvfb::Xvfb(int width, int height, int depth) {
  int fds[2];
  // On failure pid_ and display_ keep their defaults.
  if (pipe(fds) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    end_with_parent(parent);
    close(fds[0]);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    const std::string fd = std::to_string(fds[1]);
    // -displayfd makes the server pick a free display and write its number to that descriptor;
    // -noreset keeps it from resetting when the last client disconnects.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // Closing the parent's write end lets read see end-of-file if Xvfb exits without writing.
  close(fds[1]);
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    // Polling in 100 ms steps keeps the 20 second deadline checked.
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    // End-of-file or an error means the server closed the pipe or died.
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (!number.empty()) display_ = ":" + number;
}

// Ends the server with SIGTERM and reaps it; kill_server sets pid_ to -1 so this does nothing
// afterwards.
Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

void Xvfb::kill_server() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Wraps argv in `timeout N` so a hung tool is stopped; standard error stays inherited and only
// standard output is collected, with an empty result if the pipe cannot be made.
ToolResult Xvfb::run(const std::vector<std::string>& argv, std::chrono::seconds limit) const {
  std::vector<std::string> command{"timeout", std::to_string(limit.count())};
  command.insert(command.end(), argv.begin(), argv.end());
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = spawn(command, display_, fds[1], -1);
  // Without closing this write end the loop below would never see end-of-file.
  close(fds[1]);
  ToolResult result;
  char buffer[65536];
  // Draining the pipe before waitpid keeps the child from blocking on a full pipe while the parent
  // waits.
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = exit_status(status);
  return result;
}

Program::Program(const std::string& executable, const std::string& display, const std::vector<std::string>& args,
                 const std::function<void(const std::string& folder)>& prepare) {
  // mkdtemp replaces the X characters in place to make a unique folder.
  char pattern[] = "/tmp/haulmere-window-test-XXXXXX";
  folder_ = mkdtemp(pattern);
  const std::string name = std::filesystem::path(executable).filename();
  const std::string copy = folder_ + "/" + name;
  std::filesystem::copy_file(executable, copy);
  // prepare may add files next to the copy before the program starts.
  if (prepare) prepare(folder_);
  // error_output reads this file back later.
  const int err_fd = open((folder_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv{copy};
  argv.insert(argv.end(), args.begin(), args.end());
  // Runs from elsewhere on purpose: the program must find its own folder.
  pid_ = spawn(argv, display, -1, err_fd, "/");
  // The child keeps its own duplicate, so the parent's descriptor is no longer needed.
  close(err_fd);
}

// Kills a still-running child, reaps it within 5 seconds, then removes the folder, ignoring any
// errors.
Program::~Program() {
  if (running()) {
    kill(pid_, SIGKILL);
    wait_exit(5000ms);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// Polls waitpid every 5 ms until the child exits or the limit passes, caching the status in
// exit_code_ because a child can be reaped only once; later calls return the cache at once.
std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!exit_code_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = exit_status(status);
      break;
    }
    // Tested after the first waitpid, so a limit of 0 still checks once.
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(5ms);
  }
  return exit_code_;
}

// Reaps the child as a side effect once it has exited.
bool Program::running() { return !wait_exit(0ms).has_value(); }

// Returns false once the child has been reaped, so its pid is never signalled after it could be
// reused.
bool Program::send_signal(int number) { return running() && kill(pid_, number) == 0; }

// Yields an empty string if stderr.txt cannot be opened.
std::string Program::error_output() const {
  std::ifstream in(folder_ + "/stderr.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Header fields are big-endian 32-bit words; 100 bytes covers every fixed field read below, and
// pixel data follows the header plus one 12-byte entry per colour.
std::optional<Picture> parse_xwd(const std::string& data) {
  if (data.size() < 100) return std::nullopt;
  const std::uint32_t header_size = read32(data, 0);
  const std::uint32_t format = read32(data, 8);
  const int width = static_cast<int>(read32(data, 16));
  const int height = static_cast<int>(read32(data, 20));
  const std::uint32_t byte_order = read32(data, 28);
  const std::uint32_t bits_per_pixel = read32(data, 44);
  const std::uint32_t bytes_per_line = read32(data, 48);
  const std::uint32_t masks[3] = {read32(data, 56), read32(data, 60), read32(data, 64)};
  const std::uint32_t colours = read32(data, 76);
  // 24 bits a pixel when windows of other visuals overlap the one captured.
  if (format != 2 || (bits_per_pixel != 32 && bits_per_pixel != 24)) return std::nullopt;
  const std::size_t pixel_bytes = bits_per_pixel / 8;
  const std::size_t offset = header_size + static_cast<std::size_t>(colours) * 12;
  if (data.size() < offset + static_cast<std::size_t>(bytes_per_line) * height) return std::nullopt;
  Picture picture{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + offset +
                      static_cast<std::size_t>(y) * bytes_per_line + static_cast<std::size_t>(x) * pixel_bytes;
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < pixel_bytes; ++i)
        v |= static_cast<std::uint32_t>(p[byte_order == 0 ? i : pixel_bytes - 1 - i]) << (8 * i);
      std::uint32_t rgb = 0;
      for (std::uint32_t mask : masks) {
        int shift = 0;
        while (mask != 0 && ((mask >> shift) & 1) == 0) ++shift;
        // Red, green and blue masks in turn build 0xRRGGBB.
        rgb = rgb << 8 | ((v & mask) >> shift & 0xFF);
      }
      picture.pixels[static_cast<std::size_t>(y) * width + x] = rgb;
    }
  }
  return picture;
}

// Columns are 1-based and inclusive; last < 0 means through the final column, and undecoded cells
// show '?'.
std::string Cells::text(int row, int first, int last) const {
  if (last < 0) last = columns_;
  std::string s;
  for (int c = first; c <= last; ++c) {
    const int ch = at(row, c).ch;
    s += ch < 0 ? '?' : static_cast<char>(ch);
  }
  return s;
}

bool Cells::colours(int row, int first, int last, int fg, int bg) const {
  for (int c = first; c <= last; ++c) {
    const Cell& cell = at(row, c);
    if (cell.bg != bg) return false;
    // fg < 0 skips the foreground test, and a blank decoded from a uniform block (fg -1) passes
    // any foreground; bg must always match exactly.
    if (fg >= 0 && cell.fg != fg && !(cell.ch == ' ' && cell.fg < 0)) return false;
  }
  return true;
}

int Cells::undecoded() const {
  int n = 0;
  for (const auto& c : cells_) n += c.ch < 0 ? 1 : 0;
  return n;
}

std::string Cells::dump() const {
  std::string s;
  for (int r = 1; r <= rows_; ++r) {
    for (int c = 1; c <= columns_; ++c) {
      const int ch = at(r, c).ch;
      // Undecoded cells print as '?', other non-printable codes as '#'.
      s += ch >= 32 && ch < 127 ? static_cast<char>(ch) : ch < 0 ? '?' : '#';
    }
    s += '\n';
  }
  return s;
}

// Cells are cell_width by 16 pixels from origin (x0, y0), indexed from 1.
Cells decode(const Picture& picture, int columns, int rows, int cell_width, int x0, int y0) {
  Cells cells(columns, rows);
  // With wide cells each glyph bit covers two pixels: at cell_width 16, x 5 reads bit 2 (mask
  // 0x20).
  const int shift = cell_width >= 16 ? 1 : 0;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const int bx = x0 + (c - 1) * cell_width, by = y0 + (r - 1) * 16;
      // Cells reaching past the picture edge stay undecoded.
      if (bx + cell_width > picture.width || by + 16 > picture.height) continue;
      // The block in palette colours.
      std::vector<int> block(static_cast<std::size_t>(cell_width) * 16);
      std::vector<int> seen;
      bool in_palette = true;
      for (int y = 0; y < 16 && in_palette; ++y)
        for (int x = 0; x < cell_width; ++x) {
          const int i = palette_index(picture.at(bx + x, by + y));
          if (i < 0) {
            in_palette = false;
            break;
          }
          block[static_cast<std::size_t>(y * cell_width + x)] = i;
          if (std::find(seen.begin(), seen.end(), i) == seen.end()) seen.push_back(i);
        }
      // Any pixel off the palette, or three or more colours, leaves the cell undecoded.
      if (!in_palette || seen.size() > 2) continue;
      Cell& out = cells.at(r, c);
      if (seen.size() == 1) {
        // A uniform dark colour reads as a space with no foreground; a uniform bright colour
        // (8..15) reads as character 219 in that colour.
        out = seen[0] <= 7 ? Cell{' ', -1, seen[0]} : Cell{219, seen[0], -1};
        continue;
      }
      // Every glyph whose set bits share one colour and clear bits another is a candidate, and
      // better picks among them.
      for (int ch = 0; ch < 256; ++ch) {
        const std::uint8_t* rows_bits = win::glyph_rows(static_cast<std::uint8_t>(ch));
        int on = -1, off = -1;
        bool match = true;
        for (int y = 0; y < 16 && match; ++y)
          for (int x = 0; x < cell_width; ++x) {
            const bool bit = (rows_bits[y] & (0x80u >> (x >> shift))) != 0;
            int& colour = bit ? on : off;
            const int pixel = block[static_cast<std::size_t>(y * cell_width + x)];
            if (colour < 0) colour = pixel;
            if (colour != pixel) {
              match = false;
              break;
            }
          }
        // Rejects glyphs that leave the two colours unseparated.
        if (!match || on < 0 || off < 0 || on == off) continue;
        const Cell candidate{ch, on, off};
        if (out.ch < 0 || better(candidate, out)) out = candidate;
      }
    }
  }
  return cells;
}

// Each output pixel is input pixel (x0 + x*factor, y0 + y*factor), and the whole factor-by-factor
// block must match it, else nullopt; at factor 2 output (3, 1) samples input (x0 + 6, y0 + 2).
std::optional<Picture> shrink(const Picture& picture, int factor, int x0, int y0, int width, int height) {
  Picture out{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = picture.at(x0 + x * factor, y0 + y * factor);
      for (int dy = 0; dy < factor; ++dy)
        for (int dx = 0; dx < factor; ++dx)
          if (picture.at(x0 + x * factor + dx, y0 + y * factor + dy) != v) return std::nullopt;
      out.pixels[static_cast<std::size_t>(y) * width + x] = v;
    }
  return out;
}

unsigned long find_window(const Xvfb& x, const std::string& name, std::chrono::seconds limit) {
  // The anchored pattern demands an exact title; --sync waits for the window within the time
  // limit.
  const ToolResult r = x.run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + name + "$"}, limit);
  if (r.status != 0) return 0;
  // strtoul stops at the first newline, so the first listed id is returned; 0 means not found.
  return std::strtoul(r.out.c_str(), nullptr, 10);
}

std::optional<Picture> capture(const Xvfb& x, unsigned long window) {
  // -nobdrs leaves the window border out of the dump.
  const ToolResult r = x.run({"xwd", "-silent", "-nobdrs", "-id", std::to_string(window)});
  if (r.status != 0) return std::nullopt;
  return parse_xwd(r.out);
}

bool send_keys(const Xvfb& x, unsigned long window, const std::vector<std::string>& keys) {
  // Focus first so the keys reach this window; keys are then sent 30 ms apart.
  if (x.run({"xdotool", "windowfocus", "--sync", std::to_string(window)}).status != 0) return false;
  std::vector<std::string> argv{"xdotool", "key", "--delay", "30"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  return x.run(argv).status == 0;
}

// Sends a synthetic press then release straight to the window and flushes so both go out at once.
void send_key_event(Display* display, unsigned long window, unsigned long keysym) {
  XEvent event{};
  event.xkey.display = display;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.subwindow = None;
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  event.xkey.keycode = XKeysymToKeycode(display, keysym);
  event.xkey.type = KeyPress;
  XSendEvent(display, window, True, KeyPressMask, &event);
  event.xkey.type = KeyRelease;
  XSendEvent(display, window, True, KeyReleaseMask, &event);
  XFlush(display);
}

std::optional<Picture> capture_now(Display* display, unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Picture picture{image->width, image->height,
                  std::vector<std::uint32_t>(static_cast<std::size_t>(image->width) * image->height)};
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      picture.pixels[static_cast<std::size_t>(y) * image->width + x] =
          static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
  XDestroyImage(image);
  return picture;
}

// Asks the window to close the way a window manager's close button does, over its own connection;
// XSync delivers the event before disconnecting.
bool send_close_message(const Xvfb& x, unsigned long window) {
  Display* display = XOpenDisplay(x.display().c_str());
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return sent != 0;
}

namespace {

// Two numbers that `xwininfo -id` prints after the given labels; -1 where
// one is missing.
std::pair<int, int> window_info(const Xvfb& x, unsigned long window, std::string_view first, std::string_view second) {
  // If xwininfo fails its output is empty and both values stay -1.
  const ToolResult r = x.run({"xwininfo", "-id", std::to_string(window)});
  int a = -1, b = -1;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // Later lines overwrite earlier matches; atoi skips the spaces after the label, so "  Width:
    // 640" gives 640.
    if (auto p = line.find(first); p != std::string::npos) a = std::atoi(line.c_str() + p + first.size());
    if (auto p = line.find(second); p != std::string::npos) b = std::atoi(line.c_str() + p + second.size());
  }
  return {a, b};
}

}  // namespace

// Returns the width and height that xwininfo reports.
std::pair<int, int> window_size(const Xvfb& x, unsigned long window) {
  return window_info(x, window, "Width:", "Height:");
}

// Returns the window's absolute position on the root window.
std::pair<int, int> window_position(const Xvfb& x, unsigned long window) {
  return window_info(x, window, "Absolute upper-left X:", "Absolute upper-left Y:");
}

}  // namespace xtest
