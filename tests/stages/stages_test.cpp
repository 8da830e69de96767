// The sixty built-in stages as the game reads them: unpacked by init_game
// from the compiled built-in data, checked for the layout rules, cleared by
// the stored solutions through the game's own play loop, and proved
// solvable by the solver within a time budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "game/game.h"
#include "tests/support/headless.h"
#include "tools/layout.h"
#include "tools/solver.h"
#include "tests/stages/stage_fixtures.h"

using namespace stages;
using test_fixtures::count;

namespace {

constexpr double solver_budget_seconds = 5.0;

// The sixty stages from the game's own stage set after init_game.
const std::vector<Layout>& unpacked_stages() {
  static const std::vector<Layout> layouts = [] {
    test::Headless headless;
    headless.run([] { init_game(); });
    std::vector<Layout> all;
    for (int s = 1; s <= stage_count; ++s) {
      Layout l(stage_columns, stage_rows);
      for (int r = 0; r < stage_rows; ++r)
        for (int c = 0; c < stage_columns; ++c) l.at(r, c) = static_cast<std::int8_t>(stage_set.get(s, r, c));
      all.push_back(l);
    }
    return all;
  }();
  return layouts;
}

const Layout& stage(int s) { return unpacked_stages()[static_cast<size_t>(s - 1)]; }

const std::map<int, std::string>& solutions() {
  static const std::map<int, std::string> all = read_solution_file(SOLUTIONS_FILE);
  return all;
}


// The stage without its player, in the 8 turns and mirror images.
std::vector<Layout> shapes(const Layout& l) {
  Layout base = trimmed(l);
  for (auto& v : base.cells)
    if (v == player_cell) v = floor_cell;
  std::vector<Layout> out;
  Layout cur = base;
  for (int turn = 0; turn < 4; ++turn) {
    out.push_back(cur);
    Layout mirror = cur;
    for (int r = 0; r < cur.height; ++r)
      for (int c = 0; c < cur.width; ++c) mirror.at(r, c) = cur.at(r, cur.width - 1 - c);
    out.push_back(mirror);
    Layout turned(cur.height, cur.width);
    for (int r = 0; r < cur.height; ++r)
      for (int c = 0; c < cur.width; ++c) turned.at(c, cur.height - 1 - r) = cur.at(r, c);
    cur = turned;
  }
  return out;
}

int stage_to_play = 0;

}  // namespace

TEST(BuiltinData, HasTheFixedLengthAndTileTable) {
  EXPECT_EQ(builtin_data_text.size(), 20028u);
  EXPECT_EQ(builtin_data_text.substr(0, 48), tile_table_items);
  for (int s = 0; s < stage_total; ++s) {
    const std::string_view item = builtin_data_text.substr(48 + 333 * static_cast<size_t>(s), 333);
    ASSERT_EQ(item.front(), '"') << "stage " << s + 1;
    ASSERT_EQ(item.substr(331), "\",") << "stage " << s + 1;
    EXPECT_NO_THROW(unpack_stage(item.substr(1, 330))) << "stage " << s + 1;  // only the 36 valid characters
  }
}

TEST(BuiltinData, IsWrittenFromTheLayoutFile) {
  const auto layouts = read_stage_file(LAYOUT_FILE);
  ASSERT_EQ(layouts.size(), 60u);
  EXPECT_EQ(builtin_data_text_for(layouts), std::string(builtin_data_text))
      << "game/data/builtin_data.txt is out of date: run write_builtin_data on game/data/stages.txt";
}

TEST(BuiltinData, InitGameUnpacksTheSameStagesAsTheWriter) {
  const auto layouts = read_stage_file(LAYOUT_FILE);
  ASSERT_EQ(layouts.size(), 60u);
  for (int s = 1; s <= stage_total; ++s) EXPECT_EQ(stage(s), centred(layouts[static_cast<size_t>(s - 1)])) << "stage " << s;
}

TEST(StageSet, NoTwoStagesAlike) {
  std::set<std::vector<std::int8_t>> seen;
  for (int s = 1; s <= stage_total; ++s) {
    const auto forms = shapes(stage(s));
    for (const auto& f : forms) {
      std::vector<std::int8_t> key = f.cells;
      key.push_back(static_cast<std::int8_t>(f.width));
      EXPECT_EQ(seen.count(key), 0u) << "stage " << s << " repeats an earlier stage";
    }
    for (const auto& f : forms) {
      std::vector<std::int8_t> key = f.cells;
      key.push_back(static_cast<std::int8_t>(f.width));
      seen.insert(key);
    }
  }
}

// Boxes per stage: one in the first lesson, then two to six, the first
// stages no more than four and the last ones at least four.
TEST(StageSet, BoxCountsRiseThroughTheSet) {
  struct Band {
    int first, last, fewest, most;
  } bands[] = {{1, 1, 1, 1}, {2, 15, 2, 4}, {16, 45, 2, 6}, {46, 60, 4, 6}};
  for (const auto& b : bands)
    for (int s = b.first; s <= b.last; ++s) {
      const int boxes = count(stage(s), {box_cell, box_on_goal_cell});
      EXPECT_GE(boxes, b.fewest) << "stage " << s;
      EXPECT_LE(boxes, b.most) << "stage " << s;
    }
}

TEST(StageSet, EveryStageHasAStoredSolution) {
  ASSERT_EQ(solutions().size(), 60u);
  EXPECT_EQ(solutions().begin()->first, 1);
  EXPECT_EQ(solutions().rbegin()->first, 60);
  for (const auto& [n, moves] : solutions()) EXPECT_LT(moves.size(), 32767u) << "stage " << n;
}

class EachStage : public ::testing::TestWithParam<int> {};

TEST_P(EachStage, FollowsTheLayoutRules) {
  const int s = GetParam();
  const Layout& l = stage(s);
  for (auto v : l.cells) ASSERT_TRUE(v >= 0 && v <= 5) << "cell value " << int(v);
  ASSERT_EQ(count(l, {player_cell}), 1);
  const int boxes = count(l, {box_cell, box_on_goal_cell});
  EXPECT_GE(boxes, 1);
  EXPECT_EQ(count(l, {goal_cell, box_on_goal_cell}), boxes);
  EXPECT_LT(count(l, {box_on_goal_cell}), boxes) << "the stage would be cleared at once";

  // Walled: what the player can reach (boxes aside) stays off the area's
  // edge, and holds every box and goal.
  std::vector<char> inside(l.cells.size(), 0);
  std::vector<std::pair<int, int>> todo;
  for (int r = 0; r < l.height; ++r)
    for (int c = 0; c < l.width; ++c)
      if (l.at(r, c) == player_cell) {
        todo.push_back({r, c});
        inside[r * l.width + c] = 1;
      }
  while (!todo.empty()) {
    const auto [r, c] = todo.back();
    todo.pop_back();
    ASSERT_TRUE(r > 0 && c > 0 && r < l.height - 1 && c < l.width - 1) << "the room is open at row " << r << ", column " << c;
    const int nr[4] = {r, r - 1, r, r + 1}, nc[4] = {c - 1, c, c + 1, c};
    for (int d = 0; d < 4; ++d)
      if (l.at(nr[d], nc[d]) != wall_cell && !inside[nr[d] * l.width + nc[d]]) {
        inside[nr[d] * l.width + nc[d]] = 1;
        todo.push_back({nr[d], nc[d]});
      }
  }
  for (int r = 0; r < l.height; ++r)
    for (int c = 0; c < l.width; ++c)
      if (l.at(r, c) != floor_cell && l.at(r, c) != wall_cell) {
        EXPECT_TRUE(inside[r * l.width + c]) << "row " << r << ", column " << c;
      }

  // Centred: the margins left and right (above and below) differ by at most
  // one, the odd cell going right (below).
  int top = l.height, bottom = -1, left = l.width, right = -1;
  for (int r = 0; r < l.height; ++r)
    for (int c = 0; c < l.width; ++c)
      if (l.at(r, c) != floor_cell) top = std::min(top, r), bottom = std::max(bottom, r), left = std::min(left, c), right = std::max(right, c);
  EXPECT_EQ(left, (l.width - (right - left + 1)) / 2);
  EXPECT_EQ(top, (l.height - (bottom - top + 1)) / 2);
}

// The solution played with arrow keys through the game's own play loop,
// then Esc on the stage-clear prompt.
TEST_P(EachStage, StoredSolutionClearsTheStageInTheGame) {
  const int s = GetParam();
  ASSERT_TRUE(solutions().count(s));
  const std::string& moves = solutions().at(s);
  test::Headless headless;
  headless.keys(moves).keys({rt::key_escape});
  stage_to_play = s;
  headless.run([] {
    init_game();
    game_state.stage = static_cast<std::int16_t>(stage_to_play);
    play_stage(game_state);
  });
  EXPECT_FALSE(headless.script_ran_out()) << "the stage-clear prompt never came";
  EXPECT_EQ(game_state.stage, s);
  EXPECT_EQ(game_state.boxes_on_goals, game_state.box_count);
  EXPECT_EQ(stage_records[s].cleared, -1);
  EXPECT_EQ(stage_records[s].best_moves, static_cast<int>(moves.size()));
}

// Lower case is a plain step and upper case a push, letter by letter.
TEST_P(EachStage, StoredSolutionMarksItsPushes) {
  const int s = GetParam();
  ASSERT_TRUE(solutions().count(s));
  const ReplayResult r = replay(stage(s), solutions().at(s));
  EXPECT_TRUE(r.legal) << "letter " << r.failed_at;
  EXPECT_TRUE(r.solved);
}

TEST_P(EachStage, SolverProvesItSolvable) {
  const int s = GetParam();
  SolveOptions options;
  options.seconds = solver_budget_seconds;
  const SolveResult result = solve(stage(s), options);
  ASSERT_EQ(result.status, SolveResult::solved) << "after " << result.expanded << " states, " << result.seconds << " s";
  const ReplayResult r = replay(stage(s), result.moves);
  EXPECT_TRUE(r.solved);
  ASSERT_TRUE(solutions().count(s));
  // The solver's count is the fewest pushes, so the stored solution has no fewer.
  EXPECT_GE(replay(stage(s), solutions().at(s)).pushes, result.pushes);
}

INSTANTIATE_TEST_SUITE_P(Stages, EachStage, ::testing::Range(1, 61), [](const auto& info) { return std::to_string(info.param); });
