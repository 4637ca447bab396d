"""The ostra package on CSV input: ostra.profile, format_report and `python -m ostra`."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import kelvo_core
import ostra


def run_ostra(*args: str) -> subprocess.CompletedProcess:
    # The child must import the same kelvo_core and ostra as this process, installed or not.
    search = [str(Path(kelvo_core.__file__).parent), str(Path(ostra.__file__).parents[1])]
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(search + [p for p in [env.get("PYTHONPATH")] if p])
    return subprocess.run(
        [sys.executable, "-m", "ostra", *args], capture_output=True, text=True, env=env, timeout=120
    )


@pytest.mark.parametrize("as_path", [str, Path], ids=["str", "Path"])
def test_ostra_profile_equals_kelvo_core_profile(orders_csv, profile_values, as_path):
    expected = profile_values(kelvo_core.profile(str(orders_csv)))
    assert profile_values(ostra.profile(as_path(orders_csv))) == expected
    assert expected["num_rows"] == 500


def test_ostra_profile_passes_sampling_through(write_csv, profile_values):
    path = write_csv("n\n" + "".join(f"{i}\n" for i in range(100)))
    p = ostra.profile(path, False, True, 10)
    assert p.is_sampled is True and 0 < p.num_rows <= 10
    assert profile_values(p) == profile_values(kelvo_core.profile(path, False, True, 10))
    with pytest.raises(ValueError, match="sample_size must be at least 1"):
        ostra.profile(path, is_sampled=True, sample_size=0)


def test_ostra_profile_missing_csv_raises_the_core_error(tmp_path):
    path = tmp_path / "missing.csv"
    with pytest.raises(RuntimeError) as error:
        ostra.profile(path)
    assert str(error.value) == f"Cannot open file: '{path}'\nCheck: file exists, readable permissions, valid path"


def test_format_report_names_every_column_and_pair(orders_csv):
    p = ostra.profile(orders_csv)
    lines = ostra.format_report(p).splitlines()
    assert lines[0].startswith("orders.csv: 500 rows x 14 columns (8 numeric, 6 other)")
    for column in p.columns:
        assert any(line.startswith(column.name + " ") for line in lines), column.name
    assert "Correlations (|r| >= 0.7):" in lines
    for c in p.correlations:
        assert f"  {c.col_a} <-> {c.col_b}: r = {c.r:+.3f} ({c.direction}, {c.strength})" in lines


def test_format_report_without_correlations_or_rows(write_csv):
    p = kelvo_core.profile(write_csv("only,header\n", "empty.csv"))
    report = ostra.format_report(p)
    assert report.splitlines()[0].startswith("empty.csv: 0 rows x 2 columns")
    assert report.splitlines()[-1] == "No correlations with |r| >= 0.7."
    assert all(any(line.startswith(name) for line in report.splitlines()) for name in ("only", "header"))


def test_command_prints_the_report(orders_csv):
    result = run_ostra(str(orders_csv))
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    lines = result.stdout.splitlines()
    assert not any("Profiler timing" in line for line in lines)  # the report alone, fit for a file
    assert lines[0].startswith("orders.csv: 500 rows x 14 columns")
    header = next(i for i, line in enumerate(lines) if line.split()[:2] == ["column", "type"])
    rows = lines[header + 2 : header + 16]
    assert [row.split()[0] for row in rows] == [c.name for c in kelvo_core.profile(str(orders_csv)).columns]
    assert "Correlations (|r| >= 0.7):" in lines
    assert any(re.fullmatch(r"  \w+ <-> \w+: r = [+-]\d\.\d{3} \((positive|negative), (very_)?strong\)", line)
               for line in lines)


def test_command_sample_option(orders_csv):
    result = run_ostra("--sample", "10", str(orders_csv))
    assert result.returncode == 0, result.stderr
    dataset_line = result.stdout.splitlines()[0]
    assert re.match(r"orders\.csv: \d+ rows x 14 columns .*, sampled, ", dataset_line)
    assert int(dataset_line.split()[1]) <= 10


def test_command_missing_file_exits_1(tmp_path):
    path = tmp_path / "missing.csv"
    result = run_ostra(str(path))
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == (
        f"ostra: Cannot open file: '{path}'\nCheck: file exists, readable permissions, valid path\n"
    )


# --- delimiters ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "content, name, expected",
    [
        ("a;b;c\n1;2;3\n", "semi.csv", ";"),
        ("a\tb\n1\t2\n", "tabs.txt", "\t"),
        ("a|b\n1|2\n", "pipes.csv", "|"),
        ("a,b\n1,2\n", "commas.csv", ","),
        ("a,b;c\n1,2;3\n", "tie.csv", ","),  # as many fields either way: comma
        ('"a,b";c\n"1,5";2\n', "quoted.csv", ";"),  # delimiters inside quotes do not count
        ('"a\nb";c\n1;2\n', "break.csv", ";"),  # the header is a record
        ("a;b;c\n1,2\n3,4\n", "ragged.csv", ","),  # three ; fields in the header, none below
        ("value\n1\n2\n", "single.csv", ","),
        ("a,b\n1,2\n", "commas.tsv", "\t"),  # the suffix decides
        ("a,b\n1,2\n", "commas.tab", "\t"),
    ],
)
def test_delimiter_is_guessed_from_suffix_and_records(write_csv, content, name, expected):
    from ostra.delimiter import sniff_delimiter

    assert sniff_delimiter(write_csv(content, name)) == expected


@pytest.mark.parametrize("delimiter", [";", "\t", "|"])
def test_any_delimiter_gives_the_profile_of_the_comma_file(tmp_path, profile_values, delimiter):
    import csv

    rows = [[str(i), f"text {i}, with; commas|and\tmore" if i % 5 == 0 else f"t{i}", str(i / 4), "NA" if i % 7 else ""]
            for i in range(300)]
    header = ["id", "note", "x", "empty"]

    def write(path, sep):
        with open(path, "w", newline="") as f:
            writer = csv.writer(f, delimiter=sep, lineterminator="\n")
            writer.writerow(header)
            writer.writerows(rows)
        return path

    comma = profile_values(ostra.profile(write(tmp_path / "c.csv", ",")))
    other = write(tmp_path / "o.txt", delimiter)
    for result in (ostra.profile(other), ostra.profile(other, sep=delimiter)):
        got = profile_values(result)
        assert {k: v for k, v in got.items() if k not in ("file_name", "file_path")} == \
            {k: v for k, v in comma.items() if k not in ("file_name", "file_path")}
    flag = {"\t": "\\t"}.get(delimiter, delimiter)
    result = run_ostra("--sep", flag, str(other))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0].startswith("o.txt: 300 rows x 4 columns")


def test_bad_sep_is_refused(write_csv, tmp_path):
    path = write_csv("a,b\n1,2\n")
    for sep in ("", ",,", "é"):
        with pytest.raises(ValueError, match=r"\[ostra\] sep must be one single-byte character"):
            ostra.profile(path, sep=sep)
    with pytest.raises(TypeError, match=r"\[ostra\] sep must be a str, got int"):
        ostra.profile(path, sep=1)
    with pytest.raises(ValueError, match=r"delimiter expected one byte other than a quote, a line end or NUL"):
        ostra.profile(path, sep='"')
    with pytest.raises(ValueError, match=r"sep applies to CSV files only"):
        ostra.profile(tmp_path / "table.parquet", sep=";")
