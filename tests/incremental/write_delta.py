#!/usr/bin/env python3
"""Writes a delta file for the installer tests, record by record.

usage: write_delta.py OUT.zip NAME=stored:FILE|NAME=zstd:FILE|NAME=raw93:FILE:SIZE...

Entries are written in the order given: "stored" as the file's bytes,
"zstd" compressed by the zstd tool (method 93), "raw93" the file's bytes as
Zstandard data (method 93) declaring SIZE bytes and a CRC-32 of 0.
"""
import binascii
import struct
import subprocess
import sys


def main():
    out, body, central, count = sys.argv[1], bytearray(), bytearray(), 0
    for argument in sys.argv[2:]:
        name, spec = argument.split("=", 1)
        kind, path = spec.split(":", 1)
        declared = None
        if kind == "raw93":
            path, declared = path.rsplit(":", 1)
        content = open(path, "rb").read()
        data, method = content, 0
        if kind == "raw93":
            method = 93
        if kind == "zstd":
            data = subprocess.run(["zstd", "-19", "-q", "-c", path], check=True, capture_output=True,
                                  timeout=120).stdout
            method = 93
        crc, name = binascii.crc32(content) & 0xFFFFFFFF, name.encode()
        size = len(content)
        if declared is not None:
            crc, size = 0, int(declared)
        fields = struct.pack("<HHIIIIHH", 0x0800, method, 0x210000, crc, len(data), size, len(name), 0)
        central += struct.pack("<IHH", 0x02014B50, 0x033F, 63) + fields
        central += struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, len(body)) + name
        body += struct.pack("<IH", 0x04034B50, 63) + fields + name + data
        count += 1
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(body), 0)
    with open(out, "wb") as f:
        f.write(body + central + end)


main()
