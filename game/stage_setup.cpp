#include "game/game.h"
#include "platform/runtime.h"
void setup_stage(GameState&) {}
