"""kelvo_core.ArrowProfiler driven through pyarrow's export of the Arrow C Data Interface."""

from __future__ import annotations

import ctypes
import math
import random
from pathlib import Path

import pytest

import kelvo_core

pa = pytest.importorskip("pyarrow")
pc = pytest.importorskip("pyarrow.compute")
pa_csv = pytest.importorskip("pyarrow.csv")


# --- the two standard structures, to read and to tamper with what pyarrow exported -----------


class ArrowSchema(ctypes.Structure):
    pass


ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p),
    ("name", ctypes.c_char_p),
    ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
    ("dictionary", ctypes.POINTER(ArrowSchema)),
    ("release", ctypes.c_void_p),
    ("private_data", ctypes.c_void_p),
]


class ArrowArray(ctypes.Structure):
    pass


ArrowArray._fields_ = [
    ("length", ctypes.c_int64),
    ("null_count", ctypes.c_int64),
    ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.POINTER(ArrowArray)),
    ("release", ctypes.c_void_p),
    ("private_data", ctypes.c_void_p),
]

_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


class Exported:
    """A batch (or struct array) exported by pyarrow; its capsules own and release the structures."""

    def __init__(self, batch):
        self.capsules = batch.__arrow_c_array__()
        self.schema_ptr = _capsule_pointer(self.capsules[0], b"arrow_schema")
        self.array_ptr = _capsule_pointer(self.capsules[1], b"arrow_array")

    def consume(self, profiler):
        profiler.consume_batch(self.schema_ptr, self.array_ptr)


class Tampered:
    """Shallow copies of an exported batch's structures, edited; the originals stay intact."""

    def __init__(self, batch):
        self.source = Exported(batch)
        self.schema = ArrowSchema.from_buffer_copy(ArrowSchema.from_address(self.source.schema_ptr))
        self.array = ArrowArray.from_buffer_copy(ArrowArray.from_address(self.source.array_ptr))
        n = self.array.n_children
        self.children = (ctypes.POINTER(ArrowArray) * max(n, 1))(*[self.array.children[i] for i in range(n)])
        self.array.children = ctypes.cast(self.children, ctypes.POINTER(ctypes.POINTER(ArrowArray)))
        self.schema_children = (ctypes.POINTER(ArrowSchema) * max(n, 1))(
            *[self.schema.children[i] for i in range(self.schema.n_children)]
        )
        self.schema.children = ctypes.cast(self.schema_children, ctypes.POINTER(ctypes.POINTER(ArrowSchema)))
        self.copies = []

    def child(self, i):
        copy = ArrowArray.from_buffer_copy(self.children[i].contents)
        self.copies.append(copy)
        self.children[i] = ctypes.pointer(copy)
        return copy

    def child_schema(self, i):
        copy = ArrowSchema.from_buffer_copy(self.schema_children[i].contents)
        self.copies.append(copy)
        self.schema_children[i] = ctypes.pointer(copy)
        return copy

    def consume(self, profiler):
        profiler.consume_batch(ctypes.addressof(self.schema), ctypes.addressof(self.array))


def feed(profiler, *batches):
    for batch in batches:
        Exported(batch).consume(profiler)
    return profiler


def arrow_profile(*batches, name="t", total_rows=None):
    if total_rows is None:
        total_rows = sum(len(b) for b in batches)
    return feed(kelvo_core.ArrowProfiler(name, total_rows), *batches).finalize()


def column(profile, name):
    return next(c for c in profile.columns if c.name == name)


def close(a, b, rel=1e-9):
    return math.isclose(a, b, rel_tol=rel, abs_tol=1e-12)


# --- the binding ---------------------------------------------------------------------------------


def test_signatures_and_argument_conversion():
    with pytest.raises(TypeError):
        kelvo_core.ArrowProfiler("t", 2.0)
    with pytest.raises(TypeError):
        kelvo_core.ArrowProfiler(b"t", 2)
    profiler = kelvo_core.ArrowProfiler(file_name="t", total_rows=10)
    with pytest.raises(TypeError):
        profiler.consume_batch(-1, 0)
    with pytest.raises(TypeError):
        profiler.consume_batch(1.0, 2.0)
    with pytest.raises(TypeError):
        profiler.consume_batch(2**64, 1)
    assert profiler.finalize().num_cols == 0


@pytest.mark.parametrize(
    ("name", "total_rows", "total_cells"),
    [("t", 10, 0), ("data/dir/sales.parquet", 0, 0), ("C:\\x\\y.arrow", -3, 0)],
)
def test_finalize_before_any_batch(name, total_rows, total_cells):
    p = kelvo_core.ArrowProfiler(name, total_rows).finalize()
    assert (p.file_name, p.file_path, p.num_rows, p.num_cols) == (name, name, total_rows, 0)
    assert (p.columns, p.correlations, p.total_cells, p.overall_null_pct) == ([], [], total_cells, 0.0)
    assert (p.scan_time_ms, p.is_sampled) == (0.0, False)


def test_finalize_twice_and_a_batch_after_finalize(profile_values):
    batch = pa.record_batch({"x": [1, 2, None, 4], "y": [2.0, 4.0, 6.0, 8.5], "s": ["a", None, "bc", "d"]})
    profiler = feed(kelvo_core.ArrowProfiler("t", 8), batch)
    first, second = profiler.finalize(), profiler.finalize()
    assert first is not second
    assert profile_values(first) == profile_values(second)
    first.columns[0].mean = -1.0
    assert profiler.finalize().columns[0].mean == second.columns[0].mean

    feed(profiler, batch)
    third = profiler.finalize()
    assert column(third, "x").total_count == 8 and column(third, "x").null_count == 2
    assert profile_values(third) == profile_values(arrow_profile(batch, batch))


def test_dataset_totals_follow_the_given_row_total():
    batch = pa.record_batch({"a": [1, None, 3], "b": ["x", None, None]})
    p = arrow_profile(batch, total_rows=2)
    assert (p.num_rows, p.num_cols, p.total_cells, p.total_null_cells) == (2, 2, 4, 3)
    assert p.overall_null_pct == 75.0
    assert column(p, "a").total_count == 3
    zero = arrow_profile(batch, total_rows=0)
    assert (zero.total_cells, zero.overall_null_pct, zero.total_null_cells) == (0, 0.0, 3)
    assert (p.num_numeric, p.num_string) == (1, 1)


# --- the profiler ostra makes: its record is final as finalize returns it ----------------------

COUNTED = pa.record_batch({"a": [1, None, 3, 4, None, 6, 7], "s": ["x", None, None, "y", "z", None, "w"]})


@pytest.mark.parametrize("split", [1, 2, 3, 7], ids=lambda n: f"batches of {n}")
def test_for_source_counts_the_rows_it_consumes(split, profile_values):
    profiler = kelvo_core.ArrowProfiler._for_source("data/dir/sales.parquet", None, False)
    assert profiler.finalize().num_rows == 0
    empty = pa.RecordBatch.from_pylist([], schema=COUNTED.schema)
    batches = [empty, *[COUNTED.slice(i, split) for i in range(0, len(COUNTED), split)], empty]
    feed(profiler, *batches)
    t = Tampered(COUNTED)
    t.array.length = -1
    with pytest.raises(ValueError):
        t.consume(profiler)  # refused: none of its rows count
    p = profiler.finalize()
    nulls = sum(COUNTED.column(i).null_count for i in range(COUNTED.num_columns))
    assert (p.num_rows, p.num_cols, p.total_cells, p.total_null_cells) == (7, 2, 14, nulls)
    assert p.overall_null_pct == nulls * 100.0 / 14
    assert (p.file_name, p.file_path, p.is_sampled) == ("sales.parquet", "data/dir/sales.parquet", False)
    # Everything else is what a profiler told the row count makes of the same batches.
    told = profile_values(feed(kelvo_core.ArrowProfiler("data/dir/sales.parquet", 7), *batches).finalize())
    assert {**profile_values(p), "file_name": told["file_name"]} == told


@pytest.mark.parametrize(
    ("path", "total_rows", "is_sampled", "expected"),
    [
        ("C:\\x\\y.arrow", None, True, ("y.arrow", 3, True)),
        ("a/b\\c.json", 100, False, ("c.json", 100, False)),
        ("<pandas.DataFrame>", 2, True, ("<pandas.DataFrame>", 2, True)),
        ("plain", 0, False, ("plain", 0, False)),
    ],
)
def test_for_source_names_the_file_and_takes_a_given_row_count(path, total_rows, is_sampled, expected):
    profiler = kelvo_core.ArrowProfiler._for_source(path, total_rows, is_sampled)
    feed(profiler, BATCH)
    p, details = profiler._finalize_details()
    assert (p.file_name, p.num_rows, p.is_sampled) == expected
    assert p.file_path == path
    assert p.total_cells == expected[1] * 2
    assert details["short_rows"] is None


# --- every format the core reads -----------------------------------------------------------------

NUMBERS = [3, None, -7, 0, 120, None, 5, 5, 99, -128, 127]
UNSIGNED = [3, None, 7, 0, 250, None, 5, 5, 99, 128, 255]
FLOATS = [1.5, None, -2.25, 0.0, 3.75, None, 1e-3, 1e-3, -0.5, 65504.0, -65504.0]
TEXTS = ["a", None, "", "héllo", "a", "longer text", None, "zz", "a", "", "x"]

NUMERIC_FORMATS = [
    # (pyarrow type, values, type_str)
    (pa.int8(), NUMBERS, "int"),
    (pa.uint8(), UNSIGNED, "int"),
    (pa.int16(), [v * 200 if v is not None else None for v in NUMBERS], "int"),
    (pa.uint16(), [v * 250 if v is not None else None for v in UNSIGNED], "int"),
    (pa.int32(), [v * 10**7 if v is not None else None for v in NUMBERS], "int"),
    (pa.uint32(), [v * 10**7 if v is not None else None for v in UNSIGNED], "int"),
    (pa.int64(), [v * 10**15 if v is not None else None for v in NUMBERS], "int"),
    (pa.uint64(), [v * 7 * 10**16 if v is not None else None for v in UNSIGNED], "int"),
    (pa.float16(), FLOATS, "float"),
    (pa.float32(), FLOATS, "float"),
    (pa.float64(), FLOATS, "float"),
    (pa.bool_(), [True, None, False, True, True, None, False, True, True, True, False], "bool"),
]


def reference_numbers(values, arrow_type):
    """The values as float64, as the core converts them (uint64 and int64 to the nearest double)."""
    if arrow_type == pa.bool_():
        return [None if v is None else float(v) for v in values]
    if arrow_type == pa.float16():
        return pa.array(values, pa.float16()).cast(pa.float32()).cast(pa.float64()).to_pylist()
    if arrow_type == pa.float32():
        return pa.array(values, pa.float32()).cast(pa.float64()).to_pylist()
    return [None if v is None else float(v) for v in values]


@pytest.mark.parametrize(("arrow_type", "values", "type_str"), NUMERIC_FORMATS, ids=lambda v: str(v)[:12])
def test_numeric_formats_read_as_their_float64_values(arrow_type, values, type_str):
    # Every numeric format must profile as the float64 column of the same numbers:
    # the same sketch input, the same moments.
    p = arrow_profile(pa.record_batch({"v": pa.array(values, arrow_type)}))
    ref = arrow_profile(pa.record_batch({"v": pa.array(reference_numbers(values, arrow_type), pa.float64())}))
    got, want = column(p, "v"), column(ref, "v")
    assert got.type_str == type_str
    assert (got.total_count, got.null_count, got.unique_approx) == (want.total_count, want.null_count, want.unique_approx)
    assert got.null_count == values.count(None)
    for field in ("mean", "stddev", "variance", "skewness", "kurtosis", "val_min", "val_max", "range"):
        assert close(getattr(got, field), getattr(want, field)), field


@pytest.mark.parametrize("arrow_type", [pa.string(), pa.large_string(), pa.binary(), pa.large_binary()])
def test_text_formats(arrow_type):
    values = [None if v is None else (v.encode() if arrow_type in (pa.binary(), pa.large_binary()) else v) for v in TEXTS]
    c = column(arrow_profile(pa.record_batch({"v": pa.array(values, arrow_type)})), "v")
    lengths = [len(v.encode()) for v in TEXTS if v is not None]
    assert (c.type_str, c.total_count, c.null_count) == ("str", len(TEXTS), 2)
    assert (c.min_str_len, c.max_str_len) == (0, max(lengths))
    assert close(c.mean_str_len, sum(lengths) / len(lengths))
    assert c.unique_approx == len({v for v in TEXTS if v is not None})


TEMPORAL_VALUES = {
    "date32": (pa.date32(), [0, 1, -1, 19753, -719162, 2932896, -1000000, None, -12687428, 11248737, 11248738]),
    "date64": (pa.date64(), [0, 1, -1, 19753 * 86400000 + 5, -86400001, -1000, None, 2**63 - 1]),
    "time32s": (pa.time32("s"), [0, 1, 86399, 3600, None, -1, 86400]),
    "time32ms": (pa.time32("ms"), [0, 1, 86399999, None, 43200500]),
    "time64us": (pa.time64("us"), [0, 1, 86399999999, None, 43200000001]),
    "time64ns": (pa.time64("ns"), [0, 1, 86399999999999, None, 2**62]),
}
TIMESTAMP_VALUES = [0, 1, -1, 86399999, -86400001, 1706702400123, -62135596800000, 253402300799999, None, 1234567]
for unit in ("s", "ms", "us", "ns"):
    for zone in (None, "UTC", "+05:30", "-08:00", "+0530", "Etc/UTC"):
        TEMPORAL_VALUES[f"timestamp[{unit},{zone}]"] = (pa.timestamp(unit, zone), TIMESTAMP_VALUES)


@pytest.mark.parametrize("case", sorted(TEMPORAL_VALUES))
def test_datetime_formats_profile_as_arrow_cast_text(case):
    arrow_type, values = TEMPORAL_VALUES[case]
    array = pa.array(values, arrow_type)
    texts = pc.cast(array, pa.string())
    if isinstance(arrow_type, pa.TimestampType) and arrow_type.tz is not None:
        # Past year 32767 Arrow's zoned text wraps around; the core writes the unzoned
        # "<value out of range: ...>" there (tested below), so compare up to year 9999.
        limit = {"s": 253402300799, "ms": 253402300799999, "us": 253402300799999999, "ns": 2**63}[arrow_type.unit]
        in_range = pa.array([v is None or abs(v) <= limit for v in values])
        array, texts = array.filter(in_range), texts.filter(in_range)
    got = column(arrow_profile(pa.record_batch({"v": array})), "v")
    want = column(arrow_profile(pa.record_batch({"v": texts})), "v")
    assert got.type_str == "datetime"
    for field in ("total_count", "null_count", "unique_approx", "min_str_len", "max_str_len", "mean_str_len"):
        assert getattr(got, field) == getattr(want, field), field
    # Many values: past 40960 distinct texts the estimate reads every register, so a text
    # that differs from Arrow's for a whole class of values changes it.
    rng = random.Random(case)
    per_day = {"s": 86400, "ms": 86400 * 10**3, "us": 86400 * 10**6, "ns": 86400 * 10**9}
    if isinstance(arrow_type, pa.TimestampType):
        low, high = -100 * 365 * per_day[arrow_type.unit], 100 * 365 * per_day[arrow_type.unit]
    elif isinstance(arrow_type, (pa.Time32Type, pa.Time64Type)):
        low, high = 0, per_day[arrow_type.unit]
    elif arrow_type == pa.date32():
        low, high = -3_000_000, 3_000_000
    else:
        low, high = -3_000_000 * 86400 * 1000, 3_000_000 * 86400 * 1000
    storage = pa.int32() if arrow_type.bit_width == 32 else pa.int64()
    many = pa.array([rng.randrange(low, high) for _ in range(100000)], storage).view(arrow_type)
    got = column(arrow_profile(pa.record_batch({"v": many})), "v")
    want = column(arrow_profile(pa.record_batch({"v": pc.cast(many, pa.string())})), "v")
    assert got.unique_approx > 40960
    assert (got.unique_approx, got.mean_str_len) == (want.unique_approx, want.mean_str_len)
    # Each value alone, so that every text has its exact length.
    for i in range(len(array)):
        one = column(arrow_profile(pa.record_batch({"v": array.slice(i, 1)})), "v")
        text = texts[i].as_py()
        assert one.max_str_len == (0 if text is None else len(text)), (i, text)


def test_zoned_timestamps_outside_the_year_range_and_named_zones():
    out_of_range = pa.array([10**15], pa.timestamp("s", "UTC"))
    c = column(arrow_profile(pa.record_batch({"v": out_of_range})), "v")
    assert c.max_str_len == len("<value out of range: 1000000000000000>")
    # A zone named by the tz database is written at UTC with "+0000": the same length as
    # Arrow's text and distinct for distinct instants.
    values = list(range(0, 86400 * 400, 3600 * 7))
    named = pa.array(values, pa.timestamp("s", "America/New_York"))
    texts = pc.cast(named, pa.string())
    got = column(arrow_profile(pa.record_batch({"v": named})), "v")
    utc = column(arrow_profile(pa.record_batch({"v": pa.array(values, pa.timestamp("s", "+00:00"))})), "v")
    assert (got.min_str_len, got.max_str_len) == (min(len(t) for t in texts.to_pylist()), max(len(t) for t in texts.to_pylist()))
    assert got.unique_approx == utc.unique_approx


@pytest.mark.parametrize(
    ("arrow_type", "values"),
    [
        (pa.decimal128(10, 2), [1, 2, None]),
        (pa.duration("s"), [1, 2, None]),
        (pa.list_(pa.int32()), [[1], None, [2, 3]]),
        (pa.struct([("x", pa.int8())]), [{"x": 1}, None, {"x": 2}]),
        (pa.null(), [None, None, None]),
        (pa.month_day_nano_interval(), [None, None, None]),
    ],
    ids=str,
)
def test_formats_outside_the_table_are_unknown_and_null(arrow_type, values):
    c = column(arrow_profile(pa.record_batch({"v": pa.array(values, arrow_type)})), "v")
    assert (c.type_str, c.total_count, c.null_count, c.unique_approx) == ("unknown", 3, 3, 0)


def test_dictionary_column_is_profiled_by_its_indices():
    array = pa.array(["x", "y", "x", None, "z"]).dictionary_encode()
    c = column(arrow_profile(pa.record_batch({"v": array})), "v")
    assert (c.type_str, c.null_count, c.unique_approx, c.val_min, c.val_max) == ("int", 1, 3, 0.0, 2.0)


# --- nulls, offsets, batches ---------------------------------------------------------------------


def test_sliced_batches_read_from_their_offsets(profile_values):
    rows = 203
    full = pa.record_batch({
        "i": pa.array([None if r % 7 == 0 else r * 3 for r in range(rows)], pa.int32()),
        "g": pa.array([None if r % 5 == 0 else r * 0.5 + (r % 3) for r in range(rows)], pa.float64()),
        "b": pa.array([None if r % 11 == 0 else r % 3 == 0 for r in range(rows)], pa.bool_()),
        "s": pa.array([None if r % 13 == 0 else "v" * (r % 9) for r in range(rows)], pa.string()),
        "t": pa.array([None if r % 4 == 0 else r * 86400 * 1000 for r in range(rows)], pa.timestamp("ms")),
    })
    for start, length in [(3, 100), (13, 190), (64, 1), (9, 0)]:
        sliced = full.slice(start, length)
        copied = pa.RecordBatch.from_pylist(sliced.to_pylist(), schema=full.schema)  # offset 0
        assert profile_values(arrow_profile(sliced)) == profile_values(arrow_profile(copied)), (start, length)
    # A struct array exported with an offset of its own: its rows start there too.
    struct = full.to_struct_array().slice(17, 50)
    p = feed(kelvo_core.ArrowProfiler("t", 50), struct).finalize()
    assert profile_values(p) == profile_values(arrow_profile(full.slice(17, 50)))


def test_struct_window_with_as_many_nulls_before_it_as_it_has_rows(profile_values):
    # The children stay whole, so each one's null_count (3) covers the nulls in
    # front of the window and happens to equal the window's row count (3).
    full = pa.record_batch({
        "a": pa.array([None, None, None, 1.0, 2.0, 3.0]),
        "b": pa.array([None, None, None, 2.0, 4.0, 7.0]),
    })
    p = feed(kelvo_core.ArrowProfiler("t", 3), full.to_struct_array().slice(3, 3)).finalize()
    assert [(c.null_count, c.mean) for c in p.columns] == [(0, 2.0), (0, 13.0 / 3)]
    assert profile_values(p) == profile_values(arrow_profile(full.slice(3, 3)))


def test_batches_split_anywhere_give_the_one_batch_profile():
    # The whole table is large enough to be read by the worker pool; the small
    # slices are read on the calling thread.
    rows = 20000
    table = pa.table({
        "x": pa.array([float(r % 97) * 1.5 if r % 10 else None for r in range(rows)]),
        "y": pa.array([r * 2 + (r % 7) for r in range(rows)], pa.int64()),
        "z": pa.array([-(r % 97) * 3 if r % 6 else None for r in range(rows)], pa.int16()),
        "s": pa.array([f"k{r % 300}" if r % 8 else None for r in range(rows)]),
    })
    whole = arrow_profile(*table.to_batches())
    split = arrow_profile(*table.to_batches(max_chunksize=333))
    uneven = arrow_profile(*[table.slice(a, b - a).combine_chunks().to_batches()[0] if b > a else
                             pa.RecordBatch.from_pylist([], schema=table.schema)
                             for a, b in [(0, 0), (0, 1), (1, 17), (17, 17), (17, 4000), (4000, 20000)]])
    for p in (split, uneven):
        for a, b in zip(whole.columns, p.columns):
            assert (a.type_str, a.total_count, a.null_count, a.unique_approx) == (b.type_str, b.total_count, b.null_count, b.unique_approx)
            assert (a.min_str_len, a.max_str_len) == (b.min_str_len, b.max_str_len)
            for field in ("mean", "variance", "skewness", "kurtosis", "val_min", "val_max", "mean_str_len"):
                assert close(getattr(a, field), getattr(b, field)), field
        assert [(c.col_a, c.col_b) for c in whole.correlations] == [(c.col_a, c.col_b) for c in p.correlations]
        for a, b in zip(whole.correlations, p.correlations):
            assert close(a.r, b.r)
    assert [(c.col_a, c.col_b) for c in whole.correlations] == [("x", "z")]


def test_empty_batches_change_nothing(profile_values):
    schema = pa.schema([("a", pa.int64()), ("s", pa.string())])
    empty = pa.RecordBatch.from_pylist([], schema=schema)
    batch = pa.RecordBatch.from_pylist([{"a": 1, "s": "x"}, {"a": None, "s": "yy"}], schema=schema)
    only_empty = arrow_profile(empty)
    assert [(c.name, c.type_str, c.total_count) for c in only_empty.columns] == [("a", "int", 0), ("s", "str", 0)]
    assert profile_values(arrow_profile(empty, batch, empty)) == profile_values(arrow_profile(batch))
    assert arrow_profile(pa.record_batch({})).num_cols == 0


def test_null_count_minus_one_leaves_the_bitmap_to_decide(profile_values):
    batch = pa.record_batch({"a": [1, None, 3, None, 5], "b": [2.0, 1.0, None, 4.0, 10.0]})
    t = Tampered(batch)
    t.child(0).null_count = -1
    t.child(1).null_count = -1
    profiler = kelvo_core.ArrowProfiler("t", 5)
    t.consume(profiler)
    assert profile_values(profiler.finalize()) == profile_values(arrow_profile(batch))


def test_all_null_shortcut_also_keeps_the_column_out_of_the_pairs():
    x = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    first = pa.record_batch({"x": x, "y": [1.0, 2.0, 3.0, 4.0, 5.0, 6.5]})
    second = pa.record_batch({"x": x, "y": [6.0, 1.0, 5.0, 2.0, 4.0, 3.0]})
    t = Tampered(second)
    t.child(1).null_count = 6  # says all null; the bitmap (absent) would say all valid
    profiler = feed(kelvo_core.ArrowProfiler("t", 12), first)
    t.consume(profiler)
    p = profiler.finalize()
    assert (column(p, "y").null_count, column(p, "y").non_null_count) == (6, 6)
    assert [round(c.r, 9) for c in p.correlations] == [round(arrow_profile(first).correlations[0].r, 9)]

    # No value at all in a column: never reported, whatever the other column holds.
    lone = Tampered(first)
    lone.child(1).null_count = 6
    only = kelvo_core.ArrowProfiler("t", 6)
    lone.consume(only)
    assert only.finalize().correlations == []


def test_columns_without_their_buffers_are_null_or_empty():
    batch = pa.record_batch({"n": [1, 2, 3], "s": ["ab", None, "cde"]})
    t = Tampered(batch)
    t.child(0).n_buffers = 1  # no values
    t.child(1).n_buffers = 2  # offsets but no bytes
    profiler = kelvo_core.ArrowProfiler("t", 3)
    t.consume(profiler)
    p = profiler.finalize()
    assert (column(p, "n").null_count, column(p, "n").type_str) == (3, "int")
    s = column(p, "s")
    assert (s.null_count, s.min_str_len, s.max_str_len, s.unique_approx) == (1, 0, 0, 1)


# --- correlations ----------------------------------------------------------------------------------


def test_correlations_over_every_numeric_format_but_bool():
    x = list(range(1, 41))
    batch = pa.record_batch({
        "a": pa.array(x, pa.int64()),
        "b": pa.array([-v for v in x], pa.int64()),
        "c": pa.array(x, pa.uint8()),
        "d": pa.array([v * 3 for v in x], pa.uint64()),
        "e": pa.array([v / 4 for v in x], pa.float16()),
        "flag": pa.array([v % 2 == 0 for v in x]),
        "s": pa.array([str(v) for v in x]),
    })
    p = arrow_profile(batch)
    pairs = {(c.col_a, c.col_b): c for c in p.correlations}
    numeric = ["a", "b", "c", "d", "e"]
    assert set(pairs) == {(numeric[i], numeric[j]) for i in range(5) for j in range(i + 1, 5)}
    assert (pairs[("a", "c")].r, pairs[("a", "c")].direction, pairs[("a", "c")].strength) == (1.0, "positive", "very_strong")
    assert (pairs[("a", "b")].r, pairs[("a", "b")].direction) == (-1.0, "negative")
    assert (p.num_numeric, p.num_string) == (6, 1)


def test_pair_rows_need_both_values():
    batch = pa.record_batch({
        "x": [1.0, 2.0, None, 4.0, 5.0, 100.0],
        "y": [2.0, 4.0, 50.0, 8.0, 10.0, None],
        "z": [1.0, None, None, None, None, None],
    })
    p = arrow_profile(batch)
    assert [(c.col_a, c.col_b) for c in p.correlations] == [("x", "y")]
    assert close(p.correlations[0].r, 1.0)


# --- the CSV road and the Arrow road agree --------------------------------------------------------


def test_arrow_batches_and_the_same_table_as_csv_agree(tmp_path: Path):
    rows = 3000
    table = pa.table({
        "id": pa.array([r * 7 - 900 for r in range(rows)], pa.int64()),
        "small": pa.array([None if r % 9 == 0 else (r % 50) - 20 for r in range(rows)], pa.int32()),
        "price": pa.array([None if r % 13 == 4 else (r % 211) * 1.37 + 0.01 for r in range(rows)], pa.float64()),
        "ratio": pa.array([(r % 211) * -2.9 + 0.5 + (r % 3) * 0.001 for r in range(rows)], pa.float64()),
        "name": pa.array([None if r % 17 == 1 else f"name {r % 400} {'x' * (r % 6)}" for r in range(rows)]),
    })
    path = tmp_path / "table.csv"
    pa_csv.write_csv(table, str(path))
    via_csv = kelvo_core.profile(str(path), show_progress=False)
    via_arrow = arrow_profile(*table.to_batches(max_chunksize=700), total_rows=rows)
    assert (via_csv.num_rows, via_csv.num_cols) == (via_arrow.num_rows, via_arrow.num_cols)
    for a, b in zip(via_csv.columns, via_arrow.columns):
        assert (a.name, a.type_str, a.total_count, a.null_count, a.non_null_count, a.unique_approx) == (
            b.name, b.type_str, b.total_count, b.null_count, b.non_null_count, b.unique_approx)
        assert (a.min_str_len, a.max_str_len) == (b.min_str_len, b.max_str_len)
        for field in ("mean", "stddev", "variance", "skewness", "kurtosis", "val_min", "val_max", "mean_str_len"):
            assert close(getattr(a, field), getattr(b, field)), (a.name, field)
    assert [(c.col_a, c.col_b, c.direction) for c in via_csv.correlations] == [
        (c.col_a, c.col_b, c.direction) for c in via_arrow.correlations]
    assert via_arrow.correlations
    for a, b in zip(via_csv.correlations, via_arrow.correlations):
        assert close(a.r, b.r)


# --- malformed input is refused, and changes nothing ---------------------------------------------

BATCH = pa.record_batch({"a": pa.array([1, 2, None], pa.int32()), "s": ["x", None, "zz"]})


def released_root_schema(t):
    t.schema.release = None


def released_root_array(t):
    t.array.release = None


def released_child(t):
    t.child(1).release = None


def fewer_children(t):
    t.array.n_children = 1


def negative_length(t):
    t.array.length = -1


def negative_child_offset(t):
    t.child(0).offset = -2


def null_count_below_minus_one(t):
    t.child(1).null_count = -5


def root_null_count_below_minus_one(t):
    t.array.null_count = -7


def short_child(t):
    t.child(0).length = 2


def null_child(t):
    t.children[1] = ctypes.POINTER(ArrowArray)()


MALFORMED = [
    (released_root_schema, "[ostra] schema_ptr: expected a live ArrowSchema, found a released one (release is NULL)"),
    (released_root_array, "[ostra] array_ptr: expected a live ArrowArray, found a released one (release is NULL)"),
    (released_child, "[ostra] column 's': expected a live ArrowArray, found a released one (release is NULL)"),
    (negative_length, "[ostra] batch: length expected >= 0, found -1"),
    (negative_child_offset, "[ostra] column 'a': offset expected >= 0, found -2"),
    (null_count_below_minus_one, "[ostra] column 's': null_count expected >= -1, found -5"),
    (root_null_count_below_minus_one, "[ostra] batch: null_count expected >= -1, found -7"),
    (short_child, "[ostra] column 'a': length expected at least 3 (the batch's offset + length), found 2"),
    (null_child, "[ostra] column 's': expected an ArrowArray, found NULL"),
]


@pytest.mark.parametrize(("tamper", "message"), MALFORMED, ids=lambda v: getattr(v, "__name__", "msg"))
@pytest.mark.parametrize("as_first", [True, False], ids=["first batch", "later batch"])
def test_malformed_batches_are_refused_and_change_nothing(tamper, message, as_first, profile_values):
    profiler = kelvo_core.ArrowProfiler("t", 3)
    if not as_first:
        feed(profiler, BATCH)
    before = profile_values(profiler.finalize())
    t = Tampered(BATCH)
    tamper(t)
    with pytest.raises(ValueError) as error:
        t.consume(profiler)
    assert str(error.value) == message
    assert profile_values(profiler.finalize()) == before
    feed(profiler, BATCH)  # still usable
    assert column(profiler.finalize(), "a").total_count == (3 if as_first else 6)


def test_column_count_must_match_the_first_schema():
    profiler = kelvo_core.ArrowProfiler("t", 3)
    t = Tampered(BATCH)
    fewer_children(t)
    with pytest.raises(ValueError, match=r"^\[ostra\] batch: column count expected 2 \(the schema's\), found 1 children in the array$"):
        t.consume(profiler)
    assert profiler.finalize().num_cols == 0

    feed(profiler, BATCH)
    with pytest.raises(ValueError) as error:
        feed(profiler, pa.record_batch({"a": pa.array([1], pa.int32())}))
    assert str(error.value) == "[ostra] schema: column count expected 2 (the first schema's), found 1"
    t = Tampered(BATCH)
    fewer_children(t)
    with pytest.raises(ValueError) as error:
        t.consume(profiler)
    assert str(error.value) == "[ostra] batch: column count expected 2 (the first schema's), found 1 children in the array"


@pytest.mark.parametrize(
    ("later", "message"),
    [
        ({"a": pa.array([1], pa.int64()), "s": ["x"]}, "[ostra] column 'a': format expected 'i' (the first schema's), found 'l'"),
        ({"a": pa.array([1], pa.int32()), "s": pa.array(["x"], pa.large_string())},
         "[ostra] column 's': format expected 'u' (the first schema's), found 'U'"),
    ],
)
def test_later_schema_must_keep_every_format(later, message, profile_values):
    profiler = feed(kelvo_core.ArrowProfiler("t", 3), BATCH)
    before = profile_values(profiler.finalize())
    with pytest.raises(ValueError) as error:
        feed(profiler, pa.record_batch(later))
    assert str(error.value) == message
    assert profile_values(profiler.finalize()) == before
    # Names may differ: only the count and the formats are checked.
    feed(profiler, pa.record_batch({"other": pa.array([5], pa.int32()), "names": ["q"]}))
    assert [c.name for c in profiler.finalize().columns] == ["a", "s"]


def test_null_addresses_are_refused():
    profiler = kelvo_core.ArrowProfiler("t", 0)
    exported = Exported(BATCH)
    with pytest.raises(ValueError) as error:
        profiler.consume_batch(0, exported.array_ptr)
    assert str(error.value) == "[ostra] schema_ptr is 0: expected the address of an ArrowSchema"
    with pytest.raises(ValueError) as error:
        profiler.consume_batch(exported.schema_ptr, 0)
    assert str(error.value) == "[ostra] array_ptr is 0: expected the address of an ArrowArray"
    assert profiler.finalize().num_cols == 0
