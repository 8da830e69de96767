/*
 * Measures how hard a box-pushing stage is, and compares the stages of a set. lone_box_search is a
 * breadth-first search over one box's cell and the player's area; it gives matching_bound its
 * per-box push costs and greedy_solvable its nearest goals. fewest_runs is a best-first search
 * over whole positions, using the PushRules box placement, freeze test and matching bound.
 * measure_stage gathers these figures with the solver's push count. measure_set compares the
 * floors, box groups and goals of stages, and rank-correlates stage number with difficulty and
 * solver effort. Several functions borrow a `blocked` vector or a PushRules box placement, set
 * cells for one step and then restore them.
 */
#include "tools/metrics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <unordered_set>

#include "tools/grid_search.h"
#include "tools/push_rules.h"
#include "tools/solver.h"

namespace stages {

namespace {

using namespace detail;

// One box pushed on its own: the other boxes stand still (they are in
// `blocked` with the walls), the player walks round them.
struct LoneState {
  // depth is the number of pushes from the start state, and is the fewest because states are
  // visited in breadth-first order.
  int box, player, depth;  // player: the smallest cell of the player's area
};

// Expects blocked[box] to be clear, since area() resets the box cell to 0 after each mark. Region
// is scratch: when this returns, its marks hold the last state's area, not the first.
std::vector<LoneState> lone_box_search(const Puzzle& p, std::vector<std::uint8_t>& blocked, int box, int player, Region& region) {
  std::vector<LoneState> states;
  // Two player cells in the same area share their smallest cell, so indexing by box*size+least
  // merges them into one state.
  std::vector<std::uint8_t> seen(static_cast<size_t>(p.size() * p.size()), 0);
  auto area = [&](int b, int from) {
    blocked[b] = 1;
    const int least = region.mark(from, p.offset, [&](int y) { return blocked[y] != 0; });
    blocked[b] = 0;
    return least;
  };
  const int first = area(box, player);
  seen[static_cast<size_t>(box * p.size() + first)] = 1;
  states.push_back({box, first, 0});
  for (size_t head = 0; head < states.size(); ++head) {
    const LoneState s = states[head];
    blocked[s.box] = 1;
    // The area() calls for earlier children overwrote the region marks, so this state's area is
    // marked again before region.contains is read.
    region.mark(s.player, p.offset, [&](int y) { return blocked[y] != 0; });
    blocked[s.box] = 0;
    int dirs[4], count = 0;
    for (int d = 0; d < 4; ++d)
      if (region.contains(s.box - p.offset[d]) && !blocked[s.box + p.offset[d]]) dirs[count++] = d;
    for (int k = 0; k < count; ++k) {
      const int to = s.box + p.offset[dirs[k]];
      // After the push the player stands on the box's old cell, so the new area is grown from
      // there.
      const int least = area(to, s.box);
      auto& mark = seen[static_cast<size_t>(to * p.size() + least)];
      if (mark) continue;
      mark = 1;
      states.push_back({to, least, s.depth + 1});
    }
  }
  return states;
}

std::vector<int> goal_cells(const Puzzle& p) {
  std::vector<int> goals;
  for (int i = 0; i < p.size(); ++i)
    if (p.goal[i]) goals.push_back(i);
  return goals;
}

// Transforms of a set of (row, column) cells: turn k of 0..3 quarter turns,
// mirrored or not; shifted so that the smallest row and column are 0.
std::vector<std::pair<int, int>> transformed(const std::vector<std::pair<int, int>>& cells, int form) {
  // Bit 4 of form mirrors columns first, and the low two bits count quarter turns (r, c) -> (c,
  // -r). For example, {(0,0),(0,1)} under form 1 becomes {(0,0),(1,0)}, so a horizontal pair turns
  // vertical. The sort lets equal shapes compare equal as lists.
  std::vector<std::pair<int, int>> out;
  for (auto [r, c] : cells) {
    if (form & 4) c = -c;
    for (int k = 0; k < (form & 3); ++k) {
      const int nr = c, nc = -r;
      r = nr, c = nc;
    }
    out.push_back({r, c});
  }
  int top = INT_MAX, left = INT_MAX;
  for (auto [r, c] : out) top = std::min(top, r), left = std::min(left, c);
  for (auto& [r, c] : out) r -= top, c -= left;
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<int, int>> floor_cells(const Layout& layout) {
  const Puzzle p(layout);
  std::vector<std::pair<int, int>> cells;
  for (int r = 0; r < layout.height; ++r)
    for (int c = 0; c < layout.width; ++c)
      if (!p.wall[p.cell(r, c)]) cells.push_back({r, c});
  return cells;
}

}  // namespace

// Example: interleave 2, detour 8 and 4 boxes give 2 + 2 + 1 = 5.
double difficulty_of(int interleave, int detour, int boxes) { return interleave + detour / 4.0 + (boxes - 2) / 2.0; }

// blocked holds only the walls, so the other boxes are ignored. Only the start player cell shapes
// each box's reachable pushes.
int matching_bound(const Layout& layout) {
  const Puzzle p(layout);
  PushRules rules(p);
  const int n = rules.n;
  // The matching needs as many goals as boxes. Otherwise there is no bound and the result is -1.
  if (static_cast<int>(rules.goals.size()) != n) return -1;
  std::vector<std::uint8_t> blocked = p.wall;
  Region region(p.size());
  std::vector<int> cost(static_cast<size_t>(n * n), unreachable);
  for (int i = 0; i < n; ++i) {
    // Pairs never reached keep the cost `unreachable`, so any matching that must use one sums to
    // unreachable or more, and the result is -1.
    for (const LoneState& s : lone_box_search(p, blocked, p.boxes[static_cast<size_t>(i)], p.player, region))
      for (int j = 0; j < n; ++j)
        if (s.box == rules.goals[static_cast<size_t>(j)]) cost[static_cast<size_t>(i * n + j)] = std::min(cost[static_cast<size_t>(i * n + j)], s.depth);
  }
  const int total = rules.matching.solve(cost, n);
  return total >= unreachable ? -1 : total;
}

// A state is the sorted box cells, the player's area and the cell of the box pushed last. The last
// cell matters because pushing the same box again continues a run. Nodes are ordered by runs, then
// pushes, each so far plus its bound. Each node's n box cells sit at pool[index*n], and its hash
// sits at hashes[index].
int fewest_runs(const Layout& layout, std::size_t max_states, int* pushes_out) {
  const Puzzle p(layout);
  PushRules r(p);
  const int n = r.n;
  if (static_cast<int>(r.goals.size()) != n) return -1;
  struct Node {
    std::uint32_t parent;
    // Cells are stored in 16 bits. last == 0 means no push yet.
    std::uint16_t player, last;  // the player's area (smallest cell); the cell of the box pushed last, 0: none
    std::uint16_t runs, pushes;
    std::uint8_t closed;
  };
  std::vector<Node> nodes;
  std::vector<std::uint16_t> pool;
  std::vector<std::uint64_t> hashes;
  // table holds node index + 1, with 0 meaning empty. Its size is a power of two so that h & mask
  // picks a slot.
  std::vector<std::uint32_t> table(1 << 16, 0);
  std::vector<std::uint64_t> z_player, z_last;
  // Fixed seeds make the hashes, and so the search order, the same on every run.
  std::mt19937_64 rng(0x7275ULL);
  for (int i = 0; i < p.size(); ++i) z_player.push_back(rng()), z_last.push_back(rng());
  auto hash_of = [&](const std::uint16_t* b, int player, int last) {
    std::uint64_t h = z_player[player] ^ (last ? z_last[last] : 0);
    for (int i = 0; i < n; ++i) h ^= r.zobrist_box[b[i]];
    return h;
  };
  auto find = [&](std::uint64_t h, const std::uint16_t* b, int player, int last) -> std::int64_t {
    const size_t mask = table.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t e = table[i];
      if (!e) return -static_cast<std::int64_t>(i) - 1;
      const std::uint32_t k = e - 1;
      if (hashes[k] == h && nodes[k].player == player && nodes[k].last == last && std::equal(b, b + n, &pool[static_cast<size_t>(k) * n])) return k;
    }
  };
  // Runs still needed: every box off its goal is pushed at least once, and
  // each of those pushes but one of the box pushed last begins a run.
  auto runs_bound = [&](const std::uint16_t* b, int last) {
    // Example: 3 boxes off goals, with the last pushed box also off its goal, gives 3 - 1 = 2
    // runs.
    int off = 0;
    for (int i = 0; i < n; ++i) off += !p.goal[b[i]];
    return off - (last && !p.goal[last] ? 1 : 0);
  };
  struct Open {
    int fr, fp;  // runs and pushes: so far plus bound
    std::uint32_t node;
    std::uint16_t runs, pushes;
    // Comparisons are reversed so the priority queue's top has the smallest fr, and the smallest
    // fp on ties.
    bool operator<(const Open& o) const { return fr != o.fr ? fr > o.fr : fp > o.fp; }
  };
  std::priority_queue<Open> open;

  std::vector<std::uint16_t> start(p.boxes.begin(), p.boxes.end()), current(static_cast<size_t>(n)), child(static_cast<size_t>(n));
  // The start boxes are placed only for the freeze test, the lower bound and the reach. They are
  // removed again because each expansion places its own boxes.
  for (int b : p.boxes) r.put_box(b, 1);
  bool frozen = false;
  for (int b : p.boxes) frozen = frozen || r.freeze_deadlock(b);
  const int h0 = r.lower_bound(start.data());
  const int player0 = r.reach(p.player);
  for (int b : p.boxes) r.put_box(b, 0);
  if (frozen || h0 >= unreachable) return -1;
  // A parent of UINT32_MAX marks the root.
  nodes.push_back({UINT32_MAX, static_cast<std::uint16_t>(player0), 0, 0, 0, 0});
  pool.insert(pool.end(), start.begin(), start.end());
  hashes.push_back(hash_of(start.data(), player0, 0));
  // The table is empty, so the root's home slot is free.
  table[hashes[0] & (table.size() - 1)] = 1;
  open.push({runs_bound(start.data(), 0), h0, 0, 0, 0});
  std::vector<std::pair<int, int>> moves;
  while (!open.empty()) {
    const Open top = open.top();
    open.pop();
    Node& node = nodes[top.node];
    // Entries are skipped when they are stale: the node was closed, or a cheaper path later
    // changed its runs or pushes.
    if (node.closed || node.runs != top.runs || node.pushes != top.pushes) continue;
    node.closed = 1;
    std::copy_n(&pool[static_cast<size_t>(top.node) * n], n, current.begin());
    // With last = 0, runs_bound counts boxes off goals, so 0 means every box is home.
    if (runs_bound(current.data(), 0) == 0) {
      if (pushes_out) *pushes_out = node.pushes;
      return node.runs;
    }
    if (nodes.size() > max_states) return -1;
    const int runs = node.runs, pushes = node.pushes, last = node.last;
    for (int i = 0; i < n; ++i) r.put_box(current[i], 1);
    // reach marks the node's player area, which open_pushes then reads.
    r.reach(node.player);
    r.open_pushes(current.data(), moves);
    for (auto [i, d] : moves) {
      const int b = current[i], to = b + p.offset[d];
      // The push is applied in PushRules only long enough to run the freeze test, bound and reach.
      // It is undone before the next move, which must see the parent's boxes.
      r.put_box(b, 0);
      r.put_box(to, 1);
      const bool dead_end = r.freeze_deadlock(to);
      int player = 0, lb = unreachable;
      if (!dead_end) {
        std::copy(current.begin(), current.end(), child.begin());
        move_box_sorted(child.data(), n, i, to);
        lb = r.lower_bound(child.data());
        // After the push the player stands on the box's old cell b.
        player = r.reach(b);
      }
      r.put_box(to, 0);
      r.put_box(b, 1);
      if (lb >= unreachable) continue;
      // A box whose cell equals the parent's last push target is the same box moving again, so the
      // push adds no run.
      const int child_runs = runs + (b == last ? 0 : 1), child_pushes = pushes + 1;
      const Open entry{child_runs + runs_bound(child.data(), to), child_pushes + lb, 0, static_cast<std::uint16_t>(child_runs),
                       static_cast<std::uint16_t>(child_pushes)};
      const std::uint64_t h = hash_of(child.data(), player, to);
      const std::int64_t found = find(h, child.data(), player, to);
      if (found >= 0) {
        Node& other = nodes[static_cast<size_t>(found)];
        // An existing node is replaced only when it is strictly better in (runs, pushes) order.
        if (std::pair(child_runs, child_pushes) >= std::pair<int, int>(other.runs, other.pushes)) continue;
        // Reopened: closed is cleared, and the old queue entry becomes stale because its runs or
        // pushes no longer match. player and last are part of the key and stay as they are.
        other = {top.node, other.player, other.last, entry.runs, entry.pushes, 0};
        Open again = entry;
        again.node = static_cast<std::uint32_t>(found);
        open.push(again);
        continue;
      }
      const auto index = static_cast<std::uint32_t>(nodes.size());
      nodes.push_back({top.node, static_cast<std::uint16_t>(player), static_cast<std::uint16_t>(to), entry.runs, entry.pushes, 0});
      pool.insert(pool.end(), child.begin(), child.end());
      hashes.push_back(h);
      // The new node goes into the empty slot that find reported.
      table[static_cast<size_t>(-found - 1)] = index + 1;
      // Keeping the table at most half full keeps probes short and ensures find always meets an
      // empty slot.
      if (nodes.size() * 2 > table.size()) grow_state_table(table, hashes);
      Open fresh = entry;
      fresh.node = index;
      open.push(fresh);
    }
    // The parent's boxes are cleared so the next expansion starts from an empty placement.
    for (int i = 0; i < n; ++i) r.put_box(current[i], 0);
  }
  return -1;
}

// A depth-first search memoised on (sorted boxes, smallest cell of the player area). It returns 1
// when some greedy order succeeds, 0 when none does, and -1 when the state budget ran out first.
int greedy_solvable(const Layout& layout, std::size_t max_states) {
  const Puzzle p(layout);
  const std::vector<int> goals = goal_cells(p);
  if (goals.size() != p.boxes.size()) return 0;
  std::vector<std::uint8_t> blocked = p.wall;
  Region region(p.size());
  std::set<std::vector<int>> seen;
  bool ran_out = false;
  // boxes: sorted cells; player: any cell of the player's area.
  auto solve_from = [&](auto& self, std::vector<int> boxes, int player) -> bool {
    for (int b : boxes) blocked[b] = 1;
    const int least = region.mark(player, p.offset, [&](int y) { return blocked[y] != 0; });
    for (int b : boxes) blocked[b] = 0;
    std::vector<int> key = boxes;
    key.push_back(least);
    // seen is shared by all branches. A state met again returns false, because it has either
    // failed already or is on the current path.
    if (!seen.insert(key).second) return false;
    // The budget counts distinct states. ran_out makes every caller up the recursion stop at once.
    if (seen.size() > max_states) {
      ran_out = true;
      return false;
    }
    bool all_home = true;
    for (int b : boxes) all_home = all_home && p.goal[b];
    if (all_home) return true;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const int box = boxes[i];
      // Boxes on goals are never moved, and that includes boxes that start on a goal.
      if (p.goal[box]) continue;
      for (int b : boxes)
        if (b != box) blocked[b] = 1;
      // The other boxes are blocked and this box is left clear, as lone_box_search expects.
      // `least` is a cell of the current player area.
      std::vector<LoneState> states = lone_box_search(p, blocked, box, least, region);
      for (int b : boxes) blocked[b] = 0;
      // A goal is free when no box of the current state stands on it. The moving box's own cell is
      // never a goal here, since boxes on goals were skipped.
      auto free_goal = [&](int cell) { return p.goal[cell] && std::find(boxes.begin(), boxes.end(), cell) == boxes.end(); };
      int nearest = INT_MAX;
      for (const auto& s : states)
        if (free_goal(s.box)) nearest = std::min(nearest, s.depth);
      if (nearest == INT_MAX) continue;
      for (const auto& s : states) {
        if (s.depth != nearest || !free_goal(s.box)) continue;
        std::vector<int> next = boxes;
        next[i] = s.box;
        // Sorting keeps the memo key the same whatever order the boxes were moved in.
        std::sort(next.begin(), next.end());
        if (self(self, next, s.player)) return true;
        if (ran_out) return false;
      }
    }
    return false;
  };
  const bool yes = solve_from(solve_from, p.boxes, p.player);
  // A success counts even when the budget was hit on another branch. -1 is returned only when no
  // success was found.
  return yes ? 1 : ran_out ? -1 : 0;
}

// Figures whose search fails stay at their defaults of -1, or false for greedy.
StageFigures measure_stage(const Layout& layout, const MeasureOptions& options) {
  StageFigures f;
  const Puzzle p(layout);
  const auto dead = dead_cells(p);
  int dead_count = 0;
  for (int i = 0; i < p.size(); ++i)
    if (!p.wall[i]) ++f.floor, dead_count += dead[i];
  f.boxes = static_cast<int>(p.boxes.size());
  // A stage with no floor gets a dead fraction of 0 instead of a division by zero.
  f.dead_fraction = f.floor ? static_cast<double>(dead_count) / f.floor : 0;
  SolveOptions solve_options;
  // The time limit is effectively unlimited, so only the state count ends the search.
  solve_options.seconds = 1e9;  // bounded by the state count alone: the same answer on any machine
  solve_options.max_states = options.push_states;
  const SolveResult solved = solve(layout, solve_options);
  if (solved.status == SolveResult::solved) {
    f.pushes = solved.pushes;
    f.effort = static_cast<long>(solved.expanded);
  }
  f.bound = matching_bound(layout);
  // The detour needs both P and L.
  if (f.pushes >= 0 && f.bound >= 0) f.detour = f.pushes - f.bound;
  f.runs = fewest_runs(layout, options.run_states);
  if (f.runs >= 0) f.interleave = f.runs - f.boxes;
  const int greedy = greedy_solvable(layout, options.greedy_states);
  f.greedy = greedy == 1;
  f.greedy_known = greedy >= 0;
  // Incomplete stages keep a difficulty of 0.
  if (f.complete()) f.difficulty = difficulty_of(f.interleave, f.detour, f.boxes);
  return f;
}

// Replays moves from the start. Boxes and the player mark their start cells as used. Replay stops
// at the first letter that is not a step or push letter, or at the first impossible move.
SolutionUse solution_use(const Layout& layout, std::string_view moves) {
  const Puzzle p(layout);
  std::vector<std::uint8_t> used(static_cast<size_t>(p.size()), 0);
  std::vector<int> box_at(static_cast<size_t>(p.size()), -1);  // which box stands there
  for (size_t i = 0; i < p.boxes.size(); ++i) {
    used[p.boxes[i]] = 1;
    box_at[p.boxes[i]] = static_cast<int>(i);
  }
  std::vector<std::uint8_t> pushed(p.boxes.size(), 0);
  int at = p.player;
  used[at] = 1;
  for (char m : moves) {
    int d = 0;
    while (d < 4 && m != step_letters[d] && m != push_letters[d]) ++d;
    if (d == 4) break;
    const int to = at + p.offset[d];
    if (p.wall[to]) break;
    if (box_at[to] >= 0) {
      const int beyond = to + p.offset[d];
      if (p.wall[beyond] || box_at[beyond] >= 0) break;
      pushed[static_cast<size_t>(box_at[to])] = 1;
      box_at[beyond] = box_at[to];
      box_at[to] = -1;
      used[beyond] = 1;
    }
    at = to;
    used[at] = 1;
  }
  SolutionUse use;
  for (int r = 0; r < layout.height; ++r)
    for (int c = 0; c < layout.width; ++c)
      if (!p.wall[p.cell(r, c)] && !used[p.cell(r, c)]) use.unused_cells.push_back({r, c});
  // Boxes never pushed count as still, even if they end on a goal.
  for (auto moved : pushed) use.still_boxes += !moved;
  return use;
}

// The Pearson correlation of the ranks. Both vectors must have the same length. An empty input, or
// an input with all values equal, returns 0.
double spearman(const std::vector<double>& a, const std::vector<double>& b) {
  auto ranks = [](const std::vector<double>& v) {
    std::vector<size_t> order(v.size());
    for (size_t i = 0; i < v.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return v[x] < v[y]; });
    std::vector<double> rank(v.size());
    for (size_t i = 0; i < order.size();) {
      size_t j = i;
      while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
      // Ties share the average of their 1-based positions. For {5,3,3}, the two 3s get 1.5 and the
      // 5 gets 3.
      for (size_t k = i; k <= j; ++k) rank[order[k]] = (static_cast<double>(i + j) / 2.0) + 1;
      i = j + 1;
    }
    return rank;
  };
  const auto ra = ranks(a), rb = ranks(b);
  const double n = static_cast<double>(a.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += ra[i] / n, mb += rb[i] / n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (ra[i] - ma) * (rb[i] - mb);
    saa += (ra[i] - ma) * (ra[i] - ma);
    sbb += (rb[i] - mb) * (rb[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// Each floor row becomes a 64-bit column mask. a is fixed at form 0, and b is tried in all 8
// forms, at every row shift and at column shifts from -31 to 31. Identical floors score 1.0.
double floor_overlap(const Layout& a, const Layout& b) {
  const auto cells_a = transformed(floor_cells(a), 0);
  const auto cells_b0 = floor_cells(b);
  if (cells_a.empty() || cells_b0.empty()) return 0;
  auto rows_of = [](const std::vector<std::pair<int, int>>& cells) {
    std::vector<std::uint64_t> rows;
    for (auto [r, c] : cells) {
      if (static_cast<int>(rows.size()) <= r) rows.resize(static_cast<size_t>(r + 1), 0);
      rows[static_cast<size_t>(r)] |= std::uint64_t{1} << c;
    }
    return rows;
  };
  const auto rows_a = rows_of(cells_a);
  int best = 0;
  for (int form = 0; form < 8; ++form) {
    const auto rows_b = rows_of(transformed(cells_b0, form));
    const int ha = static_cast<int>(rows_a.size()), hb = static_cast<int>(rows_b.size());
    for (int dr = -(hb - 1); dr <= ha - 1; ++dr)
      for (int dc = -31; dc <= 31; ++dc) {
        int shared = 0;
        // Only the rows of a that line up with a row of b, row ra - dr, are compared.
        for (int ra = std::max(0, dr); ra < std::min(ha, hb + dr); ++ra) {
          const std::uint64_t row_b = rows_b[static_cast<size_t>(ra - dr)];
          shared += std::popcount(rows_a[static_cast<size_t>(ra)] & (dc >= 0 ? row_b << dc : row_b >> -dc));
        }
        best = std::max(best, shared);
      }
  }
  return static_cast<double>(best) / static_cast<double>(std::max(cells_a.size(), cells_b0.size()));
}

// Box cells, on goals or not, are grouped by side or corner contact using a breadth-first search
// over the box list.
std::vector<std::string> opening_patterns(const Layout& layout) {
  std::vector<std::pair<int, int>> boxes;
  for (int r = 0; r < layout.height; ++r)
    for (int c = 0; c < layout.width; ++c)
      if (layout.at(r, c) == box_cell || layout.at(r, c) == box_on_goal_cell) boxes.push_back({r, c});
  std::vector<int> group(boxes.size(), -1);
  std::set<std::string> keys;
  for (size_t start = 0; start < boxes.size(); ++start) {
    if (group[start] >= 0) continue;
    std::vector<size_t> members{start};
    group[start] = static_cast<int>(start);
    for (size_t head = 0; head < members.size(); ++head)
      for (size_t j = 0; j < boxes.size(); ++j)
        if (group[j] < 0 && std::abs(boxes[j].first - boxes[members[head]].first) <= 1 &&
            std::abs(boxes[j].second - boxes[members[head]].second) <= 1) {
          group[j] = static_cast<int>(start);
          members.push_back(j);
        }
    if (members.size() < 3) continue;
    std::vector<std::pair<int, int>> cells;
    for (size_t m : members) cells.push_back(boxes[m]);
    std::string best;
    // The key is the smallest string over the 8 forms. Three boxes in a row, for example, give
    // "3:0,0;0,1;0,2;" whether horizontal or vertical.
    for (int form = 0; form < 8; ++form) {
      std::string key = std::to_string(cells.size()) + ":";
      for (auto [r, c] : transformed(cells, form)) key += std::to_string(r) + "," + std::to_string(c) + ";";
      if (best.empty() || key < best) best = key;
    }
    // The set keeps each key once per stage and in sorted order.
    keys.insert(best);
  }
  return {keys.begin(), keys.end()};
}

bool goals_side_by_side(const Layout& layout) {
  auto goal = [&](int r, int c) {
    if (r < 0 || c < 0 || r >= layout.height || c >= layout.width) return false;
    const int v = layout.at(r, c);
    return v == goal_cell || v == box_on_goal_cell;
  };
  for (int r = 0; r < layout.height; ++r)
    for (int c = 0; c < layout.width; ++c)
      if (goal(r, c) && (goal(r, c + 1) || goal(r + 1, c))) return true;
  return false;
}

// Stage numbers start at 1. figures needs at least as many entries as layouts.
SetFigures measure_set(const std::vector<Layout>& layouts, const std::vector<StageFigures>& figures) {
  SetFigures set;
  std::vector<double> number, difficulty, effort;
  for (size_t i = 0; i < layouts.size(); ++i) {
    const int stage = static_cast<int>(i + 1);
    number.push_back(stage);
    difficulty.push_back(figures[i].difficulty);
    effort.push_back(static_cast<double>(figures[i].effort));
    // Each stage is compared only with earlier ones, so every pair appears once with first <
    // second.
    for (size_t j = 0; j < i; ++j) {
      const double overlap = floor_overlap(layouts[j], layouts[i]);
      if (overlap >= near_duplicate_overlap) set.near_duplicates.push_back({static_cast<int>(j + 1), stage, overlap});
    }
    for (const auto& key : opening_patterns(layouts[i])) set.patterns[key].push_back(stage);
    set.side_by_side += goals_side_by_side(layouts[i]);
  }
  // A positive value means later stages tend to score higher. Incomplete stages enter with
  // difficulty 0, and unsolved ones enter with effort -1.
  set.rank_correlation = spearman(number, difficulty);
  set.effort_rank_correlation = spearman(number, effort);
  return set;
}

}  // namespace stages
