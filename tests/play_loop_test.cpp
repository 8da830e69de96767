/*
 * Drives play_stage headlessly with scripted keys, then checks game_state, stage_records,
 * records_changed, quit_requested and cells of the screen. Each test builds a Headless over stage
 * data made from small layouts, queues input, and runs the game's own code inside it. The lambda
 * handed to run captures nothing, so play passes the stage number through a function-local static
 * written just before run.
 */
#include <gtest/gtest.h>

#include "tests/support/headless.h"

namespace {

using test::Headless;

const std::vector<std::string> one_push = {"#####", "#@$.#", "#####"};  // Right clears it
const std::vector<std::string> no_boxes = {"####", "#@.#", "####"};
// The box in the fourth row sits outside the walled rows yet still counts, so set-up sees two
// boxes and one on a goal.
const std::vector<std::string> all_on_goals = {"#####", "#@*.#", "#####", "#$  #"};  // 2 boxes, 1 on goal
// The only box already stands on a goal, so the stage is solved the moment it is set up.
const std::vector<std::string> solved = {"####", "#@*#", "####"};

void play(Headless& h, int stage) {
  static int chosen;
  chosen = stage;
  h.run([] {
    init_game();
    game_state.stage = static_cast<std::int16_t>(chosen);
    play_stage(game_state);
  });
}

// The corner code 218 at row 1, column 1 is the frame's top-left corner; finding it still there
// shows nothing scrolled the screen.
void expect_cleared_screen(const Headless& h, const std::string& best) {
  EXPECT_EQ(h.text(22, 34, 39), "Great!");
  EXPECT_EQ(h.fg(22, 34), 13);
  EXPECT_EQ(h.bg(22, 34), 0);
  EXPECT_EQ(h.text(19, 34, 39), best);
  EXPECT_EQ(h.fg(19, 39), 9);
  EXPECT_EQ(h.text(25), "  Ent.: Next Stage / ESC: Stage Select  ");
  EXPECT_EQ(h.fg(25, 1), 15);
  EXPECT_EQ(h.bg(25, 40), 1);
  EXPECT_EQ(h.code(1, 1), 218) << "nothing scrolled";
}

// The script running out means the loop is still waiting for Enter or Esc on the prompt; moves and
// the goal count both read 1 after the single push.
TEST(PlayLoop, APushThatPutsTheLastBoxOnAGoalClearsTheStage) {
  Headless h(test::data_text({{3, one_push}}));
  h.keys({rt::key_right});
  play(h, 3);
  EXPECT_TRUE(h.script_ran_out());  // waiting on the prompt
  EXPECT_EQ(game_state.moves, 1);
  EXPECT_EQ(h.text(16, 34, 39), "     1");
  EXPECT_EQ(h.text(13, 34, 39), "     1");
  EXPECT_EQ(stage_records[3].cleared, -1);
  EXPECT_EQ(stage_records[3].best_moves, 1);
  EXPECT_EQ(records_changed, -1);
  EXPECT_EQ(quit_requested, 0);
  expect_cleared_screen(h, "     1");
}

TEST(PlayLoop, BoxCountsShownAfterSetUp) {
  Headless h(test::data_text({{1, all_on_goals}}));
  play(h, 1);
  EXPECT_EQ(h.text(10, 34, 39), "     2");
  EXPECT_EQ(h.fg(10, 39), 14);
  EXPECT_EQ(h.text(13, 34, 39), "     1");
  EXPECT_EQ(h.fg(13, 39), 10);
  EXPECT_EQ(h.text(22, 34, 39), "      ");
}

// A stage solved at set-up is marked cleared only after the loop's first pass, whatever that pass
// got. A key release (negative code) or Enter leaves moves at 0, while a step counts 1. Pushing
// the box off its goal keeps the stage uncleared.
TEST(PlayLoop, StagesEqualAtSetUpClearAtTheEndOfTheFirstPass) {
  struct Case {
    const char* name;
    std::vector<std::string> layout;
    std::int32_t first_key;
    bool cleared;
    int moves;
  };
  const Case cases[] = {
      {"no boxes, no key", no_boxes, 0, true, 0},
      {"all on goals, no key", solved, 0, true, 0},
      {"no boxes, a release", no_boxes, -rt::key_right, true, 0},
      {"no boxes, Enter does nothing", no_boxes, 13, true, 0},
      {"no boxes, a step", no_boxes, rt::key_right, true, 1},
      {"box pushed off its goal", {"#####", "#@* #", "#####"}, rt::key_right, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h(test::data_text({{1, c.layout}}));
    // A first_key of 0 queues an idle pass instead of a key.
    h.then(c.first_key == 0 ? test::idle() : test::key(c.first_key));
    play(h, 1);
    EXPECT_EQ(stage_records[1].cleared, c.cleared ? -1 : 0);
    EXPECT_EQ(game_state.moves, c.moves);
    if (c.cleared) {
      EXPECT_EQ(stage_records[1].best_moves, c.moves);
    }
  }
}

// Two Rights move the player to column 2 and push the box onto the goal, but the box in the fourth
// row keeps the stage open. R (82) or r (114) then restores moves 0, player column 1 and the box
// at (1,3).
TEST(PlayLoop, RestartBringsBackTheInitialLayout) {
  for (std::int32_t r : {82, 114}) {
    Headless h(test::data_text({{1, {"######", "#@ $.#", "######", "#$   #"}}}));
    h.keys({rt::key_right, rt::key_right, r});
    play(h, 1);
    EXPECT_EQ(game_state.moves, 0);
    EXPECT_EQ(game_state.player_x, 1);
    EXPECT_EQ(board.get(1, 3), tile_box);
    EXPECT_EQ(board.get(1, 4), tile_goal);
    EXPECT_EQ(h.text(16, 34, 39), "     0");
    EXPECT_EQ(h.code(3, 5), 254);  // the box is drawn where it started
    EXPECT_EQ(h.code(3, 3), 2);    // and the player
    EXPECT_EQ(stage_records[1].cleared, 0);
    EXPECT_EQ(records_changed, 0);
  }
}

// The script not running out shows that Esc ended play before the loop asked for more input.
TEST(PlayLoop, EscReturnsWithNothingRecorded) {
  Headless h(test::data_text({{4, one_push}}));
  h.keys({rt::key_left, rt::key_escape});
  play(h, 4);
  EXPECT_FALSE(h.script_ran_out());
  EXPECT_EQ(game_state.stage, 4);
  EXPECT_EQ(stage_records[4].cleared, 0);
  EXPECT_EQ(records_changed, 0);
}

// Left, Right, Right takes 3 moves. Only a flag of -1 counts as cleared before. The best is
// lowered only from a larger value, and records_changed is set only when the record actually
// changes.
TEST(PlayLoop, RecordUpdate) {
  struct Case {
    const char* name;
    std::int8_t cleared;
    std::int16_t best;
    std::int8_t cleared_after;
    std::int16_t best_after;
    bool changed;
  };
  // The clear takes 3 moves.
  const Case cases[] = {
      {"first clear", 0, 0, -1, 3, true},
      {"first clear with a stale best", 0, 1, -1, 3, true},
      {"fewer moves", -1, 5, -1, 3, true},
      {"as many moves", -1, 3, -1, 3, false},
      {"more moves", -1, 2, -1, 2, false},
      {"best of 0 kept", -1, 0, -1, 0, false},
      {"flag 1 counts as a first clear, even with a lower best", 1, 1, -1, 3, true},
      {"flag 5 as well", 5, 9, -1, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h(test::data_text({{9, {"######", "# @$.#", "######"}}}));
    h.keys({rt::key_left, rt::key_right, rt::key_right});
    static Case current;
    current = c;
    h.run([] {
      init_game();
      stage_records[9] = {current.cleared, current.best};
      game_state.stage = 9;
      play_stage(game_state);
    });
    EXPECT_EQ(stage_records[9].cleared, c.cleared_after);
    EXPECT_EQ(stage_records[9].best_moves, c.best_after);
    EXPECT_EQ(records_changed, c.changed ? -1 : 0);
    // The best field is checked through the same " #####" format the game uses to draw it.
    expect_cleared_screen(h, rt::format_using_integer(" #####", c.best_after));
  }
}

// Arrows, R, an Enter release (-13), space and 0 are all passed over. player_x staying at 2 shows
// the arrows moved nothing after the clear.
TEST(PlayLoop, PromptIgnoresEverythingButEnterAndEsc) {
  Headless h(test::data_text({{5, one_push}, {6, one_push}}));
  h.keys({rt::key_right, rt::key_up, rt::key_left, 82, -13, 32, 0});
  play(h, 5);
  EXPECT_TRUE(h.script_ran_out());
  EXPECT_EQ(game_state.stage, 5);
  EXPECT_EQ(game_state.player_x, 2);
  expect_cleared_screen(h, "     1");
}

// Enter after stage 60 goes on to stage 1, then to stage 2. That stage has no boxes, so it is
// cleared on the idle pass with a best of 0.
TEST(PlayLoop, EnterOnThePromptPlaysTheNextStageAndSixtyWrapsToOne) {
  Headless h(test::data_text({{60, one_push}, {1, one_push}, {2, no_boxes}}));
  h.keys({rt::key_right, 13, rt::key_right, 13}).then(test::idle());
  play(h, 60);
  // 60 cleared, 1 cleared, then 2 (no boxes) cleared at once.
  EXPECT_EQ(stage_records[60].cleared, -1);
  EXPECT_EQ(stage_records[1].cleared, -1);
  EXPECT_EQ(stage_records[2].cleared, -1);
  EXPECT_EQ(stage_records[2].best_moves, 0);
  EXPECT_EQ(game_state.stage, 2);
  EXPECT_EQ(h.text(7, 34, 39), "     2");
}

TEST(PlayLoop, CloseRequestOnThePlayScreenRecordsNothing) {
  Headless h(test::data_text({{1, one_push}}));
  h.then(test::close_request());
  play(h, 1);
  EXPECT_FALSE(h.script_ran_out());
  EXPECT_EQ(quit_requested, -1);
  EXPECT_EQ(stage_records[1].cleared, 0);
  EXPECT_EQ(records_changed, 0);
}

TEST(PlayLoop, CloseRequestOnThePromptKeepsTheRecord) {
  Headless h(test::data_text({{1, one_push}}));
  h.keys({rt::key_right}).then(test::close_request(rt::close_break));
  play(h, 1);
  EXPECT_FALSE(h.script_ran_out());
  EXPECT_EQ(quit_requested, -1);
  EXPECT_EQ(stage_records[1].cleared, -1);
  EXPECT_EQ(records_changed, -1);
}

}  // namespace
