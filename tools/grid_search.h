// Pieces shared by the generator's pull search and the solver's push search.
// Both work on a grid of cells numbered row by row with a ring of wall
// around, so that a step from any inside cell stays on the grid.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace stages {

// The offsets of a cell's four neighbours on a grid `width` cells wide, in
// the order of the move letters: left, up, right, down.
inline void set_step_offsets(int (&offset)[4], int width) {
  offset[0] = -1;
  offset[1] = -width;
  offset[2] = 1;
  offset[3] = width;
}

// The cells the player can reach from one cell, found breadth-first. Each
// marking takes a new stamp, so that nothing has to be cleared between two.
struct Region {
  std::vector<std::uint32_t> seen;  // equal to `stamp`: in the region marked last
  std::uint32_t stamp = 0;
  std::vector<int> cells;  // the region marked last, in the order found

  explicit Region(int size = 0) : seen(static_cast<std::size_t>(size), 0) {}

  bool contains(int x) const { return seen[x] == stamp; }

  // Marks the region of `from` through the cells for which `blocked` is
  // false; returns its smallest cell.
  template <class Blocked>
  int mark(int from, const int (&offset)[4], Blocked blocked) {
    ++stamp;
    cells.clear();
    cells.push_back(from);
    seen[from] = stamp;
    int least = from;
    for (std::size_t head = 0; head < cells.size(); ++head) {
      const int x = cells[head];
      for (int d = 0; d < 4; ++d) {
        const int y = x + offset[d];
        if (seen[y] != stamp && !blocked(y)) {
          seen[y] = stamp;
          least = std::min(least, y);
          cells.push_back(y);
        }
      }
    }
    return least;
  }

  // Whether the player can walk from `from` to `to`; stops as soon as it
  // gets there, so the marks then cover only part of the region.
  template <class Blocked>
  bool connects(int from, int to, const int (&offset)[4], Blocked blocked) {
    if (from == to) return true;
    ++stamp;
    cells.clear();
    cells.push_back(from);
    seen[from] = stamp;
    for (std::size_t head = 0; head < cells.size(); ++head) {
      const int x = cells[head];
      for (int d = 0; d < 4; ++d) {
        const int y = x + offset[d];
        if (seen[y] != stamp && !blocked(y)) {
          if (y == to) return true;
          seen[y] = stamp;
          cells.push_back(y);
        }
      }
    }
    return false;
  }
};

// An open-addressing table of stored states: each slot holds a state's
// index + 1 (0: empty), placed by the state's hash. Doubles the table and
// places every state again from its hash.
inline void grow_state_table(std::vector<std::uint32_t>& table, const std::vector<std::uint64_t>& hashes) {
  std::vector<std::uint32_t> bigger(table.size() * 2, 0);
  const std::size_t mask = bigger.size() - 1;
  for (std::uint32_t k = 0; k < hashes.size(); ++k) {
    std::size_t i = hashes[k] & mask;
    while (bigger[i]) i = (i + 1) & mask;
    bigger[i] = k + 1;
  }
  table.swap(bigger);
}

// Box `i` of `n` sorted boxes has moved to cell `to`: puts it in its sorted
// place.
inline void move_box_sorted(std::uint16_t* boxes, int n, int i, int to) {
  boxes[i] = static_cast<std::uint16_t>(to);
  while (i > 0 && boxes[i - 1] > boxes[i]) std::swap(boxes[i - 1], boxes[i]), --i;
  while (i + 1 < n && boxes[i + 1] < boxes[i]) std::swap(boxes[i + 1], boxes[i]), ++i;
}

}  // namespace stages
