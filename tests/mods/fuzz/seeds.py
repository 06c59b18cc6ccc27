# Writes a small seed corpus for the mods fuzz targets:
# python3 seeds.py zip|inflate|hires|ips|state|modset FOLDER
import io, os, sys, zipfile, zlib

kind, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
texts = [b"", b"a", b"hello hello hello hello", bytes(range(256)) * 3, b"manifest = 1\n" * 40]
if kind == "zip":
    for n, method in enumerate([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED]):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", method) as z:
            z.writestr("dir/", b"")
            for i, t in enumerate(texts):
                z.writestr("dir/f%d.txt" % i, t)
        open(os.path.join(folder, "seed%d.zip" % n), "wb").write(buf.getvalue())
elif kind == "hires":
    sha = b"0123456789abcdef0123456789ABCDEF01234567"
    hires = [b"<ver>106\n<scale>2\n", b"\xef\xbb\xbf<ver>1\r\n<supportedRom>" + sha + b"\n",
             b"<ver>1\n<patch>fix.ips, " + sha + b"\n", b"<ver>1\n<patch>a/b.ips," + sha + b"\n<patch>x,y\n",
             b"<patch>../x.ips," + sha + b"\n<tile>0,1\n", b"<supportedRom> " + sha[:39] + b"\n"]
    for i, t in enumerate(hires):
        for rule in (0, 1, 2):
            open(os.path.join(folder, "seed%d_%d" % (i, rule)), "wb").write(bytes([rule]) + t)
elif kind == "ips":
    def rec(offset, data):
        return offset.to_bytes(3, "big") + len(data).to_bytes(2, "big") + data
    def run(offset, count, fill):
        return offset.to_bytes(3, "big") + b"\0\0" + count.to_bytes(2, "big") + bytes([fill])
    patches = [b"PATCHEOF", b"PATCH" + rec(16, b"\x01\x02") + b"EOF", b"PATCH" + run(20, 8, 7) + b"EOF\0\0\x30",
               b"PATCH" + rec(0, b"\x01") + b"EOF", b"PATCH" + run(600, 0, 1) + b"EOF", b"PATCH" + rec(530, b"xy") + b"EOF"]
    for i, t in enumerate(patches):
        for head in (b"\x08\x00", b"\x40\x80"):
            open(os.path.join(folder, "seed%d_%d" % (i, head[1])), "wb").write(head + t)
elif kind == "state":
    states = [b"format_version = 1\n\n[[package]]\nid = \"demo.pack\"\nversion = \"1.0\"\n"
              b"\n[[feature]]\npackage_id = \"demo.pack\"\nid = \"wide\"\nenabled = true\n"
              b"\n[feature.values]\nwidth = \"320\"\n"
              b"\n[[resource]]\npackage_id = \"demo.pack\"\nid = \"rom\"\npath = \"C:\\\\roms\\\\a#b.nes\" # c\n"
              b"imported = \"" + b"a" * 40 + b"\"\n",
              b"\xef\xbb\xbf[[feature]]\r\npackage_id = \"p\"\r\nid = \"f\"\r\nenabled = TRUE\r\n[other]\n",
              b"[[resource]]\npackage_id = \"p\"\npath = \"x\\\"#\"\nid = \"r\"\nv = \"\\q\"\n"]
    for i, t in enumerate(states):
        open(os.path.join(folder, "seed%d" % i), "wb").write(t)
elif kind == "modset":
    sets = [b"", b"(none)\n", b"demo.pack@1.0/wide aspect=21-9 width=320\nalpha@2.0/x\n",
            b"demo.pack@1.0/wide aspect=16-9\r\n\n(none)\r\n", b"p@/f a= b==c\tc=d\n", b"@x/y\n", b"p@1/f =x\n"]
    for i, t in enumerate(sets):
        open(os.path.join(folder, "seed%d" % i), "wb").write(t)
else:
    for i, t in enumerate(texts):
        for level in (0, 1, 9):
            c = zlib.compressobj(level, zlib.DEFLATED, -15)
            data = c.compress(t) + c.flush()
            head = bytes([len(t) & 255, len(t) >> 8])
            open(os.path.join(folder, "seed%d_%d" % (i, level)), "wb").write(head + data)
