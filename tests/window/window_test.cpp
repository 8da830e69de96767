// The program in its real window under a private Xvfb: what it shows, read
// back from the window's pixels, and how it answers keys and close requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/vga.h"
#include "tests/window/x_session.h"

using namespace std::chrono_literals;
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
  xtest::Program game(HAULMERE_BINARY, x.display());
  const unsigned long window = xtest::find_window(x, "Delvo Haulmere");
  ASSERT_NE(window, 0u) << game.error_output();

  EXPECT_NE(x.run({"xprop", "-id", std::to_string(window), "WM_NAME"}).out.find("= \"Delvo Haulmere\""),
            std::string::npos);
  const std::string hints = x.run({"xprop", "-id", std::to_string(window), "WM_NORMAL_HINTS"}).out;
  EXPECT_NE(hints.find("minimum size: 640 by 400"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 640 by 400"), std::string::npos) << hints;
  EXPECT_EQ(xtest::window_size(x, window), std::make_pair(640, 400));

  const Cells cells = xtest::wait_for_cells(x, window, first_screen_drawn);
  ASSERT_TRUE(first_screen_drawn(cells)) << cells.dump();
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
  const auto picture = xtest::capture(x, window);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->at(0, 399), 0xAAAAAAu);
  int cyan = 0;
  for (int y = 16; y < 32; ++y)
    for (int px = 32; px < 240; ++px) cyan += picture->at(px, y) == 0x55FFFFu ? 1 : 0;
  EXPECT_GT(cyan, 100);

  ASSERT_TRUE(xtest::send_keys(x, window, {"Right"}));
  const Cells moved = xtest::wait_for_cells(x, window, [](const Cells& c) { return c.at(3, 5).ch == 201; });
  expect_selection_box(moved, 5);
  EXPECT_EQ(moved.text(3, 1, 4), "    ");
  EXPECT_EQ(moved.text(21, 3, 10), "Stage  2");

  // A forced resize snaps back.
  x.run({"xdotool", "windowsize", std::to_string(window), "800", "600"});
  auto size = xtest::window_size(x, window);
  for (int i = 0; i < 100 && size != std::make_pair(640, 400); ++i) {
    std::this_thread::sleep_for(50ms);
    size = xtest::window_size(x, window);
  }
  EXPECT_EQ(size, std::make_pair(640, 400));

  ASSERT_TRUE(xtest::send_keys(x, window, {"Escape"}));
  EXPECT_EQ(game.wait_exit(30s), 0) << game.error_output();
  expect_no_race_reports(game);
}

// Each way of closing the game on the stage-select screen ends it with 0.
TEST(GameWindow, CloseRequestsEndTheGameWithZero) {
  const std::vector<std::string> ways{"close button", "alt+F4", "ctrl+Pause"};
  for (const auto& way : ways) {
    SCOPED_TRACE(way);
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    xtest::Program game(HAULMERE_BINARY, x.display());
    const unsigned long window = xtest::find_window(x, "Delvo Haulmere");
    ASSERT_NE(window, 0u) << game.error_output();
    ASSERT_TRUE(first_screen_drawn(xtest::wait_for_cells(x, window, first_screen_drawn)));
    if (way == "close button") {
      ASSERT_TRUE(xtest::send_close_message(x, window));
    } else {
      ASSERT_TRUE(xtest::send_keys(x, window, {way}));
    }
    EXPECT_EQ(game.wait_exit(30s), 0) << game.error_output();
    expect_no_race_reports(game);
  }
}

// Without a display the window cannot be made: exit code 1 and one line
// that says why.
TEST(GameWindow, NoDisplayEndsWithOneAndAReason) {
  for (const std::string display : {"", ":987"}) {
    SCOPED_TRACE("DISPLAY=" + display);
    xtest::Program game(HAULMERE_BINARY, display);
    EXPECT_EQ(game.wait_exit(30s), 1);
    const std::string error = game.error_output();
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
  xtest::Program echo(KEY_ECHO_BINARY, x.display());
  const unsigned long window = xtest::find_window(x, "Key Echo");
  ASSERT_NE(window, 0u) << echo.error_output();
  ASSERT_EQ(joined(wait_for_echo(x, window, {"ready"})), "ready");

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
      // Pause halts until the next key, which is dropped (its release is not).
      {"Pause x y", "-120 121 -121"},
  };
  std::vector<std::string> expected{"ready"};
  std::string all_keys;
  for (const auto& c : cases) {
    ASSERT_TRUE(xtest::send_keys(x, window, words_of(c.keys))) << c.keys;
    for (const auto& word : words_of(c.expected)) expected.push_back(word);
    ASSERT_EQ(joined(wait_for_echo(x, window, expected)), joined(expected)) << "after " << c.keys;
  }
  ASSERT_TRUE(xtest::send_keys(x, window, {"q"}));
  EXPECT_EQ(echo.wait_exit(30s), 3) << echo.error_output();
  expect_no_race_reports(echo);
}
