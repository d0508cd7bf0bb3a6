#!/usr/bin/env python3
"""Writes the seeds of the delta and tar.gz install fuzzers into fuzz/.

usage: fuzz/make_seeds.py

The deltas apply to the release the fuzzers' sandbox lays (a.txt,
sub/b.bin, links out: ../../outside, .. and one to the sandbox's absolute
path, which each delta removes, since its name differs from run to run), each bound by its own listing;
the tar files are packed by GNU tar (the fuzzer gzips its input). Run again
after the delta format changes; the seeds are kept in the repository.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WRITE_DELTA = os.path.join(HERE, "..", "tests", "incremental", "write_delta.py")
NOTHING = hashlib.sha256(b"").hexdigest()


def escaped(text):
    out = ""
    for byte in text.encode():
        out += "%%%02X" % byte if byte <= 0x20 or byte in (0x25, 0x7F) else chr(byte)
    return out


def listing(items):
    """items: name -> (kind, mode, content bytes or link target)"""
    lines = []
    for name in sorted(items, key=lambda n: n.encode()):
        kind, mode, content = items[name]
        size = len(content) if kind == "file" else 0
        shown = hashlib.sha256(content).hexdigest() if kind == "file" else (content if kind == "link" else NOTHING)
        lines.append("%s %04o %d %s %s\n" % (kind, mode if kind != "link" else 0, size, escaped(shown), escaped(name)))
    return "".join(lines)


RELEASE = {
    "a.txt": ("file", 0o644, b"alpha\n"),
    "sub": ("folder", 0o755, b""),
    "sub/b.bin": ("file", 0o644, b"b" * 3000),
    "out": ("link", 0, "../../outside"),
    "sub/up": ("link", 0, ".."),
}


def delta(path, work, files, remove, new_tree, entries):
    """entries: name -> bytes, stored after delta.json and tree.list"""
    text = listing(new_tree)
    description = {"tree": hashlib.sha256(text.encode()).hexdigest(), "remove": ["abs"] + remove, "files": files}
    arguments = []
    for name, content in [("delta.json", json.dumps(description, indent=1).encode()), ("tree.list", text.encode())] + list(entries.items()):
        file = os.path.join(work, name.replace("/", "_"))
        with open(file, "wb") as f:
            f.write(content)
        arguments.append("%s=stored:%s" % (name, file))
    subprocess.run([sys.executable, WRITE_DELTA, path] + arguments, check=True, timeout=60)


def deltas(out, work):
    tree = dict(RELEASE)
    del tree["sub/b.bin"]
    tree["c.txt"] = ("file", 0o600, b"new file\n")
    tree["new"] = ("folder", 0o750, b"")
    tree["new/l"] = ("link", 0, "../a.txt")
    tree["new/a-again"] = ("file", 0o644, b"alpha\n")
    delta(os.path.join(out, "add-reuse-link.delta"), work,
          [{"name": "c.txt", "kind": "file", "mode": 0o600, "from": {"add": "add/1"}},
           {"name": "new", "kind": "folder", "mode": 0o750},
           {"name": "new/a-again", "kind": "file", "mode": 0o644, "from": {"reuse": "a.txt"}},
           {"name": "new/l", "kind": "link", "mode": None, "target": "../a.txt"}],
          ["sub/b.bin"], tree, {"add/1": b"new file\n"})
    base = os.path.join(work, "base")
    target = os.path.join(work, "target")
    with open(base, "wb") as f:
        f.write(b"b" * 3000)
    with open(target, "wb") as f:
        f.write(b"b" * 1500 + b"patched" + b"b" * 1500)
    patch = subprocess.run(["zstd", "-q", "-19", "-c", "--patch-from=" + base, target], check=True,
                           capture_output=True, timeout=60).stdout
    tree = dict(RELEASE)
    tree["sub/b.bin"] = ("file", 0o644, open(target, "rb").read())
    delta(os.path.join(out, "patch.delta"), work,
          [{"name": "sub/b.bin", "kind": "file", "mode": 0o644, "from": {"patch": "patch/1", "base": "sub/b.bin"}}],
          [], tree, {"patch/1": patch})
    tree = dict(RELEASE)
    tree["out/evil"] = ("file", 0o644, b"through a link\n")
    delta(os.path.join(out, "through-a-link.delta"), work,
          [{"name": "out/evil", "kind": "file", "mode": 0o644, "from": {"add": "add/1"}}],
          [], tree, {"add/1": b"through a link\n"})


def tars(out, work):
    source = os.path.join(work, "tree")
    os.makedirs(os.path.join(source, "bin"))
    with open(os.path.join(source, "bin", "java"), "wb") as f:
        f.write(b"\x7fELF" + b"x" * 100)
    with open(os.path.join(source, "release"), "w") as f:
        f.write("JAVA_VERSION=17\n")
    os.symlink("../release", os.path.join(source, "bin", "rel"))
    os.link(os.path.join(source, "release"), os.path.join(source, "copy"))
    subprocess.run(["tar", "-cf", os.path.join(out, "plain.tar"), "-C", source, "."], check=True, timeout=60)
    escape = os.path.join(work, "escape")
    os.makedirs(escape)
    os.symlink("../../outside", os.path.join(escape, "out"))
    subprocess.run(["tar", "-cf", os.path.join(out, "link-out.tar"), "-C", escape, "out"], check=True, timeout=60)
    with open(os.path.join(work, "evil"), "w") as f:
        f.write("through the link\n")
    subprocess.run(["tar", "-rf", os.path.join(out, "link-out.tar"), "-C", work, "--transform=s,^,out/,", "evil"],
                   check=True, timeout=60)


def main():
    with tempfile.TemporaryDirectory() as work:
        deltas(os.path.join(HERE, "seeds-delta"), work)
        tars(os.path.join(HERE, "seeds-tar"), work)


main()
