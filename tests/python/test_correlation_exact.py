"""Pearson r of every reported pair against an exact reference over the rows the pair shares.

Each table goes through the CSV road at 1, 2, 3 and 8 byte ranges and through ArrowProfiler in
several batch splits; a pair is reported exactly when its exact |r| is at least 0.7, with r
within 1e-9 of the exact value, whatever either column holds on the rows the other lacks.
"""

from __future__ import annotations

import ctypes
import math
import random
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


# --- wide tables: every pair of tens of columns, over blocks of many rows --------------------------

np = pytest.importorskip("numpy")


def wide_table(ncols: int, nrows: int, seed: int) -> dict[str, list[float | None]]:
    """Columns driven by three shared factors, so that many pairs correlate strongly, at scales
    from 1e-3 to 1e6: dense ones, ones with a few nulls, with half of their rows null and with
    nearly all null, and a constant one with nulls. On every 13th row one column alone holds a
    far or tiny value that no other column shares."""
    rng = np.random.default_rng(seed)
    factors = rng.standard_normal((nrows, 3))
    loadings = rng.normal(0.0, 1.0, (3, ncols))
    values = (factors @ loadings + 0.4 * rng.standard_normal((nrows, ncols))) * 10.0 ** rng.integers(-3, 7, ncols)
    missing = np.array([(0.0, 0.03, 0.5, 0.93)[c % 4] for c in range(ncols)])
    present = rng.random((nrows, ncols)) >= missing
    values[:, 5] = 0.25
    lone = [1e300, -1e300, 1e-300, 1e200, -3e-310]
    for r in range(7, nrows, 13):
        present[r] = False
        c = (r // 13) % ncols
        present[r, c] = True
        values[r, c] = lone[(r // 13) % len(lone)]
    return {f"c{c:02d}": [float(values[r, c]) if present[r, c] else None for r in range(nrows)]
            for c in range(ncols)}


def exact_rs(table: dict[str, list[float | None]]) -> dict[tuple[str, str], float]:
    """r of every pair over the rows both have, two-pass in numpy's long double; NaN below two rows,
    0.0 for a side constant over those rows."""
    names = list(table)
    columns = {name: np.array([np.nan if v is None else v for v in table[name]], dtype=np.longdouble)
               for name in names}
    out = {}
    for i, a in enumerate(names):
        for b in names[i + 1:]:
            shared = ~np.isnan(columns[a]) & ~np.isnan(columns[b])
            x, y = columns[a][shared], columns[b][shared]
            if len(x) < 2:
                out[(a, b)] = math.nan
                continue
            if (x == x[0]).all() or (y == y[0]).all():
                out[(a, b)] = 0.0
                continue
            dx, dy = x - x.mean(), y - y.mean()
            out[(a, b)] = float((dx * dy).sum() / np.sqrt((dx * dx).sum() * (dy * dy).sum()))
    return out


def strong_pairs(rs: dict[tuple[str, str], float]) -> dict[tuple[str, str], float]:
    """The pairs that must be reported, refusing a table with a pair too near the threshold."""
    for pair, r in rs.items():
        assert math.isnan(r) or abs(abs(r) - THRESHOLD) > 1e-6, (pair, r)
    return {pair: r for pair, r in rs.items() if not math.isnan(r) and abs(r) >= THRESHOLD}


def check_against(profile, expected: dict[tuple[str, str], float], how: str) -> None:
    reported = {(c.col_a, c.col_b): c.r for c in profile.correlations}
    assert set(reported) == set(expected), how
    for pair, r in expected.items():
        assert abs(reported[pair] - r) <= 1e-9, (how, pair, reported[pair], r)
    assert profile._pairs_computed, how


# Rows per range past one staged block (2048 rows) at 1 and 2 ranges; columns past a kernel's panel.
WIDE_TABLES = {"30 columns x 5000 rows": (30, 5000, 1), "60 columns x 400 rows": (60, 400, 2)}


@pytest.mark.parametrize("name", WIDE_TABLES)
def test_wide_tables_report_the_exact_r_at_every_split(name, write_csv):
    table = wide_table(*WIDE_TABLES[name])
    expected = strong_pairs(exact_rs(table))
    assert len(expected) > 20, "the table is meant to have many strong pairs"
    path = write_csv(csv_text(table))
    for ranges in RANGES:
        check_against(kelvo_core._profile_csv(path, ranges), expected, f"{name}, {ranges} ranges")
    n = len(next(iter(table.values())))
    for bounds in ([0, n], [0, 1, n // 3, n - 1, n], list(range(0, n, 997)) + [n]):
        check_against(arrow_profile(table, bounds), expected, f"{name}, batches {bounds[:6]}")


def test_quoted_line_breaks_where_ranges_begin_keep_the_exact_r(write_csv):
    # Every record ends with a quoted note whose second line reads like a record of far
    # values, so byte ranges tend to begin inside a note and misread that line as a row:
    # those ranges are read again from their real first record, and their pairs with them.
    table = wide_table(12, 900, 3)
    expected = strong_pairs(exact_rs(table))
    names = list(table)
    decoy = ",".join("9e9" if c % 2 else "-9e9" for c in range(len(names)))
    lines = [",".join(names + ["note"])]
    for row in zip(*table.values()):
        cells = ["" if v is None else repr(v) for v in row]
        lines.append(",".join(cells) + f',"a note, on\n{decoy}"')
    path = write_csv("\n".join(lines) + "\n")
    for ranges in RANGES:
        check_against(kelvo_core._profile_csv(path, ranges), expected, f"{ranges} ranges")


# --- the cap on the columns of the pair pass ----------------------------------------------------


def capped_csv() -> tuple[str, dict[str, list[float | None]]]:
    """Six float columns, a true/false column and a column of numbers on its first rows and
    text after: all eight take part in a first read's pair pass, six are numeric, and the
    ranges that met those numbers are read again for the column's kind (not for its pairs)."""
    table = wide_table(6, 240, 4)
    lines = [",".join(list(table) + ["flag", "code"])]
    for r, row in enumerate(zip(*table.values())):
        cells = ["" if v is None else repr(v) for v in row]
        lines.append(",".join(cells + ["true" if r % 3 else "false", str(r * 7 % 11) if r < 20 else f"x{r}"]))
    return "\n".join(lines) + "\n", table


@pytest.mark.parametrize("cap, computed", [(-1, True), (8, True), (6, True), (5, False), (1, False), (0, False)])
def test_pair_cap_on_the_csv_road(cap, computed, write_csv):
    # A cap of 6 or 7 sees the bool and str columns take the pass past it in the first
    # read; as only six columns are numeric, the file is read again and every pair is there.
    text, table = capped_csv()
    expected = strong_pairs(exact_rs(table))
    assert expected
    path = write_csv(text)
    for ranges in RANGES:
        p = kelvo_core._profile_csv(path, ranges, max_pair_columns=cap)
        how = f"cap {cap}, {ranges} ranges"
        if computed:
            check_against(p, expected, how)
        else:
            assert p._pairs_computed is False and p.correlations == [], how
        assert [c.type_str for c in p.columns] == ["float"] * 6 + ["bool", "str"], how


@pytest.mark.parametrize("cap, computed", [(-1, True), (6, True), (5, False), (0, False)])
def test_pair_cap_on_the_arrow_road(cap, computed):
    table = wide_table(6, 240, 4)
    expected = strong_pairs(exact_rs(table))
    batch = pa.record_batch({name: pa.array(values, pa.float64()) for name, values in table.items()})
    profiler = kelvo_core.ArrowProfiler("t", len(batch))
    profiler._set_max_pair_columns(cap)
    for start in range(0, len(batch), 100):
        schema, array = batch.slice(start, 100).__arrow_c_array__()
        profiler.consume_batch(_capsule_pointer(schema, b"arrow_schema"), _capsule_pointer(array, b"arrow_array"))
    p = profiler.finalize()
    if computed:
        check_against(p, expected, f"cap {cap}")
    else:
        assert p._pairs_computed is False and p.correlations == []
    with pytest.raises(ValueError, match="before the first batch"):
        profiler._set_max_pair_columns(3)


def test_pair_cap_below_minus_one_is_refused(write_csv):
    path = write_csv("a,b\n1,2\n3,4\n")
    with pytest.raises(ValueError, match="max_pair_columns"):
        kelvo_core._profile_csv(path, 1, max_pair_columns=-2)
    with pytest.raises(ValueError, match="max_pair_columns"):
        kelvo_core.ArrowProfiler("t", 0)._set_max_pair_columns(-2)


def test_bool_tokens_before_the_numbers_of_a_column_take_part_in_its_pairs(write_csv):
    # y is true/false on its first rows and numbers later: an int column whose bool tokens
    # count as 1 and 0, in the pairs too, whichever ranges held them.
    n = 400
    xs = [float(i % 37) + 0.25 * (i % 5) for i in range(n)]
    ys = [float(x > 18.0) if i < 150 else float(int(x // 9.0)) for i, x in enumerate(xs)]
    zs = [-2.0 * x + (i % 3) for i, x in enumerate(xs)]
    table = {"x": xs, "y": ys, "z": zs}
    lines = ["x,y,z"]
    for i in range(n):
        y = ("true" if ys[i] else "false") if i < 150 else str(int(ys[i]))
        lines.append(f"{xs[i]!r},{y},{zs[i]!r}")
    path = write_csv("\n".join(lines) + "\n")
    expected = strong_pairs(exact_rs(table))
    assert ("x", "y") in expected
    for ranges in RANGES:
        p = kelvo_core._profile_csv(path, ranges)
        assert [c.type_str for c in p.columns] == ["float", "int", "float"]
        check_against(p, expected, f"{ranges} ranges")


def test_scans_of_one_file_agree_on_r_to_the_last_bit(write_csv):
    # Ranges fold their blocks concurrently; which thread gets there first must not move a
    # bit of r, nor so the order of two pairs whose r differ in their last bits.
    rng = random.Random(11)
    rows = ["a,b,c,d"]
    for i in range(60_000):
        x = rng.gauss(0, 1)
        rows.append(f"{x!r},{x + rng.gauss(0, 1e-9)!r},{x * 3 + rng.gauss(0, 1e-9)!r},{rng.gauss(0, 1)!r}")
    path = write_csv("\n".join(rows) + "\n")
    for ranges in (2, 3, 8):
        first = [(c.col_a, c.col_b, c.r) for c in kelvo_core._profile_csv(path, ranges).correlations]
        assert len(first) == 3
        for _ in range(8):
            assert [(c.col_a, c.col_b, c.r) for c in kelvo_core._profile_csv(path, ranges).correlations] == first
