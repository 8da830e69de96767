/*
 * Defines the one GameData object behind game.h's aliases, and resets it.
 */
#include "game/game.h"

GameData game_data;

// Assigning in place keeps every alias in game.h bound to the same object.
void reset_game_data() { game_data = GameData{}; }
