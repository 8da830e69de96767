// Builds the stage set from generated candidates: measures every candidate,
// keeps those that follow the set's rules, picks one stage for each place
// from the last down (each meeting its place's band, of less solver effort
// than the stage after it, near an evenly rising difficulty and effort),
// leaving out near-duplicate floors and opening patterns already used by
// two stages, and writes the set in that order. Stage 1 is taken over from
// the current layout file, its unused floor walled off; `keep=` names
// stages of the current file whose trimmed remakes in the pool are
// preferred.
// Usage: build_stage_set CURRENT_LAYOUTS POOL... [keep=N,N,...] > LAYOUTS
// A pool is what generate_stage prints: a comment line with the command,
// then the stage; any number of them one after another.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tools/generator.h"
#include "tools/metrics.h"
#include "tools/set_rules.h"
#include "tools/solver.h"

namespace {

struct Block {
  std::string comment;  // without the leading ';' and space
  stages::Layout layout;
};

std::vector<Block> read_blocks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<Block> blocks;
  std::vector<std::string> rows;
  std::string comment, line;
  bool in_block = false;
  auto finish = [&] {
    if (in_block && !rows.empty()) blocks.push_back({comment, stages::parse_rows(rows)});
    rows.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == ';') {
      finish();
      in_block = true;
      comment = line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1);
      continue;
    }
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    if (in_block) rows.push_back(line);
  }
  finish();
  return blocks;
}

struct Candidate {
  Block block;
  stages::StageFigures figures;
  std::vector<std::string> patterns;
  int unused = 0;      // floor cells the fewest-moves solution never enters
  bool kept = false;   // remade from a stage of the current set that is to stay
  int index = 0;
  // The order of the set: effort, then difficulty, then the order read (so
  // that no two keys are equal).
  std::tuple<long, double, int> key() const { return {figures.effort, figures.difficulty, index}; }
};

// Measures a candidate; false when it breaks a rule of the set.
bool measure(Candidate& c) {
  c.figures = stages::measure_stage(c.block.layout);
  if (!stages::follows_stage_rules(c.figures)) return false;
  // The stored solution must stay a short walk per push, enter nearly all
  // the floor and move every box.
  stages::SolveOptions options;
  options.fewest_moves = true;
  options.seconds = 1e9;  // bounded by its state count alone: the same set on any machine
  const stages::SolveResult solved = stages::solve(c.block.layout, options);
  if (solved.status != stages::SolveResult::solved) return false;
  if (solved.moves.size() > static_cast<size_t>(stages::most_moves_per_push * solved.pushes)) return false;
  const stages::SolutionUse use = stages::solution_use(c.block.layout, solved.moves);
  c.unused = use.unused_floor();
  if (c.unused > stages::most_unused_floor || use.still_boxes > 0) return false;
  c.patterns = stages::opening_patterns(c.block.layout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pools;
  std::set<int> keep;
  for (int a = 2; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg.rfind("keep=", 0) == 0) {
      std::istringstream list(arg.substr(5));
      for (std::string n; std::getline(list, n, ',');) keep.insert(std::stoi(n));
    } else {
      pools.push_back(arg);
    }
  }
  if (argc < 2 || pools.empty()) {
    std::cerr << "usage: build_stage_set CURRENT_LAYOUTS POOL... [keep=N,N,...] > LAYOUTS\n";
    return 2;
  }
  try {
    const std::vector<Block> current = read_blocks(argv[1]);
    if (current.empty()) throw std::runtime_error("no stage 1 in the current layout file");
    // The first lesson stays, with the floor its solution never enters walled off.
    Block first = current.front();
    first.layout = stages::trim_unused_floor(stages::trimmed(first.layout), {}, 8000000);
    // The commands of the stages to keep, as the trimming generator runs
    // them: their options in any order, trim=1 added.
    auto options_of = [](const std::string& comment) {
      std::istringstream words(comment.substr(comment.find("generate_stage") == std::string::npos ? comment.size() : comment.find("generate_stage")));
      std::set<std::string> options;
      for (std::string w; words >> w;) options.insert(w);
      return options;
    };
    std::set<std::set<std::string>> kept_commands;
    for (int n : keep) {
      if (n < 1 || n > static_cast<int>(current.size())) throw std::runtime_error("no stage " + std::to_string(n) + " to keep");
      auto options = options_of(current[static_cast<size_t>(n - 1)].comment);
      options.insert("trim=1");
      kept_commands.insert(options);
    }
    std::vector<Candidate> read;
    std::set<std::vector<std::int8_t>> seen;
    for (const auto& path : pools)
      for (auto& block : read_blocks(path)) {
        const stages::Layout t = stages::trimmed(block.layout);
        if (!seen.insert(t.cells).second) continue;
        Candidate c;
        c.block = {block.comment, t};
        c.kept = kept_commands.count(options_of(block.comment)) > 0;
        read.push_back(c);
      }
    // Measured side by side, at most four at a time; the outcome does not
    // hang on the order.
    std::vector<char> fine(read.size(), 0);
    {
      std::atomic<size_t> next{0};
      std::vector<std::thread> workers;
      for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
          for (size_t i; (i = next++) < read.size();) fine[i] = measure(read[i]);
        });
      for (auto& w : workers) w.join();
    }
    std::vector<Candidate> pool;
    for (size_t i = 0; i < read.size(); ++i)
      if (fine[i]) {
        read[i].index = static_cast<int>(pool.size());
        pool.push_back(read[i]);
      }
    std::cerr << read.size() << " candidates, " << pool.size() << " follow the rules\n";
    for (const auto& command : kept_commands) {
      bool found = false;
      for (const auto& c : pool) found = found || options_of(c.block.comment) == command;
      if (!found)
        for (const auto& option : command)
          if (option.rfind("seed=", 0) == 0) std::cerr << "a stage to keep is not in the pool or breaks a rule: " << option << "\n";
    }

    // Each place wants a difficulty and an effort (on a log scale) that
    // rise evenly from the easiest candidate to the hardest; a candidate's
    // distance from a place is how far it lies from both, each as a share
    // of its whole range. A stage to keep counts as much nearer, and one
    // whose solution leaves floor unentered as a little further.
    double easiest = 1e9, hardest = -1e9, least = 1e9, most = -1e9;
    for (const auto& c : pool) {
      easiest = std::min(easiest, c.figures.difficulty), hardest = std::max(hardest, c.figures.difficulty);
      least = std::min(least, std::log(static_cast<double>(c.figures.effort))), most = std::max(most, std::log(static_cast<double>(c.figures.effort)));
    }
    auto distance = [&](const Candidate& c, int s) {
      const double part = static_cast<double>(s - 2) / (stages::stage_total - 2);
      const double d = std::abs(c.figures.difficulty - (easiest + (hardest - easiest) * part)) / std::max(1e-9, hardest - easiest);
      const double e = std::abs(std::log(static_cast<double>(c.figures.effort)) - (least + (most - least) * part)) / std::max(1e-9, most - least);
      return 2 * d + e - (c.kept ? 1.0 : 0) + (c.unused ? 0.05 : 0);
    };
    const auto bands = stages::stage_bands();
    auto fits_place = [&](const Candidate& c, int s) {
      for (const auto& b : bands)
        if (s >= b.first && s <= b.last && !stages::meets_band(c.figures, b)) return false;
      return stages::boxes_fit_place(c.figures.boxes, s);
    };
    // The candidates in the order of the set: each stage takes more effort
    // than the one before it.
    std::vector<const Candidate*> order;
    for (const auto& c : pool) order.push_back(&c);
    std::sort(order.begin(), order.end(), [](const Candidate* x, const Candidate* y) { return x->key() < y->key(); });
    const int n = static_cast<int>(order.size()), places = stages::stage_total - 1;  // stages 2..60
    std::vector<char> banned(static_cast<size_t>(n), 0);
    std::vector<const Candidate*> chosen;
    // The chain of least total distance: places in turn, candidates in
    // order, each place taking a candidate after the one before it.
    constexpr double none = 1e18;
    auto best_chain = [&](std::vector<int>& chain) {
      std::vector<double> cost(static_cast<size_t>(places * n), none);
      std::vector<int> from(static_cast<size_t>(places * n), -1);
      auto at = [n](int k, int i) { return static_cast<size_t>(k * n + i); };
      for (int k = 0; k < places; ++k) {
        double best_before = k == 0 ? 0 : none;  // the least cost of place k - 1 over candidates before i
        int best_index = -1;
        for (int i = 0; i < n; ++i) {
          if (k > 0 && i > 0 && cost[at(k - 1, i - 1)] < best_before) best_before = cost[at(k - 1, i - 1)], best_index = i - 1;
          if (banned[static_cast<size_t>(i)] || best_before >= none || !fits_place(*order[static_cast<size_t>(i)], k + 2)) continue;
          cost[at(k, i)] = best_before + distance(*order[static_cast<size_t>(i)], k + 2);
          from[at(k, i)] = best_index;
        }
      }
      int end = -1;
      for (int i = 0; i < n; ++i)
        if (cost[at(places - 1, i)] < none && (end < 0 || cost[at(places - 1, i)] < cost[at(places - 1, end)])) end = i;
      if (end < 0) return none;
      chain.assign(static_cast<size_t>(places), 0);
      for (int k = places - 1, i = end; k >= 0; i = from[at(k, i)], --k) chain[static_cast<size_t>(k)] = i;
      return cost[at(places - 1, end)];
    };
    // A chosen stage that repeats an opening pattern too often or nearly
    // repeats a floor is left out: of the stages involved, the one whose
    // loss costs the chain least (a stage to keep only when no other is
    // involved), and the chain is worked out again.
    for (;;) {
      std::vector<int> chain;
      if (best_chain(chain) >= none) {
        std::cerr << "no chain of candidates fills the set\n";
        return 1;
      }
      auto candidate_at = [&](int k) -> const Candidate& { return *order[static_cast<size_t>(chain[static_cast<size_t>(k)])]; };
      std::vector<int> involved;  // places in the chain
      std::map<std::string, std::vector<int>> pattern_places;
      for (const auto& key : stages::opening_patterns(first.layout)) pattern_places[key].push_back(-1);
      for (int k = 0; k < places; ++k)
        for (const auto& key : candidate_at(k).patterns) pattern_places[key].push_back(k);
      for (const auto& [key, places_of] : pattern_places)
        if (involved.empty() && static_cast<int>(places_of.size()) > stages::most_stages_per_pattern)
          for (int k : places_of)
            if (k >= 0) involved.push_back(k);
      for (int k = 0; k < places && involved.empty(); ++k) {
        const stages::Layout& layout = candidate_at(k).block.layout;
        if (stages::floor_overlap(first.layout, layout) >= stages::near_duplicate_overlap) involved = {k};
        for (int j = 0; j < k && involved.empty(); ++j)
          if (stages::floor_overlap(candidate_at(j).block.layout, layout) >= stages::near_duplicate_overlap) involved = {j, k};
      }
      if (involved.empty()) {
        for (int k = 0; k < places; ++k) chosen.push_back(&candidate_at(k));
        break;
      }
      bool any_other = false;
      for (int k : involved) any_other = any_other || !candidate_at(k).kept;
      int out = -1;
      double out_cost = none;
      for (int k : involved) {
        if (any_other && candidate_at(k).kept) continue;
        const int i = chain[static_cast<size_t>(k)];
        banned[static_cast<size_t>(i)] = 1;
        std::vector<int> other;
        const double c = best_chain(other);
        banned[static_cast<size_t>(i)] = 0;
        if (out < 0 || c < out_cost) out = i, out_cost = c;
      }
      banned[static_cast<size_t>(out)] = 1;
      std::cerr << "left out: " << order[static_cast<size_t>(out)]->block.comment << "\n";
    }
    std::cout << "; " << first.comment << "\n" << stages::to_text(first.layout) << "\n";
    for (int s = 2; s <= stages::stage_total; ++s) {
      const Candidate* c = chosen[static_cast<size_t>(s - 2)];
      std::cout << "; " << s << ": " << c->block.comment << "\n" << stages::to_text(c->block.layout) << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "build_stage_set: " << e.what() << "\n";
    return 1;
  }
}
