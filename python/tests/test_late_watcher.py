"""A watcher that comes late against the real tesmora-host: every event carries its seq, the
rig's backlog hands over what a subscription `since` asks for, in order and each once, then the
live events; what the backlog has let go is counted in a "lost" item, at the bound
docs/limits.md gives."""

import json
import pathlib
import re
import socket

import tesmora_rig as api

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"


def documented_backlog():
    """The bound from docs/limits.md's row of events kept for a late watcher, which the API's
    and the recordings' documents give alike."""
    row = next(line for line in (DOCS / "limits.md").read_text().splitlines()
               if line.startswith("| events the rig keeps for a watcher that comes late"))
    bound = int(re.search(r"the newest ([\d,]+)", row).group(1).replace(",", ""))
    for doc in ("api.md", "recording.md"):
        assert f"newest {bound:,} events" in (DOCS / doc).read_text(), doc
    return bound


class Feed:
    """A control socket connection of its own, reading JSON lines."""

    def __init__(self, rig):
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.connect(rig.control_socket)
        self.socket.settimeout(20)
        self.file = self.socket.makefile("rwb")

    def send(self, data):
        self.file.write(data)
        self.file.flush()

    def ask(self, request):
        self.send(json.dumps(request).encode() + b"\n")
        return self.read()

    def read(self):
        return json.loads(self.file.readline())

    def close(self):
        self.file.close()
        self.socket.close()


def test_a_subscription_since_a_seq_gets_each_event_from_there_once_then_the_live_ones(tesmora_rig):
    rig = tesmora_rig(clock="virtual", extra_args=["--still"])
    first = rig.snapshot()["seq"]
    for value in range(5):
        rig.set_word(3, value)
    last = rig.snapshot()["seq"]
    assert last > first
    for since in (1, first + 1, last, last + 1):
        feed = Feed(rig)
        assert feed.ask({"events": True, "since": since, "id": "s"}) == {"ok": True, "id": "s"}
        kept = [feed.read() for _ in range(last + 1 - since)]
        assert [event["seq"] for event in kept] == list(range(since, last + 1))
        # Then what happens now, right after.
        rig.set_word(3, 9)
        live = feed.read()
        assert live["seq"] == last + 1 and live["kind"] == "image"
        feed.close()
        rig.reset()
        last = rig.snapshot()["seq"]
    # A command's answer gives the seq before it: its own events follow it.
    answer = rig.request({"command": "word 3=4"})
    feed = Feed(rig)
    feed.ask({"events": True, "since": answer["seq"] + 1})
    assert feed.read()["changes"] == [{"word": 3, "value": 4}]
    feed.close()


def test_past_the_bound_a_lost_item_counts_what_the_backlog_let_go(tesmora_rig):
    bound = documented_backlog()
    rig = tesmora_rig(clock="virtual", extra_args=["--still"])
    # Each command makes two events (the image's change and the command's own): enough to pass
    # the bound, sent on one connection without waiting, their answers read after.
    commands = Feed(rig)
    count = bound // 2 + 100
    commands.send(b"".join(b"word 3=%d\n" % (n % 2) for n in range(count)))
    for _ in range(count):
        assert commands.file.readline() == b"ok\n"
    last = rig.snapshot()["seq"]
    assert last > bound
    feed = Feed(rig)
    feed.ask({"events": True, "since": 1})
    assert feed.read() == {"kind": "lost", "count": last - bound}
    kept = [feed.read()["seq"] for _ in range(bound)]
    assert kept == list(range(last - bound + 1, last + 1))
    commands.send(b"online 0\n")
    assert feed.read()["seq"] == last + 1
    feed.close()
    commands.close()
    # The client's own view from the start says so too, and its wait skips the item.
    assert next(rig.events())["kind"] == "lost"
    assert rig.wait_for(lambda e: e["kind"] == "control")["seq"] > last - bound
