#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: every command line, served and not.
Usage: make_corpus.py ENTRY_POINTS_DIR LINE_DIR"""

import os
import struct
import sys

LINES = [b"STR1\r\n", b"STP1\r\n", b"RTV1\r\n", b"RTI1\r\n", b"RTS1\r\n", b"RFV1\r\n",
         b"RPV1\r\n", b"RAM1\r\n", b"ERR1\r\n", b"SET1 5.0\r\n", b"SET1 -5.0\r\n",
         b"SET1 25.0\r\n", b"SET1 -25.0\r\n", b"SET1 +25.0\r\n", b"SET1 125.0\r\n"]


def setup(areas=3, online=0, alarms=(0,) * 6, words=(215, 253, 25, 123, 250, 0)):
    return bytes([areas | online << 2, *alarms]) + struct.pack("<6H", *words)


def datacom(chunk, delta=0):
    return bytes([0, len(chunk), delta]) + chunk


def main():
    sequences, lines = sys.argv[1], sys.argv[2]
    os.makedirs(sequences, exist_ok=True)
    os.makedirs(lines, exist_ok=True)
    seeds = []
    for line in LINES:
        seeds.append(setup() + datacom(line) + b"\x01")
        seeds.append(setup(online=1) + datacom(line))            # offline
        seeds.append(setup(areas=1) + datacom(line))             # no word area
        seeds.append(setup(alarms=(1, 0, 2, 0, 255, 0)) + datacom(line) + datacom(line[:-1]))
    seeds.append(setup() + b"\x03\x00\x04\x03\x04\x07\x05\x02\x00" + datacom(b"RTV1\r\n"))
    seeds.append(setup() + b"\x06\x64\x00\x07\x02\xff\xff" + datacom(b"RTV1\r\n", 0x80))
    for i, seed in enumerate(seeds):
        with open(os.path.join(sequences, "seed-%03d" % i), "wb") as f:
            f.write(seed)
    for i, line in enumerate(LINES):
        with open(os.path.join(lines, "line-%03d" % i), "wb") as f:
            f.write(line)


if __name__ == "__main__":
    main()
