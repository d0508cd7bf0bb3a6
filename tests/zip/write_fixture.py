#!/usr/bin/env python3
"""Writes ZIP fixtures for the reader tests.

usage: write_fixture.py KIND OUT.zip NAME=FILE...

Kinds written through Python's zipfile: bzip2, lzma, zip64 (per-entry ZIP64
fields plus enough entries to need the ZIP64 end records).
Kinds written record by record here, because zipfile cannot make them:
zstd and xz (data compressed by the zstd and xz tools), lzma-no-eos (an LZMA
entry whose end-marker flag is cleared), cp437 (names as raw bytes, no UTF-8
flag; the NAME is given as hex), traditional (encryption bit set), aes
(method 99), method10, understated (Deflate data larger than its
declared size).
"""
import binascii
import struct
import subprocess
import sys
import zipfile


def raw_zip(out, entries):
    """entries: dicts with name (bytes), method, flags, data (as stored), crc, size."""
    body = bytearray()
    central = bytearray()
    for e in entries:
        offset = len(body)
        extra = e.get("extra", b"")
        header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e["flags"], e["method"], 0, 0x21,
                             e["crc"], len(e["data"]), e["size"], len(e["name"]), len(extra))
        body += header + e["name"] + extra + e["data"]
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, e["flags"], e["method"], 0, 0x21,
                               e["crc"], len(e["data"]), e["size"], len(e["name"]), len(extra), 0, 0, 0,
                               0o100644 << 16, offset)
        central += e["name"] + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    with open(out, "wb") as f:
        f.write(body + central + end)


def tool_output(argv, path):
    return subprocess.run(argv + [path], check=True, capture_output=True, timeout=120).stdout


def main():
    kind, out, pairs = sys.argv[1], sys.argv[2], [a.split("=", 1) for a in sys.argv[3:]]
    if kind in ("bzip2", "lzma", "zip64"):
        method = {"bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA, "zip64": zipfile.ZIP_DEFLATED}[kind]
        with zipfile.ZipFile(out, "w", compression=method) as z:
            for name, path in pairs:
                with open(path, "rb") as src, z.open(name, "w", force_zip64=(kind == "zip64")) as dst:
                    dst.write(src.read())
            if kind == "zip64":
                for i in range(70000):  # more than the classic end record can count
                    z.writestr(f"many/{i}", b"")
        return
    entries = []
    for name, path in pairs:
        data = open(path, "rb").read()
        entry = {"name": name.encode(), "flags": 0, "method": 0, "data": data,
                 "crc": binascii.crc32(data), "size": len(data)}
        if kind == "zstd":
            entry.update(method=93, data=tool_output(["zstd", "-q", "-c", "-19"], path))
        elif kind == "xz":
            entry.update(method=95, data=tool_output(["xz", "-c", "-6"], path))
        elif kind == "lzma-no-eos":
            import io
            buf = io.BytesIO()
            with zipfile.ZipFile(buf, "w", compression=zipfile.ZIP_LZMA) as z:
                z.writestr("x", data)
            with zipfile.ZipFile(buf) as z:
                info = z.infolist()[0]
            raw = buf.getvalue()
            start = info.header_offset + 30 + len(b"x") + len(info.extra)
            entry.update(method=14, data=raw[start:start + info.compress_size])
        elif kind == "cp437":
            entry.update(name=bytes.fromhex(name))
        elif kind == "traditional":
            entry.update(flags=1)
        elif kind == "aes":
            entry.update(method=99, flags=1, extra=struct.pack("<HHH2sBH", 0x9901, 7, 2, b"AE", 3, 0))
        elif kind == "understated":  # Deflate data declaring 1000 bytes, inflating to far more
            import zlib
            packer = zlib.compressobj(9, zlib.DEFLATED, -15)
            entry.update(method=8, size=1000, crc=binascii.crc32(data[:1000]),
                         data=packer.compress(data) + packer.flush())
        elif kind == "method10":
            entry.update(method=10)
        else:
            sys.exit("unknown kind " + kind)
        entries.append(entry)
    raw_zip(out, entries)


if __name__ == "__main__":
    main()
