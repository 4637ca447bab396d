"""ostra's result objects: built from the core's records, their JSON, pandas and HTML forms,
lookup by name, pickling, the package version, and the types a user's script sees."""

from __future__ import annotations

import copy
import dataclasses
import importlib.util
import html.parser
import json
import math
import os
import pickle
import re
import site
import statistics
import subprocess
import sys
import sysconfig
import textwrap
import tomllib
from importlib import metadata
from pathlib import Path

import pytest

import kelvo_core
import ostra
from ostra.report import HEADER
from ostra.result import result_from_core

from conftest import COLUMN_FIELDS, CORRELATION_FIELDS, DATASET_FIELDS, same_profile as same, split_free

RANGES = (1, 2, 3, 8)
MOMENTS = ("mean", "stddev", "variance", "skewness", "kurtosis", "val_min", "val_max", "range")
LENGTHS = ("min_str_len", "max_str_len", "mean_str_len")

# The optional one-value fields and properties of a column that to_pandas adds after the others.
PANDAS_EXTRAS = ("quantiles_exact", "zeros", "negatives", "nan_count", "infinite_count", "distinct_count",
                 "top_values_error", "median", "iqr")

# Columns whose extras are all there to see: zeros and negatives, NaN ("-nan"; "nan" is a
# null) and infinities, dates, text with a null.
EXTRAS_COLUMNS = {
    "x": ["0", "-3", "5", "0", "7", "-1", "2", "2", "9", "0"],
    "y": ["1.5", "-nan", "inf", "-2.5", "0.0", "-inf", "3.25", "-nan", "0.5", "4.0"],
    "d": ["2024-01-05", "2024-02-01", "2024-01-05", "2024-03-09", "2024-01-20", "2024-02-11", "2024-02-02",
          "2024-01-31", "2024-03-01", "2024-01-07"],
    "t": ["a", "b", "a", "", "c", "a", "b", "a", "d", "a"],
}
EXTRAS = ",".join(EXTRAS_COLUMNS) + "\n" + "".join(
    ",".join(values) + "\n" for values in zip(*EXTRAS_COLUMNS.values()))

# One column of each kind a CSV file gives; `nothing` holds nulls only.
KINDS = "i,f,b,s,nothing\n" + "".join(
    f"{n},{n * 0.5 if n % 4 else ''},{'true' if n % 3 else 'false'},{'x' * (n % 5) or 'NA'},\n" for n in range(1, 41)
)


# --- from the core's records ----------------------------------------------------------------------


@pytest.mark.parametrize("ranges", RANGES)
def test_results_carry_the_core_fields_at_every_split(write_csv, ranges):
    path = write_csv(KINDS + "".join(f"{n},{n},true,y,\n" for n in range(41, 3000)))
    core = kelvo_core._profile_csv(path, ranges)
    ours = result_from_core(core, None)
    assert type(ours) is ostra.DatasetProfile
    assert all(type(c) is ostra.ColumnProfile for c in ours.columns)
    assert all(type(c) is ostra.CorrelationResult for c in ours.correlations) and ours.correlations
    for field in DATASET_FIELDS:
        assert getattr(ours, field) == getattr(core, field), field
    for got, want in zip(ours.columns, core.columns, strict=True):
        assert [getattr(got, f) for f in COLUMN_FIELDS] == [getattr(want, f) for f in COLUMN_FIELDS]
    for got, want in zip(ours.correlations, core.correlations, strict=True):
        assert [getattr(got, f) for f in CORRELATION_FIELDS] == [getattr(want, f) for f in CORRELATION_FIELDS]
    # Without details: nothing known of ragged rows, and the rows behind r are the placeholder 0.
    assert (ours.short_rows, ours.long_rows) == (None, None)
    assert [c.rows for c in ours.correlations] == [0] * len(core.correlations)
    # The profile does not depend on the split, nor on the entry point.
    assert same(ours, result_from_core(kelvo_core._profile_csv(path, 1), None))
    with_details = result_from_core(*kelvo_core._scan_csv(path, ranges, extended=True))
    assert same(split_free(ostra.profile(path)), split_free(with_details))
    assert same(split_free(with_details), split_free(result_from_core(*kelvo_core._scan_csv(path, 1, extended=True))))
    assert same(ostra.profile(path, extended=False), result_from_core(*kelvo_core._scan_csv(path, ranges)))
    assert (with_details.short_rows, with_details.long_rows) == (0, 0)


@pytest.mark.parametrize("ranges", RANGES)
@pytest.mark.parametrize(
    "details, expected",
    [
        ({"short_rows": 3, "long_rows": 1, "pair_rows": [7, 5, 4]}, (3, 1, [7, 5, 4])),
        ({"short_rows": 0, "long_rows": 0}, (0, 0, [0, 0, 0])),
        ({"pair_rows": (9, 8, 7)}, (None, None, [9, 8, 7])),  # an Arrow source: no ragged rows
        ({"pair_rows": [1, 2]}, "2 pair row counts for 3 correlations"),
        ({"pair_rows": [1, 2, 3, 4]}, "4 pair row counts for 3 correlations"),
        ({"short_rows": -1}, "short_rows must hold counts"),
        ({"long_rows": True}, "long_rows must hold counts"),
        ({"pair_rows": [1, 2.0, 3]}, "pair_rows must hold counts"),
    ],
)
def test_details_map_onto_the_result(write_csv, ranges, details, expected):
    path = write_csv("a,b,c\n1,2,9\n2,4,7\n3,6,6\n4,8,2\n")
    core = kelvo_core._profile_csv(path, ranges)
    assert len(core.correlations) == 3
    if isinstance(expected, str):
        with pytest.raises(ValueError, match=r"^\[ostra\] .*" + expected):
            result_from_core(core, details)
        return
    p = result_from_core(core, details)
    assert (p.short_rows, p.long_rows, [c.rows for c in p.correlations]) == expected
    d = p.to_dict()
    assert (d["short_rows"], d["long_rows"], [c["rows"] for c in d["correlations"]]) == expected
    assert [(c.col_a, c.col_b) for c in p.correlations] == [(c.col_a, c.col_b) for c in core.correlations]


def arrow_results(table, splits):
    """result_from_core over the core's ArrowProfiler fed `table` cut into batches of `splits` rows."""
    from ostra import sources

    out = []
    for size in splits:
        profiler = kelvo_core.ArrowProfiler("t", table.num_rows)
        for batch in table.to_batches(max_chunksize=size):
            sources.consume(profiler, batch)
        out.append(result_from_core(profiler.finalize(), None))
    return out


def test_arrow_results_do_not_depend_on_the_split():
    pa = pytest.importorskip("pyarrow")
    n = 500
    table = pa.table({
        "n": pa.array([i % 17 for i in range(n)], pa.int64()),
        "twice": pa.array([2 * (i % 17) for i in range(n)], pa.int64()),
        "when": pa.array([None if i % 9 == 0 else i * 86400 for i in range(n)], pa.timestamp("s")),
        "label": pa.array([f"v{i % 5}" for i in range(n)], pa.string()),
    })
    results = arrow_results(table, (1, 7, 64, n))
    assert all(same(r, results[0]) for r in results[1:])
    p = results[0]
    assert [c.type_str for c in p.columns] == ["int", "int", "datetime", "str"]
    assert (p.short_rows, p.long_rows) == (None, None)
    when = p["when"].to_dict()
    assert all(when[k] is None for k in MOMENTS)
    assert (when["min_str_len"], when["max_str_len"]) == (len("1970-01-02 00:00:00"),) * 2


# --- plain values and JSON -------------------------------------------------------------------------


def test_to_dict_leaves_out_what_does_not_apply(write_csv):
    path = write_csv(KINDS)
    p = ostra.profile(path)
    d = p.to_dict()
    assert d["schema_version"] == 1 and d["ostra_version"] == ostra.__version__
    columns = {c["name"]: c for c in d["columns"]}
    assert list(columns) == ["i", "f", "b", "s", "nothing"]
    applies = {"i": MOMENTS, "f": MOMENTS, "b": MOMENTS, "s": LENGTHS, "nothing": ()}
    for name, column in columns.items():
        for field in MOMENTS + LENGTHS:
            value = column[field]
            if field in applies[name]:
                assert value == getattr(p[name], field), (name, field)
            else:
                assert value is None, (name, field)
    assert columns["nothing"]["unique_pct"] is None and columns["nothing"]["null_pct"] == 100.0
    # The values that remain are the data's, computed here independently.
    i_values = list(range(1, 41))
    assert columns["i"]["mean"] == pytest.approx(statistics.mean(i_values))
    assert columns["i"]["stddev"] == pytest.approx(statistics.stdev(i_values))
    f_values = [n * 0.5 for n in i_values if n % 4]
    assert columns["f"]["null_count"] == 40 - len(f_values)
    assert columns["f"]["mean"] == pytest.approx(statistics.mean(f_values))
    s_lengths = [n % 5 for n in i_values if n % 5]
    assert columns["s"]["mean_str_len"] == pytest.approx(statistics.mean(s_lengths))
    assert (columns["s"]["min_str_len"], columns["s"]["max_str_len"]) == (min(s_lengths), max(s_lengths))
    assert columns["b"]["mean"] == pytest.approx(sum(1 for n in i_values if n % 3) / 40)


def test_a_table_without_rows_has_no_percentages(write_csv):
    d = ostra.profile(write_csv("a,b\n")).to_dict()
    assert d["num_rows"] == 0 and d["overall_null_pct"] is None
    assert [(c["null_pct"], c["unique_pct"], c["mean"], c["max_str_len"]) for c in d["columns"]] == [(None,) * 4] * 2


def strict_json(text: str):
    def refuse(constant):
        raise AssertionError(f"not JSON: {constant}")

    return json.loads(text, parse_constant=refuse)


def test_json_is_valid_and_writes_non_finite_numbers_as_strings(write_csv):
    path = write_csv("x,y,z,w\n1,1,-inf,5\n-nan,inf,2,6\n3,2,,7\n")  # "nan" would be a null
    p = ostra.profile(path)
    text = p.to_json()
    assert "\n" not in text
    d = strict_json(text)
    assert strict_json(p.to_json(indent=2)) == d
    x, y, z, w = d["columns"]
    assert (x["mean"], x["stddev"], x["val_min"], x["val_max"]) == ("NaN", "NaN", 1.0, 3.0)
    assert (y["mean"], y["stddev"], y["val_max"], y["range"]) == ("Infinity", "NaN", "Infinity", "Infinity")
    assert (z["mean"], z["val_min"]) == ("-Infinity", "-Infinity")
    assert (w["mean"], w["stddev"]) == (6.0, 1.0)
    # Everything else reads back as to_dict has it.
    assert {k: v for k, v in d.items() if k != "columns"} == {k: v for k, v in p.to_dict().items() if k != "columns"}


def test_json_layout_is_the_documented_one(write_csv):
    d = strict_json(ostra.profile(write_csv("a,b\n1,2\n2,4\n3,7\n"), extended=False).to_json())
    assert list(d) == ["schema_version", "ostra_version", *DATASET_FIELDS[:9], "scan_time_ms", "is_sampled",
                       "short_rows", "long_rows", "pairs_computed", "columns", "correlations"]
    assert list(d["columns"][0]) == list(COLUMN_FIELDS)
    assert list(d["correlations"][0]) == ["col_a", "col_b", "r", "rows", "direction", "strength"]


# --- histograms, top values and quantiles: optional, written only when present ---------------------------


def with_distribution(column):
    """`column` with a histogram, top values and quantiles as the core could fill them."""
    return dataclasses.replace(
        column,
        histogram=ostra.Histogram([0, 0.5, 1.5, float("inf")], [4, 0, 2]),
        top_values=[ostra.ValueCount("7", 3), ostra.ValueCount("<&>", 1)],
        quantiles=[ostra.Quantile(0.25, 1.5), ostra.Quantile(0.5, float("nan"))],
    )


def test_optional_fields_are_written_only_when_present(write_csv):
    p = ostra.profile(write_csv(KINDS), extended=False)
    plain = strict_json(p.to_json())
    assert not any({"histogram", "top_values", "quantiles"} & set(c) for c in plain["columns"])
    filled = dataclasses.replace(p, columns=(with_distribution(p.columns[0]),) + p.columns[1:])
    d = strict_json(filled.to_json())
    assert d["schema_version"] == 1
    first = d["columns"][0]
    assert list(first) == list(COLUMN_FIELDS) + ["histogram", "top_values", "quantiles"]
    assert first["histogram"] == {"edges": [0.0, 0.5, 1.5, "Infinity"], "counts": [4, 0, 2]}
    assert first["top_values"] == [{"value": "7", "count": 3}, {"value": "<&>", "count": 1}]
    assert first["quantiles"] == [{"q": 0.25, "value": 1.5}, {"q": 0.5, "value": "NaN"}]
    # Everything else is as without them, and pandas keeps one scalar a cell.
    assert {k: v for k, v in first.items() if k in COLUMN_FIELDS} == plain["columns"][0]
    assert d["columns"][1:] == plain["columns"][1:]
    if importlib.util.find_spec("pandas"):
        assert list(filled.to_pandas().columns) == list(COLUMN_FIELDS) + list(PANDAS_EXTRAS)


def test_optional_fields_are_values(write_csv):
    column = ostra.profile(write_csv(KINDS), extended=False).columns[0]
    filled = with_distribution(column)
    # Lists are kept as tuples, so the record stays hashable and equal to its copies.
    assert type(filled.histogram.edges) is tuple and type(filled.top_values) is tuple and type(filled.quantiles) is tuple
    assert filled.histogram.edges == (0.0, 0.5, 1.5, math.inf)
    for other in (pickle.loads(pickle.dumps(filled)), copy.deepcopy(filled), with_distribution(column)):
        assert other == filled and hash(other) == hash(filled)
    assert filled != column and column.histogram is None
    assert dataclasses.replace(filled, top_values=(ostra.ValueCount("7", 2),)) != filled


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: ostra.Histogram([], []), "at least one bin"),
        (lambda: ostra.Histogram([0, 1], [1, 2]), "2 bins needs 3 edges, got 2"),
        (lambda: ostra.Histogram([0, 2, 1], [1, 2]), "increasing order"),
        (lambda: ostra.Histogram([0, float("nan"), 1], [1, 2]), "increasing order"),
        (lambda: ostra.Histogram([0, 1, 2], [1, -2]), "ints >= 0"),
        (lambda: ostra.Histogram([0, 1, 2], [1, True]), "ints >= 0"),
        (lambda: ostra.Histogram([0, 1, 2], [1, 2.0]), "ints >= 0"),
        (lambda: ostra.ValueCount("x", -1), "int >= 0"),
        (lambda: ostra.ValueCount(7, 1), TypeError("is text")),
        (lambda: ostra.Quantile(1.5, 0.0), "from 0 to 1, got 1.5"),
        (lambda: ostra.Quantile(float("nan"), 0.0), "from 0 to 1"),
    ],
)
def test_optional_fields_refuse_what_is_not_a_distribution(make, message):
    kind = type(message) if isinstance(message, Exception) else ValueError
    with pytest.raises(kind, match=r"^\[ostra\] .*" + re.escape(str(message))):
        make()


def test_names_that_are_not_utf8(tmp_path):
    raw = os.fsencode(str(tmp_path)) + b"/caf\xe9.csv"
    with open(raw, "wb") as f:
        f.write(b"caf\xe9,b\n1,2\n2,4\n3,6\n")
    (listed,) = os.listdir(tmp_path)
    path = os.path.join(str(tmp_path), listed)
    p = ostra.profile(path)
    # The core cannot decode the header's bytes; they stay visible as escapes.
    assert [c.name for c in p.columns] == ["caf\\xe9", "b"]
    assert [(c.col_a, c.col_b) for c in p.correlations] == [("caf\\xe9", "b")]
    text = p.to_json()
    text.encode("utf-8")  # no lone surrogate left in the text
    d = strict_json(text)
    assert (d["file_name"], d["file_path"]) == (listed, path)
    assert "caf\\xe9" in ostra.format_report(p)


# --- pandas, HTML --------------------------------------------------------------------------------------


def test_to_pandas_has_one_row_per_column(write_csv):
    pd = pytest.importorskip("pandas")
    path = write_csv(KINDS)
    p = ostra.profile(path)
    frame = p.to_pandas()
    assert list(frame.columns) == list(COLUMN_FIELDS) + list(PANDAS_EXTRAS)
    assert list(frame["name"]) == [c.name for c in p.columns]
    means = pd.read_csv(path, na_values=["NA"])[["i", "f"]].mean()
    assert frame.set_index("name").loc[["i", "f"], "mean"].tolist() == pytest.approx(means.tolist())
    by_name = frame.set_index("name")
    assert by_name["mean"].isna().tolist() == [False, False, False, True, True]
    assert by_name["max_str_len"].isna().tolist() == [True, True, True, False, True]
    assert str(frame["max_str_len"].dtype) == "Int64" and by_name.loc["s", "max_str_len"] == 4
    assert frame["has_high_nulls"].tolist() == [c.has_high_nulls for c in p.columns]


@pytest.mark.parametrize("ranges", RANGES)
def test_to_pandas_has_the_optional_counts_and_the_median(write_csv, ranges):
    pd = pytest.importorskip("pandas")
    np = pytest.importorskip("numpy")
    p = result_from_core(*kelvo_core._scan_csv(write_csv(EXTRAS), ranges, extended=True))
    frame = p.to_pandas().set_index("name")
    x = [int(v) for v in EXTRAS_COLUMNS["x"]]
    y = [float(v) for v in EXTRAS_COLUMNS["y"]]
    finite = [v for v in y if math.isfinite(v)]
    expected = {
        "x": {"quantiles_exact": True, "zeros": x.count(0), "negatives": sum(v < 0 for v in x),
              "distinct_count": len(set(x)), "top_values_error": 0,
              "median": np.median(x), "iqr": np.percentile(x, 75) - np.percentile(x, 25)},
        "y": {"quantiles_exact": True, "zeros": y.count(0.0), "negatives": sum(v < 0 for v in y),
              "nan_count": sum(math.isnan(v) for v in y), "infinite_count": sum(math.isinf(v) for v in y),
              "distinct_count": len({repr(v) for v in y}), "top_values_error": 0,
              "median": np.median(finite), "iqr": np.percentile(finite, 75) - np.percentile(finite, 25)},
        "d": {"distinct_count": len(set(EXTRAS_COLUMNS["d"])), "top_values_error": 0},
        "t": {"distinct_count": len(set(EXTRAS_COLUMNS["t"]) - {""}), "top_values_error": 0},
    }
    for name, fields in expected.items():
        for field in PANDAS_EXTRAS:
            got = frame.loc[name, field]
            if field not in fields:
                assert got is pd.NA or (isinstance(got, float) and math.isnan(got)), (name, field, got)
            elif field in ("median", "iqr"):
                assert got == pytest.approx(fields[field]), (name, field)
            else:
                assert got == fields[field], (name, field)
    assert {f: str(frame[f].dtype) for f in PANDAS_EXTRAS} == {
        "quantiles_exact": "boolean", "median": "float64", "iqr": "float64",
        **{f: "Int64" for f in PANDAS_EXTRAS if f not in ("quantiles_exact", "median", "iqr")}}
    # A count past 2**53 arrives whole: it does not pass through a float on its way.
    big = dataclasses.replace(p, columns=(dataclasses.replace(p.columns[0], zeros=2**60 + 1),) + p.columns[1:])
    assert big.to_pandas()["zeros"][0] == 2**60 + 1


class _Cells(html.parser.HTMLParser):
    def __init__(self) -> None:
        super().__init__()
        self.tags: set[str] = set()
        self.rows: list[list[str]] = []
        self.text = ""
        self._cell: list[str] | None = None

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag == "tr":
            self.rows.append([])
        if tag in ("td", "th"):
            self._cell = []

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self.rows[-1].append("".join(self._cell))
            self._cell = None

    def handle_data(self, data):
        self.text += data
        if self._cell is not None:
            self._cell.append(data)


def test_html_escapes_every_name(tmp_path):
    names = ["<script>alert(1)</script>", 'a&b "q" c', "<b>x</b>"]
    path = tmp_path / "x<y>&.csv"
    header = ",".join('"' + n.replace('"', '""') + '"' for n in names)
    path.write_text(header + "\n1,2,x\n2,4,y\n3,7,x\n")
    p = ostra.profile(path)
    assert [c.name for c in p.columns] == names and p.correlations
    page = p._repr_html_()
    assert "<script>" not in page and "<b>" not in page
    cells = _Cells()
    cells.feed(page)
    cells.close()
    assert cells.tags <= {"div", "p", "strong", "table", "thead", "tbody", "tr", "th", "td"}
    assert "x<y>&.csv" in cells.text
    rows = [r for r in cells.rows if len(r) == len(HEADER) and r[0] in names]
    assert [r[0] for r in rows] == names
    pair = next(r for r in cells.rows if r[:2] == names[:2])
    assert pair[2] == f"{p.correlations[0].r:+.3f}"


@pytest.mark.parametrize("ranges", RANGES)
def test_a_column_has_the_json_and_html_forms_of_the_profile(write_csv, ranges):
    path = write_csv(EXTRAS.replace(",t\n", ",<b>t</b> & co\n", 1))
    p = result_from_core(*kelvo_core._scan_csv(path, ranges, extended=True))
    whole = strict_json(p.to_json())
    for i, column in enumerate(p.columns):
        text = column.to_json()
        assert "\n" not in text
        assert strict_json(text) == whole["columns"][i]
        assert strict_json(column.to_json(indent=2)) == whole["columns"][i]
    y = strict_json(p["y"].to_json())
    assert (y["mean"], y["val_min"], y["val_max"], y["nan_count"]) == ("NaN", "-Infinity", "Infinity", 2)
    # In a notebook: the row the profile's own table shows for the column, under the same header.
    table = _Cells()
    table.feed(p._repr_html_())
    for column in p.columns:
        fragment = column._repr_html_()
        cells = _Cells()
        cells.feed(fragment)
        cells.close()
        assert cells.tags <= {"div", "table", "thead", "tbody", "tr", "th", "td"}
        assert cells.rows == [HEADER, next(r for r in table.rows if r[0] == column.name)]
    assert p.columns[3].name == "<b>t</b> & co" and "<b>" not in p.columns[3]._repr_html_()


def test_the_notebook_form_lists_the_strongest_pairs_only(write_csv):
    p = ostra.profile(write_csv("a,b\n1,2\n2,4\n3,7\n"))
    pair = p.correlations[0]
    for count in (3, 500, 501, 1234):
        # |r| all different (7919 is prime), in no order, of both signs.
        pairs = tuple(dataclasses.replace(pair, col_a=f"a{i}", col_b=f"b{i}",
                                          r=(0.7 + (i * 7919 % count) / (4 * count)) * (-1) ** i)
                      for i in range(count))
        cells = _Cells()
        cells.feed(dataclasses.replace(p, correlations=pairs)._repr_html_())
        cells.close()
        listed = [r for r in cells.rows if len(r) == 5 and r[0] != "column"]
        shown = min(count, 500)
        strongest = sorted(pairs, key=lambda c: abs(c.r), reverse=True)[:shown]
        assert sorted(r[0] for r in listed) == sorted(c.col_a for c in strongest)
        note = f"The 500 strongest of {count:,} pairs: {count - 500:,} more are left out here; to_json has them all."
        assert (note in cells.text) == (count > 500), cells.text[-200:]


def test_the_schema_text_names_every_optional_key_written(write_csv):
    d = ostra.profile(write_csv(EXTRAS)).to_dict()
    columns = d["columns"]
    written = {k for c in columns for k in c} - set(COLUMN_FIELDS)
    written |= {k for c in columns for v in c.get("top_values", []) for k in v}
    written |= {k for c in columns if "dates" in c for k in c["dates"]}
    written |= {k for c in columns if "quantiles" in c for q in c["quantiles"] for k in q}
    written |= {k for c in columns if "histogram" in c for k in c["histogram"]}
    assert {"zeros", "nan_count", "dates", "share", "quantiles_exact", "top_values_error"} <= written
    schema = ostra.result.__doc__
    assert [k for k in sorted(written) if f'"{k}"' not in schema] == []
    assert "does not compute" not in schema


# --- value semantics -------------------------------------------------------------------------------------


def test_pickled_and_copied_results_are_equal_even_with_nan(write_csv):
    p = ostra.profile(write_csv("x,y\n-nan,1\n2,2\n3,4\n"))
    assert math.isnan(p.columns[0].mean)
    for other in (pickle.loads(pickle.dumps(p)), copy.deepcopy(p)):
        assert other == p and hash(other) == hash(p)
        assert other is not p and other.columns[0] is not p.columns[0]
    assert dataclasses.replace(p, num_rows=4) != p
    assert p.columns[0] != p.columns[1]
    with pytest.raises(dataclasses.FrozenInstanceError):
        p.num_rows = 4  # type: ignore[misc]
    with pytest.raises(dataclasses.FrozenInstanceError):
        p.columns[0].mean = 1.0  # type: ignore[misc]


@pytest.mark.parametrize(
    "key, expected",
    [
        ("price", 2),  # the first of two columns with that name
        ("Price", 4),
        ("", 1),
        ("prices", "No column named 'prices'; close names: 'price', 'Price'"),
        ("PRICE", "close names: 'price'"),
        ("zzz", "No column named 'zzz'; the columns are 'id', '', 'price', 'Price'"),
        (0, TypeError("use p.columns[i]")),
        (None, TypeError("got NoneType")),
    ],
)
def test_columns_are_looked_up_by_name(write_csv, key, expected):
    p = ostra.profile(write_csv("id,,price,price,Price\n1,2,3,4,5\n"))
    if isinstance(expected, int):
        assert p[key] is p.columns[expected]
        assert key in p
    elif isinstance(expected, TypeError):
        with pytest.raises(TypeError, match=r"^\[ostra\] Columns are looked up by name.*" + re.escape(str(expected))):
            p[key]
        assert key not in p
    else:
        with pytest.raises(KeyError) as error:
            p[key]
        assert error.value.args[0].startswith("[ostra] ") and expected in error.value.args[0]
        assert key not in p


def test_a_profile_is_not_iterated_by_index(write_csv):
    p = ostra.profile(write_csv("a\n1\n"))
    with pytest.raises(TypeError):
        iter(p)


def test_reprs_are_one_line_and_quote_names(write_csv):
    p = ostra.profile(write_csv('"line\nbreak",b\n1,2\n2,4\n3,6\n', "it's.csv"))
    texts = [repr(p), repr(p.columns[0]), repr(p.correlations[0])]
    assert all("\n" not in t for t in texts)
    assert texts[0] == '<DatasetProfile "it\'s.csv": 3 rows x 2 columns, 1 correlated pair>'
    assert texts[1] == "<ColumnProfile 'line\\nbreak' int: 3 values, 0 null, ~3 distinct>"
    assert texts[2] == "<CorrelationResult 'line\\nbreak' <-> 'b' r=+1.000000 over 3 rows>"


# --- the version, and the types a user's script sees ----------------------------------------------------


def _source_tree_paths() -> list[str]:
    """Where a type checker finds the ostra package and kelvo_core stubs this process imports
    when they come from a source tree (none for an installed package); skips the test when
    kelvo_core was built without its stubs."""
    search = []
    if not _installed(ostra):
        search.append(str(Path(ostra.__file__).parents[1]))
    if not _installed(kelvo_core):
        where = Path(kelvo_core.__file__).parent
        if not (where / "kelvo_core.pyi").is_file():
            pytest.skip(f"kelvo_core was built without its stubs (no kelvo_core.pyi in {where})")
        search.append(str(where))
    return search


def _installed(module) -> bool:
    """Whether `module` was imported from site-packages rather than a source tree."""
    where = Path(module.__file__).resolve()
    roots = set(site.getsitepackages()) | {site.getusersitepackages()} | {
        sysconfig.get_paths()[k] for k in ("purelib", "platlib")
    }
    return any(where.is_relative_to(Path(root).resolve()) for root in roots if root)


def test_version():
    if _installed(ostra):
        assert ostra.__version__ == metadata.version("ostra")
    else:
        with open(Path(ostra.__file__).parents[2] / "pyproject.toml", "rb") as f:
            assert ostra.__version__ == tomllib.load(f)["project"]["version"]


USER_SCRIPT = """
    import kelvo_core
    import ostra

    p = ostra.profile("data.csv", show_progress=False, sep=",")
    rows: int = p.num_rows
    ragged: int | None = p.short_rows
    c = p.columns[0]
    name: str = c.name
    mean: float = p["price"].mean
    distinct: int = c.unique_approx
    pair_rows: list[int] = [pair.rows for pair in p.correlations]
    text: str = ostra.format_report(p) + p.to_json(indent=2)
    core = kelvo_core.profile("data.csv")
    core_rows: int = core.num_rows
"""

WRONG_SCRIPT = """
    import kelvo_core
    import ostra

    p = ostra.profile("data.csv")
    c = p.columns[0]
    print(c.nme)
    u: str = c.unique_approx
    core_rows: str = kelvo_core.profile("data.csv").num_rows
"""


def test_mypy_checks_a_script_against_the_installed_package(tmp_path):
    if not (_installed(ostra) and _installed(kelvo_core)):
        pytest.skip("ostra is imported from a source tree: the types a user sees are those of the installed package")
    pytest.importorskip("mypy")
    (tmp_path / "good.py").write_text(textwrap.dedent(USER_SCRIPT))
    (tmp_path / "wrong.py").write_text(textwrap.dedent(WRONG_SCRIPT))
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH", "LD_PRELOAD", "ASAN_OPTIONS")}
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
         "--python-executable", sys.executable, "good.py", "wrong.py"],
        cwd=tmp_path, capture_output=True, text=True, env=env, timeout=600,
    )
    lines = result.stdout.splitlines()
    assert not [line for line in lines if line.startswith("good.py")], result.stdout
    wrong = [line for line in lines if line.startswith("wrong.py")]
    assert len(wrong) == 3, result.stdout
    assert 'wrong.py:7: error: "ColumnProfile" has no attribute "nme"' in wrong[0]
    assert wrong[1].startswith("wrong.py:8: error: Incompatible types in assignment")
    assert wrong[2].startswith("wrong.py:9: error: Incompatible types in assignment")


def test_pyright_checks_a_script_against_the_package(tmp_path):
    pytest.importorskip("basedpyright")
    # Found by the interpreter when installed, else through extraPaths.
    search = _source_tree_paths()
    (tmp_path / "good.py").write_text(textwrap.dedent(USER_SCRIPT))
    (tmp_path / "wrong.py").write_text(textwrap.dedent(WRONG_SCRIPT))
    (tmp_path / "pyrightconfig.json").write_text(json.dumps(
        {"include": ["good.py", "wrong.py"], "typeCheckingMode": "standard", "extraPaths": search}))
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD", "ASAN_OPTIONS")}
    result = subprocess.run(
        [sys.executable, "-m", "basedpyright", "--outputjson", "--pythonpath", sys.executable, "-p", str(tmp_path)],
        cwd=tmp_path, capture_output=True, text=True, env=env, timeout=600,
    )
    found = json.loads(result.stdout)["generalDiagnostics"]
    errors = sorted((Path(d["file"]).name, d["range"]["start"]["line"] + 1, d.get("rule", ""))
                    for d in found if d["severity"] == "error")
    # The same three faults mypy reports, and nothing in the good script.
    assert errors == [("wrong.py", 7, "reportAttributeAccessIssue"), ("wrong.py", 8, "reportAssignmentType"),
                      ("wrong.py", 9, "reportAssignmentType")], result.stdout
    attribute = next(d["message"] for d in found if d.get("rule") == "reportAttributeAccessIssue")
    assert 'Cannot access attribute "nme"' in attribute

# Packages ostra imports that may ship no types, or be absent (the engines are extras): their
# missing stubs are theirs to fix. Everything else, kelvo_core's stubs included, must be found.
UNTYPED_PACKAGES = ("pyarrow", "pandas", "polars", "tqdm", "zstandard", "python_calamine", "dask", "distributed",
                    "ray", "pyspark")


def test_mypy_strict_finds_no_error_in_the_package(tmp_path):
    pytest.importorskip("mypy")
    search = _source_tree_paths()
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\nstrict = True\n\n[mypy-" + ",".join(f"{p}.*" for p in UNTYPED_PACKAGES)
                      + "]\nignore_missing_imports = True\n")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH", "LD_PRELOAD", "ASAN_OPTIONS")}
    if search:
        env["MYPYPATH"] = os.pathsep.join(search)
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(config), "--no-incremental", "--cache-dir", os.devnull,
         "--python-executable", sys.executable, "-p", "ostra"],
        cwd=tmp_path, capture_output=True, text=True, env=env, timeout=600,
    )
    assert result.returncode == 0 and result.stdout.startswith("Success"), result.stdout + result.stderr
