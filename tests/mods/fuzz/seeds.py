# Writes a small seed corpus for the mods fuzz targets: python3 seeds.py zip|inflate FOLDER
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
else:
    for i, t in enumerate(texts):
        for level in (0, 1, 9):
            c = zlib.compressobj(level, zlib.DEFLATED, -15)
            data = c.compress(t) + c.flush()
            head = bytes([len(t) & 255, len(t) >> 8])
            open(os.path.join(folder, "seed%d_%d" % (i, level)), "wb").write(head + data)
