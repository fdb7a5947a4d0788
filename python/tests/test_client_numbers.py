"""Numbers the client sends reach the rig as the same double, and the rig's bounds judge the
number given, not a rounded one: through speed() and start(speed=) on the real tesmora-host."""

import pytest

import tesmora_rig as api

# (the factor given, whether the rig takes it)
SPEEDS = [
    (999.99999, True),       # "%g" would send 1000
    (0.1 + 0.2, True),       # 0.30000000000000004
    (0.010000001, True),
    (1e-2, True),            # the lower bound
    (1000, True),            # the upper bound, an int
    (1000.0004, False),      # "%g" would send 1000, in range
    (0.0099999999, False),   # "%g" would send 0.01, in range
]


def test_speed_reaches_the_rig_exactly_and_is_judged_as_given(tesmora_rig):
    rig = tesmora_rig()
    for factor, taken in SPEEDS:
        if taken:
            rig.speed(factor)
            assert rig.snapshot()["speed"] == float(factor), factor
        else:
            before = rig.snapshot()["speed"]
            with pytest.raises(api.ControlError, match="F from 0.01 to 1000"):
                rig.speed(factor)
            assert rig.snapshot()["speed"] == before, factor


def test_start_with_a_speed_reaches_the_rig_exactly_and_is_judged_as_given():
    for factor, taken in SPEEDS:
        if taken:
            with api.start(speed=factor) as rig:
                assert rig.snapshot()["speed"] == float(factor), factor
        else:
            with pytest.raises(api.RigError, match="--speed takes F from 0.01 to 1000"):
                api.start(speed=factor)
