// Session glue between the host program and the game's extras.
//
// This header holds, for now, only the record through which a game names its controller
// defaults; the rest of the session glue joins it here.
#pragma once

// The game's controller profile, reached through the game's extras. Every text may be null:
// a null default leaves the host's own default in place. Binding texts use the forms of
// host/rez_input.h (SDL key names, SDL game-controller names joined by "+", an axis name
// with a trailing "+" or "-", "none").
struct rez_controller_profile {
    const char *id;                   // profile id, stored as GameProfile in config.ini
    const char *l_label;              // label of game button L
    const char *r_label;              // label of game button R
    const char *l_key;                // default key of L (player 1)
    const char *r_key;                // default key of R (player 1)
    const char *l_pad;                // default controller binding of L (both players)
    const char *r_pad;                // default controller binding of R (both players)
    const char *shortcut_pad[7];      // default controller binding per shortcut, shortcut order
};
