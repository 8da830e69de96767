// The stage-select screen as the window tests and the window benchmark see
// it: where an arrow key moves the selection, and whether a picture of the
// window shows a stage selected.
#pragma once

#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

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

// Sends 250 random arrow keys to the window, mostly 1 to 3 ms apart and now
// and then up to 30 ms, on the stage-select screen that has `stage`
// selected; the stage they lead to.
inline int send_arrow_burst(_XDisplay* display, unsigned long window, std::mt19937& random, int stage) {
  const unsigned long arrows[] = {XK_Right, XK_Left, XK_Down, XK_Up};
  for (int i = 0; i < 250; ++i) {
    const unsigned long key = arrows[random() % 4];
    send_key_event(display, window, key);
    stage = next_stage(stage, key);
    const int gap_ms = random() % 4 != 0 ? 1 + static_cast<int>(random() % 3) : 4 + static_cast<int>(random() % 27);
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
  return stage;
}

}  // namespace xtest
