"""CSV records: quoted fields that hold line breaks, checked against Python's csv module at every split."""

from __future__ import annotations

import csv
import io
import random
import statistics

import pytest

import kelvo_core

RANGE_COUNTS = (1, 2, 3, 8)
NULLS = {"", "?", "NA", "N/A", "null", "NULL", "None", "none", "#N/A"}


def written(rows: list[list[str]], header: list[str], line_end: str = "\n") -> str:
    out = io.StringIO()
    writer = csv.writer(out, lineterminator=line_end)
    writer.writerow(header)
    writer.writerows(rows)
    return out.getvalue()


@pytest.mark.parametrize("every", [10_000, 3], ids=["one break", "a break in every third row"])
def test_a_line_break_in_a_quoted_field_is_not_a_new_row(write_csv, every):
    rows = [[str(i), f"first line\nsecond {i}" if i % every == 1 else f"note {i}", str(i * 0.5)] for i in range(10_000)]
    path = write_csv(written(rows, ["id", "note", "x"]))
    for ranges in RANGE_COUNTS:
        p = kelvo_core._profile_csv(path, ranges)
        assert p.num_rows == 10_000, ranges
        assert [(c.type_str, c.null_count) for c in p.columns] == [("int", 0), ("str", 0), ("float", 0)], ranges
        assert p.columns[0].mean == pytest.approx(4999.5)
        assert p.columns[1].max_str_len == len("first line\nsecond 9997") if every == 3 else len("note 9999")


def test_profile_agrees_with_the_csv_module(write_csv):
    rng = random.Random(11)
    pieces = ["a", "b,c", "line\nbreak", "crlf\r\nbreak", 'say "hi"', "", "NA", "7", "2.5", "\n", " "]
    rows = []
    for i in range(3_000):
        note = "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 4)))
        rows.append([str(i), note, str(rng.randrange(100)) if rng.random() > 0.1 else "", rng.choice(pieces)])
    header = ["id", "note\nwith a break", "n", "mixed"]
    for line_end in ("\n", "\r\n"):
        path = write_csv(written(rows, header, line_end), name=f"records{len(line_end)}.csv")
        with open(path, newline="", encoding="utf-8") as f:
            parsed = list(csv.reader(f))
        assert parsed[0] == header and len(parsed) == len(rows) + 1
        columns = list(zip(*parsed[1:]))
        for ranges in RANGE_COUNTS:
            p = kelvo_core._profile_csv(path, ranges)
            assert p.num_rows == len(rows)
            assert [c.name for c in p.columns] == header
            for c, cells in zip(p.columns, columns):
                values = [cell for cell in cells if cell not in NULLS]
                assert c.null_count == len(cells) - len(values), (c.name, ranges)
                if c.type_str == "str":
                    # The profiler keeps a quoted field's doubled quotes as they stand in the file.
                    lengths = [len(v.encode()) + v.count('"') for v in values]
                    assert (c.min_str_len, c.max_str_len) == (min(lengths), max(lengths)), (c.name, ranges)
                    assert c.mean_str_len == pytest.approx(statistics.fmean(lengths)), (c.name, ranges)
                else:
                    assert c.mean == pytest.approx(statistics.fmean(float(v) for v in values)), (c.name, ranges)
            assert [c.type_str for c in p.columns] == ["int", "str", "int", "str"]


def test_a_zero_byte_inside_a_quoted_record(write_csv):
    # A zero byte is an ordinary byte when finding where records end: the quotes after it
    # count. Each record's text is then cut at its zero byte, so the four records with one
    # are short rows (v null), and no text after a zero byte is a row of its own.
    # Plain records first: a zero byte in the first 512 bytes marks a binary file.
    plain = b"".join(b"%d,t,%d\n" % (i, i) for i in range(100, 160))
    body = plain + (
        b'1,a,10\n'
        b'5,"x\0y\nz",7\n'  # the section stays open past the zero byte and its line
        b'7,"p\nq\0",9\n'  # a zero byte on the line that closes it
        b'6,"m\0n",60\n'  # the section closes after the zero byte: the record is one line
        b'4,k\0,"open\nmore",40\n'  # a section opens after the zero byte: two lines
        b'8,b,80\n')
    assert body.index(b"\0") > 512
    for pad in range(40):  # moves the records across the range boundaries
        path = write_csv(b"id,note" + b"_" * pad + b",v\n" + body)
        for ranges in RANGE_COUNTS:
            p = kelvo_core._profile_csv(path, ranges)
            assert p.num_rows == 66, (pad, ranges)
            assert [(c.type_str, c.null_count) for c in p.columns] == [("int", 0), ("str", 0), ("int", 4)], (pad, ranges)
            assert (p.columns[0].val_min, p.columns[0].val_max) == (1, 159)
            assert (p.columns[1].min_str_len, p.columns[1].max_str_len) == (1, len("p\nq"))
            assert (p.columns[2].val_min, p.columns[2].val_max) == (10, 159)


def test_a_range_that_guessed_its_start_wrong_is_the_only_one_read_again(write_csv, tmp_path):
    # Range 2 of 4 starts inside a record whose quoted field holds a line break, so it guesses
    # its first record wrong; range 1 reads that record whole. Only range 2 is read again, from
    # where range 1 ended, and the pairs it folded at the wrong start are replaced.
    rows = [f"{'pad' * 10},{i},{3 * i + (i % 7)}" for i in range(8_000)]
    text = "t,x,y\n" + "\n".join(rows) + "\n"
    start = 2 * (len(text) // 4)
    b = text.rfind("\n", 0, start - 1) + 1  # the record that holds start - 1
    e = text.index("\n", start - 1)
    line = text[b:e]
    cut = start - 1 - b + 1  # the record's own line break falls after start - 1
    assert 1 < cut < line.index(",")
    broken = '"' + line[1:cut] + "\n" + line[cut + 1 : line.index(",") - 1] + '"' + line[line.index(","):]
    assert len(broken) == len(line)
    text = text[:b] + broken + text[e:]
    path = write_csv(text)
    totals = []
    p = kelvo_core._scan_csv(path, 4, progress=lambda done, total: totals.append(total))[0]
    range_end = 3 * (len(text) // 4)
    assert totals[-1] == len(text) + range_end - (e + 1)
    whole = kelvo_core._profile_csv(path, 1)
    assert p.num_rows == whole.num_rows == 8_000
    assert [(c.null_count, c.mean, c.unique_approx) for c in p.columns] == \
        [(c.null_count, c.mean, c.unique_approx) for c in whole.columns]
    assert [(c.col_a, c.col_b) for c in p.correlations] == [("x", "y")]
    assert p.correlations[0].r == pytest.approx(whole.correlations[0].r, abs=1e-12)


def _kind(values: list[str]) -> str:
    if not values:
        return "unknown"
    if all(v.lstrip("-").isdigit() for v in values):
        return "int"
    try:
        [float(v) for v in values]
    except ValueError:
        return "str"
    return "float"


def _sampled(starts: list[int], blank: list[bool], size: int, header_end: int, sample_size: int) -> list[int]:
    """The records a sample of 8 byte ranges holds: the first sample_size // 8 non-blank
    records that start in each range (one from each of the first ranges when the sample is
    smaller than their number)."""
    stride = size // 8
    bounds = [(header_end if i == 0 else i * stride, size if i == 7 else (i + 1) * stride) for i in range(8)]
    holding = sum(hi > lo for lo, hi in bounds)
    chosen: list[int] = []
    seen = 0
    for lo, hi in bounds:
        if hi <= lo:
            continue
        limit = sample_size // holding if sample_size >= holding else int(seen < sample_size)
        seen += 1
        chosen += [k for k, s in enumerate(starts) if lo <= s < hi and not blank[k]][:limit]
    return chosen


def _check_samples(write_csv, name: str, header: list[str], rows: list[list[str]], line_end: str) -> None:
    """Profiles samples of several sizes of the file the rows make and checks each against
    the csv module's reading of the records the sample's ranges hold."""
    header_text = written([], header, line_end)
    data = []  # the text of each record after the header
    for i, row in enumerate(rows):
        out = io.StringIO()
        csv.writer(out, lineterminator=line_end).writerow(row)
        data.append(out.getvalue())
        if i % 97 == 5:
            data.append(line_end)  # a blank line is no row
    text = header_text + "".join(data)
    assert len(text.encode()) == len(text)
    path = write_csv(text, name=name)
    starts = [len(header_text)]
    for record in data[:-1]:
        starts.append(starts[-1] + len(record))
    blank = [record == line_end for record in data]
    for sample_size in (3, 8, 100, 10**6):
        chosen = _sampled(starts, blank, len(text), len(header_text), sample_size)
        limit = csv.field_size_limit(len(text))
        try:
            parsed = list(csv.reader(io.StringIO("".join(data[k] for k in chosen), newline="")))
        finally:
            csv.field_size_limit(limit)
        assert len(parsed) == len(chosen) and all(len(r) == len(header) for r in parsed)
        p = kelvo_core._profile_csv(path, 8, True, sample_size)
        assert p.num_rows == len(chosen), (name, sample_size)
        columns = list(zip(*parsed))
        expected = []
        for cells in columns:
            values = [v for v in cells if v not in NULLS]
            expected.append((_kind(values), len(cells) - len(values)))
        assert [(c.type_str, c.null_count) for c in p.columns] == expected, (name, sample_size)
        assert p.columns[0].mean == pytest.approx(statistics.fmean(int(v) for v in columns[0]))
        assert p.columns[1].max_str_len == max(len(v) for v in columns[1])


def _rows(rng: random.Random, count: int, line_end: str) -> list[list[str]]:
    rows = []
    for i in range(count):
        note = f"first {'w' * rng.randrange(40)}{line_end}second {i}" if rng.random() < 0.8 else f"one line {i}"
        tag = f"t{i % 5}{line_end}more" if rng.random() < 0.2 else f"t{i % 5}"
        rows.append([str(i), note, "NA" if i % 11 == 0 else str(i * 0.25), tag])
    return rows


@pytest.mark.parametrize("line_end", ["\n", "\r\n", "\r"], ids=["lf", "crlf", "cr"])
def test_a_sample_reads_the_records_that_start_in_its_ranges(write_csv, line_end):
    # Quoted fields with line breaks in most records: a range that starts inside a record
    # guesses its first record wrong and must be read again from the record after it, with
    # the sample's row limit. The header's padding moves the range starts across the records.
    rng = random.Random(7)
    for pad in range(8):
        header = ["id", "note" + "_" * pad, "x", "tag"]
        _check_samples(write_csv, f"sample{pad}.csv", header, _rows(rng, 600, line_end), line_end)
    # One note longer than the first look back: the range that starts inside it finds the
    # record after it only from further back.
    rows = _rows(rng, 40_000, line_end)
    rows[18_000][1] = line_end.join(f"line {k} of a long note" for k in range(60_000))
    _check_samples(write_csv, "long_note.csv", ["id", "note", "x", "tag"], rows, line_end)
