// The shipped stage set against the rules it is built to: every stage
// measured (fewest pushes, matching bound, fewest box runs, greedy), each
// place's band of interleave and detour, the limits on boxes, floor and
// dead floor, the set's order by difficulty and by the solver's effort, no
// near-duplicate floors, no opening pattern used too often, grouped goals,
// and the stored solutions' pushes, walks, unused floor and unmoved boxes.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/layout.h"
#include "tools/metrics.h"
#include "tools/set_rules.h"
#include "tools/solver.h"

using namespace stages;

namespace {

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = read_stage_file(LAYOUT_FILE);
  return all;
}

const std::vector<StageFigures>& figures() {
  static const std::vector<StageFigures> all = [] {
    std::vector<StageFigures> f;
    for (const auto& l : layouts()) f.push_back(measure_stage(l));
    return f;
  }();
  return all;
}

}  // namespace

TEST(ShippedSet, EveryStageMeetsTheRulesOfItsPlace) {
  ASSERT_EQ(layouts().size(), static_cast<size_t>(stage_total));
  for (int s = 1; s <= stage_total; ++s) {
    SCOPED_TRACE("stage " + std::to_string(s));
    const StageFigures& f = figures()[static_cast<size_t>(s - 1)];
    ASSERT_TRUE(f.complete()) << "a search ran out of its budget";
    if (s == 1) continue;  // the first lesson: one box
    EXPECT_GE(f.boxes, fewest_boxes);
    EXPECT_LE(f.boxes, most_boxes);
    EXPECT_LE(f.floor, most_floor);
    EXPECT_LE(f.floor, most_floor_for(f.boxes));
    EXPECT_LE(f.dead_fraction, most_dead_fraction);
    if (s > last_greedy_stage) {
      EXPECT_FALSE(f.greedy);
    }
    for (const Band& band : stage_bands())
      if (s >= band.first && s <= band.last) {
        EXPECT_GE(f.interleave, band.min_interleave);
        EXPECT_GE(f.detour, band.min_detour);
      }
  }
}

// By difficulty and by the solver's effort; the hardest stages by effort
// close the set: the few of greatest effort are among the last ones, and no
// stage well before the end takes more effort than the last.
TEST(ShippedSet, IsOrderedByDifficultyAndEffortWithoutRepeats) {
  ASSERT_EQ(layouts().size(), static_cast<size_t>(stage_total));
  const SetFigures set = measure_set(layouts(), figures());
  EXPECT_GE(set.rank_correlation, least_rank_correlation);
  EXPECT_GE(set.effort_rank_correlation, least_effort_rank_correlation);
  std::vector<int> by_effort;
  for (int s = 1; s <= stage_total; ++s) by_effort.push_back(s);
  auto effort = [](int s) { return figures()[static_cast<size_t>(s - 1)].effort; };
  std::stable_sort(by_effort.begin(), by_effort.end(), [&](int a, int b) { return effort(a) > effort(b); });
  for (size_t k = 0; k < static_cast<size_t>(hardest_stages); ++k)
    EXPECT_GT(by_effort[k], stage_total - closing_stages) << "stage " << by_effort[k] << ", effort " << effort(by_effort[k]);
  for (int s = 1; s < effort_checked_before; ++s) EXPECT_LE(effort(s), effort(stage_total)) << "stage " << s;
  for (const auto& pair : set.near_duplicates)
    ADD_FAILURE() << "stages " << pair.first << " and " << pair.second << " share " << pair.overlap * 100 << " % of their floor";
  for (const auto& [pattern, in] : set.patterns) EXPECT_LE(in.size(), static_cast<size_t>(most_stages_per_pattern)) << pattern;
  EXPECT_GE(2 * set.side_by_side, stage_total) << "stages with two goals side by side";
}

// Each stored solution has the fewest pushes and walks at most a few steps
// per push.
TEST(ShippedSet, StoredSolutionsArePushOptimalAndShort) {
  const auto stored = read_solution_file(SOLUTIONS_FILE);
  ASSERT_EQ(stored.size(), static_cast<size_t>(stage_total));
  for (int s = 1; s <= stage_total; ++s) {
    SCOPED_TRACE("stage " + std::to_string(s));
    ASSERT_TRUE(stored.count(s));
    const ReplayResult r = replay(layouts()[static_cast<size_t>(s - 1)], stored.at(s));
    ASSERT_TRUE(r.solved);
    EXPECT_EQ(r.pushes, figures()[static_cast<size_t>(s - 1)].pushes);
    EXPECT_LE(r.moves, most_moves_per_push * r.pushes);
  }
}

// Every box moves in the stored solution, and it leaves at most a couple
// of floor cells unentered, most stages none.
TEST(ShippedSet, StoredSolutionsUseTheFloorAndEveryBox) {
  const auto stored = read_solution_file(SOLUTIONS_FILE);
  ASSERT_EQ(stored.size(), static_cast<size_t>(stage_total));
  int without_unused = 0;
  for (int s = 1; s <= stage_total; ++s) {
    SCOPED_TRACE("stage " + std::to_string(s));
    ASSERT_TRUE(stored.count(s));
    const SolutionUse use = solution_use(layouts()[static_cast<size_t>(s - 1)], stored.at(s));
    EXPECT_LE(use.unused_floor(), most_unused_floor);
    EXPECT_EQ(use.still_boxes, 0);
    without_unused += use.unused_floor() == 0;
  }
  EXPECT_GE(without_unused, least_share_without_unused * stage_total);
}
