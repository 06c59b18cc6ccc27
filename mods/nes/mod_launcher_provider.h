// The mod provider table: how a game's mod runtime offers its catalog to the launcher.
// The record is the mod runtime's (mods/mod_runtime_provider.cpp fills it); the launcher,
// above it, includes this header and only reads the table.
//
// The launcher never reads a mod catalog itself. A game with a mod runtime hands it one
// `VorelLauncherCModProvider` (the game description's `mod_provider`); null means no mods.
// The table and every text it returns belong to the runtime; the launcher never writes or
// frees them.
//
// Conventions every slot follows:
// - Every slot may be null; callers check the slot right before use and treat a missing
//   slot as "not offered".
// - The first argument of every callback is the table's `user` value.
// - Enumeration is count-then-get: a count slot answers an int (0 or less: none); the get
//   slot fills the record for one index from 0 and answers nonzero, or 0 for an index it
//   cannot fill. The caller owns the record and zero-fills it before every get.
// - State-changing slots answer nonzero on success and 0 on failure; `error` then gives
//   the reason ("The mod operation failed." stands for a null or empty reason).
// - Texts are NUL-terminated UTF-8 in fixed fields; the launcher still forces the last
//   byte of every text field to 0 after each get (launcher_mods.h).
// All slots are called on the launcher's UI thread, except `commit_with_progress` (or
// `commit`) run by the mod-commit job and `import_content` run by a prepare job.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct VorelLauncherCModAuthorLink {
    char name[64]; // a word of the author line
    char url[256]; // counts only when both texts are non-empty
};
static_assert(sizeof(VorelLauncherCModAuthorLink) == 320);

struct VorelLauncherCModPackage {
    char id[96];      // package id
    char version[32]; // version in use
    char name[128];   // display name
    char author[96];  // author line
    VorelLauncherCModAuthorLink author_links[8];
    int32_t author_link_count; // used entries of author_links
    char description[512];
    char license[64];       // shown as "License: %s" when not empty
    char source_label[128]; // caption of the source link
    char source_url[256];   // empty hides the source line
    char status[256];       // "Enabled", "Installed", "Needs attention" ...
    int32_t enabled;
    int32_t option_count; // package-level options
    int32_t removable;    // the Remove button is offered
    int32_t needs_attention;
};
static_assert(sizeof(VorelLauncherCModPackage) ==
              96 + 32 + 128 + 96 + 8 * 320 + 4 + 512 + 64 + 128 + 256 + 256 + 4 * 4);
static_assert(offsetof(VorelLauncherCModPackage, author_link_count) == 2912);

struct VorelLauncherCModVersion {
    char name[32];    // the version text
    int32_t selected; // this is the version in use
    int32_t flag;     // not read by the launcher
};
static_assert(sizeof(VorelLauncherCModVersion) == 40);

struct VorelLauncherCModFeature {
    char id[96]; // feature id
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128]; // display name
    char author[96];
    VorelLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_label[128];
    char source_url[256];
    char group[96];   // section of the features list
    char status[256]; // "Enabled", "Disabled", "Needs attention"
    int32_t enabled;
    int32_t option_count;
    int32_t needs_attention;
    int32_t camera_controls;
    int32_t hidden;           // listed only while enabled (launcher_mods.h)
    int32_t maturity;         // 0 normal, 1 experimental, 2 developer tool
    int32_t quick_mod;        // shown in the Quick Mods list
    int32_t forces_vsync_off; // while enabled the game runs with vsync off
};
static_assert(sizeof(VorelLauncherCModFeature) ==
              96 + 96 + 32 + 128 + 128 + 96 + 8 * 320 + 4 + 512 + 128 + 256 + 96 + 256 + 8 * 4);

struct VorelLauncherCModOption {
    char key[96];
    char label[128];
    char description[512]; // tooltip; empty: none
    char group[96];
    char value[128]; // current value in text form
    char default_value[128];
    int32_t type;           // 0 boolean, 1 choice, 2 integer, 3 text or path, 4 binding
    int64_t min, max, step; // integer bounds and step
    int32_t choice_count;
    int32_t locked;      // drawn disabled, never sends a change
    int32_t slider;      // integer drawn as a slider
    int32_t allow_wheel; // a binding option also takes the mouse wheel
    int64_t scale;       // slider: stored = shown * scale (below 2: no scaling)
};
static_assert(offsetof(VorelLauncherCModOption, type) == 1088);
static_assert(offsetof(VorelLauncherCModOption, min) == 1096);
static_assert(offsetof(VorelLauncherCModOption, choice_count) == 1120);
static_assert(offsetof(VorelLauncherCModOption, scale) == 1136);
static_assert(sizeof(VorelLauncherCModOption) == 1144);

struct VorelLauncherCModChoice {
    char value[128]; // what is stored
    char label[128]; // what is shown; empty shows the value
};
static_assert(sizeof(VorelLauncherCModChoice) == 256);

struct VorelLauncherCModDiagnostic {
    int32_t severity;  // 2 warning colour, else muted
    char subject[192]; // the resource or file concerned
    char message[512];
    char related_package[96];
    char related_feature[96];
};
static_assert(sizeof(VorelLauncherCModDiagnostic) == 4 + 192 + 512 + 96 + 96);

struct VorelLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];   // stored path, empty when none
    char status[256];  // verification message
    char filters[128]; // comma-separated patterns such as "*.nes"
    char filter_label[128];
    int32_t required;
    int32_t valid;
    char kind[64];             // "directory"/"folder": a folder; "managed": never asked; else a file
    int32_t import_as_content; // imported through import_content when that slot exists
};
static_assert(sizeof(VorelLauncherCModResource) == 96 + 128 + 512 + 1024 + 256 + 128 + 128 + 4 + 4 + 64 + 4);

// Progress report handed to commit_with_progress: fraction 0..1 (anything else: unknown);
// answers 0 once the launcher wants the commit cancelled, nonzero to go on.
typedef int (*VorelLauncherCModReport)(void *context, float fraction, const char *text);
// Progress report handed to import_content.
typedef void (*VorelLauncherCModProgress)(void *context, float fraction, const char *text);

// The provider table: 36 eight-byte slots in this order (slot 30 holds two int32 flags).
struct VorelLauncherCModProvider {
    void *user;                                                               // 0
    int (*package_count)(void *user);                                         // 1
    int (*package_get)(void *user, int index, VorelLauncherCModPackage *row); // 2
    int (*option_get)(void *user, const char *package_id, int index,
                      VorelLauncherCModOption *row); // 3
    int (*choice_get)(void *user, const char *package_id, const char *option_key, int index,
                      VorelLauncherCModChoice *row);          // 4
    int (*version_count)(void *user, const char *package_id); // 5
    int (*version_get)(void *user, const char *package_id, int index,
                       VorelLauncherCModVersion *row);                      // 6
    int (*install)(void *user, const char *file_path);                      // 7
    int (*remove)(void *user, const char *package_id, const char *version); // 8
    int (*enable)(void *user, const char *package_id, int enabled);         // 9
    int (*select)(void *user, const char *package_id, const char *version); // 10
    int (*set_option)(void *user, const char *package_id, const char *option_key,
                      const char *value);                                     // 11
    int (*commit)(void *user, const char *image_path);                        // 12
    const char *(*error)(void *user);                                         // 13
    int (*feature_count)(void *user);                                         // 14
    int (*feature_get)(void *user, int index, VorelLauncherCModFeature *row); // 15
    int (*feature_option_get)(void *user, const char *package_id, const char *feature_id, int index,
                              VorelLauncherCModOption *row); // 16
    int (*feature_choice_get)(void *user, const char *package_id, const char *feature_id, const char *option_key,
                              int index,
                              VorelLauncherCModChoice *row); // 17
    int (*feature_enable)(void *user, const char *package_id, const char *feature_id,
                          int enabled); // 18
    int (*feature_set_option)(void *user, const char *package_id, const char *feature_id, const char *option_key,
                              const char *value);                                        // 19
    int (*diagnostic_count)(void *user, const char *package_id, const char *feature_id); // 20
    int (*diagnostic_get)(void *user, const char *package_id, const char *feature_id, int index,
                          VorelLauncherCModDiagnostic *row);   // 21
    const char *package_extension;                             // 22: data, extension with its dot (".nesmod")
    const char *package_filter_label;                          // 23: data, caption for the package file picker
    int (*commit_netplay)(void *user, const char *image_path); // 24
    int (*feature_resource_count)(void *user, const char *package_id,
                                  const char *feature_id); // 25
    int (*feature_resource_get)(void *user, const char *package_id, const char *feature_id, int index,
                                VorelLauncherCModResource *row); // 26
    int (*feature_resource_set_path)(void *user, const char *package_id, const char *feature_id,
                                     const char *resource_id,
                                     const char *path);                               // 27
    int (*load_problem_count)(void *user);                                            // 28
    int (*load_problem_get)(void *user, int index, VorelLauncherCModDiagnostic *row); // 29
    int32_t hide_hidden_features; // 30 low half: hidden features are never listed
    int32_t prepared_commit;      // 30 high half: prepare and revision are supported
    // 1 ready (nothing to apply), 0 a commit is needed, other values failure (see error).
    int (*prepare)(void *user, const char *image_path); // 31
    uint64_t (*revision)(void *user);                   // 32
    int (*set_quick_mod)(void *user, const char *package_id, const char *feature_id,
                         int shown); // 33
    int (*commit_with_progress)(void *user, const char *image_path, VorelLauncherCModReport report,
                                void *report_context); // 34
    int (*import_content)(void *user, const char *package_id, const char *feature_id, const char *resource_id,
                          const char *source_path, const char *image_path, VorelLauncherCModProgress progress,
                          void *progress_context, char *message, size_t message_size); // 35
};
static_assert(sizeof(VorelLauncherCModProvider) == 36 * 8, "36 eight-byte slots");
static_assert(offsetof(VorelLauncherCModProvider, package_count) == 1 * 8);
static_assert(offsetof(VorelLauncherCModProvider, install) == 7 * 8);
static_assert(offsetof(VorelLauncherCModProvider, commit) == 12 * 8);
static_assert(offsetof(VorelLauncherCModProvider, error) == 13 * 8);
static_assert(offsetof(VorelLauncherCModProvider, feature_count) == 14 * 8);
static_assert(offsetof(VorelLauncherCModProvider, feature_get) == 15 * 8);
static_assert(offsetof(VorelLauncherCModProvider, package_extension) == 22 * 8);
static_assert(offsetof(VorelLauncherCModProvider, package_filter_label) == 23 * 8);
static_assert(offsetof(VorelLauncherCModProvider, commit_netplay) == 24 * 8);
static_assert(offsetof(VorelLauncherCModProvider, feature_resource_set_path) == 27 * 8);
static_assert(offsetof(VorelLauncherCModProvider, load_problem_get) == 29 * 8);
static_assert(offsetof(VorelLauncherCModProvider, hide_hidden_features) == 30 * 8);
static_assert(offsetof(VorelLauncherCModProvider, prepared_commit) == 30 * 8 + 4);
static_assert(offsetof(VorelLauncherCModProvider, prepare) == 31 * 8);
static_assert(offsetof(VorelLauncherCModProvider, revision) == 32 * 8);
static_assert(offsetof(VorelLauncherCModProvider, set_quick_mod) == 33 * 8);
static_assert(offsetof(VorelLauncherCModProvider, commit_with_progress) == 34 * 8);
static_assert(offsetof(VorelLauncherCModProvider, import_content) == 35 * 8);
