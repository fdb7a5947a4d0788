"""tesmora_rig.campaign and the pytest plugin's campaign files, through the real tesmora-host:
a result for each case, a failed one with its sentence and its trace page; NAME.campaign.yaml
collected as a test for each case; bad input raised as RigError with the rig's reason."""

import sys
import textwrap

import pytest

import tesmora_rig as api
from conftest import has_dashboard

# A master that polls and gives up the line for good once a reply does not come.
GIVES_UP = textwrap.dedent("""\
    import sys, time
    import serial
    line = serial.serial_for_url(sys.argv[1], timeout=0.3)
    while True:
        line.write(b"RTV1\\r\\n")
        if not line.read_until(b"\\n"):
            time.sleep(10**6)
        time.sleep(0.2)
""")


def test_campaign_returns_a_result_for_each_case(tmp_path):
    master = tmp_path / "gives_up.py"
    master.write_text(GIVES_UP)
    campaign = tmp_path / "short.campaign.yaml"
    campaign.write_text("within: 2s\nsweep: [baseline, stall]\n")
    results = api.campaign(campaign, master=f"{sys.executable} {master} {{port}}", jobs=2,
                           report=tmp_path / "report")
    assert [(r.name, r.held, r.failed) for r in results] == [
        ("baseline", True, None), ("stall", False, "asks again")]
    stall = results[1]
    assert stall.message.startswith("stall 3s: the master sent nothing for 2.0 s after the "
                                    "stall ended (last \"RTV1\" at ")
    assert "injects: fault stall 3s" in stall.evidence
    if has_dashboard():  # the trace page is the dashboard's
        assert stall.trace == str(tmp_path / "report" / "stall" / "trace.html")
        assert open(stall.trace).read().startswith("<!doctype html>")


def test_bad_input_is_raised_with_the_rigs_reason(tmp_path):
    campaign = tmp_path / "bad.campaign.yaml"
    campaign.write_text("sweep: [yank]\n")
    with pytest.raises(api.RigError, match=r"bad.campaign.yaml:1:9: sweep\[0\]: no sweep case"):
        api.campaign(campaign, master="true {port}")


def test_a_campaign_file_is_a_test_for_each_case(pytester):
    (pytester.path / "gives_up.py").write_text(GIVES_UP)
    pytester.makefile(".campaign.yaml", line=f"""\
        master: {sys.executable} gives_up.py {{port}}
        within: 2s
        sweep: [baseline, drop]
        """)
    result = pytester.runpytest_subprocess("-v")
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.fnmatch_lines(["*line.campaign.yaml::baseline PASSED*",
                                 "*line.campaign.yaml::drop FAILED*",
                                 "*fault drop 2: the master sent nothing for 2.0 s*"])
