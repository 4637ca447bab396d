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
