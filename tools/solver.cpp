/*
 * Solves a stage by a best-first search over box pushes, then turns the pushes into a full move
 * string, and replays move strings under the game's move rule. Puzzle wraps the layout in a wall
 * ring and turns every cell the player cannot reach into wall. solve stores each state as a Node,
 * with its sorted boxes in `pool` and its hash in `hashes` at the same index, and finds states
 * through an open-addressed `table`. Around each query the boxes are put into the PushRules
 * occupancy and taken out again afterwards, so the occupancy is empty between states.
 */
#include "tools/solver.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <climits>
#include <queue>
#include <random>
#include <stdexcept>

#include "tools/grid_search.h"
#include "tools/push_rules.h"

namespace stages {

// Two extra columns and rows give the wall ring, so every neighbour of a layout cell is a valid
// index. For example, a layout 5 wide gives width 7 and cell(0, 0) = 8.
Puzzle::Puzzle(const Layout& layout) : width(layout.width + 2), height(layout.height + 2) {
  wall.assign(static_cast<size_t>(size()), 1);
  goal.assign(static_cast<size_t>(size()), 0);
  set_step_offsets(offset, width);
  int players = 0;
  std::vector<std::uint8_t> open(static_cast<size_t>(size()), 0);
  for (int r = 0; r < layout.height; ++r)
    for (int c = 0; c < layout.width; ++c) {
      const int v = layout.at(r, c), i = cell(r, c);
      if (v < 0 || v > 5) throw std::runtime_error("cell value outside 0..5");
      // The player's cell counts as open, so the flood fill below can start there.
      open[i] = v != wall_cell;
      goal[i] = v == goal_cell || v == box_on_goal_cell;
      if (v == box_cell || v == box_on_goal_cell) boxes.push_back(i);
      if (v == player_cell) {
        player = i;
        ++players;
      }
    }
  // A layout with no player cell, or with two or more, is rejected here.
  if (players != 1) throw std::runtime_error("a stage needs exactly one player cell");
  // Only what the player can reach (boxes taken as passable) is inside.
  std::vector<int> todo{player};
  // Flood fill from the player over open cells, boxes included; no ring cell is ever open, so the
  // fill stays inside. Floor, goals and boxes it misses stay wall.
  wall[player] = 0;
  while (!todo.empty()) {
    const int x = todo.back();
    todo.pop_back();
    for (int d = 0; d < 4; ++d) {
      const int y = x + offset[d];
      if (open[y] && wall[y]) {
        wall[y] = 0;
        todo.push_back(y);
      }
    }
  }
  // Goals outside the reached area are dropped, so they never count toward the goals the solver
  // needs.
  for (int i = 0; i < size(); ++i)
    if (wall[i]) goal[i] = 0;
  // Sorted, so two states with the same boxes have identical box lists; move_box_sorted keeps
  // child lists sorted too.
  std::sort(boxes.begin(), boxes.end());
}

namespace {

using namespace detail;

struct Node {
  // UINT32_MAX marks the start node; the plan walk stops there.
  std::uint32_t parent;
  std::uint16_t player;  // a cell of the player's area (where the player stood)
  // Pushes from the start; with the other cell fields it is 16 bits wide, so cell numbers must fit
  // in uint16.
  std::uint16_t g;
  // The push that made this node: the box's cell before it moved, and the push direction.
  std::uint16_t box_from;
  std::uint8_t dir;
  // Set on expansion; with fewest_moves a better route can clear it again.
  std::uint8_t closed;
  std::uint32_t moves = 0;  // with fewest_moves: steps and pushes so far
};

// Shortest walk from `from` to `to` around walls and boxes, appended as
// step letters. Returns false when there is none.
bool walk(const Puzzle& p, const std::vector<std::uint8_t>& box_at, int from, int to, std::string& out) {
  if (from == to) return true;
  std::vector<int> came(static_cast<size_t>(p.size()), -1);
  std::vector<int> queue{from};
  // 4 is not a direction, so it marks the start as seen and stops the back-trace there.
  came[from] = 4;
  for (size_t head = 0; head < queue.size(); ++head) {
    const int x = queue[head];
    for (int d = 0; d < 4; ++d) {
      const int y = x + p.offset[d];
      if (came[y] < 0 && !p.wall[y] && !box_at[y]) {
        came[y] = d;
        if (y == to) {
          std::string path;
          // Steps back from `to` by undoing each arriving direction, so the letters come out last
          // first and are appended reversed. Breadth-first order makes the walk a shortest one.
          for (int c = y; c != from; c -= p.offset[came[c]]) path += step_letters[came[c]];
          out.append(path.rbegin(), path.rend());
          return true;
        }
        queue.push_back(y);
      }
    }
  }
  return false;
}

}  // namespace

// Only the dead-cell table of a fresh PushRules is kept.
std::vector<std::uint8_t> dead_cells(const Puzzle& puzzle) { return PushRules(puzzle).dead; }

SolveResult solve(const Layout& layout, const SolveOptions& options) {
  // Processor time of this program, so that a busy machine does not eat
  // into the budget.
  const std::clock_t started = std::clock();
  auto elapsed = [&] { return static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC; };
  const Puzzle p(layout);
  PushRules s(p);
  const int n = s.n;
  SolveResult result;
  // Fewer goals than boxes can never be solved. More goals than boxes throws on the next line.
  if (static_cast<int>(s.goals.size()) < n) {
    result.status = SolveResult::unsolvable;
    return result;
  }
  if (static_cast<int>(s.goals.size()) != n) throw std::runtime_error("the solver needs as many goals as boxes");

  std::vector<Node> nodes;
  std::vector<std::uint16_t> pool;
  std::vector<std::uint64_t> hashes;
  // The size stays a power of two, so `h & mask` is a slot. An entry is a node index plus 1, so 0
  // means an empty slot.
  std::vector<std::uint32_t> table(1 << 16, 0);  // node index + 1
  // Reserves room for up to 2^20 states, or max_states if that is smaller.
  const size_t expected = std::min<size_t>(options.max_states, 1 << 20);
  nodes.reserve(expected);
  pool.reserve(expected * static_cast<size_t>(n));
  hashes.reserve(expected);
  auto box_hash = [&](const std::uint16_t* b) {
    std::uint64_t h = 0;
    // XOR of one key per box does not depend on box order.
    for (int i = 0; i < n; ++i) h ^= s.zobrist_box[b[i]];
    return h;
  };
  // A state is its boxes and the player's area. The table is keyed by the
  // boxes; only when the same boxes are already known is the player's area
  // worked out (with the boxes of `b` in box_at) to tell the states apart.
  auto find = [&](std::uint64_t h, const std::uint16_t* b, int player) -> std::int64_t {
    const size_t mask = table.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t e = table[i];
      if (!e) return -static_cast<std::int64_t>(i) - 1;
      const std::uint32_t k = e - 1;
      if (hashes[k] == h && std::equal(b, b + n, &pool[static_cast<size_t>(k) * n])) {
        // With fewest_moves, states with the same boxes differ by the exact player cell; otherwise
        // by whether the two player cells are connected. A mismatch keeps probing, since one box
        // set can hold several states.
        if (options.fewest_moves ? nodes[k].player == player : s.connected(player, nodes[k].player)) return k;
      }
    }
  };

  // Ordered by pushes (f), then by moves (m: moves so far plus the push
  // bound, which is also a bound on the moves), then the deeper first.
  struct Open {
    int f, g;
    std::uint32_t node;
    std::uint32_t m = 0, moves = 0;
    // std::priority_queue pops the largest element, so the comparisons are reversed: smallest f
    // first, then smallest m, then largest g.
    bool operator<(const Open& o) const { return f != o.f ? f > o.f : m != o.m ? m > o.m : g < o.g; }
  };
  std::priority_queue<Open> open;

  std::vector<std::uint16_t> start(p.boxes.begin(), p.boxes.end());
  // The start boxes are placed only for the bound and the freeze test, then removed, leaving the
  // occupancy empty.
  for (int b : p.boxes) s.put_box(b, 1);
  const int start_player = p.player;
  const int h0 = s.lower_bound(start.data());
  bool start_frozen = false;
  for (int b : p.boxes) start_frozen = start_frozen || s.freeze_deadlock(b);
  for (int b : p.boxes) s.put_box(b, 0);
  if (h0 >= unreachable || start_frozen) {
    result.status = SolveResult::unsolvable;
    result.seconds = elapsed();
    return result;
  }
  std::int64_t goal_node = -1;
  nodes.push_back({UINT32_MAX, static_cast<std::uint16_t>(start_player), 0, 0, 0, 0});
  pool.insert(pool.end(), start.begin(), start.end());
  hashes.push_back(box_hash(start.data()));
  // The table is empty here, so the start hashes straight into its own slot without probing.
  table[hashes[0] & (table.size() - 1)] = 1;
  // A start with a zero bound is taken as already solved: the loop never runs, the plan is empty
  // and the moves string stays empty.
  if (h0 == 0) goal_node = 0;
  open.push({options.weight * h0, 0, 0, static_cast<std::uint32_t>(h0), 0});
  // With fewest_moves a state holds the player's own cell, and the walk to
  // each push is counted.
  std::vector<int> walk_dist(static_cast<size_t>(p.size()), -1), walk_queue;
  // Breadth-first step counts from `from` over cells that are not occupied; unreachable cells keep
  // -1.
  auto measure_walks = [&](int from) {
    std::fill(walk_dist.begin(), walk_dist.end(), -1);
    walk_queue.assign(1, from);
    walk_dist[from] = 0;
    for (size_t head = 0; head < walk_queue.size(); ++head)
      for (int d = 0; d < 4; ++d) {
        const int y = walk_queue[head] + p.offset[d];
        if (walk_dist[y] < 0 && !s.occupied[y]) {
          walk_dist[y] = walk_dist[walk_queue[head]] + 1;
          walk_queue.push_back(y);
        }
      }
  };

  std::vector<std::uint16_t> current(static_cast<size_t>(n)), child(static_cast<size_t>(n));
  std::vector<std::pair<int, int>> pushes;
  bool timed_out = false;
  while (goal_node < 0 && !open.empty()) {
    const Open top = open.top();
    open.pop();
    Node& node = nodes[top.node];
    // Entries are never removed from the queue. An entry is stale, and is skipped, once its node
    // is closed or has been given a better g or move count.
    if (node.closed || node.g != top.g || node.moves != top.moves) continue;
    node.closed = 1;
    ++result.expanded;
    // Node count is checked on every expansion, but the clock only every 64 expansions (expanded =
    // 64, 128, ...).
    if (nodes.size() > options.max_states || ((result.expanded & 63) == 0 && elapsed() > options.seconds)) {
      timed_out = true;
      break;
    }
    std::copy_n(&pool[static_cast<size_t>(top.node) * n], n, current.begin());
    const int g = node.g;
    const int player = node.player;
    const std::uint32_t moves_here = node.moves;
    // With fewest_moves the goal is accepted only when it is popped, because a route found later
    // with the same pushes can still have fewer moves.
    if (options.fewest_moves && s.lower_bound(current.data()) == 0) {
      goal_node = top.node;  // taken from the open list: no cheaper solution is left
      break;
    }
    for (int i = 0; i < n; ++i) s.put_box(current[i], 1);
    // Player reach and walk distances are worked out for the current boxes, before any push is
    // tried.
    s.reach(player);
    if (options.fewest_moves) measure_walks(player);
    s.open_pushes(current.data(), pushes);
    for (auto [i, d] : pushes) {
      const int b = current[i], to = b + p.offset[d];
      // Moves so far, plus the walk to the cell behind the box, plus 1 for the push. For example,
      // 7 moves with a 3-step walk gives 11.
      const std::uint32_t child_moves = options.fewest_moves ? moves_here + static_cast<std::uint32_t>(walk_dist[b - p.offset[d]]) + 1 : 0;
      s.put_box(b, 0);
      s.put_box(to, 1);
      // The box is moved in the occupancy to test for a freeze; a frozen push is undone and
      // skipped.
      if (s.freeze_deadlock(to)) {
        s.put_box(to, 0);
        s.put_box(b, 1);
        continue;
      }
      // The pushed box moves to its sorted place; the player stands where it was.
      const int child_player = b;
      std::copy(current.begin(), current.end(), child.begin());
      move_box_sorted(child.data(), n, i, to);
      const std::uint64_t h = box_hash(child.data());
      const std::int64_t found = find(h, child.data(), child_player);
      // The child boxes stay placed through `find`, and are only restored to the parent's
      // afterwards.
      s.put_box(to, 0);
      s.put_box(b, 1);
      if (found >= 0) {
        Node& other = nodes[static_cast<size_t>(found)];
        // Better means fewer pushes or, with fewest_moves, as many pushes and fewer moves.
        const bool better = other.g > g + 1 || (options.fewest_moves && other.g == g + 1 && other.moves > child_moves);
        // Without fewest_moves a closed node is never updated; with it, the node is reopened and
        // expanded again.
        if (better && (!other.closed || options.fewest_moves)) {
          other.g = static_cast<std::uint16_t>(g + 1);
          other.moves = child_moves;
          other.closed = 0;
          other.parent = top.node;
          other.box_from = static_cast<std::uint16_t>(b);
          other.dir = static_cast<std::uint8_t>(d);
          const int lb = s.lower_bound(child.data());
          open.push({g + 1 + options.weight * lb, g + 1, static_cast<std::uint32_t>(found), child_moves + static_cast<std::uint32_t>(lb), child_moves});
        }
        continue;
      }
      const int lb = s.lower_bound(child.data());
      // A state whose bound is unreachable is dropped without being stored.
      if (lb >= unreachable) continue;
      const auto index = static_cast<std::uint32_t>(nodes.size());
      nodes.push_back({top.node, static_cast<std::uint16_t>(child_player), static_cast<std::uint16_t>(g + 1), static_cast<std::uint16_t>(b),
                       static_cast<std::uint8_t>(d), 0, child_moves});
      pool.insert(pool.end(), child.begin(), child.end());
      hashes.push_back(h);
      table[static_cast<size_t>(-found - 1)] = index + 1;
      // Growing once the table is over half full keeps free slots, so the probe loop in `find`
      // always ends.
      if (nodes.size() * 2 > table.size()) grow_state_table(table, hashes);
      // Without fewest_moves a goal is accepted as soon as it is generated, without being queued.
      if (lb == 0 && !options.fewest_moves) {
        goal_node = index;
        break;
      }
      open.push({g + 1 + options.weight * lb, g + 1, index, child_moves + static_cast<std::uint32_t>(lb), child_moves});
    }
    // Removes the expanded state's boxes, which leaves the occupancy empty for the next state,
    // including after the break above.
    for (int i = 0; i < n; ++i) s.put_box(current[i], 0);
  }
  result.states = nodes.size();
  if (goal_node < 0) {
    // If the search stopped on the time or state limit it gave up; if the open list ran empty it
    // proved the stage unsolvable.
    result.status = timed_out ? SolveResult::gave_up : SolveResult::unsolvable;
    result.seconds = elapsed();
    return result;
  }

  // The pushes from the start, then the walks between them.
  std::vector<std::pair<int, int>> plan;
  // Follows parent links from the goal back to the start, collecting each push; they are reversed
  // into start order below.
  for (std::uint32_t k = static_cast<std::uint32_t>(goal_node); nodes[k].parent != UINT32_MAX; k = nodes[k].parent)
    plan.push_back({nodes[k].box_from, nodes[k].dir});
  std::reverse(plan.begin(), plan.end());
  std::vector<std::uint8_t> box_at(static_cast<size_t>(p.size()), 0);
  for (int b : p.boxes) box_at[b] = 1;
  int at = p.player;
  for (auto [b, d] : plan) {
    // The player walks to the cell behind the box. A missing walk means the search stored a push
    // the player could not reach.
    if (!walk(p, box_at, at, b - p.offset[d], result.moves)) throw std::logic_error("solver: no walk to a push");
    result.moves += push_letters[d];
    box_at[b] = 0;
    box_at[b + p.offset[d]] = 1;
    // After the push the player stands on the box's old cell.
    at = b;
  }
  result.pushes = static_cast<int>(plan.size());
  result.status = SolveResult::solved;
  result.seconds = elapsed();
  return result;
}

std::map<int, std::string> read_solution_file(const std::string& path) {
  std::map<int, std::string> all;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int n = 0;
    std::string moves;
    // Lines that do not parse as a number and a word are skipped; a repeated stage number keeps
    // its last line. An unreadable file yields an empty map.
    if (fields >> n >> moves) all[n] = moves;
  }
  return all;
}

ReplayResult replay(const Layout& layout, std::string_view moves) {
  ReplayResult r;
  Layout board = layout;
  int pr = -1, pc = -1;
  for (int row = 0; row < layout.height; ++row)
    for (int column = 0; column < layout.width; ++column)
      if (layout.at(row, column) == player_cell) {
        pr = row;
        pc = column;
        // The player is kept in pr/pc, not on the board. With several player cells, the last one
        // in row order wins.
        board.at(row, column) = floor_cell;
      }
  if (pr < 0) throw std::runtime_error("no player cell");
  auto cell = [&](int row, int column) -> int {
    // Anything outside the layout counts as wall.
    if (row < 0 || column < 0 || row >= board.height || column >= board.width) return wall_cell;
    return board.at(row, column);
  };
  int last_box_r = -1, last_box_c = -1, last_dir = -1;
  for (size_t i = 0; i < moves.size(); ++i) {
    const char m = moves[i];
    int d = -1;
    for (int k = 0; k < 4; ++k)
      if (m == step_letters[k] || m == push_letters[k]) d = k;
    const bool push_letter = m >= 'A' && m <= 'Z';
    if (d < 0) {
      r.legal = false;
      r.failed_at = i;
      break;
    }
    // Direction indexes follow l u r d: 0 left, 1 up, 2 right, 3 down.
    const int dr = d == 1 ? -1 : d == 3 ? 1 : 0, dc = d == 0 ? -1 : d == 2 ? 1 : 0;
    const int ahead = cell(pr + dr, pc + dc);
    bool pushed = false;
    if (ahead == floor_cell || ahead == goal_cell) {
    } else if ((ahead == box_cell || ahead == box_on_goal_cell) && cell(pr + 2 * dr, pc + 2 * dc) < 2) {
      board.at(pr + dr, pc + dc) = static_cast<std::int8_t>(board.at(pr + dr, pc + dc) - 2);
      board.at(pr + 2 * dr, pc + 2 * dc) = static_cast<std::int8_t>(board.at(pr + 2 * dr, pc + 2 * dc) + 2);
      pushed = true;
    } else {
      r.legal = false;
      r.failed_at = i;
      break;
    }
    // The letter's case must match what happened: a push needs upper case and a plain step needs
    // lower case.
    if (pushed != push_letter) {
      r.legal = false;
      r.failed_at = i;
      break;
    }
    if (pushed) {
      ++r.pushes;
      // A push starts a new line unless it pushes the box the previous push left, in the same
      // direction; steps in between do not break a line. RRR on one box counts 1 line, R then U
      // counts 2.
      if (!(last_box_r == pr + dr && last_box_c == pc + dc && last_dir == d)) ++r.box_lines;
      last_box_r = pr + 2 * dr;
      last_box_c = pc + 2 * dc;
      last_dir = d;
    }
    pr += dr;
    pc += dc;
    ++r.moves;
  }
  bool all = true;
  for (auto v : board.cells)
    if (v == box_cell) all = false;
  r.solved = r.legal && all;
  // On an illegal letter, the board and player position are those from just before it.
  r.final_layout = board;
  r.player_row = pr;
  r.player_column = pc;
  return r;
}

}  // namespace stages
