// Internal header of the NES mod runtime (shared by the mods/mod_runtime_*.cpp sources and
// their tests): the one process-wide `Runtime`, the records it holds, the process-wide
// registries, the catalog and its lookups, the manifest reader with its value forms, and the
// path and file-reading rules. The flat interface for the rest of the program is
// mods/mod_runtime.h.
//
// Strings are byte strings (UTF-8 where they come from files). Every ordered map and set is
// ordered by byte-wise comparison of its keys. Ids of packages, features, plugins and artwork
// providers obey `valid_id`. Main thread only; nothing here takes a lock or throws.
#pragma once

#include "mods/mod_runtime.h"
#include "mods/runtime.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace pelnor {

using Callback = void (*)();

// ---- Records ---------------------------------------------------------------------------------

struct Target {
    std::string game_id;   // e.g. "zorvan-4-usa"
    std::string rom_crc32; // 8 lower-case hex digits
};

struct PluginRef {
    std::string id;          // trusted plugin id
    std::string when_option; // with when_value: applies only while that option has that value
    std::string when_value;  // both empty: always
};

struct Feature {
    std::string id, name, description;
    std::string group = "General";
    std::string exclusive_group;               // empty or a valid id
    std::vector<std::string> exclusive_groups; // valid ids
    std::vector<std::string> requires_;        // "package/feature" (`requires` is a keyword)
    std::string migrate_from_option;           // empty or "package/feature/option"
    bool default_enabled = false;
    bool experimental = false;
    bool camera_controls = false;
    std::vector<PluginRef> plugins; // manifest order
};

// An option of a feature: feature, id, label, description, group, type (0 boolean, 1 choice,
// 2 integer), default text ("false"), min (0), max (1), step (1), choices (value, label).
// The option record and its value check are shared with the mod-package library.
using Option = VorelMod::Option;
using OptionType = VorelMod::OptionType;
using OptionChoice = VorelMod::OptionChoice;

// An owner-ROM file the player must supply.
struct ExternalRom {
    std::string feature, id, label, description;
    std::string format;                       // "raw", "nes" or "n64"
    std::string identity;                     // not empty
    std::vector<std::string> normalized_sha1; // accepted SHA-1 texts, 40 lower-case hex digits
    int64_t size = 0;                         // bytes, > 0
    bool required = true;
    bool shared = false; // entries with one id share the one file chosen for it
};

struct HdPack {
    std::string feature;
    std::string directory;         // package-relative; empty for "mesen"
    std::string patch;             // empty or package-relative
    std::string patched_rom_crc32; // empty or 8 lower-case hex digits
    std::string source;            // empty or "mesen"
    std::string resource_id;       // valid id for "mesen", else empty
    std::string label, description;
    std::string artwork_provider; // "mesen" only; empty or a valid id
    bool require_patch = false;
};

// One installed version of a package, as read from its manifest.toml.
struct Package {
    int32_t format_version = 0; // 1 in every package read successfully
    std::string id, version, name, author, description, license;
    std::filesystem::path path; // <root>/packages/<id>/<version>; set by scan
    std::vector<Target> targets;
    std::vector<Feature> features; // manifest order
    std::vector<Option> options;   // manifest order
    std::vector<ExternalRom> external_roms;
    std::vector<HdPack> hd_packs;
};

struct FeatureSelection {
    bool enabled = false;
    bool explicit_ = false; // the user or the selection file decided (`explicit` is a keyword)
    std::map<std::string, std::string> values; // option id -> value text
};

struct PackageSelection {
    std::string version; // empty: not chosen yet (filled by package_selection)
    std::map<std::string, FeatureSelection> features;
    std::map<std::string, std::string> resources; // resource id -> chosen file path
    std::map<std::string, std::string> imported;  // resource id -> import id (40 hex digits)
};

struct Diagnostic {
    std::string package_id, feature_id;
    std::string related_package_id, related_feature_id; // other party; empty when none
    std::string code;    // "dependency", "exclusive-group:...", "plugin:...", ...
    std::string message; // for the user
};

struct ResolvedPlugin {
    std::string plugin_id, package_id, feature_id;
    Callback activate = nullptr; // may be null
};

struct Validation {
    bool ok = true; // nothing blocks the plan
    std::vector<Diagnostic> diagnostics;
    std::vector<ResolvedPlugin> plugins; // activation order
};

struct ResourceCache {
    std::filesystem::path path; // the file that was checked
    uint64_t size = 0;          // bytes, when checked
    int64_t write_time = 0;     // when checked
    bool ok = false;
    std::string status = "Not selected";
    bool valid = false; // holds a result
};

struct ImportedHdPack {
    std::filesystem::path directory;
    std::string patch;      // file name of its IPS patch
    std::string patch_sha1; // 40 hex digits
    std::vector<std::string> supported_rom_sha1;
    std::string import_id; // 40 hex digits
    const NESModHdArtworkProvider *provider = nullptr;
};

// The mod runtime's one process-wide state. Start-up replaces it wholesale.
struct Runtime {
    std::filesystem::path root; // the mods root: packages/, imports/, state.toml
    std::string game_id;        // "zorvan-4-usa"
    std::string target_crc32;   // 8 lower-case hex digits
    std::map<std::string, std::map<std::string, Package>> catalog; // id -> version -> package
    std::map<std::string, PackageSelection> selections;
    Validation validation; // latest validation of selections
    Validation committed;  // the plan in force
    std::map<std::string, std::string> external_rom_paths;
    std::map<std::string, std::string> netplay_external_rom_paths;
    std::string hd_pack_directory;
    std::vector<uint8_t> hd_pack_bytes; // patched image data
    std::vector<uint8_t> hd_pack_extra; // unpatched image data
    NESModHdPack hd_pack{};
    std::string hd_pack_key; // "package:version:feature"
    bool hd_pack_locked = false;
    std::set<std::pair<std::string, std::string>> locked_features; // (package id, feature id)
    std::map<std::string, ResourceCache> resource_cache;
    std::map<std::string, ImportedHdPack> imported_hd_packs; // "package:feature:resource"
    std::string last_error;
    bool initialized = false; // the catalog was opened successfully
    bool has_commit = false;  // a commit has succeeded since start-up
    std::string committed_set;
    std::string left_out;
    std::map<std::string, std::string> package_digests; // emptied by every scan
    bool temporary = false;
    std::map<std::string, PackageSelection> saved_selections;
};

// The single instance, built empty on first use.
Runtime &state();

// ---- Registries (built on first use, destroyed at exit) ------------------------------------

struct RegisteredPlugin {
    Callback activate = nullptr; // never null once registered
};

std::map<std::string, RegisteredPlugin> &registered_plugins();
std::vector<Callback> &reset_callbacks(); // registration order, no duplicates
std::map<std::string, std::string> &local_only_plugins(); // plugin id -> reason
std::map<std::string, const NESModHdArtworkProvider *> &registered_hd_artwork_providers();
std::set<std::string> &local_only_features();

// Runs an activation pass (see nes_mod_runtime_activate_plugins_c).
void mod_runtime_activate_plugins();
// Accepts any image path; returns true and changes nothing.
bool mod_runtime_retarget_image(const char *path, std::string *error);

// ---- Catalog and lookups -------------------------------------------------------------------

// 1..96 bytes of a-z 0-9 "-" "." "_", neither first nor last byte ".".
bool valid_id(const std::string &id);
// Whether the text is exactly `count` characters of 0-9 a-f.
bool lower_hex(const std::string &text, size_t count);

// Rebuilds `catalog` from <root>/packages (created when missing). On failure returns false
// with one message in `error`; what was read before stays in the catalog.
bool scan(Runtime &runtime, std::string &error);

// The first feature of the package with that id; the first option whose feature and id both
// match. Null when there is none.
Feature *find_feature(Package &package, const std::string &feature_id);
const Feature *find_feature(const Package &package, const std::string &feature_id);
Option *find_option(Package &package, const std::string &feature_id, const std::string &option_id);
const Option *find_option(const Package &package, const std::string &feature_id,
                          const std::string &option_id);
// The version in use: the selected version when installed, else the greatest version text in
// byte order. Null when the package is not installed.
Package *selected_package(Runtime &runtime, const std::string &package_id);
// Whether a target of the package names the runtime's game id and target CRC-32 exactly.
bool target_matches(const Package &package, const Runtime &runtime);
// Whether a feature of a package in use lists `requires` entries.
bool catalog_has_requirements(Runtime &runtime);
// The version in use of every installed package, in id order (the two are the same list).
std::vector<Package *> catalog_packages(Runtime &runtime);
std::vector<Package *> selected_packages(Runtime &runtime);
// Every feature of those packages: packages in id order, features in manifest order.
std::vector<std::pair<Package *, Feature *>> selected_features(Runtime &runtime);
// The package's selection (its version filled in when empty); the feature's enabled state (the
// manifest default while not explicit); the option's stored value, else its default. These
// three create selection entries as a side effect.
PackageSelection &package_selection(Runtime &runtime, const Package &package);
bool feature_enabled(Runtime &runtime, const Package &package, const Feature &feature);
std::string option_value(Runtime &runtime, const Package &package, const Feature &feature,
                         const Option &option);

// ---- Manifest and value forms ----------------------------------------------------------------

// Value forms shared with the mod-package library: trim (isspace blanks), parse_int (whole
// decimal signed 64-bit, optional sign), parse_bool ("true"/"false"), parse_string (quoted,
// escapes \" \\ \n \r \t), validate_option_value (label + reason on refusal).
using VorelMod::parse_bool;
using VorelMod::parse_int;
using VorelMod::parse_string;
using VorelMod::trim;
using VorelMod::validate_option_value;

// A one-line array of one or more quoted strings; false for anything else ("[]", a trailing
// comma, nesting). The list is cleared once the brackets are found.
bool parse_string_array(const std::string &text, std::vector<std::string> &list);
// The "/"-separated parts of `text` when there are exactly `count` and each is a valid id,
// else an empty list.
std::vector<std::string> reference_parts(const std::string &text, size_t count);

// Reads manifest.toml bytes fed in pieces of any size (lines split at line feeds); finish()
// runs the end-of-file checks. Both return false once the manifest has failed, with the one
// message in `error`; the package is then partly filled and must be discarded.
struct ManifestReader {
    explicit ManifestReader(Package &p) : package(p) {}
    bool feed(const char *data, size_t size);
    bool finish();

    Package &package;
    int section = 0;          // the section the next keys apply to
    std::string pending[4];   // open [[plugin]]: feature, id, when_option, when_value
    std::string partial;      // bytes of a line without its line feed yet
    uint64_t line_number = 0; // physical lines so far
    bool failed = false;
    std::string error;
};

// Reads a manifest.toml into a fresh `package` (everything but `path`). On failure returns
// false with the message in `error` when given; the record is then partly filled.
bool read_manifest(const std::filesystem::path &path, Package &package, std::string *error);

// ---- Paths and file reading ----------------------------------------------------------------

constexpr uint64_t k_read_file_limit = 268435456;   // read_file: 256 MiB
constexpr uint64_t k_package_file_limit = 67108864; // a package file for built-in code: 64 MiB
constexpr size_t k_archive_name_limit = 512;         // bytes of an archive entry name

// Not empty, no ":" or "\", no leading "/", no "." or ".." component.
bool package_relative_path(const std::string &text);
// Resolves `relative` inside the package one component at a time, refusing a missing object or
// a link anywhere. On failure false with label + reason in `error` when given.
bool package_file_path(const Package &package, const std::string &relative,
                       std::filesystem::path &out, std::string *error, const std::string &label);
bool hd_asset_path(const Package &package, const std::string &relative, std::filesystem::path &out,
                   std::string *error);
// True when the object itself is a link or reparse point, or when its status cannot be read
// (the reason in `error`).
bool hd_path_is_link(const std::filesystem::path &path, std::error_code &error);
// Whether a name written into or imported from an archive is safe on every system.
bool safe_archive_name(const std::string &name);
// The whole regular file, at most 256 MiB. False with one message in `error`.
bool read_file(const std::filesystem::path &path, std::vector<uint8_t> &bytes, std::string &error);

} // namespace pelnor
