// Generic mod runtime of the mod-package library (namespace VorelMod): the records every part
// of the runtime shares, the thread-local active runtime, identifiers, value forms and the
// package manifest reader. The flat interface for host programs is mods/package/vmod.h.
//
// Text is UTF-8 in byte strings; identifiers compare byte by byte; every map is ordered by
// byte-wise comparison of its key. Records have value semantics.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace VorelMod {

// Activation functions of plugins, reset callbacks and frame callbacks.
using Callback = void (*)();

enum class OptionType : int32_t { boolean = 0, choice = 1, integer = 2 };

struct RegisteredPlugin {
    Callback activate = nullptr; // never null once registered
    std::string exclusive_group; // empty: not exclusive; else a valid id
};

struct FeatureSelection {
    bool enabled = false;
    bool enabled_set = false;                     // set explicitly (user or saved state)
    std::map<std::string, std::string> values;    // option id -> value text
    std::map<std::string, std::string> resources; // resource id -> chosen path (UTF-8)
};

struct PackageSelection {
    std::string version; // empty until a version is chosen
    std::map<std::string, FeatureSelection> features;
};

struct RomTarget {
    std::string game_id;
    std::string rom_sha256; // 64 lower-case hex digits
};

struct Feature {
    std::string id, name, description;
    std::string group = "General";
    bool default_enabled = false;
    std::string channel = "stable"; // "stable", "experimental" or "developer"
    std::vector<std::string> plugins;
    std::vector<std::string> requires_; // "package/feature" (`requires` is a C++ keyword)
};

struct OptionChoice {
    std::string value, label;
};

struct Option {
    std::string feature, id, label, description, group;
    OptionType type = OptionType::boolean;
    std::string default_value = "false";
    int64_t min = 0, max = 1, step = 1;
    std::vector<OptionChoice> choices;
};

struct Resource {
    std::string feature, id, label, description;
    std::string format;           // "" or "file": a file; "directory" or "folder": a folder
    std::string sha256;           // empty or 64 lower-case hex digits
    std::string file_patterns;    // a file resource without one gets "*"
    std::string file_description; // a file resource without one gets "Owner resource"
    int64_t size = 0;             // bytes; 0 = unchecked
    bool required = true;
};

struct Package {
    int32_t format_version = 0; // a valid manifest sets 1
    std::string id, version, name, author, description, license;
    std::filesystem::path directory; // the version folder, set by the catalog scan
    std::vector<RomTarget> targets;
    std::vector<Feature> features;
    std::vector<Option> options;
    std::vector<Resource> resources;
};

struct Diagnostic {
    std::string package_id, feature_id;
    std::string other_package_id, other_feature_id; // the other party of a claim conflict
    std::string subject; // "target:", "requires:", "resource:", "plugin:" or "exclusive:" + ...
    std::string message; // sentence for the user
};

struct ResolvedPlugin {
    std::string plugin_id, package_id, feature_id;
    Callback activate = nullptr;
    std::map<std::string, std::string> options;   // every option of the feature -> value
    std::filesystem::path package_dir;            // the package version's folder
    std::map<std::string, std::string> resources; // every resource of the feature -> path or ""
};

struct ValidationResult {
    bool ok = true;
    std::vector<Diagnostic> diagnostics;
    std::vector<ResolvedPlugin> plan; // activation order
};

// One runtime (one per flat-interface handle); owns everything by value.
struct Runtime {
    std::map<std::string, RegisteredPlugin> registered_plugins;
    std::vector<Callback> reset_callbacks; // called on deactivation, initialisation, activation
    std::vector<Callback> frame_callbacks; // emptied on the same three
    std::filesystem::path root;            // the mods root
    std::string game_id;
    std::string rom_sha256;
    std::map<std::string, std::map<std::string, Package>> catalog; // id -> version -> package
    std::map<std::string, PackageSelection> selections;
    ValidationResult validation;
    ValidationResult committed_validation;
    std::string last_error;
    bool initialized = false;
    bool committed = false;
    std::array<uint8_t, 32> identity{};
    const ResolvedPlugin *current_plugin = nullptr; // only while an activation function runs
};

// The runtime the current call works on, per thread; null outside handle calls.
extern thread_local constinit Runtime *active_runtime;

// Makes `runtime` the thread's active runtime for the scope's lifetime and restores the
// previous one afterwards, also when an error escapes.
class ActiveScope {
public:
    explicit ActiveScope(Runtime *runtime) : previous_(active_runtime) { active_runtime = runtime; }
    ~ActiveScope() { active_runtime = previous_; }
    ActiveScope(const ActiveScope &) = delete;
    ActiveScope &operator=(const ActiveScope &) = delete;

private:
    Runtime *previous_;
};

// The active runtime; throws std::logic_error("no active mod context") when there is none.
Runtime &state();

// Identifier rule: 1..96 bytes of a-z 0-9 "-" "." "_", no leading/trailing ".", stem (before
// the first ".") not con/prn/aux/nul, and not com1..com9 / lpt1..lpt9.
bool valid_id(const std::string &text);
// Whether `text` is exactly 64 characters of 0-9 a-f.
bool valid_sha256_text(const std::string &text);
// Text without leading and trailing space, tab, LF, VT, FF, CR.
std::string trim(const std::string &text);
// Value forms of the runtime's TOML files. Outputs are written only on success.
bool parse_string(const std::string &value, std::string &out);
bool parse_bool(const std::string &value, bool &out);
bool parse_int(const std::string &value, int64_t &out);
// An option default as manifests write it: a quoted string, else a bare boolean (kept as
// "true"/"false"), else a bare integer (kept in decimal). False for anything else.
bool parse_default_text(const std::string &value, std::string &out);
// The quoted form of `text` that parse_string reads back.
std::string quote_toml(const std::string &text);
// Checks `value` against the option's type; on failure writes the message (label + reason)
// into `message_out` when given.
bool validate_option_value(const Option &option, const std::string &value, std::string *message_out);
// The first feature of the package with that id, or null.
const Feature *find_feature(const Package &package, const std::string &id);
// The package in effect for an id (selected installed version, else the version text that
// sorts last), or null. Never changes the selections.
const Package *selected_package(const Runtime &runtime, const std::string &id);
// Whether the resource is a folder ("directory" or "folder").
bool resource_is_directory(const Resource &resource);
// The chosen path of a resource (empty when none); creates the package and feature selection
// entries when absent (the package's version filled in when empty).
std::string resource_path(Runtime &runtime, const Package &package, const Feature &feature, const Resource &resource);

// Splits one line of the runtime's TOML files: strips the comment and trims. Returns the
// remaining text (possibly empty).
std::string strip_toml_line(const std::string &line);

// The line grammar of manifest.toml, read once for this runtime's reader and the NES mod
// runtime's: lines end at a line feed; strip_toml_line drops a comment and the blanks around a
// line; "[[name]]" opens a section; every other non-empty line is "key = value". The text may
// arrive in pieces; the first refusal stops the reading.
struct ManifestLines {
    struct Handler {
        // "[[name]]", the name trimmed: false stops the reading (the handler keeps its message).
        virtual bool section(const std::string &name) = 0;
        // "key = value", both trimmed: false stops the reading with the field message.
        virtual bool field(const std::string &key, const std::string &value) = 0;

    protected:
        ~Handler() = default;
    };

    // Reads the lines that data completes (a line may span calls); false once stopped.
    bool feed(const char *data, size_t size, Handler &handler);
    // Reads the last line when the text does not end in a line feed; false when stopped.
    bool finish(Handler &handler);

    bool stopped = false;
    // Why the reading stopped: "invalid manifest line <n>" or "invalid or unsupported manifest
    // field '<key>' on line <n>"; empty when the handler stopped it.
    std::string error;
    std::string partial;      // bytes of a line without its line feed yet
    uint64_t line_number = 0; // physical lines so far

private:
    bool line(const std::string &raw, Handler &handler);
};

// Reads and checks a manifest.toml into `package` (a default Package). On failure returns false
// with the first error's message in `error_out` (when given); `package` is then partial.
bool read_manifest(const std::filesystem::path &path, Package &package, std::string *error_out);

// ---- Catalog, saved state and initialisation ------------------------------------------------

// Rebuilds `runtime.catalog` from root/packages (creating root and packages when missing).
// Links at packages/, a package, a version or a manifest are refused. On failure returns false
// with the message in `error_out` (when given); the catalog keeps what was stored before.
bool scan(Runtime &runtime, std::string *error_out);

// Reads the text of a state.toml into `runtime.selections` (broken lines are ignored).
void read_state_text(Runtime &runtime, const std::string &text);

// Initialises the active runtime: deactivates it, resets everything but the registered plugins
// and reset callbacks, checks the target identity, scans, reads state.toml and validates.
// On failure returns false with the message in last_error and `error_out` (when given).
bool mod_runtime_initialize(const std::filesystem::path &root, const std::string &game_id,
                            const std::string &rom_sha256, std::string *error_out);

// ---- Validation ------------------------------------------------------------------------------

// Validates the selections of `runtime` into diagnostics and an ordered plugin plan. Never
// fails by result; fills in missing selection entries. Throws only for a chosen path that is
// not valid UTF-8.
ValidationResult validate(Runtime &runtime);

// The enabled state of a feature from the selections: creates the package and feature
// selection entries when absent and stores the manifest default while not set explicitly.
bool feature_enabled(Runtime &runtime, const Package &package, const Feature &feature);

// ---- Activation ------------------------------------------------------------------------------

// Runs the committed plan's activation functions in order (nothing unless both initialised and
// committed). An exception from an activation function ends it and propagates.
void mod_runtime_activate_plugins(Runtime &runtime);
// Empties the frame callbacks, calls the reset callbacks and clears current_plugin.
void mod_runtime_deactivate(Runtime &runtime);

// ---- Install ---------------------------------------------------------------------------------

// Installs a ".vmod" archive into root/packages/<id>/<version> through a staging folder that
// is removed on every failure. On success returns true with the package's id and version.
bool install_archive(Runtime &runtime, const std::filesystem::path &archive, std::string &out_id,
                     std::string &out_version, std::string &out_message);

// ---- Identity and commit ---------------------------------------------------------------------

// Appends one item: the text's length (64-bit little-endian), then its bytes.
void identity_text(std::vector<uint8_t> &buffer, const std::string &text);
// Appends the content identity of a file or folder tree (links, more than 4096 entries, depth
// above 16 or more than 256 MiB refused). False with a message on failure.
bool identity_content(const std::filesystem::path &path, std::vector<uint8_t> &buffer, std::string *message_out);
// The mod-set identity buffer of the active selections (creates selection entries).
bool identity_buffer(Runtime &runtime, std::vector<uint8_t> &buffer, std::string *message_out);
// The text of state.toml for the current selections.
std::string state_text(const Runtime &runtime);
// Commits the active runtime's selections with the ROM at `rom_path`: checks the ROM digest,
// validates, computes the identity, publishes state.toml and binds the plan.
bool mod_runtime_commit(const std::filesystem::path &rom_path, std::string *message_out);

} // namespace VorelMod
