// Solves the stages of a layout file and prints one line per stage: the
// stage number and its moves (lower case a step, upper case a push), with
// figures on standard error: the fewest pushes and, among those, the fewest
// moves; with WEIGHT > 1 a faster search without either.
// Usage: solve_stages LAYOUTS [SECONDS] [FIRST] [LAST] [WEIGHT]
#include <cstdlib>
#include <iostream>

#include "tools/solver.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: solve_stages LAYOUTS [SECONDS] [FIRST] [LAST] [WEIGHT]\n";
    return 2;
  }
  try {
    const auto layouts = stages::read_stage_file(argv[1]);
    stages::SolveOptions options;
    if (argc > 2) options.seconds = std::atof(argv[2]);
    const int first = argc > 3 ? std::atoi(argv[3]) : 1;
    const int last = argc > 4 ? std::atoi(argv[4]) : static_cast<int>(layouts.size());
    if (argc > 5) options.weight = std::atoi(argv[5]);
    // The stored form: the fewest pushes, and among those the fewest moves
    // (a weighted search gives neither).
    options.fewest_moves = options.weight == 1;
    int failures = 0;
    for (int s = first; s <= last && s <= static_cast<int>(layouts.size()); ++s) {
      const auto& layout = layouts[static_cast<size_t>(s - 1)];
      const auto r = stages::solve(layout, options);
      int boxes = 0;
      for (auto v : layout.cells) boxes += v == stages::box_cell || v == stages::box_on_goal_cell;
      if (r.status != stages::SolveResult::solved) {
        std::cerr << "stage " << s << ": " << (r.status == stages::SolveResult::unsolvable ? "unsolvable" : "gave up")
                  << " after " << r.expanded << " states, " << r.seconds << " s\n";
        ++failures;
        continue;
      }
      const auto check = stages::replay(layout, r.moves);
      std::cerr << "stage " << s << ": boxes " << boxes << " pushes " << r.pushes << " moves " << r.moves.size() << " lines "
                << check.box_lines << " expanded " << r.expanded << " time " << r.seconds << " s"
                << (check.solved ? "" : " REPLAY FAILED") << "\n";
      std::cout << s << " " << r.moves << "\n";
    }
    return failures ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << "solve_stages: " << e.what() << "\n";
    return 1;
  }
}
