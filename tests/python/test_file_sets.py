"""ostra.profile of a directory or a glob pattern: many files of the same columns as one
dataset. Parquet and Feather sets against ostra.profile of the files' tables put together
by pyarrow; CSV sets against ostra.profile of one file holding every record; and how sets
whose files differ, or that hold no data file, are refused."""

from __future__ import annotations

import gzip
import math

import numpy as np
import pyarrow as pa
import pyarrow.feather as feather
import pyarrow.parquet as pq
import pytest

import ostra
from ostra import file_sets
from test_engines import check_against_numpy
from test_profiler import SPLITS, TABLE, assert_same_profile

# Files a directory holds beside its data, which are no part of the set.
BESIDE = {"_SUCCESS": b"", ".part-00.parquet.crc": b"\0\1", "README.md": b"# not data\n"}
WRITERS = {"parquet": pq.write_table, "feather": feather.write_feather}
READERS = {"parquet": pq.read_table, "feather": feather.read_table}


def write_arrow_set(directory, suffix: str, cuts: list[int], null_typed: int | None = None):
    """TABLE cut at `cuts`, a file per cut (empty ones too) in `directory`; the file at
    `null_typed` holds "late" as a column of Arrow's null type. Returns the files' paths."""
    directory.mkdir()
    for name, data in BESIDE.items():
        (directory / name).write_bytes(data)
    paths = []
    for k, (start, end) in enumerate(zip(cuts, cuts[1:])):
        part = TABLE.slice(start, end - start)
        if k == null_typed:
            part = part.set_column(part.schema.get_field_index("late"), "late", pa.nulls(part.num_rows))
        path = directory / f"part-{k:02d}.{suffix}"
        WRITERS[suffix](part, str(path))
        paths.append(path)
    return paths


@pytest.mark.parametrize("suffix", sorted(WRITERS))
@pytest.mark.parametrize("pieces", sorted(SPLITS), ids=lambda n: f"{n} files")
def test_an_arrow_set_profiles_as_its_files_put_together(tmp_path, suffix, pieces):
    # With 17 files, the first five fall where "late" is all null, and the second holds it
    # as a null-typed column, which goes with any kind.
    paths = write_arrow_set(tmp_path / "data", suffix, SPLITS[pieces], null_typed=1 if pieces == 17 else None)
    together = pa.concat_tables([READERS[suffix](str(p)) for p in paths], promote_options="default")
    want = ostra.profile(together, show_progress=False)
    for given, name in ((f"{tmp_path}/data/", "data"), (f"{tmp_path}/data/*.{suffix}", f"*.{suffix}")):
        got = ostra.profile(given, show_progress=False)
        assert (got.file_path, got.file_name) == (given, name)
        assert_same_profile(got, want)
        check_against_numpy(got, together)


def csv_records(rows: int = 300) -> tuple[bytes, list[bytes]]:
    """A header and its records: numbers, text with a quoted delimiter and line feed, a
    column of ints whose last records are text (its kind changes late), and empty fields."""
    rng = np.random.default_rng(3)
    records = []
    for k in range(rows):
        code = f"x{k}" if k > rows - 5 else str(k * 7)
        note = '"a, ""quoted""\nline"' if k % 37 == 0 else ("" if k % 5 == 0 else f"n{k % 11}")
        records.append(f"{rng.normal(10, 2):.6f},{int(rng.integers(-50, 50))},{note},{code}".encode())
    return b"v,k,note,code", records


# How each file of a CSV set is written: (cut of the records, how its bytes are dressed).
CSV_SETS = {
    "1 file": [(0, 300, "plain")],
    "3 files": [(0, 120, "plain"), (120, 121, "no final line feed"), (121, 300, "crlf")],
    "17 files": [(0, 0, "empty file"), (0, 10, "bom"), (10, 10, "header only"), (10, 50, "gzip"),
                 (50, 51, "no final line feed"), *[(a, a + 20, "plain") for a in range(51, 251, 20)],
                 (251, 270, "crlf"), (270, 299, "plain"), (299, 300, "no final line feed"),
                 (300, 300, "header only")],
}


def write_csv_set(directory, header: bytes, records: list[bytes], layout) -> None:
    directory.mkdir()
    for name, data in BESIDE.items():
        (directory / name).write_bytes(data)
    for k, (start, end, dress) in enumerate(layout):
        lines = [header, *records[start:end]]
        end_of_line = b"\r\n" if dress == "crlf" else b"\n"
        data = b"" if dress == "empty file" else end_of_line.join(lines) + end_of_line
        if dress == "no final line feed":
            data = data[: -len(end_of_line)]
        if dress == "bom":
            data = b"\xef\xbb\xbf" + data
        name = directory / f"part-{k:02d}.csv"
        if dress == "gzip":
            (directory / f"part-{k:02d}.csv.gz").write_bytes(gzip.compress(data))
        else:
            name.write_bytes(data)


@pytest.mark.parametrize("segment", [0, 64], ids=["default segments", "64-byte segments"])
@pytest.mark.parametrize("layout", sorted(CSV_SETS))
def test_a_csv_set_profiles_as_one_file_of_every_record(tmp_path, monkeypatch, layout, segment):
    # 64-byte segments fold "code" as ints before its text arrives: the set is read again.
    monkeypatch.setattr(file_sets, "SEGMENT_BYTES", segment)
    header, records = csv_records()
    write_csv_set(tmp_path / "data", header, records, CSV_SETS[layout])
    whole = tmp_path / "whole.csv"
    whole.write_bytes(b"\n".join([header, *records]) + b"\n")
    want = ostra.profile(str(whole), show_progress=False)
    got = ostra.profile(tmp_path / "data", show_progress=False)
    assert (got.file_path, got.file_name) == (str(tmp_path / "data"), "data")
    assert [c.type_str for c in got.columns] == ["float", "int", "str", "str"]
    assert_same_profile(got, want)
    v = np.array([float(r.split(b",")[0]) for r in records])
    assert got.num_rows == len(records) and math.isclose(got["v"].mean, float(v.mean()), rel_tol=1e-12)


def test_a_csv_set_of_files_whose_lines_end_in_carriage_returns(tmp_path):
    # Old spreadsheet exports end lines with a carriage return alone. The first file is longer
    # than the delimiter guess reads, one file has no final line end, and a quoted field
    # holds a carriage return: the set profiles as one file of every record.
    header, records = csv_records(6000)
    header = header.replace(b",", b";")
    records = [r.replace(b",", b";").replace(b"\n", b"\r") for r in records]
    (tmp_path / "cr").mkdir()
    for k, (start, end) in enumerate([(0, 5000), (5000, 5001), (5001, 6000)]):
        data = b"\r".join([header, *records[start:end]]) + (b"" if k == 1 else b"\r")
        (tmp_path / "cr" / f"part-{k}.csv").write_bytes(data)
    assert len(b"\r".join(records[:5000])) > 1 << 16
    whole = tmp_path / "whole.csv"
    whole.write_bytes(b"\n".join([header, *records]) + b"\n")
    want = ostra.profile(str(whole), show_progress=False, sep=";")
    got = ostra.profile(str(tmp_path / "cr"), show_progress=False)
    assert [(c.name, c.type_str) for c in got.columns] == \
        [("v", "float"), ("k", "int"), ("note", "str"), ("code", "str")]
    assert got.num_rows == len(records)
    assert_same_profile(got, want)


@pytest.mark.parametrize("road", ["csv", "parquet"])
def test_a_sample_of_a_set_is_its_first_rows(tmp_path, road):
    values = np.arange(60, dtype=np.int64) * 3 - 40
    cuts = [0, 10, 30, 60]
    (tmp_path / "s").mkdir()
    for k, (start, end) in enumerate(zip(cuts, cuts[1:])):
        part = pa.table({"n": values[start:end]})
        if road == "csv":
            (tmp_path / "s" / f"{k}.csv").write_text("n\n" + "".join(f"{v}\n" for v in values[start:end]))
        else:
            pq.write_table(part, str(tmp_path / "s" / f"{k}.parquet"))
    got = ostra.profile(str(tmp_path / "s"), show_progress=False, is_sampled=True, sample_size=25)
    assert (got.num_rows, got.is_sampled) == (25, True)
    assert (got["n"].val_min, got["n"].val_max) == (float(values[:25].min()), float(values[:25].max()))
    assert math.isclose(got["n"].mean, float(values[:25].mean()), rel_tol=1e-12)


def files_of(tmp_path, files: dict[str, bytes | pa.Table]):
    (tmp_path / "d").mkdir()
    for name, data in files.items():
        if isinstance(data, pa.Table):
            pq.write_table(data, str(tmp_path / "d" / name))
        else:
            (tmp_path / "d" / name).write_bytes(data)
    return str(tmp_path / "d")


REFUSED = [
    # files of the set, the error, what its message must say
    ({"a.csv": b"x,y\n1,2\n", "b.csv": b"x,z\n1,2\n", "c.csv": b"x\n1\n"}, ValueError, r"b\.csv has another header"),
    ({"a.csv": b"x,y\r1,2\r", "b.csv": b"x,y\n3,4\n"}, ValueError,
     r"b\.csv ends its lines with line feeds, .*a\.csv with carriage returns alone"),
    ({"a.parquet": pa.table({"x": [1]}), "b.parquet": pa.table({"x": [2]}), "c.parquet": pa.table({"y": [3]})},
     ValueError, r"c\.parquet has other columns"),
    ({"a.parquet": pa.table({"x": [1]}), "b.parquet": pa.table({"x": ["one"]})}, ValueError, r"b\.parquet differs"),
    ({"a.csv": b"x\n1\n", "b.parquet": pa.table({"x": [2]})}, ValueError, r"b\.parquet is Parquet"),
    ({"README.md": b"text\n", "_SUCCESS": b"", ".hidden.csv": b"x\n1\n"}, IsADirectoryError, "holds no CSV, Parquet, Arrow IPC or JSON file"),
    ({"a.parquet": pa.table({"x": [1]}), "b.parquet": b"PAR1 not a Parquet file"}, RuntimeError,
     r"Failed to read file: .*b\.parquet"),
]


@pytest.mark.parametrize(("files", "error", "message"), REFUSED,
                         ids=["csv header", "csv line ends", "parquet names", "parquet kinds", "two formats", "no data file", "unreadable file"])
def test_a_set_whose_files_differ_or_hold_no_data_is_refused(tmp_path, files, error, message):
    with pytest.raises(error, match=message):
        ostra.profile(files_of(tmp_path, files), show_progress=False)


def test_patterns_and_names_that_look_like_patterns(tmp_path):
    with pytest.raises(FileNotFoundError, match="No CSV, Parquet"):
        ostra.profile(str(tmp_path / "*.parquet"), show_progress=False)
    with pytest.raises(ValueError, match="sep applies to CSV files only"):
        ostra.profile(files_of(tmp_path, {"a.parquet": pa.table({"x": [1]})}), sep=";", show_progress=False)
    # A file whose name holds a pattern's characters is that file, not a pattern.
    (tmp_path / "a[1].csv").write_bytes(b"x\n1\n2\n")
    assert ostra.profile(str(tmp_path / "a[1].csv"), show_progress=False).num_rows == 2
    # A pattern picks from several directories, recursively with **.
    (tmp_path / "deep" / "er").mkdir(parents=True)
    (tmp_path / "deep" / "er" / "b.csv").write_bytes(b"x\n3\n")
    got = ostra.profile(str(tmp_path / "**" / "b.csv"), show_progress=False)
    assert (got.num_rows, got["x"].val_min) == (1, 3.0)
