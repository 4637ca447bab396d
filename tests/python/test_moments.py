"""Moments over NaN and infinities, moments far from zero, and the distinct count's bound: on the
CSV road at 1, 2, 3 and 8 byte ranges and on the Arrow road in several batch splits, where the
result must not depend on the split."""

from __future__ import annotations

import ctypes
import math
from fractions import Fraction

import pytest

import kelvo_core

np = pytest.importorskip("numpy")
stats = pytest.importorskip("scipy.stats")
pa = pytest.importorskip("pyarrow")

RANGES = (1, 2, 3, 8)
INF = math.inf
NAN = math.nan

_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def csv_profiles(path) -> list:
    """The file's profile at every byte-range count."""
    return [kelvo_core._profile_csv(str(path), ranges) for ranges in RANGES]


def batch_splits(table):
    """The table as one batch, in batches of a few fixed sizes and in uneven slices."""
    n = table.num_rows
    yield "one batch", table.combine_chunks().to_batches()
    for size in (1, 3, 16, 255):
        yield f"batches of {size}", table.to_batches(max_chunksize=size)
    cuts = sorted({0, 1, n // 3, n // 2 + 1, n - 1, n})
    yield "uneven", [table.slice(a, b - a).combine_chunks().to_batches(max_chunksize=max(b - a, 1))[0]
                     for a, b in zip(cuts, cuts[1:])]


def arrow_profiles(table) -> list:
    """(split name, profile) for every split of the table."""
    out = []
    for name, batches in batch_splits(table):
        profiler = kelvo_core.ArrowProfiler("t", table.num_rows)
        for batch in batches:
            schema_capsule, array_capsule = batch.__arrow_c_array__()
            profiler.consume_batch(_capsule_pointer(schema_capsule, b"arrow_schema"),
                                   _capsule_pointer(array_capsule, b"arrow_array"))
        out.append((name, profiler.finalize()))
    return out


def same(a, b) -> bool:
    """== with NaN equal to NaN, field by field for dicts."""
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b


def rel_close(actual, expected, rel):
    return math.isclose(actual, expected, rel_tol=rel, abs_tol=0.0)


# --- NaN and the infinities ----------------------------------------------------------------------

# The finite part: skewed, so that skewness and kurtosis are far from 0 when nothing else is there.
FINITE = [1.5, 2.25, 0.5, 7.75, 3.0, 2.5, 11.0, 0.25, 4.5, 1.75, 6.0, 2.0, 3.5, 0.75, 9.25, 1.0,
          5.5, 2.75, 1.25, 13.5, 0.5, 3.25, 2.0, 4.0, 1.5, 8.0, 0.25, 2.5, 3.75, 1.0]

# (name, {row: CSV field}, mean, min, max): the fields replace finite values at those rows.
NON_FINITE_CASES = [
    ("inf", {7: "inf"}, INF, 0.25, INF),
    ("inf at both ends", {0: "inf", 29: "inf"}, INF, 0.25, INF),
    ("-inf", {12: "-inf"}, -INF, -INF, 13.5),
    ("both infinities", {3: "inf", 22: "-inf"}, NAN, -INF, INF),
    ("-nan", {15: "-nan"}, NAN, 0.25, 13.5),
    ("-nan and inf", {1: "-nan", 26: "inf"}, NAN, 0.25, INF),
    ("-nan and -inf", {9: "-inf", 20: "-nan"}, NAN, -INF, 13.5),
    ("overflowing text", {5: "1e999", 17: "-1e999"}, NAN, -INF, INF),
    ("overflowing text, one sign", {5: "1e999", 17: "Infinity"}, INF, 0.25, INF),
]


def non_finite_column(replaced: dict) -> list[str]:
    return [replaced.get(i, repr(v)) for i, v in enumerate(FINITE)]


def check_non_finite(x, mean, lo, hi, nulls=1):
    n = len(FINITE) - nulls
    assert (x.type_str, x.non_null_count, x.null_count) == ("float", n, nulls)
    assert same(x.mean, mean)
    assert math.isnan(x.variance) and math.isnan(x.stddev)
    assert (x.skewness, x.kurtosis) == (0.0, 0.0)
    assert (x.val_min, x.val_max) == (lo, hi)
    assert x.unique_approx <= n


def check_finite(y, values):
    """y against numpy and scipy on the same values."""
    v = np.array(values, dtype=np.float64)
    assert rel_close(y.mean, float(np.mean(v.astype(np.longdouble))), 1e-15)
    assert rel_close(y.stddev, float(np.std(v, ddof=1)), 1e-14)
    assert rel_close(y.skewness, float(stats.skew(v, bias=False)), 1e-12)
    assert rel_close(y.kurtosis, float(stats.kurtosis(v, bias=False)), 1e-12)
    assert (y.val_min, y.val_max) == (v.min(), v.max())


@pytest.mark.parametrize(("name", "replaced", "mean", "lo", "hi"), NON_FINITE_CASES, ids=[c[0] for c in NON_FINITE_CASES])
def test_csv_non_finite_fields_at_every_range_count(write_csv, profile_values, name, replaced, mean, lo, hi):
    # Row 10 of x is the null token "nan", which must stay a null beside the NaN "-nan".
    x = non_finite_column(replaced)
    x[10] = "nan"
    y = [repr(v * 3 - 1) for v in FINITE]
    path = write_csv("x,y\n" + "".join(f"{a},{b}\n" for a, b in zip(x, y)))
    profiles = csv_profiles(path)
    first = profile_values(profiles[0])["columns"]
    for ranges, p in zip(RANGES, profiles):
        px, py = p.columns
        check_non_finite(px, mean, lo, hi)
        check_finite(py, [v * 3 - 1 for v in FINITE])
        # x's published fields do not round, so every range count gives them exactly.
        assert same(profile_values(p)["columns"][0], first[0]), ranges


@pytest.mark.parametrize(("name", "replaced", "mean", "lo", "hi"), NON_FINITE_CASES, ids=[c[0] for c in NON_FINITE_CASES])
def test_arrow_non_finite_values_in_every_split(write_csv, profile_values, name, replaced, mean, lo, hi):
    x = [float(v) for v in non_finite_column(replaced)]
    x[10] = None
    table = pa.table({"x": pa.array(x, pa.float64()), "y": pa.array([v * 3 - 1 for v in FINITE], pa.float64())})
    profiles = arrow_profiles(table)
    first = profile_values(profiles[0][1])["columns"][0]
    for split, p in profiles:
        px, py = p.columns
        check_non_finite(px, mean, lo, hi)
        check_finite(py, [v * 3 - 1 for v in FINITE])
        assert same(profile_values(p)["columns"][0], first), split

    # The same cells as CSV give the same column, null token and all.
    cells = non_finite_column(replaced)
    cells[10] = "nan"
    via_csv = kelvo_core._profile_csv(write_csv("x\n" + "".join(c + "\n" for c in cells)), 3)
    assert same(profile_values(via_csv)["columns"][0], first)


def test_one_kind_of_value_only():
    cases = [
        ([INF, INF, INF], INF, INF, INF),
        ([-INF, None, -INF], -INF, -INF, -INF),
        ([INF], INF, INF, INF),
    ]
    for values, mean, lo, hi in cases:
        table = pa.table({"x": pa.array(values, pa.float64())})
        for split, p in arrow_profiles(table):
            c = p.columns[0]
            assert (c.mean, c.val_min, c.val_max) == (mean, lo, hi), (values, split)
            # Fewer than two values keep a variance of 0.0; more make it NaN.
            if c.non_null_count < 2:
                assert (c.variance, c.stddev) == (0.0, 0.0)
            else:
                assert math.isnan(c.variance) and math.isnan(c.stddev)
    # NaN is never an extreme: a column of nothing else has none.
    for split, p in arrow_profiles(pa.table({"x": pa.array([NAN, None, NAN], pa.float64())})):
        c = p.columns[0]
        assert math.isnan(c.mean) and (c.val_min, c.val_max, c.range) == (0.0, 0.0, 0.0), split


def test_sum_past_the_double_range_keeps_the_mean(write_csv):
    values = [(1.0 + 0.02 * (i % 37)) * 1e308 for i in range(100)]
    want = float(sum(Fraction(v) for v in values) / len(values))
    path = write_csv("x\n" + "".join(repr(v) + "\n" for v in values))
    arrow = [p for _, p in arrow_profiles(pa.table({"x": pa.array(values, pa.float64())}))]
    for p in csv_profiles(path) + arrow:
        c = p.columns[0]
        assert rel_close(c.mean, want, 1e-15)
        assert (c.val_min, c.val_max) == (1e308, max(values))
        assert c.variance == INF  # about 4e614: past the range, but not unknown


# --- moments far from zero -----------------------------------------------------------------------


def faint_skew_far_from_zero(seed: int) -> np.ndarray:
    """604 values about 1e7 with unit spread and a skewness of a few 1e-4."""
    rng = np.random.default_rng(seed)
    z = rng.standard_normal(302)
    u = np.concatenate([z, -z])  # no skew at all, until the square term adds a faint one
    x = 1e7 + u + 6e-5 * (u * u - 1.0)
    rng.shuffle(x)
    return x


def exact_moments(values) -> tuple[float, float, float]:
    """Mean, stddev and skewness (sample-adjusted) from exact rational sums."""
    n = len(values)
    exact = [Fraction(float(v)) for v in values]
    mean = sum(exact) / n
    m2 = sum((v - mean) ** 2 for v in exact)
    m3 = sum((v - mean) ** 3 for v in exact)
    variance = float(m2 / (n - 1))
    return float(mean), math.sqrt(variance), n / ((n - 1) * (n - 2)) * float(m3) / variance ** 1.5


@pytest.mark.parametrize("seed", [0, 4, 5])
def test_faint_skew_far_from_zero_on_both_roads(write_csv, seed):
    values = faint_skew_far_from_zero(seed)
    mean, stddev, skewness = exact_moments(values)
    assert 1e-4 < abs(skewness) < 1e-3 and mean / stddev > 5e6
    # Sums about a rounded mean were off by 1e-7 to 4e-5 here, depending on the split.
    path = write_csv("x\n" + "".join(repr(float(v)) + "\n" for v in values))
    results = [(f"{r} ranges", p) for r, p in zip(RANGES, csv_profiles(path))]
    results += arrow_profiles(pa.table({"x": pa.array(values, pa.float64())}))
    for split, p in results:
        c = p.columns[0]
        assert rel_close(c.skewness, skewness, 1e-9), (split, c.skewness, skewness)
        assert rel_close(c.stddev, stddev, 1e-14), split
        assert rel_close(c.mean, mean, 1e-15), split


# --- distinct count ------------------------------------------------------------------------------


def test_distinct_count_never_above_the_values(write_csv):
    # The sketch estimates 1011 distinct values for these 1000 (see the C++ profile tests);
    # every tenth row is also null, which does not count.
    values = list(range(24000, 25000))
    cells = []
    for i, v in enumerate(values):
        cells.append(str(v))
        if i % 10 == 0:
            cells.append("NA")
    path = write_csv("x\n" + "".join(c + "\n" for c in cells))
    arrow_cells = [None if c == "NA" else int(c) for c in cells]
    results = [(f"{r} ranges", p) for r, p in zip(RANGES, csv_profiles(path))]
    for arrow_type in (pa.int64(), pa.float64()):
        results += arrow_profiles(pa.table({"x": pa.array(arrow_cells, arrow_type)}))
    for split, p in results:
        c = p.columns[0]
        assert (c.non_null_count, c.null_count) == (1000, 100), split
        assert c.unique_approx == 1000, split
        assert c.unique_pct == 100.0, split
        assert c.is_high_cardinality and not c.is_constant, split


def test_columns_past_a_merge_block_take_every_range(write_csv):
    # 150 columns: the ranges' partials are folded in blocks of columns side by side, and
    # every column, the last block's too, must hold every row of every range.
    rng = np.random.default_rng(150)
    rows, ncols = 400, 150
    columns = {}
    for c in range(ncols):
        kind = c % 3
        if kind == 0:
            values = [None if rng.random() < 0.1 else int(v) for v in rng.integers(-500, 500, rows)]
        elif kind == 1:
            values = [float(v) for v in rng.normal(c, 1 + c, rows)]
        else:
            values = ["t" * int(n) for n in rng.integers(1, 9, rows)]
        columns[f"c{c}"] = values
    lines = [",".join(columns)]
    for r in range(rows):
        lines.append(",".join("" if col[r] is None else str(col[r]) if not isinstance(col[r], float) else repr(col[r])
                              for col in columns.values()))
    path = write_csv("\n".join(lines) + "\n")
    profiles = csv_profiles(path)
    for c, (name, values) in enumerate(columns.items()):
        present = [v for v in values if v is not None]
        for ranges, p in zip(RANGES, profiles):
            col = p.columns[c]
            how = (name, ranges)
            assert (col.non_null_count, col.null_count) == (len(present), rows - len(present)), how
            assert col.unique_approx == profiles[0].columns[c].unique_approx, how
            if c % 3 == 2:
                lengths = [len(v) for v in present]
                assert (col.min_str_len, col.max_str_len) == (min(lengths), max(lengths)), how
                assert rel_close(col.mean_str_len, sum(lengths) / len(lengths), 1e-12), how
            else:
                v = np.array(present, dtype=np.float64)
                assert (col.val_min, col.val_max) == (v.min(), v.max()), how
                # Relative to the values' size: an int column's mean lies near 0.
                exact = float(np.mean(v.astype(np.longdouble)))
                assert abs(col.mean - exact) <= 1e-14 * float(np.mean(np.abs(v))), how
