// Mod listing rules, the text-option path registry and the mod status line, against a
// scripted provider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

// Tests fill these rows positionally, so the field order matters: {"pkg", "a", 0, 1, 0, "A"} is a
// visible, enabled feature that leaves vsync alone. The strings are borrowed pointers, and a null
// name is served as an empty one.
struct FeatureRow {
  const char *package;
  const char *id;
  int hidden;
  int enabled;
  int forces_vsync_off;
  const char *name;
};

// A provider whose rows come from a table; every call is recorded.
struct ScriptedProvider {
  // The position in this vector is the feature index. The callbacks read it on each call, so a
  // test can change a row after the model has been made.
  std::vector<FeatureRow> features;
  int count_answer_override = 0;  // nonzero: feature_count answers this instead
  bool overfill = false;          // fill every text field to its end without a terminator
  const char *error_text = "";
  int accept = 1;
  // Only the two option setters append here, as one space-separated line per call; the count, get
  // and error callbacks leave no trace.
  std::vector<std::string> calls;
  // Value-initialised, so a callback the constructor does not set stays null and
  // hide_hidden_features starts at 0.
  VorelLauncherCModProvider table{};

  // The lambdas capture nothing, since they must convert to plain function pointers; they find
  // this object through table.user. That pointer is fixed here, so a copied provider would still
  // serve the rows of the original. Tests keep the object in place and pass the address of its
  // table.
  ScriptedProvider() {
    table.user = this;
    table.feature_count = [](void *u) {
      auto *p = self(u);
      return p->count_answer_override ? p->count_answer_override : (int)p->features.size();
    };
    table.feature_get = [](void *u, int i, VorelLauncherCModFeature *row) {
      auto *p = self(u);
      // An index outside the rows is refused before the row is written to.
      if (!row || i < 0 || i >= (int)p->features.size()) return 0;
      const FeatureRow &f = p->features[i];
      // Using the full sizeof leaves no room for a terminator, so only the reader's sealing can
      // end these strings. The other branch lets snprintf terminate them and does not write status
      // at all.
      if (p->overfill) {
        memset(row->id, 'i', sizeof row->id);
        memset(row->name, 'n', sizeof row->name);
        memset(row->package_id, 'p', sizeof row->package_id);
        memset(row->status, 's', sizeof row->status);
      } else {
        snprintf(row->id, sizeof row->id, "%s", f.id);
        snprintf(row->package_id, sizeof row->package_id, "%s", f.package);
        snprintf(row->name, sizeof row->name, "%s", f.name ? f.name : "");
      }
      row->hidden = f.hidden;
      row->enabled = f.enabled;
      row->forces_vsync_off = f.forces_vsync_off;
      return 1;
    };
    // Hands out the raw pointer, which may be null; a test that points it at a std::string must
    // keep that string alive.
    table.error = [](void *u) { return self(u)->error_text; };
    table.set_option = [](void *u, const char *pkg, const char *key, const char *value) {
      // The call is logged before the answer is given, so a call refused through accept = 0 is
      // recorded too.
      self(u)->calls.push_back(std::string("set_option ") + pkg + " " + key + " " + value);
      return self(u)->accept;
    };
    table.feature_set_option = [](void *u, const char *pkg, const char *feat, const char *key, const char *value) {
      self(u)->calls.push_back(std::string("feature_set_option ") + pkg + " " + feat + " " + key + " " + value);
      return self(u)->accept;
    };
  }
  // The cast is valid only because the constructor stores a ScriptedProvider pointer in
  // table.user.
  static ScriptedProvider *self(void *u) { return static_cast<ScriptedProvider *>(u); }
};

// Every callback may be null. Counts and reads then answer 0, both setters refuse, and the failure
// line falls back to its fixed text. A package still counts as listed, because no feature of it is
// found that would rule it out.
TEST(LauncherMods, AllNullTableListsNothing) {
  VorelLauncherCModProvider empty{};
  VorelLauncherCModFeature row;
  EXPECT_EQ(launcher_mod_feature_count(&empty), 0);
  EXPECT_EQ(launcher_mod_feature_read(&empty, 0, &row), 0);
  EXPECT_EQ(launcher_mod_listed_feature_count(&empty), 0);
  EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
  EXPECT_EQ(launcher_mod_package_listed(&empty, "pkg"), 1);
  EXPECT_EQ(launcher_mod_text_path_set(&empty, "pkg", "", "key", "a.nes"), 0);
  EXPECT_EQ(launcher_mod_text_path_set(&empty, "pkg", "feat", "key", "a.nes"), 0);
  NesGame nes;
  nes.info.mod_provider = &empty;
  auto m = init_model(nullptr, &nes.info);
  EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);
  launcher_model_set_mod_failure(m.get());
  EXPECT_STREQ(m->mod_status, "The mod operation failed.");
}

// An empty and a null error text both lead to the fixed sentence, while a text without a special
// wording reaches mod_status unchanged.
TEST(LauncherMods, FailureTextComesFromTheProvider) {
  ScriptedProvider p;
  NesGame nes;
  nes.info.mod_provider = &p.table;
  auto m = init_model(nullptr, &nes.info);
  p.error_text = "";
  launcher_model_set_mod_failure(m.get());
  EXPECT_STREQ(m->mod_status, "The mod operation failed.");
  p.error_text = nullptr;
  launcher_model_set_mod_failure(m.get());
  EXPECT_STREQ(m->mod_status, "The mod operation failed.");
  p.error_text = "Package-level options are not used; edit the feature.";
  launcher_model_set_mod_failure(m.get());
  EXPECT_STREQ(m->mod_status, "Package-level options are not used; edit the feature.");
  std::string longer(300, 'e');
  p.error_text = longer.c_str();
  launcher_model_set_mod_failure(m.get());
  // The 300 characters are cut to 255, leaving the last byte of the status buffer for the
  // terminator.
  EXPECT_EQ(strlen(m->mod_status), 255u);
}

// The runtime's texts a person cannot act on come with what happened and what to do; the
// runtime's own text stays after them; other texts pass as they are.
TEST(LauncherMods, ErrorTextsInAPersonsWords) {
  struct Case {
    const char *error;
    const char *words;  // the start of the status line; null: the text as it is
  } cases[] = {
      {"ZIP end record is missing", "This file is not a mod package, or it is damaged: choose a .nesmod file"},
      {"not a ZIP archive", "This file is not a mod package, or it is damaged"},
      {"unsafe ZIP path: ../x", "This file is not a mod package, or it is damaged"},
      {"NES mod archives must use the .nesmod extension", "Mod packages are .nesmod files"},
      {"archive has no root manifest.toml", "This archive is not a mod package: it has no manifest.toml"},
      {"invalid manifest line 3", "The package's description (manifest.toml) is broken"},
      {"demo.pack 1.0 is already installed", "This version of the package is already installed."},
      {"cannot write mod state",
       "The mods folder could not be written: check that the program's folder is "
       "writable"},
      {"cannot finish writing mod state", "The mods folder could not be written"},
      {"cannot publish installed package: Permission denied",
       "The package could not be copied into the mods "
       "folder"},
      {"Disable this package's features before removing it.", nullptr},
  };
  for (const Case &c : cases) {
    // Must hold the friendly wording plus the runtime's text in parentheses for each case; a cut
    // line would lose its closing parenthesis and fail the search below.
    char out[256];
    launcher_mod_error_words(c.error, out, sizeof out);
    std::string line = out;
    if (!c.words) {
      EXPECT_EQ(line, c.error);
      continue;
    }
    // rfind with position 0 can match only at the very start, so this is a prefix test: 0 means
    // the line begins with the words, anything else is npos.
    EXPECT_EQ(line.rfind(c.words, 0), 0u) << line;
    EXPECT_NE(line.find(std::string("(") + c.error + ")"), std::string::npos) << "the runtime's text stays: " << line;
  }
  // Through the model's failure line, as the mods view shows it.
  ScriptedProvider p;
  NesGame nes;
  nes.info.mod_provider = &p.table;
  auto m = init_model(nullptr, &nes.info);
  p.error_text = "ZIP end record is missing";
  launcher_model_set_mod_failure(m.get());
  EXPECT_EQ(std::string(m->mod_status).rfind("This file is not a mod package", 0), 0u) << m->mod_status;
  // Eight bytes leave room for seven characters and the terminator, so the long wording must be
  // cut, not written past the end.
  char small[8];
  launcher_mod_error_words("cannot write mod state", small, sizeof small);
  EXPECT_EQ(strlen(small), 7u);
  // The buffer still holds the cut text from the call before, so this shows that a null error
  // clears it.
  launcher_mod_error_words(nullptr, small, sizeof small);
  EXPECT_STREQ(small, "");
}

// One feature, the provider's hide flag and the two expected answers. Listed and concealed are not
// opposites: a disabled hidden feature, or one in psx.runtime.settings, has 0 for both.
struct ListCase {
  FeatureRow f;
  int hide_hidden;
  int listed;
  int concealed;
};

TEST(LauncherMods, FeatureListingRules) {
  const ListCase cases[] = {
      {{"pkg", "a", 0, 0, 0, "A"}, 0, 1, 0},
      {{"pkg", "a", 0, 1, 0, "A"}, 1, 1, 0},
      {{"pkg", "b", 1, 1, 0, "B"}, 0, 1, 0},  // hidden: listed while enabled
      {{"pkg", "b", 1, 0, 0, "B"}, 0, 0, 0},  // ... and gone when disabled
      {{"pkg", "b", 1, 1, 0, "B"}, 1, 0, 1},  // the provider hides hidden features
      {{"psx.runtime.settings", "c", 0, 1, 0, "C"}, 0, 0, 0},
      {{"psx.runtime.settings", "c", 1, 1, 0, "C"}, 0, 0, 0},
  };
  for (const ListCase &c : cases) {
    SCOPED_TRACE(std::string(c.f.package) + "/" + c.f.id);
    ScriptedProvider p;
    p.features = {c.f};
    // Set after construction, which works because the rules get the table itself and read the flag
    // from it.
    p.table.hide_hidden_features = c.hide_hidden;
    VorelLauncherCModFeature row;
    ASSERT_EQ(launcher_mod_feature_read(&p.table, 0, &row), 1);
    EXPECT_EQ(launcher_mod_feature_listed(&p.table, &row), c.listed);
    EXPECT_EQ(launcher_mod_feature_concealed(&p.table, &row), c.concealed);
    // The provider has a single row, so the listed count must equal that row's own answer, 0 or 1.
    EXPECT_EQ(launcher_mod_listed_feature_count(&p.table), c.listed);
  }
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, nullptr), 0);
  // Without a provider the hide flag counts as off, so an enabled hidden feature is listed and not
  // concealed.
  VorelLauncherCModFeature hidden{};
  hidden.hidden = 1;
  hidden.enabled = 1;
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, &hidden), 1);
  EXPECT_EQ(launcher_mod_feature_concealed(nullptr, &hidden), 0);
}

// A package drops out only when it has features and the provider conceals all of them. With the
// flag on, "all-hidden" goes because x and y are both hidden, while "mixed" stays because w is
// not. An unknown or null package has no concealed features and stays listed.
TEST(LauncherMods, PackageListing) {
  ScriptedProvider p;
  p.features = {{"all-hidden", "x", 1, 1, 0, "X"},
                {"all-hidden", "y", 1, 0, 0, "Y"},
                {"mixed", "z", 1, 0, 0, "Z"},
                {"mixed", "w", 0, 0, 0, "W"}};
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "all-hidden"), 1);  // provider lists hidden ones
  p.table.hide_hidden_features = 1;
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "all-hidden"), 0);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "mixed"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "no-features"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, nullptr), 1);
  // Only w is left: x, y and z are hidden and the provider now hides such features.
  EXPECT_EQ(launcher_mod_listed_feature_count(&p.table), 1);
  p.count_answer_override = -4;  // a negative count lists nothing
  EXPECT_EQ(launcher_mod_listed_feature_count(&p.table), 0);
  // With no features visible to the count, "all-hidden" is treated like "no-features" above and is
  // listed again.
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "all-hidden"), 1);
}

// The read must terminate whatever the provider wrote before anyone uses the strings. The row is
// enabled and forces vsync off, so its unterminated name also travels through the model lookup.
TEST(LauncherMods, RowsThatFillTheirFieldsAreSealed) {
  ScriptedProvider p;
  p.features = {{"pkg", "a", 0, 1, 1, "A"}};
  p.overfill = true;
  VorelLauncherCModFeature row;
  ASSERT_EQ(launcher_mod_feature_read(&p.table, 0, &row), 1);
  EXPECT_EQ(strlen(row.id), sizeof row.id - 1);
  EXPECT_EQ(strlen(row.name), sizeof row.name - 1);
  EXPECT_EQ(strlen(row.status), sizeof row.status - 1);
  NesGame nes;
  nes.info.mod_provider = &p.table;
  auto m = init_model(nullptr, &nes.info);
  const char *by = launcher_model_vsync_forced_off_by(m.get());
  ASSERT_NE(by, nullptr);
  // The name field has 128 bytes; sealing gives up the last one, which leaves 127 of the fill
  // letters.
  EXPECT_EQ(std::string(by), std::string(127, 'n'));
  EXPECT_EQ(launcher_mod_feature_read(&p.table, 5, &row), 0);
  EXPECT_EQ(launcher_mod_feature_read(&p.table, 0, nullptr), 0);
}

// Fills the whole record with a non-zero byte, seals it and checks each text field ends.
template <typename Row>
Row overfilled() {
  // Overwriting the object bytewise requires Row to be a plain C record. Numeric fields receive
  // the fill byte as well, so none of them starts at zero.
  Row r;
  memset(&r, 'x', sizeof r);
  return r;
}

// Each expected length is the field size less one: an id of 96 bytes filled with 'x' measures 95
// once its last byte is the terminator. Without sealing, strlen would run on into the next field.
TEST(LauncherMods, EveryRowTypeIsSealed) {
  auto pkg = overfilled<VorelLauncherCModPackage>();
  launcher_mod_seal_package(&pkg);
  EXPECT_EQ(strlen(pkg.id), 95u);
  // Looks inside an array element, so sealing has to reach nested records and not just the direct
  // text fields.
  EXPECT_EQ(strlen(pkg.author_links[7].url), 255u);
  EXPECT_EQ(strlen(pkg.status), 255u);
  auto ver = overfilled<VorelLauncherCModVersion>();
  launcher_mod_seal_version(&ver);
  EXPECT_EQ(strlen(ver.name), 31u);
  auto opt = overfilled<VorelLauncherCModOption>();
  launcher_mod_seal_option(&opt);
  EXPECT_EQ(strlen(opt.key), 95u);
  EXPECT_EQ(strlen(opt.default_value), 127u);
  auto ch = overfilled<VorelLauncherCModChoice>();
  launcher_mod_seal_choice(&ch);
  EXPECT_EQ(strlen(ch.value), 127u);
  EXPECT_EQ(strlen(ch.label), 127u);
  auto diag = overfilled<VorelLauncherCModDiagnostic>();
  launcher_mod_seal_diagnostic(&diag);
  EXPECT_EQ(strlen(diag.subject), 191u);
  EXPECT_EQ(strlen(diag.related_feature), 95u);
  auto res = overfilled<VorelLauncherCModResource>();
  launcher_mod_seal_resource(&res);
  EXPECT_EQ(strlen(res.path), 1023u);
  EXPECT_EQ(strlen(res.kind), 63u);
  auto feat = overfilled<VorelLauncherCModFeature>();
  launcher_mod_seal_feature(&feat);
  EXPECT_EQ(strlen(feat.group), 95u);
  // A null record must be accepted quietly; the check is simply that these calls return.
  launcher_mod_seal_package(nullptr);
  launcher_mod_seal_resource(nullptr);
}

TEST(LauncherMods, PackageRead) {
  VorelLauncherCModProvider t{};
  VorelLauncherCModPackage row;
  EXPECT_EQ(launcher_mod_package_count(&t), 0);
  EXPECT_EQ(launcher_mod_package_read(&t, 0, &row), 0);
  t.package_count = [](void *) { return -3; };
  // Writes only the name and leaves it unterminated, so the remaining fields show what the reader
  // did to the row beforehand.
  t.package_get = [](void *, int i, VorelLauncherCModPackage *r) {
    if (i != 0) return 0;
    memset(r->name, 'n', sizeof r->name);
    return 1;
  };
  // A negative count is raised to 0, yet the read of index 0 below succeeds: reading relies on the
  // provider's answer, not on the count.
  EXPECT_EQ(launcher_mod_package_count(&t), 0);
  ASSERT_EQ(launcher_mod_package_read(&t, 0, &row), 1);
  EXPECT_EQ(strlen(row.name), 127u);
  // The test never initialises row and the callback never touches id, so the empty string comes
  // from the read clearing the row.
  EXPECT_STREQ(row.id, "");
  EXPECT_EQ(launcher_mod_package_read(&t, 1, &row), 0);
}

// The first row in provider order that is both enabled and forces vsync off gives the answer.
// "Fast" is disabled and "Smooth" does not force it, so the third row wins at first, shown by its
// id because its name is empty.
TEST(LauncherMods, VsyncForcedOffBy) {
  ScriptedProvider p;
  p.features = {{"pkg", "fast", 0, 0, 1, "Fast"},      // disabled
                {"pkg", "smooth", 0, 1, 0, "Smooth"},  // does not force it
                {"pkg", "tear-free", 0, 1, 1, ""}};    // no name: the id
  NesGame nes;
  nes.info.mod_provider = &p.table;
  auto m = init_model(nullptr, &nes.info);
  EXPECT_STREQ(launcher_model_vsync_forced_off_by(m.get()), "tear-free");
  // Changed after the model was made: the lookup asks the provider afresh each time, and the
  // earlier row now takes precedence.
  p.features[0].enabled = 1;
  EXPECT_STREQ(launcher_model_vsync_forced_off_by(m.get()), "Fast");
  // The count callback still reports three rows, but without a way to read them there is no
  // answer.
  p.table.feature_get = nullptr;
  EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);
  EXPECT_EQ(launcher_model_vsync_forced_off_by(nullptr), nullptr);
}

TEST(LauncherMods, TextPathSet) {
  ScriptedProvider p;
  // 127 characters is the longest value accepted; one more is refused outright instead of being
  // shortened to a different path.
  std::string p127(127, 'a'), p128(128, 'a');
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "feat", "rom", p127.c_str()), 1);
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "feat", "rom", p128.c_str()), 0);
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "", "rom", "b.nes"), 1);
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", nullptr, "rom", "c.nes"), 1);
  // Four sets were tried but three arrived: the 128-character value was stopped before it reached
  // the provider. An empty or null feature id selects the package-level setter.
  ASSERT_EQ(p.calls.size(), 3u);
  EXPECT_EQ(p.calls[0], "feature_set_option pkg feat rom " + p127);
  EXPECT_EQ(p.calls[1], "set_option pkg rom b.nes");
  EXPECT_EQ(p.calls[2], "set_option pkg rom c.nes");
  // A refusal by the provider comes back as 0, the same answer as for the null arguments below.
  p.accept = 0;
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "feat", "rom", "d.nes"), 0);
  EXPECT_EQ(launcher_mod_text_path_set(nullptr, "pkg", "feat", "rom", "d.nes"), 0);
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, nullptr, "feat", "rom", "d.nes"), 0);
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "feat", nullptr, "d.nes"), 0);
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "feat", "rom", nullptr), 0);
}

VorelLauncherCModTextPath record(const char *desc, std::vector<const char *> patterns) {
  VorelLauncherCModTextPath r;
  // Zeroing everything first makes the unused pattern slots empty strings, which the replacement
  // check in the registry test depends on.
  memset(&r, 0, sizeof r);
  snprintf(r.description, sizeof r.description, "%s", desc);
  r.pattern_count = (int32_t)patterns.size();
  // The bound of 8 keeps writes inside the pattern slots, while pattern_count above takes the full
  // size unclamped. Texts are cut to fit and terminated, so tests that need an unterminated field
  // overwrite it afterwards.
  for (size_t i = 0; i < patterns.size() && i < 8; i++)
    snprintf(r.patterns[i], sizeof r.patterns[i], "%s", patterns[i]);
  return r;
}

// The registry is shared state with no object of its own, so the steps here build on each other.
// An entry is found by provider table, package, feature and key together, with a null and an empty
// feature id meaning the same. Provider b therefore does not see what a registered.
TEST(LauncherMods, TextPathRegistry) {
  ScriptedProvider a, b;
  VorelLauncherCModTextPath r = record("NES ROM", {"*.nes", "*.unf"});
  VorelLauncherCModTextPath out;
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", nullptr, "rom", &r), 1);
  ASSERT_EQ(vorel_launcher_get_mod_text_path_v1(&a.table, "pkg", "", "rom", &out), 1);
  EXPECT_STREQ(out.description, "NES ROM");
  EXPECT_EQ(out.pattern_count, 2);
  EXPECT_STREQ(out.patterns[1], "*.unf");
  EXPECT_EQ(vorel_launcher_get_mod_text_path_v1(&b.table, "pkg", "", "rom", &out), 0);
  EXPECT_EQ(out.pattern_count, 0);  // cleared
  // Registering the same key again replaces the record.
  VorelLauncherCModTextPath r2 = record("Patch", {"*.ips"});
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", "", "rom", &r2), 1);
  ASSERT_EQ(vorel_launcher_get_mod_text_path_v1(&a.table, "pkg", nullptr, "rom", &out), 1);
  EXPECT_EQ(out.pattern_count, 1);
  // This slot held "*.unf" before, so the new record replaces the old one whole instead of being
  // merged into it.
  EXPECT_STREQ(out.patterns[1], "");
  // Refused arguments and records.
  std::string id96(96, 'k');
  VorelLauncherCModTextPath bad = record("x", {"*.a"});
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(nullptr, "pkg", "", "rom", &r), 0);
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "", "", "rom", &r), 0);
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, id96.c_str(), "", "rom", &r), 0);
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", id96.c_str(), "rom", &r), 0);
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", "", nullptr, &r), 0);
  // One more than the eight pattern slots a record has.
  bad.pattern_count = 9;
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", "", "k2", &bad), 0);
  // The count covers two patterns and the second is empty, which is enough to refuse the whole
  // record.
  bad = record("x", {"*.a", ""});
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", "", "k2", &bad), 0);
  bad = record("x", {"*.a"});
  // Fills the field to its last byte: a record whose text has no terminator is refused here, not
  // sealed as provider rows are.
  memset(bad.description, 'd', sizeof bad.description);
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", "", "k2", &bad), 0);
  bad = record("x", {"*.a"});
  memset(bad.patterns[0], 'p', sizeof bad.patterns[0]);
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", "", "k2", &bad), 0);
  // None of the refused attempts may have left an entry behind under "k2".
  EXPECT_EQ(vorel_launcher_get_mod_text_path_v1(&a.table, "pkg", "", "k2", nullptr), 0);
  // At most 128 keys: the 129th distinct key is refused, a replacement still works.
  for (int i = 1; i < 128; i++) {
    std::string key = "opt" + std::to_string(i);
    ASSERT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", "", key.c_str(), &r), 1) << i;
  }
  // The key is new because the provider differs, and it is refused because the limit is shared by
  // all providers. Replacing "opt5" needs no new place, so it still works.
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&b.table, "pkg", "", "rom", &r), 0);
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", "", "opt5", &r2), 1);
  // Unregistering frees a place; unregistering an absent key succeeds.
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", "", "opt5", nullptr), 1);
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&a.table, "pkg", "", "opt5", nullptr), 1);
  // The same registration that was refused above now takes the place "opt5" gave up.
  EXPECT_EQ(vorel_launcher_register_mod_text_path_v1(&b.table, "pkg", "", "rom", &r), 1);
  // Drops every entry of provider a at once and leaves b's alone. A null output in the lookups
  // below asks only whether an entry exists.
  vorel_launcher_unregister_mod_text_paths(&a.table);
  EXPECT_EQ(vorel_launcher_get_mod_text_path_v1(&a.table, "pkg", "", "rom", nullptr), 0);
  EXPECT_EQ(vorel_launcher_get_mod_text_path_v1(&b.table, "pkg", "", "rom", nullptr), 1);
  // The registry outlives this test while the providers are locals, so b's entry has to go before
  // they are destroyed.
  vorel_launcher_unregister_mod_text_paths(&b.table);
}

}  // namespace
