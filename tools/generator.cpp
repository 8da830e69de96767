/*
 * Makes stages backwards. A random room is walled and pruned to one connected floor, goals are
 * placed, and a breadth-first search of pulls from the solved position finds starts; the deepest
 * ones become candidates. Each candidate is scored from its pull path, or checked by the solver or
 * the exact measures, and the best one over all attempts is kept. With trim, floor that the
 * fewest-moves solution never enters is walled off afterwards, as long as the measures still hold.
 * Every random choice comes from one seeded generator, so a seed gives the same rooms each run.
 */
#include "tools/generator.h"

#include <algorithm>
#include <set>
#include <vector>

#include "tools/grid_search.h"
#include "tools/metrics.h"
#include "tools/solver.h"

namespace stages {

namespace {

// splitmix64: the same numbers on every platform.
struct Random {
  // Advances by a fixed step on every call; the output is a mix of this counter.
  std::uint64_t state;
  explicit Random(std::uint64_t seed) : state(seed) {
    // Mixed once, so that neighbouring seeds do not give shifted sequences.
    state = next() ^ 0x632BE59BD9B4E019ULL;
  }
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // n of 1, 0 or below gives 0, so no division by zero; otherwise the remainder of next() by n.
  int below(int n) { return n <= 1 ? 0 : static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // Both ends are included: between(1, 4) draws one of 4 values.
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  // True for 70 of the 100 values when percent is 70.
  bool chance(int percent) { return below(100) < percent; }
};

// Grid of the room with its outer wall: 1 wall, 0 floor.
struct Room {
  // A 7 x 5 interior gives width 9 and height 7, since the outer wall adds one cell on each side.
  int width = 0, height = 0;  // with the wall
  std::vector<std::uint8_t> wall;
  // Index steps to the four neighbours for this padded width; thanks to the wall ring, every
  // interior cell plus any step stays inside the grid.
  int off[4] = {};
  int size() const { return width * height; }
};

// Starts all wall and opens the w x h interior, then cuts corners, adds obstacles and fills dead
// ends; keeping only the largest component comes last, so the floor handed on is always connected.
Room build_room(Random& rnd, int w, int h, int min_density = 6, int max_density = 13) {
  Room room;
  room.width = w + 2;
  room.height = h + 2;
  set_step_offsets(room.off, room.width);
  room.wall.assign(static_cast<size_t>(room.size()), 1);
  for (int r = 1; r <= h; ++r)
    for (int c = 1; c <= w; ++c) room.wall[r * room.width + c] = 0;
  // Writes only inside the interior, so the outer ring stays wall and bars reaching past the edge
  // are cut short.
  auto set_wall = [&](int r, int c) {
    if (r >= 1 && r <= h && c >= 1 && c <= w) room.wall[r * room.width + c] = 1;
  };
  // Corners and edges cut away, so the outline is not a plain rectangle.
  const int cuts = rnd.between(1, 4);
  for (int k = 0; k < cuts; ++k) {
    // For w = 9 a cut is 1 to 3 columns wide.
    const int cw = rnd.between(1, std::max(1, w / 3)), ch = rnd.between(1, std::max(1, h / 3));
    const int corner = rnd.below(4);
    // Bit 0 of the corner picks the bottom edge and bit 1 the right one: with h = 6 and ch = 2, a
    // bottom cut covers rows 5 and 6.
    const int r0 = corner & 1 ? h - ch + 1 : 1, c0 = corner & 2 ? w - cw + 1 : 1;
    for (int r = r0; r < r0 + ch; ++r)
      for (int c = c0; c < c0 + cw; ++c) set_wall(r, c);
  }
  // Obstacles inside: single blocks, short bars and corners.
  const int obstacles = (w * h) * rnd.between(min_density, max_density) / 100;
  for (int k = 0; k < obstacles; ++k) {
    // Starts keep off the interior's first row and column; max keeps the range from being empty
    // when the room is under 3 cells across.
    const int r = rnd.between(2, std::max(2, h - 1)), c = rnd.between(2, std::max(2, w - 1));
    set_wall(r, c);
    switch (rnd.below(5)) {
      case 0: set_wall(r, c + 1); break;
      case 1: set_wall(r + 1, c); break;
      case 2: set_wall(r, c + 1), set_wall(r + 1, c); break;
      case 3: set_wall(r, c + 1), set_wall(r, c + 2); break;
      default: break;
    }
  }
  // Most dead ends filled in.
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 0; i < room.size(); ++i) {
      if (room.wall[i]) continue;
      int walls = 0;
      for (int d = 0; d < 4; ++d) walls += room.wall[i + room.off[d]];
      if (walls >= 3 && rnd.chance(70)) {
        room.wall[i] = 1;
        changed = true;
      }
    }
  }
  // Keep the largest connected floor.
  std::vector<int> comp(static_cast<size_t>(room.size()), -1);
  // Each unlabelled floor cell starts a flood fill with a new label; a strict comparison means the
  // first component found wins a tie in size.
  int best = -1, best_size = 0, count = 0;
  for (int i = 0; i < room.size(); ++i) {
    if (room.wall[i] || comp[i] >= 0) continue;
    std::vector<int> queue{i};
    comp[i] = count;
    for (size_t head = 0; head < queue.size(); ++head)
      for (int d = 0; d < 4; ++d) {
        const int y = queue[head] + room.off[d];
        if (!room.wall[y] && comp[y] < 0) {
          comp[y] = count;
          queue.push_back(y);
        }
      }
    if (static_cast<int>(queue.size()) > best_size) {
      best_size = static_cast<int>(queue.size());
      best = count;
    }
    ++count;
  }
  // Every floor cell outside the largest component becomes wall.
  for (int i = 0; i < room.size(); ++i)
    if (!room.wall[i] && comp[i] != best) room.wall[i] = 1;
  return room;
}

// The room as a layout: walls that touch no floor (8 neighbours) become the
// empty outside when the outside reaches them.
Layout room_layout(const Room& room) {
  // Starts all wall and copies the floor in; a wall is marked near_floor when any of its eight
  // neighbours is floor.
  Layout layout(room.width, room.height, wall_cell);
  std::vector<std::uint8_t> near_floor(static_cast<size_t>(room.size()), 0);
  for (int r = 0; r < room.height; ++r)
    for (int c = 0; c < room.width; ++c) {
      if (!room.wall[r * room.width + c]) {
        layout.at(r, c) = floor_cell;
        continue;
      }
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int rr = r + dr, cc = c + dc;
          if (rr >= 0 && cc >= 0 && rr < room.height && cc < room.width && !room.wall[rr * room.width + cc]) near_floor[r * room.width + c] = 1;
        }
    }
  std::vector<int> queue;
  std::vector<std::uint8_t> outside(static_cast<size_t>(room.size()), 0);
  for (int r = 0; r < room.height; ++r)
    for (int c = 0; c < room.width; ++c) {
      const int i = r * room.width + c;
      // Only border walls with no floor nearby seed the outside; the flood then spreads over
      // four-neighbour walls that are also not near floor, so it never crosses the ring of walls
      // around the room.
      if ((r == 0 || c == 0 || r == room.height - 1 || c == room.width - 1) && room.wall[i] && !near_floor[i]) {
        outside[i] = 1;
        queue.push_back(i);
      }
    }
  for (size_t head = 0; head < queue.size(); ++head) {
    const int i = queue[head], r = i / room.width, c = i % room.width;
    // The four neighbours are left, up, right and down; out-of-grid ones are skipped below.
    const int nr[4] = {r, r - 1, r, r + 1}, nc[4] = {c - 1, c, c + 1, c};
    for (int d = 0; d < 4; ++d) {
      if (nr[d] < 0 || nc[d] < 0 || nr[d] >= room.height || nc[d] >= room.width) continue;
      const int j = nr[d] * room.width + nc[d];
      if (!outside[j] && room.wall[j] && !near_floor[j]) {
        outside[j] = 1;
        queue.push_back(j);
      }
    }
  }
  for (int i = 0; i < room.size(); ++i)
    if (outside[i]) layout.cells[static_cast<size_t>(i)] = floor_cell;
  return layout;
}

// A breadth-first search of pulls. States live in parallel arrays under one index, with n sorted
// box cells per state in pool. The player is stored as the smallest cell of its region, so
// positions that reach each other count as one state.
struct PullSearch {
  const Room& room;
  int n;
  std::vector<std::uint16_t> pool;  // n boxes per state, sorted
  std::vector<std::uint16_t> player;
  std::vector<std::uint32_t> parent;
  std::vector<std::uint16_t> depth;
  // The forward push that this pull undoes goes from push_from to push_to: the pull drew the box
  // from push_to to push_from.
  std::vector<std::uint16_t> push_from, push_to;  // the forward push this pull undoes
  std::vector<std::uint64_t> hashes;
  // Open addressing over a power-of-two size: each slot holds a state index plus one, and 0 marks
  // an empty slot.
  std::vector<std::uint32_t> table;
  // Random keys per cell, one for a box and one for the player; drawn from a fixed seed, so hashes
  // are the same in every run.
  std::vector<std::uint64_t> zb, zp;
  std::vector<std::uint8_t> box_at;
  Region region;
  bool complete = false;

  PullSearch(const Room& r, int boxes) : room(r), n(boxes), table(1 << 16, 0), region(r.size()) {
    Random z(0xabcdef);
    for (int i = 0; i < room.size(); ++i) {
      zb.push_back(z.next());
      zp.push_back(z.next());
    }
    box_at.assign(static_cast<size_t>(room.size()), 0);
  }

  // Marks the player's region around the boxes in box_at; returns its
  // smallest cell.
  int reach(int from) {
    // Walls and boxes block the region.
    return region.mark(from, room.off, [&](int y) { return room.wall[y] || box_at[y]; });
  }

  // Adds a state unless known; returns whether it was new.
  bool add(const std::uint16_t* boxes, int who, std::uint32_t from, int d, int pf, int pt) {
    // XOR of the player's key and one key per box, so the same set of boxes gives the same hash
    // whatever order they are listed in.
    std::uint64_t h = zp[who];
    for (int i = 0; i < n; ++i) h ^= zb[boxes[i]];
    size_t mask = table.size() - 1, i = h & mask;
    // Linear probing; a match needs the same hash, the same player cell and the same boxes.
    for (; table[i]; i = (i + 1) & mask) {
      const std::uint32_t k = table[i] - 1;
      if (hashes[k] == h && player[k] == who && std::equal(boxes, boxes + n, &pool[static_cast<size_t>(k) * n])) return false;
    }
    const auto index = static_cast<std::uint32_t>(player.size());
    table[i] = index + 1;
    pool.insert(pool.end(), boxes, boxes + n);
    player.push_back(static_cast<std::uint16_t>(who));
    parent.push_back(from);
    depth.push_back(static_cast<std::uint16_t>(d));
    push_from.push_back(static_cast<std::uint16_t>(pf));
    push_to.push_back(static_cast<std::uint16_t>(pt));
    hashes.push_back(h);
    // The table grows once states exceed half its slots: at 32769 states with 65536 slots.
    if (player.size() * 2 > table.size()) grow_state_table(table, hashes);
    return true;
  }

  // The player stands on p beside box b; p must be in the player's region and q, one more step the
  // same way, must be free. The player steps to q and draws the box from b into p.
  void expand(std::uint32_t k) {
    std::vector<std::uint16_t> current(static_cast<size_t>(n)), child(static_cast<size_t>(n));
    std::copy_n(&pool[static_cast<size_t>(k) * n], n, current.begin());
    for (int i = 0; i < n; ++i) box_at[current[i]] = 1;
    reach(player[k]);
    // The region is copied because reach() below marks the child's region and overwrites
    // region.seen.
    const std::uint32_t here = region.stamp;
    const std::vector<std::uint32_t> in_region(region.seen);
    for (int i = 0; i < n; ++i)
      for (int d = 0; d < 4; ++d) {
        // The player next to the box steps back and draws it along.
        const int b = current[i], p = b + room.off[d], q = p + room.off[d];
        if (in_region[p] != here || room.wall[q] || box_at[q]) continue;
        // The box is moved for a moment to find the child's player region, then put back for the
        // next pull.
        box_at[b] = 0;
        box_at[p] = 1;
        const int who = reach(q);
        box_at[p] = 0;
        box_at[b] = 1;
        std::copy(current.begin(), current.end(), child.begin());
        // The child's boxes stay sorted, so equal box sets compare equal in add().
        move_box_sorted(child.data(), n, i, p);
        // Without a beam, a state is first added at its least depth: the fewest pushes that solve
        // it from there.
        add(child.data(), who, k, depth[k] + 1, p, b);
      }
    for (int i = 0; i < n; ++i) box_at[current[i]] = 0;
  }

  // Breadth-first from the solved states, layer by layer. With a beam, only
  // `beam` states of each layer (drawn at random) are taken further, and
  // the depths are then only upper bounds.
  void run(const std::vector<int>& goals, std::size_t cap, std::size_t beam, int max_depth, Random& rnd) {
    // The boxes stand on the goals while the solved states' regions are marked.
    std::vector<std::uint16_t> boxes(goals.begin(), goals.end());
    std::sort(boxes.begin(), boxes.end());
    for (int b : boxes) box_at[b] = 1;
    // The player may finish in any separate area.
    for (int i = 0; i < room.size(); ++i) {
      if (room.wall[i] || box_at[i]) continue;
      const int least = reach(i);
      if (least == i) add(boxes.data(), least, UINT32_MAX, 0, 0, 0);
    }
    for (int b : boxes) box_at[b] = 0;
    // Pushes from each cell to the nearest goal, other boxes ignored.
    std::vector<int> nearest(static_cast<size_t>(room.size()), 1 << 20);
    std::vector<int> order(goals.begin(), goals.end());
    for (int g : goals) nearest[g] = 0;
    for (size_t head = 0; head < order.size(); ++head)
      for (int d = 0; d < 4; ++d) {
        const int b = order[head], a = b - room.off[d];
        if (a < 0 || a - room.off[d] < 0 || a - room.off[d] >= room.size()) continue;
        if (!room.wall[a] && !room.wall[a - room.off[d]] && nearest[a] > nearest[b] + 1) {
          nearest[a] = nearest[b] + 1;
          order.push_back(a);
        }
      }
    std::vector<std::uint32_t> frontier;
    for (std::uint32_t k = 0; k < player.size(); ++k) frontier.push_back(k);
    bool sampled = false;
    for (int layer = 0; !frontier.empty(); ++layer) {
      // Both the depth limit and the cap return before the end, so complete stays false.
      if (layer >= max_depth) return;
      const auto layer_start = static_cast<std::uint32_t>(player.size());
      for (std::uint32_t k : frontier) {
        // The cap is checked before each expansion, so one expansion's children may carry the
        // count past it.
        if (player.size() >= cap) return;
        expand(k);
      }
      frontier.clear();
      for (auto k = layer_start; k < player.size(); ++k) frontier.push_back(k);
      // Sorted ascending on minus four times the distance plus a draw from 0 to 7, so the furthest
      // states come first; the draw can swap states whose distances differ by one.
      if (beam && frontier.size() > beam) {
        // Half the beam goes on with the starts whose boxes stand furthest
        // from the goals, the other half is drawn at random.
        std::vector<std::pair<int, std::uint32_t>> keyed;
        for (auto k : frontier) {
          int far = 0;
          for (int i = 0; i < n; ++i) far += std::min(nearest[pool[static_cast<size_t>(k) * n + i]], 1000);
          keyed.push_back({-(far * 4 + rnd.below(8)), k});
        }
        std::sort(keyed.begin(), keyed.end());
        const size_t keep = beam / 2;
        // A partial shuffle: with beam 100, the first 50 by distance stay, and places 50 to 99 are
        // drawn from all the rest.
        for (size_t i = keep; i < beam; ++i) std::swap(keyed[i], keyed[i + static_cast<size_t>(rnd.below(static_cast<int>(keyed.size() - i)))]);
        frontier.clear();
        for (size_t i = 0; i < beam; ++i) frontier.push_back(keyed[i].second);
        sampled = true;
      }
    }
    // Exact only when the search ran out of states without a beam cutting a layer.
    complete = !sampled;
  }

  // Box lines of the forward solution along the parent chain.
  int lines(std::uint32_t k) const {
    int count = 0, last_to = -1, last_dir = 0;
    for (; parent[k] != UINT32_MAX; k = parent[k]) {
      const int dir = push_to[k] - push_from[k];
      if (!(push_from[k] == last_to && dir == last_dir)) ++count;
      last_to = push_to[k];
      last_dir = dir;
    }
    return count;
  }
};

// Goals on distinct floor cells drawn at random.
std::vector<int> scattered_goals(const std::vector<int>& floor, int n, Random& rnd) {
  std::vector<int> goals;
  while (static_cast<int>(goals.size()) < n) {
    const int g = floor[static_cast<size_t>(rnd.below(static_cast<int>(floor.size())))];
    if (std::find(goals.begin(), goals.end(), g) == goals.end()) goals.push_back(g);
  }
  return goals;
}

// Goals in a group, so that the order of filling them matters: the first
// goal half the time in a nook (a cell with two or more walls beside it),
// each next one mostly beside a goal already placed.
std::vector<int> grouped_goals(const Room& room, const std::vector<int>& floor, int n, Random& rnd) {
  std::vector<int> nooks;
  for (int x : floor) {
    int walls = 0;
    for (int d = 0; d < 4; ++d) walls += room.wall[x + room.off[d]];
    if (walls >= 2) nooks.push_back(x);
  }
  const auto& first_from = !nooks.empty() && rnd.chance(50) ? nooks : floor;
  std::vector<int> goals{first_from[static_cast<size_t>(rnd.below(static_cast<int>(first_from.size())))]};
  while (static_cast<int>(goals.size()) < n) {
    std::vector<int> beside;
    for (int g : goals)
      for (int d = 0; d < 4; ++d) {
        const int x = g + room.off[d];
        if (!room.wall[x] && std::find(goals.begin(), goals.end(), x) == goals.end() && std::find(beside.begin(), beside.end(), x) == beside.end())
          beside.push_back(x);
      }
    const auto& from = !beside.empty() && rnd.chance(75) ? beside : floor;
    const int g = from[static_cast<size_t>(rnd.below(static_cast<int>(from.size())))];
    if (std::find(goals.begin(), goals.end(), g) == goals.end()) goals.push_back(g);
  }
  return goals;
}

// The share of the floor that a solution never uses: no box stands there
// and the player never steps there.
double unused_share(const Layout& layout, const std::string& moves, int floor) {
  return floor ? static_cast<double>(solution_use(layout, moves).unused_floor()) / floor : 0;
}

// The layout with its walls tidied after floor was walled off: a wall with
// no floor of the room among its eight neighbours becomes the empty
// outside when the outside reaches it; unreachable floor becomes wall.
Layout tidy_walls(const Layout& layout) {
  const Puzzle p(layout);
  const int w = layout.width, h = layout.height;
  auto inside = [&](int r, int c) { return r >= 0 && c >= 0 && r < h && c < w && !p.wall[p.cell(r, c)]; };
  std::vector<std::uint8_t> needed(static_cast<size_t>(w * h), 0), outside(static_cast<size_t>(w * h), 0);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) needed[static_cast<size_t>(r * w + c)] |= inside(r + dr, c + dc) ? 1 : 0;
  std::vector<int> queue;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      if ((r == 0 || c == 0 || r == h - 1 || c == w - 1) && !needed[static_cast<size_t>(r * w + c)]) {
        outside[static_cast<size_t>(r * w + c)] = 1;
        queue.push_back(r * w + c);
      }
  for (size_t head = 0; head < queue.size(); ++head) {
    const int r = queue[head] / w, c = queue[head] % w;
    const int nr[4] = {r, r - 1, r, r + 1}, nc[4] = {c - 1, c, c + 1, c};
    for (int d = 0; d < 4; ++d) {
      if (nr[d] < 0 || nc[d] < 0 || nr[d] >= h || nc[d] >= w) continue;
      const int j = nr[d] * w + nc[d];
      if (!outside[static_cast<size_t>(j)] && !needed[static_cast<size_t>(j)]) {
        outside[static_cast<size_t>(j)] = 1;
        queue.push_back(j);
      }
    }
  }
  Layout out = layout;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      if (!inside(r, c)) out.at(r, c) = outside[static_cast<size_t>(r * w + c)] ? floor_cell : wall_cell;
  return trimmed(out);
}

// Interleaving first, then the detour; dead floor past a half and floor
// that the solution never uses count against.
double measured_score(const StageFigures& f, double unused, int on_goal) {
  return 10.0 * f.interleave + 2.5 * f.detour - 40.0 * std::max(0.0, f.dead_fraction - 0.5) - 20.0 * unused - 3.0 * on_goal;
}

}  // namespace

// Returns the layout unchanged when its own measures are incomplete. A trial holds when it keeps
// the same pushes, no less interleave or detour, and does not turn greedy. Each round solves
// again, since walling cells changes the fewest-moves solution. A refused cell is never tried
// again, and the loop ends once a round walls nothing.
Layout trim_unused_floor(const Layout& layout, const MeasureOptions& measure_options, std::size_t solve_states) {
  const StageFigures base = measure_stage(layout, measure_options);
  if (!base.complete()) return layout;
  auto holds = [&](const Layout& trial) {
    const StageFigures f = measure_stage(trial, measure_options);
    return f.complete() && f.pushes == base.pushes && f.interleave >= base.interleave && f.detour >= base.detour && (base.greedy || !f.greedy);
  };
  SolveOptions solve_options;
  solve_options.fewest_moves = true;
  solve_options.seconds = 1e9;  // bounded by the state count alone
  solve_options.max_states = solve_states;
  Layout current = layout;
  std::set<std::pair<int, int>> refused;
  for (;;) {
    const SolveResult solved = solve(current, solve_options);
    if (solved.status != SolveResult::solved) break;
    std::vector<std::pair<int, int>> cells;
    for (const auto& cell : solution_use(current, solved.moves).unused_cells)
      if (!refused.count(cell)) cells.push_back(cell);
    if (cells.empty()) break;
    // All at once when the measures hold; else one cell at a time.
    Layout all = current;
    for (auto [r, c] : cells) all.at(r, c) = wall_cell;
    if (holds(all)) {
      current = all;
      continue;
    }
    bool walled = false;
    for (const auto& cell : cells) {
      Layout trial = current;
      trial.at(cell.first, cell.second) = wall_cell;
      if (holds(trial)) {
        current = trial;
        walled = true;
      } else {
        refused.insert(cell);
      }
    }
    if (!walled) break;
  }
  return tidy_walls(current);
}

// The same seed and size always give the same room.
Layout make_room(std::uint64_t seed, int width, int height) {
  Random rnd(seed);
  return room_layout(build_room(rnd, width, height));
}

Generated generate(const GenerateOptions& options) {
  Random rnd(options.seed);
  Generated best;
  const int n = options.boxes;
  const bool beam = options.beam > 0;
  const bool measuring = options.measure;
  SolveOptions solve_options;
  solve_options.seconds = options.solve_seconds;
  solve_options.max_states = options.solve_states;
  solve_options.weight = options.solve_weight;
  // Every attempt draws a new size, room and goals and runs a fresh search; the generator is
  // shared, so attempts differ while the whole sequence follows the seed.
  for (int attempt = 0; attempt < options.attempts; ++attempt) {
    const int w = rnd.between(options.min_width, options.max_width), h = rnd.between(options.min_height, options.max_height);
    const Room room = build_room(rnd, w, h, options.min_density, options.max_density);
    std::vector<int> floor;
    for (int i = 0; i < room.size(); ++i)
      if (!room.wall[i]) floor.push_back(i);
    // Four boxes need at least 18 floor cells.
    if (static_cast<int>(floor.size()) < 3 * n + 6) continue;
    if (options.max_floor > 0 && static_cast<int>(floor.size()) > options.max_floor) continue;
    const std::vector<int> goals = options.grouped_goals > 0 && rnd.chance(options.grouped_goals) ? grouped_goals(room, floor, n, rnd)
                                                                                                   : scattered_goals(floor, n, rnd);
    std::vector<std::uint8_t> is_goal(static_cast<size_t>(room.size()), 0);
    for (int g : goals) is_goal[g] = 1;
    PullSearch search(room, n);
    search.run(goals, options.state_cap, options.beam, options.max_depth, rnd);
    int deepest = 0;
    for (auto d : search.depth) deepest = std::max<int>(deepest, d);
    // Depth 0 everywhere means no pull was possible: no start to offer.
    if (deepest == 0) continue;
    // The deepest starts, best first by their pull path.
    struct Candidate {
      double score;
      std::uint32_t k;
    };
    std::vector<Candidate> candidates;
    // Starts within this many layers of the deepest are candidates: 6 with a beam, reach= when
    // measuring, else 2.
    const int reach_back = beam ? 6 : measuring ? options.reach_back : 2;
    for (std::uint32_t k = 0; k < search.player.size(); ++k) {
      if (search.depth[k] + reach_back < deepest) continue;
      const std::uint16_t* boxes = &search.pool[static_cast<size_t>(k) * n];
      int on_goal = 0;
      for (int i = 0; i < n; ++i) on_goal += is_goal[boxes[i]];
      // Depth 20, 7 lines and one box on a goal score 20 + 14 − 3 = 31, plus a tie-breaking draw
      // under 0.1.
      candidates.push_back({search.depth[k] + 2.0 * search.lines(k) - 3.0 * on_goal + rnd.below(100) / 1000.0, k});
    }
    // Highest score first; equal scores go by state index, so the order does not hang on the sort.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score || (a.score == b.score && a.k < b.k); });
    int tried = 0;
    for (const auto& candidate : candidates) {
      // In plain mode the first usable candidate is taken, and only when it beats the best of
      // earlier attempts.
      if (!beam && !measuring && best.found && candidate.score <= best.score) break;
      // beam_checks bounds the candidates that cost a solver or measure run.
      if ((beam || measuring) && tried >= options.beam_checks) break;
      const std::uint32_t k = candidate.k;
      const std::uint16_t* boxes = &search.pool[static_cast<size_t>(k) * n];
      // box_at is cleared again right after, because every later expansion and reach expects it
      // empty.
      for (int i = 0; i < n; ++i) search.box_at[boxes[i]] = 1;
      search.reach(search.player[k]);
      for (int i = 0; i < n; ++i) search.box_at[boxes[i]] = 0;
      // The player starts on a plain floor cell of its area.
      std::vector<int> spots;
      // Any cell of the region is the same start to the search, so the player's cell is drawn
      // among those that are not goals.
      for (int x : search.region.cells)
        if (!is_goal[x]) spots.push_back(x);
      if (spots.empty()) continue;
      const int start = spots[static_cast<size_t>(rnd.below(static_cast<int>(spots.size())))];
      Layout layout = room_layout(room);
      auto put = [&](int i, std::int8_t v) { layout.cells[static_cast<size_t>(i)] = v; };
      for (int g : goals) put(g, goal_cell);
      int on_goal = 0;
      for (int i = 0; i < n; ++i) {
        put(boxes[i], is_goal[boxes[i]] ? box_on_goal_cell : box_cell);
        on_goal += is_goal[boxes[i]];
      }
      put(start, player_cell);
      layout = trimmed(layout);
      Generated g;
      g.found = true;
      g.layout = layout;
      // Exact only when the pull search was complete.
      g.exact = search.complete;
      g.attempt = attempt;
      // The solver's solution and its figures; false when it gave up.
      auto take_solution = [&] {
        const SolveResult solved = solve(layout, solve_options);
        if (solved.status != SolveResult::solved) return false;
        const ReplayResult r = replay(layout, solved.moves);
        g.pushes = r.pushes;
        g.box_lines = r.box_lines;
        g.moves = r.moves;
        g.solution = solved.moves;
        return true;
      };
      if (measuring) {
        // The rough pull score picked the candidate; the exact measures decide.
        ++tried;
        MeasureOptions measure_options;
        measure_options.push_states = options.solve_states;
        measure_options.run_states = options.run_states;
        g.figures = measure_stage(layout, measure_options);
        // Incomplete measures, a greedy stage or too little interleave rule the candidate out
        // before any solving.
        if (!g.figures.complete() || g.figures.greedy || g.figures.interleave < options.min_interleave) continue;
        if (!take_solution()) continue;
        // With trim, a candidate whose solution leaves some box unmoved is skipped.
        if (options.trim && solution_use(layout, g.solution).still_boxes > 0) continue;
        g.score = measured_score(g.figures, unused_share(layout, g.solution, g.figures.floor), on_goal);
      } else if (beam) {
        // Pull depths are only bounds here: the solver tells the fewest pushes.
        ++tried;
        if (!take_solution()) continue;
        // The solver's pushes replace the pull depth, and the moves break near ties.
        g.score = g.pushes + 2.0 * g.box_lines - 3.0 * on_goal + g.moves / 100.0;
      } else {
        // Plain mode trusts the pull search: its depth stands for the pushes, with no solver run.
        g.pushes = search.depth[k];
        g.box_lines = search.lines(k);
        g.score = candidate.score;
      }
      if (!best.found || g.score > best.score) best = g;
      if (!beam && !measuring) break;
    }
  }
  // Trimming happens once, after all attempts. The solution is cleared because it belongs to the
  // untrimmed layout, so the layout is solved again below.
  if (best.found && options.trim) {
    MeasureOptions measure_options;
    measure_options.push_states = options.solve_states;
    measure_options.run_states = options.run_states;
    best.layout = trim_unused_floor(best.layout, measure_options, options.solve_states);
    best.figures = measure_stage(best.layout, measure_options);
    best.solution.clear();
  }
  if (!best.found || !best.solution.empty()) return best;
  // If the solver fails here the solution stays empty, and generate_stage ends with status 1.
  const SolveResult solved = solve(best.layout, solve_options);
  if (solved.status == SolveResult::solved) {
    best.solution = solved.moves;
    const ReplayResult r = replay(best.layout, solved.moves);
    best.moves = r.moves;
    best.box_lines = r.box_lines;
  }
  return best;
}

}  // namespace stages
