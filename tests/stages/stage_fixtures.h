// Small helpers of the stage tests: a layout written inline, and a count of
// cells holding some tile codes.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "tools/layout.h"

namespace stages::test_fixtures {

inline Layout rows(std::initializer_list<const char*> lines) {
  std::vector<std::string> v;
  for (auto l : lines) v.emplace_back(l);
  return parse_rows(v);
}

inline int count(const Layout& layout, std::initializer_list<int> codes) {
  int n = 0;
  for (auto v : layout.cells)
    for (int c : codes) n += v == c;
  return n;
}

}  // namespace stages::test_fixtures
