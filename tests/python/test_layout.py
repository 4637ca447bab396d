"""The C++ tree reads as the road of a call: no source file includes a folder above its own."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[2] / "src"
# Higher stages call lower ones; folders on one stage may include each other.
STAGE = {"module": 3, "scan": 2, "arrow": 2, "csv": 1, "stats": 1, "parallel": 1, "common": 0}


@pytest.mark.skipif(not SRC.is_dir(), reason="the sources are not beside the tests")
def test_no_include_runs_back_up():
    folders = {p.name for p in SRC.iterdir() if p.is_dir()}
    assert folders == set(STAGE), "a new folder needs its stage"
    upward = []
    for path in SRC.rglob("*"):
        if path.suffix not in {".hpp", ".cpp", ".inc"}:
            continue
        own = path.relative_to(SRC).parts[0]
        for target in re.findall(r'#include "(\w+)/', path.read_text()):
            if target in STAGE and STAGE[target] > STAGE[own]:
                upward.append(f"{path.relative_to(SRC)} includes {target}/")
    assert upward == []
