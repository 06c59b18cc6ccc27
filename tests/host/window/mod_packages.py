"""Writes the mod packages of the mods screen test into a folder: two good ".nesmod"
archives (one with a feature that needs one required and one optional owner file, one in two
versions), a broken one, and the owner file the required entry accepts.

usage: mod_packages.py FOLDER TARGET_CRC32
"""
import hashlib
import os
import sys
import zipfile

folder, crc = sys.argv[1], sys.argv[2]
owner = bytes(range(64))
sha1 = hashlib.sha1(owner).hexdigest()


def head(pid, version, name):
    return (
        'format_version = 1\nid = "%s"\nversion = "%s"\nname = "%s"\nauthor = "Test Author"\n'
        'description = "A package of the mods screen test."\n'
        '\n[[target]]\ngame_id = "zorvan-4-usa"\nrom_crc32 = "%s"\n' % (pid, version, name, crc)
    )


def rom(rid, label, required):
    return (
        '\n[[external_rom]]\nfeature = "sprites"\nid = "%s"\nlabel = "%s"\nformat = "raw"\n'
        'identity = "Sprite owner"\nnormalized_sha1 = "%s"\nsize = %d\nrequired = %s\n'
        % (rid, label, sha1, len(owner), "true" if required else "false")
    )


def save(name, manifest):
    with zipfile.ZipFile(os.path.join(folder, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("manifest.toml", manifest)


sprites = (
    head("test.sprites", "1.0", "Sprite Swap")
    + '\n[[feature]]\nid = "sprites"\nname = "Sprite swap"\ngroup = "Visual"\n'
    'description = "Draws the hero with the owner file\'s sprites."\n'
    + rom("owner", "Owner sprites", True)
    + rom("extra", "Extra sprites", False)
)
save("a.nesmod", sprites)
for version in ("1.0", "2.0"):
    save(
        "b%s.nesmod" % version[0],
        head("test.versions", version, "Versioned Pack")
        + '\n[[feature]]\nid = "speed"\nname = "Fast text %s"\ngroup = "Gameplay"\n' % version,
    )
with open(os.path.join(folder, "broken.nesmod"), "wb") as f:
    f.write(b"this is not a zip archive\n")
with open(os.path.join(folder, "owner.bin"), "wb") as f:
    f.write(owner)
# A package that unpacks to 64 MiB from a small file: its install takes a while.
with zipfile.ZipFile(os.path.join(folder, "big.nesmod"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("manifest.toml", head("test.big", "1.0", "Big Pack") + '\n[[feature]]\nid = "big"\nname = "Big"\n')
    z.writestr("data/big.bin", bytes(64 << 20))
