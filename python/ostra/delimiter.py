"""Which byte separates the fields of a CSV file, when the caller does not say.

Tab for `.tsv` and `.tab` files; otherwise the first of `,` `\\t` `;` `|` that splits the
header record into the most fields while the next few records mostly split into as many
(comma when nothing splits the header). Records follow the same quoting rule as the
scan: a line end inside a quoted section opened at a field start belongs to the field.
Lines end where the core ends them: at a carriage return in a text whose first 64 KiB
hold one and no line feed, else at a line feed.
"""

from __future__ import annotations

import errno
import os
import stat

CANDIDATES = (",", "\t", ";", "|")
TAB_SUFFIXES = (".tsv", ".tab")
SNIFF_BYTES = 1 << 16
RECORDS_CHECKED = 5
QUOTE = ord('"')
NEWLINE = ord("\n")
CARRIAGE_RETURN = ord("\r")
# The first bytes that decide which byte ends lines, as many as the core looks at.
LINE_END_PROBE_BYTES = 1 << 16


def sniff_delimiter(path: str) -> str:
    """The delimiter of the CSV file at `path`, from its suffix or its first records.
    Raises OSError for anything but a regular file, which the scan then refuses."""
    if os.path.splitext(path)[1].lower() in TAB_SUFFIXES:
        return "\t"
    # Opened without blocking, as the scan opens it: a FIFO would wait here for a writer.
    with open(os.open(path, os.O_RDONLY | os.O_NONBLOCK), "rb") as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            raise OSError(errno.EINVAL, "Not a regular file", path)
        head = f.read(SNIFF_BYTES)
        complete = len(f.read(1)) == 0
    return guess_delimiter(head, complete)


def guess_delimiter(head: bytes, complete: bool) -> str:
    """The delimiter the first records suggest: `head` is the text's first SNIFF_BYTES bytes
    (or fewer), `complete` whether that is the whole text."""
    best, best_fields = ",", 1
    line_end = line_end_of(head)
    for candidate in CANDIDATES:
        counts = field_counts(head, ord(candidate), complete, RECORDS_CHECKED + 1, line_end)
        if not counts or counts[0] <= best_fields:
            continue
        header, rest = counts[0], counts[1:]
        if sum(n == header for n in rest) * 2 >= len(rest):
            best, best_fields = candidate, header
    return best


def line_end_of(head: bytes) -> int:
    """The byte that ends the lines of a text whose first bytes are `head`: a carriage
    return when its first LINE_END_PROBE_BYTES hold one and no line feed (old spreadsheet
    exports), else a line feed."""
    probe = head[:LINE_END_PROBE_BYTES]
    return CARRIAGE_RETURN if b"\n" not in probe and b"\r" in probe else NEWLINE


def field_counts(data: bytes, delimiter: int, complete: bool, wanted: int, line_end: int = NEWLINE) -> list[int]:
    """Fields of each of the first `wanted` non-empty records of `data`, whose lines end at
    `line_end`; a record cut by the end of `data` is left out unless `data` is the whole file."""
    counts: list[int] = []
    start, size = 0, len(data)
    while start < size and len(counts) < wanted:
        i, fields = record_end(data, start, delimiter, line_end)
        if i >= size and not complete:
            break
        if data[start:i].strip(b"\r\n"):
            counts.append(fields)
        start = i + 1
    return counts


def record_end(data: bytes, start: int, delimiter: int, line_end: int = NEWLINE) -> tuple[int, int]:
    """Where the record that begins at `start` ends, and its field count: the index of the
    `line_end` byte that ends it (len(data) when none does). A line end inside a quoted
    section opened at a field start belongs to the field, as the core reads it; a quote
    opened mid-field ends at the line's end."""
    fields, i, size, mode, field_start = 1, start, len(data), 0, True  # mode: 0 outside, 1 opened at a field start, 2 mid-field
    while i < size:
        byte = data[i]
        if mode == 0:
            if byte == line_end:
                break
            if byte == QUOTE:
                mode = 1 if field_start else 2
            elif byte == delimiter:
                fields += 1
            field_start = byte == delimiter
        elif byte == QUOTE:
            if i + 1 < size and data[i + 1] == QUOTE:
                i += 1
            else:
                mode, field_start = 0, False
        elif byte == line_end and mode == 2:
            break
        i += 1
    return i, fields
