// The program's default answer to whether an alternate cartridge image may run interpreted. Kept
// alone in its file so that a game that links its own definition replaces it.
#include "host/rez_start.h"

int rez_game_image_accepted(uint32_t) { return 0; }
