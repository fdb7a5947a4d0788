"""Drive the Tesmora rig (tesmora-host) from Python: start it, open its lines, run control
commands, read its snapshot and follow its events. See docs/api.md for what the rig answers."""

from tesmora_rig._campaign import CaseResult, campaign
from tesmora_rig._host import find_host
from tesmora_rig._rig import (ControlError, Rig, RigError, UnknownInstrument,
                              has_pseudo_terminals, parse_dashboard, parse_events_so_far,
                              parse_serving, run, start)

__all__ = ["CaseResult", "ControlError", "Rig", "RigError", "UnknownInstrument", "campaign",
           "find_host", "has_pseudo_terminals", "parse_dashboard", "parse_events_so_far",
           "parse_serving", "run", "start"]
