"""ostra.Profiler: profiles of parts of a table, merged, against the profile of the whole
table and against numpy; its bytes, their round trip, and every way bad bytes are refused."""

from __future__ import annotations

import dataclasses
import datetime
import math
import pickle
import random
import re
import struct

import numpy as np
import pyarrow as pa
import pytest

import kelvo_core
import ostra
from ostra import Profiler
from conftest import split_free
from ostra.result import OPTIONAL_COLUMN_FIELDS, QUANTILE_SHARES

stats = pytest.importorskip("scipy.stats")

N = 2000
# Cuts of range(N) into parts: one; three; seventeen, some empty (repeated cuts), the first
# five within the rows where "late" is all null.
SPLITS = {
    1: [0, N],
    3: [0, 500, 1400, N],
    17: [0, 0, 100, 250, 250, 600, 700, 701, 900, 900, 1000, 1333, 1500, 1501, 1800, 1999, N, N],
}
EXACT_COLUMN_FIELDS = (
    "name", "type_str", "total_count", "null_count", "non_null_count", "null_pct", "unique_approx", "unique_pct",
    "val_min", "val_max", "range", "min_str_len", "max_str_len", "has_high_nulls", "is_constant",
    "is_high_cardinality",
)
MOMENT_FIELDS = ("mean", "stddev", "variance", "skewness", "kurtosis", "mean_str_len")
EXACT_DATASET_FIELDS = (
    "num_rows", "num_cols", "num_numeric", "num_string", "overall_null_pct", "total_null_cells", "total_cells",
    "is_sampled", "short_rows", "long_rows", "pairs_computed",
)


def masked(values, null_rows):
    return pa.array([None if k in null_rows else v for k, v in enumerate(values)])


def make_table(seed: int = 11) -> pa.Table:
    rng = np.random.default_rng(seed)
    x = rng.normal(50.0, 3.0, N)
    y = 2.0 * x + rng.normal(0.0, 1.0, N)
    count = rng.integers(-1000, 1000, N)
    odd = rng.normal(0.0, 1.0, N)
    odd[[5, 900]] = math.nan
    odd[1200] = math.inf
    words = ["", "a", "bb", "ccc", "dddd", "\u00e9t\u00e9", "longer text"]
    return pa.table({
        "x": masked(x.tolist(), set(range(3, N, 11))),
        "y": masked(y.tolist(), set(range(7, N, 13))),
        "count": masked(count.tolist(), set(range(0, N, 17))),
        "late": masked(rng.normal(-4.0, 0.5, N).tolist(), set(range(700))),
        "odd": pa.array(odd),
        "word": masked([words[k] for k in rng.integers(0, len(words), N)], set(range(2, N, 19))),
        "flag": masked((rng.random(N) < 0.3).tolist(), set(range(1, N, 23))),
        "when": pa.array([datetime.datetime(2020, 1, 1) + datetime.timedelta(hours=int(h))
                          for h in rng.integers(0, 5000, N)], pa.timestamp("s")),
    })


TABLE = make_table()


def parts_of(table: pa.Table, cuts: list[int]) -> list[Profiler]:
    parts = []
    for start, end in zip(cuts, cuts[1:]):
        part = Profiler()
        part.update(table.slice(start, end - start))
        parts.append(part)
    return parts


def merged(parts: list[Profiler]) -> Profiler:
    total = Profiler()
    for part in parts:
        total = total.merge(part)
    return total


def near(a: float, b: float, rel: float) -> bool:
    return (math.isnan(a) and math.isnan(b)) or math.isclose(a, b, rel_tol=rel, abs_tol=1e-14)


def assert_same_profile(got: ostra.DatasetProfile, want: ostra.DatasetProfile, moments: float = 1e-12,
                        r: float = 1e-9) -> None:
    """Counts, kinds, extremes, lengths and distinct estimates identical; moments and r up to
    rounding; the extras identical where they do not depend on how the rows were split."""
    for field in EXACT_DATASET_FIELDS:
        assert getattr(got, field) == getattr(want, field), field
    assert len(got.columns) == len(want.columns)
    for a, b, fa, fb in zip(got.columns, want.columns, split_free(got).columns, split_free(want).columns):
        for field in EXACT_COLUMN_FIELDS:
            assert getattr(a, field) == getattr(b, field), (a.name, field)
        for field in OPTIONAL_COLUMN_FIELDS:
            assert getattr(fa, field) == getattr(fb, field), (a.name, field)
        for field in MOMENT_FIELDS:
            assert near(getattr(a, field), getattr(b, field), moments), (a.name, field, getattr(a, field),
                                                                          getattr(b, field))
    pairs = lambda p: sorted(p.correlations, key=lambda c: (c.col_a, c.col_b))  # noqa: E731
    assert [(c.col_a, c.col_b, c.direction, c.strength, c.rows) for c in pairs(got)] == [
        (c.col_a, c.col_b, c.direction, c.strength, c.rows) for c in pairs(want)]
    for a, b in zip(pairs(got), pairs(want)):
        assert near(a.r, b.r, r), (a.col_a, a.col_b, a.r, b.r)


@pytest.mark.parametrize("pieces", sorted(SPLITS), ids=lambda n: f"{n} parts")
def test_merged_parts_profile_as_the_whole_table(pieces):
    whole = ostra.profile(TABLE, show_progress=False)
    result = merged(parts_of(TABLE, SPLITS[pieces])).result()
    assert result.file_name == result.file_path == "<ostra.Profiler>"
    assert result.num_rows == N
    assert whole.correlations, "the table has correlated pairs to compare"
    assert_same_profile(result, whole)
    if pieces == 1:
        # One part is the same rows read the same way: nothing to round differently.
        assert dataclasses.replace(result, file_name="", file_path="") == dataclasses.replace(
            whole, file_name="", file_path="", scan_time_ms=0.0)


def test_merged_parts_against_numpy_and_scipy():
    result = merged(parts_of(TABLE, SPLITS[17])).result()
    for name in ("x", "y", "count", "late"):
        column = TABLE.column(name).to_numpy(zero_copy_only=False)
        present = column[~np.isnan(column.astype(float))].astype(float)
        got = result[name]
        assert got.null_count == len(column) - len(present)
        assert got.val_min == present.min() and got.val_max == present.max()
        assert math.isclose(got.mean, float(np.mean(present)), rel_tol=1e-12)
        assert math.isclose(got.variance, float(np.var(present, ddof=1)), rel_tol=1e-12)
        assert math.isclose(got.skewness, float(stats.skew(present, bias=False)), rel_tol=1e-9, abs_tol=1e-12)
        assert math.isclose(got.kurtosis, float(stats.kurtosis(present, bias=False)), rel_tol=1e-9, abs_tol=1e-12)
    odd = result["odd"]
    assert (odd.non_null_count, math.isnan(odd.mean), math.isnan(odd.variance)) == (N, True, True)
    assert result["late"].null_count == 700
    # r over the rows where both columns have a value.
    x = TABLE.column("x").to_numpy(zero_copy_only=False).astype(float)
    y = TABLE.column("y").to_numpy(zero_copy_only=False).astype(float)
    both = ~np.isnan(x) & ~np.isnan(y)
    (pair,) = [c for c in result.correlations if {c.col_a, c.col_b} == {"x", "y"}]
    assert pair.rows == int(both.sum())
    assert math.isclose(pair.r, float(np.corrcoef(x[both], y[both])[0, 1]), rel_tol=1e-9)


def test_merges_are_associative_and_commutative_up_to_rounding():
    parts = parts_of(TABLE, SPLITS[17])
    left = merged(parts)
    right = Profiler()
    for part in reversed(parts):
        right = part.merge(right)
    backwards = merged(parts[::-1])
    shuffled = parts[:]
    random.Random(5).shuffle(shuffled)
    level = shuffled
    while len(level) > 1:
        level = [level[k].merge(level[k + 1]) if k + 1 < len(level) else level[k] for k in range(0, len(level), 2)]
    want = left.result()
    for other in (right, backwards, level[0]):
        assert_same_profile(other.result(), want, moments=1e-12, r=1e-12)


def test_a_merge_leaves_both_sides_as_they_were():
    a, b = parts_of(TABLE, [0, 800, N])
    before = (a.to_bytes(), b.to_bytes())
    a.merge(b)
    assert (a.to_bytes(), b.to_bytes()) == before
    assert a.merge(a).rows == 2 * a.rows


def test_bytes_round_trip_and_merge_as_the_profilers_do():
    a, b, c = parts_of(TABLE, SPLITS[3])
    data = a.to_bytes()
    back = Profiler.from_bytes(data)
    assert back.to_bytes() == data
    assert back.result() == a.result()
    # Profiles that travelled as bytes merge into the bytes of the merge of the originals.
    travelled = [Profiler.from_bytes(bytearray(p.to_bytes())) for p in (a, b, c)]
    assert merged(travelled).to_bytes() == merged([a, b, c]).to_bytes()
    assert Profiler.from_bytes(memoryview(data)).to_bytes() == data


def test_pickling_goes_through_the_bytes():
    (part,) = parts_of(TABLE, [0, 300])
    capped = Profiler(pairs=3)
    copy = pickle.loads(pickle.dumps(part))
    assert isinstance(copy, Profiler)
    assert copy.to_bytes() == part.to_bytes()
    assert copy.result() == part.result()
    # The pairs option travels with it and governs later tables.
    copy = pickle.loads(pickle.dumps(capped))
    copy.update(TABLE.slice(0, 10))
    assert copy.result().pairs_computed is False


@pytest.mark.parametrize("extended, small_bytes, extra_bytes", [(False, 300, 0), (True, 800, 32768)])
def test_the_bytes_are_compact(extended, small_bytes, extra_bytes):
    # A part of a few rows keeps its sketches sparse; one of many distinct values, dense. The
    # extras add a quantile sketch of fixed size and the frequent values that stand out.
    small = Profiler(extended=extended)
    small.update(pa.table({"v": np.arange(10.0)}))
    assert len(small.to_bytes()) < small_bytes
    for values in (np.arange(100000.0), [f"text number {i}" for i in range(100000)]):
        large = Profiler(extended=extended)
        large.update(pa.table({"v": values}))
        assert 16384 < len(large.to_bytes()) < 16384 + 300 + extra_bytes


# --- a Profiler with nothing, and what it takes ------------------------------------------------


def test_a_profiler_without_data():
    empty = Profiler()
    assert repr(empty) == "<ostra.Profiler, no table yet>"
    assert empty.rows == 0
    result = empty.result()
    assert (result.num_rows, result.num_cols, result.columns, result.correlations) == (0, 0, (), ())
    (part,) = parts_of(TABLE, [0, 100])
    assert empty.merge(part).to_bytes() == part.to_bytes()
    assert part.merge(empty).to_bytes() == part.to_bytes()
    back = Profiler.from_bytes(empty.to_bytes())
    assert back.merge(part).to_bytes() == part.to_bytes()
    # A table of no rows has columns: a table of other columns no longer merges with it.
    no_rows = Profiler()
    no_rows.update(TABLE.slice(0, 0))
    assert no_rows.result().num_cols == TABLE.num_columns
    with pytest.raises(ValueError, match="different columns"):
        no_rows.update(pa.table({"other": [1]}))


def table_objects():
    import pandas as pd
    import polars as pl

    frame = TABLE.slice(0, 300).to_pandas()
    frame.index = pd.Index(np.arange(300) * 2, name="k")  # an index that is data
    return {
        "pyarrow.Table": TABLE.slice(0, 300),
        "pyarrow.RecordBatch": TABLE.slice(0, 300).combine_chunks().to_batches()[0],
        "pandas.DataFrame": frame,
        "polars.DataFrame": pl.from_arrow(TABLE.slice(0, 300)),
        "dictionary column": pa.table({"d": pa.array(["u", "v", None, "u"]).dictionary_encode()}),
    }


@pytest.mark.parametrize("kind", sorted(table_objects()))
def test_every_table_object_profiles_as_ostra_profile_reads_it(kind):
    source = table_objects()[kind]
    profiler = Profiler()
    profiler.update(source)
    want = ostra.profile(source, show_progress=False)
    assert dataclasses.replace(profiler.result(), file_name="", file_path="") == dataclasses.replace(
        want, file_name="", file_path="", scan_time_ms=0.0)


def test_a_part_whose_column_has_no_type_merges_with_the_typed_parts():
    import pandas as pd

    # pandas makes an all-None object column Arrow's null type: that part has no kind for it.
    head = pd.DataFrame({"a": [1.5, 2.5, 4.0], "b": [None, None, None]})
    tail = pd.DataFrame({"a": [8.0, None], "b": [3.0, 5.0]})
    first, second = Profiler(), Profiler()
    first.update(head)
    second.update(tail)
    whole = ostra.profile(pa.table({"a": [1.5, 2.5, 4.0, 8.0, None], "b": [None, None, None, 3.0, 5.0]}),
                          show_progress=False)
    for result in (first.merge(second).result(), second.merge(first).result()):
        assert [c.type_str for c in result.columns] == ["float", "float"]
        assert (result["b"].null_count, result["b"].val_min, result["b"].val_max) == (3, 3.0, 5.0)
        assert_same_profile(result, whole)


def test_tables_of_other_columns_are_refused_and_change_nothing():
    base = Profiler()
    base.update(pa.table({"a": [1, 2], "b": ["x", "y"]}))
    before = base.to_bytes()
    cases = [
        (pa.table({"a": [1, 2]}), "one has 2 columns and the other 1"),
        (pa.table({"a": [1, 2], "c": ["x", "y"]}), "column 1 is named 'b' in one and 'c' in the other"),
        (pa.table({"a": [1.5, 2.0], "b": ["x", "y"]}), "column 0 ('a') is int in one and float in the other"),
        (pa.table({"b": ["x", "y"], "a": [1, 2]}), "column 0 is named 'a' in one and 'b' in the other"),
    ]
    for table, reason in cases:
        with pytest.raises(ValueError, match="Cannot merge profiles of different columns: " + re.escape(reason)):
            base.update(table)
        other = Profiler()
        other.update(table)
        with pytest.raises(ValueError, match="different columns"):
            base.merge(other)
        assert base.to_bytes() == before


def test_arguments_that_are_not_tables_or_profilers():
    profiler = Profiler()
    with pytest.raises(TypeError, match="not a str: profile files with ostra.profile"):
        profiler.update("data.csv")
    with pytest.raises(TypeError, match="Cannot profile an object of type int"):
        profiler.update(3)
    with pytest.raises(TypeError, match="takes a Profiler, got bytes"):
        profiler.merge(profiler.to_bytes())  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        Profiler.from_bytes("OSTRAPRF")  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="pairs must be"):
        Profiler(pairs=-1)


def test_pairs_off_in_any_part_means_no_pairs_in_the_merge():
    on = Profiler()
    on.update(TABLE.slice(0, 500))
    off = Profiler(pairs=False)
    off.update(TABLE.slice(500, 500))
    assert on.result().correlations
    for result in (on.merge(off).result(), off.merge(on).result()):
        assert result.pairs_computed is False
        assert result.correlations == ()
    assert on.result().pairs_computed is True


# --- bad bytes ----------------------------------------------------------------------------------


def small_profile(extended: bool = False) -> bytes:
    """Five rows: x (float, with a null), n (int), s (str, with a null), e (float, all null);
    with `extended`, their extras too."""
    profiler = Profiler(extended=extended)
    profiler.update(pa.table({
        "x": [1.5, None, -2.0, 4.0, 0.25],
        "n": [3, 1, 4, 1, 5],
        "s": ["a", "bb", None, "", "cccc"],
        "e": pa.array([None] * 5, pa.float64()),
    }))
    return profiler.to_bytes()


def split(data: bytes) -> tuple[int, list[list]]:
    version, count = struct.unpack_from("<II", data, 8)
    sections, at = [], 16
    for _ in range(count):
        tag, flags, length = struct.unpack_from("<HHQ", data, at)
        sections.append([tag, flags, bytearray(data[at + 12: at + 12 + length])])
        at += 12 + length
    assert at == len(data)
    return version, sections


def join(sections, version: int = 1, count: int | None = None) -> bytes:
    out = b"OSTRAPRF" + struct.pack("<II", version, len(sections) if count is None else count)
    for tag, flags, payload in sections:
        out += struct.pack("<HHQ", tag, flags, len(payload)) + bytes(payload)
    return out


def edit(tag: int, change):
    """A corruption that changes the payload of the section tagged `tag` in place."""
    def corrupt(data: bytes) -> bytes:
        _, sections = split(data)
        (section,) = [s for s in sections if s[0] == tag]
        change(section[2])
        return join(sections)
    return corrupt


def sections_edit(change):
    def corrupt(data: bytes) -> bytes:
        _, sections = split(data)
        return join(change(sections))
    return corrupt


TABLE_TAG, STATS_TAG, SKETCH_TAG, PAIRS_TAG = 1, 2, 3, 4
COLUMN_STATS = 120
COUNT, NULLS, NANS, MIN, MAX, MIN_LEN, MAX_LEN, MEAN_LEN = 0, 8, 16, 80, 88, 96, 104, 112


def kind_at(column: int) -> int:
    """Offset of a column's kind in the table section of small_profile (one-letter names)."""
    return 13 + column * 7 + 5


def stat(column: int, offset: int, fmt: str, value):
    return edit(STATS_TAG, lambda p: struct.pack_into(fmt, p, column * COLUMN_STATS + offset, value))


def first_sparse_entry(change):
    # Sketches: index bits, then column x: encoding 2, an entry count, entries (index, rank).
    def apply(p):
        assert p[1] == 2
        change(p, 4)
    return edit(SKETCH_TAG, apply)


NAN_BITS = struct.unpack("<q", struct.pack("<d", math.nan))[0]

CORRUPTIONS = {
    # the whole
    "empty": (lambda d: b"", 'does not begin with "OSTRAPRF"'),
    "another magic": (lambda d: b"OSTRAPRG" + d[8:], 'does not begin with "OSTRAPRF"'),
    "a magic cut short": (lambda d: d[:5], "the header is cut short"),
    "version 0": (lambda d: d[:8] + struct.pack("<I", 0) + d[12:], "format version 0 does not exist"),
    "a section more than there are": (lambda d: d[:12] + struct.pack("<I", 5) + d[16:],
                                      "cut short: section 4 of 5 needs a header"),
    "a section fewer": (lambda d: d[:12] + struct.pack("<I", 3) + d[16:], "bytes follow the last section"),
    "a byte after the end": (lambda d: d + b"\0", "1 bytes follow the last section"),
    "a section longer than the rest": (lambda d: d[:-1], "cut short: section 3 (tag 4) declares"),
    "a section twice": (sections_edit(lambda s: s + [s[1]]), "the column statistics section appears twice"),
    "a section missing": (sections_edit(lambda s: s[:3]), "the pairs section is missing"),
    "flag bits no version has": (sections_edit(lambda s: [[s[0][0], 3, s[0][2]]] + s[1:]),
                                 "has flag bits 3 that no version defines"),
    # the table
    "has_table 2": (edit(TABLE_TAG, lambda p: p.__setitem__(0, 2)), "has_table flag is 2"),
    "negative rows": (edit(TABLE_TAG, lambda p: struct.pack_into("<q", p, 1, -5)), "the row count is negative (-5)"),
    "no table but rows": (edit(TABLE_TAG, lambda p: p.__setitem__(0, 0)), "a profile of no table has 5 rows and 4 columns"),
    "more columns than bytes": (edit(TABLE_TAG, lambda p: struct.pack_into("<I", p, 9, 1 << 30)),
                                "declares 1073741824 columns, more than its"),
    "a name past the section": (edit(TABLE_TAG, lambda p: struct.pack_into("<I", p, 13, 1000)),
                                "the table section is cut short"),
    "a kind out of range": (edit(TABLE_TAG, lambda p: p.__setitem__(kind_at(1), 6)),
                            "column 1 ('n') has kind 6, not one of 0 to 5"),
    "a table with bytes left over": (edit(TABLE_TAG, lambda p: p.append(0)), "the table section has 1 bytes left over"),
    # the column statistics
    "statistics of fewer columns": (edit(STATS_TAG, lambda p: p.__delitem__(slice(-1, None))),
                                    "has 479 bytes, not 120 for each of the 4 columns"),
    "a negative count": (stat(0, COUNT, "<q", -1), "column 0 ('x') has a negative count (-1)"),
    "a count above the rows": (stat(1, COUNT, "<q", 6), "column 1 ('n') has a count of 6, above the profile's 5 rows"),
    "a NaN's bits where a count must be": (stat(1, COUNT, "<q", NAN_BITS), "above the profile's 5 rows"),
    "more nulls than rows": (stat(0, NULLS, "<q", 6), "null count of 6, outside 0 to its count 5"),
    "a negative NaN count": (stat(0, NANS, "<q", -2), "has a negative NaN count (-2)"),
    "more NaN than values": (stat(0, NANS, "<q", 5), "counts 5 NaN, 0 +infinity and 0 -infinity among 4 values"),
    "values without a kind": (edit(TABLE_TAG, lambda p: p.__setitem__(kind_at(0), 0)), "has 4 values but no kind"),
    "a NaN minimum": (stat(0, MIN, "<d", math.nan), "column 0 ('x') has a NaN extreme"),
    "a minimum above the maximum": (stat(0, MIN, "<d", 10.0), "has a minimum above its maximum"),
    "extremes without values": (stat(3, MAX, "<d", 1.0), "column 3 ('e') has extremes but no value that is not NaN"),
    "a NaN mean length": (stat(2, MEAN_LEN, "<d", math.nan), "has a mean length that is negative or not finite"),
    "lengths out of order": (stat(2, MIN_LEN, "<q", 9), "column 2 ('s') has lengths 9 to 4, not a range of lengths"),
    # the sketches
    "registers of another precision": (edit(SKETCH_TAG, lambda p: p.__setitem__(0, 15)),
                                       "the sketches have 2^15 registers; this version keeps 2^14"),
    "an unknown encoding": (edit(SKETCH_TAG, lambda p: p.__setitem__(1, 3)),
                            "column 0 ('x')'s sketch has encoding 3"),
    "a rank too high": (first_sparse_entry(lambda p, at: p.__setitem__(at + 2, 52)),
                        "holds rank 52, above the highest rank 51"),
    "a rank of 0 listed": (first_sparse_entry(lambda p, at: p.__setitem__(at + 2, 0)), "with rank 0"),
    "registers out of order": (first_sparse_entry(lambda p, at: struct.pack_into("<H", p, at + 3, 0)),
                               "out of order or past 16383"),
    "a register past the last": (first_sparse_entry(lambda p, at: struct.pack_into("<H", p, at, 16384)),
                                 "register 16384 out of order or past 16383"),
    "more entries than bytes": (
        first_sparse_entry(lambda p, at: p.__setitem__(slice(2, None), struct.pack("<H", 5000) + p[at:at + 3])),
        "the sketches section is cut short"),
    "a dense sketch cut short": (edit(SKETCH_TAG, lambda p: p.__setitem__(1, 1)), "the sketches section is cut short"),
    # the pairs
    "computed flag 2": (edit(PAIRS_TAG, lambda p: p.__setitem__(0, 2)), "computed flag is 2"),
    "pairs not computed but given": (edit(PAIRS_TAG, lambda p: p.__setitem__(0, 0)),
                                     "pairs that were not computed are given over 2 columns"),
    "more pair columns than columns": (edit(PAIRS_TAG, lambda p: struct.pack_into("<I", p, 1, 9)),
                                       "the pairs section takes 9 columns of a table of 4"),
    "pair columns out of order": (edit(PAIRS_TAG, lambda p: struct.pack_into("<II", p, 5, 1, 0)),
                                  "column 0 is out of order or past the 4 columns"),
    "a pair column past the table": (edit(PAIRS_TAG, lambda p: struct.pack_into("<I", p, 9, 4)),
                                     "column 4 is out of order or past the 4 columns"),
    "a pair over a text column": (edit(PAIRS_TAG, lambda p: struct.pack_into("<I", p, 9, 2)),
                                  "takes column 2 ('s'), which is neither int nor float"),
    "pair records of another size": (edit(PAIRS_TAG, lambda p: p.extend(b"\0" * 64)),
                                     "has 128 bytes of pair records, not 64 for each of the 1 pairs of its 2 columns"),
    "a pair count above the values": (edit(PAIRS_TAG, lambda p: struct.pack_into("<q", p, 13, 5)),
                                      "has a count of 5, outside 0 to the 4 values the two can share"),
    "a negative pair count": (edit(PAIRS_TAG, lambda p: struct.pack_into("<q", p, 13, -1)), "has a count of -1"),
}


def test_the_small_profile_is_laid_out_as_the_corruptions_expect():
    data = small_profile()
    version, sections = split(data)
    assert (version, [(t, f) for t, f, _ in sections]) == (1, [(1, 1), (2, 1), (3, 1), (4, 1)])
    table = sections[0][2]
    assert [table[kind_at(c) - 1] for c in range(4)] == list(b"xnse")
    pairs = sections[3][2]
    assert struct.unpack_from("<BIIIq", pairs, 0) == (1, 2, 0, 1, 4)  # x and n share 4 rows


@pytest.mark.parametrize("case", sorted(CORRUPTIONS))
def test_corrupt_bytes_are_refused_with_the_reason(case):
    corrupt, reason = CORRUPTIONS[case]
    data = corrupt(small_profile())
    with pytest.raises(ValueError, match="Not a valid ostra profile") as raised:
        Profiler.from_bytes(data)
    assert reason in str(raised.value)


def test_a_profile_of_no_table_is_one_of_nothing():
    _, sections = split(Profiler().to_bytes())
    sections[3][2][0] = 0  # its pairs not computed
    with pytest.raises(ValueError, match="a profile of no table has pairs that were not computed"):
        Profiler.from_bytes(join(sections))


def test_every_truncation_is_refused():
    data = small_profile()
    for length in range(len(data)):
        with pytest.raises(ValueError, match="Not a valid ostra profile"):
            Profiler.from_bytes(data[:length])
    assert Profiler.from_bytes(data).rows == 5


def test_later_versions_are_refused_saying_so_and_later_optional_sections_skipped():
    data = small_profile()
    _, sections = split(data)
    with pytest.raises(ValueError, match=r"format version 2, written by a later ostra; this one reads versions "
                                         r"1 to 1: upgrade ostra"):
        Profiler.from_bytes(join(sections, version=2))
    with pytest.raises(ValueError, match=r"a section \(tag 9\) that a later ostra wrote and this one cannot read"):
        Profiler.from_bytes(join(sections + [[9, 1, bytearray(b"new")]]))
    later = join([[9, 0, bytearray(b"quantiles, say")]] + sections[::-1])
    assert Profiler.from_bytes(later).to_bytes() == data


def test_the_core_class_directly():
    data = small_profile()
    partial = kelvo_core._PartialProfile.from_bytes(data)
    copy = kelvo_core._PartialProfile(partial)
    copy.merge(partial)
    assert (partial.rows, copy.rows, copy.has_table) == (5, 10, True)
    itself = kelvo_core._PartialProfile.from_bytes(data)
    itself.merge(itself)
    assert itself.to_bytes() == copy.to_bytes()
    profile, details = copy.profile_details("somewhere/merged.bin")
    assert (profile.file_path, profile.file_name, profile.num_rows) == ("somewhere/merged.bin", "merged.bin", 10)
    # x and n share 4 rows, twice over.
    assert details == {"short_rows": None, "long_rows": None, "pair_rows": [8], "extras": None}
    (pair,) = profile.correlations
    assert math.isclose(pair.r, float(np.corrcoef([1.5, -2.0, 4.0, 0.25], [3, 4, 1, 5])[0, 1]), rel_tol=1e-12)
    assert kelvo_core._PartialProfile().has_table is False


# --- the extras' section ---------------------------------------------------------------------------------


def _set_i64(at: int, value: int):
    return lambda payload: struct.pack_into("<q", payload, at, value)


EXTRAS_CORRUPTIONS = {
    # x has four values: five zeros cannot be.
    "more zeros than values": (_set_i64(0, 5), "the extras of column 0 ('x') count 5 zeros"),
    "unknown date flags": (lambda p: p.__setitem__(16, 9), "date flags 9 that no version defines"),
    # The quantile sketch's length (after 41 bytes of counts) says more than the section holds.
    "a blob longer than its section": (_set_i64(41, 1 << 40), "quantile sketch declares"),
    # The first byte of x's quantile sketch.
    "a blob that is not a sketch": (lambda p: p.__setitem__(49, p[49] ^ 0xFF), "quantile sketch is not whole"),
}


def test_the_extras_travel_in_a_section_a_reader_may_skip():
    data = small_profile(extended=True)
    version, sections = split(data)
    assert [(t, f) for t, f, _ in sections] == [(1, 1), (2, 1), (3, 1), (4, 1), (5, 0)]
    back = Profiler.from_bytes(data)
    assert back.to_bytes() == data
    x = back.result()["x"]
    assert [q.value for q in x.quantiles] == pytest.approx(np.quantile([1.5, -2.0, 4.0, 0.25], QUANTILE_SHARES))
    assert (x.zeros, x.negatives, x.distinct_count) == (0, 1, 4)
    # Without the section (a writer that keeps none) the profile reads, without extras.
    bare = Profiler.from_bytes(join(sections[:4]))
    assert bare.result()["x"].quantiles is None and bare.result() == Profiler.from_bytes(small_profile()).result()
    # A part without extras leaves the merge without them.
    assert back.merge(bare).result()["x"].quantiles is None


@pytest.mark.parametrize("case", sorted(EXTRAS_CORRUPTIONS))
def test_corrupt_extras_are_refused_with_the_reason(case):
    corrupt, reason = EXTRAS_CORRUPTIONS[case]
    with pytest.raises(ValueError, match="Not a valid ostra profile") as raised:
        Profiler.from_bytes(edit(5, corrupt)(small_profile(extended=True)))
    assert reason in str(raised.value)
