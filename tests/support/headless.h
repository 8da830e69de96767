// A headless runtime for driving the game in tests: scripted key events and
// close requests, scripted answers to message boxes, and the page read back
// cell by cell.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.h"
#include "platform/runtime.h"

namespace test {

// Message boxes answered from a list; every box shown is kept.
struct ScriptedBoxes : rt::MessageBoxes {
  struct Shown {
    std::string caption, text;
  };
  std::deque<bool> answers;  // Yes is true; when the list runs out, the answer is `otherwise`
  bool otherwise = false;
  std::vector<Shown> shown;
  // Called with each Yes/No box before it is answered, once it is in `shown`.
  std::function<void()> before_answer;

  bool ask_yes_no(const std::string& caption, const std::string& text) override;
  void alert(const std::string& caption, const std::string& text) override;
};

// What the script does each time the program finds the key queue empty.
struct Action {
  enum Kind { key, close, idle } kind = idle;
  std::int32_t code = 0;  // key event, or close-request kind
  std::vector<std::int32_t> queued{};  // with a close request: key events queued just before it
};
inline Action key(std::int32_t code) { return {Action::key, code}; }
inline Action close_request(int kind = rt::close_button) { return {Action::close, kind}; }
// Queues the events, then posts a close request: the first event is taken
// in the current pass, the request in the next one, the rest stay queued.
inline Action close_request_with_keys(std::vector<std::int32_t> events) {
  return {Action::close, rt::close_button, std::move(events)};
}
inline Action idle() { return {Action::idle, 0}; }

// Thrown into the program when its script has run out.
struct ScriptEnd {};

// A fresh temporary folder as the working directory, for as long as it lives.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path;

 private:
  std::string previous_;
};

class Headless {
 public:
  // The game data is reset to all zero and this runtime becomes current.
  explicit Headless(std::string_view data = builtin_data_text);
  ~Headless();

 private:
  std::string data_;  // the runtime reads its built-in data from here

 public:

  // Appends to the script; each action is carried out when the program next
  // finds the key queue empty (a key action queues its key).
  Headless& then(Action action);
  Headless& keys(std::initializer_list<std::int32_t> codes);
  Headless& keys(std::string_view moves);  // "lurdLURD" as arrow presses
  // Puts key events in the queue right now.
  void queue(std::initializer_list<std::int32_t> codes);

  // Runs `entry` as the program thread would. Returns the exit code, or -1
  // when the script ran out first.
  int run(const std::function<void()>& entry);
  bool script_ran_out() const { return ran_out_; }

  rt::Runtime runtime;
  ScriptedBoxes boxes;

  // Reading the page back.
  rt::Cell cell(int row, int column) const { return runtime.page.cell(row, column); }
  std::string text(int row, int first = 1, int last = 40) const;  // characters as bytes
  int fg(int row, int column) const { return cell(row, column).foreground(); }
  int bg(int row, int column) const { return cell(row, column).background(); }
  int code(int row, int column) const { return cell(row, column).ch; }
  // The whole page: 25 lines of text with the glyphs outside ASCII shown
  // as '?', then 25 lines of foreground/background digits in hex.
  std::string dump() const;

 private:
  std::deque<Action> script_;
  bool ran_out_ = false;
};

// A whole screen as a test expects it: character, foreground and background
// of every cell; blank cells are spaces in 7 on 0.
struct ExpectedScreen {
  int code[26][41], fg[26][41], bg[26][41];
  ExpectedScreen();
  void put(int row, int column, int ch, int foreground, int background);
  void text(int row, int column, std::string_view s, int foreground, int background);
};

// Compares every cell; a failure names the first differing cell and shows the page.
void expect_screen(const Headless& h, const ExpectedScreen& expected);

// The arrow key codes for "l", "u", "r", "d" (either case).
std::int32_t arrow_for(char move);

}  // namespace test

namespace test {

// A built-in data text with the standard tile table and the given stages
// (stage number -> rows in the notation '#' wall, ' ' floor, '.' goal,
// '$' box, '*' box on goal, '@' player); a row may also hold digits 0..7 as
// raw cell codes. Missing rows, columns and stages are floor.
std::string data_text(const std::vector<std::pair<int, std::vector<std::string>>>& stages);

}  // namespace test
