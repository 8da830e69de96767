// The stage generator: random rooms, goals placed in them, and boxes pulled
// backwards from the goals by a breadth-first search over pulls, which gives
// the fewest pushes of every start it finds. The start that scores best is
// kept. The same options (seed included) always give the same stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/layout.h"
#include "tools/metrics.h"

namespace stages {

struct GenerateOptions {
  std::uint64_t seed = 1;
  int boxes = 3;
  int min_width = 6, max_width = 8;  // room inside the outer wall
  int min_height = 5, max_height = 7;
  int min_density = 6, max_density = 13;  // obstacles per 100 inside cells
  int attempts = 100;                // rooms tried
  std::size_t state_cap = 200000;    // pull states searched per room
  std::size_t beam = 0;              // 0: full search; else states taken on per layer
  int max_depth = 1000;              // layers of the pull search
  int beam_checks = 3;               // with a beam: starts per room checked by the solver
  std::size_t solve_states = 1500000;  // solver budget for each forward check: a count of
                                      // states, so that the outcome does not hang on the machine
  double solve_seconds = 60;          // and a time limit as a last resort
  int solve_weight = 1;
  // Aiming at interplay: the best `beam_checks` starts of each room (by
  // pull depth and box lines) are measured exactly (fewest box runs,
  // detour, greedy) and scored by those; greedy starts and starts with an
  // interleave below `min_interleave` are thrown out.
  bool measure = false;
  int reach_back = 2;                  // starts this many layers above the deepest are considered
  std::size_t run_states = 1000000;    // budget of the fewest-runs search
  int min_interleave = 1;
  int max_floor = 0;                   // rooms with more floor cells are passed over (0: any)
  int grouped_goals = 0;               // per cent of rooms whose goals are placed in a group
  // Trimming (with `measure`): starts whose solution leaves a box where it
  // stands are thrown out, and the stage chosen has the floor its solution
  // never enters walled off (trim_unused_floor).
  bool trim = false;
};

struct Generated {
  bool found = false;
  Layout layout;         // trimmed: the room and its wall only
  int pushes = 0;        // fewest pushes, from the pull search
  bool exact = false;    // the pull search covered every start (else it stopped at its cap)
  int box_lines = 0;     // of the stored solution
  int moves = 0;
  std::string solution;  // from the forward solver; empty when it gave up
  double score = 0;
  int attempt = -1;      // which room won
  StageFigures figures;  // with `measure`
};

Generated generate(const GenerateOptions& options);

// Walls off the floor cells that the stage's fewest-moves solution never
// enters, all at once or else one at a time, as long as the fewest pushes,
// the interleave and the detour do not drop and the stage does not become
// greedy; again with the new solution until no cell goes. Walls that then
// touch no floor become the outside. `solve_states` bounds each search for
// the fewest moves.
Layout trim_unused_floor(const Layout& layout, const MeasureOptions& measure_options, std::size_t solve_states);

// A room of the given inside size, from the generator's room maker (its
// own random source seeded by `seed`): wall around, floor and obstacles
// inside, every floor cell connected. No goals, boxes or player.
Layout make_room(std::uint64_t seed, int width, int height);

}  // namespace stages
