// The stage solver: a search over pushes that gives back a full move
// sequence, and a replay that applies a move sequence with the game's own
// move rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/layout.h"

namespace stages {

// Move letters: l u r d for a step, L U R D for a push.
inline constexpr char step_letters[4] = {'l', 'u', 'r', 'd'};
inline constexpr char push_letters[4] = {'L', 'U', 'R', 'D'};

// A stage prepared for search: the layout inside a ring of wall, cells
// numbered row by row. Cells the player can never reach (outside the room)
// count as wall.
struct Puzzle {
  explicit Puzzle(const Layout& layout);  // throws unless exactly one player

  int width = 0, height = 0;  // with the ring
  std::vector<std::uint8_t> wall, goal;
  std::vector<int> boxes;  // sorted
  int player = 0;
  int offset[4] = {};  // l u r d

  int cell(int row, int column) const { return (row + 1) * width + column + 1; }  // layout coordinates
  int size() const { return width * height; }
};

struct SolveOptions {
  double seconds = 5.0;              // give up after this much processor time
  std::size_t max_states = 8000000;  // or after this many stored states
  int weight = 1;                    // 1: fewest pushes; more: faster, not minimal
  bool fewest_moves = false;         // among the fewest pushes, the fewest moves (states
                                     // then keep the player's own cell: more of them)
};

struct SolveResult {
  enum Status { solved, unsolvable, gave_up } status = gave_up;
  std::string moves;  // l u r d / L U R D
  int pushes = 0;
  std::size_t states = 0;    // stored
  std::size_t expanded = 0;  // taken from the open list
  double seconds = 0;        // processor time taken
};

SolveResult solve(const Layout& layout, const SolveOptions& options = {});

// What a move sequence does under the game's rule, where a lower-case letter
// must be a plain step and an upper-case one a push.
struct ReplayResult {
  bool legal = true;            // every letter did what its case says
  std::size_t failed_at = 0;    // index of the first letter that did not
  bool solved = false;          // every box ends on a goal
  int moves = 0, pushes = 0;
  int box_lines = 0;            // pushes of one box in one direction in a row count once
  Layout final_layout;          // boxes where they ended; no player cell
  int player_row = 0, player_column = 0;
};
ReplayResult replay(const Layout& layout, std::string_view moves);

// The stored solutions file: one line per stage, "N moves"; a missing file
// gives none.
std::map<int, std::string> read_solution_file(const std::string& path);

// Cells (in Puzzle numbering) from which a box can never reach any goal.
std::vector<std::uint8_t> dead_cells(const Puzzle& puzzle);

}  // namespace stages
