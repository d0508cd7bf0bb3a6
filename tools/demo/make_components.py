#!/usr/bin/env python3
"""Writes the demo release's component files into a folder, byte for byte the
same on every run (fixed timestamps, seeded data), so a second demo finds
everything up to date.

  jre.tar.gz   a Java runtime folder whose bin/java says hello
  backend.jar  the Java backend archive
  app.zip      the demo application: shows the VDK_ variables it was given
  ui.zip       an external web UI with index.html
"""
import gzip
import io
import random
import sys
import tarfile
import zipfile
from pathlib import Path

FIXED_TIME = (2026, 1, 1, 12, 0, 0)
FIXED_EPOCH = 1767268800

APP_SCRIPT = """#!/bin/sh
# The demo application: shows that the launcher started it, and with what.
out="$VDK_HOME/demo-app-output.txt"
{
  echo "VELLORA VDK Client (demo application) started"
  for name in VDK_HOME VDK_JRE_PATH VDK_JAR_PATH VDK_UPDATE_URL VDK_UI_PATH; do
    eval "value=\\${$name-<not set>}"
    echo "  $name=$value"
  done
  echo "  the Java runtime says: $("$VDK_JRE_PATH" 2>&1)"
} > "$out"
"""

JAVA_SCRIPT = """#!/bin/sh
echo "demo Java runtime 17 (not a real JVM)"
"""

INDEX_HTML = """<!doctype html>
<html><head><meta charset="utf-8"><title>VELLORA VDK Client</title></head>
<body><h1>VELLORA VDK Client</h1><p>External web UI of the demo release.</p></body></html>
"""


def noise(seed, size):
    return random.Random(seed).randbytes(size)


def tar_gz(entries):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, data, mode in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = mode
            info.mtime = FIXED_EPOCH
            tar.addfile(info, io.BytesIO(data))
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", mtime=0) as gz:
        gz.write(raw.getvalue())
    return out.getvalue()


def zip_bytes(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.create_system = 3
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    return out.getvalue()


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    files = {
        "jre.tar.gz": tar_gz([
            ("bin/java", JAVA_SCRIPT.encode(), 0o755),
            ("lib/modules", noise(1, 6 * 1024 * 1024), 0o644),
            ("release", b'JAVA_VERSION="17"\n', 0o644),
        ]),
        "backend.jar": noise(2, 3 * 1024 * 1024),
        "app.zip": zip_bytes([
            ("vellora-vdk-client", APP_SCRIPT.encode(), 0o755),
            ("resources/app.asar", noise(3, 2 * 1024 * 1024), 0o644),
        ]),
        "ui.zip": zip_bytes([("index.html", INDEX_HTML.encode(), 0o644)]),
    }
    for name, data in files.items():
        path = folder / name
        if not path.exists() or path.read_bytes() != data:
            path.write_bytes(data)


if __name__ == "__main__":
    main()
