// Prints a table of every stage of a layout file (boxes, floor, dead floor,
// P, L, detour, S, X, greedy, the stored solution's moves and pushes, the
// floor it never enters and the boxes it never moves, difficulty, the
// solver's effort) and the figures of the whole set below it.
// Usage: measure_stages LAYOUTS [SOLUTIONS] [FIRST] [LAST]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tools/metrics.h"
#include "tools/solver.h"

namespace {

// Negative figures print as '?', as an unknown greedy flag and a negative effort do in the row
// below.
std::string figure(int v) { return v < 0 ? "?" : std::to_string(v); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: measure_stages LAYOUTS [SOLUTIONS] [FIRST] [LAST]\n";
    return 2;
  }
  try {
    const auto started = std::chrono::steady_clock::now();
    const auto layouts = stages::read_stage_file(argv[1]);
    // Stages are numbered from 1. Without FIRST and LAST every stage in the file is measured, and
    // the loop bound cuts off a LAST beyond the file. The solution map is keyed by the same stage
    // numbers.
    const auto solutions = argc > 2 ? stages::read_solution_file(argv[2]) : std::map<int, std::string>{};
    const int first = argc > 3 ? std::atoi(argv[3]) : 1;
    const int last = argc > 4 ? std::atoi(argv[4]) : static_cast<int>(layouts.size());
    std::vector<stages::Layout> measured;
    std::vector<stages::StageFigures> figures;
    double worst_ratio = 0;
    // most_unused stays -1 unless some measured stage has a stored solution, and that keeps the
    // unused-floor summary line from printing.
    int incomplete = 0, most_unused = -1, no_unused = 0, still_stages = 0;
    std::printf("stage boxes floor  dead    P    L detour    S    X greedy  moves pushes m/push unused still  difficulty   effort\n");
    for (int s = first; s <= last && s <= static_cast<int>(layouts.size()); ++s) {
      const auto& layout = layouts[static_cast<size_t>(s - 1)];
      const stages::StageFigures f = stages::measure_stage(layout);
      measured.push_back(layout);
      figures.push_back(f);
      // The count of stages whose searches ran out of budget also decides the exit status.
      incomplete += !f.complete();
      // The columns that need a stored solution print '-' when the stage has none.
      std::string moves = "-", pushes = "-", ratio = "-", unused = "-", still = "-";
      if (solutions.count(s)) {
        const stages::SolutionUse use = stages::solution_use(layout, solutions.at(s));
        unused = std::to_string(use.unused_floor());
        still = std::to_string(use.still_boxes);
        most_unused = std::max(most_unused, use.unused_floor());
        no_unused += use.unused_floor() == 0;
        still_stages += use.still_boxes > 0;
        const auto r = stages::replay(layout, solutions.at(s));
        // A trailing '!' marks a stored solution that does not solve the stage when replayed.
        moves = std::to_string(r.moves) + (r.solved ? "" : "!");
        pushes = std::to_string(r.pushes);
        // Moves per push: 120 moves and 40 pushes give 3.00. A solution with no pushes counts as 0
        // instead of dividing by zero.
        const double mp = r.pushes ? static_cast<double>(r.moves) / r.pushes : 0;
        worst_ratio = std::max(worst_ratio, mp);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.2f", mp);
        ratio = buffer;
      }
      std::printf("%5d %5d %5d %5.2f %4s %4s %6s %4s %4s %6s %6s %6s %6s %6s %5s %11.2f %8s\n", s, f.boxes, f.floor, f.dead_fraction,
                  figure(f.pushes).c_str(), figure(f.bound).c_str(), figure(f.detour).c_str(), figure(f.runs).c_str(),
                  figure(f.interleave).c_str(), !f.greedy_known ? "?" : f.greedy ? "yes" : "no", moves.c_str(), pushes.c_str(), ratio.c_str(),
                  unused.c_str(), still.c_str(), f.difficulty, f.effort < 0 ? "?" : std::to_string(f.effort).c_str());
      // The output is flushed after each row so the table appears as each slow measurement
      // finishes.
      std::fflush(stdout);
    }
    const stages::SetFigures set = stages::measure_set(measured, figures);
    std::printf("\nrank correlation (Spearman) of stage number and difficulty: %.3f\n", set.rank_correlation);
    std::printf("rank correlation (Spearman) of stage number and effort: %.3f\n", set.effort_rank_correlation);
    std::vector<int> by_effort;
    for (size_t i = 0; i < figures.size(); ++i) by_effort.push_back(static_cast<int>(i));
    // Indices are sorted by falling effort. The sort is stable, so equal efforts keep stage order,
    // and only the first five are printed, turned back into stage numbers by adding first.
    std::stable_sort(by_effort.begin(), by_effort.end(), [&](int a, int b) { return figures[static_cast<size_t>(a)].effort > figures[static_cast<size_t>(b)].effort; });
    std::printf("greatest effort: stages");
    for (size_t k = 0; k < by_effort.size() && k < 5; ++k)
      std::printf(" %d (%ld)", by_effort[k] + first, figures[static_cast<size_t>(by_effort[k])].effort);
    std::printf("\n");
    const int last_measured = first + static_cast<int>(figures.size()) - 1;
    int above_last = 0;
    // Counts the stages numbered below 50 whose effort exceeds that of the last stage measured.
    // With first = 1 that covers indices 0..48, which are stages 1..49.
    for (size_t i = 0; i + first < 50 && i < figures.size(); ++i) above_last += figures[i].effort > figures.back().effort;
    std::printf("stages before 50 with more effort than stage %d: %d\n", last_measured, above_last);
    if (most_unused >= 0)
      std::printf("unused floor of the stored solutions: at most %d cell(s); none in %d of %zu stages; stages with a box never moved: %d\n",
                  most_unused, no_unused, measured.size(), still_stages);
    std::printf("floor shapes overlapping %.0f %% or more: %zu pair(s)", stages::near_duplicate_overlap * 100, set.near_duplicates.size());
    // Each pair's positions become stage numbers by adding first - 1.
    for (const auto& d : set.near_duplicates) std::printf("  %d/%d %.2f", d.first + first - 1, d.second + first - 1, d.overlap);
    std::printf("\n");
    size_t most = 0;
    std::string most_key;
    // Keeps the opening pattern shared by the most stages. On a tie the strict comparison keeps
    // the first pattern met.
    for (const auto& [key, in] : set.patterns)
      if (in.size() > most) most = in.size(), most_key = key;
    std::printf("opening patterns (groups of 3+ touching boxes): %zu distinct; the most repeated in %zu stage(s)", set.patterns.size(), most);
    if (most) std::printf(" (%s)", most_key.c_str());
    std::printf("\nstages with two goals side by side: %d of %zu\n", set.side_by_side, measured.size());
    std::printf("most moves per push of a stored solution: %.2f\n", worst_ratio);
    if (incomplete) std::printf("stages whose searches ran out of budget: %d\n", incomplete);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("measured in %.1f s\n", seconds);
    // The exit status is 0 when every search finished, 1 when some ran out of budget or an error
    // was thrown, and 2 for missing arguments.
    return incomplete ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << "measure_stages: " << e.what() << "\n";
    return 1;
  }
}
