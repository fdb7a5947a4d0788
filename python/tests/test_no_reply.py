"""Why a chunk got no reply, from a real master: each row of docs/no-reply.md's table sent over a
pseudo-terminal and over TCP, its reason read from the chunk event, the traffic log and the
snapshot's counts by cause."""

import codecs
import collections
import pathlib
import re
import pytest
import serial

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "no-reply.md"
ROW = re.compile(r"^\| [^|]+ \| `(\w+)` \| (.+?) \| `(.*)` \| (.+) \|$")
GAP_MS = 20


def unescape(text):
    return codecs.escape_decode(text.encode())[0]


def documented_rows():
    """(key, before, bytes, words) for each row a master can send."""
    rows = []
    for line in DOC.read_text().splitlines():
        row = ROW.match(line)
        if row:
            key, before, sent, words = row.groups()
            rows.append((key, before, unescape(sent), words))
    return rows


def words_pattern(words):
    # The time a spread line's parts took is the master's; the doc gives them 50 ms apart.
    return re.sub(r"over\\ [\d\\.]+\\ m?s", r"over\\ [\\d.]+\\ m?s", re.escape(words))


def parts(before):
    """The chunks a row sends before its own: "`R`, `T`, 50 ms apart" gives b"R", b"T"."""
    return [unescape(part) for part in re.findall(r"`([^`]*)`", before)]


@pytest.mark.parametrize("line", ["pty", "tcp"])
def test_each_cause_reaches_the_event_the_log_and_the_counts(tesmora_rig, tmp_path, line):
    log = tmp_path / "traffic.log"
    options = {"log": str(log)}
    if line == "tcp":
        options["tcp"] = True
    rig = tesmora_rig(instruments={"unit": options}, extra_args=["--gap-ms", str(GAP_MS)],
                      events=True)
    rows = documented_rows()
    assert len(rows) >= 8
    counted = collections.Counter()
    with serial.serial_for_url(rig.port("unit"), timeout=2) as master:
        for key, before, sent, words in rows:
            # An answered line first: the run of chunks without a reply ends, and the last
            # reply is the one an echo row echoes.
            master.write(b"RTV1\r\n")
            assert master.read_until(b"\n") == b"+25.3 C$\r\n"
            rig.wait_for(lambda e: e["kind"] == "chunk")
            if before == "`online 0`":
                rig.control("unit", "online 0")
            elif not before.startswith("the reply") and before != "—":
                for part in parts(before):
                    master.write(part)
                    first = rig.wait_for(lambda e: e["kind"] == "chunk")
                    assert first["reason"] == "has no line end; the instrument takes CR LF"
                    counted["lineEnd"] += 1
            master.write(sent)
            chunk = rig.wait_for(lambda e: e["kind"] == "chunk")
            assert chunk["bytes"] == sent.decode("latin-1"), (key, sent)
            assert re.fullmatch(words_pattern(words), chunk["reason"]), (sent, chunk["reason"])
            counted[key] += 1
            if before == "`online 0`":
                rig.control("unit", "online 1")
        # A line the instrument answers carries no reason.
        master.write(b"RTV1\r\n")
        assert master.read_until(b"\n") == b"+25.3 C$\r\n"
        assert "reason" not in rig.wait_for(lambda e: e["kind"] == "chunk")
    counts = rig.state("unit")["noReply"]
    assert {k: v for k, v in counts.items() if v} == dict(counted)
    assert "no reply: " + str(sum(counted.values())) + " (" in rig.control("unit", "show")
    logged = log.read_text()
    for _, _, sent, words in rows:
        assert re.search(r'rx ".*" \(no reply: ' + words_pattern(words) + r"\)\n", logged), words
