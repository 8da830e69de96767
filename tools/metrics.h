// What makes a stage hard, measured: how far the fewest pushes lie above
// the simple box-to-goal matching, how often a solution must change from
// one box to another, and whether taking the boxes one at a time to their
// nearest goals is enough. Also the figures of a whole set of stages.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/layout.h"

namespace stages {

struct MeasureOptions {
  std::size_t push_states = 3000000;  // budget of the fewest-pushes search (stored states)
  std::size_t run_states = 3000000;   // budget of the fewest-runs search
  std::size_t greedy_states = 200000; // budget of the greedy search
};

// The figures of one stage. A search that ran out of its budget leaves its
// figure at -1.
struct StageFigures {
  int boxes = 0;
  int floor = 0;              // cells the player reaches with the boxes taken away
  double dead_fraction = 0;   // floor cells from which a lone box reaches no goal
  int pushes = -1;            // P: the fewest pushes of any solution
  int bound = -1;             // L: minimum-cost matching of boxes to goals, each cost
                              // the fewest pushes of that box alone, player's reach kept
  int detour = -1;            // P - L
  int runs = -1;              // S: the fewest runs of pushes of one box, any solution
  int interleave = -1;        // X = S - boxes
  bool greedy = false;        // solvable box by box, each to a nearest free goal
  bool greedy_known = false;  // the greedy search finished within its budget
  long effort = -1;           // states the fewest-pushes search expanded to prove P
  double difficulty = 0;      // X + detour / 4 + (boxes - 2) / 2
  bool complete() const { return pushes >= 0 && bound >= 0 && runs >= 0 && greedy_known; }
};

StageFigures measure_stage(const Layout& layout, const MeasureOptions& options = {});

// What a move sequence leaves alone: the floor cells that neither the
// player nor any box ever enters (cells, in layout coordinates, row by
// row), and the boxes it never pushes.
struct SolutionUse {
  std::vector<std::pair<int, int>> unused_cells;
  int unused_floor() const { return static_cast<int>(unused_cells.size()); }
  int still_boxes = 0;
};
SolutionUse solution_use(const Layout& layout, std::string_view moves);

// L alone (or -1 when some box can reach no goal).
int matching_bound(const Layout& layout);

// S alone: the fewest box runs of any solution, a run being a maximal
// sequence of pushes of one box; -1 when the budget runs out or there is no
// solution. `pushes` (if given) gets the pushes of the solution found, the
// fewest among those with S runs.
int fewest_runs(const Layout& layout, std::size_t max_states, int* pushes = nullptr);

// Greedy: the boxes off goals are taken one at a time, in any order; the
// box taken is pushed along a shortest path (pushes, the other boxes
// standing still, the player walking round them) to a goal that no box
// holds and that no other free goal is nearer to, and is never moved again.
// A stage is greedy when some order and choice of nearest goals and of
// shortest paths ends with every box on a goal. -1: budget run out.
int greedy_solvable(const Layout& layout, std::size_t max_states);

double difficulty_of(int interleave, int detour, int boxes);

// ---- the set ----

// Spearman's rank correlation, ties taking their average rank.
double spearman(const std::vector<double>& a, const std::vector<double>& b);

// Floor shapes: the most cells two floors share, over the 8 turns and
// mirror images of the second and every shift, divided by the larger floor.
double floor_overlap(const Layout& a, const Layout& b);

// Opening patterns: each group of three or more boxes touching one another
// (at a side or a corner) at the start, as the shape of its box cells
// alone, the same shape under the 8 turns and mirror images counting as
// one. Returned as text keys, each once per stage.
std::vector<std::string> opening_patterns(const Layout& layout);

// Whether two goals (with or without a box) touch at a side.
bool goals_side_by_side(const Layout& layout);

inline constexpr double near_duplicate_overlap = 0.9;

struct SetFigures {
  double rank_correlation = 0;         // Spearman: stage number against difficulty
  double effort_rank_correlation = 0;  // Spearman: stage number against the solver's effort
  struct Pair {
    int first, second;  // stage numbers
    double overlap;
  };
  std::vector<Pair> near_duplicates;  // floor overlap of near_duplicate_overlap or more
  std::map<std::string, std::vector<int>> patterns;  // opening pattern: the stages holding it
  int side_by_side = 0;                               // stages with two goals side by side
};
// `figures[i]` belongs to stage i + 1 of `layouts`.
SetFigures measure_set(const std::vector<Layout>& layouts, const std::vector<StageFigures>& figures);

}  // namespace stages
