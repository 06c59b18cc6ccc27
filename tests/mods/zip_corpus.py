# Builds the ZIP corpus of the mods tests: python3 zip_corpus.py FOLDER
# (Python's zipfile and Info-ZIP's zip; a file "done" marks a finished corpus.)
import io, os, subprocess, sys, zipfile
out = sys.argv[1] if len(sys.argv) > 1 else "."
def save(name, data):
    open(os.path.join(out, name), "wb").write(data)
def archive(entries, method=zipfile.ZIP_DEFLATED, comment=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for e in entries:
            if isinstance(e, zipfile.ZipInfo):
                z.writestr(e, b"payload")
            else:
                name, data = e
                z.writestr(name, data)
        z.comment = comment
    return buf.getvalue()
text = b"The mod package says hello. " * 200
save("good.zip", archive([("dir/", b""), ("dir/file.txt", text), ("empty.txt", b""),
                          ("stored.bin", bytes(range(256)))]))
save("stored.zip", archive([("a.txt", b"stored bytes"), ("b/c.txt", text)], zipfile.ZIP_STORED))
save("empty_archive.zip", archive([]))
save("comment_max.zip", archive([("a.txt", b"x")], comment=b"c" * 65535))
save("comment_far.zip", archive([("a.txt", b"x")], comment=b"c" * 65535) + b"!")
save("entries_4096.zip", archive([("f%d" % i, b"") for i in range(4096)], zipfile.ZIP_STORED))
save("entries_4097.zip", archive([("f%d" % i, b"") for i in range(4097)], zipfile.ZIP_STORED))
save("bzip2.zip", archive([("a.txt", b"bzip2 data")], zipfile.ZIP_BZIP2))
save("duplicate.zip", archive([("Readme.txt", b"1"), ("README.TXT", b"2")]))
save("dir_and_file.zip", archive([("dir/", b""), ("dir/file", b"1")]))
save("backslash_dotdot.zip", archive([("dir\\..\\x", b"1")]))
save("utf8_marker.zip", archive([("aQb.txt", b"1")]))
save("sizes.zip", archive([("a", b"1"), ("b", b"2")], zipfile.ZIP_STORED))
for i, name in enumerate(["/abs.txt", "../up.txt", "a/../b", "a/./b", "a//b", "C:x", "a/con.txt",
                          "lpt1", "x/COM9.dat", "ends.", "ends ", "q?.txt", "a|b", "a*b", "t\x01"]):
    save("unsafe_%d.zip" % i, archive([(name, b"1")]))
link = zipfile.ZipInfo("link")
link.external_attr = 0xA1FF << 16
save("unix_link.zip", archive([link]))
reparse = zipfile.ZipInfo("reparse")
reparse.external_attr = 0x400
save("reparse.zip", archive([reparse]))
# Info-ZIP: a tree at several levels, an encrypted archive and a stored symbolic link.
tree = os.path.join(out, "tree")
os.makedirs(os.path.join(tree, "sub", "deeper"), exist_ok=True)
open(os.path.join(tree, "top.txt"), "wb").write(text)
open(os.path.join(tree, "sub", "mid.bin"), "wb").write(bytes(range(256)) * 40)
open(os.path.join(tree, "sub", "deeper", "low.txt"), "wb").write(b"low")
os.symlink("top.txt", os.path.join(tree, "alias"))
def infozip(name, *args):
    subprocess.check_call(["zip", "-q", "-X"] + list(args) + [os.path.join(out, name), "top.txt", "sub"],
                          cwd=tree)
infozip("infozip9.zip", "-r", "-9")
infozip("infozip0.zip", "-r", "-0")
infozip("infozip_encrypted.zip", "-r", "-P", "secret")
subprocess.check_call(["zip", "-q", "-X", "-y", os.path.join(out, "infozip_link.zip"), "alias"], cwd=tree)
open(os.path.join(out, "done"), "w").write("ok")
