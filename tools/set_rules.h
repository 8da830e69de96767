// The rules the built-in stage set is built to, in one place for the set
// builder and the test of the shipped set: how much interplay and detour
// each part of the set needs, and the limits every stage after the first
// keeps.
#pragma once

#include <vector>

#include "tools/metrics.h"

namespace stages {

inline constexpr int fewest_boxes = 2, most_boxes = 6;   // from stage 2 on
inline constexpr int most_floor = 60;                    // floor cells
// A compact room: at most six floor cells a box, and six more. A stage of
// several separate tasks joined by corridors is long rather than deep and
// needs more.
inline constexpr int most_floor_for(int boxes) { return 6 * boxes + 6; }
inline constexpr double most_dead_fraction = 0.55;       // of the floor
inline constexpr int last_greedy_stage = 3;
inline constexpr int most_moves_per_push = 4;            // of a stored solution
inline constexpr int most_stages_per_pattern = 2;        // an opening pattern's uses
inline constexpr double least_rank_correlation = 0.8;    // stage number against difficulty
inline constexpr int most_unused_floor = 2;              // cells a stored solution never enters
inline constexpr double least_share_without_unused = 0.5;  // of the stages: no unused floor at all
// The solver's effort (states expanded to prove the fewest pushes) rises
// through the set: its rank correlation with the stage number, the stages
// of greatest effort among the last few, and no stage before
// `effort_checked_before` above the last stage.
inline constexpr double least_effort_rank_correlation = 0.9;
inline constexpr int hardest_stages = 3, closing_stages = 6;
inline constexpr int effort_checked_before = 50;

// Stages first..last need an interleave X and a detour of at least these.
struct Band {
  int first, last, min_interleave, min_detour;
};
inline std::vector<Band> stage_bands() {
  return {{2, 3, 0, 0},   {4, 5, 0, 0},   {6, 15, 1, 0},  {16, 20, 2, 0},
          {21, 30, 2, 4}, {31, 40, 3, 4}, {41, 45, 3, 8}, {46, 60, 4, 8}};
}

// Boxes, floor, a compact room, dead floor and no greedy solution: what
// every stage from the fourth on keeps (the builder holds stages 2 and 3 to
// it too).
inline bool follows_stage_rules(const StageFigures& f) {
  return f.complete() && f.boxes >= fewest_boxes && f.boxes <= most_boxes && f.floor <= most_floor && f.floor <= most_floor_for(f.boxes) &&
         f.dead_fraction <= most_dead_fraction && !f.greedy;
}

// Boxes by place: at most four up to stage 15, at least four from 46 on.
inline bool boxes_fit_place(int boxes, int stage) { return (stage > 15 || boxes <= 4) && (stage < 46 || boxes >= 4); }

inline bool meets_band(const StageFigures& f, const Band& band) {
  return f.interleave >= band.min_interleave && f.detour >= band.min_detour;
}

}  // namespace stages
