"""docs/api.md against the rig: every command of `help` is in the document's table of commands,
and the table's example for it runs through the JSON API (the control socket's JSON lines and
POST /api/control) with the answer the table gives; every field of the snapshot is in its
tables; and the WebSocket opens with the headers it names."""

import json
import pathlib
import re
import socket
import struct
import urllib.error
import urllib.parse
import urllib.request

import pytest

import tesmora_rig as api

API_DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "api.md"
ROW = re.compile(r"^\| `([^`]+)` \| `([^`]+)` \| (.+) \|$")


def documented_commands():
    """{form: (example, answer column)} from the table under "## Control commands"."""
    text = API_DOC.read_text()
    section = text.split("\n## Control commands\n", 1)[1].split("\n## ", 1)[0]
    rows = (ROW.match(line) for line in section.splitlines())
    return {row[1].replace("\\|", "|"): (row[2], row[3]) for row in rows if row}


def help_commands(rig, documented):
    """The command forms `help` lists. A form is what comes before a gap of two spaces or
    more, or, where the form is too long for the gap, the longest documented form that the
    line starts with; "start, stop" lists two."""
    forms = []
    for line in rig.control(None, "help").splitlines():
        form = re.split(r" {2,}", line, 1)[0]
        if form not in documented and "," not in form:
            form = max((f for f in documented if line.startswith(f + " ")), key=len, default=line)
        forms += form.split(", ")
    return forms


class Http:
    """POST /api/control with the dashboard's token."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.base = f"{parts.scheme}://{parts.netloc}"
        self.token = parts.fragment.split("token=", 1)[1]

    def control(self, line):
        request = urllib.request.Request(
            self.base + "/api/control", data=json.dumps({"command": line}).encode(),
            headers={"Authorization": f"Bearer {self.token}",
                     "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=5) as response:
                return response.status, json.load(response)
        except urllib.error.HTTPError as refused:
            return refused.code, json.load(refused)


def start_with_dashboard():
    """A rig with its dashboard, or with none when this build has no dashboard."""
    try:
        rig = api.start(clock="virtual", extra_args=["--http", "0"])
        return rig, Http(rig.dashboard)
    except api.RigError as error:
        if "built without the dashboard" not in str(error):
            raise
        return api.start(clock="virtual"), None


@pytest.fixture
def rig_and_http():
    rig, http = start_with_dashboard()
    yield rig, http
    rig.stop()


def test_every_command_of_help_is_documented_and_runs_as_documented(rig_and_http):
    rig, http = rig_and_http
    documented = documented_commands()
    listed = help_commands(rig, documented)
    missing = [form for form in listed if form not in documented]
    assert not missing, f"docs/api.md does not name: {missing}"
    stale = [form for form in documented if form not in listed]
    assert not stale, f"docs/api.md names what help does not list: {stale}"

    real = api.start()  # for the commands of the real clock alone
    for form in listed:
        example, documented_answer = documented[form]
        if documented_answer.startswith("on the real clock:"):
            assert real.request({"command": example})["ok"] is True, example
            continue
        answers = [rig.request({"command": example})]
        if http:
            status, body = http.control(example)
            assert status == 200, (example, body)
            answers.append(body)
        for answer in answers:
            assert answer["ok"] is True, (example, answer)
            if documented_answer.startswith('`{"ok": true, "answer": ""}`'):
                assert answer["answer"] == "", example
            else:
                assert answer["answer"].endswith("\n") and len(answer["answer"]) > 1, example
    real.stop()


def test_a_refused_command_answers_as_documented(rig_and_http):
    rig, http = rig_and_http
    before = rig.state()
    refusal = {"ok": False, "error": "word value 70000 is outside -32768 to 65535"}
    assert rig.request({"command": "word 2=70000"}) == refusal
    if http:
        assert http.control("word 2=70000") == (400, refusal)
    assert rig.state()["words"] == before["words"]


def documented_fields(heading):
    """The `field` column of the tables under `heading`, up to the next section."""
    section = API_DOC.read_text().split(f"\n{heading}\n", 1)[1].split("\n## ", 1)[0]
    return set(re.findall(r"^\| `([^`]+)` \|", section, re.M))


def test_every_field_of_the_snapshot_is_documented(tesmora_rig):
    # /dev/ptmx opens a new pseudo-terminal of its own: a unit that never answers.
    rig = tesmora_rig(instruments={"pty": {}, "line": {"rfc2217": True},
                                   "proxied": {"upstream": "/dev/ptmx"}})
    snapshot = rig.snapshot()
    fields = set(snapshot)
    for instrument in snapshot["instruments"]:
        fields |= set(instrument)
        for nested in ("plant", "network", "upstream", "fidelity"):
            fields |= {f"{nested}.{key}" for key in instrument.get(nested, {})}
    missing = fields - documented_fields("## The snapshot")
    assert not missing, f"docs/api.md does not name the snapshot's {sorted(missing)}"


def websocket_handshake(http, origin):
    """The upgrade a script sends, as docs/api.md gives it: the status line, and the first
    frame's text when the server accepted."""
    netloc = http.base.split("://", 1)[1]
    address, port = netloc.rsplit(":", 1)
    headers = ["GET /ws HTTP/1.1", f"Host: {netloc}", "Upgrade: websocket",
               "Connection: Upgrade", "Sec-WebSocket-Version: 13",
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
               f"Sec-WebSocket-Protocol: tesmora, token.{http.token}"]
    if origin:
        headers.append(f"Origin: {origin}")
    with socket.create_connection((address, int(port)), timeout=5) as client:
        client.sendall(("\r\n".join(headers) + "\r\n\r\n").encode())
        stream = client.makefile("rb")
        status = stream.readline().decode().strip()
        while stream.readline() not in (b"\r\n", b""):
            pass
        if " 101 " not in status:
            return status, None
        # A message may come in several frames: the last has FIN set.
        message, final = b"", False
        while not final:
            first, second = stream.read(2)
            final = bool(first & 0x80)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", stream.read(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", stream.read(8))[0]
            message += stream.read(size)
        return status, json.loads(message)


def test_a_script_opens_the_websocket_as_documented(rig_and_http):
    rig, http = rig_and_http
    if not http:
        pytest.skip("this tesmora-host has no dashboard")
    status, first = websocket_handshake(http, origin=http.base)
    assert status.startswith("HTTP/1.1 101")
    assert first["type"] == "snapshot" and first["api"] == 2
    assert websocket_handshake(http, origin=None)[0].startswith("HTTP/1.1 403")


def test_the_start_up_lines_read_as_docs_options_md_tells():
    text = (API_DOC.parent / "options.md").read_text()
    cells = [[cell.strip().strip("`") for cell in row.split("|")[1:4]]
             for row in text.splitlines() if re.match(r"\| `(serving|dashboard|events so far)", row)]
    assert len(cells) == 5, cells
    for line, name, where in cells:
        if line.startswith("events so far"):
            assert api.parse_events_so_far(line) == int(line.split()[-1]), line
            assert (api.parse_serving(line), api.parse_dashboard(line)) == (None, None), line
        elif line.startswith("dashboard"):
            assert (api.parse_dashboard(line), api.parse_serving(line)) == (where, None), line
        else:
            assert (api.parse_serving(line), api.parse_dashboard(line)) == \
                ((name or None, where), None), line
    for other in ("> RTV1\\r\\n", "serving  on /dev/pts/3", "[oven] serving on x", "dashboard on"):
        assert (api.parse_serving(other), api.parse_dashboard(other)) == (None, None), other
        assert api.parse_events_so_far(other) is None, other
