// A bare FreeGLUT window with the game's display mode and size, for the
// start-up comparison: it clears and swaps, and writes the time of its first
// frame to $BENCH_TRACE as "first_frame <CLOCK_MONOTONIC ns>".
#include <GL/freeglut.h>
#include <GL/gl.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include "bench/monotonic_clock.h"

namespace {
bool first = true;

void display() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glutSwapBuffers();
  if (!first) return;
  first = false;
  if (const char* path = std::getenv("BENCH_TRACE")) {
    if (std::FILE* out = std::fopen(path, "w")) {
      std::fprintf(out, "first_frame %lld\n", static_cast<long long>(bench::now_ns()));
      std::fclose(out);
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE);
  glutInitWindowSize(640, 400);
  glutInitWindowPosition(std::max(0, (glutGet(GLUT_SCREEN_WIDTH) - 640) / 2),
                         std::max(0, (glutGet(GLUT_SCREEN_HEIGHT) - 400) / 2));
  glutCreateWindow("Bare");
  glutDisplayFunc(display);
  glutMainLoop();
  return 0;
}
