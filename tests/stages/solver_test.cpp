// The layout notation and packing, the replay of move sequences, the solver
// and the generator of the stage tools.
#include <gtest/gtest.h>

#include "tools/generator.h"
#include "tools/layout.h"
#include "tools/solver.h"
#include "tests/stages/stage_fixtures.h"

using namespace stages;

using test_fixtures::count;
using test_fixtures::rows;

TEST(Layout, NotationRoundTripsAndRejectsUnknownCharacters) {
  const Layout l = rows({"#####", "#@$.#", "# * #", "#####"});
  EXPECT_EQ(l.width, 5);
  EXPECT_EQ(l.at(1, 1), player_cell);
  EXPECT_EQ(l.at(1, 2), box_cell);
  EXPECT_EQ(l.at(1, 3), goal_cell);
  EXPECT_EQ(l.at(2, 2), box_on_goal_cell);
  EXPECT_EQ(to_text(l), "#####\n#@$.#\n# * #\n#####\n");
  EXPECT_THROW(rows({"#+#"}), std::runtime_error);  // player on a goal cannot be a start
  EXPECT_THROW(rows({"#x#"}), std::runtime_error);
}

TEST(Layout, StageFileSplitsAtCommentLines) {
  const auto layouts = parse_stage_file("; 1 first\n###\n#@#\n###\n\n; 2\n ####\n #@ #\n ####\n");
  ASSERT_EQ(layouts.size(), 2u);
  EXPECT_EQ(layouts[1].width, 5);
  EXPECT_EQ(layouts[1].at(1, 0), floor_cell);
  EXPECT_EQ(parse_stage_file(stage_file_text(layouts)), (std::vector<Layout>{layouts[0], trimmed(layouts[1])}));
}

TEST(Layout, CentringPutsTheOddCellRightAndBelow) {
  const Layout area = centred(rows({"", "   ####", "   #@ #", "   ####"}));  // 4 by 3 after trimming
  EXPECT_EQ(area.width, 30);
  EXPECT_EQ(area.height, 22);
  EXPECT_EQ(area.at(9, 13), wall_cell);  // left (30-4)/2 = 13, top (22-3)/2 = 9
  EXPECT_EQ(area.at(10, 14), player_cell);
  EXPECT_EQ(area.at(8, 13), floor_cell);
  EXPECT_EQ(area.at(9, 12), floor_cell);
  EXPECT_EQ(area.at(11, 16), wall_cell);
  EXPECT_EQ(area.at(12, 16), floor_cell);
  EXPECT_THROW(centred(Layout(31, 3, wall_cell)), std::runtime_error);
}

TEST(Layout, PackingTakesTwoCellsPerCharacter) {
  Layout area(30, 22);
  area.at(0, 0) = wall_cell;    // position 1, left
  area.at(0, 1) = goal_cell;    // position 1, right
  area.at(0, 28) = player_cell;
  area.at(0, 29) = player_cell;  // position 15: code 109
  area.at(1, 0) = box_cell;      // position 16
  area.at(21, 29) = box_on_goal_cell;  // position 330
  const std::string packed = pack_stage(area);
  ASSERT_EQ(packed.size(), 330u);
  EXPECT_EQ(packed[0], static_cast<char>(64 + 8 * 4 + 1));
  EXPECT_EQ(packed[1], '@');  // code 64: two floor cells
  EXPECT_EQ(packed[14], static_cast<char>(109));
  EXPECT_EQ(packed[15], static_cast<char>(64 + 16));
  EXPECT_EQ(packed[329], static_cast<char>(64 + 3));
  EXPECT_EQ(unpack_stage(packed), area);
  std::string bad = packed;
  bad[7] = static_cast<char>(64 + 6);  // right cell 6
  EXPECT_THROW(unpack_stage(bad), std::runtime_error);
  Layout invalid = area;
  invalid.at(3, 3) = 6;
  EXPECT_THROW(pack_stage(invalid), std::runtime_error);
}

TEST(Layout, BuiltinDataTextNeedsSixtyStagesAndHasTheFixedLength) {
  std::vector<Layout> set(60, rows({"#####", "#@$.#", "#####"}));
  const std::string text = builtin_data_text_for(set);
  EXPECT_EQ(text.size(), builtin_data_length);
  EXPECT_EQ(text.size(), 20028u);
  EXPECT_EQ(text.substr(0, 48), tile_table_items);
  EXPECT_EQ(text.substr(48, 1), "\"");
  EXPECT_EQ(text.substr(48 + 331, 3), "\",\"");
  EXPECT_EQ(text.back(), ',');
  set.pop_back();
  EXPECT_THROW(builtin_data_text_for(set), std::runtime_error);
}

// The replay follows the game's rule: a step onto floor or goal, a push when
// the cell beyond the box is floor or goal, otherwise nothing; the letter's
// case must say which of the two happened.
TEST(Replay, FollowsTheMoveRule) {
  const Layout room = rows({"#######", "#@ $ .#", "# $$  #", "# $*  #", "#######"});
  struct Case {
    const char* moves;
    bool legal;
    int moves_done, pushes;
    bool solved;
  } cases[] = {
      {"rRR", true, 3, 2, false},  // box onto the goal: the lower box is still off
      {"u", false, 0, 0, false},     // wall
      {"rr", false, 1, 0, false},    // a push written as a step
      {"R", false, 0, 0, false},     // a step written as a push
      {"dRR", false, 1, 0, false},   // two boxes in a row do not move
      {"ddR", false, 2, 0, false},   // a box before a box on a goal: nothing moves
      {"x", false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moves);
    const ReplayResult r = replay(room, c.moves);
    EXPECT_EQ(r.legal, c.legal);
    EXPECT_EQ(r.moves, c.moves_done);
    EXPECT_EQ(r.pushes, c.pushes);
    EXPECT_EQ(r.solved, c.solved);
  }
  // A box pushed off its goal leaves the goal behind.
  const ReplayResult along = replay(rows({"######", "#@*. #", "######"}), "RR");
  EXPECT_TRUE(along.legal);
  EXPECT_FALSE(along.solved);
  EXPECT_EQ(along.final_layout.at(1, 2), goal_cell);
  EXPECT_EQ(along.final_layout.at(1, 4), box_cell);
  EXPECT_EQ(along.box_lines, 1);
}

TEST(Solver, FindsTheFewestPushes) {
  struct Case {
    std::vector<const char*> room;
    int pushes;
  } cases[] = {
      {{"######", "#@$ .#", "######"}, 2},
      // The box must be walked round: push it down, then along, then up.
      {{"#######", "#     #", "#     #", "#@$#. #", "#     #", "#     #", "#######"}, 4},
      {{"#######", "#.   .#", "# $$  #", "#  @  #", "#######"}, 5},
      {{"#####", "#@* #", "#####"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines(c.room.begin(), c.room.end());
    const Layout l = parse_rows(lines);
    SCOPED_TRACE(to_text(l));
    const SolveResult s = solve(l);
    ASSERT_EQ(s.status, SolveResult::solved);
    EXPECT_EQ(s.pushes, c.pushes);
    const ReplayResult r = replay(l, s.moves);
    EXPECT_TRUE(r.solved);
    EXPECT_EQ(r.pushes, c.pushes);
  }
}

TEST(Solver, ReportsUnsolvableStages) {
  const std::vector<std::vector<const char*>> cases = {
      {"######", "#$ @.#", "#    #", "######"},               // box in a corner
      {"#######", "#.$$. #", "#     #", "#  @  #", "#######"},  // two boxes frozen side by side on the wall
      {"#######", "#@$ #.#", "#######"},                      // the goal is behind a wall
      {"######", "#@$$.#", "######"},                         // one goal for two boxes
  };
  for (const auto& room : cases) {
    std::vector<std::string> lines(room.begin(), room.end());
    const Layout l = parse_rows(lines);
    SCOPED_TRACE(to_text(l));
    EXPECT_EQ(solve(l).status, SolveResult::unsolvable);
  }
  // The frozen pair is seen at the start, before any search.
  const SolveResult frozen = solve(rows({"#######", "#.$$. #", "#     #", "#  @  #", "#######"}));
  EXPECT_EQ(frozen.expanded, 0u);
}

TEST(Solver, GivesUpAtItsBudget) {
  // Many boxes in a wide room: far more than a millisecond of search.
  const Layout l = rows({"################", "#@             #", "# $ $ $ $ $ $  #", "#  $ $ $ $ $   #",
                         "#              #", "#...........   #", "#              #", "################"});
  SolveOptions o;
  o.seconds = 0.001;
  o.max_states = 50;
  const SolveResult s = solve(l, o);
  EXPECT_EQ(s.status, SolveResult::gave_up);
}

TEST(Solver, DeadCellsAreCornersAndWallsWithoutGoals) {
  const Layout l = rows({"######", "#   .#", "#    #", "#@   #", "######"});
  const Puzzle p(l);
  const auto dead = dead_cells(p);
  EXPECT_TRUE(dead[p.cell(1, 1)]);   // corner
  EXPECT_TRUE(dead[p.cell(3, 2)]);   // along the bottom wall, no goal there
  EXPECT_FALSE(dead[p.cell(1, 2)]);  // along the top wall towards the goal
  EXPECT_FALSE(dead[p.cell(2, 2)]);
  EXPECT_FALSE(dead[p.cell(1, 4)]);  // the goal itself
}

TEST(Generator, SameSeedGivesTheSameStage) {
  GenerateOptions o;
  o.boxes = 2;
  o.attempts = 6;
  o.seed = 7;
  const Generated a = generate(o), b = generate(o);
  ASSERT_TRUE(a.found);
  EXPECT_EQ(a.layout, b.layout);
  EXPECT_EQ(a.solution, b.solution);
  o.seed = 8;
  EXPECT_NE(generate(o).layout, a.layout);
  EXPECT_EQ(make_room(3, 8, 6), make_room(3, 8, 6));
}

// The pull search and the solver count the fewest pushes independently.
TEST(Generator, PullDepthIsTheSolversFewestPushes) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    GenerateOptions o;
    o.seed = seed;
    o.boxes = 2 + static_cast<int>(seed % 2);
    o.attempts = 4;
    const Generated g = generate(o);
    ASSERT_TRUE(g.found);
    SCOPED_TRACE(to_text(g.layout));
    EXPECT_TRUE(g.exact);
    ASSERT_FALSE(g.solution.empty());
    const ReplayResult r = replay(g.layout, g.solution);
    EXPECT_TRUE(r.solved);
    EXPECT_EQ(r.pushes, g.pushes);
    EXPECT_EQ(count(g.layout, {player_cell}), 1);
    EXPECT_EQ(count(g.layout, {box_cell, box_on_goal_cell}), o.boxes);
    EXPECT_EQ(count(g.layout, {goal_cell, box_on_goal_cell}), o.boxes);
  }
}

// With a beam the pull depths are only bounds: the stage's figures come from
// the solver, and the run is still the same for the same seed.
TEST(Generator, BeamSearchIsRepeatableAndSolverChecked) {
  GenerateOptions o;
  o.seed = 11;
  o.boxes = 4;
  o.min_width = 7, o.max_width = 9;
  o.min_height = 6, o.max_height = 7;
  o.attempts = 3;
  o.beam = 40;
  o.max_depth = 60;
  o.beam_checks = 2;
  const Generated a = generate(o), b = generate(o);
  ASSERT_TRUE(a.found);
  EXPECT_EQ(a.layout, b.layout);
  EXPECT_EQ(a.solution, b.solution);
  ASSERT_FALSE(a.solution.empty());
  const ReplayResult r = replay(a.layout, a.solution);
  EXPECT_TRUE(r.solved);
  EXPECT_EQ(r.pushes, a.pushes);
  EXPECT_EQ(r.moves, a.moves);
  EXPECT_EQ(r.box_lines, a.box_lines);
  EXPECT_EQ(solve(a.layout).pushes, a.pushes);  // the fewest
}
