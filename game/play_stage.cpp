#include "game/game.h"
#include "platform/runtime.h"
void play_stage(GameState&) {}
