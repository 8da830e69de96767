#include "game/game.h"
// Placeholder until the records file lands: nothing is read or written.
void load_records() {}
void save_records() {}
