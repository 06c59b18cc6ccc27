// Mod listing rules, the text-option path registry and the mod status line.
#include "launcher/launcher_mods.h"

#include <new>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"

namespace {

// Reads a mod provider's rows for the launcher, decides which features and packages are listed,
// remembers which text options hold paths, and words mod errors for the status line. The read
// functions clear and seal each row, and the listing rules build on them by walking the provider's
// features again on each call, with nothing cached. The path registry is one linked list shared by
// all providers; find_node is the lookup behind register and get, and each node is owned by the
// list until it is unregistered.
const char kRuntimeSettingsPackage[] = "psx.runtime.settings";
// The limit covers all providers together. At 128 records a new key is refused, while an existing
// one can still be replaced or removed.
const size_t kRegistryMax = 128;
const size_t kKeyMax = 96;  // ids and keys are at most 95 bytes

// Works on array fields only: for a pointer, sizeof would give the pointer's size and the 0 would
// land in the wrong place.
#define SEAL(field) launcher_text_seal((field), sizeof(field))

// Taking the array by reference keeps its length of 8 in the type, so all links are sealed, used
// or not.
void seal_links(VorelLauncherCModAuthorLink (&links)[8]) {
  for (VorelLauncherCModAuthorLink &link : links) {
    SEAL(link.name);
    SEAL(link.url);
  }
}

int hides_hidden(const VorelLauncherCModProvider *p) { return p && p->hide_hidden_features; }

// ---- Text-option path registry ----

struct TextPathNode {
  // Providers are told apart by address alone, and together with the three texts below this forms
  // the key. The provider is not owned, so its records must be unregistered before its address can
  // be reused.
  const VorelLauncherCModProvider *provider;
  char package_id[kKeyMax];
  // Empty for an option of the package itself and not of one feature.
  char feature_id[kKeyMax];
  char option_key[kKeyMax];
  VorelLauncherCModTextPath record;
  TextPathNode *next;
};

TextPathNode *g_text_paths = nullptr;
// Must change with each insert and delete, since the limit is checked against it and the list is
// not counted again.
size_t g_text_path_count = 0;

// A key text: not null (unless allowed), shorter than 96 bytes, non-empty unless allowed.
int key_ok(const char *text, int may_be_empty) {
  if (!text) return 0;
  // Reads at most 96 bytes, so a text without a terminator is not run past: 95 bytes pass, while
  // 96 or more give a length of 96 and are refused.
  size_t len = strnlen(text, kKeyMax);
  if (len >= kKeyMax) return 0;
  return may_be_empty || len > 0;
}

// Has to pass before copy_record: the count range of 0 to 8 keeps its loop inside the pattern
// array, and the terminator checks keep the stored texts readable. Pattern slots beyond the count
// are not looked at.
int record_ok(const VorelLauncherCModTextPath *r) {
  if (r->pattern_count < 0 || r->pattern_count > 8) return 0;
  if (strnlen(r->description, sizeof r->description) >= sizeof r->description) return 0;
  for (int i = 0; i < r->pattern_count; i++) {
    size_t len = strnlen(r->patterns[i], sizeof r->patterns[i]);
    if (len == 0 || len >= sizeof r->patterns[i]) return 0;
  }
  return 1;
}

void copy_record(VorelLauncherCModTextPath *dst, const VorelLauncherCModTextPath *src) {
  // Slots past pattern_count stay zero, so leftovers in the source's unused slots are not passed
  // on.
  memset(dst, 0, sizeof *dst);
  memcpy(dst->description, src->description, sizeof dst->description);
  dst->pattern_count = src->pattern_count;
  for (int i = 0; i < src->pattern_count; i++) memcpy(dst->patterns[i], src->patterns[i], sizeof dst->patterns[i]);
}

// Returns the address of the pointer that leads to the node, not the node, so the caller can
// unlink it without searching for its predecessor. Null means no match; the texts are compared
// exactly, including case.
TextPathNode **find_node(const VorelLauncherCModProvider *provider, const char *package_id, const char *feature_id,
                         const char *option_key) {
  for (TextPathNode **link = &g_text_paths; *link; link = &(*link)->next) {
    TextPathNode *n = *link;
    if (n->provider == provider && strcmp(n->package_id, package_id) == 0 && strcmp(n->feature_id, feature_id) == 0 &&
        strcmp(n->option_key, option_key) == 0)
      return link;
  }
  return nullptr;
}

}  // namespace

void launcher_mod_seal_package(VorelLauncherCModPackage *r) {
  if (!r) return;
  SEAL(r->id);
  SEAL(r->version);
  SEAL(r->name);
  SEAL(r->author);
  seal_links(r->author_links);
  SEAL(r->description);
  SEAL(r->license);
  SEAL(r->source_label);
  SEAL(r->source_url);
  SEAL(r->status);
}

void launcher_mod_seal_version(VorelLauncherCModVersion *r) {
  if (r) SEAL(r->name);
}

void launcher_mod_seal_feature(VorelLauncherCModFeature *r) {
  if (!r) return;
  SEAL(r->id);
  SEAL(r->package_id);
  SEAL(r->package_version);
  SEAL(r->package_name);
  SEAL(r->name);
  SEAL(r->author);
  seal_links(r->author_links);
  SEAL(r->description);
  SEAL(r->source_label);
  SEAL(r->source_url);
  SEAL(r->group);
  SEAL(r->status);
}

void launcher_mod_seal_option(VorelLauncherCModOption *r) {
  if (!r) return;
  SEAL(r->key);
  SEAL(r->label);
  SEAL(r->description);
  SEAL(r->group);
  SEAL(r->value);
  SEAL(r->default_value);
}

void launcher_mod_seal_choice(VorelLauncherCModChoice *r) {
  if (!r) return;
  SEAL(r->value);
  SEAL(r->label);
}

void launcher_mod_seal_diagnostic(VorelLauncherCModDiagnostic *r) {
  if (!r) return;
  SEAL(r->subject);
  SEAL(r->message);
  SEAL(r->related_package);
  SEAL(r->related_feature);
}

void launcher_mod_seal_resource(VorelLauncherCModResource *r) {
  if (!r) return;
  SEAL(r->id);
  SEAL(r->label);
  SEAL(r->description);
  SEAL(r->path);
  SEAL(r->status);
  SEAL(r->filters);
  SEAL(r->filter_label);
  SEAL(r->kind);
}

int launcher_mod_package_count(const VorelLauncherCModProvider *provider) {
  if (!provider || !provider->package_count) return 0;
  int n = provider->package_count(provider->user);
  return n > 0 ? n : 0;
}

int launcher_mod_package_read(const VorelLauncherCModProvider *provider, int index, VorelLauncherCModPackage *row) {
  if (!row) return 0;
  memset(row, 0, sizeof *row);
  if (!provider || !provider->package_get) return 0;
  if (!provider->package_get(provider->user, index, row)) {
    // The provider may have written part of the row before refusing, so it is cleared again and a
    // caller that ignores the result sees an empty row.
    memset(row, 0, sizeof *row);
    return 0;
  }
  launcher_mod_seal_package(row);
  return 1;
}

int launcher_mod_feature_count(const VorelLauncherCModProvider *provider) {
  if (!provider || !provider->feature_count) return 0;
  int n = provider->feature_count(provider->user);
  return n > 0 ? n : 0;
}

int launcher_mod_feature_read(const VorelLauncherCModProvider *provider, int index, VorelLauncherCModFeature *row) {
  if (!row) return 0;
  memset(row, 0, sizeof *row);
  if (!provider || !provider->feature_get) return 0;
  if (!provider->feature_get(provider->user, index, row)) {
    // Cleared a second time for the same reason as in launcher_mod_package_read.
    memset(row, 0, sizeof *row);
    return 0;
  }
  launcher_mod_seal_feature(row);
  return 1;
}

int launcher_mod_feature_listed(const VorelLauncherCModProvider *provider, const VorelLauncherCModFeature *feature) {
  if (!feature) return 0;
  // Comes before the hidden test, so features of this package stay unlisted even when visible and
  // enabled. The length limit keeps the comparison inside the field.
  if (strncmp(feature->package_id, kRuntimeSettingsPackage, sizeof feature->package_id) == 0) return 0;
  if (!feature->hidden) return 1;
  if (hides_hidden(provider)) return 0;
  return feature->enabled ? 1 : 0;
}

// Not the reverse of launcher_mod_feature_listed: a hidden, disabled feature is unlisted but not
// concealed when the provider does not hide such features.
int launcher_mod_feature_concealed(const VorelLauncherCModProvider *provider, const VorelLauncherCModFeature *feature) {
  return feature && feature->hidden && hides_hidden(provider) ? 1 : 0;
}

int launcher_mod_package_listed(const VorelLauncherCModProvider *provider, const char *package_id) {
  // A package that cannot be judged is listed, so missing provider functions do not make it
  // vanish.
  if (!provider || !provider->feature_count || !provider->feature_get || !package_id) return 1;
  if (!hides_hidden(provider)) return 1;
  int count = launcher_mod_feature_count(provider);
  int counted = 0;
  for (int i = 0; i < count; i++) {
    VorelLauncherCModFeature row;
    // A row that cannot be read is left out of the count, so it cannot make a package look fully
    // hidden.
    if (!launcher_mod_feature_read(provider, i, &row)) continue;
    if (strcmp(row.package_id, package_id) != 0) continue;
    counted++;
    if (!row.hidden) return 1;
  }
  // Two hidden features give a count of 2 and the package is not listed; with no features the
  // count is 0 and it still is.
  return counted == 0 ? 1 : 0;
}

int launcher_mod_listed_feature_count(const VorelLauncherCModProvider *provider) {
  if (!provider || !provider->feature_count || !provider->feature_get) return 0;
  int count = launcher_mod_feature_count(provider);
  int listed = 0;
  for (int i = 0; i < count; i++) {
    VorelLauncherCModFeature row;
    if (launcher_mod_feature_read(provider, i, &row) && launcher_mod_feature_listed(provider, &row)) listed++;
  }
  return listed;
}

int launcher_mod_text_path_set(const VorelLauncherCModProvider *provider, const char *package_id,
                               const char *feature_id, const char *option_key, const char *path) {
  if (!provider || !package_id || !option_key || !path) return 0;
  // The scan stops at 128 bytes, so 127 is the longest path handed on, and a longer one is
  // refused, not cut.
  if (strnlen(path, 128) >= 128) return 0;
  if (feature_id && feature_id[0]) {
    if (!provider->feature_set_option) return 0;
    return provider->feature_set_option(provider->user, package_id, feature_id, option_key, path) ? 1 : 0;
  }
  if (!provider->set_option) return 0;
  return provider->set_option(provider->user, package_id, option_key, path) ? 1 : 0;
}

void launcher_model_set_mod_failure(LauncherModel *model) {
  if (!model) return;
  const VorelLauncherCModProvider *p = model->mod_provider;
  // The provider is asked for its error here, so call this right after the failed operation,
  // before another call could replace the text.
  const char *reason = (p && p->error) ? p->error(p->user) : nullptr;
  if (reason && reason[0])
    launcher_mod_error_words(reason, model->mod_status, sizeof model->mod_status);
  else
    launcher_text_copy(model->mod_status, sizeof model->mod_status, "The mod operation failed.");
}

void launcher_mod_error_words(const char *error, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!error || !error[0]) return;
  // What the runtime's texts mean to a person, by a part of the text.
  static const struct {
    // Matched with strstr, so case counts and the part may stand anywhere in the error.
    const char *part;
    const char *words;
  } kWords[] = {
      {"must use the .nesmod extension", "Mod packages are .nesmod files: choose one made for this game."},
      {"ZIP", "This file is not a mod package, or it is damaged: choose a .nesmod file made for this game."},
      {"expanded archive exceeds", "This package unpacks to more than a mod package may hold."},
      {"archive is too large", "This file is too large for a mod package."},
      {"archive has no root manifest.toml", "This archive is not a mod package: it has no manifest.toml at its top."},
      {"manifest", "The package's description (manifest.toml) is broken: ask its maker for a fixed package."},
      {"option.choice appears before option",
       "The package's description (manifest.toml) is broken: ask its maker "
       "for a fixed package."},
      {" is already installed", "This version of the package is already installed."},
      {"mod state",
       "The mods folder could not be written: check that the program's folder is writable and that "
       "the disk has room."},
      {"mods directory", "The mods folder could not be made: check that the program's folder is writable."},
      {"installed package",
       "The package could not be copied into the mods folder: check that the folder is "
       "writable and that the disk has room."},
  };
  // The first match wins, so the order of the table matters: "archive has no root manifest.toml"
  // also contains "manifest" and must stand above that shorter entry to get its own words.
  for (const auto &w : kWords) {
    if (!strstr(error, w.part)) continue;
    // The plain words come first, so when the line is too long it is the end of the runtime's text
    // that gets cut.
    snprintf(out, size, "%s (%s)", w.words, error);
    return;
  }
  launcher_text_copy(out, size, error);
}

int vorel_launcher_register_mod_text_path_v1(const VorelLauncherCModProvider *provider, const char *package_id,
                                             const char *feature_id, const char *option_key,
                                             const VorelLauncherCModTextPath *record) {
  // Null and "" are the same key, here and in vorel_launcher_get_mod_text_path_v1, so a record
  // stored with one is found with the other.
  if (!feature_id) feature_id = "";
  if (!provider || !key_ok(package_id, 0) || !key_ok(feature_id, 1) || !key_ok(option_key, 0)) return 0;
  if (record && !record_ok(record)) return 0;
  TextPathNode **link = find_node(provider, package_id, feature_id, option_key);
  // A null record means removal. It returns 1 even when nothing was stored, so removing twice is
  // harmless.
  if (!record) {
    if (link) {
      TextPathNode *gone = *link;
      *link = gone->next;
      delete gone;
      g_text_path_count--;
    }
    return 1;
  }
  // Replacing in place keeps the node's position and is done before the limit check, so it also
  // works when the registry is full.
  if (link) {
    copy_record(&(*link)->record, record);
    return 1;
  }
  if (g_text_path_count >= kRegistryMax) return 0;
  TextPathNode *node = new (std::nothrow) TextPathNode();
  if (!node) return 0;
  node->provider = provider;
  // key_ok has already limited each text to 95 bytes, so these copies into 96-byte fields cannot
  // cut a key and make it unfindable.
  launcher_text_copy(node->package_id, sizeof node->package_id, package_id);
  launcher_text_copy(node->feature_id, sizeof node->feature_id, feature_id);
  launcher_text_copy(node->option_key, sizeof node->option_key, option_key);
  copy_record(&node->record, record);
  // Appends at the end, so the list stays in order of first registration.
  TextPathNode **tail = &g_text_paths;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  g_text_path_count++;
  return 1;
}

int vorel_launcher_get_mod_text_path_v1(const VorelLauncherCModProvider *provider, const char *package_id,
                                        const char *feature_id, const char *option_key,
                                        VorelLauncherCModTextPath *out) {
  // Cleared before the checks, so the caller gets an empty record on failure. With a null out the
  // call only tells whether a record exists.
  if (out) memset(out, 0, sizeof *out);
  if (!feature_id) feature_id = "";
  if (!provider || !package_id || !option_key) return 0;
  TextPathNode **link = find_node(provider, package_id, feature_id, option_key);
  if (!link) return 0;
  if (out) copy_record(out, &(*link)->record);
  return 1;
}

void vorel_launcher_unregister_mod_text_paths(const VorelLauncherCModProvider *provider) {
  TextPathNode **link = &g_text_paths;
  while (*link) {
    if ((*link)->provider == provider) {
      TextPathNode *gone = *link;
      *link = gone->next;
      delete gone;
      g_text_path_count--;
    } else {
      // Moves on only when nothing was deleted. After a removal the same link already points to
      // the following node, and stepping then would skip it when two neighbours belong to the
      // provider.
      link = &(*link)->next;
    }
  }
}
