"""Pearson r of every reported pair against an exact reference over the rows the pair shares.

Each table goes through the CSV road at 1, 2, 3 and 8 byte ranges and through ArrowProfiler in
several batch splits; a pair is reported exactly when its exact |r| is at least 0.7, with r
within 1e-9 of the exact value, whatever either column holds on the rows the other lacks.
"""

from __future__ import annotations

import ctypes
import math
from fractions import Fraction

import pytest

import kelvo_core

pa = pytest.importorskip("pyarrow")

THRESHOLD = 0.7
RANGES = (1, 2, 3, 8)


def exact_r(xs, ys):
    """r over the rows where both values are present, in exact rational arithmetic.

    NaN below two rows or with a non-finite shared value; 0.0 when a side is constant.
    """
    rows = [(x, y) for x, y in zip(xs, ys) if x is not None and y is not None]
    if len(rows) < 2 or any(not math.isfinite(v) for row in rows for v in row):
        return math.nan
    fx = [Fraction(x) for x, _ in rows]
    fy = [Fraction(y) for _, y in rows]
    mx, my = sum(fx) / len(fx), sum(fy) / len(fy)
    sxx = sum((x - mx) ** 2 for x in fx)
    syy = sum((y - my) ** 2 for y in fy)
    if sxx == 0 or syy == 0:
        return 0.0
    sxy = sum((x - mx) * (y - my) for x, y in zip(fx, fy))
    return math.copysign(math.sqrt(sxy * sxy / (sxx * syy)), sxy)


def expected_pairs(table):
    """(a, b) -> exact r for the pairs that must be reported."""
    names = list(table)
    out = {}
    for i, a in enumerate(names):
        for b in names[i + 1:]:
            r = exact_r(table[a], table[b])
            if math.isnan(r):
                continue
            # A case right at the threshold would test rounding, not the pair sums.
            assert abs(abs(r) - THRESHOLD) > 1e-6, (a, b, r)
            if abs(r) >= THRESHOLD:
                out[(a, b)] = r
    return out


def check(profile, table, how):
    reported = {(c.col_a, c.col_b): c.r for c in profile.correlations}
    expected = expected_pairs(table)
    assert set(reported) == set(expected), how
    for pair, r in expected.items():
        assert abs(reported[pair] - r) <= 1e-9, (how, pair, reported[pair], r)


def csv_text(table):
    names = list(table)
    lines = [",".join(names)]
    for row in zip(*table.values()):
        lines.append(",".join("" if v is None else (repr(v) if math.isfinite(v) else ("1e999" if v > 0 else "-1e999"))
                              for v in row))
    return "\n".join(lines) + "\n"


def batch_splits(n):
    """Row bounds of the batches: one batch, batches of 1, 2 and 3 rows, and uneven cuts."""
    yield [0, n]
    for size in (1, 2, 3):
        yield list(range(0, n, size)) + [n]
    yield sorted({0, 1, min(n, 5), n // 2, max(0, n - 1), n})


_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def arrow_profile(table, bounds):
    """The table as float64 columns (None as null, NaN as a value), handed over in batches at `bounds`."""
    batch = pa.record_batch({name: pa.array(values, pa.float64()) for name, values in table.items()})
    profiler = kelvo_core.ArrowProfiler("t", len(batch))
    for start, stop in zip(bounds, bounds[1:]):
        schema, array = batch.slice(start, stop - start).__arrow_c_array__()
        profiler.consume_batch(_capsule_pointer(schema, b"arrow_schema"), _capsule_pointer(array, b"arrow_array"))
    return profiler.finalize()


# --- tables ----------------------------------------------------------------------------------------


def far_first_x():
    return {"x": [100000000.0, 1.0, 2.0, 3.0, 4.0], "y": [None, 2.0, 4.1, 5.9, 8.2]}


def far_first_y():
    xs = [None] + [float(i) for i in range(1, 41)]
    ys = [1e9] + [2.0 * i + 0.3 * ((i * 7) % 5 - 2) for i in range(1, 41)]
    return {"x": xs, "y": ys}


def weak_pairs_behind_far_first_values():
    # Exact r near 0.05 on the shared rows: a far first value must not make it look strong.
    xs, ys, zs = [1e10, None], [None, -3e12], [5.0, 5.0]
    for i in range(60):
        xs.append(float(i % 7) + 0.5 * (i % 3))
        ys.append(float((i * 5) % 11) + 0.01 * i)
        zs.append(float((i * 3) % 13) - 0.02 * i)
    return {"x": xs, "y": ys, "z": zs}


def first_value_near_1e18():
    xs, ys = [999999999999998592.0], [None]
    for i in range(80):
        xs.append(1000.0 + 3.0 * i + 40.0 * math.sin(0.9 * i))
        ys.append(-6.0 * i + 20.0 * math.cos(1.3 * i))
    return {"x": xs, "y": ys}


def far_and_tiny_values_off_the_shared_rows():
    # Columns related on the rows they share; on rows of one column alone, values from
    # 1e-300 to 1e300 of both signs.
    far = [1e5, -1e10, 1e100, -1e200, 1e300, 1e-300, -3e-310, -1e300]
    xs, ys, zs = [], [], []
    for i in range(64):
        if i % 4 == 0:
            xs.append(far[(i // 4) % len(far)])
            ys.append(None)
            zs.append(None)
        elif i % 4 == 2:
            xs.append(None)
            ys.append(-far[(i // 4 + 3) % len(far)])
            zs.append(None)
        t = float(i)
        xs.append(0.5 * t + 0.3 * math.sin(t))
        ys.append(-1.5 * t + math.cos(1.7 * t))
        zs.append(0.01 * t * t - math.sin(0.3 * t))
    return {"x": xs, "y": ys, "z": zs}


def constant_over_the_shared_rows():
    xs, ys, zs = [], [], []
    for i in range(40):
        alone = i % 5 == 0
        xs.append(1e300 if alone else 0.1)
        ys.append(None if alone else i * 0.37 + (i % 3))
        zs.append(None if alone else i * 0.74 + (i % 3) * 2.0 + 0.01 * (i % 2))
    return {"x": xs, "y": ys, "z": zs}


TABLES = {
    "far first x": far_first_x,
    "far first y": far_first_y,
    "weak pairs behind far first values": weak_pairs_behind_far_first_values,
    "first value near 1e18": first_value_near_1e18,
    "far and tiny values off the shared rows": far_and_tiny_values_off_the_shared_rows,
    "constant over the shared rows": constant_over_the_shared_rows,
}


@pytest.mark.parametrize("name", TABLES)
def test_csv_ranges_report_the_exact_r(name, write_csv):
    table = TABLES[name]()
    path = write_csv(csv_text(table))
    for ranges in RANGES:
        check(kelvo_core._profile_csv(path, ranges), table, f"{name}, {ranges} ranges")


@pytest.mark.parametrize("name", TABLES)
def test_arrow_batches_report_the_exact_r(name):
    table = TABLES[name]()
    n = len(next(iter(table.values())))
    for bounds in batch_splits(n):
        check(arrow_profile(table, bounds), table, f"{name}, batches {bounds[:6]}...")


def test_the_first_example_has_its_worked_out_r(write_csv):
    path = write_csv(csv_text(far_first_x()))
    for ranges in RANGES:
        [pair] = kelvo_core._profile_csv(path, ranges).correlations
        assert abs(pair.r - 0.99899229802376) < 1e-12
    for bounds in batch_splits(5):
        [pair] = arrow_profile(far_first_x(), bounds).correlations
        assert abs(pair.r - 0.99899229802376) < 1e-12


def non_finite_table(bad):
    # x and y agree perfectly but share one non-finite value; the other pairs meet
    # non-finite values only on rows where one of their columns is missing.
    n = 30
    xs = [float(i) for i in range(n)]
    ys = [2.0 * i + 1.0 for i in range(n)]
    zs = [-3.0 * i + (i % 2) for i in range(n)]
    xs[7], zs[7] = bad, None
    ys[19], xs[19], zs[19] = bad, None, None
    zs[23], xs[23], ys[23] = bad, None, None
    return {"x": xs, "y": ys, "z": zs}


def assert_only_x_y_dropped(profile, how):
    assert {(c.col_a, c.col_b) for c in profile.correlations} == {("x", "z"), ("y", "z")}, how


def test_non_finite_shared_values_drop_the_pair_on_the_csv_road(write_csv):
    # Infinities are written as 1e999 and -1e999; a NaN cell reads as a null in a CSV.
    for bad in (math.inf, -math.inf):
        table = non_finite_table(bad)
        path = write_csv(csv_text(table))
        for ranges in RANGES:
            p = kelvo_core._profile_csv(path, ranges)
            assert_only_x_y_dropped(p, (bad, ranges))
            check(p, table, f"{bad}, {ranges} ranges")


def test_non_finite_shared_values_drop_the_pair_on_the_arrow_road():
    for bad in (math.nan, math.inf, -math.inf):
        table = non_finite_table(bad)
        for bounds in batch_splits(30):
            p = arrow_profile(table, bounds)
            assert_only_x_y_dropped(p, (bad, bounds))
            check(p, table, f"{bad}, batches {bounds[:6]}")
