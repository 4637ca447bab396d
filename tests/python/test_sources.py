"""ostra.profile on every non-CSV source: files by extension, and table objects."""

from __future__ import annotations

import datetime as dt
import json
import math
import statistics
from fractions import Fraction
from pathlib import Path

import pytest

import kelvo_core
import ostra
from ostra import sources
from ostra.__main__ import main
from core_messages import SAMPLE_SIZE_BELOW_ONE

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
feather = pytest.importorskip("pyarrow.feather")

ROWS = 300

# Types every format keeps: int, float, text, bool, with nulls.
TABLE = pa.table({
    "id": pa.array(range(ROWS), pa.int64()),
    "qty": pa.array([None if r % 11 == 3 else (r * 37) % 101 - 40 for r in range(ROWS)], pa.int64()),
    "price": pa.array([None if r % 7 == 6 else ((r * 13) % 97) * 1.25 + 0.5 for r in range(ROWS)], pa.float64()),
    "name": pa.array([None if r % 9 == 8 else f"item {r % 40}" for r in range(ROWS)], pa.string()),
    "ok": pa.array([None if r % 13 == 12 else r % 3 == 0 for r in range(ROWS)], pa.bool_()),
})


@pytest.fixture(params=[1, 3, 64, sources.BATCH_ROWS], ids=lambda rows: f"batch{rows}")
def batch_rows(request, monkeypatch):
    """Sources cut into batches of this many rows: a result that depends on the cut is a fault."""
    monkeypatch.setattr(sources, "BATCH_ROWS", request.param)
    return request.param


def reference(table=TABLE):
    """The table handed to the native profiler directly, batch by batch."""
    profiler = kelvo_core.ArrowProfiler("reference", table.num_rows)
    for batch in table.to_batches():
        sources.consume(profiler, batch)
    return profiler.finalize()


def same_columns(profile_values, actual, expected=None):
    """Equal profiles but for the names: counts exactly, statistics up to rounding (how
    the rows are cut into batches changes the order of the sums)."""
    expected = reference() if expected is None else expected
    got, want = profile_values(actual), profile_values(expected)
    for key in ("file_name", "file_path", "is_sampled"):
        got.pop(key), want.pop(key)
    return _close(got, want)


def _close(a, b):
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(_close(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(_close(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)
    return a == b and type(a) is type(b)


def write_json_lines(table, path):
    with open(path, "w", encoding="utf-8") as f:
        for record in table.to_pylist():
            f.write(json.dumps(record) + "\n")


def write_json_array(table, path):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(table.to_pylist(), f)


def write_excel(table, path):
    openpyxl = pytest.importorskip("openpyxl")
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.append(table.column_names)
    for record in table.to_pylist():
        sheet.append(list(record.values()))
    workbook.save(path)


def write_ipc_stream(table, path):
    with pa.OSFile(str(path), "wb") as sink, pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table, max_chunksize=64)


WRITERS = {
    "data.parquet": lambda t, p: pq.write_table(t, p, row_group_size=100),
    "data.pq": lambda t, p: pq.write_table(t, p),
    "data.feather": lambda t, p: feather.write_feather(t, p, chunksize=64),
    "data.arrow": lambda t, p: feather.write_feather(t, p, compression="uncompressed"),
    "data.arrows": write_ipc_stream,
    "data.ndjson": write_json_lines,
    "data.jsonl": write_json_lines,
    "data.json": write_json_array,
    "lines.json": write_json_lines,
    "data.xlsx": write_excel,
}


@pytest.mark.parametrize("file_name", sorted(WRITERS))
def test_files_profile_like_the_table_they_hold(tmp_path: Path, file_name, profile_values, batch_rows):
    path = tmp_path / file_name
    WRITERS[file_name](TABLE, str(path))
    p = ostra.profile(str(path))
    assert (p.file_name, p.file_path, p.num_rows, p.is_sampled, p.scan_time_ms) == (file_name, str(path), ROWS, False, 0.0)
    assert same_columns(profile_values, p)
    assert same_columns(profile_values, ostra.profile(path))  # a pathlib.Path too


def test_parquet_row_count_comes_from_the_metadata(tmp_path: Path):
    path = tmp_path / "data.parquet"
    pq.write_table(TABLE, path, row_group_size=64)
    assert ostra.profile(str(path)).num_rows == ROWS
    empty = tmp_path / "empty.parquet"
    pq.write_table(TABLE.slice(0, 0), empty)
    p = ostra.profile(str(empty))
    assert (p.num_rows, p.num_cols, p.total_cells, [c.type_str for c in p.columns]) == (
        0, 5, 0, ["int", "int", "float", "str", "bool"])


@pytest.mark.parametrize("file_name", ["data.parquet", "data.feather", "data.ndjson", "data.json", "data.xlsx"])
@pytest.mark.parametrize("sample_size", [1, 70, 299, 300, 5000])
def test_sampling_stops_after_that_many_rows(tmp_path: Path, file_name, sample_size, profile_values):
    path = tmp_path / file_name
    WRITERS[file_name](TABLE, str(path))
    p = ostra.profile(str(path), is_sampled=True, sample_size=sample_size)
    rows = min(sample_size, ROWS)
    assert (p.num_rows, p.is_sampled, p.total_cells) == (rows, True, rows * 5)
    assert same_columns(profile_values, p, reference(TABLE.slice(0, rows)))


@pytest.mark.parametrize("source", ["csv", "parquet", "table"])
def test_one_argument_rule_for_every_source(tmp_path: Path, source):
    np = pytest.importorskip("numpy")
    if source == "csv":
        path = tmp_path / "data.csv"
        path.write_text("a,b\n" + "".join(f"{i},{i % 7}\n" for i in range(2000)))
        target = str(path)
    elif source == "parquet":
        target = str(tmp_path / "data.parquet")
        WRITERS["data.parquet"](TABLE, target)
    else:
        target = TABLE
    # An int is whatever has __index__ (a bool, numpy's integers) and fits 64 bits; flags are bools.
    assert ostra.profile(target, is_sampled=True, sample_size=True).num_rows == 1
    assert ostra.profile(target, is_sampled=True, sample_size=np.int64(5)).num_rows == 5
    for kwargs, message in [
        ({"sample_size": 2**63}, "[ostra] sample_size must fit in 64 bits, got 9223372036854775808"),
        # numpy's bool is no bool: the message says whose it is.
        ({"is_sampled": np.True_}, f"[ostra] is_sampled must be a bool, got numpy.{type(np.True_).__name__}"),
        ({"show_progress": np.int64(1)}, "[ostra] show_progress must be a bool, got numpy.int64"),
        ({"show_progress": None}, "[ostra] show_progress must be a bool, got NoneType"),
    ]:
        with pytest.raises(TypeError) as error:
            ostra.profile(target, **kwargs)
        assert str(error.value) == message


def test_sampling_arguments_are_checked():
    with pytest.raises(ValueError) as error:
        ostra.profile(TABLE, is_sampled=True, sample_size=0)
    assert str(error.value) == SAMPLE_SIZE_BELOW_ONE.format(size=0)
    with pytest.raises(TypeError) as error:
        ostra.profile(TABLE, is_sampled=1)
    assert str(error.value) == "[ostra] is_sampled must be a bool, got int"
    with pytest.raises(TypeError) as error:
        ostra.profile(TABLE, sample_size=2.5)
    assert str(error.value) == "[ostra] sample_size must be an int, got float"


# --- table objects ----------------------------------------------------------------------------------


def frames():
    pd = pytest.importorskip("pandas")
    pl = pytest.importorskip("polars")
    return {
        "pyarrow.Table": lambda: TABLE,
        "pyarrow.RecordBatch": lambda: TABLE.combine_chunks().to_batches()[0],
        "pyarrow.RecordBatchReader": lambda: pa.RecordBatchReader.from_batches(TABLE.schema, TABLE.to_batches(50)),
        "polars.DataFrame": lambda: pl.from_arrow(TABLE),
        "pandas.DataFrame": lambda: TABLE.to_pandas(types_mapper=pd.ArrowDtype),
    }


@pytest.mark.parametrize("kind", ["pyarrow.Table", "pyarrow.RecordBatch", "pyarrow.RecordBatchReader",
                                  "polars.DataFrame", "pandas.DataFrame"])
def test_frames_profile_like_the_table(kind, profile_values, batch_rows):
    source = frames()[kind]()
    p = ostra.profile(source)
    assert p.file_name == p.file_path == f"<{kind}>"
    assert p.num_rows == ROWS
    assert same_columns(profile_values, p)


def test_pandas_frames_with_and_without_the_capsule_interface(monkeypatch, profile_values):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"a": [1, 2, 3, 4], "b": ["x", None, "y", "x"]}, index=[10, 11, 12, 13])
    with_interface = ostra.profile(frame)
    # An index other than 0, 1, 2, ... carries data: it is the first column, as reset_index names it.
    assert [c.name for c in with_interface.columns] == ["index", "a", "b"]
    monkeypatch.delattr(pd.DataFrame, "__arrow_c_stream__", raising=False)
    without = ostra.profile(frame)
    assert profile_values(without) == profile_values(with_interface)


def test_a_table_of_a_pandas_index_alone_keeps_its_rows():
    pd = pytest.importorskip("pandas")
    # pandas' export names the index column __index_level_0__: dropped as row labels,
    # it leaves no column, and the rows are still counted.
    table = pa.Table.from_pandas(pd.DataFrame(index=["a", "b", "c"]))
    assert table.column_names == ["__index_level_0__"]
    p = ostra.profile(table)
    assert (p.num_rows, p.num_cols, p.total_cells, p.overall_null_pct) == (3, 0, 0, 0.0)
    sampled = ostra.profile(table, is_sampled=True, sample_size=2)
    assert (sampled.num_rows, sampled.is_sampled) == (2, True)


def test_duckdb_result():
    duckdb = pytest.importorskip("duckdb")
    relation = duckdb.sql("select range as n, range * 2.5 as x, 'v' || (range % 7) as s from range(1000)")
    p = ostra.profile(relation)
    assert (p.num_rows, [c.type_str for c in p.columns]) == (1000, ["int", "float", "str"])
    assert [(c.col_a, c.col_b) for c in p.correlations] == [("n", "x")]


def test_single_arrays_are_one_column():
    pl = pytest.importorskip("polars")
    p = ostra.profile(pl.Series("score", [1.5, None, 3.0]))
    assert [(c.name, c.type_str, c.null_count) for c in p.columns] == [("score", "float", 1)]
    p = ostra.profile(pa.chunked_array([[1, 2], [3]]))
    assert [(c.type_str, c.total_count) for c in p.columns] == [("int", 3)]


def test_unsupported_sources(tmp_path: Path):
    with pytest.raises(TypeError) as error:
        ostra.profile(42)
    assert str(error.value).startswith("[ostra] Cannot profile an object of type int: expected a path")
    odd = tmp_path / "data.sav"
    odd.write_text("x")
    with pytest.raises(ValueError) as error:
        ostra.profile(str(odd))
    assert str(error.value).startswith("[ostra] Unsupported file type '.sav': expected one of .csv, ")
    missing = str(tmp_path / "missing.parquet")
    with pytest.raises(RuntimeError) as error:
        ostra.profile(missing)
    assert isinstance(error.value, FileNotFoundError)
    assert str(error.value) == f"[ostra] File not found: {missing}; check the name and the directory it is in"
    with pytest.raises(RuntimeError) as error:
        ostra.profile(str(tmp_path))
    assert isinstance(error.value, IsADirectoryError)
    broken = tmp_path / "broken.parquet"
    broken.write_bytes(b"not parquet at all")
    with pytest.raises(RuntimeError, match=r"^\[ostra\] Failed to read file: .*broken\.parquet \("):
        ostra.profile(str(broken))


# --- types the core cannot read, handed over readable ------------------------------------------------


def test_types_are_handed_over_in_readable_form(profile_values):
    text = ["a", None, "bb", "a", "ccc", "a"]
    plain = pa.table({"v": pa.array(text, pa.string())})
    for variant in [
        pa.array(text).dictionary_encode(),
        pa.array(text, pa.string_view()),
        pa.array(text, pa.large_string()),
        pa.array(text, pa.string()).dictionary_encode().cast(pa.dictionary(pa.int8(), pa.large_string())),
        pa.compute.run_end_encode(pa.array(text, pa.string())),
        # Dictionaries of string views: what polars' Categorical and Enum export.
        pa.DictionaryArray.from_arrays(pa.array([0, None, 1, 0, 2, 0], pa.uint32()),
                                       pa.array(["a", "bb", "ccc"], pa.string_view())),
    ]:
        assert same_columns(profile_values, ostra.profile(pa.table({"v": variant})), reference(plain)), variant.type
    pl = pytest.importorskip("polars")
    for dtype in (pl.Categorical, pl.Enum(["a", "bb", "ccc"])):
        frame = pl.DataFrame({"v": text}, schema={"v": dtype})
        assert same_columns(profile_values, ostra.profile(frame), reference(plain)), dtype

    # Arrow's built-in extension types are read as their storage.
    if hasattr(pa, "uuid"):
        raw = [b"0123456789abcdef", None, b"fedcba9876543210"]
        uuids = pa.table({"v": pa.array(raw, pa.binary(16)).cast(pa.uuid())})
        assert [(c.type_str, c.max_str_len, c.null_count) for c in ostra.profile(uuids).columns] == [("str", 16, 1)]

    decimals = pa.array([1.25, None, -3.5, 100.75], pa.float64())
    assert same_columns(
        profile_values,
        ostra.profile(pa.table({"v": decimals.cast(pa.decimal128(10, 2))})),
        reference(pa.table({"v": decimals})),
    )
    seconds = pa.table({"v": pa.array([1.5, None, 0.001, 86400.0])})
    durations = pa.table({"v": pa.array([1500, None, 1, 86400000], pa.duration("ms"))})
    assert same_columns(profile_values, ostra.profile(durations), reference(seconds))
    binary = pa.table({"v": pa.array([b"ab", b"cd", None], pa.binary(2))})
    assert [(c.type_str, c.max_str_len, c.null_count) for c in ostra.profile(binary).columns] == [("str", 2, 1)]


def test_json_columns_that_change_type(tmp_path: Path):
    # The streaming reader types columns by the first block (1 MB) and fails past it; the
    # file is then read whole.
    path = tmp_path / "mixed.ndjson"
    lines = [{"a": i, "b": None} for i in range(80000)] + [{"a": 1.5, "b": "x"}, {"a": 2, "b": "y"}]
    path.write_text("\n".join(json.dumps(r) for r in lines) + "\n")
    assert path.stat().st_size > 1 << 20
    p = ostra.profile(str(path))
    assert [(c.name, c.type_str, c.null_count) for c in p.columns] == [("a", "float", 0), ("b", "str", 80000)]
    assert p.num_rows == 80002
    # Numbers and text in one column: read by Python, as text.
    path.write_text("\n".join(json.dumps(r) for r in [{"a": 1}, {"a": "x"}, {"a": None}]) + "\n")
    assert [(c.type_str, c.null_count) for c in ostra.profile(str(path)).columns] == [("str", 1)]
    mixed = tmp_path / "mixed.json"
    mixed.write_text(json.dumps([{"a": 1}, {"a": "x"}, {"a": {"k": [1]}}, {"a": None}]))
    p = ostra.profile(str(mixed))
    c = p.columns[0]
    assert (c.type_str, c.null_count, c.min_str_len, c.max_str_len) == ("str", 1, 1, len('{"k": [1]}'))
    not_objects = tmp_path / "numbers.json"
    not_objects.write_text("[1, 2]")
    with pytest.raises(ValueError) as error:
        ostra.profile(str(not_objects))
    assert str(error.value) == f"[ostra] Expected JSON objects, found int at record 0: {not_objects}"


def _nested(depth: int, separator: str = "") -> str:
    """A JSON value nested `depth` levels deep, its brackets set apart by `separator`."""
    return separator.join(["["] * depth + ["1"] + ["]"] * depth)


# (id, file name, text, what the error says after "[ostra] JSON nested ")
JSON_TOO_DEEP = [
    # pyarrow's reader would crash the process: refused before it reads.
    ("one line past the limit", "deep.ndjson", '{"d": %s}\n' % _nested(100_000),
     "deeper than 1000 levels at line 1, more than the JSON reader can take: {path}"),
    # An array is parsed by Python, whose parser gives up at its recursion limit; on many
    # lines no line is deep enough for the check.
    ("array on many lines", "lines.json", '[\n{"d": %s}\n]\n' % _nested(100_000, "\n"),
     "100002 levels deep, more than Python's JSON reader can take: {path}"),
]


@pytest.mark.parametrize("name, text, message", [c[1:] for c in JSON_TOO_DEEP], ids=[c[0] for c in JSON_TOO_DEEP])
def test_json_nested_too_deep_is_refused(tmp_path: Path, name, text, message):
    path = tmp_path / name
    path.write_text(text)
    with pytest.raises(ValueError) as error:
        ostra.profile(str(path), show_progress=False)
    assert str(error.value) == "[ostra] JSON nested " + message.format(path=path)


@pytest.mark.parametrize(
    "name, text, depth, rows",
    [
        # A column that changes type sends the file to Python's parser.
        ("under.ndjson", '{"a": 1, "d": %s}\n{"a": "x", "d": 5}\n' % _nested(990), "991 levels deep at line 1", 2),
        ("under.json", '[{"d": %s}]' % _nested(990), "992 levels deep", 1),
    ],
    ids=["ndjson", "array"],
)
def test_json_just_under_the_limit_profiles_or_is_refused_clearly(tmp_path: Path, name, text, depth, rows):
    # Python's parser recurses once per level, and how deep it may go depends on the
    # interpreter and on the stack below it: it either reads the file or ostra says why not,
    # never a bare RecursionError.
    path = tmp_path / name
    path.write_text(text)
    try:
        p = ostra.profile(str(path), show_progress=False)
    except ValueError as error:
        assert str(error) == f"[ostra] JSON nested {depth}, more than Python's JSON reader can take: {path}"
    else:
        assert p.num_rows == rows


def test_excel_cells(tmp_path: Path):
    path = tmp_path / "cells.xlsx"
    openpyxl = pytest.importorskip("openpyxl")
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.append(["when", "day", "count", "mixed", None])
    sheet.append([dt.datetime(2024, 1, 31, 12, 0), dt.date(1960, 2, 3), 3, 1, "extra"])
    sheet.append([None, dt.date(2024, 1, 31), 4.5, "two", None])
    workbook.save(path)
    p = ostra.profile(str(path))
    assert [(c.name, c.type_str, c.null_count) for c in p.columns] == [
        ("when", "datetime", 1), ("day", "datetime", 0), ("count", "float", 0), ("mixed", "str", 0), ("", "str", 1)]
    assert p.columns[1].max_str_len == len("2024-01-31")


def test_the_command_reads_these_files(tmp_path: Path, capsys):
    for file_name in ("data.parquet", "data.ndjson", "data.xlsx"):
        path = tmp_path / file_name
        WRITERS[file_name](TABLE, str(path))
        assert main([str(path)]) == 0
        out = capsys.readouterr().out
        assert file_name in out and "price" in out
    assert main([str(tmp_path / "data.parquet"), "--sample", "10"]) == 0


# --- worksheet columns typed by all of their cells ----------------------------------------------------


def write_sheet(path: Path, columns: dict) -> Path:
    openpyxl = pytest.importorskip("openpyxl")
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.append(list(columns))
    for row in zip(*columns.values()):
        sheet.append(list(row))
    workbook.save(path)
    return path


def test_sheet_of_hourly_times_from_midnight_is_a_timestamp_column(tmp_path: Path, batch_rows):
    # The reader hands a date-time at midnight over as a date: typed by its first cell, the
    # column was a date column and the hours were cut off (41 distinct days of 1000 times).
    times = [dt.datetime(2024, 3, 1) + dt.timedelta(hours=h) for h in range(1000)]
    c = ostra.profile(str(write_sheet(tmp_path / "hours.xlsx", {"t": times}))).columns[0]
    texts = pa.array(times, pa.timestamp("us")).cast(pa.string()).to_pylist()
    assert (c.type_str, c.null_count, c.min_str_len, c.max_str_len) == (
        "datetime", 0, min(map(len, texts)), max(map(len, texts)))
    distinct = len(set(times))
    # HyperLogLog over 2**14 registers: a standard error of 1.04 / 128; three of them allowed.
    assert abs(c.unique_approx - distinct) <= 3 * 1.04 / 128 * distinct


D, T = dt.date, dt.datetime
SHEET_COLUMNS = {
    # cells: (type_str, what the core reads: texts for text and temporal columns, numbers for numbers)
    "dates only": ([D(2024, 1, 31), None, D(1999, 12, 1)], "datetime", ["2024-01-31", "1999-12-01"]),
    "midnight, then a time of day": ([T(2024, 1, 1), T(2024, 1, 1, 6, 30), None], "datetime",
                                     ["2024-01-01 00:00:00.000000", "2024-01-01 06:30:00.000000"]),
    "a time of day, then a date": ([T(2024, 1, 1, 6, 30), D(2024, 1, 2)], "datetime",
                                   ["2024-01-01 06:30:00.000000", "2024-01-02 00:00:00.000000"]),
    "times of day": ([dt.time(12, 0), dt.time(8, 30, 15)], "datetime", ["12:00:00.000000", "08:30:15.000000"]),
    "durations": ([dt.timedelta(hours=30), None, dt.timedelta(minutes=5)], "float", [108000.0, 300.0]),
    "whole numbers": ([1, 2.0, None, -7], "int", [1, 2, -7]),
    "fractions": ([1, 2.5, 2.5], "float", [1, 2.5, 2.5]),
    "bools": ([True, False, True, None], "bool", [1, 0, 1]),
    "bools among whole numbers": ([True, 2, 4], "int", [1, 2, 4]),
    "bools among fractions": ([False, 2, 4.5], "float", [0, 2, 4.5]),
    "numbers and text": ([1, "two", 3.5, None], "str", ["1", "two", "3.5"]),
    "dates and numbers": ([D(2024, 1, 31), 5], "str", ["2024-01-31", "5"]),
    "date-times and text": ([T(2024, 1, 31, 12, 0), "soon", True], "str", ["2024-01-31 12:00:00", "soon", "True"]),
    "times and dates": ([dt.time(7, 5), D(2024, 2, 29)], "str", ["07:05:00", "2024-02-29"]),
    "empty": ([None, None], "unknown", []),
}


@pytest.mark.parametrize("case", sorted(SHEET_COLUMNS))
def test_sheet_columns_are_typed_by_every_cell(tmp_path: Path, case, batch_rows):
    cells, type_str, read = SHEET_COLUMNS[case]
    # The first column holds no value at the end, so the sheet has as many rows as cells.
    c = ostra.profile(str(write_sheet(tmp_path / "cells.xlsx", {"v": cells, "n": range(len(cells))}))).columns[0]
    assert (c.type_str, c.total_count, c.null_count) == (type_str, len(cells), cells.count(None))
    assert c.unique_approx == len(set(read))
    if type_str in ("str", "datetime"):
        lengths = [len(text) for text in read]
        assert (c.min_str_len, c.max_str_len) == (min(lengths), max(lengths))
        assert math.isclose(c.mean_str_len, statistics.fmean(lengths))
    elif read:
        assert (c.val_min, c.val_max) == (min(read), max(read))
        assert math.isclose(c.mean, statistics.fmean(read))


# --- pandas: the index, and columns pyarrow cannot type ------------------------------------------------


def index_frames():
    pd = pytest.importorskip("pandas")
    base = pd.DataFrame({"id": [7, 3, 9, 3, 12], "g": ["a", "b", "a", None, "c"], "v": [1.5, None, 2.0, 8.25, -1.0]})
    return {
        "named index": base.set_index("id"),
        "unnamed index of labels": base.set_axis([10, 20, 30, 40, 50]),
        "unnamed index beside a column named index": base.rename(columns={"g": "index"}).set_axis(list("vwxyz")),
        "index of times": base.set_axis(pd.date_range("2024-01-01", periods=5, freq="h")),
        "MultiIndex": base.set_index(["g", "id"]),
        "MultiIndex of unnamed levels": base.set_axis(pd.MultiIndex.from_arrays([[1, 1, 2, 2, 3], list("ababa")])),
        "RangeIndex from 2": base.set_axis(pd.RangeIndex(2, 7)),
        "RangeIndex in steps of 2": base.set_axis(pd.RangeIndex(0, 10, 2)),
        "named RangeIndex": base.rename_axis("row"),
        "plain RangeIndex": base,
    }


@pytest.mark.parametrize("case", sorted(index_frames()))
def test_pandas_index_is_a_column_unless_it_is_row_numbers(case, profile_values, batch_rows):
    frame = index_frames()[case]
    plain = case == "plain RangeIndex"
    # What the frame holds, as pandas itself spells out its index and pyarrow converts it.
    expected = pa.Table.from_pandas(frame if plain else frame.reset_index(), preserve_index=False)
    p = ostra.profile(frame)
    assert [c.name for c in p.columns] == expected.column_names
    assert same_columns(profile_values, p, reference(expected))
    # A Series follows the same rule.
    series = frame["v"]
    expected = pa.Table.from_pandas(series.to_frame() if plain else series.reset_index(), preserve_index=False)
    p = ostra.profile(series)
    assert [c.name for c in p.columns] == expected.column_names
    assert same_columns(profile_values, p, reference(expected))


def test_pandas_column_names_as_pyarrow_writes_them(profile_values):
    pd = pytest.importorskip("pandas")
    levels = pd.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", 1)])
    for frame in (pd.DataFrame([[1, 2, 3]], columns=levels, index=pd.Index(["r"], name="key")).reset_index(),
                  pd.DataFrame([[1, 2, 3]], columns=levels, index=pd.Index(["r"], name="key")),
                  pd.DataFrame([[1, "x", 2.5]], columns=[0, None, b"b"])):
        expected = pa.Table.from_pandas(frame.reset_index() if frame.index.name else frame, preserve_index=False)
        assert [c.name for c in ostra.profile(frame).columns] == expected.column_names
    # pyarrow refuses a frame with two columns of one name; each is profiled.
    twice = pd.DataFrame([[1, 2], [3, 5]], columns=["a", "a"])
    assert [(c.name, c.mean) for c in ostra.profile(twice).columns] == [("a", 2.0), ("a", 3.5)]


def mixed_columns():
    pd = pytest.importorskip("pandas")
    return {
        # values, then the text of each (None where pandas sees a missing value)
        "numbers and text": (pd.Series([1, "a", 2.5, None], dtype=object), ["1", "a", "2.5", None]),
        "every missing marker": (pd.Series([None, float("nan"), pd.NA, pd.NaT, "x", 1], dtype=object),
                                 [None, None, None, None, "x", "1"]),
        "an int beyond 64 bits": (pd.Series([2**70, 1, None], dtype=object), [str(2**70), "1", None]),
        "a list among numbers": (pd.Series([[1, 2], 3], dtype=object), ["[1, 2]", "3"]),
        "values pyarrow does not know": (pd.Series([Fraction(1, 3), 2], dtype=object), ["1/3", "2"]),
        "categories of mixed types": (pd.Series(pd.Categorical([1, "a", 1, None])), ["1", "a", "1", None]),
    }


@pytest.mark.parametrize("case", sorted(mixed_columns()))
def test_pandas_column_of_mixed_values_is_text(case, profile_values, batch_rows):
    pd = pytest.importorskip("pandas")
    values, texts = mixed_columns()[case]
    n = len(texts)
    frame = pd.DataFrame({"before": [float(i) * 1.5 for i in range(n)], "mixed": values,
                          "after": [f"s{i % 2}" for i in range(n)]})
    expected = pa.table({"before": [float(i) * 1.5 for i in range(n)], "mixed": pa.array(texts, pa.string()),
                         "after": [f"s{i % 2}" for i in range(n)]})
    # One column that pyarrow refuses does not cost the others their profiles.
    assert same_columns(profile_values, ostra.profile(frame), reference(expected))


# --- polars: a query, collected --------------------------------------------------------------------


def test_polars_lazy_frame_is_collected(profile_values, batch_rows):
    pl = pytest.importorskip("polars")
    lazy = pl.from_arrow(TABLE).lazy().filter(pl.col("id") % 4 != 1).with_columns(twice=pl.col("price") * 2)
    kept = TABLE.filter(pa.array([i % 4 != 1 for i in range(ROWS)]))
    expected = kept.append_column("twice", pa.compute.multiply(kept["price"], 2.0))
    p = ostra.profile(lazy)
    assert (p.file_name, p.num_rows) == ("<polars.LazyFrame>", expected.num_rows)
    assert same_columns(profile_values, p, reference(expected))
    sampled = ostra.profile(lazy, is_sampled=True, sample_size=40)
    assert (sampled.num_rows, sampled.is_sampled) == (40, True)
    assert same_columns(profile_values, sampled, reference(expected.slice(0, 40)))
