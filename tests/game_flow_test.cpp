/*
 * Drives the whole game headless through run_game in a temporary folder, with scripted keys and
 * close requests, and checks the screens, the records and whether a records file is written. Every
 * cell write is logged, and the counts of a marker character show how often the select and play
 * screens were built. Cases cover leaving with Esc, clearing stages, a close request on each
 * screen, keys queued with a close request, and a request posted before the first query.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/headless.h"

namespace {

using test::Headless;

const std::vector<std::string> one_push = {"#####", "#@$.#", "#####"};  // Right clears it

// The whole program, driven headless in a temporary working folder.
struct Game : ::testing::Test {
  test::TempDir dir;
  // Only stages 1, 2 and 60 are given a layout, and one Right push clears each of them.
  Headless h{test::data_text({{1, one_push}, {2, one_push}, {60, one_push}})};
  std::vector<rt::CellWrite> writes;

  int run() {
    // The log is attached before the run, so the first select screen's writes are counted too.
    h.runtime.page.write_log = &writes;
    return h.run(run_game);
  }
  // How often a screen was drawn, counted by a character only it writes.
  int select_builds() const { return count(2, 28, 'S'); }
  int play_builds() const { return count(2, 34, 3); }
  int count(int row, int column, int ch) const {
    return static_cast<int>(std::count_if(writes.begin(), writes.end(), [&](const rt::CellWrite& w) {
      return w.row == row && w.column == column && w.cell.ch == ch;
    }));
  }
  // A space on background 0 in all 25 rows of 40 columns: the page the program leaves when it
  // ends.
  void expect_black_screen() const {
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 40; ++c) {
        ASSERT_EQ(h.code(r, c), ' ') << r << "," << c;
        ASSERT_EQ(h.bg(r, c), 0) << r << "," << c;
      }
  }
};

TEST_F(Game, EscOnTheFirstScreenEndsWithCodeZeroAndWritesNothing) {
  h.keys({rt::key_escape});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(h.runtime.title.get(), "Delvo Haulmere");
  EXPECT_EQ(select_builds(), 1);
  EXPECT_EQ(play_builds(), 0);
  expect_black_screen();
  EXPECT_FALSE(std::filesystem::exists("HaulmereRecords.dat"));
  EXPECT_TRUE(h.boxes.shown.empty());
}

TEST_F(Game, NothingIsPrintedBeforeTheStageSelectScreen) {
  h.keys({rt::key_escape});
  run();
  ASSERT_FALSE(writes.empty());
  // The first character written belongs to the select screen's information line.
  EXPECT_EQ(writes.front().row, 21);
  EXPECT_EQ(writes.front().column, 3);
  EXPECT_EQ(writes.front().cell.ch, 'S');
}

TEST_F(Game, PlayAClearGoOnToTheNextStageAndComeBack) {
  h.keys({13, rt::key_right, 13, rt::key_escape});
  h.then(test::idle());  // look at the select screen
  // The script runs out while the select screen still waits for a key, so the run gives -1 and not
  // an ending code.
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(stage_records[1].cleared, -1);
  EXPECT_EQ(stage_records[1].best_moves, 1);
  EXPECT_EQ(stage_records[2].cleared, 0);
  EXPECT_EQ(records_changed, -1);
  EXPECT_EQ(play_builds(), 2);
  EXPECT_EQ(select_builds(), 2);
  // The selection stands on stage 2, the stage played last; stage 1 is yellow.
  EXPECT_EQ(game_state.stage, 2);
  EXPECT_EQ(h.code(3, 5), 201);
  EXPECT_EQ(h.text(4, 2, 3), " 1");
  // The cleared stage 1's number is drawn in colour 14, while a number in the same row stays at 7.
  EXPECT_EQ(h.fg(4, 3), 14);
  EXPECT_EQ(h.fg(4, 7), 7);
  EXPECT_EQ(h.text(21, 9, 10), " 2");
}

TEST_F(Game, SixtyClearedThenEnterPlaysStageOneAndEscLeavesTheSelectionThere) {
  // Left wraps the selection from 1 to 60; after the clear, Enter on the prompt goes on to stage
  // 1, Esc leaves that play, and the second Esc ends the program.
  h.keys({rt::key_left, 13, rt::key_right, 13, rt::key_escape, rt::key_escape});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(game_state.stage, 1);
  EXPECT_EQ(stage_records[60].cleared, -1);
  EXPECT_EQ(records_changed, -1);
  expect_black_screen();
}

TEST_F(Game, CloseRequestOnTheSelectScreen) {
  h.keys({rt::key_right}).then(test::close_request());
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(select_builds(), 1);
  expect_black_screen();
}

TEST_F(Game, CloseRequestOnThePlayScreenRebuildsTheSelectScreenOnceThenEnds) {
  // The request cuts play short: the select screen is built once more before the end, and the
  // uncleared attempt writes no records file.
  h.keys({13}).then(test::close_request()).then(test::idle());
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(play_builds(), 1);
  EXPECT_EQ(select_builds(), 2);
  EXPECT_EQ(quit_requested, -1);
  EXPECT_EQ(stage_records[1].cleared, 0);
  EXPECT_EQ(records_changed, 0);
  EXPECT_FALSE(std::filesystem::exists("HaulmereRecords.dat"));
}

TEST_F(Game, CloseRequestOnThePromptKeepsTheClear) {
  h.keys({13, rt::key_right}).then(test::close_request()).then(test::idle());
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(select_builds(), 2);
  EXPECT_EQ(stage_records[1].cleared, -1);
  EXPECT_EQ(records_changed, -1);
}

TEST_F(Game, AnEnterQueuedWithTheCloseRequestPlaysTheStageAgain) {
  // The Enter posted with the request stays queued; the extra select pass takes it and plays stage
  // 1 again, hence two plays and three select screens.
  h.keys({13}).then(test::close_request_with_keys({-13, 13}));
  // Second play: clear it, leave the prompt; then the extra pass takes nothing.
  h.keys({rt::key_right, rt::key_escape}).then(test::idle());
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(play_builds(), 2);
  EXPECT_EQ(select_builds(), 3);
  EXPECT_EQ(stage_records[1].cleared, -1);
}

TEST_F(Game, AnArrowQueuedWithTheCloseRequestMovesTheSelectionOnce) {
  h.keys({13}).then(test::close_request_with_keys({-13, rt::key_right, rt::key_right}));
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(game_state.stage, 2);
  // Only one of the two queued Rights was taken, so the other is still in the queue.
  EXPECT_EQ(h.runtime.keys.size(), 1u);
}

TEST_F(Game, ASecondCloseRequestBeforeTheExtraPassEndsWithoutTakingAKey) {
  // As after a play ended by a close request: the flag is set, a second
  // request is pending and a key is queued.
  h.run([] { take_exit_request(); });
  quit_requested = -1;
  h.runtime.close_requests.post(rt::close_break);
  h.queue({13});
  EXPECT_EQ(h.run([] {
              init_game();
              stage_select();
            }),
            0);
  // The pending request ends the extra pass before any key is read, so Enter stays queued and no
  // stage is played.
  EXPECT_EQ(h.runtime.keys.size(), 1u);
  EXPECT_EQ(play_builds(), 0);
}

TEST_F(Game, ACloseRequestBeforeTheFirstQueryEndsTheProgramAtOnce) {
  // Posted before the program's first query, this request ends it at once: nothing reaches the
  // page, and the keys are never read.
  h.runtime.close_requests.post(rt::close_button);
  h.keys({13, rt::key_right, rt::key_escape, rt::key_escape});
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(records_changed, 0);
  EXPECT_FALSE(std::filesystem::exists("HaulmereRecords.dat"));
}

}  // namespace
