#include "game/game.h"
#include "platform/runtime.h"
void stage_select() {}
