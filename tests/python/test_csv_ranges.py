"""A CSV file's byte ranges profiled apart (Profiler.update_csv, ostra.dask.profile_csv) and
merged, against ostra.profile of the whole file and against the csv module: ranges whose
first record a quoted line break hides, columns whose kind only a later range shows, ragged
rows; the error of a result whose ranges do not make up the file, or must be read again."""

from __future__ import annotations

import csv
import io
import math
import os
import re
import statistics

import pytest

import ostra
from ostra import Profiler
from test_profiler import assert_same_profile

dask = pytest.importorskip("dask")
import ostra.dask  # noqa: E402

RANGE_COUNTS = (1, 2, 3, 8)


def quoted_breaks() -> str:
    # Long quoted fields full of line breaks, so that a cut at any range count lands inside
    # one and the range after it guesses its first record wrong.
    rows = ["id,note,x"]
    for k in range(40):
        note = '"' + "\n".join(f"line {k}.{j}, with a comma" for j in range(k % 7 + 1)) + '"'
        rows.append(f"{k},{note},{k * 0.5}")
    return "\n".join(rows) + "\n"


def late_kinds() -> str:
    # "v" is numbers until its last rows hold text; "flag" is bool tokens until numbers come.
    rows = ["v,flag,w"]
    for k in range(120):
        v = f"{k * 3}" if k < 110 else f"text{k}"
        flag = ("true" if k % 3 else "false") if k < 100 else str(k % 5)
        rows.append(f"{v},{flag},{k % 7 - 3.25}")
    return "\n".join(rows) + "\n"


def ragged() -> str:
    rows = ["a,b,c"]
    for k in range(60):
        fields = [str(k), f"s{k % 4}", str(k * k)]
        rows.append(",".join(fields[: 1 + k % 3] if k % 5 == 0 else fields + ["extra"] * (k % 4 == 1)))
    return "\n".join(rows) + "\n"


FILES = {"quoted line breaks": quoted_breaks(), "late kinds": late_kinds(), "ragged rows": ragged()}


def cuts(path: str, n: int) -> list[tuple[int, int]]:
    size = os.path.getsize(path)
    stride = size // n
    return [(k * stride, size if k == n - 1 else (k + 1) * stride) for k in range(n)]


@pytest.fixture(scope="module", autouse=True)
def synchronous_dask():
    with dask.config.set(scheduler="synchronous"):
        yield


@pytest.mark.parametrize("n", RANGE_COUNTS)
@pytest.mark.parametrize("name", sorted(FILES))
def test_the_dask_driver_gives_the_file_scans_profile(write_csv, name, n):
    path = write_csv(FILES[name])
    got = ostra.dask.profile_csv(path, ranges=n)
    want = ostra.profile(path, show_progress=False)
    assert (got.file_name, got.file_path) == (want.file_name, want.file_path)
    assert_same_profile(got, want)


@pytest.mark.parametrize("n", RANGE_COUNTS)
def test_ranges_that_need_no_second_reading_merge_through_update_csv(write_csv, n):
    path = write_csv(ragged())
    part = Profiler()
    for start, end in cuts(path, n):
        part.update_csv(path, start, end)
    travelled = Profiler.from_bytes(part.to_bytes())
    assert travelled.to_bytes() == part.to_bytes()
    assert_same_profile(travelled.result(), ostra.profile(path, show_progress=False))


def test_merged_ranges_against_the_csv_module(write_csv):
    path = write_csv(late_kinds())
    got = ostra.dask.profile_csv(path, ranges=3)
    rows = list(csv.DictReader(io.StringIO(late_kinds())))
    w = [float(r["w"]) for r in rows]
    assert got.num_rows == len(rows)
    assert {c.name: c.type_str for c in got.columns} == {"v": "str", "flag": "int", "w": "float"}
    assert math.isclose(got["w"].mean, statistics.fmean(w), rel_tol=1e-12)
    assert math.isclose(got["w"].variance, statistics.variance(w), rel_tol=1e-12)
    # The bool tokens of "flag" count as 1 and 0 among its numbers.
    flag = [{"true": 1, "false": 0}.get(r["flag"], None) for r in rows]
    flag = [int(r["flag"]) if f is None else f for r, f in zip(rows, flag)]
    assert got["flag"].mean == pytest.approx(statistics.fmean(flag), rel=1e-12)
    assert (got["v"].min_str_len, got["v"].max_str_len) == (1, max(len(r["v"]) for r in rows))


def test_ragged_rows_are_counted_as_the_file_scan_counts_them(write_csv):
    path = write_csv(ragged())
    got = ostra.dask.profile_csv(path, ranges=8)
    lines = ragged().splitlines()[1:]
    assert (got.short_rows, got.long_rows) == (sum(line.count(",") < 2 for line in lines),
                                              sum(line.count(",") > 2 for line in lines))


def error_of(part: Profiler) -> str:
    with pytest.raises(ValueError) as caught:
        part.result()
    return str(caught.value)


def test_ranges_that_do_not_make_up_the_file_are_refused(write_csv):
    path = write_csv(ragged())
    first, second = cuts(path, 2)
    cases = {
        "the end is missing": ([first], r"up to the file's end, are in no range"),
        "the start is missing": ([second], r"after the header, are in no range"),
        "a range twice": ([first, second, second], r"overlap"),
    }
    for what, (ranges, message) in cases.items():
        part = Profiler()
        for start, end in ranges:
            part.update_csv(path, start, end)
        assert re.search(message, error_of(part)), (what, error_of(part))


def test_a_range_asked_for_with_what_cannot_be_is_refused_before_it_is_read(write_csv):
    path = write_csv("a,b\n1,2\n3,4\n")  # its header ends at byte 4
    cases = [
        ({"paths": [0, 4]}, "[ostra] a path is 4, not 0 to 3"),
        ({"paths": [-1, 2]}, "[ostra] a path is -1, not 0 to 3"),
        ({"paths": [2]}, "[ostra] paths gives 1 columns' paths for a file of 2 columns"),
        ({"paths": [2, 2, 2]}, "[ostra] paths gives 3 columns' paths for a file of 2 columns"),
        ({"start": 3, "exact_start": True},
         "[ostra] a range's exact start (3) lies inside the header, which ends at byte 4"),
    ]
    for kwargs, message in cases:
        start = kwargs.pop("start", 0)
        with pytest.raises(ValueError) as caught:
            Profiler().update_csv(path, start, os.path.getsize(path), **kwargs)
        assert str(caught.value) == message, kwargs
    # The same exact start at the header's end is taken.
    part = Profiler()
    part.update_csv(path, 4, os.path.getsize(path), exact_start=True)
    assert part.result().num_rows == 2


def test_result_names_the_ranges_to_read_again_and_reading_them_so_gives_the_profile(write_csv):
    path = write_csv(late_kinds())
    (first, second) = cuts(path, 2)
    part = Profiler()
    part.update_csv(path, *first)
    part.update_csv(path, *second)
    message = error_of(part)
    # Both ranges read numbers of "v", whose last rows make it str; the first read "flag" as
    # bool tokens, which the numbers of the second make int.
    assert "2 CSV range(s) must be read again" in message
    for start, end in (first, second):
        assert f"read bytes {start} to {end} with paths=[3, 2, 2]" in message
    fixed = Profiler()
    fixed.update_csv(path, *first, paths=[3, 2, 2])
    fixed.update_csv(path, *second, paths=[3, 2, 2])
    assert_same_profile(fixed.result(), ostra.profile(path, show_progress=False))


def test_a_guessed_first_record_inside_a_quoted_field_is_read_again_from_the_exact_start(write_csv):
    text = 'k,t\n1,"a\nb\nc\nd\ne\nf\ng"\n2,x\n'
    path = write_csv(text)
    cut = text.index("d")  # inside the quoted field of the first record
    part = Profiler()
    part.update_csv(path, 0, cut)
    part.update_csv(path, cut, len(text))
    message = error_of(part)
    exact = text.index("2,x")
    assert f"read bytes {exact} to {len(text)} from that exact start" in message
    fixed = Profiler()
    fixed.update_csv(path, 0, cut)
    fixed.update_csv(path, exact, len(text), exact_start=True)
    assert_same_profile(fixed.result(), ostra.profile(path, show_progress=False))


def test_range_bytes_are_checked_strictly(write_csv):
    path = write_csv(ragged())
    part = Profiler()
    part.update_csv(path, 0, os.path.getsize(path))
    data = bytearray(part.to_bytes())
    # The last section is the ranges: per range six i64, a flag byte, then one path byte per column.
    data[-4] = 9  # the flag byte
    with pytest.raises(ValueError, match="flags 9 that no version defines"):
        Profiler.from_bytes(bytes(data))
    data[-4] = 0
    data[-1] = 0x10  # a path bit no version defines
    with pytest.raises(ValueError, match="notes paths 16"):
        Profiler.from_bytes(bytes(data))


def test_a_refused_merge_of_ranges_leaves_both_sides_as_they_were(write_csv):
    # Ranges of files of other sizes do not merge; the side merged into keeps its extras too.
    one, other = write_csv(ragged(), "one.csv"), write_csv(ragged() + "9,9,9\n", "other.csv")
    left, right = Profiler(), Profiler()
    left.update_csv(one, *cuts(one, 2)[0])
    right.update_csv(other, *cuts(other, 2)[1])
    before = (left.to_bytes(), right.to_bytes())
    with pytest.raises(ValueError, match="other sizes"):
        left.merge(right)
    with pytest.raises(ValueError, match="other sizes"):
        left._state.merge(right._state)
    assert (left.to_bytes(), right.to_bytes()) == before
