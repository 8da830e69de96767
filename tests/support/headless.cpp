/*
 * Implements the headless test runtime. A Headless owns a copy of the built-in data, an
 * rt::Runtime reading it and scripted message boxes, and makes that runtime current. The game runs
 * inside run(), and each time it finds its key queue empty the runtime's hook carries out the next
 * scripted action. When the script is used up, ScriptEnd is thrown through the game to stop it.
 * Helpers compare the page with an ExpectedScreen, map move letters to arrow keys and build data
 * texts holding chosen stages.
 */
#include "tests/support/headless.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace test {

bool ScriptedBoxes::ask_yes_no(const std::string& caption, const std::string& text) {
  shown.push_back({caption, text});
  if (before_answer) before_answer();
  if (answers.empty()) return otherwise;
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

void ScriptedBoxes::alert(const std::string& caption, const std::string& text) { shown.push_back({caption, text}); }

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable string whose buffer is
  // passed.
  std::string pattern = (std::filesystem::temp_directory_path() / "haulmere-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path = pattern;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The folder is left before it is removed, and errors are swallowed because a destructor must
  // not throw.
  std::filesystem::current_path(previous_, ignored);
  // A test may have taken the write permission away; give it back so the folder can go.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

ExpectedScreen::ExpectedScreen() {
  // Rows and columns are used as 1-based indices, so the arrays are 26 by 41 and index 0 stays
  // unused.
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 40; ++c) put(r, c, ' ', 7, 0);
}

void ExpectedScreen::put(int row, int column, int ch, int foreground, int background) {
  code[row][column] = ch;
  fg[row][column] = foreground;
  bg[row][column] = background;
}

void ExpectedScreen::text(int row, int column, std::string_view s, int foreground, int background) {
  for (std::size_t i = 0; i < s.size(); ++i)
    put(row, column + static_cast<int>(i), static_cast<unsigned char>(s[i]), foreground, background);
}

void expect_screen(const Headless& h, const ExpectedScreen& e) {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 40; ++c)
      if (h.code(r, c) != e.code[r][c] || h.fg(r, c) != e.fg[r][c] || h.bg(r, c) != e.bg[r][c]) {
        ADD_FAILURE() << "first difference at row " << r << ", column " << c << ": got " << h.code(r, c) << " in "
                      << h.fg(r, c) << " on " << h.bg(r, c) << ", expected " << e.code[r][c] << " in " << e.fg[r][c]
                      << " on " << e.bg[r][c] << "\n"
                      << h.dump();
        return;
      }
}

std::int32_t arrow_for(char move) {
  // Folding case lets a push ('L') and a plain step ('l') send the same arrow key. Any other
  // letter gives key code 0.
  switch (std::tolower(static_cast<unsigned char>(move))) {
    case 'l': return rt::key_left;
    case 'u': return rt::key_up;
    case 'r': return rt::key_right;
    case 'd': return rt::key_down;
    default: return 0;
  }
}

// data_ is declared before runtime, so it is built first and the runtime is handed a live string.
Headless::Headless(std::string_view data) : data_(data), runtime(data_) {
  reset_game_data();
  runtime.boxes = &boxes;
  rt::end_program_at_next_operation(runtime);
  // One scripted action is used per empty-queue wait. An idle action uses up a turn without
  // queuing anything. Throwing ScriptEnd unwinds the game out of whatever loop it is in, and run()
  // catches it.
  runtime.on_empty_key_queue = [this] {
    if (script_.empty()) {
      ran_out_ = true;
      throw ScriptEnd{};
    }
    const Action action = script_.front();
    script_.pop_front();
    if (action.kind == Action::key) runtime.keys.push(action.code);
    if (action.kind == Action::close) {
      // The queued keys go in before the close request is posted, so the program sees the first of
      // them ahead of the request.
      for (auto event : action.queued) runtime.keys.push(event);
      runtime.close_requests.post(action.code);
    }
  };
  // The runtime becomes current only once the boxes and the hook are in place. The destructor
  // clears it again.
  rt::set_current_runtime(&runtime);
}

Headless::~Headless() { rt::set_current_runtime(nullptr); }

Headless& Headless::then(Action action) {
  script_.push_back(action);
  return *this;
}

Headless& Headless::keys(std::initializer_list<std::int32_t> codes) {
  for (auto code : codes) then(key(code));
  return *this;
}

Headless& Headless::keys(std::string_view moves) {
  for (char m : moves) then(key(arrow_for(m)));
  return *this;
}

void Headless::queue(std::initializer_list<std::int32_t> codes) {
  for (auto code : codes) runtime.keys.push(code);
}

int Headless::run(const std::function<void()>& entry) {
  try {
    return rt::run_program(runtime, entry);
  } catch (const ScriptEnd&) {
    // The game was unwound mid-operation, so the files it left open are closed here. The -1 return
    // tells this case apart from a normal exit code.
    runtime.files.close_all();
    return -1;
  }
}

std::string Headless::text(int row, int first, int last) const {
  std::string s;
  for (int c = first; c <= last; ++c) s += static_cast<char>(cell(row, c).ch);
  return s;
}

std::string Headless::dump() const {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (int r = 1; r <= rt::page_rows; ++r) {
    for (int c = 1; c <= 40; ++c) {
      const int ch = cell(r, c).ch;
      out += (ch >= 32 && ch < 127) ? static_cast<char>(ch) : '?';
    }
    out += "|\n";
  }
  // The second pass writes one hex digit each for foreground and background, then a space, per
  // cell.
  for (int r = 1; r <= rt::page_rows; ++r) {
    for (int c = 1; c <= 40; ++c) {
      out += hex[fg(r, c)];
      out += hex[bg(r, c)];
      out += ' ';
    }
    out += '\n';
  }
  return out;
}

}  // namespace test

namespace test {

// The data text is the fixed tile-table text, then one quoted, comma-ended item per stage. Each
// item packs two cells into one character, 64 + 8 × left + right, so cell codes 0..7 fit. For
// example, "#." gives 64 + 32 + 1 = 97.
std::string data_text(const std::vector<std::pair<int, std::vector<std::string>>>& stages) {
  std::string text = "32,7,0,250,14,0,254,7,0,254,12,0,177,6,0,2,14,0,";
  auto code_of = [](char ch) {
    switch (ch) {
      case '#': return 4;
      case '.': return 1;
      case '$': return 2;
      case '*': return 3;
      case '@': return 5;
      default: return (ch >= '0' && ch <= '7') ? ch - '0' : 0;
    }
  };
  for (int s = 1; s <= stage_count; ++s) {
    const std::vector<std::string>* rows = nullptr;
    // The loop does not stop at a match, so when a stage number is listed twice the last entry
    // wins.
    for (const auto& [number, layout] : stages)
      if (number == s) rows = &layout;
    text += '"';
    for (int r = 0; r < stage_rows; ++r) {
      for (int c = 0; c < stage_columns; c += 2) {
        auto at = [&](int column) {
          if (!rows || r >= static_cast<int>(rows->size()) || column >= static_cast<int>((*rows)[r].size())) return 0;
          return code_of((*rows)[r][column]);
        };
        text += static_cast<char>(64 + 8 * at(c) + at(c + 1));
      }
    }
    text += "\",";
  }
  return text;
}

}  // namespace test
