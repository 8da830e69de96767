// The push rules shared by the solver and the stage measures: push
// distances of a lone box, the minimum-cost matching of boxes to goals, dead
// cells and frozen boxes. Works on a Puzzle's cell numbering.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "tools/grid_search.h"
#include "tools/solver.h"

namespace stages::detail {

constexpr int unreachable = 1 << 20;

// Pushes needed to bring a box from each cell to `target`, other boxes
// ignored; a box moves from a to a+d when a-d is open.
inline std::vector<int> push_distances(const Puzzle& p, int target) {
  std::vector<int> dist(static_cast<size_t>(p.size()), unreachable);
  std::vector<int> queue{target};
  dist[target] = 0;
  for (size_t head = 0; head < queue.size(); ++head) {
    const int b = queue[head];
    for (int d = 0; d < 4; ++d) {
      const int a = b - p.offset[d], behind = a - p.offset[d];
      if (!p.wall[a] && !p.wall[behind] && dist[a] == unreachable) {
        dist[a] = dist[b] + 1;
        queue.push_back(a);
      }
    }
  }
  return dist;
}

// Least total cost of giving each row its own column (Hungarian method).
// The work arrays are kept by the caller so that no call allocates.
struct Matching {
  std::vector<int> u, v, p, way, minv;
  std::vector<char> used;

  int solve(const std::vector<int>& cost, int n) {
    u.assign(n + 1, 0);
    v.assign(n + 1, 0);
    p.assign(n + 1, 0);
    way.assign(n + 1, 0);
    for (int i = 1; i <= n; ++i) {
      p[0] = i;
      int j0 = 0;
      minv.assign(n + 1, INT_MAX);
      used.assign(n + 1, 0);
      do {
        used[j0] = 1;
        const int i0 = p[j0];
        int delta = INT_MAX, j1 = 0;
        for (int j = 1; j <= n; ++j)
          if (!used[j]) {
            const int cur = cost[(i0 - 1) * n + (j - 1)] - u[i0] - v[j];
            if (cur < minv[j]) {
              minv[j] = cur;
              way[j] = j0;
            }
            if (minv[j] < delta) {
              delta = minv[j];
              j1 = j;
            }
          }
        for (int j = 0; j <= n; ++j)
          if (used[j]) {
            u[p[j]] += delta;
            v[j] -= delta;
          } else {
            minv[j] -= delta;
          }
        j0 = j1;
      } while (p[j0] != 0);
      do {
        const int j1 = way[j0];
        p[j0] = p[j1];
        j0 = j1;
      } while (j0);
    }
    int total = 0;
    for (int j = 1; j <= n; ++j) total += cost[(p[j] - 1) * n + (j - 1)];
    return total;
  }
};

struct PushRules {
  const Puzzle& p;
  int n;
  std::vector<int> goals;
  std::vector<std::vector<int>> dist;  // per goal
  std::vector<std::uint8_t> dead;
  std::vector<std::uint8_t> box_at;
  std::vector<std::uint8_t> occupied;  // wall or box
  Region region;
  std::vector<std::uint64_t> zobrist_box;
  std::vector<int> cost;
  Matching matching;
  // Freeze test scratch.
  std::vector<std::uint8_t> held;
  std::vector<int> frozen_list;

  explicit PushRules(const Puzzle& puzzle) : p(puzzle), n(static_cast<int>(puzzle.boxes.size())), region(puzzle.size()) {
    for (int i = 0; i < p.size(); ++i)
      if (p.goal[i]) goals.push_back(i);
    for (int g : goals) dist.push_back(push_distances(p, g));
    dead.assign(static_cast<size_t>(p.size()), 1);
    for (int i = 0; i < p.size(); ++i)
      for (const auto& d : dist)
        if (d[i] < unreachable) dead[i] = 0;
    box_at.assign(static_cast<size_t>(p.size()), 0);
    occupied = p.wall;
    held.assign(static_cast<size_t>(p.size()), 0);
    std::mt19937_64 rng(0x5eed5eedULL);
    for (int i = 0; i < p.size(); ++i) {
      zobrist_box.push_back(rng());
    }
    cost.resize(static_cast<size_t>(n * n));
  }

  // Lower bound on the pushes still needed, or `unreachable`.
  int lower_bound(const std::uint16_t* boxes) {
    if (static_cast<int>(goals.size()) != n) return unreachable;  // more goals than boxes: not handled here
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) cost[i * n + j] = std::min(dist[j][boxes[i]], unreachable);
    const int total = matching.solve(cost, n);
    return total >= unreachable ? unreachable : total;
  }

  // Marks the player's region around the boxes placed; returns its
  // smallest cell.
  int reach(int from) {
    return region.mark(from, p.offset, [this](int y) { return occupied[y] != 0; });
  }

  // Whether the player can walk from `from` to `to` around the boxes placed.
  bool connected(int from, int to) {
    return region.connects(from, to, p.offset, [this](int y) { return occupied[y] != 0; });
  }

  void put_box(int x, int there) {
    box_at[x] = static_cast<std::uint8_t>(there);
    occupied[x] = static_cast<std::uint8_t>(there | p.wall[x]);
  }

  // The pushes open to the player in the area last reached, with `boxes`
  // placed: (box index, direction), none onto a dead cell.
  void open_pushes(const std::uint16_t* boxes, std::vector<std::pair<int, int>>& out) const {
    out.clear();
    for (int i = 0; i < n; ++i)
      for (int d = 0; d < 4; ++d) {
        const int b = boxes[i], to = b + p.offset[d];
        if (region.contains(b - p.offset[d]) && !p.wall[to] && !box_at[to] && !dead[to]) out.push_back({i, d});
      }
  }

  bool solid(int x) const { return p.wall[x] || held[x]; }

  bool blocked(int x, int axis) {
    const int a = x - p.offset[axis], b = x + p.offset[axis];
    if (solid(a) || solid(b)) return true;
    if (dead[a] && dead[b]) return true;
    if (box_at[a] && frozen(a)) return true;
    if (box_at[b] && frozen(b)) return true;
    return false;
  }

  // Whether the box at x can never move again (boxes under test count as
  // wall while their neighbours are looked at).
  bool frozen(int x) {
    const size_t mark = frozen_list.size();
    held[x] = 1;
    const bool result = blocked(x, 0) && blocked(x, 1);
    held[x] = 0;
    if (result)
      frozen_list.push_back(x);
    else
      frozen_list.resize(mark);
    return result;
  }

  // After a push onto x: a frozen group with a box off its goal can never be
  // solved.
  bool freeze_deadlock(int x) {
    frozen_list.clear();
    if (!frozen(x)) return false;
    for (int b : frozen_list)
      if (!p.goal[b]) return true;
    return false;
  }
};

}  // namespace stages::detail
