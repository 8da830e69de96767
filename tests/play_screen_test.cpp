#include <gtest/gtest.h>

#include "tests/support/headless.h"

namespace {

// A small stage with every tile code; two player cells (the last is the start).
const std::vector<std::string> fixture = {
    "#######",
    "#@ $ .#",
    "# * @ #",
    "#######",
};

using Expected = test::ExpectedScreen;

// The play screen as it must look for stage `stage` of the fixture data,
// with the best field given.
Expected play_screen(int stage, const std::string& best, int best_fg) {
  Expected e;
  e.put(1, 1, 218, 7, 0);
  for (int c = 2; c <= 31; ++c) e.put(1, c, 196, 7, 0);
  e.put(1, 32, 183, 7, 0);
  for (int r = 2; r <= 23; ++r) {
    e.put(r, 1, 179, 7, 0);
    e.put(r, 32, 186, 7, 0);
  }
  e.put(24, 1, 212, 7, 0);
  for (int c = 2; c <= 31; ++c) e.put(24, c, 205, 7, 0);
  e.put(24, 32, 188, 7, 0);
  e.put(2, 34, 3, 15, 0);
  e.text(2, 36, "Delvo", 7, 0);
  e.text(3, 33, "Haulmere", 7, 0);
  e.put(5, 33, 218, 7, 0);
  e.put(20, 33, 212, 7, 0);
  for (int c = 34; c <= 39; ++c) e.put(5, c, 196, 7, 0), e.put(20, c, 205, 7, 0);
  e.put(5, 40, 183, 7, 0);
  e.put(20, 40, 188, 7, 0);
  for (int r = 6; r <= 19; ++r) {
    const bool separator = r % 3 == 2;
    e.put(r, 33, separator ? 195 : 179, 7, 0);
    e.put(r, 40, separator ? 182 : 186, 7, 0);
    if (separator)
      for (int c = 34; c <= 39; ++c) e.put(r, c, 196, 7, 0);
  }
  e.text(6, 34, "Stage", 15, 0);
  e.text(7, 34, stage < 10 ? "     " + std::to_string(stage) : "    " + std::to_string(stage), 12, 0);
  e.text(9, 34, "Boxes", 15, 0);
  e.text(12, 34, "Goals", 15, 0);
  e.text(15, 34, "Moves", 15, 0);
  e.text(16, 34, "     0", 11, 0);
  e.text(18, 34, "Best", 15, 0);
  e.text(19, 34, best, best_fg, 0);
  e.text(25, 1, "  Arrow: Move / R: Restart / ESC: Exit  ", 0, 7);
  // Cells of the fixture, drawn from the stage set.
  const int glyph[] = {32, 250, 254, 254, 177, 2};
  const int color[] = {7, 14, 7, 12, 6, 14};
  auto code_of = [](char ch) { return std::string(" .$*#@").find(ch); };
  for (std::size_t r = 0; r < fixture.size(); ++r)
    for (std::size_t c = 0; c < fixture[r].size(); ++c) {
      const auto t = code_of(fixture[r][c]);
      e.put(static_cast<int>(r) + 2, static_cast<int>(c) + 2, glyph[t], color[t], 0);
    }
  return e;
}

using test::expect_screen;

struct PlayScreen : ::testing::Test {
  test::Headless h{test::data_text({{7, fixture}, {60, fixture}})};
  void draw(int stage) {
    static int chosen;
    chosen = stage;
    ASSERT_EQ(h.run(+[] {
                init_game();
                game_state.stage = static_cast<std::int16_t>(chosen);
                setup_stage(game_state);
              }),
              0);
  }
};

TEST_F(PlayScreen, NeverClearedStage) {
  draw(7);
  expect_screen(h, play_screen(7, " -----", 8));
  EXPECT_EQ(h.runtime.page.foreground(), 7);
  EXPECT_EQ(h.runtime.page.background(), 0);
}

TEST_F(PlayScreen, BestFieldOfClearedStages) {
  struct Case {
    std::int8_t cleared;
    std::int16_t best;
    const char* shown;
  };
  const Case cases[] = {{-1, 57, "    57"}, {-1, 0, "     0"}, {5, 31, "    31"}, {0, 99, " -----"}};
  for (const auto& c : cases) {
    test::Headless fresh{test::data_text({{60, fixture}})};
    static Case current;
    current = c;
    ASSERT_EQ(fresh.run(+[] {
                init_game();
                stage_records[60] = {current.cleared, current.best};
                game_state.stage = 60;
                setup_stage(game_state);
              }),
              0);
    expect_screen(fresh, play_screen(60, c.shown, c.cleared != 0 ? 9 : 8));
  }
}

TEST_F(PlayScreen, SetupCopiesTheStageAndCounts) {
  draw(7);
  EXPECT_EQ(game_state.box_count, 2);
  EXPECT_EQ(game_state.boxes_on_goals, 1);
  EXPECT_EQ(game_state.moves, 0);
  // The last player cell in row-major order is the start; every player cell is floor.
  EXPECT_EQ(game_state.player_x, 4);
  EXPECT_EQ(game_state.player_y, 2);
  EXPECT_EQ(board.get(1, 1), tile_floor);
  EXPECT_EQ(board.get(2, 4), tile_floor);
  EXPECT_EQ(board.get(1, 3), tile_box);
  EXPECT_EQ(board.get(2, 2), tile_box_on_goal);
  EXPECT_EQ(board.get(1, 5), tile_goal);
  EXPECT_EQ(board.get(0, 0), tile_wall);
  EXPECT_EQ(board.get(-1, -1), tile_wall);
  EXPECT_EQ(board.get(22, 30), tile_wall);
}

TEST_F(PlayScreen, StageWithoutPlayerKeepsThePreviousPosition) {
  test::Headless fresh{test::data_text({{1, {"####", "#.$#", "####"}}, {2, fixture}})};
  ASSERT_EQ(fresh.run(+[] {
              init_game();
              setup_stage(game_state);  // stage 1: no player cell
            }),
            0);
  EXPECT_EQ(game_state.player_x, 0);
  EXPECT_EQ(game_state.player_y, 0);
  ASSERT_EQ(fresh.run(+[] {
              game_state.stage = 2;
              setup_stage(game_state);
              game_state.stage = 1;
              setup_stage(game_state);
            }),
            0);
  EXPECT_EQ(game_state.player_x, 4);
  EXPECT_EQ(game_state.player_y, 2);
  EXPECT_EQ(game_state.box_count, 1);
  EXPECT_EQ(board.get(1, 5), tile_floor);  // stage 2's goal is gone
  EXPECT_EQ(board.get(1, 2), tile_box);
}

}  // namespace

namespace {

// A cell with no tile is reported and not drawn; No ends the program, Yes
// goes on with the next cell.
TEST(PlayScreenData, ACellWithoutATileIsReportedNotDrawn) {
  for (const bool go_on : {false, true}) {
    SCOPED_TRACE(go_on ? "Yes" : "No");
    test::Headless h{test::data_text({{1, {"#####", "#@6 #", "#####"}}})};
    h.boxes.otherwise = go_on;
    bool finished = false;
    EXPECT_EQ(h.run([&] {
                init_game();
                setup_stage(game_state);
                finished = true;
              }),
              0);
    EXPECT_EQ(finished, go_on);
    ASSERT_EQ(h.boxes.shown.size(), 1u);
    EXPECT_NE(h.boxes.shown[0].text.find("Subscript out of range"), std::string::npos);
    EXPECT_EQ(h.code(3, 3), 2);   // the player, drawn before the bad cell
    EXPECT_EQ(h.code(3, 4), ' ');  // nothing drawn for it
    EXPECT_EQ(h.code(3, 6), go_on ? 177 : ' ');  // the wall after it
    EXPECT_EQ(h.code(4, 2), go_on ? 177 : ' ');  // the next row
  }
}

}  // namespace
