// The chat report request a player sends about chat messages.
#pragma once
#include <stddef.h>

// Where the report comes from; null pointers count as empty texts.
struct vnet_chat_report_context {
    const char *game;
    const char *game_version;
    const char *platform;
    const char *server;
    const char *lobby;
    const char *scope; // "lobby" in a room, "server" otherwise
};

// Writes {"op":"chat_report","v":1,...} into out: reason ("other" when null or empty), note
// (first 500 bytes), the six context texts, and "mids" with the first 16 non-empty ids (each
// cut to 95 escaped bytes, at a character boundary). Returns the message length, or 0 when
// out_size is under 64, no id is given or left, or a piece does not fit. A null context counts
// as six empty texts. Any thread.
size_t vnet_chat_report_build(char *out, size_t out_size, const char *const *message_ids, int count, const char *reason,
                              const char *note, const vnet_chat_report_context *context);
