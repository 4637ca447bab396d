"""kelvo_core.profile: signature, argument conversion, errors, the timing line and the values it computes."""

from __future__ import annotations

import math
import os
import random
import re
import statistics
from pathlib import Path

import pytest

import kelvo_core
from core_messages import SAMPLE_SIZE_BELOW_ONE

SIGNATURE = (
    "profile(path: str, show_progress: bool = True, is_sampled: bool = False, sample_size: int = 1000000)"
    " -> kelvo_core.DatasetProfile"
)
DOCSTRING_LINES = [
    "Profile a CSV/Excel/JSON/Parquet file.",
    "",
    "Example::",
    "",
    "    import ostra as ot",
    "    p = ot.profile('data.csv')",
    "    print(p.num_rows)",
]
TIMING_LINE = re.compile(
    r"\[ostra info\] Profiler timing: (\d+) threads processed chunks in \d+\.\d ms \| Merge took \d+\.\d ms"
)
NULL_TOKENS = {"", "?", "NA", "N/A", "null", "NULL", "None", "none", "#N/A"}
BOOL_TOKENS = {
    "true": 1.0, "True": 1.0, "TRUE": 1.0, "yes": 1.0, "Yes": 1.0, "YES": 1.0,
    "false": 0.0, "False": 0.0, "FALSE": 0.0, "no": 0.0, "No": 0.0, "NO": 0.0,
}


def is_null(cell: str) -> bool:
    return cell in NULL_TOKENS or (len(cell) == 3 and cell.lower() == "nan")


def csv_text(columns: dict[str, list[str]]) -> str:
    rows = zip(*columns.values())
    return ",".join(columns) + "\n" + "".join(",".join(row) + "\n" for row in rows)


def close(actual: float, expected: float) -> bool:
    return math.isclose(actual, expected, rel_tol=1e-9, abs_tol=1e-9)


# --- signature, docstring and argument conversion ---------------------------------------------


def test_docstring_holds_signature_and_text():
    assert kelvo_core.profile.__doc__ == SIGNATURE + "\n\n" + "\n".join(DOCSTRING_LINES) + "\n"


def test_defaults_and_keywords_give_the_same_profile(write_csv, profile_values):
    path = write_csv("a,b\n1,x\n2,y\n3,\n")
    by_default = profile_values(kelvo_core.profile(path))
    assert profile_values(kelvo_core.profile(path, True, False, 1000000)) == by_default
    assert profile_values(kelvo_core.profile(sample_size=1000000, is_sampled=False, path=path, show_progress=True)) \
        == by_default
    assert by_default["num_rows"] == 3 and by_default["is_sampled"] is False


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {"show_progress": 1}),
        ((), {"show_progress": 0}),
        ((), {"is_sampled": None}),
        ((), {"is_sampled": "yes"}),
        ((), {"sample_size": 2.5}),
        ((), {"sample_size": 2**63}),
        ((), {"sample_size": None}),
        ((), {"unknown": 1}),
        ((True, False, 10, 1), {}),
    ],
)
def test_refused_arguments_raise_type_error_before_reading(tmp_path, capfd, args, kwargs):
    missing = str(tmp_path / "missing.csv")  # reaching the file would raise RuntimeError instead
    with pytest.raises(TypeError, match=r"^profile\(\): incompatible function arguments"):
        kelvo_core.profile(missing, *args, **kwargs)
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("path", [b"missing.csv", Path("missing.csv"), None, 0])
def test_path_must_be_str(path, capfd):
    with pytest.raises(TypeError, match=r"^profile\(\): incompatible function arguments"):
        kelvo_core.profile(path)
    assert capfd.readouterr().out == ""


# --- errors ----------------------------------------------------------------------------------


@pytest.mark.parametrize("sample_size", [0, -5])
def test_sample_size_below_one_when_sampling(write_csv, sample_size):
    path = write_csv("a\n1\n")
    with pytest.raises(ValueError) as error:
        kelvo_core.profile(path, is_sampled=True, sample_size=sample_size)
    assert str(error.value) == SAMPLE_SIZE_BELOW_ONE.format(size=sample_size)


# --- the timing line ---------------------------------------------------------------------------


def test_show_progress_changes_nothing_and_timing_is_printed_once(write_csv, capfd, profile_values):
    path = write_csv("a,b,c\n1,2.5,x\n2,3.5,y\n3,,z\n4,1e3,\n")
    results = {}
    for show_progress in (True, False):
        results[show_progress] = profile_values(kelvo_core.profile(path, show_progress=show_progress))
        out, err = capfd.readouterr()
        assert err == ""
        lines = out.split("\n")
        assert len(lines) == 2 and lines[1] == "", out
        match = TIMING_LINE.fullmatch(lines[0])
        assert match, lines[0]
        assert int(match.group(1)) == min(os.cpu_count() or 4, 8)
    assert results[True] == results[False]


# --- computed values ---------------------------------------------------------------------------


def realistic_columns() -> dict[str, list[str]]:
    rng = random.Random(20240607)
    cities = ["Oslo", "Lyon", "Zürich", "Porto", "Graz", "Bergen"]
    ids = range(1, 61)
    return {
        "id": [str(i) for i in ids],
        "score": ["NA" if i % 10 == 0 else repr(round(rng.uniform(0, 100), 3)) for i in ids],
        "double": [str(2 * i) for i in ids],
        "neg": [repr(-i / 2) for i in ids],
        "trend": [repr(round(i + rng.gauss(0, 4), 4)) for i in ids],
        "active": [rng.choice(["yes", "true", "TRUE"]) if i > 20 else rng.choice(["no", "false", "No"]) for i in ids],
        "city": ["null" if i == 7 else rng.choice(cities) for i in ids],
        "const": ["7" for _ in ids],
        "sparse": [str(3 * i + 1) if i % 4 == 0 else "" for i in ids],
    }


KINDS = {"id": "int", "score": "float", "double": "int", "neg": "float", "trend": "float", "active": "bool",
         "city": "str", "const": "int", "sparse": "int"}


def skewness(values: list[float]) -> float:
    n, mean, sd = len(values), statistics.fmean(values), statistics.stdev(values)
    return n / ((n - 1) * (n - 2)) * math.fsum((x - mean) ** 3 for x in values) / sd**3


def kurtosis(values: list[float]) -> float:
    n, mean, var = len(values), statistics.fmean(values), statistics.variance(values)
    m4 = math.fsum((x - mean) ** 4 for x in values)
    return (n + 1) * n / ((n - 1) * (n - 2) * (n - 3)) * m4 / var**2 - 3 * (n - 1) ** 2 / ((n - 2) * (n - 3))


def test_realistic_file_matches_python_statistics(write_csv):
    columns = realistic_columns()
    path = write_csv(csv_text(columns), name="people.csv")
    p = kelvo_core.profile(path)

    rows = len(columns["id"])
    assert (p.file_name, p.file_path, p.num_rows, p.num_cols) == ("people.csv", path, rows, len(columns))
    assert p.is_sampled is False
    assert [c.name for c in p.columns] == list(columns)

    numbers: dict[str, list[float | None]] = {}
    total_nulls = 0
    for c, (name, cells) in zip(p.columns, columns.items()):
        kind = KINDS[name]
        assert c.type_str == kind, name
        present = [cell for cell in cells if not is_null(cell)]
        nulls = rows - len(present)
        total_nulls += nulls
        assert (c.total_count, c.null_count, c.non_null_count) == (rows, nulls, len(present)), name
        assert close(c.null_pct, nulls * 100.0 / rows), name
        if kind == "str":
            distinct = len(set(present))
            lengths = [len(cell.encode("utf-8")) for cell in present]
            assert (c.min_str_len, c.max_str_len) == (min(lengths), max(lengths)), name
            assert close(c.mean_str_len, statistics.fmean(lengths)), name
            assert (c.mean, c.stddev, c.val_min, c.val_max, c.range) == (0.0, 0.0, 0.0, 0.0, 0.0), name
        else:
            values = [BOOL_TOKENS[cell] if kind == "bool" else float(cell) for cell in present]
            if kind != "bool":
                numbers[name] = [None if is_null(cell) else float(cell) for cell in cells]
            distinct = len(set(values))
            assert close(c.mean, statistics.fmean(values)), name
            assert close(c.stddev, statistics.stdev(values)), name
            assert close(c.variance, statistics.variance(values)), name
            if statistics.stdev(values) > 0:
                assert close(c.skewness, skewness(values)), name
                assert close(c.kurtosis, kurtosis(values)), name
            else:
                assert (c.skewness, c.kurtosis) == (0.0, 0.0), name
            assert (c.val_min, c.val_max) == (min(values), max(values)), name
            assert c.range == max(values) - min(values), name
            assert (c.min_str_len, c.max_str_len, c.mean_str_len) == (0, 0, 0.0), name
        # The sketch is exact well below its 16384 registers, apart from register collisions.
        assert distinct - 1 <= c.unique_approx <= distinct, name
        assert close(c.unique_pct, c.unique_approx * 100.0 / len(present)), name
        assert c.has_high_nulls == (c.null_pct > 20.0), name
        assert c.is_constant == (c.unique_approx <= 1), name
        assert c.is_high_cardinality == (c.unique_pct > 90.0), name

    by_name = {c.name: c for c in p.columns}
    assert by_name["id"].is_high_cardinality and by_name["const"].is_constant and by_name["sparse"].has_high_nulls
    assert not (by_name["city"].is_high_cardinality or by_name["city"].is_constant or by_name["id"].has_high_nulls)
    assert (by_name["active"].val_min, by_name["active"].val_max) == (0.0, 1.0)

    assert p.num_numeric == sum(kind in ("int", "float", "bool") for kind in KINDS.values())
    assert p.num_string == len(columns) - p.num_numeric
    assert (p.total_null_cells, p.total_cells) == (total_nulls, rows * len(columns))
    assert close(p.overall_null_pct, total_nulls * 100.0 / (rows * len(columns)))

    expected = {}
    names = [n for n in columns if KINDS[n] in ("int", "float")]
    for i, a in enumerate(names):
        for b in names[i + 1:]:
            pairs = [(x, y) for x, y in zip(numbers[a], numbers[b]) if x is not None and y is not None]
            xs, ys = zip(*pairs)
            if len(set(xs)) < 2 or len(set(ys)) < 2:
                continue  # a constant column correlates with nothing
            r = statistics.correlation(xs, ys)
            if abs(r) >= 0.7:
                expected[(a, b)] = r
    assert len(expected) >= 6  # id, double, neg, trend and sparse move together
    reported = {(c.col_a, c.col_b): c for c in p.correlations}
    assert set(reported) == set(expected)
    for pair, r in expected.items():
        c = reported[pair]
        assert close(c.r, r), pair
        assert c.direction == ("positive" if r > 0 else "negative"), pair
        assert c.strength == ("very_strong" if abs(r) >= 0.9 else "strong"), pair
    assert reported[("id", "double")].r == pytest.approx(1.0, abs=1e-12)
    assert reported[("id", "neg")].r == pytest.approx(-1.0, abs=1e-12)
    magnitudes = [abs(c.r) for c in p.correlations]
    assert magnitudes == sorted(magnitudes, reverse=True)


RANGE_COUNTS = (1, 2, 3, 8)


def test_bool_tokens_are_numbers_and_bool_columns_stay_unpaired(write_csv):
    # x equals the flag's value on every row, yet a bool column is never paired; a column of
    # bool tokens and numbers is int, its tokens read as 1.0 / 0.0, and pairs like any other.
    flags = ["true", "no", "YES", "False", "", "Yes"]
    mixed = ["true", "no", "YES", "0", "3", "Yes"]
    xs = ["1", "0", "1", "0", "3", "1"]
    path = write_csv(csv_text({"flag": flags, "mixed": mixed, "x": xs}))
    for ranges in RANGE_COUNTS:
        p = kelvo_core._profile_csv(path, ranges)
        flag, mixed_col, _ = p.columns
        assert flag.type_str == "bool"
        assert (flag.total_count, flag.null_count, flag.non_null_count) == (6, 1, 5)
        assert flag.mean == pytest.approx(0.6)
        assert (flag.val_min, flag.val_max, flag.range, flag.unique_approx) == (0.0, 1.0, 1.0, 2)
        assert mixed_col.type_str == "int"
        assert mixed_col.mean == pytest.approx(6 / 6)
        assert p.num_numeric == 3
        assert [(c.col_a, c.col_b, round(c.r, 12)) for c in p.correlations] == [("mixed", "x", 1.0)]


@pytest.mark.parametrize(
    "cells, kind, nulls, expected",
    [
        # One text value makes the column str, and every non-null value a string.
        (["NA", "12", "3.5", "abc", "4"], "str", 1, {"min_str_len": 1, "max_str_len": 3, "mean_str_len": 9 / 4}),
        (["1.5", "2", "1e3", "N/A", "x1"], "str", 1, {"mean": 0.0, "max_str_len": 3}),
        (["abc", "12", "null", "x y"], "str", 1, {"min_str_len": 2, "max_str_len": 3, "mean_str_len": 8 / 3}),
        (["7" * 64, "1"], "str", 0, {"max_str_len": 64}),  # too long to be a number
        # Numbers: float as soon as one is not int text.
        (["12", "3.5", "NA", "4"], "float", 1, {"mean": 19.5 / 3, "val_min": 3.5, "val_max": 12.0}),
        (["1.5", "2", "1e3", "N/A"], "float", 1, {"mean": 1003.5 / 3, "val_max": 1000.0}),
        (["nan", "NA", "7", "-7", "+7", "007"], "int", 2, {"mean": 14 / 4, "val_min": -7.0}),
        ([" 42", "1"], "float", 0, {"mean": 21.5}),
        # Bool tokens: bool only when every value is one, else 1.0 / 0.0 among numbers.
        (["yes", "No", "TRUE"], "bool", 0, {"mean": 2 / 3}),
        (["true", "0", "no"], "int", 0, {"mean": 1 / 3}),
        (["TRUE", "2.5"], "float", 0, {"mean": 1.75}),
        (["true", "maybe"], "str", 0, {"max_str_len": 5}),
        (["?", "None"], "unknown", 2, {"mean": 0.0, "null_pct": 100.0, "unique_approx": 0, "is_constant": True}),
    ],
)
def test_kind_fits_every_value(write_csv, cells, kind, nulls, expected):
    # One column, so no empty cell: an empty line is not a row.
    path = write_csv(csv_text({"v": cells}))
    for ranges in RANGE_COUNTS:
        c = kelvo_core._profile_csv(path, ranges).columns[0]
        assert (c.type_str, c.total_count, c.null_count) == (kind, len(cells), nulls), ranges
        for field, value in expected.items():
            assert getattr(c, field) == pytest.approx(value), (field, ranges)


def test_kind_does_not_depend_on_where_ranges_begin(tmp_path):
    # Large enough that every byte range starts well inside the file: the later ranges meet text
    # first in column a and numbers first in column b; c holds one text value in its middle.
    rows, switch = 300_000, 120_000
    with open(tmp_path / "big.csv", "w") as f:
        f.write("a,b,c\n")
        f.writelines(f"{i},t{i},{'x' if i == rows // 2 else i}\n" if i < switch else
                     f"t{i},{i},{'x' if i == rows // 2 else i}\n" for i in range(rows))
    assert (tmp_path / "big.csv").stat().st_size > 3_000_000
    p = kelvo_core.profile(str(tmp_path / "big.csv"))
    a, b, c = p.columns
    assert p.num_rows == rows
    width = lambda i: len(str(i))  # noqa: E731
    for col, prefix in ((a, lambda i: i >= switch), (b, lambda i: i < switch)):
        lengths = [width(i) + prefix(i) for i in range(rows)]
        assert (col.type_str, col.total_count, col.null_count) == ("str", rows, 0)
        assert (col.min_str_len, col.max_str_len) == (min(lengths), max(lengths))
        assert col.mean_str_len == pytest.approx(statistics.fmean(lengths), rel=1e-12)
    assert (c.type_str, c.null_count, c.max_str_len) == ("str", 0, 6)
    assert (p.num_numeric, p.num_string, p.correlations) == (0, 3, [])
    for ranges in RANGE_COUNTS[:3]:
        other = kelvo_core._profile_csv(str(tmp_path / "big.csv"), ranges)
        assert [(x.type_str, x.min_str_len, x.max_str_len, x.unique_approx) for x in other.columns] == \
            [(x.type_str, x.min_str_len, x.max_str_len, x.unique_approx) for x in p.columns]


def test_sampling_reads_at_most_sample_size_rows(write_csv):
    path = write_csv("n,s\n" + "".join(f"{i},v{i}\n" for i in range(1000)))
    sampled = kelvo_core.profile(path, is_sampled=True, sample_size=10)
    assert 0 < sampled.num_rows <= 10
    assert sampled.is_sampled is True
    assert all(c.total_count == sampled.num_rows for c in sampled.columns)
    assert sampled.total_cells == 2 * sampled.num_rows
    # The size is ignored unless sampling is asked for; the default size exceeds this file.
    for kwargs in ({"sample_size": 0}, {"sample_size": 10}, {"is_sampled": True}):
        p = kelvo_core.profile(path, **kwargs)
        assert p.num_rows == 1000, kwargs
        assert p.is_sampled is kwargs.get("is_sampled", False)


def test_sample_is_the_same_on_every_machine(write_csv, profile_values):
    # Eight ranges whatever the thread count: each reads the first sample_size // 8 rows of
    # its part of the file, so the sampled rows do not depend on the machine.
    path = write_csv("n,s\n" + "".join(f"{i},v{i % 37}\n" for i in range(20_000)))
    sampled = kelvo_core.profile(path, is_sampled=True, sample_size=800)
    assert sampled.num_rows == 800
    assert profile_values(sampled) == profile_values(kelvo_core._profile_csv(path, 8, True, 800))
    assert profile_values(sampled) != profile_values(kelvo_core._profile_csv(path, 2, True, 800))
    assert sampled.columns[0].val_max > 17_500  # the last range starts about 7/8 into the file


# --- the generated stubs --------------------------------------------------------------------------


def test_installed_stubs_match_checked_in_copy():
    installed = Path(kelvo_core.__file__).with_name("kelvo_core.pyi")
    if not installed.is_file():
        pytest.skip(f"no kelvo_core.pyi next to {kelvo_core.__file__}; build with OSTRA_BUILD_STUBS=ON")
    expected = Path(__file__).with_name("kelvo_core.pyi.expected")
    # On a deliberate API change, copy the generated stub over the expected one.
    assert installed.read_text() == expected.read_text()
