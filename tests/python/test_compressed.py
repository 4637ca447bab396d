"""Compressed CSV files and binary file objects, profiled as streams: every format, every cut of
the stream into segments, gives the profile the file scan gives the same text at 1, 2, 3 and 8
ranges; broken archives and streams are refused with a clear error and no result."""

from __future__ import annotations

import bz2
import csv
import gzip
import io
import lzma
import math
import os
import random
import subprocess
import sys
import textwrap
import threading
import zipfile
from pathlib import Path

import pytest

import kelvo_core
import ostra
from ostra.compressed import profile_stream, profile_stream_details
from ostra.delimiter import sniff_delimiter
from core_messages import BINARY, NO_HEADER, WIDE

zstandard = pytest.importorskip("zstandard")

RANGE_COUNTS = (1, 2, 3, 8)
FORMATS = ("gz", "bz2", "xz", "zst", "zip")
# 64 bytes puts a segment end inside most records and quoted sections; 0 is the default.
SEGMENT_SIZES = (64, 1000, 0)


def compress(data: bytes, fmt: str) -> bytes:
    if fmt == "gz":
        return gzip.compress(data)
    if fmt == "bz2":
        return bz2.compress(data)
    if fmt == "xz":
        return lzma.compress(data)
    if fmt == "zst":
        return zstandard.ZstdCompressor(write_checksum=True).compress(data)  # as the zstd command writes
    raise ValueError(fmt)


def write_compressed(tmp_path: Path, data: bytes, fmt: str, inner: str = "data.csv") -> str:
    """`data` compressed as `inner`.`fmt`; a zip holds it as its member `inner`."""
    path = tmp_path / f"{inner}.{fmt}"
    if fmt == "zip":
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr(inner, data)
    else:
        path.write_bytes(compress(data, fmt))
    return str(path)


def write_plain(tmp_path: Path, data: bytes, name: str = "plain.csv") -> str:
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def csv_bytes(rows: list[list[str]], line_end: str = "\n") -> bytes:
    out = io.StringIO()
    csv.writer(out, lineterminator=line_end).writerows(rows)
    return out.getvalue().encode("utf-8")


def close(a: float, b: float) -> bool:
    return (math.isnan(a) and math.isnan(b)) or math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)


def assert_same_profile(got, expected, context) -> None:
    """Counts, kinds, extremes, lengths and sketches identical; moments and r up to rounding."""
    assert (got.num_rows, got.num_cols, got.num_numeric, got.num_string, got.total_null_cells, got.total_cells) == (
        expected.num_rows, expected.num_cols, expected.num_numeric, expected.num_string,
        expected.total_null_cells, expected.total_cells), context
    for g, e in zip(got.columns, expected.columns):
        where = (context, e.name[:30])
        exact = ("name", "type_str", "total_count", "null_count", "non_null_count", "unique_approx", "val_min",
                 "val_max", "range", "min_str_len", "max_str_len", "has_high_nulls", "is_constant",
                 "is_high_cardinality")
        assert [getattr(g, f) for f in exact] == [getattr(e, f) for f in exact], where
        for f in ("mean", "stddev", "variance", "skewness", "kurtosis", "mean_str_len", "null_pct", "unique_pct"):
            assert close(getattr(g, f), getattr(e, f)), (where, f, getattr(g, f), getattr(e, f))
    assert [(c.col_a, c.col_b, c.direction, c.strength) for c in got.correlations] == \
        [(c.col_a, c.col_b, c.direction, c.strength) for c in expected.correlations], context
    for g, e in zip(got.correlations, expected.correlations):
        assert close(g.r, e.r), (context, g.col_a, g.col_b)


def references(plain: str, delimiter: str, is_sampled: bool = False, sample_size: int = 1000000) -> list:
    return [kelvo_core._profile_csv(plain, ranges, is_sampled, sample_size, delimiter) for ranges in RANGE_COUNTS]


# --- texts ------------------------------------------------------------------------------------


def quoted_breaks() -> bytes:
    rng = random.Random(7)
    pieces = ["a", "b,c", "line\nbreak", "crlf\r\nbreak", 'say ""hi""', "", "NA", "7", "2.5", "\n", " "]
    rows = [["id", "note\nhead", "n", "x", "flag"]]
    for i in range(400):
        note = "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 4)))
        rows.append([str(i), note, str(rng.randrange(100)) if rng.random() > 0.1 else "", repr(rng.gauss(0, 1)),
                     rng.choice(["true", "no", "YES"])])
    return csv_bytes(rows)


def numbers_then_text() -> bytes:
    # Column a is numbers until its last row and text there; b is bool tokens and then numbers;
    # c pairs with d until a is text; e is text from the start and takes a number now and then.
    lines = ["a,b,c,d,e"]
    for i in range(300):
        lines.append(f"{i},{'true' if i % 2 else 'no'},{i * 0.5},{i * 1.5 + 1},e{i}")
    lines += ["oops,4,1.5,2.5,17", "12,7,2.5,4.5,word"]
    return ("\n".join(lines) + "\n").encode()


def wide_numbers(rows: int = 500) -> bytes:
    rng = random.Random(3)
    lines = ["p,q,r,s"]
    for _ in range(rows):
        p = rng.uniform(0, 100)
        lines.append(f"{p:.4f},{2 * p + rng.gauss(0, 1):.4f},{rng.randrange(10**6)},{'' if rng.random() < 0.05 else 'NA'}")
    return ("\n".join(lines) + "\n").encode()


# (id, text, the name inside the archive: its suffix picks the default delimiter)
TEXTS = [
    ("quoted-breaks", quoted_breaks(), "data.csv"),
    ("crlf", csv_bytes([["k", "v"]] + [[f"k{i}", str(i)] for i in range(200)], "\r\n"), "data.csv"),
    ("cr-only", b"id,x\r" + b"".join(b'%d,"v\r%d"\r' % (i, i) for i in range(200)) + b"\r", "data.csv"),
    # The first 64 KiB have no line feed: lines end at '\r', and the later '\n' stays in a field.
    ("cr-only-lf-later", b"id,x\r" + b"".join(b"%d,%d\r" % (i, i) for i in range(12_000)) + b"5,6\n7\r", "data.csv"),
    ("header-only", b"a,b,c\n", "data.csv"),
    ("no-final-line-end", b"a;b\n1;x\n2;y\n3;z", "data.csv"),
    ("kinds-change-late", numbers_then_text(), "data.csv"),
    ("tab-separated", b"a\tb\tc\n" + b"".join(b"%d\t%d,%d\tx y\n" % (i, i, i) for i in range(300)), "data.tsv"),
    ("nul-after-512", b"a,b\n1," + b"y" * 506 + b"\0zz\n2,8\n" + b"".join(b"%d,q\n" % i for i in range(50)), "data.csv"),
    ("byte-order-mark", b"\xef\xbb\xbf\"id\",name\n1,x\n2,\n", "data.csv"),
    # A quote that never closes ends its record with its line; the records after it count.
    ("stray-quote", b"a,b\n0,\"stray\n" + b"".join(b"%d,x\n" % i for i in range(1, 150)), "data.csv"),
    # A header longer than the first block the line ends are judged by.
    ("long-header", b'"' + b"h" * 70_000 + b'",b\n' + b"".join(b"%d,%d\n" % (i, -i) for i in range(100)), "data.csv"),
    ("correlated", wide_numbers(), "data.csv"),
    # Rows with fewer and more fields than the header.
    ("ragged", b"a,b,c\n" + b"".join(b"%d,%d\n" % (i, 2 * i) if i % 3 == 0 else b"%d,%d,%d,x\n" % (i, i, -i)
                                      if i % 3 == 1 else b"%d,%d,%d\n" % (i, 3 * i, i) for i in range(300)), "data.csv"),
]


def split_free(details):
    """The details without what depends on where the rows were cut: the quantiles and
    histogram of a column past the exact sketch, the top values past the exact counts."""
    out = dict(details)
    if out.get("extras"):
        extras = []
        for e in out["extras"]:
            e = dict(e)
            if not e["quantiles_exact"]:
                e.pop("quantiles"), e.pop("histogram_counts"), e.pop("histogram_edges")
            if e["top_values_max_error"] > 0:
                e.pop("top_values"), e.pop("top_values_max_error")
            extras.append(e)
        out["extras"] = extras
    return out


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("data, inner", [t[1:] for t in TEXTS], ids=[t[0] for t in TEXTS])
def test_stream_equals_the_file_scan_at_every_segment_size(tmp_path, fmt, data, inner):
    path = write_compressed(tmp_path, data, fmt, inner)
    plain = write_plain(tmp_path, data, "plain" + os.path.splitext(inner)[1])
    delimiter = sniff_delimiter(plain)
    expected = references(plain, delimiter)
    # Rows with fewer or more fields than the header, the rows behind each r, and the extras.
    expected_details = split_free(kelvo_core._scan_csv(plain, 3, delimiter=delimiter, extended=True)[1])
    for segment in SEGMENT_SIZES:
        got, details = profile_stream_details(path, progress=False, segment_bytes=segment)
        assert (got.file_name, got.file_path, got.is_sampled) == (os.path.basename(path), path, False)
        assert split_free(details) == expected_details, segment
        for ranges, reference in zip(RANGE_COUNTS, expected):
            assert_same_profile(got, reference, (fmt, segment, ranges))


@pytest.mark.parametrize("fmt, padding", [("gz", b""), ("gz", b"\0" * 300), ("zst", b"")], ids=["gz", "gz-padded", "zst"])
def test_members_and_frames_cut_anywhere_read_as_one_stream(tmp_path, fmt, padding):
    # `cat a.gz b.gz` and zstd's independent frames: the text goes on across them, here cut
    # inside a quoted line break. gzip allows zero bytes after the last member.
    data = quoted_breaks()
    cut = data.index(b"line\nbreak") + 6
    path = tmp_path / f"parts.csv.{fmt}"
    path.write_bytes(compress(data[:cut], fmt) + compress(data[cut:], fmt) + padding)
    plain = write_plain(tmp_path, data)
    for segment in SEGMENT_SIZES:
        got = profile_stream(str(path), segment_bytes=segment)
        for ranges, reference in zip(RANGE_COUNTS, references(plain, ",")):
            assert_same_profile(got, reference, (segment, ranges))


def test_ostra_profile_reads_compressed_files_and_guesses_the_delimiter(tmp_path):
    data = b"x;y;z\n" + b"".join(b"%d;%d.5;t%d\n" % (i, i, i % 7) for i in range(500))
    plain = write_plain(tmp_path, data)
    for fmt in FORMATS:
        got = ostra.profile(write_compressed(tmp_path, data, fmt))
        assert [c.type_str for c in got.columns] == ["int", "float", "str"], fmt
        assert_same_profile(got, kelvo_core._profile_csv(plain, 2, False, 1000000, ";"), fmt)
    # sep overrides the guess, as for a plain file: one column then.
    one = ostra.profile(write_compressed(tmp_path, data, "gz"), sep=",")
    assert [c.name for c in one.columns] == ["x;y;z"]


# --- kinds that change after the first segments -----------------------------------------------


def test_a_late_change_of_kind_reads_a_seekable_stream_twice_and_refuses_a_pipe(tmp_path):
    data = numbers_then_text()
    plain = write_plain(tmp_path, data)
    expected = kelvo_core._profile_csv(plain, 3)
    assert [c.type_str for c in expected.columns] == ["str", "int", "float", "float", "str"]
    # With small segments the text comes long after the first numbers were folded.
    assert_same_profile(profile_stream(io.BytesIO(data), segment_bytes=64), expected, "BytesIO")
    with open(plain, "rb") as f:
        f.read(0)
        assert_same_profile(profile_stream(f, segment_bytes=64), expected, "open file")
    with pytest.raises(RuntimeError, match=r"^\[ostra\] <stream>: the stream must be read again .* cannot be;"):
        profile_stream(pipe_of(data), segment_bytes=64)
    # In one segment the change is settled before anything is folded: a pipe is read once.
    assert_same_profile(profile_stream(pipe_of(data)), expected, "pipe, one segment")


def test_a_second_reading_starts_where_the_file_object_stood(tmp_path):
    data = numbers_then_text()
    f = io.BytesIO(b"ignored prefix\n" + data)
    f.seek(len(b"ignored prefix\n"))
    got = profile_stream(f, segment_bytes=64)
    assert_same_profile(got, kelvo_core._profile_csv(write_plain(tmp_path, data), 1), "from offset 15")


def test_kinds_that_never_change_need_no_second_reading(tmp_path):
    # A pipe cannot be read twice, so these profile only if one reading settles everything.
    data = wide_numbers(2000)
    expected = kelvo_core._profile_csv(write_plain(tmp_path, data), 8)
    assert_same_profile(profile_stream(pipe_of(data), segment_bytes=64), expected, "pipe")


# --- records a quote holds open -------------------------------------------------------------------

ROWS = b"".join(b"%d,r%d\n" % (i, i) for i in range(1, 120))
# (id, text, whether a pipe can be profiled: a record taken to never close that does close
# must be read again)
HELD_OPEN = [
    ("never-closes", b"a,b\n0,\"stray\n" + ROWS, True),
    ("closes-later", b"a,b\n0,\"x\n" + ROWS + b"5,y\"\n6,7\n" + ROWS, False),
    ("reopens", b"a,b\n0,\"stray\n" + ROWS + b"7\",8,\"z\n1,2\n3,4\n", False),
]


@pytest.mark.parametrize("data, pipe_reads_it", [c[1:] for c in HELD_OPEN], ids=[c[0] for c in HELD_OPEN])
def test_a_record_held_open_past_the_hold_reads_as_the_file_reads_it(tmp_path, data, pipe_reads_it):
    # With a hold of a few bytes each record a quote keeps open is taken to never close.
    expected = references(write_plain(tmp_path, data), ",")
    path = write_compressed(tmp_path, data, "gz")
    for hold in (1, 40, 0):
        for segment in (64, 0):
            for got in (profile_stream(path, segment_bytes=segment, hold_bytes=hold),
                        profile_stream(io.BytesIO(data), segment_bytes=segment, hold_bytes=hold)):
                for ranges, reference in zip(RANGE_COUNTS, expected):
                    assert_same_profile(got, reference, (hold, segment, ranges))
    if pipe_reads_it:
        assert_same_profile(profile_stream(pipe_of(data), segment_bytes=64, hold_bytes=1), expected[0], "pipe")
    else:
        with pytest.raises(RuntimeError, match=r"the stream must be read again"):
            profile_stream(pipe_of(data), segment_bytes=64, hold_bytes=1)


CHILD_STRAY_QUOTE = """
    import sys
    import ostra
    def peak_kib():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    before = peak_kib()
    p = ostra.profile(sys.argv[1])
    print(p.num_rows, p.columns[1].type_str, p.columns[0].val_max)
    print("growth_kib", peak_kib() - before)
"""


def test_a_stray_quote_does_not_hold_the_stream(tmp_path):
    # The quote never closes: the record ends with its line, and 96 MB of records after it
    # are profiled in the memory of a few segments, not held.
    rows = 4_000_000
    path = tmp_path / "stray.csv.gz"
    with gzip.open(path, "wb", compresslevel=1) as f:
        f.write(b'a,b\n0,"stray\n')
        for start in range(1, rows, 500_000):
            f.write(b"".join(b"%d,xxxxxxxxxxxxxxxx\n" % i for i in range(start, min(rows, start + 500_000))))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(ostra.__path__[0]), os.path.dirname(kelvo_core.__file__)])
    # Under AddressSanitizer freed blocks wait in a quarantine, which would count as held.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=1"]))
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD_STRAY_QUOTE), str(path)], env=env,
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr[-2000:]
    profile_line, growth_line = result.stdout.strip().splitlines()
    assert profile_line.split() == [str(rows), "str", str(float(rows - 1))]
    assert int(growth_line.split()[1]) < 80 * 1024, growth_line


# --- file objects -------------------------------------------------------------------------------


def pipe_of(data: bytes):
    """A binary file object over a pipe that a thread fills with `data`: it cannot seek."""
    read_end, write_end = os.pipe()

    def write() -> None:
        with open(write_end, "wb") as w:
            try:
                w.write(data)
            except BrokenPipeError:
                pass

    threading.Thread(target=write, daemon=True).start()
    return open(read_end, "rb")


def test_file_objects_are_streams(tmp_path):
    data = quoted_breaks()
    plain = write_plain(tmp_path, data)
    expected = kelvo_core._profile_csv(plain, 2)
    with open(plain, "rb") as f:
        named = ostra.profile(f)
    assert (named.file_name, named.file_path) == ("plain.csv", plain)
    assert_same_profile(named, expected, "open file")
    unnamed = ostra.profile(io.BytesIO(data))
    assert (unnamed.file_name, unnamed.file_path) == ("<stream>", "<stream>")
    assert_same_profile(unnamed, expected, "BytesIO")
    with pipe_of(data) as pipe:
        assert_same_profile(ostra.profile(pipe), expected, "pipe")
    # sep applies to a stream as to a file.
    semicolons = ostra.profile(io.BytesIO(b"a;b\n1;2\n"), sep=";")
    assert [c.name for c in semicolons.columns] == ["a", "b"]


def test_a_text_file_object_is_refused(tmp_path):
    with pytest.raises(TypeError, match=r"^\[ostra\] A file object is read as bytes"):
        ostra.profile(io.StringIO("a,b\n1,2\n"))


# --- samples -----------------------------------------------------------------------------------


@pytest.mark.parametrize("sample_size", [1, 7, 150, 10_000])
def test_a_sample_is_the_first_rows_of_the_stream(tmp_path, sample_size):
    data = numbers_then_text()
    lines = data.split(b"\n")
    first = b"\n".join(lines[: 1 + sample_size]) + b"\n"
    expected = kelvo_core._profile_csv(write_plain(tmp_path, first), 1)
    path = write_compressed(tmp_path, data, "gz")
    for segment in SEGMENT_SIZES:
        got = profile_stream(path, True, True, sample_size, segment_bytes=segment)
        assert got.is_sampled is True
        assert got.num_rows == min(sample_size, len(lines) - 2)
        for reference in references(write_plain(tmp_path, first), ","):
            assert_same_profile(got, reference, (sample_size, segment))
        assert_same_profile(got, expected, (sample_size, segment))


# --- refusals ------------------------------------------------------------------------------------


def truncated(data: bytes, fmt: str) -> bytes:
    whole = compress(data, fmt)
    return whole[: len(whole) * 2 // 3]


@pytest.mark.parametrize("fmt", ["gz", "bz2", "xz", "zst"])
def test_a_truncated_file_is_refused_without_a_result(tmp_path, fmt):
    path = tmp_path / f"cut.csv.{fmt}"
    path.write_bytes(truncated(wide_numbers(20_000), fmt))
    with pytest.raises(RuntimeError, match=rf"^\[ostra\] Failed to read file: {path} \(EOFError: Compressed file ended"):
        ostra.profile(str(path))


@pytest.mark.parametrize(
    "fmt, corrupt, error",
    [
        ("gz", lambda b: b[:-8] + bytes([b[-8] ^ 0xFF]) + b[-7:],
         "zlib.error: Error -3 while decompressing data: incorrect data check"),
        ("gz", lambda b: b[:20] + b"\xff" * 64 + b[84:], "zlib.error: Error -3 while decompressing"),
        ("bz2", lambda b: b[:200] + b"\0" * 64 + b[264:], "OSError: Invalid data stream"),
        ("xz", lambda b: b[:200] + b"\0" * 64 + b[264:], "LZMAError: Corrupt input data"),
        ("zst", lambda b: b[:200] + b"\xff" * 64 + b[264:], "ZstdError: zstd decompressor error"),
    ],
    ids=["gz-crc", "gz-data", "bz2", "xz", "zst"],
)
def test_a_corrupt_file_is_refused_without_a_result(tmp_path, fmt, corrupt, error):
    path = tmp_path / f"bad.csv.{fmt}"
    path.write_bytes(corrupt(compress(wide_numbers(20_000), fmt)))
    with pytest.raises(RuntimeError) as raised:
        ostra.profile(str(path))
    assert str(raised.value).startswith(f"[ostra] Failed to read file: {path} ({error}")


def test_zips_that_do_not_hold_one_csv_file_name_their_members(tmp_path):
    def zipped(name: str, members: dict[str, bytes]) -> str:
        path = tmp_path / name
        with zipfile.ZipFile(path, "w") as archive:
            for member, content in members.items():
                archive.writestr(member, content)
        return str(path)

    two = zipped("two.zip", {"a.csv": b"x\n1\n", "b.csv": b"y\n2\n"})
    with pytest.raises(ValueError) as error:
        ostra.profile(two)
    assert str(error.value) == f"[ostra] A .zip is read when it holds one CSV file; {two} holds 2: a.csv, b.csv"
    json_member = zipped("j.zip", {"data.json": b"{}"})
    with pytest.raises(ValueError) as error:
        ostra.profile(json_member)
    assert str(error.value) == (f"[ostra] A .zip is read when it holds one CSV file (.csv, .tsv, .tab, .txt); "
                                f"{json_member} holds: data.json")
    empty = zipped("empty.zip", {})
    with pytest.raises(ValueError, match=r"holds 0: nothing$"):
        ostra.profile(empty)
    # Folders and the resource forks a Mac adds are not members.
    mac = zipped("mac.zip", {"dir/": b"", "__MACOSX/._t.tsv": b"junk", "dir/t.tsv": b"a\tb\n1\t2\n"})
    assert [c.name for c in ostra.profile(mac).columns] == ["a", "b"]


@pytest.mark.parametrize(
    "content, message",
    [
        (b"", NO_HEADER),
        ("id,x\n1,2\n".encode("utf-16"), WIDE.format(encoding="UTF-16 (little-endian)", path="{path}")),
        (b"a,b\n1,\0\n", BINARY),
    ],
    ids=["empty", "utf-16", "nul-in-first-512"],
)
def test_text_the_file_scan_refuses_is_refused_alike(tmp_path, content, message):
    plain = write_plain(tmp_path, content)
    with pytest.raises(RuntimeError) as error:
        kelvo_core._profile_csv(plain, 1)
    assert str(error.value) == message.format(path=plain)
    for fmt in FORMATS:
        path = write_compressed(tmp_path, content, fmt)
        with pytest.raises(RuntimeError) as error:
            ostra.profile(path)
        assert str(error.value) == message.format(path=path), fmt
    with pytest.raises(RuntimeError) as error:
        ostra.profile(io.BytesIO(content))
    assert str(error.value) == message.format(path="<stream>")


@pytest.mark.parametrize(
    "name, error, message",
    [
        ("missing.csv.gz", FileNotFoundError, "[ostra] File not found: {path}; check the name"),
        ("data.json.gz", ValueError,
         "[ostra] Compressed files are read as CSV text (.csv, .tsv, .tab, .txt inside), found 'data.json': {path}"),
        ("not-gzip.csv.gz", RuntimeError,
         "[ostra] Failed to read file: {path} (zlib.error: Error -3 while decompressing data: incorrect header check)"),
        ("not-zip.csv.zip", RuntimeError, "[ostra] Failed to read file: {path} (BadZipFile: File is not a zip file"),
    ],
)
def test_paths_that_are_not_a_compressed_csv_file(tmp_path, name, error, message):
    path = tmp_path / name
    if name != "missing.csv.gz":
        path.write_bytes(gzip.compress(b"{}") if name.startswith("data.json") else b"plain text, a,b\n")
    with pytest.raises(error) as raised:
        ostra.profile(str(path))
    assert str(raised.value).startswith(message.format(path=path))


def test_the_stream_entry_checks_its_arguments():
    with pytest.raises(ValueError, match=r"^\[ostra\] delimiter expected one byte"):
        kelvo_core._CsvStream("s", ";;")
    with pytest.raises(ValueError, match=r"^\[ostra\] sample_size must be at least 1"):
        kelvo_core._CsvStream("s", ",", True, 0)
    with pytest.raises(ValueError, match=r"^\[ostra\] segment_bytes expected 0"):
        kelvo_core._CsvStream("s", ",", segment_bytes=-1)
    stream = kelvo_core._CsvStream("s")
    with pytest.raises(TypeError):
        stream.feed("text, not bytes")
    assert stream.feed(memoryview(b"a,b\n1,2\n")) and stream.feed(bytearray(b"3,4\n"))
    profile, details = stream.finish()
    assert (profile.num_rows, details) == (2, {"short_rows": 0, "long_rows": 0, "pair_rows": [2], "extras": None})
    with pytest.raises(RuntimeError, match=r"^\[ostra\] The scan of s is finished"):
        stream.feed(b"5,6\n")
