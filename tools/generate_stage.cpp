// Generates one stage and prints it in the layout notation, after a comment
// line with its figures; the solution goes to standard error.
// Usage: generate_stage seed=N boxes=N width=MIN-MAX height=MIN-MAX
//          [density=MIN-MAX] [attempts=N] [cap=N] [beam=N] [depth=N] [checks=N] [states=N] [seconds=X] [weight=N]
//          [measure=1] [reach=N] [runs=N] [interleave=N] [floor=N] [grouped=PERCENT] [trim=1]
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/generator.h"

// Reads every argument as key=value into the generator's options, runs one generation and prints
// the stage; a key given twice keeps its last value.
int main(int argc, char** argv) {
  stages::GenerateOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    // An argument without '=' prints the usage and ends with status 2 before anything is
    // generated.
    if (eq == std::string::npos) {
      std::cerr << "usage: generate_stage seed=N boxes=N width=MIN-MAX height=MIN-MAX [density=MIN-MAX] [attempts=N] [cap=N] [beam=N] [depth=N] "
                   "[checks=N] [states=N] [seconds=X] [weight=N] [measure=1] [reach=N] [runs=N] [interleave=N] [floor=N] [grouped=PERCENT] [trim=1]\n";
      return 2;
    }
    const std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    // "MIN-MAX" sets both ends and a single number sets both to it: "width=7-9" gives 7 and 9,
    // "width=8" gives 8 and 8. Text that atoi cannot read counts as 0.
    auto range = [&](int& lo, int& hi) {
      const auto dash = value.find('-');
      lo = std::atoi(value.c_str());
      hi = dash == std::string::npos ? lo : std::atoi(value.c_str() + dash + 1);
    };
    // The seed, cap, beam, states and runs values are read as unsigned 64-bit numbers, so seeds
    // past the int range are kept whole.
    if (key == "seed") o.seed = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "boxes") o.boxes = std::atoi(value.c_str());
    else if (key == "width") range(o.min_width, o.max_width);
    else if (key == "height") range(o.min_height, o.max_height);
    else if (key == "density") range(o.min_density, o.max_density);
    else if (key == "attempts") o.attempts = std::atoi(value.c_str());
    else if (key == "cap") o.state_cap = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "beam") o.beam = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "depth") o.max_depth = std::atoi(value.c_str());
    else if (key == "checks") o.beam_checks = std::atoi(value.c_str());
    else if (key == "states") o.solve_states = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "seconds") o.solve_seconds = std::atof(value.c_str());
    else if (key == "weight") o.solve_weight = std::atoi(value.c_str());
    else if (key == "measure") o.measure = std::atoi(value.c_str()) != 0;
    else if (key == "reach") o.reach_back = std::atoi(value.c_str());
    else if (key == "runs") o.run_states = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "interleave") o.min_interleave = std::atoi(value.c_str());
    else if (key == "floor") o.max_floor = std::atoi(value.c_str());
    else if (key == "grouped") o.grouped_goals = std::atoi(value.c_str());
    else if (key == "trim") o.trim = std::atoi(value.c_str()) != 0;
    else {
      std::cerr << "generate_stage: unknown option " << key << "\n";
      return 2;
    }
  }
  // All attempts run inside generate; only the best stage found comes back.
  const stages::Generated g = stages::generate(o);
  // Status 1 when no attempt gave any layout, so nothing goes to standard output.
  if (!g.found) {
    std::cerr << "no stage found\n";
    return 1;
  }
  // The comment line is the command itself, so that the stage file keeps
  // how each stage was made.
  std::cout << "; generate_stage";
  // The arguments are echoed exactly as given, so the comment line can be run again to make the
  // same stage; build_stage_set compares these words as a set, so their order does not matter
  // there.
  for (int i = 1; i < argc; ++i) std::cout << " " << argv[i];
  std::cout << "\n" << stages::to_text(g.layout);
  std::cerr << "seed " << o.seed << " boxes " << o.boxes << " pushes " << g.pushes << " lines " << g.box_lines << " moves " << g.moves
            << " score " << g.score << (g.exact ? " exact" : " partial") << (g.solution.empty() ? " UNSOLVED" : "");
  // The figures are printed only with measure=1, the mode in which generate measures its
  // candidates.
  if (o.measure)
    std::cerr << " L " << g.figures.bound << " detour " << g.figures.detour << " S " << g.figures.runs << " X " << g.figures.interleave
              << " floor " << g.figures.floor << " dead " << g.figures.dead_fraction << " difficulty " << g.figures.difficulty;
  std::cerr << "\nsolution " << g.solution << "\n";
  // A stage that was printed but got no solution from the solver still ends with status 1, so a
  // caller can tell unsolved stages apart.
  return g.solution.empty() ? 1 : 0;
}
