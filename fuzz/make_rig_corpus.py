#!/usr/bin/env python3
"""Writes the seed corpora of the rig's fuzz targets from what the project ships: control
lines from docs/control.md and the timelines of scenarios/, the scenarios and the YAML of
docs/scenarios.md, the lines and whole files of tests/recordings/, dashboard requests, and an
RFC 2217 master's telnet streams.
Usage: make_rig_corpus.py SOURCE_DIR CORPUS_DIR"""

import glob
import json
import os
import re
import sys

VERBS = re.compile(r"^(@\w+ )?(word|flag|online|start|stop|alarm|advance|speed|pause|resume|fault|show|help)( |$)")
BOUNDS = ["fault garbage 4096", "fault garbage 4097", "fault drop 1000000", "fault split 64 60000",
          "fault delay 60000 60000", "fault stall 24h", "fault unplug 24h", "advance 10000h",
          "advance 10001h", "advance 9200000000000000000us", "advance 55h", "start",
          "word 0=700", "word 4=30", "alarm 1 on", "fault corrupt 3 cut", "fault drop-rate 0.5",
          "advance until process >= 40", "advance until alarm 1 on within 1h", "speed 1000",
          "advance until stopped within 10000h", "pause"]
IAC, SB, SE, DO, WILL = 255, 250, 240, 253, 251
COM_PORT_OPTION = 44
# Each COM-PORT-OPTION command with a value it takes, after the negotiation a master opens with.
TELNET_COMMANDS = [(0, b""), (1, b"\0\0\x4b\0"), (1, b"\0\0\0\0"), (2, b"\x07"), (3, b"\x03"),
                   (4, b"\x02"), (5, b"\x01"), (6, b"\0"), (7, b"\0"), (8, b""), (9, b""),
                   (10, b"\xff\xff"), (11, b"\x30"), (12, b"\x03")]
TELNET_OPENING = bytes([IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, COM_PORT_OPTION])
PLANTS = 5  # the control target's first byte picks one

REQUESTS = [
    "GET / HTTP/1.1\r\nHost: %HOST%\r\n\r\n",
    "GET /api/rig HTTP/1.1\r\nHost: %HOST%\r\nAuthorization: Bearer %TOKEN%\r\n\r\n",
    "GET /api/rig HTTP/1.1\r\nHost: %HOST%\r\nHost: evil.example\r\n"
    "Authorization: Bearer %TOKEN%\r\n\r\n",
    "GET /api/rig HTTP/1.1\r\nHost: %HOST%\r\nAuthorization: Bearer wrong\r\n\r\n",
    "GET /api/history?instrument=unit&window=60&since=0 HTTP/1.1\r\nHost: %HOST%\r\n"
    "Authorization: Bearer %TOKEN%\r\n\r\n",
    "GET /api/recording HTTP/1.1\r\nHost: %HOST%\r\nAuthorization: Bearer %TOKEN%\r\n\r\n",
    "POST /api/control HTTP/1.1\r\nHost: %HOST%\r\nAuthorization: Bearer %TOKEN%\r\n"
    "Origin: http://%HOST%\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n"
    '{"command": "word 2=10"}',
    "POST /api/control HTTP/1.1\r\nHost: %HOST%\r\nAuthorization: Bearer %TOKEN%\r\n"
    "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
    '10\r\n{"command": "hel\r\n3\r\np"}\r\n0\r\n\r\n',
    "GET /ws HTTP/1.1\r\nHost: %HOST%\r\nOrigin: http://%HOST%\r\nConnection: Upgrade\r\n"
    "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Protocol: tesmora, token.%TOKEN%\r\n\r\n",
    "GET /api/rig HTTP/1.1\r\nHost: %HOST%\r\nAuthorization: Bearer %TOKEN%\r\n\r\n"
    "GET /app.js HTTP/1.1\r\nHost: %HOST%\r\nConnection: close\r\n\r\n",
]

JSON_REQUESTS = [
    '{"snapshot": true}', '{"id": "a", "snapshot": true}', '{"events": true}',
    '{"id": 18446744073709551615, "command": "show"}', '{"id": -9223372036854775808, "command": "show"}',
    '{"id": 1e400, "command": "show"}', '{"id": 0e400, "command": "show"}', '{"id": 1.5, "command": "show"}',
    '{"id": null, "command": "start"}', '{"command": "show", "command": "start"}',
    '{"command": "word 2=1\\u0000"}', '{"command": 7}', '{"snapshot": false}', '[1]', '{',
    '{"command": "advance 1h"}\n{"snapshot": true}',
]
HISTORY_STEPS = [
    [2, 1, 0, 0, 11, 184, 3, 0, 60],                        # start, advance 300 s, query 60 s
    [2, 1, 0, 1, 0, 3, 0, 0, 100, 1, 3, 200, 0, 0, 50, 3, 14, 15],  # jumps of the flow
    [2, 1, 0] + [0, 11, 183] * 12 + [3, 14, 15, 3, 0, 1],   # an hour, in buckets
]


def control_lines(source):
    with open(os.path.join(source, "docs", "control.md")) as f:
        spans = re.findall(r"`([^`\n]+)`", f.read())
    lines = [span for span in spans if VERBS.match(span)]
    for path in glob.glob(os.path.join(source, "scenarios", "*.yaml")):
        with open(path) as f:
            lines += re.findall(r"do: ([^}\n]+)", f.read())
            f.seek(0)
            lines += ["fault " + fault.strip() for fault in re.findall(r"fault: ([^}\n]+)", f.read())]
    return sorted(set(lines)) + BOUNDS


def scenarios(source):
    texts = []
    for path in sorted(glob.glob(os.path.join(source, "scenarios", "*.yaml"))):
        with open(path) as f:
            texts.append(f.read())
    with open(os.path.join(source, "docs", "scenarios.md")) as f:
        texts += re.findall(r"```yaml\n(.*?)```", f.read(), re.S)
    return texts


def telnet_streams():
    """Each stream with a first byte for the fuzzer's piece size."""
    streams = []
    for command, value in TELNET_COMMANDS:
        escaped = value.replace(b"\xff", b"\xff\xff")
        sub = bytes([IAC, SB, COM_PORT_OPTION, command]) + escaped + bytes([IAC, SE])
        streams.append(b"\x00" + TELNET_OPENING + sub + b"RTV1\r\n")
    streams.append(b"\x02" + b"A\xff\xffB\xff\xf1C\r\n")
    return streams


NOT_UTF8_SEEDS = [(b"unit", b"session.jsonl"), (b"x\xff", b"caf\xe9.jsonl"),
                  (b"nl\x1b[2J", b"\xed\xa0\x80"), (b"\xc2\x9b", b"\xc0\xaf")]


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    source, corpus = sys.argv[1], sys.argv[2]
    lines = control_lines(source)
    for i, line in enumerate(lines):
        write(os.path.join(corpus, "control_line"), "line-%03d" % i, line)
    for plant in range(PLANTS):
        write(os.path.join(corpus, "control"), "all-%d" % plant, bytes([plant]) + "\n".join(lines).encode())
        for i, line in enumerate(lines):
            write(os.path.join(corpus, "control"), "line-%d-%03d" % (plant, i), bytes([plant]) + line.encode())
    for i, line in enumerate(lines):
        write(os.path.join(corpus, "json_lines"), "command-%03d" % i,
              json.dumps({"id": i, "command": line}))
    for i, request in enumerate(JSON_REQUESTS):
        write(os.path.join(corpus, "json_lines"), "request-%02d" % i, request)
    # Groups of three bytes: advance, write a word, start or stop, query (history_fuzzer.cpp).
    for i, steps in enumerate(HISTORY_STEPS):
        write(os.path.join(corpus, "history"), "steps-%02d" % i, bytes(steps))
    for i, text in enumerate(scenarios(source)):
        write(os.path.join(corpus, "scenario"), "scenario-%02d" % i, text)
    recordings = sorted(glob.glob(os.path.join(source, "tests", "recordings", "*.jsonl")))
    for r, path in enumerate(recordings):
        with open(path, "rb") as f:
            data = f.read()
        write(os.path.join(corpus, "replay"), "recording-%02d" % r, data)
        for count in (2, 10, 40):  # its first exchanges
            write(os.path.join(corpus, "replay"), "recording-%02d-%d" % (r, count),
                  b"\n".join(data.splitlines()[:count]) + b"\n")
        for i, line in enumerate(data.splitlines()):
            write(os.path.join(corpus, "recording_line"), "line-%02d-%04d" % (r, i), line)
    for i, stream in enumerate(telnet_streams()):
        write(os.path.join(corpus, "telnet_com_port"), "stream-%02d" % i, stream)
    for i, request in enumerate(REQUESTS):
        write(os.path.join(corpus, "http_request"), "request-%02d" % i, request)
    # A name, an option's value, then chunks and control lines by turns, with bytes that are not
    # UTF-8 among them (utf8_fuzzer.cpp).
    for i, (name, value) in enumerate(NOT_UTF8_SEEDS):
        write(os.path.join(corpus, "utf8"), "turns-%02d" % i,
              b"\n".join([name, value] + [b"caf\xe9\r", b"fault reply caf\xe9"] +
                          [part for line in lines[:8] for part in (b"RTV1", line.encode())]))


if __name__ == "__main__":
    main()
