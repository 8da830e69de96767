// Builds the stage set from generated candidates: measures every candidate,
// keeps those that follow the set's rules, picks the stages band by band
// (the hardest band first), leaving out near-duplicate floors and opening
// patterns already used by three stages, and writes the set ordered by
// difficulty. Stage 1 is taken over from the current layout file.
// Usage: build_stage_set CURRENT_LAYOUTS POOL... > LAYOUTS
// A pool is what generate_stage prints: a comment line with the command,
// then the stage; any number of them one after another.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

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
  // The order of the set: difficulty, then interleave, then detour, then
  // the order read (so that no two keys are equal).
  std::tuple<double, int, int, int> key() const { return {figures.difficulty, figures.interleave, figures.detour, index}; }
  int index = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: build_stage_set CURRENT_LAYOUTS POOL... > LAYOUTS\n";
    return 2;
  }
  try {
    const std::vector<Block> current = read_blocks(argv[1]);
    if (current.empty()) throw std::runtime_error("no stage 1 in the current layout file");
    const Block first = current.front();
    std::vector<Candidate> pool;
    std::set<std::vector<std::int8_t>> seen;
    for (int a = 2; a < argc; ++a)
      for (auto& block : read_blocks(argv[a])) {
        const stages::Layout t = stages::trimmed(block.layout);
        if (!seen.insert(t.cells).second) continue;
        Candidate c;
        c.block = {block.comment, t};
        c.figures = stages::measure_stage(t);
        if (!stages::follows_stage_rules(c.figures)) continue;
        // The stored solution must stay a short walk per push.
        stages::SolveOptions options;
        options.fewest_moves = true;
        options.seconds = 20;
        const stages::SolveResult solved = stages::solve(t, options);
        if (solved.status != stages::SolveResult::solved) continue;
        if (solved.moves.size() > static_cast<size_t>(stages::most_moves_per_push * solved.pushes)) continue;
        c.patterns = stages::opening_patterns(t);
        c.index = static_cast<int>(pool.size());
        pool.push_back(c);
      }
    std::cerr << pool.size() << " candidates follow the rules\n";

    std::vector<const Candidate*> chosen(stages::stage_total + 1, nullptr);
    std::vector<stages::Layout> taken{first.layout};
    std::map<std::string, int> pattern_uses;
    for (const auto& key : stages::opening_patterns(first.layout)) ++pattern_uses[key];
    std::set<int> used;
    auto fits = [&](const Candidate& c) {
      for (const auto& key : c.patterns)
        if (pattern_uses[key] >= stages::most_stages_per_pattern) return false;
      for (const auto& other : taken)
        if (stages::floor_overlap(other, c.block.layout) >= stages::near_duplicate_overlap) return false;
      return true;
    };
    std::tuple<double, int, int, int> cap{1e9, 0, 0, 0};
    const auto bands = stages::stage_bands();
    for (auto band = bands.rbegin(); band != bands.rend(); ++band) {
      std::vector<const Candidate*> eligible;
      for (const auto& c : pool)
        if (!used.count(c.index) && c.key() < cap && stages::meets_band(c.figures, *band)) eligible.push_back(&c);
      std::sort(eligible.begin(), eligible.end(), [](auto* a, auto* b) { return a->key() > b->key(); });
      const int need = band->last - band->first + 1;
      // The hard bands take the hardest stages left; the first bands take
      // stages spread over what is left, so that the set starts gently.
      std::vector<const Candidate*> picked;
      const bool spread = band->min_interleave <= 1;
      const size_t step = spread && eligible.size() > static_cast<size_t>(need) ? eligible.size() / static_cast<size_t>(need) : 1;
      for (size_t pass = 0; pass < 2 && static_cast<int>(picked.size()) < need; ++pass)
        for (size_t i = 0; i < eligible.size() && static_cast<int>(picked.size()) < need; i += pass == 0 ? step : 1) {
          const Candidate& c = *eligible[i];
          if (used.count(c.index) || !fits(c)) continue;
          picked.push_back(&c);
          used.insert(c.index);
          taken.push_back(c.block.layout);
          for (const auto& key : c.patterns) ++pattern_uses[key];
        }
      if (static_cast<int>(picked.size()) < need)
        std::cerr << "stages " << band->first << "-" << band->last << ": only " << picked.size() << " of " << need << " found\n";
      std::sort(picked.begin(), picked.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      for (size_t i = 0; i < picked.size(); ++i) chosen[static_cast<size_t>(band->first) + i] = picked[i];
      if (!picked.empty()) cap = picked.front()->key();
    }
    std::cout << "; " << first.comment << "\n" << stages::to_text(first.layout) << "\n";
    for (int s = 2; s <= stages::stage_total; ++s) {
      const Candidate* c = chosen[static_cast<size_t>(s)];
      if (!c) continue;
      std::cout << "; " << s << ": " << c->block.comment << "\n" << stages::to_text(c->block.layout) << "\n";
    }
    for (int s = 2; s <= stages::stage_total; ++s)
      if (!chosen[static_cast<size_t>(s)]) {
        std::cerr << "the set is incomplete\n";
        return 1;
      }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "build_stage_set: " << e.what() << "\n";
    return 1;
  }
}
