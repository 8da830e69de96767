// Builds the stage set from generated candidates: measures every candidate,
// keeps those that follow the set's rules, picks one stage for each place
// from the last down (each meeting its place's band, easier than the stage
// after it, near an evenly rising difficulty), leaving out near-duplicate
// floors and opening patterns already used by three stages, and writes the
// set ordered by difficulty. Stage 1 is taken over from the current layout
// file.
// Usage: build_stage_set CURRENT_LAYOUTS POOL... > LAYOUTS
// A pool is what generate_stage prints: a comment line with the command,
// then the stage; any number of them one after another.
#include <algorithm>
#include <cmath>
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
    // Each place gets the candidate nearest to a difficulty that rises
    // evenly from the easiest candidate to the hardest, taken from stage 60
    // down: below the stage after it, meeting its band, fitting the set.
    double easiest = 1e9, hardest = -1e9;
    for (const auto& c : pool) easiest = std::min(easiest, c.figures.difficulty), hardest = std::max(hardest, c.figures.difficulty);
    const auto bands = stages::stage_bands();
    std::tuple<double, int, int, int> cap{1e9, 0, 0, 0};
    for (int s = stages::stage_total; s >= 2; --s) {
      const stages::Band* band = nullptr;
      for (const auto& b : bands)
        if (s >= b.first && s <= b.last) band = &b;
      const double aim = easiest + (hardest - easiest) * (s - 2) / (stages::stage_total - 2);
      const Candidate* pick = nullptr;
      for (const auto& c : pool) {
        if (used.count(c.index) || !(c.key() < cap) || !stages::meets_band(c.figures, *band) || !fits(c)) continue;
        if (!pick || std::abs(c.figures.difficulty - aim) < std::abs(pick->figures.difficulty - aim) ||
            (std::abs(c.figures.difficulty - aim) == std::abs(pick->figures.difficulty - aim) && c.key() > pick->key()))
          pick = &c;
      }
      if (!pick) {
        std::cerr << "stage " << s << ": no candidate left\n";
        break;
      }
      chosen[static_cast<size_t>(s)] = pick;
      used.insert(pick->index);
      taken.push_back(pick->block.layout);
      for (const auto& key : pick->patterns) ++pattern_uses[key];
      cap = pick->key();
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
