"""ostra.alerts: each kind on hand-built columns at and around its threshold, and on real
files against what the data says, computed here independently."""

from __future__ import annotations

import math

import numpy as np
import pytest
from scipy import stats

import kelvo_core
import ostra
from ostra.alert import KINDS
from ostra.result import result_from_core

from conftest import make_column, make_pair, make_profile

RANGES = (1, 2, 3, 8)
INF, NAN = math.inf, math.nan


@pytest.mark.parametrize(
    "column, expected",
    [
        (make_column(nulls=20, distinct=5), []),  # 20 % is not more than 20 %
        (make_column(nulls=21, distinct=5), ["many_nulls"]),
        (make_column(rows=10, nulls=10, distinct=0), ["many_nulls", "constant"]),
        (make_column(distinct=1), ["constant"]),
        (make_column(rows=1), ["constant"]),  # one value: constant, neither a key nor high cardinality
        (make_column(distinct=91), ["high_cardinality"]),
        (make_column(distinct=90), []),
        (make_column(distinct=100), ["likely_key"]),  # a key is the stronger word for high cardinality
        (make_column(type_str="str", distinct=100), ["likely_key"]),
        (make_column(nulls=50, distinct=50), ["many_nulls", "likely_key"]),
        (make_column(distinct=99), ["high_cardinality"]),
        # Measurements with no repeat are neither keys nor worth an alert for their many values.
        (make_column(type_str="float", distinct=100), []),
        (make_column(type_str="datetime", distinct=91), []),
        (make_column(type_str="bool", distinct=2, rows=2), []),
        (make_column(type_str="str", distinct=91), ["high_cardinality"]),
        (make_column(distinct=5, skewness=2.01), ["skewed"]),
        (make_column(distinct=5, skewness=-3.5), ["skewed"]),
        (make_column(distinct=5, skewness=2.0), []),
        (make_column(type_str="bool", distinct=2, skewness=5.0), []),  # rare trues are not a tail
        (make_column(type_str="float", distinct=5, skewness=NAN, mean=NAN, val_max=INF), ["infinite", "nan"]),
        (make_column(type_str="float", distinct=5, mean=INF, val_max=INF), ["infinite"]),
        (make_column(type_str="float", distinct=5, mean=-INF, val_min=-INF), ["infinite"]),
        # Both infinities make the mean NaN by themselves: no NaN value need be there.
        (make_column(type_str="float", distinct=5, mean=NAN, val_min=-INF, val_max=INF), ["infinite"]),
        (make_column(type_str="float", distinct=5, mean=NAN, val_min=1.0, val_max=2.0), ["nan"]),
        (make_column(type_str="str", distinct=5, mean=NAN), []),
    ],
)
def test_column_alerts_at_their_thresholds(column, expected):
    got = ostra.alerts(make_profile([make_column("before", distinct=50), column]))
    assert [a.kind for a in got] == expected
    assert all(a.columns == (column.name,) and a.position == 1 and a.reason for a in got)
    assert all(a.words == KINDS[a.kind] for a in got)


def test_alert_reasons_name_their_figures():
    p = make_profile(
        [make_column("n", nulls=30, distinct=30), make_column("k", distinct=100), make_column("s", distinct=5, skewness=3.25)],
        [make_pair("n", "k", 0.95, rows=29), make_pair("n", "s", -0.8, rows=30), make_pair("k", "s", 0.75, rows=0)],
        short_rows=2, long_rows=1,
    )
    got = [(a.kind, a.columns, a.position, a.reason) for a in ostra.alerts(p)]
    assert got == [
        ("ragged_rows", (), None, "2 rows with fewer fields than the header (the missing fields count as nulls); "
                                  "1 row with more fields than the header (the extra fields are not profiled)"),
        ("many_nulls", ("n",), 0, "30.0% of the rows are null (30 of 100)"),
        ("likely_key", ("k",), 1, "every one of its 100 values is distinct (estimated): "
                                  "probably an identifier rather than a measurement"),
        ("skewed", ("s",), 2, "skewness +3.25: a long tail to the right (a few large values); "
                              "the median describes it better than the mean"),
        # 30 rows are enough; 0 rows is a count that is not known.
        ("few_rows", ("n", "k"), 0, "r = +0.950 over only 29 rows: on fewer than 30 rows a strong r can arise by chance"),
    ]
    assert ostra.alerts(make_profile([])) == []


def _csv_cell(value) -> str:
    if value is None:
        return ""
    if isinstance(value, float) and math.isnan(value):
        return "-nan"  # "nan" reads as a null, "-nan" as a NaN value
    return str(value)


def _expected_alerts(columns: dict[str, tuple[str, list]], p: ostra.DatasetProfile) -> set[tuple[str, tuple[str, ...]]]:
    """The alerts the data calls for, from its values; only the distinct count is the
    profile's: a column with no repeat is called a key when its estimate shows none."""
    rows = p.num_rows
    out = set()
    for name, (kind, cells) in columns.items():
        values = [v for v in cells if v is not None]
        if (rows - len(values)) * 5 > rows:
            out.add(("many_nulls", (name,)))
        distinct = {("nan",) if isinstance(v, float) and math.isnan(v) else v for v in values}
        if len(distinct) <= 1:
            out.add(("constant", (name,)))
        elif kind in ("int", "str") and len(distinct) == len(values) and (
                p[name].distinct_count is not None or p[name].unique_approx == len(values)):
            # Counted exactly while few; beyond that only an estimate that says so is taken.
            out.add(("likely_key", (name,)))
        elif kind in ("int", "str") and len(distinct) * 10 > len(values) * 9:
            out.add(("high_cardinality", (name,)))
        if kind in ("int", "float") and values:
            finite = [v for v in values if math.isfinite(v)]
            if len(finite) >= 3 and abs(stats.skew(finite, bias=False)) > 2:
                out.add(("skewed", (name,)))
            if any(math.isinf(v) for v in values):
                out.add(("infinite", (name,)))
            if any(math.isnan(v) for v in values):
                out.add(("nan", (name,)))
            if p[name].zeros is not None and len(distinct) > 1 and sum(v == 0 for v in values) * 10 > len(values):
                out.add(("many_zeros", (name,)))
    numeric = [n for n, (kind, _) in columns.items() if kind in ("int", "float")]
    for i, a in enumerate(numeric):
        for b in numeric[i + 1:]:
            both = [(x, y) for x, y in zip(columns[a][1], columns[b][1])
                    if x is not None and y is not None and math.isfinite(x) and math.isfinite(y)]
            if len(both) > 2:
                r = np.corrcoef(np.array(both).T)[0, 1]
                if abs(r) >= 0.7 and len(both) < 30:
                    out.add(("few_rows", (a, b)))
    return out


def _table(rows: int) -> dict[str, tuple[str, list]]:
    return {
        "id": ("int", list(range(1, rows + 1))),
        "code": ("str", [f"k{i:04d}" for i in range(rows)]),
        "pairs": ("int", [i // 2 for i in range(rows)]),
        "measure": ("float", [i * 0.37 + (i % 3) * 0.01 for i in range(rows)]),
        "sparse": ("int", [None if i % 3 == 0 else i % 7 for i in range(rows)]),
        "flat": ("str", ["x"] * rows),
        "tail": ("int", [1000 if i % 40 == 7 else i % 3 for i in range(rows)]),
        "odd": ("float", [INF if i == 5 else NAN if i == 9 else float(i % 4) for i in range(rows)]),
        # Values on 12 rows only, following id: a strong r on few rows.
        "few": ("float", [i * 2.0 + 1 if i % 10 == 0 else None for i in range(rows)]),
    }


@pytest.mark.parametrize("ranges", RANGES)
def test_csv_alerts_are_what_the_data_says(tmp_path, ranges):
    rows = 120
    columns = _table(rows)
    path = tmp_path / "data.csv"
    lines = [",".join(columns)] + [",".join(_csv_cell(cells[i]) for _, cells in columns.values()) for i in range(rows)]
    path.write_text("\n".join(lines) + "\n")
    p = result_from_core(*kelvo_core._scan_csv(str(path), ranges, extended=True))
    assert [c.type_str for c in p.columns] == [kind for kind, _ in columns.values()]
    got = ostra.alerts(p)
    assert {(a.kind, a.columns) for a in got} == _expected_alerts(columns, p)
    assert {("few_rows", ("id", "few")), ("likely_key", ("code",))} <= {(a.kind, a.columns) for a in got}
    # The table's first, then the columns' in column order, then the pairs'.
    order = [(len(a.columns) == 2, a.position if len(a.columns) == 1 else 0) for a in got]
    assert order == sorted(order)
    for a in got:
        if len(a.columns) == 1:
            assert p.columns[a.position].name == a.columns[0]
        else:
            pair = p.correlations[a.position]
            assert (pair.col_a, pair.col_b) == a.columns


@pytest.mark.parametrize("ranges", RANGES)
def test_csv_ragged_rows_are_an_alert_of_the_table(write_csv, ranges):
    path = write_csv("a,b,c\n1,2,3\n4,5\n6,7,8,9\n10\n" + "1,2,3\n" * 20)
    got = ostra.alerts(result_from_core(*kelvo_core._scan_csv(path, ranges)))
    assert got[0].kind == "ragged_rows" and got[0].columns == () and got[0].position is None
    assert got[0].reason.startswith("2 rows with fewer fields than the header") and "; 1 row with more fields" in got[0].reason
    assert not any(a.kind == "ragged_rows" for a in got[1:])


@pytest.mark.parametrize("batch", [1, 7, 50, 120])
def test_arrow_alerts_are_what_the_data_says(batch):
    pa = pytest.importorskip("pyarrow")
    rows = 120
    columns = _table(rows)
    types = {"int": pa.int64(), "float": pa.float64(), "str": pa.string()}
    table = pa.table({name: pa.array(cells, types[kind]) for name, (kind, cells) in columns.items()})
    p = ostra.profile(pa.Table.from_batches(table.to_batches(max_chunksize=batch)), progress=False)
    got = ostra.alerts(p)
    assert {(a.kind, a.columns) for a in got} == _expected_alerts(columns, p)
    assert not any(a.kind == "ragged_rows" for a in got)  # nothing is known of ragged rows
