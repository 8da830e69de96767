// The stage measures checked against hand-worked rooms and against a plain
// search over every step that knows nothing of dead cells, frozen boxes or
// bounds; the set figures on small cases; the solver's fewest moves.
#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <tuple>

#include "tools/generator.h"
#include "tools/layout.h"
#include "tools/metrics.h"
#include "tools/solver.h"
#include "tests/stages/stage_fixtures.h"

using namespace stages;

using test_fixtures::rows;

namespace {

// Dijkstra over every single step: the state is the boxes, the player's own
// cell and the cell of the box pushed last. Costs are pairs compared in
// order. `runs` picks what is counted: box runs then pushes, or pushes then
// moves. Gives (-1, -1) when no solution exists.
std::pair<int, int> plain_search(const Layout& l, bool runs) {
  const int w = l.width;
  std::vector<int> boxes;
  int player = -1;
  for (int i = 0; i < static_cast<int>(l.cells.size()); ++i) {
    if (l.cells[static_cast<size_t>(i)] == box_cell || l.cells[static_cast<size_t>(i)] == box_on_goal_cell) boxes.push_back(i);
    if (l.cells[static_cast<size_t>(i)] == player_cell) player = i;
  }
  auto open = [&](int i) {
    return i >= 0 && i < static_cast<int>(l.cells.size()) && l.cells[static_cast<size_t>(i)] != wall_cell;
  };
  auto goal = [&](int i) { return l.cells[static_cast<size_t>(i)] == goal_cell || l.cells[static_cast<size_t>(i)] == box_on_goal_cell; };
  using State = std::vector<int>;  // sorted boxes, player, last
  using Cost = std::pair<int, int>;
  std::map<State, Cost> best;
  std::priority_queue<std::pair<Cost, State>, std::vector<std::pair<Cost, State>>, std::greater<>> queue;
  State start = boxes;
  start.push_back(player);
  start.push_back(-1);
  best[start] = {0, 0};
  queue.push({{0, 0}, start});
  const int step[4] = {-1, -w, 1, w};
  while (!queue.empty()) {
    auto [cost, s] = queue.top();
    queue.pop();
    if (best[s] < cost) continue;
    const int n = static_cast<int>(s.size()) - 2;
    bool solved = true;
    for (int i = 0; i < n; ++i) solved = solved && goal(s[static_cast<size_t>(i)]);
    if (solved) return cost;
    const int at = s[static_cast<size_t>(n)], last = s[static_cast<size_t>(n + 1)];
    for (int d = 0; d < 4; ++d) {
      const int to = at + step[d];
      if (!open(to) || (d == 0 && to % w == w - 1) || (d == 2 && to % w == 0)) continue;
      State next(s.begin(), s.begin() + n);
      const auto box = std::find(next.begin(), next.end(), to);
      Cost c = cost;
      int next_last = last;
      if (box != next.end()) {
        const int beyond = to + step[d];
        if (!open(beyond) || (d == 0 && beyond % w == w - 1) || (d == 2 && beyond % w == 0)) continue;
        if (std::find(next.begin(), next.end(), beyond) != next.end()) continue;
        *box = beyond;
        if (runs) c = {cost.first + (to == last ? 0 : 1), cost.second + 1};
        else c = {cost.first + 1, cost.second + 1};
        next_last = beyond;
      } else if (!runs) {
        c.second += 1;
      }
      std::sort(next.begin(), next.end());
      next.push_back(to);
      next.push_back(next_last);
      auto found = best.find(next);
      if (found == best.end() || c < found->second) {
        best[next] = c;
        queue.push({c, next});
      }
    }
  }
  return {-1, -1};
}

// A quick measured run of the generator: three boxes in small rooms, goals
// in a group.
GenerateOptions small_measured_run() {
  GenerateOptions o;
  o.seed = 21;
  o.boxes = 3;
  o.min_width = 5, o.max_width = 7;
  o.min_height = 4, o.max_height = 6;
  o.attempts = 8;
  o.measure = true;
  o.beam_checks = 3;
  o.grouped_goals = 100;
  return o;
}

}  // namespace

// Rooms whose figures can be worked out by hand, and three stages of an
// earlier set: one that the nearest goals solve, one that is serial but not
// greedy (the nearer goal is the wrong one), and one whose boxes must take
// turns.
TEST(Metrics, MeasuresKnownRooms) {
  struct Case {
    const char* what;
    Layout room;
    int boxes, floor, pushes, bound, runs;
    bool greedy;
  } cases[] = {
      {"one box, straight", rows({"######", "#@$ .#", "######"}), 1, 4, 2, 2, 1, true},
      // The player must walk round to push the box down, along and up:
      // the lone-box bound sees the walk too.
      {"walk round", rows({"#######", "#     #", "#     #", "#@$#. #", "#     #", "#     #", "#######"}), 1, 24, 4, 4, 1, true},
      {"greedy pair",
       rows({"#########", "#    @  #", "# $ ### #", "# $  # .#", "#       #", "##     .#", " ########"}), 2, 30, 15, 15, 2, true},
      {"serial, not greedy",
       rows({"#########", "#     ..#", "#  @ ## #", "#    #  #", "# $   $ #", "###    ##", "  ######"}), 2, 29, 15, 15, 2, false},
      {"boxes take turns", rows({" ####", "##  #", "#.  ###", "# @$  #", "#  $. #", "#######"}), 2, 15, 12, 4, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StageFigures f = measure_stage(c.room);
    ASSERT_TRUE(f.complete());
    EXPECT_EQ(f.boxes, c.boxes);
    EXPECT_EQ(f.floor, c.floor);
    EXPECT_EQ(f.pushes, c.pushes);
    EXPECT_EQ(f.bound, c.bound);
    EXPECT_EQ(f.detour, c.pushes - c.bound);
    EXPECT_EQ(f.runs, c.runs);
    EXPECT_EQ(f.interleave, c.runs - c.boxes);
    EXPECT_EQ(f.greedy, c.greedy);
    EXPECT_DOUBLE_EQ(f.difficulty, (c.runs - c.boxes) + (c.pushes - c.bound) / 4.0 + (c.boxes - 2) / 2.0);
  }
}

TEST(Metrics, DeadFloorIsWhereALoneBoxReachesNoGoal) {
  // Of the 8 floor cells only two are alive: the goal and the cell left of
  // it on the top row. The corners are dead, and a box on the bottom row
  // can only slide along it.
  const StageFigures f = measure_stage(rows({"######", "#  . #", "# $@ #", "######"}));
  EXPECT_EQ(f.floor, 8);
  EXPECT_DOUBLE_EQ(f.dead_fraction, 6.0 / 8.0);
}

// The runs search (with its dead cells, freeze tests and bounds) against the
// plain search, on generated rooms of two and three boxes; the solver's
// pushes and its fewest moves too.
TEST(Metrics, RunsAndMovesAgreeWithAPlainSearch) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    GenerateOptions o;
    o.seed = seed;
    o.boxes = 2 + static_cast<int>(seed % 2);
    o.min_width = 5, o.max_width = 6;
    o.min_height = 4, o.max_height = 5;
    o.attempts = 10;
    const Generated g = generate(o);
    ASSERT_TRUE(g.found);
    SCOPED_TRACE(to_text(g.layout));
    int pushes = 0;
    const auto [plain_runs, plain_run_pushes] = plain_search(g.layout, true);
    EXPECT_EQ(fewest_runs(g.layout, 1000000, &pushes), plain_runs);
    EXPECT_EQ(pushes, plain_run_pushes);
    const auto [plain_pushes, plain_moves] = plain_search(g.layout, false);
    SolveOptions options;
    options.fewest_moves = true;
    const SolveResult s = solve(g.layout, options);
    ASSERT_EQ(s.status, SolveResult::solved);
    EXPECT_EQ(s.pushes, plain_pushes);
    EXPECT_EQ(static_cast<int>(s.moves.size()), plain_moves);
    EXPECT_TRUE(replay(g.layout, s.moves).solved);
    // A greedy solution takes each box in one run, so a greedy stage is serial.
    const StageFigures f = measure_stage(g.layout);
    if (f.greedy) {
      EXPECT_EQ(f.interleave, 0);
    }
  }
}

TEST(Metrics, SearchesReportARunOutBudget) {
  const Layout l = rows({"#########", "#.  .  .#", "# $ $ $ #", "#   @   #", "#########"});
  EXPECT_EQ(fewest_runs(l, 5), -1);
  EXPECT_EQ(greedy_solvable(l, 1), -1);
  EXPECT_GT(fewest_runs(l, 1000000), 0);
}

TEST(SetFigures, SpearmanRanksWithTies) {
  EXPECT_DOUBLE_EQ(spearman({1, 2, 3, 4}, {10, 20, 30, 40}), 1.0);
  EXPECT_DOUBLE_EQ(spearman({1, 2, 3, 4}, {4, 3, 2, 1}), -1.0);
  EXPECT_DOUBLE_EQ(spearman({1, 2, 3, 4}, {1, 9, 4, 16}), 0.8);  // one pair swapped: 1 - 6*2/60
  // Ties share their average rank: (1.5, 1.5, 3) against (1, 2, 3).
  EXPECT_NEAR(spearman({1, 2, 3}, {5, 5, 7}), 0.8660254, 1e-6);
}

TEST(SetFigures, FloorOverlapSeesTurnsMirrorsAndShifts) {
  const Layout a = rows({"#####", "#@  #", "#   ###", "#     #", "#######"});  // 11 floor cells
  // The same floor turned a quarter and mirrored.
  Layout turned(a.height, a.width);
  for (int r = 0; r < a.height; ++r)
    for (int c = 0; c < a.width; ++c) turned.at(c, r) = a.at(r, c);
  EXPECT_NE(trimmed(turned), trimmed(a));
  EXPECT_DOUBLE_EQ(floor_overlap(a, turned), 1.0);
  // One cell more: 11 shared of 12.
  const Layout bigger = rows({"#####", "#@  ##", "#    ###", "#     #", "#######"});
  EXPECT_NEAR(floor_overlap(a, bigger), 11.0 / 12.0, 1e-9);
  EXPECT_NEAR(floor_overlap(bigger, a), 11.0 / 12.0, 1e-9);
  const Layout corridor = rows({"############", "#@         #", "############"});
  EXPECT_LT(floor_overlap(a, corridor), 0.9);
}

TEST(SetFigures, OpeningPatternsAreGroupsOfThreeBoxesUpToSymmetry) {
  const auto row = opening_patterns(rows({"#######", "#@$$$ #", "#     #", "#######"}));
  const auto column = opening_patterns(rows({"####", "#@ #", "#$ #", "#$ #", "#* #", "####"}));
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row, column);
  const auto bent = opening_patterns(rows({"#######", "#@$$  #", "#  $  #", "#######"}));
  ASSERT_EQ(bent.size(), 1u);
  EXPECT_NE(bent, row);
  EXPECT_TRUE(opening_patterns(rows({"#######", "#@$$ $#", "#######"})).empty());  // a pair and a single box
  // Diagonal contact joins a group.
  EXPECT_EQ(opening_patterns(rows({"#######", "#@$   #", "#  $  #", "#   $ #", "#######"})).size(), 1u);
}

TEST(SetFigures, GoalsSideBySide) {
  EXPECT_TRUE(goals_side_by_side(rows({"######", "#@$$.#", "#  *.#", "######"})));  // one above the other
  EXPECT_TRUE(goals_side_by_side(rows({"######", "#@$*.#", "######"})));
  EXPECT_FALSE(goals_side_by_side(rows({"######", "#.@$ #", "# $ .#", "######"})));  // only corner to corner
}

// Aiming at interplay: the figures the generator reports are the measures
// of the stage it gives, greedy and serial starts are left out, the room
// keeps to its floor limit, and the same seed gives the same stage.
TEST(Generator, MeasuredModeKeepsOnlyInterleavedStarts) {
  GenerateOptions o = small_measured_run();
  o.min_interleave = 2;
  o.max_floor = 36;
  const Generated a = generate(o), b = generate(o);
  ASSERT_TRUE(a.found);
  SCOPED_TRACE(to_text(a.layout));
  EXPECT_EQ(a.layout, b.layout);
  const StageFigures f = measure_stage(a.layout);
  EXPECT_EQ(f.runs, a.figures.runs);
  EXPECT_EQ(f.detour, a.figures.detour);
  EXPECT_GE(f.interleave, 2);
  EXPECT_FALSE(f.greedy);
  EXPECT_LE(f.floor, 36);
  EXPECT_EQ(f.pushes, a.pushes);
  EXPECT_TRUE(replay(a.layout, a.solution).solved);
}

// What a solution leaves alone: the floor it never enters, by cell, and the
// boxes it never pushes; a sequence that breaks the move rule is followed
// only up to there.
TEST(Metrics, SolutionUseFindsUnusedFloorAndStillBoxes) {
  const Layout l = rows({"#######", "#@$ . #", "#  *  #", "#######"});
  const SolutionUse use = solution_use(l, "RR");
  EXPECT_EQ(use.unused_cells, (std::vector<std::pair<int, int>>{{1, 5}, {2, 1}, {2, 2}, {2, 4}, {2, 5}}));
  EXPECT_EQ(use.still_boxes, 1);
  EXPECT_EQ(solution_use(l, "").unused_floor(), 7);
  EXPECT_EQ(solution_use(l, "").still_boxes, 2);
  EXPECT_EQ(solution_use(l, "uRR").unused_floor(), 7);  // stops at the wall
  const SolutionUse both = solution_use(l, "RRldR");
  EXPECT_EQ(both.still_boxes, 0);
  EXPECT_EQ(both.unused_cells, (std::vector<std::pair<int, int>>{{1, 5}, {2, 1}, {2, 5}}));
}

// The solver's effort is a count of states, the same on every run, and
// more boxes in the same room take more of it.
TEST(Metrics, EffortIsTheSolversCountOfStates) {
  const Layout three = rows({"#########", "#.  .  .#", "# $ $ $ #", "#   @   #", "#########"});
  const StageFigures a = measure_stage(three), b = measure_stage(three);
  EXPECT_GT(a.effort, 0);
  EXPECT_EQ(a.effort, b.effort);
  EXPECT_EQ(a.effort, static_cast<long>(solve(three).expanded));
  EXPECT_LT(measure_stage(rows({"######", "#@$ .#", "######"})).effort, a.effort);
}

// Trimming walls off the floor the fewest-moves solution never enters and
// tidies the walls that then touch no floor; a cell whose wall would lower
// a measure stays floor.
TEST(Generator, TrimWallsOffUnusedFloorWhileTheMeasuresHold) {
  struct Case {
    const char* what;
    Layout stage, expected;
  } cases[] = {
      {"a room around a corridor", rows({"########", "#      #", "# @$ . #", "#      #", "########"}),
       rows({"######", "#@$ .#", "######"})},
      {"a box that never moves", rows({"#######", "#@$ . #", "#  *  #", "#######"}), rows({"######", "#@$ .#", "###*##", "  ###"})},
      {"boxes take turns: nothing to trim", rows({" ####", "##  #", "#.  ###", "# @$  #", "#  $. #", "#######"}),
       rows({" ####", "##  #", "#.  ###", "# @$  #", "#  $. #", "#######"})},
      {"the corner keeps the detour", rows({"######", "#    ###", "# $  *.#", "#  ###@#", "#  # ###", "####"}),
       rows({"######", "#    ###", "# $  *.#", "#  ###@#", "#  # ###", "####"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout t = trim_unused_floor(c.stage, {}, 1000000);
    EXPECT_EQ(to_text(t), to_text(c.expected));
    const StageFigures before = measure_stage(c.stage), after = measure_stage(t);
    EXPECT_EQ(after.pushes, before.pushes);
    EXPECT_GE(after.interleave, before.interleave);
    EXPECT_GE(after.detour, before.detour);
  }
  // The corner left: walled by hand, it lowers a measure.
  Layout walled = cases[3].stage;
  walled.at(1, 1) = wall_cell;
  const StageFigures before = measure_stage(cases[3].stage), after = measure_stage(walled);
  EXPECT_TRUE(after.detour < before.detour || after.interleave < before.interleave || after.greedy) << to_text(walled);
}

// With trimming the generator gives the same stage for the same seed, moves
// every box and leaves no more floor than trimming allows.
TEST(Generator, TrimmedStagesAreRepeatable) {
  GenerateOptions o = small_measured_run();
  o.trim = true;
  const Generated a = generate(o), b = generate(o);
  ASSERT_TRUE(a.found);
  SCOPED_TRACE(to_text(a.layout));
  EXPECT_EQ(a.layout, b.layout);
  EXPECT_EQ(trim_unused_floor(a.layout, {}, 1000000), a.layout);  // nothing more to take
  const StageFigures f = measure_stage(a.layout);
  EXPECT_EQ(f.pushes, a.pushes);
  EXPECT_EQ(f.runs, a.figures.runs);
  ASSERT_TRUE(replay(a.layout, a.solution).solved);
  EXPECT_EQ(solution_use(a.layout, a.solution).still_boxes, 0);
  o.trim = false;
  const Generated untrimmed = generate(o);
  EXPECT_LT(f.floor, measure_stage(untrimmed.layout).floor);  // here a corner the solution passes by goes
}
