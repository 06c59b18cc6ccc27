# Independent reading of manifest.toml files for the NES mod runtime tests:
# python3 manifest_oracle.py MANIFEST OURS.json [MANIFEST OURS.json ...]. Parses each manifest with Python's tomllib, maps the document onto the
# runtime's package record (defaults filled in) and compares it with the record the runtime read
# (written as JSON by the test). Exit 0 when all agree; otherwise the differences are printed.
#
# Where the runtime's subset means something TOML does not say, the mapping follows the runtime:
# - [[plugin]] tables are attached to the feature they name, in file order;
# - every [[hd_pack]] adds the plugin "pelnor.hd-pack" to its feature, after its own plugins;
# - an option `default` is kept as text (booleans "true"/"false", integers in decimal);
# - a single `normalized_sha1` string is a list of one;
# - `resolver` and `save_compatibility` are read but not kept.
import json
import sys
import tomllib


def text(table, key, default=""):
    return table.get(key, default)


def option_default(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def compare(manifest_path, ours_path):
    with open(manifest_path, "rb") as f:
        doc = tomllib.load(f)
    package = {k: text(doc, k) for k in ("id", "version", "name", "author", "description", "license")}
    package["format_version"] = doc.get("format_version", 0)
    package["targets"] = [{"game_id": text(t, "game_id"), "rom_crc32": text(t, "rom_crc32")}
                          for t in doc.get("target", [])]
    features = []
    for f in doc.get("feature", []):
        features.append({
            "id": text(f, "id"), "name": text(f, "name"), "description": text(f, "description"),
            "group": text(f, "group", "General"), "exclusive_group": text(f, "exclusive_group"),
            "exclusive_groups": f.get("exclusive_groups", []), "requires": f.get("requires", []),
            "migrate_from_option": text(f, "migrate_from_option"),
            "default_enabled": f.get("default_enabled", False), "experimental": f.get("experimental", False),
            "camera_controls": f.get("camera_controls", False), "plugins": []})
    by_id = {}
    for f in features:
        by_id.setdefault(f["id"], f)
    for p in doc.get("plugin", []):
        if not any(text(p, k) for k in ("feature", "id", "when_option", "when_value")):
            continue  # an empty [[plugin]] table adds nothing
        by_id[p["feature"]]["plugins"].append({"id": p["id"], "when_option": text(p, "when_option"),
                                               "when_value": text(p, "when_value")})
    types = {"boolean": 0, "choice": 1, "integer": 2}
    package["options"] = [{
        "feature": text(o, "feature"), "id": text(o, "id"), "label": text(o, "label"),
        "description": text(o, "description"), "group": text(o, "group"),
        "type": types[o.get("type", "boolean")], "default": option_default(o.get("default", "false")),
        "min": o.get("min", 0), "max": o.get("max", 1), "step": o.get("step", 1),
        "choices": [[text(c, "value"), text(c, "label")] for c in o.get("choice", [])]}
        for o in doc.get("option", [])]
    roms = []
    for r in doc.get("external_rom", []):
        sha1 = r.get("normalized_sha1", [])
        roms.append({
            "feature": text(r, "feature"), "id": text(r, "id"), "label": text(r, "label"),
            "description": text(r, "description"), "format": text(r, "format"), "identity": text(r, "identity"),
            "normalized_sha1": [sha1] if isinstance(sha1, str) else sha1, "size": r.get("size", 0),
            "required": r.get("required", True), "shared": r.get("shared", False)})
    package["external_roms"] = roms
    packs = []
    for h in doc.get("hd_pack", []):
        keys = ("feature", "directory", "patch", "patched_rom_crc32", "source", "resource_id", "label",
                "description", "artwork_provider")
        pack = {k: text(h, k) for k in keys}
        pack["require_patch"] = h.get("require_patch", False)
        packs.append(pack)
        by_id[pack["feature"]]["plugins"].append({"id": "pelnor.hd-pack", "when_option": "", "when_value": ""})
    package["hd_packs"] = packs
    package["features"] = features

    with open(ours_path, encoding="utf-8") as f:
        ours = json.load(f)
    if ours == package:
        return True
    for key in sorted(set(ours) | set(package)):
        if ours.get(key) != package.get(key):
            print("%s: %s: runtime %r, tomllib %r" % (manifest_path, key, ours.get(key), package.get(key)))
    return False


def main(paths):
    agree = True
    for i in range(0, len(paths) - 1, 2):
        agree = compare(paths[i], paths[i + 1]) and agree
    return 0 if agree and len(paths) % 2 == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
