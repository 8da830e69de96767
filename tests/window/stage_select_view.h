// The stage-select screen as the window tests and the window benchmark see
// it: where an arrow key moves the selection, and whether a picture of the
// window shows a stage selected.
#pragma once

#include <X11/keysym.h>

#include <cstdio>

#include "tests/window/x_session.h"

namespace xtest {

// The stage an arrow key on the stage-select screen selects next.
inline int next_stage(int stage, unsigned long key) {
  switch (key) {
    case XK_Right: return stage == 60 ? 1 : stage + 1;
    case XK_Left: return stage == 1 ? 60 : stage - 1;
    case XK_Down: return stage + 10 > 69 ? 1 : stage + 10 > 60 ? stage - 49 : stage + 10;
    default: return stage - 10 < -8 ? 60 : stage - 10 < 1 ? stage + 49 : stage - 10;  // XK_Up
  }
}

// Whether the picture shows `stage` selected: its number under the grid and
// the corner of the box around its cell.
inline bool shows_selected(const Picture& p, int stage) {
  char number[16];
  std::snprintf(number, sizeof number, "Stage %2d", stage);
  const int index = stage - 1;
  const int left = index % 10 * 4 + 1, top = (index / 10 + 1) * 3;
  return decode(p, 8, 1, 16, 2 * 16, 20 * 16).text(1) == number &&
         decode(p, 1, 1, 16, (left - 1) * 16, (top - 1) * 16).at(1, 1).ch == 201;
}

}  // namespace xtest
