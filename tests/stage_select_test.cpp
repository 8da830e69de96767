/*
 * Runs the stage-select screen headless with scripted keys and compares the screen cell by cell
 * against an expected one. `select_screen` builds that expected screen from the ten-by-six grid
 * layout, and `erased` adds the blank rings that earlier boxes leave behind after the selection
 * moves. The tests cover records shown as cleared, the wrap rules of each arrow key, full cycles
 * of sixty presses, how many cells one move rewrites, keys that do nothing, and leaving the
 * screen.
 */
#include <gtest/gtest.h>

#include "tests/support/headless.h"

namespace {

using test::Headless;

// Runs the stage-select screen with `records` preset and the script given.
void select(Headless& h, const std::vector<std::pair<int, StageRecord>>& records = {}) {
  // The lambda given to `h.run` captures nothing, so the records reach it through this static,
  // which is filled just before the run.
  static std::vector<std::pair<int, StageRecord>> preset;
  preset = records;
  h.run([] {
    init_game();
    for (const auto& [stage, record] : preset) stage_records[stage] = record;
    stage_select();
  });
}

using Cellwise = test::ExpectedScreen;

// The stage-select screen with stage `selected` boxed and `cleared` stages
// in yellow; the information line as given.
Cellwise select_screen(int selected, const std::vector<int>& cleared, const std::string& comp, const std::string& moves,
                       int info_fg) {
  Cellwise e;
  e.text(2, 2, "Delvo Haulmere", 11, 0);
  e.text(2, 28, "Stage Select", 15, 0);
  for (int n = 1; n <= 60; ++n) {
    const int top = ((n - 1) / 10 + 1) * 3, left = ((n - 1) % 10) * 4 + 1;
    const bool yellow = std::find(cleared.begin(), cleared.end(), n) != cleared.end();
    e.text(top + 1, left + 1, rt::format_using_integer("##", n), yellow ? 14 : 7, 0);
    if (n == selected) {
      // The ring in colour 15 is the four corners, two top and two bottom edge cells, and one side
      // cell on each side of the number row.
      e.put(top, left, 201, 15, 0), e.put(top, left + 1, 205, 15, 0), e.put(top, left + 2, 205, 15, 0);
      e.put(top, left + 3, 187, 15, 0);
      e.put(top + 1, left, 186, 15, 0), e.put(top + 1, left + 3, 186, 15, 0);
      e.put(top + 2, left, 200, 15, 0), e.put(top + 2, left + 1, 205, 15, 0), e.put(top + 2, left + 2, 205, 15, 0);
      e.put(top + 2, left + 3, 188, 15, 0);
    }
  }
  // Row 21 shows the selected stage in colour 15, with the completion and move fields in
  // `info_fg`.
  e.text(21, 3, "Stage ", 7, 0);
  e.text(21, 9, rt::format_using_integer("##", selected), 15, 0);
  e.text(21, 11, "   Comp.: ", 7, 0);
  e.text(21, 21, comp, info_fg, 0);
  e.text(21, 24, "   Moves: ", 7, 0);
  e.text(21, 34, moves, info_fg, 0);
  e.text(23, 5, "Home Page", 13, 0);
  e.text(23, 16, "www.haulmere.example/", 11, 0);
  e.text(25, 1, " Arrow: Move / Ent.: Select / ESC: Quit ", 0, 7);
  return e;
}

// A ring blanked by erase_cursor: spaces in the foreground the last draw left.
void erased(Cellwise& e, int n, int fg) {
  // Uses the same layout as `select_screen`; only the 10 ring cells are blanked, and the number in
  // the middle row is left as it was.
  const int top = ((n - 1) / 10 + 1) * 3, left = ((n - 1) % 10) * 4 + 1;
  for (int c = left; c < left + 4; ++c) e.put(top, c, ' ', fg, 0), e.put(top + 2, c, ' ', fg, 0);
  e.put(top + 1, left, ' ', fg, 0), e.put(top + 1, left + 3, ' ', fg, 0);
}

using test::expect_screen;

TEST(StageSelect, FirstScreenWithoutRecords) {
  Headless h;
  select(h);
  EXPECT_TRUE(h.script_ran_out());
  expect_screen(h, select_screen(1, {}, " No", "-----", 8));
  EXPECT_EQ(h.runtime.page.foreground(), 8);
  EXPECT_EQ(h.runtime.page.background(), 0);
}

TEST(StageSelect, ClearedStagesFromTheRecords) {
  struct Case {
    StageRecord record;
    const char* moves;
  };
  // Every record here shows as cleared whatever its first field is (-1, 1 or 127), and the moves
  // are right-aligned in five cells, negative values included.
  const Case cases[] = {{{-1, 0}, "    0"}, {{-1, -5}, "   -5"}, {{1, 31}, "   31"}, {{-1, 12345}, "12345"}};
  for (const auto& c : cases) {
    Headless h;
    select(h, {{1, c.record}, {17, {-1, 3}}, {60, {127, 1}}});
    expect_screen(h, select_screen(1, {1, 17, 60}, "Yes", c.moves, 14));
  }
}

TEST(StageSelect, ABoxInGridColumnTenScrollsNothing) {
  Headless h;
  // Starting from 1, the box goes to 60 by wrapping, then to 50, 51 and 50 again, so rings were
  // drawn and blanked at 1, 60 and 51.
  h.keys({rt::key_left, rt::key_up, rt::key_right, rt::key_left});  // 60, 50, 51, 50
  select(h);
  auto e = select_screen(50, {}, " No", "-----", 8);
  for (int n : {1, 60, 51}) erased(e, n, 8);
  expect_screen(h, e);
}

TEST(StageSelect, WrapRules) {
  struct Case {
    int before;
    std::int32_t key;
    int after;
  };
  // Left and right step through 1 to 60 in order and wrap at the ends. Up and down move by 10
  // within a column, and past the top or bottom they go to the previous or next column, e.g. 51
  // down to 2, 2 up to 51 and 60 down to 1.
  const Case cases[] = {
      {1, rt::key_left, 60},  {60, rt::key_right, 1}, {10, rt::key_right, 11}, {11, rt::key_left, 10},
      {60, rt::key_down, 1},  {51, rt::key_down, 2},  {59, rt::key_down, 10},  {50, rt::key_down, 60},
      {1, rt::key_up, 60},    {2, rt::key_up, 51},    {10, rt::key_up, 59},    {11, rt::key_up, 1},
      {35, rt::key_up, 25},   {35, rt::key_down, 45},
  };
  for (const auto& c : cases) {
    Headless h;
    // This is static for the same reason as `preset`: the lambda passed to `h.run` captures
    // nothing.
    static int start;
    start = c.before;
    h.keys({c.key});
    h.run([] {
      init_game();
      game_state.stage = static_cast<std::int16_t>(start);
      stage_select();
    });
    EXPECT_EQ(game_state.stage, c.after) << c.before << " key " << c.key;
    EXPECT_EQ(h.text(21, 9, 10), rt::format_using_integer("##", c.after));
  }
}

TEST(StageSelect, SixtyPressesOfEachArrowVisitEveryStageOnce) {
  for (std::int32_t key : {rt::key_up, rt::key_down, rt::key_left, rt::key_right}) {
    for (int start : {1, 37, 60}) {
      Headless h;
      static int first;
      first = start;
      std::vector<int> visited;
      int presses = 0;
      // This runs whenever the key queue is empty. From the second call on it records the stage
      // the last press reached, and on the 61st call it ends the script, so exactly 60 stages are
      // recorded and the last one must be the start again.
      h.runtime.on_empty_key_queue = [&] {
        if (presses > 0) visited.push_back(game_state.stage);
        if (presses++ == 60) throw test::ScriptEnd{};
        h.runtime.keys.push(key);
      };
      h.run([] {
        init_game();
        game_state.stage = static_cast<std::int16_t>(first);
        stage_select();
      });
      ASSERT_EQ(visited.size(), 60u);
      EXPECT_EQ(visited.back(), start) << key;
      std::sort(visited.begin(), visited.end());
      for (int i = 0; i < 60; ++i) EXPECT_EQ(visited[i], i + 1) << key << " from " << start;
    }
  }
  // Down runs down the columns: 1, 11, ..., 51, 2, 12, ...
  Headless h;
  // Six downs from 1 pass 11, 21, 31, 41 and 51, and then the sixth wraps to 2.
  h.keys({rt::key_down, rt::key_down, rt::key_down, rt::key_down, rt::key_down, rt::key_down});
  select(h);
  EXPECT_EQ(game_state.stage, 2);
}

TEST(StageSelect, AMoveRewritesOnlyTheTwoBoxesAndTheInformationFields) {
  Headless h;
  std::vector<rt::CellWrite> writes;
  h.runtime.page.write_log = &writes;
  int calls = 0;
  // The first call clears the log, so only the writes caused by the right press are counted.
  h.runtime.on_empty_key_queue = [&] {
    if (calls++ == 0) {
      writes.clear();
      h.runtime.keys.push(rt::key_right);
      return;
    }
    throw test::ScriptEnd{};
  };
  select(h, {{1, {-1, 7}}});
  // The 30 writes are 10 for the old ring, 10 for the new one, 2 for the stage number, 3 for the
  // completion field and 5 for the moves field.
  EXPECT_EQ(writes.size(), 30u);
  // The old ring is blanked in the colours the last draw left: yellow on black.
  for (int c = 1; c <= 4; ++c) {
    EXPECT_EQ(h.code(3, c), ' ');
    EXPECT_EQ(h.fg(3, c), 14);
    EXPECT_EQ(h.fg(5, c), 14);
  }
  EXPECT_EQ(h.text(4, 2, 3), " 1");
  EXPECT_EQ(h.fg(4, 3), 14);
  expect_screen(h, [] {
    auto e = select_screen(2, {1}, " No", "-----", 8);
    erased(e, 1, 14);
    return e;
  }());
}

TEST(StageSelect, KeysThatDoNothing) {
  Headless h;
  // None of these codes moves the box or ends the loop.
  h.keys({82, 114, '5', -rt::key_right, 0x3b00, -13});
  h.then(test::idle());
  select(h);
  EXPECT_EQ(game_state.stage, 1);
  expect_screen(h, select_screen(1, {}, " No", "-----", 8));
}

TEST(StageSelect, EscAndCloseRequestReturn) {
  {
    Headless h;
    h.keys({rt::key_right, rt::key_escape});
    select(h);
    // Esc ends the loop while scripted input is still left.
    EXPECT_FALSE(h.script_ran_out());
    EXPECT_EQ(game_state.stage, 2);
  }
  {
    // A close request pending with key events: the loop ends without taking any.
    Headless h;
    h.then(test::close_request_with_keys({-rt::key_right, rt::key_right, 13}));
    select(h);
    EXPECT_FALSE(h.script_ran_out());
    EXPECT_EQ(game_state.stage, 1);
    EXPECT_EQ(h.runtime.keys.size(), 2u);
  }
}

}  // namespace
