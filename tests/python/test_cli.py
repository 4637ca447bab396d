"""The ostra package on CSV input: ostra.profile, format_report and `python -m ostra`."""

from __future__ import annotations

import dataclasses
import gzip
import json
import re
import statistics
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import kelvo_core
import ostra

from conftest import child_env


def run_ostra(*args: str, input: str | None = None, env: dict[str, str] | None = None) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-m", "ostra", *args], capture_output=True, text=True, input=input,
        env=child_env() if env is None else env, timeout=120,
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


def test_ostra_profile_missing_csv_raises_file_not_found(tmp_path):
    # Also a RuntimeError, as the core's own refusal was: older `except RuntimeError` code still catches it.
    path = tmp_path / "missing.csv"
    with pytest.raises(RuntimeError) as error:
        ostra.profile(path)
    assert isinstance(error.value, FileNotFoundError)
    assert str(error.value) == f"[ostra] File not found: {path}; check the name and the directory it is in"


def test_format_report_names_every_column_and_pair(orders_csv):
    p = ostra.profile(orders_csv)
    lines = ostra.format_report(p).splitlines()
    assert lines[0].startswith("orders.csv: 500 rows x 14 columns (8 numeric, 6 other)")
    for column in p.columns:
        assert any(line.startswith(column.name + " ") for line in lines), column.name
    assert "Correlations (|r| >= 0.7):" in lines
    for c in p.correlations:
        strength = {"very_strong": "very strong", "strong": "strong"}[c.strength]
        assert f"  {c.col_a} <-> {c.col_b}: r = {c.r:+.3f} ({c.direction}, {strength}), {c.rows:,} rows" in lines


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
    assert any(re.fullmatch(r"  \w+ <-> \w+: r = [+-]\d\.\d{3} \((positive|negative), (very )?strong\), [\d,]+ rows?", line)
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
    assert result.stderr == f"[ostra] File not found: {path}; check the name and the directory it is in\n"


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


LONG_CR_ROWS = "".join(f"{i};{i * 2};{i % 7}\r" for i in range(20_000))  # well past the 64 KiB looked at


@pytest.mark.parametrize(
    "content, expected",
    [
        ("id;x;y\r" + LONG_CR_ROWS, ";"),  # carriage returns alone end the lines, as the core reads them
        ('"i\rd";x;y\r' + LONG_CR_ROWS, ";"),  # a quoted carriage return is inside the header
        ("id;x;y\r1;2;3\r", ";"),
        ("id;x;y\r\n" + LONG_CR_ROWS.replace("\r", "\r\n"), ";"),
        ("id|x\r1,2,3,4\r" * 3 + "\n", ","),  # one line feed: lines end there, and the comma splits most
    ],
    ids=["cr", "cr, quoted cr in the header", "cr, short", "crlf", "cr with one lf"],
)
def test_delimiter_guess_ends_lines_where_the_core_does(write_csv, content, expected):
    from ostra.delimiter import sniff_delimiter

    assert sniff_delimiter(write_csv(content, "lines.csv")) == expected
    if len(content) > 1 << 16:
        assert [c.name for c in ostra.profile(write_csv(content, "lines.csv"), show_progress=False).columns] == \
            ["i\rd" if content.startswith('"') else "id", "x", "y"]


@pytest.mark.parametrize("delimiter", [";", "\t", "|"])
def test_any_delimiter_gives_the_profile_of_the_comma_file(tmp_path, profile_values, delimiter):
    import csv

    # Every fifth note holds each delimiter and a line break inside its quotes.
    rows = [[str(i), f"text {i}, with; commas|and\tmore\nlines" if i % 5 == 0 else f"t{i}", str(i / 4),
             "NA" if i % 7 else ""] for i in range(300)]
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
    # The guessed delimiter, at every range count the core may cut the file into.
    from ostra.delimiter import sniff_delimiter

    assert sniff_delimiter(str(other)) == delimiter
    plain = ("file_name", "file_path", "scan_time_ms")
    for ranges in (1, 2, 3, 8):
        got = profile_values(kelvo_core._profile_csv(str(other), ranges, delimiter=sniff_delimiter(str(other))))
        want = profile_values(kelvo_core._profile_csv(str(tmp_path / "c.csv"), ranges))
        assert {k: v for k, v in got.items() if k not in plain} == {k: v for k, v in want.items() if k not in plain}
        assert got["num_rows"] == 300, ranges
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
    with pytest.raises(TypeError, match=r"\[ostra\] sep must be a str, got numpy\.bytes_"):
        ostra.profile(path, sep=np.bytes_(b";"))
    # The byte is named, on every road: a file, a compressed file, a set of files.
    gz = tmp_path / "ok.csv.gz"
    gz.write_bytes(gzip.compress(b"a,b\n1,2\n"))
    for sep in ('"', "\n", "\r", "\0"):
        for target in (path, str(gz), str(tmp_path)):
            with pytest.raises(ValueError) as error:
                ostra.profile(target, sep=sep)
            assert str(error.value) == f"[ostra] sep must be one byte other than a quote, a line end or NUL, got {sep!r}"
    with pytest.raises(ValueError, match=r"sep applies to CSV files only"):
        ostra.profile(tmp_path / "table.parquet", sep=";")


# --- the report -------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "values, expected",
    [
        # A column's numbers share a notation: the maximum is not cut short beside its mean.
        ([999_999.5, 577_350.3, 1.0, 1_999_999.0], ["1,000,000", "577,350", "1", "1,999,999"]),
        ([2.78412, 2.66975, 1.0, 16.0], ["2.784", "2.67", "1", "16"]),
        ([-0.04567, 0.5, -1.0, 0.25], ["-0.04567", "0.5", "-1", "0.25"]),
        ([123_456_789_012.5, 1.5, 0.0, 1e14], ["123,456,789,012", "1.5", "0", "100,000,000,000,000"]),
        # Too large or too small for four significant digits: scientific, for all four.
        ([1e16, 1.0, 0.0, 2e16], ["1.000e+16", "1.000e+00", "0", "2.000e+16"]),
        ([0.0005, 0.0001234, 0.0, 0.001], ["5.000e-04", "1.234e-04", "0", "1.000e-03"]),
        ([float("nan"), float("nan"), 1.0, float("inf")], ["nan", "nan", "1", "inf"]),
        ([float("-inf"), float("nan"), float("-inf"), 1e20], ["-inf", "nan", "-inf", "1.000e+20"]),
    ],
)
def test_numbers_of_a_column_share_one_notation(values, expected):
    from ostra.report import column_numbers

    assert column_numbers(values) == expected


def report_rows(report: str) -> dict[str, list[str]]:
    """Each column's row of the report, split into its cells by the header's columns."""
    lines = report.splitlines()
    header = next(i for i, line in enumerate(lines) if line.startswith("column "))
    widths = [len(dashes) for dashes in lines[header + 1].split("  ")]
    rows = {}
    for line in lines[header + 2:]:
        if not line:
            break
        cells, at = [], 0
        for width in widths:
            cells.append(line[at:at + width].strip())
            at += width + 2
        rows[cells[0]] = cells
    return rows


def test_report_rows_read_as_people_write(write_csv):
    n = 200
    rows = [(i, 1_999_999 if i == 7 else i % 10, 0.0001 * (1 + i % 3), "" if i % 3 else f"x{i % 7}", 5, f"id{i}")
            for i in range(n)]
    path = write_csv("seq,big,tiny,sparse,same,key\n" + "".join(",".join(map(str, r)) + "\n" for r in rows))
    report = ostra.format_report(ostra.profile(path))
    cells = report_rows(report)
    assert re.split(r"\s{2,}", report.splitlines()[2].strip()) == [
        "column", "type", "nulls", "distinct (est.)", "mean", "std", "min", "max", "notes"]
    big = [r[1] for r in rows]
    assert cells["big"][4:8] == [f"{sum(big) / n:,.0f}", f"{statistics.stdev(big):,.0f}", "0", "1,999,999"]
    assert all("e" in c for c in cells["tiny"][4:8]) and cells["tiny"][6:8] == ["1.000e-04", "3.000e-04"]
    assert cells["seq"][4:8] == ["99.5", "57.88", "0", "199"]
    assert (cells["sparse"][2], cells["sparse"][8]) == ("66.5%", "many nulls")
    assert cells["same"][8] == "constant"
    assert cells["key"][8] == "high cardinality" and cells["key"][6:8] == ["len 3", "len 5"]
    assert cells["seq"][8] == "high cardinality"


def test_report_shows_the_rows_behind_each_pair_and_ragged_rows(write_csv):
    from ostra.result import result_from_core

    path = write_csv("a,b,c\n1,2,9\n2,4,7\n3,6,6\n4,8,2\n")
    for ranges in (1, 2, 3, 8):
        core = kelvo_core._profile_csv(path, ranges)
        p = result_from_core(core, {"short_rows": 2, "long_rows": 1, "pair_rows": [1234, 5, 1]})
        lines = ostra.format_report(p).splitlines()
        assert lines[1] == ("2 rows with fewer fields than the header (missing fields counted as null); "
                            "1 row with more fields than the header")
        pairs = lines[lines.index("Correlations (|r| >= 0.7):") + 1:]
        assert pairs == [
            f"  {c.col_a} <-> {c.col_b}: r = {c.r:+.3f} ({c.direction}, {s}), {rows}"
            for c, s, rows in zip(p.correlations, ["very strong", "very strong", "very strong"], ["1,234 rows", "5 rows", "1 row"])
        ]
        assert "_" not in "".join(pairs)


def test_max_pairs_keeps_the_strongest(tmp_path):
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(5)
    base = rng.normal(size=400)
    data = {"x": base}
    for i, noise in enumerate((0.05, 0.2, 0.35, 0.5)):
        data[f"y{i}"] = (-1) ** i * base + rng.normal(scale=noise, size=400)
    path = tmp_path / "pairs.csv"
    names = list(data)
    path.write_text(",".join(names) + "\n" + "".join(
        ",".join(repr(float(data[n][r])) for n in names) + "\n" for r in range(400)))
    r = np.corrcoef([data[n] for n in names])
    expected = sorted(((abs(r[i, j]), names[i], names[j]) for i in range(5) for j in range(i + 1, 5)
                       if abs(r[i, j]) >= 0.7), reverse=True)
    p = ostra.profile(path)
    assert len(p.correlations) == len(expected) == 10
    for keep in (0, 3, 10, 50):
        lines = ostra.format_report(p, max_pairs=keep).splitlines()
        shown = [tuple(re.match(r"  (\w+) <-> (\w+):", line).groups()) for line in lines if " <-> " in line]
        assert shown == [(a, b) for _, a, b in expected[:keep]]
        title = next(line for line in lines if line.startswith("Correlations"))
        assert title == {0: "Correlations (|r| >= 0.7): 10 pairs, none shown.",
                         3: "Correlations (|r| >= 0.7), the 3 strongest of 10:"}.get(keep, "Correlations (|r| >= 0.7):")
    result = run_ostra("--json", "--max-pairs", "3", str(path))
    assert result.returncode == 0, result.stderr
    assert [(c["col_a"], c["col_b"]) for c in json.loads(result.stdout)["correlations"]] == \
        [(a, b) for _, a, b in expected[:3]]
    result = run_ostra("--max-pairs", "2", str(path))
    assert "the 2 strongest of 10:" in result.stdout and result.stdout.count(" <-> ") == 2


# --- the command's options ---------------------------------------------------------------------------


@pytest.mark.parametrize("options, extended", [([], True), (["--basic"], False)])
def test_command_json_is_the_profile(orders_csv, options, extended):
    result = run_ostra("--json", *options, str(orders_csv))
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    got = json.loads(result.stdout)
    expected = json.loads(json.dumps(ostra.profile(orders_csv, extended=extended).to_dict()))
    for d in (got, expected):
        d.pop("scan_time_ms")
    assert got == expected
    assert any("quantiles" in c for c in got["columns"]) is extended


def test_command_version():
    result = run_ostra("--version")
    assert (result.returncode, result.stdout) == (0, f"ostra {ostra.__version__}\n")


@pytest.mark.parametrize("options", [[], ["--sep", ";"], ["--quiet", "--sample", "8"]])
def test_command_reads_standard_input(tmp_path, options):
    content = "a;b;c\n" + "".join(f"{i};{i * 2};x{i % 3}\n" for i in range(40))
    path = tmp_path / "data.csv"
    path.write_text(content)
    spool = tmp_path / "spool"
    spool.mkdir()
    result = run_ostra("--json", *options, "-", input=content, env=child_env(TMPDIR=str(spool)))
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    got = json.loads(result.stdout)
    sampled = "--sample" in options
    expected = ostra.profile(path, is_sampled=sampled, sample_size=8).to_dict()
    assert (got["file_name"], got["file_path"]) == ("<stdin>", "<stdin>")
    for d in (got, expected):
        for key in ("file_name", "file_path", "scan_time_ms"):
            d.pop(key)
        for pair in d["correlations"]:
            pair["r"] = round(pair["r"], 12)  # the stream is cut into other parts than the file
    assert got == expected
    assert list(spool.iterdir()) == []  # the spooled copy is gone


def test_command_with_empty_standard_input_fails_in_one_line():
    result = run_ostra("-", input="")
    assert result.returncode == 1
    assert result.stderr.startswith("[ostra] Failed to read header from: ") and result.stderr.count("\n") == 1


def write_bad(tmp_path: Path, name: str, content: bytes | None) -> str:
    path = tmp_path / name
    if content is None:
        path.mkdir()
    else:
        path.write_bytes(content)
    return str(path)


# (id, file name, content (None: a directory), options, what the one line says after "[ostra] ")
BAD_FILES = [
    ("missing", "missing.csv", "absent", [], "File not found: {path}; check the name"),
    ("directory", "folder.csv", None, [], "The directory {path} holds no CSV, Parquet, Arrow IPC or JSON file"),
    ("empty", "empty.csv", b"", [], "Failed to read header from: {path}"),
    ("binary", "bin.csv", b"a\n\0\0\0\n", [], "File appears to be binary (contains NULL bytes), not CSV: {path}"),
    ("bad-sep", "ok.csv", b"a,b\n1,2\n", ["--sep", '"'], "sep must be one byte other than a quote, a line end or NUL, got '\"'"),
    ("sep-not-csv", "t.parquet", b"PAR1", ["--sep", ";"], "sep applies to CSV files only"),
    ("suffix", "data.sav", b"x", [], "Unsupported file type '.sav': expected one of .csv, "),
    ("broken-parquet", "broken.parquet", b"not parquet at all", [], "Failed to read file: {path} ("),
    ("utf-16", "wide.csv", "a\n1\n".encode("utf-16"), [], "File is UTF-16 (little-endian) text"),
]


@pytest.mark.parametrize("name, content, options, message", [c[1:] for c in BAD_FILES], ids=[c[0] for c in BAD_FILES])
def test_command_refuses_a_bad_file_in_one_line(tmp_path, name, content, options, message):
    path = str(tmp_path / name) if content == "absent" else write_bad(tmp_path, name, content)
    result = run_ostra(*options, path)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.count("\n") == 1 and result.stderr.endswith("\n"), result.stderr
    assert result.stderr.startswith("[ostra] " + message.format(path=path)), result.stderr
    assert result.stderr.count("[ostra]") == 1 and "Traceback" not in result.stderr


def test_command_names_a_missing_optional_package(tmp_path):
    # A python_calamine that cannot be imported stands for one that is not installed.
    shadow = tmp_path / "shadow"
    shadow.mkdir()
    (shadow / "python_calamine.py").write_text("raise ImportError('not installed')\n")
    book = write_bad(tmp_path, "book.xlsx", b"PK\x03\x04")
    result = run_ostra(book, env=child_env(str(shadow)))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == "[ostra] Reading Excel files needs python-calamine: pip install python-calamine\n"


@pytest.mark.parametrize("options, message", [
    (["--sample", "0"], "expected 1 or more rows, got 0"),
    (["--max-pairs", "-1"], "expected 0 or more, got -1"),
    (["--max-pairs", "many"], "expected a whole number, got 'many'"),
    (["--pairs", "-1"], "argument --pairs: expected on, off or a whole number 0 or more, got '-1'"),
    (["--pairs", "all"], "argument --pairs: expected on, off or a whole number 0 or more, got 'all'"),
])
def test_command_refuses_bad_options(orders_csv, options, message):
    result = run_ostra(*options, str(orders_csv))
    assert result.returncode == 2 and message in result.stderr and result.stdout == ""


# --- the HTML page -------------------------------------------------------------------------------------


def same_page(a: str, b: str) -> bool:
    """Whether two pages of one file are the same but for the time the scan took."""
    def untimed(page: str) -> str:
        return re.sub(r'<div class="v">[\d,.]+ ms</div>', "", page)

    return untimed(a) == untimed(b)


@pytest.mark.parametrize(
    "options, stdout, stderr",
    [
        ([], "where", ""),  # the page is the report: one line says where it is
        (["-q"], "where", ""),
        (["--json"], "json", "where"),  # standard output keeps the JSON alone
        (["--json", "--quiet"], "json", ""),
    ],
)
def test_command_writes_the_html_page(orders_csv, tmp_path, options, stdout, stderr):
    path = tmp_path / "report.html"
    result = run_ostra(str(orders_csv), "--html", str(path), *options)
    assert result.returncode == 0, result.stderr
    where = f"HTML report written to {path}\n"
    assert result.stderr == (where if stderr == "where" else "")
    if stdout == "where":
        assert result.stdout == where
    else:
        got = json.loads(result.stdout)
        assert got["num_rows"] == 500 and len(got["columns"]) == 14
    assert same_page(path.read_text(encoding="utf-8"), ostra.profile(orders_csv).to_html())


def test_command_html_page_keeps_the_strongest_pairs_and_reads_standard_input(orders_csv, tmp_path):
    path = tmp_path / "report.html"
    result = run_ostra("--max-pairs", "0", "--html", str(path), "-", input=orders_csv.read_text())
    assert result.returncode == 0, result.stderr
    page = path.read_text(encoding="utf-8")
    p = dataclasses.replace(ostra.profile(orders_csv), file_name="<stdin>", file_path="<stdin>")
    assert len(p.correlations) == 1
    assert "<h1>&lt;stdin&gt;</h1>" in page and '<p class="note">1 pair, none shown.</p>' in page
    assert same_page(page, p.to_html(max_pairs=0))
    assert 'class="pair"' not in page and 'class="heat"' not in page


@pytest.mark.parametrize("target, message", [
    ("missing/report.html", "no directory {tmp}/missing"),
    ("data.csv/report.html", "no directory {tmp}/data.csv"),
    (".", "it is a directory"),
    ("dangling.html", "No such file or directory"),  # found only when written: a link to nowhere
])
def test_command_refuses_an_html_path_it_cannot_write(tmp_path, write_csv, target, message):
    data = write_csv("a,b\n1,2\n2,4\n")
    (tmp_path / "dangling.html").symlink_to(tmp_path / "nowhere" / "page.html")
    path = tmp_path / target
    result = run_ostra(data, "--html", str(path))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == f"[ostra] Cannot write the HTML report to {path}: {message.format(tmp=tmp_path)}\n"
    assert not (tmp_path / "nowhere").exists()
