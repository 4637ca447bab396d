"""ostra.profile's `pairs=` on every road: CSV files at 1, 2, 3 and 8 ranges, compressed files
and file objects (the stream road), Arrow sources in several batch splits; the result's
pairs_computed in JSON and the report; argument errors; and the command's --pairs.

The table has four numeric columns (x, y, z, w) among a bool column, a column of numbers that
turns to text and a text column: only the four count against the cap, though the others take
part in a CSV file's first read while their kinds are open.
"""

from __future__ import annotations

import dataclasses
import gzip
import html
import io
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import kelvo_core
import ostra
from ostra import sources
from ostra.compressed import profile_stream_details
from ostra.report import NOT_COMPUTED
from ostra.result import result_from_core

from conftest import child_env, same_profile

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")

ROWS = 600
RANGES = (1, 2, 3, 8)
BATCH_ROWS = (1, 7, 64, sources.BATCH_ROWS)
NUMERIC = 4
THRESHOLD = 0.7


def numeric_columns() -> dict[str, list[float | None]]:
    """y follows x, z falls as x rises, w follows neither; each column has nulls of its own."""
    out: dict[str, list[float | None]] = {"x": [], "y": [], "z": [], "w": []}
    for i in range(ROWS):
        x = i % 50 + 0.1 * (i % 7)
        out["x"].append(None if i % 13 == 5 else x)
        out["y"].append(None if i % 17 == 3 else 3 * x + (i * 17) % 11 - 5)
        out["z"].append(None if i % 19 == 7 else float(100 - 2 * (i % 50) + (i * 7) % 23))
        out["w"].append(None if i % 23 == 11 else float((i * 31) % 97))
    return out


NUMBERS = numeric_columns()


def other_columns(i: int) -> tuple[str, str, str]:
    """flag (bool), code (numbers on the first rows, text after) and label (text)."""
    return "true" if i % 3 else "false", str(i * 7 % 11) if i < 30 else f"c{i}", f"item {i % 9}"


def csv_text() -> str:
    lines = ["x,flag,y,code,z,label,w"]
    for i in range(ROWS):
        x, y, z, w = (NUMBERS[name][i] for name in "xyzw")
        flag, code, label = other_columns(i)
        cells = ["" if v is None else repr(v) for v in (x, y)] + ["" if v is None else str(int(v)) for v in (z, w)]
        lines.append(",".join([cells[0], flag, cells[1], code, cells[2], label, cells[3]]))
    return "\n".join(lines) + "\n"


def arrow_table():
    others = [other_columns(i) for i in range(ROWS)]
    return pa.table({
        "x": pa.array(NUMBERS["x"], pa.float64()),
        "flag": pa.array([flag == "true" for flag, _, _ in others], pa.bool_()),
        "y": pa.array(NUMBERS["y"], pa.float64()),
        "code": pa.array([code for _, code, _ in others], pa.string()),
        "z": pa.array([None if v is None else int(v) for v in NUMBERS["z"]], pa.int64()),
        "label": pa.array([label for _, _, label in others], pa.string()),
        "w": pa.array([None if v is None else int(v) for v in NUMBERS["w"]], pa.int64()),
    })


def numpy_pairs() -> dict[tuple[str, str], float]:
    """r of every pair over the rows both columns share, from numpy, for the pairs at or past
    the threshold."""
    out = {}
    names = list(NUMBERS)
    for a, name_a in enumerate(names):
        for name_b in names[a + 1:]:
            shared = [(u, v) for u, v in zip(NUMBERS[name_a], NUMBERS[name_b]) if u is not None and v is not None]
            r = float(np.corrcoef(np.array(shared).T)[0, 1])
            assert abs(abs(r) - THRESHOLD) > 1e-6, (name_a, name_b, r)  # not a test of rounding
            if abs(r) >= THRESHOLD:
                out[(name_a, name_b)] = r
    return out


# pairs= and whether the pairs are computed for a table of NUMERIC numeric columns.
CASES = [
    pytest.param(True, True, id="True"),
    pytest.param(False, False, id="False"),
    pytest.param(0, False, id="0"),
    pytest.param(1, False, id="1"),
    pytest.param(NUMERIC - 1, False, id="below"),
    pytest.param(NUMERIC, True, id="at"),
    pytest.param(8, True, id="above"),
    pytest.param(np.int64(NUMERIC), True, id="numpy-at"),
    pytest.param(2**70, True, id="past-64-bits"),
]


def check_against_default(got, default, computed: bool, how: str) -> None:
    """`got` is today's default profile (`default`) when the pairs are computed, and the same
    without its correlations when they are not: nothing else moves."""
    assert got.pairs_computed is computed, how
    assert default.pairs_computed is True and len(default.correlations) >= 2, how
    if computed:
        assert same_profile(got, default), how
    else:
        assert got.correlations == (), how
        assert same_profile(dataclasses.replace(got, pairs_computed=True),
                            dataclasses.replace(default, correlations=())), how


@pytest.fixture(scope="module")
def csv_path(tmp_path_factory) -> str:
    path = tmp_path_factory.mktemp("pairs") / "table.csv"
    path.write_text(csv_text())
    return str(path)


@pytest.mark.parametrize("pairs, computed", CASES)
def test_csv_files_at_every_range_count(csv_path, monkeypatch, pairs, computed):
    for ranges in RANGES:
        # A whole file is read as one range per core: the count the road takes is the core count.
        monkeypatch.setattr(os, "cpu_count", lambda: ranges)
        default = ostra.profile(csv_path, progress=False)
        got = ostra.profile(csv_path, progress=False, pairs=pairs)
        check_against_default(got, default, computed, f"{ranges} ranges")
        assert [c.type_str for c in got.columns] == ["float", "bool", "float", "str", "int", "str", "int"]
    # A sample is read as eight ranges whatever the machine.
    default = ostra.profile(csv_path, progress=False, is_sampled=True, sample_size=400)
    got = ostra.profile(csv_path, progress=False, is_sampled=True, sample_size=400, pairs=pairs)
    check_against_default(got, default, computed, "sample")


@pytest.fixture(scope="module")
def gz_path(tmp_path_factory, csv_path) -> str:
    path = tmp_path_factory.mktemp("pairs") / "table.csv.gz"
    path.write_bytes(gzip.compress(csv_text().encode()))
    return str(path)


@pytest.mark.parametrize("pairs, computed", CASES)
def test_the_stream_road_honours_pairs_as_the_file_road_does(csv_path, gz_path, pairs, computed):
    # Small segments see the numeric columns a few at a time and read the file twice (code
    # turns to text after segments that read its numbers were folded).
    file_result = ostra.profile(csv_path, progress=False, pairs=pairs)
    data = csv_text().encode()
    streams = {
        "gzip file": lambda: ostra.profile(gz_path, progress=False, pairs=pairs),
        "file object": lambda: ostra.profile(io.BytesIO(data), progress=False, pairs=pairs),
    }
    for segment in (64, 4096):
        streams[f"segments of {segment} bytes"] = lambda segment=segment: result_from_core(
            *profile_stream_details(gz_path, progress=False, segment_bytes=segment, pairs=pairs))
    for how, read in streams.items():
        got = read()
        assert got.pairs_computed is computed, how
        assert same_profile(dataclasses.replace(got, file_name="t", file_path="t"),
                            dataclasses.replace(file_result, file_name="t", file_path="t")), how
    default = ostra.profile(gz_path, progress=False)
    check_against_default(ostra.profile(gz_path, progress=False, pairs=pairs), default, computed, "gzip file")


@pytest.fixture(scope="module")
def parquet_path(tmp_path_factory) -> str:
    path = tmp_path_factory.mktemp("pairs") / "table.parquet"
    pq.write_table(arrow_table(), path)
    return str(path)


@pytest.mark.parametrize("pairs, computed", CASES)
def test_arrow_sources_in_several_batch_splits(parquet_path, monkeypatch, pairs, computed):
    table = arrow_table()
    for batch_rows in BATCH_ROWS:
        monkeypatch.setattr(sources, "BATCH_ROWS", batch_rows)
        for how, source in (("pyarrow table", table), ("parquet", parquet_path)):
            default = ostra.profile(source, progress=False)
            got = ostra.profile(source, progress=False, pairs=pairs)
            check_against_default(got, default, computed, f"{how}, batches of {batch_rows}")


def test_correlations_with_pairs_on_are_numpy_s(csv_path):
    expected = numpy_pairs()
    assert set(expected) == {("x", "y"), ("x", "z"), ("y", "z")}
    for how, source in (("csv", csv_path), ("arrow", arrow_table())):
        for pairs in (True, NUMERIC):
            got = ostra.profile(source, progress=False, pairs=pairs)
            reported = {(c.col_a, c.col_b): c.r for c in got.correlations}
            assert set(reported) == set(expected), (how, pairs)
            for pair, r in expected.items():
                assert abs(reported[pair] - r) <= 1e-9, (how, pairs, pair, reported[pair], r)


@pytest.mark.parametrize("pairs, computed", [(True, True), (False, False), (NUMERIC - 1, False)])
def test_the_result_says_whether_pairs_were_computed(csv_path, pairs, computed):
    p = ostra.profile(csv_path, progress=False, pairs=pairs)
    d = p.to_dict()
    assert d["schema_version"] == 1 and d["pairs_computed"] is computed
    assert json.loads(p.to_json())["pairs_computed"] is computed
    report = ostra.format_report(p).splitlines()
    shown = ostra.format_report(p, max_pairs=0).splitlines()
    page = p._repr_html_()
    if computed:
        assert "Correlations (|r| >= 0.7):" in report and NOT_COMPUTED not in report
        assert shown[-1] == f"Correlations (|r| >= 0.7): {len(p.correlations)} pairs, none shown."
        assert html.escape(NOT_COMPUTED) not in page
        assert repr(p).endswith(f"{len(p.correlations)} correlated pairs>")
    else:
        assert d["correlations"] == [] and report[-1] == NOT_COMPUTED and shown[-1] == NOT_COMPUTED
        assert not any(line.startswith(("Correlations", "No correlations")) for line in report)
        assert f"<p>{html.escape(NOT_COMPUTED)}</p>" in page and "No correlations" not in page
        assert repr(p).endswith(", pairs not computed>")


def test_computed_pairs_none_strong_still_read_as_computed(write_csv):
    p = ostra.profile(write_csv("a,b\n1,5\n2,1\n3,4\n4,2\n5,3\n"), progress=False, pairs=2)
    assert p.pairs_computed is True and p.correlations == ()
    assert ostra.format_report(p).splitlines()[-1] == "No correlations with |r| >= 0.7."


BAD_PAIRS = [
    (-1, ValueError, "got -1"),
    (np.int64(-3), ValueError, "got -3"),
    (1.5, TypeError, "got float"),
    ("on", TypeError, "got str"),
    (None, TypeError, "got NoneType"),
]


@pytest.mark.parametrize("pairs, error, found", BAD_PAIRS)
def test_bad_pairs_are_refused_on_every_road_before_anything_is_read(tmp_path, csv_path, gz_path, pairs, error, found):
    message = r"^\[ostra\] pairs must be True, False or an int >= 0, " + found + "$"
    for source in (csv_path, gz_path, io.BytesIO(b"a,b\n1,2\n"), arrow_table(), str(tmp_path / "missing.csv")):
        with pytest.raises(error, match=message):
            ostra.profile(source, progress=False, pairs=pairs)
    with pytest.raises(error, match=message):
        profile_stream_details(gz_path, pairs=pairs)


def test_the_private_entries_refuse_a_cap_below_minus_one():
    with pytest.raises(ValueError, match=r"^\[ostra\] max_pair_columns expected -1 \(every column\) or more"):
        kelvo_core._CsvStream("s", max_pair_columns=-2)
    stream = kelvo_core._CsvStream("s", max_pair_columns=1)
    assert stream.feed(b"a,b\n1,2\n2,4\n")
    profile, details = stream.finish()
    assert (profile._pairs_computed, profile.correlations, details["pair_rows"]) == (False, [], [])


def run_ostra(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "ostra", *args], capture_output=True, text=True,
                          env=child_env(), timeout=120)


@pytest.fixture(scope="module")
def default_report(csv_path) -> str:
    result = run_ostra("-q", csv_path)
    assert result.returncode == 0, result.stderr
    return result.stdout


@pytest.mark.parametrize("options, computed", [
    (["--pairs", "on"], True),
    (["--pairs", "ON"], True),
    (["--pairs", str(NUMERIC)], True),
    (["--pairs", "off"], False),
    (["--pairs", "0"], False),
    (["--pairs", str(NUMERIC - 1)], False),
])
def test_the_command_takes_pairs(csv_path, default_report, options, computed):
    result = run_ostra("-q", *options, csv_path)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    lines, default = result.stdout.splitlines(), default_report.splitlines()
    assert lines[0].split(", scanned in")[0] == default[0].split(", scanned in")[0]
    if computed:
        assert lines[1:] == default[1:]
    else:
        # The pairs' heading and lines give way to the one line.
        assert default[-4] == "Correlations (|r| >= 0.7):"
        assert lines[1:] == default[1:-4] + [NOT_COMPUTED]
    shown = json.loads(run_ostra("-q", "--json", "--max-pairs", "1", *options, csv_path).stdout)
    assert shown["pairs_computed"] is computed
    assert len(shown["correlations"]) == (1 if computed else 0)
