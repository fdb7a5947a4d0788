"""tesmora-host campaign from Python: a master program run through the rig's sweep of faults and
a campaign file's cases, one result for each case (docs/campaign.md)."""

from __future__ import annotations

import dataclasses
import os
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree
from typing import Dict, List, Optional, Sequence

from tesmora_rig._host import find_host
from tesmora_rig._rig import RigError


@dataclasses.dataclass(frozen=True)
class CaseResult:
    """One case of a campaign: whether it held, and when not, the property or expectation that
    failed, the failure as a sentence, the evidence, and the trace page of its traffic."""

    name: str
    held: bool
    failed: Optional[str] = None  # "asks again", "after alarm 3 on, within 2s, command STP1"
    message: str = ""
    evidence: str = ""
    trace: Optional[str] = None  # the page, in the report folder
    stdout: str = ""  # the master's
    stderr: str = ""


def _results(junit: str, report: str) -> List[CaseResult]:
    results = []
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        name = case.get("name", "")
        failure = case.find("failure")
        trace = os.path.join(report, name, "trace.html")
        results.append(CaseResult(
            name=name, held=failure is None,
            failed=None if failure is None else failure.get("type"),
            message="" if failure is None else failure.get("message", ""),
            evidence="" if failure is None else failure.text or "",
            trace=trace if failure is not None and os.path.exists(trace) else None,
            stdout=case.findtext("system-out") or "", stderr=case.findtext("system-err") or ""))
    return results


def campaign(file: Optional[os.PathLike[str] | str] = None, master: Optional[str] = None,
             junit: Optional[str] = None, jobs: Optional[int] = None,
             cases: Sequence[str] = (), report: Optional[os.PathLike[str] | str] = None,
             env: Optional[Dict[str, str]] = None) -> List[CaseResult]:
    """Runs `tesmora-host campaign [file] [--master master] ...`; one CaseResult for each case,
    in the campaign's order. `report` is the folder of the failed cases' recordings and trace
    pages (by default a new one, removed when every case held). RigError for bad input or a
    master that cannot be started, with tesmora-host's reason."""
    scratch = tempfile.mkdtemp(prefix="tesmora-campaign-")
    keep_report = report is not None
    report = os.fspath(report) if report else os.path.join(scratch, "report")
    results_file = junit or os.path.join(scratch, "results.xml")
    command = [find_host(), "campaign"] + ([os.fspath(file)] if file else [])
    if master:
        command += ["--master", master]
    if jobs:
        command += ["--jobs", str(jobs)]
    for name in cases:
        command += ["--case", name]
    command += ["--junit", results_file, "--report", report]
    try:
        done = subprocess.run(command, capture_output=True, text=True, env=env)
        if done.returncode not in (0, 1):
            raise RigError(done.stderr.strip() or done.stdout.strip())
        results = _results(results_file, report)
    except BaseException:
        shutil.rmtree(scratch, ignore_errors=True)
        raise
    if not keep_report and all(result.held for result in results):
        shutil.rmtree(scratch, ignore_errors=True)
    return results
