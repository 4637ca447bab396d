"""What a profile run tells beyond its records: rows shorter or longer than the header
(kelvo_core._scan_csv) and the rows behind each reported correlation (CSV and Arrow alike),
checked against the csv module and numpy."""

from __future__ import annotations

import csv
import ctypes
import io
import random
from collections import Counter

import numpy as np
import pyarrow as pa
import pytest

import kelvo_core
import ostra
from ostra.sources import consume

RANGES = (1, 2, 3, 8)
BATCH_ROWS = (None, 1000, 777, 64)  # None: the whole table as one batch


def shapes_by_csv_module(content: str) -> tuple[int, int, int]:
    """Rows, rows shorter than the header and rows longer, as the csv module reads the text.
    A line with nothing on it is no row, for the csv module and the scan alike."""
    rows = [row for row in csv.reader(io.StringIO(content, newline="")) if row]
    width = len(rows[0])
    lengths = Counter((len(row) > width) - (len(row) < width) for row in rows[1:])
    return len(rows) - 1, lengths[-1], lengths[1]


def scan_shapes(path: str, ranges: int) -> tuple[int, int, int]:
    profile, details = kelvo_core._scan_csv(path, ranges)
    return profile.num_rows, details["short_rows"], details["long_rows"]


@pytest.mark.parametrize(
    "content",
    [
        "a,b,c\n",
        "a,b,c\n\n\n",
        "a,b,c\n1,2\n\n1,2,3,4\n1,2,3,\n",
        "a,b,c\n \n,\n,,\n,,,\n",
        '"a,b",c\n1,2,3\n"1,2",3\n1\n',
        'a,b\n1,"x\ny",3\n"p\nq"\n',
        "a,b\r\n1\r\n\r\n1,2,3\r\n1,2\r\n",
        "a\n1\n2,3\n\n\"4,5\"\n",
        "a,b\n1,2,3",
        'a,b,c\n"say ""hi"", then",2\n"x",,,""\n',
    ],
    ids=["header only", "empty lines", "short and long", "blank and delimiters only", "quoted delimiters",
         "quoted line breaks", "crlf", "one column", "no final line end", "doubled quotes"],
)
def test_short_and_long_rows_of_small_files(write_csv, content):
    path = write_csv(content)
    expected = shapes_by_csv_module(content)
    for ranges in RANGES:
        assert scan_shapes(path, ranges) == expected, ranges


FIELDS = ["plain", "1.5", "", "a,b", 'say "hi"', "line\nbreak", "-7", "x, y, and\nz"]


@pytest.mark.parametrize("width", [1, 3, 6])
def test_short_and_long_rows_of_a_generated_file(tmp_path, width):
    rng = random.Random(width)
    out = io.StringIO(newline="")
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([f"c{i}" for i in range(width)])
    for i in range(3000):
        writer.writerow([rng.choice(FIELDS) for _ in range(rng.randint(1, width + 3))])
        if i % 97 == 0:
            out.write("\n")
    content = out.getvalue()
    path = tmp_path / "shapes.csv"
    path.write_text(content, newline="")
    expected = shapes_by_csv_module(content)
    assert expected[2] > 0 and (expected[1] > 0 or width == 1)  # one field is never short
    for ranges in RANGES:
        assert scan_shapes(str(path), ranges) == expected, ranges


# --- rows behind each correlation ---------------------------------------------------------------


def correlated_columns(n: int = 5000) -> dict[str, np.ndarray]:
    """x, y ~ 2x, z ~ -x and an unrelated w, each with NaN for nulls in its own rows."""
    rng = np.random.default_rng(7)
    x = rng.normal(10.0, 3.0, n)
    columns = {
        "x": x,
        "y": 2.0 * x + rng.normal(0.0, 0.5, n),
        "z": -x + rng.normal(0.0, 1.0, n),
        "w": rng.normal(0.0, 1.0, n),
    }
    for k, (name, values) in enumerate(columns.items()):
        values[rng.random(n) < 0.05 + 0.05 * k] = np.nan
    return columns


def shared_rows(columns: dict[str, np.ndarray], a: str, b: str) -> tuple[int, float]:
    both = ~np.isnan(columns[a]) & ~np.isnan(columns[b])
    return int(both.sum()), float(np.corrcoef(columns[a][both], columns[b][both])[0, 1])


def check_pair_rows(profile, details, columns: dict[str, np.ndarray]) -> None:
    assert len(details["pair_rows"]) == len(profile.correlations) == 3
    assert {(c.col_a, c.col_b) for c in profile.correlations} == {("x", "y"), ("x", "z"), ("y", "z")}
    for pair, rows in zip(profile.correlations, details["pair_rows"]):
        expected_rows, expected_r = shared_rows(columns, pair.col_a, pair.col_b)
        assert rows == expected_rows, (pair.col_a, pair.col_b)
        assert pair.r == pytest.approx(expected_r, abs=1e-9)


def test_pair_rows_of_a_csv_file(tmp_path):
    columns = correlated_columns()
    names = list(columns)
    lines = [",".join(names)]
    # Nulls written two ways; rows whose w is null end after z, so they are short rows.
    for row in zip(*columns.values()):
        fields = ["NA" if np.isnan(v) and i % 2 else "" if np.isnan(v) else repr(float(v)) for i, v in enumerate(row)]
        lines.append(",".join(fields[:3]) if np.isnan(row[3]) else ",".join(fields))
    path = tmp_path / "pairs.csv"
    path.write_text("\n".join(lines) + "\n")
    for ranges in RANGES:
        profile, details = kelvo_core._scan_csv(str(path), ranges)
        check_pair_rows(profile, details, columns)
        assert details["short_rows"] == int(np.isnan(columns["w"]).sum())
        assert details["long_rows"] == 0


def test_pair_rows_of_arrow_batches_in_any_split():
    columns = correlated_columns()
    table = pa.table({name: pa.array(values, from_pandas=True) for name, values in columns.items()})
    assert table.column("x").null_count == int(np.isnan(columns["x"]).sum())
    for rows in BATCH_ROWS:
        profiler = kelvo_core.ArrowProfiler("t", table.num_rows)
        for batch in table.to_batches(rows):
            consume(profiler, batch)
        profile, details = profiler._finalize_details()
        check_pair_rows(profile, details, columns)
        assert details["short_rows"] is None and details["long_rows"] is None


def capsule_address(capsule, name: bytes) -> int:
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return get(capsule, name)


def test_consume_reads_as_consume_batch_does(profile_values):
    columns = correlated_columns(3000)
    table = pa.table({name: pa.array(values, from_pandas=True) for name, values in columns.items()})
    profiled = []
    for method in ("consume_batch", "_consume"):
        profiler = kelvo_core.ArrowProfiler("t", table.num_rows)
        for batch in table.to_batches(500):
            schema, array = batch.__arrow_c_array__()
            getattr(profiler, method)(capsule_address(schema, b"arrow_schema"), capsule_address(array, b"arrow_array"))
        profiled.append(profile_values(profiler.finalize()))
    assert profiled[0] == profiled[1]
    with pytest.raises(ValueError, match=r"^\[ostra\] schema_ptr is 0"):
        kelvo_core.ArrowProfiler("t", 0)._consume(0, 0)


@pytest.mark.parametrize("suffix", [".csv", ".parquet", "table"])
def test_ostra_profile_reports_the_details(tmp_path, suffix):
    columns = correlated_columns(2000)
    table = pa.table({name: pa.array(values, from_pandas=True) for name, values in columns.items()})
    if suffix == ".csv":
        import pyarrow.csv as pc

        source = str(tmp_path / "t.csv")
        pc.write_csv(table, source)
    elif suffix == ".parquet":
        import pyarrow.parquet as pq

        source = str(tmp_path / "t.parquet")
        pq.write_table(table, source, row_group_size=300)
    else:
        source = table
    profile = ostra.profile(source, progress=False)
    check_pair_rows(profile, {"pair_rows": [pair.rows for pair in profile.correlations]}, columns)
    assert (profile.short_rows, profile.long_rows) == ((0, 0) if suffix == ".csv" else (None, None))
