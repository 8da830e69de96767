// The program in its real window under a private Xvfb: what it shows, read
// back from the window's pixels, and how it answers keys and close requests.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/window/vga.h"
#include "tests/support/time_limits.h"
#include "tests/window/stage_select_view.h"
#include "tests/window/x_session.h"

using namespace std::chrono_literals;
using test::hang_limit;
using xtest::Cells;

namespace {

const std::string help_line = " Arrow: Move / Ent.: Select / ESC: Quit ";

bool first_screen_drawn(const Cells& cells) { return cells.text(25) == help_line; }

// The double-line box around the selected stage, whose left column is `left`.
void expect_selection_box(const Cells& cells, int left) {
  const std::vector<std::vector<int>> box{{201, 205, 205, 187}, {186, -1, -1, 186}, {200, 205, 205, 188}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      if (box[r][c] < 0) continue;
      const xtest::Cell& cell = cells.at(3 + r, left + c);
      EXPECT_EQ(cell.ch, box[r][c]) << "row " << 3 + r << ", column " << left + c << "\n" << cells.dump();
      EXPECT_EQ(cell.fg, 15);
      EXPECT_EQ(cell.bg, 0);
    }
}

void expect_no_race_reports(const xtest::Program& program) {
  EXPECT_EQ(program.error_output().find("ThreadSanitizer"), std::string::npos) << program.error_output();
}

// A program started under the server `x`, and its window once it is there
// (0 if it does not come within the time limit).
struct Running {
  Running(const xtest::Xvfb& server, const char* executable, const std::string& title,
          const std::function<void(const std::string& folder)>& prepare = {})
      : x(server), program(executable, x.display(), {}, prepare), window(xtest::find_window(x, title)) {}
  const xtest::Xvfb& x;
  xtest::Program program;
  const unsigned long window;
};

void assert_window(const Running& run) { ASSERT_NE(run.window, 0u) << run.program.error_output(); }

// The program ends with `code` within 30 s, and without race reports.
void expect_exit(Running& run, int code) {
  EXPECT_EQ(run.program.wait_exit(30s), code) << run.program.error_output();
  expect_no_race_reports(run.program);
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while ((i = text.find_first_not_of(' ', i)) != std::string::npos) {
    const std::size_t end = text.find(' ', i);
    words.push_back(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
    i = end;
  }
  return words;
}

// The key events the echo program printed, in order.
std::vector<std::string> echoed(const Cells& cells) {
  std::string all;
  for (int r = 1; r <= cells.rows(); ++r) all += cells.text(r) + " ";
  return words_of(all);
}

// The words that are not releases.
std::vector<std::string> presses(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words)
    if (w.empty() || w[0] != '-') out.push_back(w);
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The echo program's words, once they are `expected` (or at the time limit).
std::vector<std::string> wait_for_echo(const xtest::Xvfb& x, unsigned long window,
                                       const std::vector<std::string>& expected) {
  return echoed(xtest::wait_for_cells(x, window, [&](const Cells& c) { return echoed(c) == expected; }));
}

// The game's window is there and shows the stage-select screen.
void assert_first_screen(const Running& game) {
  ASSERT_NO_FATAL_FAILURE(assert_window(game));
  ASSERT_TRUE(first_screen_drawn(xtest::wait_for_cells(game.x, game.window, first_screen_drawn)));
}

// The echo program's window is there and shows "ready".
void assert_echo_ready(const Running& echo) {
  ASSERT_NO_FATAL_FAILURE(assert_window(echo));
  ASSERT_EQ(joined(wait_for_echo(echo.x, echo.window, {"ready"})), "ready");
}

// "q" ends the echo program with 3.
void quit_echo(Running& echo) {
  ASSERT_TRUE(xtest::send_keys(echo.x, echo.window, {"q"}));
  expect_exit(echo, 3);
}

}  // namespace

namespace {

// Captures until `ready` holds for the picture; the last picture taken.
template <class Ready>
xtest::Picture wait_for_picture(const xtest::Xvfb& x, unsigned long window, Ready ready) {
  xtest::Picture last;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    if (auto picture = xtest::capture(x, window)) {
      last = *picture;
      if (ready(last)) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

int off_palette_pixels(const xtest::Picture& picture) {
  int n = 0;
  for (std::uint32_t p : picture.pixels) {
    bool found = false;
    for (const auto& c : win::vga_palette)
      found = found || p == (static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b);
    n += found ? 0 : 1;
  }
  return n;
}

bool black_rows(const xtest::Picture& picture, int first, int last) {
  for (int y = first; y <= last; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (picture.at(x, y) != 0) return false;
  return true;
}

const std::string records_name = "HaulmereRecords.dat";
// The records after a first clear of stage 1 in three moves.
const std::string first_stage_cleared = [] {
  std::string bytes = "-1             3 \r\n";
  for (int stage = 2; stage <= 60; ++stage) bytes += " 0             0 \r\n";
  return bytes;
}();

std::string records_of(const Running& game) {
  std::ifstream in(game.program.folder() + "/" + records_name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool great_shown(const Cells& c) {
  for (int r = 1; r <= 25; ++r)
    if (c.text(r).find("Great!") != std::string::npos) return true;
  return false;
}

// Plays stage 1 to its clear (three steps to the right) and stays on the
// stage-clear prompt.
void clear_first_stage(Running& game) {
  ASSERT_NO_FATAL_FAILURE(assert_first_screen(game));
  ASSERT_TRUE(xtest::send_keys(game.x, game.window, {"Return"}));
  ASSERT_TRUE(xtest::wait_for_cells(game.x, game.window, [](const Cells& c) { return !first_screen_drawn(c); })
                  .undecoded() == 0);
  ASSERT_TRUE(xtest::send_keys(game.x, game.window, {"Right", "Right", "Right"}));
  ASSERT_TRUE(great_shown(xtest::wait_for_cells(game.x, game.window, great_shown)));
}

std::string dialog_first_line(const xtest::Picture& p) { return xtest::decode(p, 25, 1, 8, 16, 16).text(1); }

}  // namespace

// The glyphs come from the system's console font at build time; a few known
// shapes of the VGA font show that the right font was turned into the right
// table (letter, smiling face, shade, box corner).
TEST(VgaFont, GlyphsHaveTheirVgaShapes) {
  struct Known {
    int ch;
    std::vector<std::uint8_t> rows;
  };
  const std::vector<Known> known{
      {'A', {0x00, 0x00, 0x10, 0x38, 0x6c, 0xc6, 0xc6, 0xfe, 0xc6, 0xc6, 0xc6, 0xc6, 0x00, 0x00, 0x00, 0x00}},
      {1, {0x00, 0x00, 0x7e, 0x81, 0xa5, 0x81, 0x81, 0xbd, 0x99, 0x81, 0x81, 0x7e, 0x00, 0x00, 0x00, 0x00}},
      {2, {0x00, 0x00, 0x7e, 0xff, 0xdb, 0xff, 0xff, 0xc3, 0xe7, 0xff, 0xff, 0x7e, 0x00, 0x00, 0x00, 0x00}},
      {177, {0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa}},
      {201, {0x00, 0x00, 0x00, 0x00, 0x00, 0x3f, 0x30, 0x37, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36}},
  };
  for (const auto& k : known) {
    const std::uint8_t* rows = win::glyph_rows(static_cast<std::uint8_t>(k.ch));
    EXPECT_EQ(std::vector<std::uint8_t>(rows, rows + 16), k.rows) << "glyph " << k.ch;
  }
}

// The game as a new user starts it: title, fixed size, the stage-select
// screen pixel-exact, an arrow moving the selection, Esc ending with 0.
TEST(GameWindow, ShowsTheFirstScreenMovesTheSelectionAndEndsOnEsc) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  Running game(x, HAULMERE_BINARY, "Delvo Haulmere");
  ASSERT_NO_FATAL_FAILURE(assert_window(game));

  const Cells cells = xtest::wait_for_cells(x, game.window, first_screen_drawn);
  ASSERT_TRUE(first_screen_drawn(cells)) << cells.dump();
  // The window's properties are all set before its first frame is drawn.
  EXPECT_NE(x.run({"xprop", "-id", std::to_string(game.window), "WM_NAME"}).out.find("= \"Delvo Haulmere\""),
            std::string::npos);
  const std::string identity = x.run({"xprop", "-id", std::to_string(game.window), "WM_CLASS", "_NET_WM_PID"}).out;
  EXPECT_NE(identity.find("WM_CLASS(STRING) = \"haulmere\", \"Haulmere\""), std::string::npos) << identity;
  EXPECT_NE(identity.find("_NET_WM_PID(CARDINAL) = " + std::to_string(game.program.pid())), std::string::npos)
      << identity;
  const std::string hints = x.run({"xprop", "-id", std::to_string(game.window), "WM_NORMAL_HINTS"}).out;
  EXPECT_NE(hints.find("minimum size: 640 by 400"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 640 by 400"), std::string::npos) << hints;
  EXPECT_EQ(xtest::window_size(x, game.window), std::make_pair(640, 400));
  // Every block of the window is one glyph in two palette colours.
  EXPECT_EQ(cells.undecoded(), 0) << cells.dump();
  EXPECT_EQ(cells.text(2, 2, 15), "Delvo Haulmere");
  EXPECT_TRUE(cells.colours(2, 2, 15, 11, 0));
  EXPECT_EQ(cells.text(2, 28, 39), "Stage Select");
  EXPECT_TRUE(cells.colours(2, 28, 39, 15, 0));
  EXPECT_TRUE(cells.colours(25, 1, 40, 0, 7));
  EXPECT_EQ(cells.text(21, 3, 10), "Stage  1");
  expect_selection_box(cells, 1);
  // The palette's exact values: light cyan title, light grey help line.
  const auto picture = xtest::capture(x, game.window);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->at(0, 399), 0xAAAAAAu);
  int cyan = 0;
  for (int y = 16; y < 32; ++y)
    for (int px = 32; px < 240; ++px) cyan += picture->at(px, y) == 0x55FFFFu ? 1 : 0;
  EXPECT_GT(cyan, 100);

  ASSERT_TRUE(xtest::send_keys(x, game.window, {"Right"}));
  const Cells moved = xtest::wait_for_cells(x, game.window, [](const Cells& c) { return c.at(3, 5).ch == 201; });
  expect_selection_box(moved, 5);
  EXPECT_EQ(moved.text(3, 1, 4), "    ");
  EXPECT_EQ(moved.text(21, 3, 10), "Stage  2");

  // A burst of keys faster than frames: the last state is shown.
  ASSERT_EQ(x.run({"xdotool", "key", "--delay", "0", "Right", "Right", "Right", "Right", "Right", "Right", "Right",
                   "Right", "Right", "Down"})
                .status,
            0);
  const Cells burst = xtest::wait_for_cells(x, game.window, [](const Cells& c) {
    return c.text(21, 3, 10) == "Stage 21";
  });
  EXPECT_EQ(burst.text(21, 3, 10), "Stage 21") << burst.dump();
  EXPECT_EQ(burst.at(9, 1).ch, 201) << burst.dump();

  // A forced resize snaps back.
  x.run({"xdotool", "windowsize", std::to_string(game.window), "800", "600"});
  auto size = xtest::window_size(x, game.window);
  const auto resized = std::chrono::steady_clock::now();
  while (size != std::make_pair(640, 400) && std::chrono::steady_clock::now() - resized < hang_limit) {
    std::this_thread::sleep_for(50ms);
    size = xtest::window_size(x, game.window);
  }
  EXPECT_EQ(size, std::make_pair(640, 400));

  ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
  expect_exit(game, 0);
}

// Bursts of arrow keys 1 to 30 ms apart, 2,000 in all, on the stage-select
// screen: after each burst the window shows the stage the keys lead to, not
// a frame from the middle of the burst. How soon it shows is measured by
// the window benchmark.
TEST(GameWindow, BurstsOfKeysShowTheirLastState) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  Running game(x, HAULMERE_BINARY, "Delvo Haulmere");
  ASSERT_NO_FATAL_FAILURE(assert_first_screen(game));
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  std::mt19937 random(16);
  int stage = 1;
  for (int burst = 1; burst <= 8; ++burst) {
    SCOPED_TRACE("burst " + std::to_string(burst));
    stage = xtest::send_arrow_burst(display, game.window, random, stage);
    XSync(display, False);
    const auto sent = std::chrono::steady_clock::now();
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - sent < hang_limit) {
      const auto picture = xtest::capture_now(display, game.window);
      shown = picture && xtest::shows_selected(*picture, stage);
    }
    ASSERT_TRUE(shown) << "stage " << stage << " not shown " << hang_limit.count() << " s after the burst";
  }
  XCloseDisplay(display);
  ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
  expect_exit(game, 0);
}

// Each way of closing the game on the stage-select screen ends it with 0.
TEST(GameWindow, CloseRequestsEndTheGameWithZero) {
  const std::vector<std::string> ways{"close button", "alt+F4", "ctrl+Pause"};
  for (const auto& way : ways) {
    SCOPED_TRACE(way);
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    Running game(x, HAULMERE_BINARY, "Delvo Haulmere");
    ASSERT_NO_FATAL_FAILURE(assert_first_screen(game));
    if (way == "close button") {
      ASSERT_TRUE(xtest::send_close_message(x, game.window));
    } else {
      ASSERT_TRUE(xtest::send_keys(x, game.window, {way}));
    }
    expect_exit(game, 0);
  }
}

// A record set in play cannot be saved (the records file's name is taken by
// a folder): the error dialog shows, captioned with the error and the
// program's name, and its No ends the game with 0.
TEST(GameWindow, ErrorDialogOnAFailedSaveEndsWithZeroOnNo) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  Running game(x, HAULMERE_BINARY, "Delvo Haulmere", [](const std::string& folder) {
    std::filesystem::create_directory(folder + "/HaulmereRecords.dat");
  });
  ASSERT_NO_FATAL_FAILURE(clear_first_stage(game));
  ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
  ASSERT_TRUE(first_screen_drawn(xtest::wait_for_cells(x, game.window, first_screen_drawn)));
  ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));

  const unsigned long box = xtest::find_window(x, "Unhandled Error #[0-9]+ - haulmere");
  ASSERT_NE(box, 0u) << game.program.error_output();
  EXPECT_TRUE(game.program.running());
  const auto picture = wait_for_picture(x, box, [&](const xtest::Picture& p) {
    return dialog_first_line(p) == "Line: 62 (in main module)";
  });
  EXPECT_EQ(dialog_first_line(picture), "Line: 62 (in main module)");
  ASSERT_TRUE(xtest::send_keys(x, box, {"n"}));
  expect_exit(game, 0);
}

// The X server goes away, on the stage-select screen after a clear or while
// the error dialog of a failed save waits: the process ends by itself, with
// 0; the record is saved when the save needs no dialog.
TEST(GameWindow, LostDisplayEndsTheGameOnceAndSavesWhatItCan) {
  for (const bool save_fails : {false, true}) {
    SCOPED_TRACE(save_fails ? "while the error dialog is open" : "on the stage-select screen");
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    Running game(x, HAULMERE_BINARY, "Delvo Haulmere", [&](const std::string& folder) {
      if (save_fails) std::filesystem::create_directory(folder + "/" + records_name);
    });
    ASSERT_NO_FATAL_FAILURE(clear_first_stage(game));
    ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
    ASSERT_TRUE(first_screen_drawn(xtest::wait_for_cells(x, game.window, first_screen_drawn)));
    if (save_fails) {
      ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
      ASSERT_NE(xtest::find_window(x, "Unhandled Error #[0-9]+ - haulmere"), 0u);
    }
    x.kill_server();
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_EQ(game.program.wait_exit(hang_limit), 0) << game.program.error_output();
    EXPECT_LT(std::chrono::steady_clock::now() - killed, hang_limit);
    if (!save_fails) {
      EXPECT_EQ(records_of(game), first_stage_cleared);
    }
    expect_no_race_reports(game.program);
  }
}

// SIGINT, SIGTERM and SIGHUP on the stage-clear prompt are close requests:
// the game shuts down as for the close button, saves the new record and
// ends with 0.
TEST(GameWindow, StopSignalsShutTheGameDownAndSave) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    Running game(x, HAULMERE_BINARY, "Delvo Haulmere");
    ASSERT_NO_FATAL_FAILURE(clear_first_stage(game));
    ASSERT_TRUE(game.program.send_signal(number));
    expect_exit(game, 0);
    EXPECT_EQ(records_of(game), first_stage_cleared);
  }
}

// During the shut-down a close request has no effect, so a first SIGTERM
// leaves the error dialog waiting; a second one ends the process at once.
TEST(GameWindow, SecondStopSignalEndsAtOnce) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  Running game(x, HAULMERE_BINARY, "Delvo Haulmere", [](const std::string& folder) {
    std::filesystem::create_directory(folder + "/" + records_name);
  });
  ASSERT_NO_FATAL_FAILURE(clear_first_stage(game));
  ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
  ASSERT_TRUE(first_screen_drawn(xtest::wait_for_cells(x, game.window, first_screen_drawn)));
  ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
  ASSERT_NE(xtest::find_window(x, "Unhandled Error #[0-9]+ - haulmere"), 0u);
  ASSERT_TRUE(game.program.send_signal(SIGTERM));
  EXPECT_FALSE(game.program.wait_exit(500ms).has_value());
  ASSERT_TRUE(game.program.send_signal(SIGTERM));
  EXPECT_EQ(game.program.wait_exit(hang_limit), -SIGTERM);
}

// A window destroyed by someone else is a close request: the game saves and
// ends with 0.
TEST(GameWindow, WindowDestroyedFromOutsideEndsTheGame) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  Running game(x, HAULMERE_BINARY, "Delvo Haulmere");
  ASSERT_NO_FATAL_FAILURE(clear_first_stage(game));
  ASSERT_EQ(x.run({"xdotool", "windowclose", std::to_string(game.window)}).status, 0);
  expect_exit(game, 0);
  EXPECT_EQ(records_of(game), first_stage_cleared);
}

// Under a file-size limit of 1024 bytes the save's line 54 goes past it:
// error 75 at line 64, not the end of the process by SIGXFSZ; after No the
// earlier file is whole and alone.
TEST(GameWindow, FileSizeLimitIsAFailedWriteOfALine) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  std::string old;
  for (int stage = 1; stage <= 60; ++stage) old += " 0             0 \r\n";
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  std::optional<Running> started;
  {
    // The limit is set for the game, which inherits it; this process
    // writes nothing while it holds, and takes it back at once.
    started.emplace(x, HAULMERE_BINARY, "Delvo Haulmere", [&](const std::string& folder) {
      std::ofstream(folder + "/" + records_name, std::ios::binary) << old;
      rlimit limit = saved;
      limit.rlim_cur = 1024;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ::setrlimit(RLIMIT_FSIZE, &saved);
  }
  Running& game = *started;
  ASSERT_NO_FATAL_FAILURE(clear_first_stage(game));
  ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
  ASSERT_TRUE(first_screen_drawn(xtest::wait_for_cells(x, game.window, first_screen_drawn)));
  ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
  const unsigned long box = xtest::find_window(x, "Unhandled Error #75 - haulmere");
  ASSERT_NE(box, 0u) << game.program.error_output();
  const auto picture = wait_for_picture(x, box, [&](const xtest::Picture& p) {
    return dialog_first_line(p) == "Line: 64 (in main module)";
  });
  EXPECT_EQ(dialog_first_line(picture), "Line: 64 (in main module)");
  ASSERT_TRUE(xtest::send_keys(x, box, {"n"}));
  expect_exit(game, 0);
  EXPECT_EQ(records_of(game), old);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(game.program.folder()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{records_name, "haulmere", "stderr.txt"}));
}

// Without a display, or on one that offers no OpenGL visual (8-bit
// colour), the window cannot be made: exit code 1 and one line that says why.
TEST(GameWindow, NoWindowEndsWithOneAndAReason) {
  xtest::Xvfb eight_bits(800, 600, 8);
  ASSERT_TRUE(eight_bits.ok());
  for (const std::string& display : {std::string(), std::string(":987"), eight_bits.display()}) {
    SCOPED_TRACE("DISPLAY=" + display);
    xtest::Program game(HAULMERE_BINARY, display);
    EXPECT_EQ(game.wait_exit(30s), 1);
    const std::string error = game.error_output();
    EXPECT_EQ(error.rfind("haulmere: cannot make the window: ", 0), 0u) << error;
    EXPECT_NE(error.find("display"), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  }
}

// The road of each key from the X server to the program: the codes, the
// releases, Ctrl, the keypad, the keys the runtime keeps for itself, and
// the program's own exit code.
TEST(KeyEcho, KeysReachTheProgramAsTheirCodes) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  Running echo(x, KEY_ECHO_BINARY, "Key Echo");
  ASSERT_NO_FATAL_FAILURE(assert_echo_ready(echo));

  struct Case {
    std::string keys;      // xdotool key names
    std::string expected;  // the events printed
  };
  const std::vector<Case> cases{
      {"Return", "13 -13"},
      {"Escape", "27 -27"},
      {"r", "114 -114"},
      {"shift+r", "82 -82"},
      {"ctrl+d", "100 -100"},
      {"ctrl+shift+d", "68 -68"},
      {"ctrl+Return", "13 -13"},
      {"Up Down Left Right", "18432 -18432 20480 -20480 19200 -19200 19712 -19712"},
      {"KP_Up KP_Down KP_Left KP_Right KP_Enter", "18432 -18432 20480 -20480 19200 -19200 19712 -19712 13 -13"},
      // Alt+Enter five times: round the display modes back to the window;
      // only the releases reach the queue.
      {"alt+Return alt+Return alt+Return alt+Return alt+Return", "-13 -13 -13 -13 -13"},
      // Pause halts until the next key, which is dropped (its release is
      // not); only the release of Pause is queued.
      {"Pause x y", "-17664 -120 121 -121"},
      {"Pause Pause x y", "-17664 -17664 -120 121 -121"},
      // Last: Num Lock stays on afterwards.
      {"ctrl+Num_Lock x y", "-17664 -120 121 -121"},
  };
  std::vector<std::string> expected{"ready"};
  std::string all_keys;
  for (const auto& c : cases) {
    ASSERT_TRUE(xtest::send_keys(x, echo.window, words_of(c.keys))) << c.keys;
    for (const auto& word : words_of(c.expected)) expected.push_back(word);
    ASSERT_EQ(joined(wait_for_echo(x, echo.window, expected)), joined(expected)) << "after " << c.keys;
  }
  quit_echo(echo);
}


// Alt+Enter steps through the five display modes on a 1280x1024 screen:
// stretched, stretched and smoothed, square pixels (2x, centred between
// black bars), the same smoothed, and back to the 640x400 window.
TEST(GameWindow, AltEnterStepsThroughTheDisplayModes) {
  xtest::Xvfb x(1280, 1024);
  ASSERT_TRUE(x.ok());
  Running game(x, HAULMERE_BINARY, "Delvo Haulmere");
  ASSERT_NO_FATAL_FAILURE(assert_first_screen(game));
  auto full_screen = [](const xtest::Picture& p) { return p.width == 1280 && p.height == 1024; };

  const auto position_before = xtest::window_position(x, game.window);
  ASSERT_TRUE(xtest::send_keys(x, game.window, {"alt+Return"}));
  // The first frame at full size is already the stretched picture: every
  // capture at that size is either still blank or shows it.
  xtest::Picture stretched = wait_for_picture(x, game.window, [&](const xtest::Picture& p) {
    if (full_screen(p) && p.at(0, 1023) != 0xAAAAAAu) {
      EXPECT_TRUE(black_rows(p, 0, 1023)) << "a frame at full size that is not stretched";
    }
    return full_screen(p) && p.at(0, 1023) == 0xAAAAAAu;
  });
  ASSERT_TRUE(full_screen(stretched));
  EXPECT_EQ(stretched.at(0, 1023), 0xAAAAAAu);  // the help line reaches the bottom
  EXPECT_EQ(off_palette_pixels(stretched), 0);

  ASSERT_TRUE(xtest::send_keys(x, game.window, {"alt+Return"}));
  const xtest::Picture smooth = wait_for_picture(x, game.window, [](const xtest::Picture& p) {
    return off_palette_pixels(p) > 0;
  });
  EXPECT_TRUE(full_screen(smooth));
  EXPECT_GT(off_palette_pixels(smooth), 0);

  ASSERT_TRUE(xtest::send_keys(x, game.window, {"alt+Return"}));
  const xtest::Picture square = wait_for_picture(x, game.window, [&](const xtest::Picture& p) {
    return full_screen(p) && black_rows(p, 0, 111) && black_rows(p, 912, 1023) && off_palette_pixels(p) == 0;
  });
  ASSERT_TRUE(full_screen(square));
  EXPECT_TRUE(black_rows(square, 0, 111) && black_rows(square, 912, 1023));
  const auto shrunk = xtest::shrink(square, 2, 0, 112, 640, 400);
  ASSERT_TRUE(shrunk) << "the square-pixel picture is not the window's picture doubled";
  const Cells cells = xtest::decode(*shrunk);
  EXPECT_EQ(cells.undecoded(), 0) << cells.dump();
  EXPECT_EQ(cells.text(2, 2, 15), "Delvo Haulmere");
  EXPECT_TRUE(first_screen_drawn(cells));

  ASSERT_TRUE(xtest::send_keys(x, game.window, {"alt+Return"}));
  const xtest::Picture square_smooth = wait_for_picture(x, game.window, [](const xtest::Picture& p) {
    return off_palette_pixels(p) > 0;
  });
  EXPECT_TRUE(black_rows(square_smooth, 0, 111) && black_rows(square_smooth, 912, 1023));

  ASSERT_TRUE(xtest::send_keys(x, game.window, {"alt+Return"}));
  const Cells back = xtest::wait_for_cells(x, game.window, first_screen_drawn);
  EXPECT_TRUE(first_screen_drawn(back)) << back.dump();
  EXPECT_EQ(back.undecoded(), 0);
  EXPECT_EQ(xtest::window_size(x, game.window), std::make_pair(640, 400));
  EXPECT_EQ(xtest::window_position(x, game.window), position_before);

  ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
  expect_exit(game, 0);
}

// Alt+Enter whose Return is let go after the game's window lost the focus,
// so that the release goes to another window: Return is not left held, and
// each of the next four Alt+Enter steps the display mode, back to the
// 640x400 window (with Return held, the first would count as a repeat).
TEST(GameWindow, KeyReleaseLostWithTheFocusLeavesNoKeyHeld) {
  xtest::Xvfb x(1280, 1024);
  ASSERT_TRUE(x.ok());
  Running game(x, HAULMERE_BINARY, "Delvo Haulmere");
  ASSERT_NO_FATAL_FAILURE(assert_first_screen(game));
  xtest::Program other("/usr/bin/env", x.display(),
                       {"/usr/bin/xmessage", "-geometry", "200x100+0+0", "the focus goes here"});
  const unsigned long other_window = xtest::find_window(x, "xmessage");
  ASSERT_NE(other_window, 0u) << other.error_output();
  auto focus = [&](unsigned long window) {
    return x.run({"xdotool", "windowfocus", "--sync", std::to_string(window)}).status == 0;
  };
  // Polls until the game's window has this size (or 30 s have passed).
  auto sized = [&](std::pair<int, int> size) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (xtest::window_size(x, game.window) != size && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    return xtest::window_size(x, game.window) == size;
  };

  ASSERT_TRUE(focus(game.window));
  ASSERT_EQ(x.run({"xdotool", "keydown", "alt+Return"}).status, 0);
  ASSERT_TRUE(sized({1280, 1024}));
  ASSERT_TRUE(focus(other_window));
  ASSERT_EQ(x.run({"xdotool", "keyup", "alt+Return"}).status, 0);
  ASSERT_TRUE(xtest::send_keys(x, game.window, {"alt+Return", "alt+Return", "alt+Return", "alt+Return"}));
  EXPECT_TRUE(sized({640, 400})) << "at " << xtest::window_size(x, game.window).first << "x"
                                 << xtest::window_size(x, game.window).second;
  EXPECT_TRUE(first_screen_drawn(xtest::wait_for_cells(x, game.window, first_screen_drawn)));

  ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
  expect_exit(game, 0);
}

// Starts a window manager (installed, or a path) under `x` into `started`.
void start_window_manager(const xtest::Xvfb& x, const std::string& name, const std::vector<std::string>& options,
                          std::optional<xtest::Program>& started) {
  const std::string path = name.rfind('/', 0) == 0 ? name : "/usr/bin/" + name;
  ASSERT_TRUE(std::filesystem::exists(path)) << name << " is not installed (./check installs it)";
  // In the C locale, twm needs no fonts beyond the basic ones.
  std::vector<std::string> args{"LC_ALL=C", path};
  args.insert(args.end(), options.begin(), options.end());
  started.emplace("/usr/bin/env", x.display(), args);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(started->running()) << started->error_output();
}

// The game's window, mapped or not, once its start-up is over: the key
// thread listens to it (it selects focus events there, which FreeGLUT does
// not) and it has its class, which is set once the window is made and the
// GL library set up. 0 if that does not come within the hang bound.
unsigned long listening_window(const xtest::Xvfb& x) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(x.display().c_str()), XCloseDisplay);
  if (!display) return 0;
  const auto end = std::chrono::steady_clock::now() + hang_limit;
  while (std::chrono::steady_clock::now() < end) {
    const auto found = x.run({"xdotool", "search", "--name", "^Delvo Haulmere$"});
    const unsigned long window = std::strtoul(found.out.c_str(), nullptr, 10);
    XWindowAttributes attributes;
    XClassHint class_hint{};
    const bool classed = window != 0 && XGetClassHint(display.get(), window, &class_hint);
    if (classed) {
      XFree(class_hint.res_name);
      XFree(class_hint.res_class);
    }
    if (classed && XGetWindowAttributes(display.get(), window, &attributes) &&
        (attributes.all_event_masks & FocusChangeMask) != 0)
      return window;
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

bool unmapped(const xtest::Xvfb& x, unsigned long window) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(x.display().c_str()), XCloseDisplay);
  XWindowAttributes attributes;
  return display && XGetWindowAttributes(display.get(), window, &attributes) && attributes.map_state == IsUnmapped;
}

// Started iconified under a window manager (-iconic), the window is never
// mapped, and the game runs all the same: keys sent to the window clear
// stage 1, and Esc twice ends the game with the record saved. A stop
// signal, the close button or a lost display ends it as the close button
// does: exit code 0, not "cannot make the window".
TEST(GameWindow, GameStartedIconifiedRunsAndEndsAsAnyGame) {
  for (const std::string way : {"keys", "SIGTERM", "close button", "lost display"}) {
    SCOPED_TRACE(way);
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    std::optional<xtest::Program> window_manager;
    ASSERT_NO_FATAL_FAILURE(start_window_manager(x, "twm", {}, window_manager));
    xtest::Program game(HAULMERE_BINARY, x.display(), {"-iconic"});
    const unsigned long window = listening_window(x);
    ASSERT_NE(window, 0u) << "the game did not get to its event loop\n" << game.error_output();
    EXPECT_TRUE(unmapped(x, window));
    if (way == "keys") {
      std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(x.display().c_str()), XCloseDisplay);
      ASSERT_TRUE(display);
      for (const KeySym key : {XK_Return, XK_Right, XK_Right, XK_Right, XK_Escape, XK_Escape})
        xtest::send_key_event(display.get(), window, key);
    } else if (way == "SIGTERM") {
      ASSERT_TRUE(game.send_signal(SIGTERM));
    } else if (way == "close button") {
      ASSERT_TRUE(xtest::send_close_message(x, window));
    } else {
      x.kill_server();
    }
    EXPECT_EQ(game.wait_exit(hang_limit), 0) << game.error_output();
    EXPECT_EQ(game.error_output().find("cannot make the window"), std::string::npos) << game.error_output();
    expect_no_race_reports(game);
    if (way == "keys") {
      std::ifstream in(game.folder() + "/" + records_name, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                first_stage_cleared);
    }
  }
}

// SIGSEGV, SIGBUS and SIGABRT sent from outside end the game by that signal
// at every moment of the start-up (the X connections are all up): right
// after the start, a little later, and once the window of a game started
// iconified exists. (Not in the ThreadSanitizer build: see CMakeLists.txt.)
TEST(GameWindow, FaultSignalsFromOutsideEndTheGameDuringTheStartUp) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  std::optional<xtest::Program> window_manager;
  ASSERT_NO_FATAL_FAILURE(start_window_manager(x, "twm", {}, window_manager));
  // No core files: the signal is what counts here.
  rlimit saved{};
  ::getrlimit(RLIMIT_CORE, &saved);
  rlimit none = saved;
  none.rlim_cur = 0;
  ::setrlimit(RLIMIT_CORE, &none);
  for (const int number : {SIGSEGV, SIGBUS, SIGABRT}) {
    for (const auto moment : {0ms, 30ms, 100ms, 250ms, -1ms}) {
      SCOPED_TRACE(std::string(strsignal(number)) + (moment < 0ms ? ", window made" : ", at " +
                   std::to_string(moment.count()) + " ms"));
      xtest::Program game(HAULMERE_BINARY, x.display(), {"-iconic"});
      // The moments count from the game's own start, not its fork.
      const std::string exe_link = "/proc/" + std::to_string(game.pid()) + "/exe";
      std::error_code error;
      for (const auto end = std::chrono::steady_clock::now() + hang_limit;
           std::chrono::steady_clock::now() < end &&
           std::filesystem::read_symlink(exe_link, error).filename() != "haulmere";)
        std::this_thread::yield();
      if (moment < 0ms) {
        const auto end = std::chrono::steady_clock::now() + hang_limit;
        while (x.run({"xdotool", "search", "--name", "^Delvo Haulmere$"}).out.empty() &&
               std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(20ms);
      } else {
        std::this_thread::sleep_for(moment);
      }
      ASSERT_TRUE(game.send_signal(number));
      EXPECT_EQ(game.wait_exit(hang_limit), -number) << game.error_output();
    }
  }
  ::setrlimit(RLIMIT_CORE, &saved);
}

// Another window put over the middle of the game's and taken away again,
// then an exposure of the whole screen (xrefresh): the game draws what was
// covered again, the very pixels it showed before, in the window and in
// full screen, with no window manager and under twm, which keep no copy of
// a covered window's pixels. Covered whole, the game still ends at once on
// a stop signal.
TEST(GameWindow, ExposedWindowIsDrawnAgain) {
  for (const std::string manager : {"", "twm"}) {
    SCOPED_TRACE(manager.empty() ? "no window manager" : manager);
    xtest::Xvfb x(1280, 1024);
    ASSERT_TRUE(x.ok());
    std::optional<xtest::Program> window_manager;
    if (!manager.empty()) {
      ASSERT_NO_FATAL_FAILURE(start_window_manager(x, manager, {}, window_manager));
    }
    Running game(x, HAULMERE_BINARY, "Delvo Haulmere");
    ASSERT_NO_FATAL_FAILURE(assert_first_screen(game));
    // A window of xmessage at this place; its window once it shows.
    auto cover = [&](int left, int top, int width, int height) {
      const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+" +
                                   std::to_string(left) + "+" + std::to_string(top);
      auto covering = std::make_unique<xtest::Program>(
          "/usr/bin/env", x.display(), std::vector<std::string>{"/usr/bin/xmessage", "-geometry", geometry, "over"});
      EXPECT_NE(xtest::find_window(x, "xmessage"), 0u) << covering->error_output();
      return covering;
    };
    auto same_as = [](const xtest::Picture& before) {
      return [&before](const xtest::Picture& p) { return p.width == before.width && p.pixels == before.pixels; };
    };

    for (const bool full_screen : {false, true}) {
      SCOPED_TRACE(full_screen ? "full screen, stretched" : "window");
      xtest::Picture before;
      if (full_screen) {
        ASSERT_TRUE(xtest::send_keys(x, game.window, {"alt+Return"}));
        before = wait_for_picture(x, game.window, [](const xtest::Picture& p) {
          return p.width == 1280 && p.height == 1024 && p.at(0, 1023) == 0xAAAAAAu && off_palette_pixels(p) == 0;
        });
        ASSERT_EQ(before.width, 1280);
      } else {
        before = wait_for_picture(x, game.window, [](const xtest::Picture& p) {
          return p.width == 640 && first_screen_drawn(xtest::decode(p)) && xtest::decode(p).undecoded() == 0;
        });
        ASSERT_EQ(before.width, 640);
      }
      const auto [left, top] = xtest::window_position(x, game.window);
      {
        const auto covering = cover(left + before.width / 4, top + before.height / 4, before.width / 2,
                                    before.height / 2);
        const auto covered = wait_for_picture(x, game.window, [&](const xtest::Picture& p) {
          return !same_as(before)(p);
        });
        ASSERT_FALSE(same_as(before)(covered)) << "the other window did not cover the game's";
      }
      EXPECT_TRUE(same_as(before)(wait_for_picture(x, game.window, same_as(before))))
          << "the part that was covered was not drawn again";
      ASSERT_EQ(x.run({"xrefresh"}).status, 0);
      EXPECT_TRUE(same_as(before)(wait_for_picture(x, game.window, same_as(before))))
          << "the exposed window was not drawn again";
    }

    const auto covering = cover(0, 0, 1280, 1024);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(game.program.send_signal(SIGTERM));
    EXPECT_EQ(game.program.wait_exit(hang_limit), 0) << "the end waited for the window to be seen again";
  }
}

// Under a window manager, each round trip through the five display modes
// covers the screen and brings the window back to the very same place:
// evilwm does full screen itself and frames the window with a border; twm
// knows no full-screen state, so the program covers the screen itself, and
// its frame has a title bar. The late window manager gives the window its
// new size at once and moves its frame 300 ms later: the place is right
// only if it is checked after the frame came.
TEST(GameWindow, FullScreenUnderAWindowManagerComesBackToItsPlace) {
  struct Case {
    std::string window_manager;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{"evilwm", {"-fn", "fixed"}}, Case{"twm", {}}, Case{LATE_WM_BINARY, {"300"}}}) {
    SCOPED_TRACE(c.window_manager);
    xtest::Xvfb x(1280, 1024);
    ASSERT_TRUE(x.ok());
    std::optional<xtest::Program> window_manager;
    ASSERT_NO_FATAL_FAILURE(start_window_manager(x, c.window_manager, c.args, window_manager));

    Running game(x, HAULMERE_BINARY, "Delvo Haulmere");
    ASSERT_NO_FATAL_FAILURE(assert_first_screen(game));
    auto framed = [&] {
      const std::string tree = x.run({"xwininfo", "-tree", "-id", std::to_string(game.window)}).out;
      const std::size_t parent = tree.find("Parent window id:");
      return parent != std::string::npos &&
             tree.substr(parent, tree.find('\n', parent) - parent).find("(the root window)") == std::string::npos;
    };
    for (const auto end = std::chrono::steady_clock::now() + hang_limit;
         !framed() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(framed()) << "the window manager did not take the window";
    std::this_thread::sleep_for(200ms);
    const auto place = xtest::window_position(x, game.window);
    // Polls until the window has this size and place and keeps them for
    // 1 s, longer than the late window manager takes for two moves (a
    // window that passes the place on its way elsewhere does not settle).
    // Only a window that never settles passes the bound.
    auto settles_at = [&](std::pair<int, int> size, std::pair<int, int> position) {
      const auto end = std::chrono::steady_clock::now() + hang_limit;
      bool there = false;
      auto there_since = end;
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (xtest::window_size(x, game.window) == size && xtest::window_position(x, game.window) == position) {
          if (!there) there_since = now;
          there = true;
          if (now - there_since >= 1s) return true;
        } else {
          there = false;
        }
        if (now > end) return false;
        std::this_thread::sleep_for(50ms);
      }
    };
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_TRUE(xtest::send_keys(x, game.window, {"alt+Return"}));
      EXPECT_TRUE(settles_at({1280, 1024}, {0, 0}));
      ASSERT_TRUE(xtest::send_keys(x, game.window, {"alt+Return", "alt+Return", "alt+Return", "alt+Return"}));
      const bool back = settles_at({640, 400}, place);
      const auto now = xtest::window_position(x, game.window);
      EXPECT_TRUE(back) << "at " << now.first << "," << now.second << ", was at " << place.first << ","
                        << place.second;
    }
    ASSERT_TRUE(xtest::send_keys(x, game.window, {"Escape"}));
    expect_exit(game, 0);
  }
}

// A held key repeats its press and is released once; the server's repeat
// is not turned off for other clients on the way.
TEST(KeyEcho, HeldKeyRepeatsItsPressWithOneRelease) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  Running echo(x, KEY_ECHO_BINARY, "Key Echo");
  ASSERT_NO_FATAL_FAILURE(assert_echo_ready(echo));
  ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", std::to_string(echo.window)}).status, 0);
  // Held until the press has come three times (twice repeated).
  ASSERT_EQ(x.run({"xdotool", "keydown", "Right"}).status, 0);
  const Cells held = xtest::wait_for_cells(
      x, echo.window, [](const Cells& c) { return echoed(c).size() >= 4; }, hang_limit);
  ASSERT_EQ(x.run({"xdotool", "keyup", "Right"}).status, 0);
  ASSERT_GE(echoed(held).size(), 4u) << held.dump();
  const Cells cells = xtest::wait_for_cells(x, echo.window, [](const Cells& c) {
    const auto words = echoed(c);
    return !words.empty() && words.back() == "-19712";
  });
  const auto words = echoed(cells);
  ASSERT_GE(words.size(), 4u) << joined(words);
  EXPECT_EQ(words.front(), "ready");
  EXPECT_EQ(words.back(), "-19712");
  for (std::size_t i = 1; i + 1 < words.size(); ++i) EXPECT_EQ(words[i], "19712") << joined(words);
  quit_echo(echo);
}

// A wake message that the event loop reads as it is about to sleep (the
// echo program holds its main thread at the end of a frame until the
// message is there): the frame it asks for comes, and so does the end of
// the program, with no other event to wake the loop.
TEST(KeyEcho, WakeReadAsTheLoopGoesToSleepIsNotLost) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  Running echo(x, KEY_ECHO_BINARY, "Key Echo");
  ASSERT_NO_FATAL_FAILURE(assert_echo_ready(echo));
  auto held_back = [&] {
    const std::string error = echo.program.error_output();
    int n = 0;
    for (std::size_t i = 0; (i = error.find("wake message held back", i)) != std::string::npos; ++i) ++n;
    return n;
  };

  // The program arms the race 300 ms after the key.
  ASSERT_TRUE(xtest::send_keys(x, echo.window, {"z"}));
  const auto sent = std::chrono::steady_clock::now();
  const auto words = echoed(xtest::wait_for_cells(
      x, echo.window, [](const Cells& c) { return echoed(c) == std::vector<std::string>{"ready", "Z", "R", "-122"}; },
      hang_limit));
  const auto shown = std::chrono::steady_clock::now() - sent;
  ASSERT_EQ(joined(words), "ready Z R -122");
  EXPECT_EQ(held_back(), 1) << "the race was not made: " << echo.program.error_output();
  EXPECT_LT(shown, hang_limit) << "the frame waited for another event";

  ASSERT_TRUE(xtest::send_keys(x, echo.window, {"e"}));
  const auto ended = echo.program.wait_exit(hang_limit);
  EXPECT_EQ(ended, 4) << "the end waited for another event";
  EXPECT_EQ(held_back(), 2) << "the race was not made: " << echo.program.error_output();
  expect_no_race_reports(echo.program);
}

// Until the program first asks for close requests, one ends the process at
// once with 0; afterwards each is held for the program, which takes it:
// 1 for the close button and Alt+F4, 2 for Ctrl+Break.
TEST(KeyEcho, CloseRequestsEndAtOnceOnlyUntilTheProgramAsks) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  {
    Running echo(x, KEY_ECHO_BINARY, "Key Echo");
    ASSERT_NO_FATAL_FAILURE(assert_echo_ready(echo));
    ASSERT_TRUE(xtest::send_close_message(x, echo.window));
    expect_exit(echo, 0);
  }
  Running echo(x, KEY_ECHO_BINARY, "Key Echo");
  ASSERT_NO_FATAL_FAILURE(assert_echo_ready(echo));
  ASSERT_TRUE(xtest::send_keys(x, echo.window, {"s"}));
  ASSERT_EQ(joined(wait_for_echo(x, echo.window, {"ready", "115", "-115"})), "ready 115 -115");
  ASSERT_TRUE(xtest::send_close_message(x, echo.window));
  ASSERT_EQ(joined(wait_for_echo(x, echo.window, words_of("ready 115 -115 C1"))), "ready 115 -115 C1");
  // The press is a request, the release a key event: the release is sent
  // once the request has been taken (the program may take a key that came
  // while it slept before a request it woke for).
  auto press_then_release = [&](const std::string& keys, const std::string& after_press,
                                const std::string& after_release) {
    ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", std::to_string(echo.window)}).status, 0);
    ASSERT_EQ(x.run({"xdotool", "keydown", keys}).status, 0);
    ASSERT_EQ(joined(wait_for_echo(x, echo.window, words_of(after_press))), after_press);
    ASSERT_EQ(x.run({"xdotool", "keyup", keys}).status, 0);
    ASSERT_EQ(joined(wait_for_echo(x, echo.window, words_of(after_release))), after_release);
  };
  press_then_release("alt+F4", "ready 115 -115 C1 C1", "ready 115 -115 C1 C1 -15872");
  press_then_release("ctrl+Pause", "ready 115 -115 C1 C1 -15872 C2", "ready 115 -115 C1 C1 -15872 C2 -17920");
  EXPECT_TRUE(echo.program.running());
  quit_echo(echo);
}

// The runtime's message boxes are windows of their own, drawn with the VGA
// font; the program waits for the answer given by key or mouse.
TEST(MessageBoxes, AreAnsweredByKeyAndMouse) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  Running echo(x, KEY_ECHO_BINARY, "Key Echo");
  ASSERT_NO_FATAL_FAILURE(assert_echo_ready(echo));

  // Releases are left out: the release of the key that opened a box goes
  // to the program or to the box, depending on when the box takes the focus.
  auto wait_for_answers = [&](const std::vector<std::string>& expected) {
    return joined(presses(echoed(xtest::wait_for_cells(
        x, echo.window, [&](const Cells& c) { return presses(echoed(c)) == expected; }))));
  };
  std::vector<std::string> expected{"ready"};
  auto answer = [&](const std::string& box_key, const std::string& caption, const std::string& how,
                    const std::string& printed) {
    SCOPED_TRACE(caption + " answered by " + how);
    ASSERT_TRUE(xtest::send_keys(x, echo.window, {box_key}));
    const unsigned long box = xtest::find_window(x, caption);
    ASSERT_NE(box, 0u);
    if (how == "close button") {
      ASSERT_TRUE(xtest::send_close_message(x, box));
    } else if (how.rfind("click ", 0) == 0) {
      // The buttons of the Yes/No box: 80x24 at x 28 and 124, y 64.
      const int at = how == "click Yes" ? 28 + 40 : 124 + 40;
      ASSERT_EQ(x.run({"xdotool", "mousemove", "--window", std::to_string(box), std::to_string(at), "76", "click",
                       "1"})
                    .status,
                0);
    } else {
      ASSERT_TRUE(xtest::send_keys(x, box, {how}));
    }
    expected.push_back(printed);
    ASSERT_EQ(wait_for_answers(expected), joined(expected));
  };

  // What the Yes/No box shows.
  ASSERT_TRUE(xtest::send_keys(x, echo.window, {"b"}));
  const unsigned long box = xtest::find_window(x, "Box Test");
  ASSERT_NE(box, 0u);
  EXPECT_EQ(xtest::window_size(x, box), std::make_pair(232, 104));
  const auto picture = wait_for_picture(x, box, [](const xtest::Picture& p) {
    return xtest::decode(p, 25, 2, 8, 16, 16).undecoded() == 0;
  });
  const Cells text = xtest::decode(picture, 25, 2, 8, 16, 16);
  EXPECT_EQ(text.text(1), "Line one                 ");
  EXPECT_EQ(text.text(2), "Continue?                ");
  EXPECT_TRUE(text.colours(1, 1, 8, 0, 7) && text.colours(2, 1, 9, 0, 7));
  const Cells yes = xtest::decode(picture, 3, 1, 8, 56, 68);
  EXPECT_EQ(yes.text(1), "Yes");
  EXPECT_TRUE(yes.colours(1, 1, 3, 15, 1));
  const Cells no = xtest::decode(picture, 2, 1, 8, 124 + 32, 68);
  EXPECT_EQ(no.text(1), "No");
  EXPECT_TRUE(no.colours(1, 1, 2, 0, 15));
  ASSERT_TRUE(xtest::send_keys(x, box, {"y"}));
  expected.push_back("Y");
  ASSERT_EQ(wait_for_answers(expected), joined(expected));

  answer("b", "Box Test", "n", "N");
  answer("b", "Box Test", "Return", "Y");
  answer("b", "Box Test", "Escape", "N");
  answer("b", "Box Test", "close button", "N");
  answer("b", "Box Test", "click Yes", "Y");
  answer("b", "Box Test", "click No", "N");
  answer("a", "Alert", "Return", "A");
  answer("a", "Alert", "close button", "A");

  quit_echo(echo);
}

// Foreground colours 16..31 blink: the glyph comes and goes, the background
// stays.
TEST(KeyEcho, BlinkingTextComesAndGoes) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  Running echo(x, KEY_ECHO_BINARY, "Key Echo");
  ASSERT_NO_FATAL_FAILURE(assert_echo_ready(echo));
  ASSERT_TRUE(xtest::send_keys(x, echo.window, {"k"}));
  // "ready " fills columns 1..6; the B is in column 7.
  const Cells on = xtest::wait_for_cells(x, echo.window, [](const Cells& c) { return c.at(1, 7).ch == 'B'; });
  EXPECT_EQ(on.at(1, 7).ch, 'B');
  EXPECT_EQ(on.at(1, 7).fg, 14);
  EXPECT_EQ(on.at(1, 7).bg, 1);
  const Cells off = xtest::wait_for_cells(x, echo.window, [](const Cells& c) { return c.at(1, 7).ch == ' '; });
  EXPECT_EQ(off.at(1, 7).ch, ' ');
  EXPECT_EQ(off.at(1, 7).bg, 1);
  const Cells again = xtest::wait_for_cells(x, echo.window, [](const Cells& c) { return c.at(1, 7).ch == 'B'; });
  EXPECT_EQ(again.at(1, 7).ch, 'B');
  quit_echo(echo);
}

// An 80-column page shows each glyph 8 pixels wide, not doubled.
TEST(KeyEcho, EightyColumnsShowGlyphsSingleWidth) {
  xtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  Running echo(x, KEY_ECHO_BINARY, "Key Echo");
  ASSERT_NO_FATAL_FAILURE(assert_echo_ready(echo));
  ASSERT_TRUE(xtest::send_keys(x, echo.window, {"w", "Return"}));
  // "-119" (the release of w), then Enter's press and release.
  const std::string expected = "-119 13 -13";
  Cells cells(80, 25);
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    if (auto picture = xtest::capture(x, echo.window)) {
      cells = xtest::decode(*picture, 80, 25, 8);
      if (cells.text(1, 1, static_cast<int>(expected.size())) == expected) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(cells.text(1, 1, static_cast<int>(expected.size())), expected) << cells.dump();
  EXPECT_EQ(cells.undecoded(), 0) << cells.dump();
  EXPECT_TRUE(cells.colours(1, 1, static_cast<int>(expected.size()), 7, 0));
  quit_echo(echo);
}
