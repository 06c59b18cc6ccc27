// Fixture of the mods view tests: a scripted mod provider (features with options and files,
// packages with versions) that logs every change it is asked for, a model over it, and
// clicks on the screens' probed items in ImGui frames without a window.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/screens/pickers/builtin_picker.h"
#include "launcher/screens/mods/mod_options.h"
#include "launcher/screens/mods/mods_view.h"
#include "screens/screens_fixture.h"

namespace mods_test {

// Plain records hold a mod catalogue in memory, and FakeMods serves them through a C table of
// function pointers whose user pointer leads back to the object. A test fills the vectors, hands
// the address of table to ModsCase and draws a screen; the screen's reads copy from the vectors
// into caller rows, and its change requests are appended to log. Feature switches, feature options
// and resource paths are also written back, while package requests are only logged. The provider
// has to outlive the ModsCase, which is given a pointer to its table.
struct Resource {
  std::string id, label, path, filters, filter_label, kind;
  int required = 1;
  // Reported as it stands: setting a path leaves it alone, so a test that needs a valid resource
  // sets this itself.
  int valid = 0;
  int import = 0;
  Resource(std::string i, std::string l, std::string p, std::string f, std::string fl, std::string k, int req = 1,
           int val = 0, int imp = 0)
      : id(i), label(l), path(p), filters(f), filter_label(fl), kind(k), required(req), valid(val), import(imp) {}
};
// Serves both as an option of one feature and as a package-wide option; the package slots copy
// fewer of its fields.
struct Option {
  std::string key, label, value, group, description;
  int type = 0;
  int locked = 0;
  std::vector<std::pair<std::string, std::string>> choices;  // value, label
  Option(std::string k, std::string l, std::string v, std::string g, std::string d, int t = 0, int lock = 0,
         std::vector<std::pair<std::string, std::string>> c = {})
      : key(k), label(l), value(v), group(g), description(d), type(t), locked(lock), choices(c) {}
};
// The pair of package and id is the lookup key. With a duplicate pair, find returns the earlier
// one.
struct Feature {
  std::string package, id, name, group, description, status;
  int enabled = 0;
  int maturity = 0;
  int quick = 0;
  std::vector<Resource> resources;
  std::vector<Option> options;
  Feature(std::string p, std::string i, std::string n, std::string g) : package(p), id(i), name(n), group(g) {}
};
// selected is an index into versions and is not range-checked when read, so keep it below
// versions.size(). With no versions it is not used and the version text is empty.
struct Package {
  std::string id, name;
  std::vector<std::string> versions;
  int selected = 0;
  int removable = 1;
  Package(std::string i, std::string n, std::vector<std::string> v, int sel = 0)
      : id(i), name(n), versions(v), selected(sel) {}
};

// N is deduced from the array, so the bound follows the field's real size. Longer text is cut to N
// - 1 bytes and terminated: ten letters into an 8-byte field leave seven. The "%s" keeps percent
// signs in the text literal.
template <size_t N>
void put(char (&field)[N], const std::string &text) {
  snprintf(field, N, "%s", text.c_str());
}

// A scripted provider: every slot answers from the vectors above and logs its changes.
struct FakeMods {
  std::vector<Feature> features;
  std::vector<Package> packages;
  std::vector<Option> package_options;  // options of every package (providers without features)
  // The error slot returns a pointer into this string, so a pointer obtained earlier may dangle
  // once the text is assigned again.
  std::string error = "";
  int refuse_enable_call = 0;  // the n-th feature_enable call (from 1) refuses; 0 none
  int enable_calls = 0;
  // Zero makes the matching slot refuse, but the request is still logged first.
  int set_path_answer = 1;
  int set_option_answer = 1;
  int install_answer = 1;
  // Change requests in call order, one line each, such as "enable core/hud 1". Reads leave no
  // entry.
  std::vector<std::string> log;
  // Value-initialised, so a slot the constructor does not assign stays null.
  VorelLauncherCModProvider table{};

  static FakeMods *self(void *u) { return static_cast<FakeMods *>(u); }
  // The pointer refers into the vector, so adding features may invalidate it.
  Feature *find(const char *package, const char *id) {
    for (Feature &f : features)
      if (f.package == package && f.id == id) return &f;
    return nullptr;
  }
  Option *find_option(const char *package, const char *feature, const char *key) {
    Feature *f = find(package, feature);
    if (!f) return nullptr;
    for (Option &o : f->options)
      if (o.key == key) return &o;
    return nullptr;
  }

  // The slots are lambdas without captures, since only those convert to plain function pointers;
  // the object arrives through table.user instead. That stored address is also why copying is
  // deleted: a copied table would still lead to the first object.
  FakeMods() {
    table.user = this;
    table.error = [](void *u) { return self(u)->error.c_str(); };
    table.feature_count = [](void *u) { return (int)self(u)->features.size(); };
    // An index out of range returns 0 and leaves the row untouched. The package name is made up
    // from the id, so package "core" shows as "core pack".
    table.feature_get = [](void *u, int i, VorelLauncherCModFeature *row) {
      FakeMods *m = self(u);
      if (i < 0 || i >= (int)m->features.size()) return 0;
      const Feature &f = m->features[(size_t)i];
      put(row->id, f.id);
      put(row->package_id, f.package);
      put(row->package_name, f.package + " pack");
      put(row->package_version, "1.0");
      put(row->name, f.name);
      put(row->group, f.group);
      put(row->description, f.description);
      put(row->status, f.status);
      row->enabled = f.enabled;
      row->maturity = f.maturity;
      row->quick_mod = f.quick;
      row->option_count = (int32_t)f.options.size();
      return 1;
    };
    // The call is counted and logged before it can fail, so a refused request still shows up in
    // log.
    table.feature_enable = [](void *u, const char *p, const char *f, int on) {
      FakeMods *m = self(u);
      m->enable_calls++;
      m->log.push_back("enable " + std::string(p) + "/" + f + " " + std::to_string(on));
      // With refuse_enable_call at 2, the first call succeeds, the second returns 0 with the
      // feature unchanged, and the third works again.
      if (m->enable_calls == m->refuse_enable_call) return 0;
      Feature *row = m->find(p, f);
      if (!row) return 0;
      row->enabled = on;
      return 1;
    };
    table.feature_option_get = [](void *u, const char *p, const char *f, int i, VorelLauncherCModOption *row) {
      Feature *feature = self(u)->find(p, f);
      if (!feature || i < 0 || i >= (int)feature->options.size()) return 0;
      const Option &o = feature->options[(size_t)i];
      put(row->key, o.key);
      put(row->label, o.label);
      put(row->value, o.value);
      put(row->group, o.group);
      put(row->description, o.description);
      row->type = o.type;
      row->locked = o.locked;
      row->choice_count = (int32_t)o.choices.size();
      // Every feature option reports the range 0 to 100 in steps of 1, whatever its type.
      row->min = 0;
      row->max = 100;
      row->step = 1;
      return 1;
    };
    table.feature_choice_get = [](void *u, const char *p, const char *f, const char *k, int i,
                                  VorelLauncherCModChoice *row) {
      Option *o = self(u)->find_option(p, f, k);
      if (!o || i < 0 || i >= (int)o->choices.size()) return 0;
      put(row->value, o->choices[(size_t)i].first);
      put(row->label, o->choices[(size_t)i].second);
      return 1;
    };
    // The value is stored as given, without a check against choices, range or the locked flag.
    table.feature_set_option = [](void *u, const char *p, const char *f, const char *k, const char *v) {
      FakeMods *m = self(u);
      m->log.push_back("set " + std::string(p) + "/" + f + " " + k + "=" + v);
      Option *o = m->find_option(p, f, k);
      if (!o || !m->set_option_answer) return 0;
      o->value = v;
      return 1;
    };
    table.feature_resource_count = [](void *u, const char *p, const char *f) {
      Feature *feature = self(u)->find(p, f);
      return feature ? (int)feature->resources.size() : 0;
    };
    table.feature_resource_get = [](void *u, const char *p, const char *f, int i, VorelLauncherCModResource *row) {
      Feature *feature = self(u)->find(p, f);
      if (!feature || i < 0 || i >= (int)feature->resources.size()) return 0;
      const Resource &r = feature->resources[(size_t)i];
      put(row->id, r.id);
      put(row->label, r.label);
      put(row->path, r.path);
      put(row->filters, r.filters);
      put(row->filter_label, r.filter_label);
      put(row->kind, r.kind);
      row->required = r.required;
      row->valid = r.valid;
      row->import_as_content = r.import;
      return 1;
    };
    table.feature_resource_set_path = [](void *u, const char *p, const char *f, const char *r, const char *path) {
      FakeMods *m = self(u);
      m->log.push_back("path " + std::string(p) + "/" + f + " " + r + "=" + path);
      if (!m->set_path_answer) return 0;
      Feature *feature = m->find(p, f);
      if (!feature) return 0;
      for (Resource &res : feature->resources)
        if (res.id == r) res.path = path;
      return 1;
    };
    table.package_count = [](void *u) { return (int)self(u)->packages.size(); };
    table.package_get = [](void *u, int i, VorelLauncherCModPackage *row) {
      FakeMods *m = self(u);
      if (i < 0 || i >= (int)m->packages.size()) return 0;
      const Package &p = m->packages[(size_t)i];
      put(row->id, p.id);
      put(row->name, p.name);
      // The empty check must come first, because indexing an empty vector is undefined.
      put(row->version, p.versions.empty() ? "" : p.versions[(size_t)p.selected]);
      row->removable = p.removable;
      row->option_count = (int32_t)m->package_options.size();
      return 1;
    };
    table.version_count = [](void *u, const char *id) {
      for (const Package &p : self(u)->packages)
        if (p.id == id) return (int)p.versions.size();
      return 0;
    };
    table.version_get = [](void *u, const char *id, int i, VorelLauncherCModVersion *row) {
      for (const Package &p : self(u)->packages) {
        // A wrong id or an index out of range moves on to the next package, and running out of
        // packages gives 0.
        if (p.id != id || i < 0 || i >= (int)p.versions.size()) continue;
        put(row->name, p.versions[(size_t)i]);
        row->selected = i == p.selected;
        return 1;
      }
      return 0;
    };
    // Only logged: Package::selected keeps its value, so later reads still mark the old version.
    table.select = [](void *u, const char *id, const char *v) {
      self(u)->log.push_back("select " + std::string(id) + " " + v);
      return 1;
    };
    // The check covers the whole package, whichever version is named. A successful removal leaves
    // the packages vector as it was; tests look at log.
    table.remove = [](void *u, const char *id, const char *v) {
      FakeMods *m = self(u);
      // As the mod runtime: a version whose features are on is not removed.
      for (const Feature &f : m->features)
        if (f.package == id && f.enabled) {
          m->error = "Disable this package's features before removing it.";
          m->log.push_back("refused remove " + std::string(id) + " " + v);
          return 0;
        }
      m->log.push_back("remove " + std::string(id) + " " + v);
      return 1;
    };
    // The package id is ignored, so all packages share one option list. Description, locked and
    // the number range are not written and keep what the caller had in the row.
    table.option_get = [](void *u, const char *, int i, VorelLauncherCModOption *row) {
      FakeMods *m = self(u);
      if (i < 0 || i >= (int)m->package_options.size()) return 0;
      const Option &o = m->package_options[(size_t)i];
      put(row->key, o.key);
      put(row->label, o.label);
      put(row->value, o.value);
      put(row->group, o.group);
      row->type = o.type;
      row->choice_count = (int32_t)o.choices.size();
      return 1;
    };
    table.choice_get = [](void *u, const char *, const char *k, int i, VorelLauncherCModChoice *row) {
      for (const Option &o : self(u)->package_options) {
        if (o.key != k || i < 0 || i >= (int)o.choices.size()) continue;
        put(row->value, o.choices[(size_t)i].first);
        put(row->label, o.choices[(size_t)i].second);
        return 1;
      }
      return 0;
    };
    // Logs and returns the scripted answer; the stored option value does not change.
    table.set_option = [](void *u, const char *id, const char *k, const char *v) {
      FakeMods *m = self(u);
      m->log.push_back("package set " + std::string(id) + " " + k + "=" + v);
      return m->set_option_answer;
    };
    // Separate from feature_enable: it neither switches features nor adds to enable_calls.
    table.enable = [](void *u, const char *id, int on) {
      self(u)->log.push_back("package enable " + std::string(id) + " " + std::to_string(on));
      return 1;
    };
    table.install = [](void *u, const char *path) {
      FakeMods *m = self(u);
      m->log.push_back(std::string("install ") + path);
      return m->install_answer;
    };
  }
  FakeMods(const FakeMods &) = delete;
};

// A model over a fake provider, with a harness for frames.
struct ModsCase {
  screens_test::ModelCase model;
  screens_test::ImGuiHarness ui;
  // The picker's state is global, so it is reset here and again in the destructor; otherwise a
  // pick left open by one case would show up in the next.
  explicit ModsCase(const VorelLauncherCModProvider *provider) {
    model->mod_provider = provider;
    builtin_picker_reset();
  }
  ~ModsCase() { builtin_picker_reset(); }
  LauncherModel *m() { return model.get(); }
  void draw(const std::function<void()> &body, int frames = 3) { ui.frame(body, frames); }
  // Clicks the centre of a probed item (press and release over two frames).
  void click(const char *probe, const std::function<void()> &body) {
    // Draws first so that the probe has a current rectangle to look up.
    draw(body);
    // ASSERT_TRUE only leaves this function when the probe is missing; the calling test goes on,
    // without a click.
    ASSERT_TRUE(ui.has(probe)) << probe;
    screens_test::Rect r = ui.at(probe);
    ImGuiIO &io = ImGui::GetIO();
    // The centre of the rectangle: x0 = 10 and x1 = 30 give 20.
    io.MousePos = ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    // A frame with the button still up lets ImGui register the hover before the press arrives.
    draw(body, 1);
    io.MouseDown[0] = true;
    draw(body, 1);
    // An ImGui button by default reports its click on release over the item, so the action usually
    // runs in this frame.
    io.MouseDown[0] = false;
    draw(body, 1);
    // Parks the pointer outside the window so that later frames do not hover the item.
    io.MousePos = ImVec2(-1, -1);
    draw(body, 1);
  }
};

}  // namespace mods_test
