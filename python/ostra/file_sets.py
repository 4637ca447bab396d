"""Many files of the same columns profiled as one dataset: a directory, or a glob pattern
(`data/*.parquet`, `logs/**/*.csv.gz`).

A directory's data files are those directly in it whose names end in a suffix of one of
the formats below, leaving out hidden names and names starting with "_" (the marker and
checksum files that Spark, Hive and Dask write beside their parts); a pattern's are the
files it matches, recursively with `**`. Files are read in the order of their paths.
Every file of a set is of one format:

- CSV (plain or compressed, see ostra.compressed): the files are read by the native CSV
  core as one stream of text, the first file's header and then every file's records
  (each file's own header left out), so a set profiles exactly as the one file its parts
  make when put end to end, kinds included. Each file's header must be the first file's.
  An empty file (no header) adds nothing.
- Parquet, Arrow IPC / Feather, or JSON: each file is profiled as
  `ostra.profile` profiles it, into a partial profile, and the partials are merged (see
  ostra.Profiler): counts, kinds, extremes and distinct estimates are those of the one
  table, moments and correlations equal up to rounding. Every file must have the first
  file's columns, each of the same kind.

The profile's file_path is the directory or the pattern as given, its file_name the last
component of that (the directory's name, or the pattern's last part).
"""

from __future__ import annotations

import contextlib
import glob
import json
import os
import re
from typing import Any, Iterator

import kelvo_core
from kelvo_core import DatasetProfile
from ostra.delimiter import SNIFF_BYTES, TAB_SUFFIXES, guess_delimiter, line_end_of, record_end
from ostra.errors import OstraFileNotFoundError, no_data_files, unlistable_directory
from ostra.progress import ProgressBar
from ostra.sources import (
    CSV_SUFFIXES,
    IPC_SUFFIXES,
    JSON_SUFFIXES,
    PARQUET_SUFFIXES,
    Details,
    _arrow_ipc,
    _BatchConverter,
    _json,
    _parquet,
    _ReadAhead,
    checked_sep,
    consume,
)

SET_CSV_SUFFIXES = tuple(s for s in CSV_SUFFIXES if s != ".txt")
# A compressed CSV file is a part; a .zip, which may hold any name, is not.
STREAM_COMPRESSIONS = (".gz", ".bz2", ".xz", ".zst")
# Where the core cuts a CSV set's text for its workers (0: a few MiB); tests make it small.
SEGMENT_BYTES = 0
_GLOB_MAGIC = re.compile(r"[*?[]")
# Formats as sets take them: a set is of one of these.
CSV, PARQUET, IPC, JSON = "CSV", "Parquet", "Arrow IPC", "JSON"
_ARROW_OPENERS = {PARQUET: _parquet, IPC: _arrow_ipc, JSON: _json}


def is_file_set(path: str) -> bool:
    """Whether `path` names a set of files: a directory, or a glob pattern that is not
    itself the name of a file."""
    return os.path.isdir(path) or (_GLOB_MAGIC.search(path) is not None and not os.path.lexists(path))


def file_format(path: str) -> str | None:
    """The format a set reads the file at `path` as, from its name; None for a file that
    is no part of a set."""
    stem, suffix = os.path.splitext(path.lower())
    if suffix in STREAM_COMPRESSIONS:
        return CSV if os.path.splitext(stem)[1] in SET_CSV_SUFFIXES else None
    if suffix in SET_CSV_SUFFIXES:
        return CSV
    if suffix in PARQUET_SUFFIXES:
        return PARQUET
    if suffix in IPC_SUFFIXES:
        return IPC
    if suffix in JSON_SUFFIXES:
        return JSON
    return None


def set_files(path: str) -> list[str]:
    """The data files of the set `path` names, in the order of their paths. Raises ostra's
    IsADirectoryError for a directory that holds none, PermissionError for one this
    process may not list, FileNotFoundError for a pattern that matches none."""
    if os.path.isdir(path):
        try:
            with os.scandir(path) as entries:
                files = [entry.path for entry in entries
                         if not entry.name.startswith((".", "_")) and entry.is_file() and file_format(entry.name)]
        except PermissionError:
            raise unlistable_directory(path) from None
        if not files:
            raise no_data_files(path)
        return sorted(files)
    files = sorted(f for f in glob.glob(path, recursive=True) if os.path.isfile(f) and file_format(f))
    if not files:
        raise OstraFileNotFoundError(
            2, f"[ostra] No CSV, Parquet, Arrow IPC or JSON file matches {path}; check the pattern", path)
    return files


def profile_set_details(
    path: str, is_sampled: bool, sample_size: int, sep: str | None, progress: bool | None, max_pair_columns: int,
    extended: bool = True,
) -> tuple[DatasetProfile, Details]:
    """Profiles the files of the set `path` names as one dataset (see the module's text),
    with a progress bar as `progress` says (see ostra.progress). The options are those
    profile_source_details has checked; a sample is the first `sample_size` rows of the
    files in order."""
    files = set_files(path)
    formats = [file_format(f) or "" for f in files]  # set_files keeps files of a format
    for file, kind in zip(files, formats):
        if kind != formats[0]:
            raise ValueError(
                f"[ostra] The files of a set must be of one format: {files[0]} is {formats[0]}, {file} is {kind}")
    if sep is not None and formats[0] != CSV:
        raise ValueError("[ostra] sep applies to CSV files only")
    limit = sample_size if is_sampled else None
    if formats[0] == CSV:
        core, details = _profile_csv_set(path, files, is_sampled, sample_size, sep, progress, max_pair_columns,
                                         extended)
    else:
        core, details = _profile_arrow_set(path, files, _ARROW_OPENERS[formats[0]], limit, progress,
                                           max_pair_columns, extended)
    # The core names a profile after its path's last component, which a directory given
    # as "dir/" has not.
    core.file_path = path
    core.file_name = os.path.basename(os.path.normpath(path))
    return core, details


# --- files read through Arrow, merged ------------------------------------------------------------


def _profile_arrow_set(
    path: str, files: list[str], opener: Any, limit: int | None, progress: bool | None, max_pair_columns: int,
    extended: bool = True,
) -> tuple[DatasetProfile, Details]:
    from ostra.errors import check_file

    sources = []
    for file in files:
        check_file(file)
        with _read_errors(file):
            sources.append(opener(file, limit))
    known = [source.total_rows for source in sources]
    total = None if None in known else sum(n for n in known if n is not None)
    if total is not None and limit is not None:
        total = min(total, limit)
    merged = kelvo_core._PartialProfile()
    names: list[str] = []
    rows = 0
    with ProgressBar(progress, "rows", total) as bar:
        for file, source in zip(files, sources):
            if limit is not None and rows >= limit:
                break
            left = None if limit is None else limit - rows
            with _read_errors(file):
                try:
                    partial = _file_partial(file, source.batches(), left, names, files[0], bar, max_pair_columns,
                                            extended)
                except Exception as error:
                    import pyarrow as pa

                    # A JSON column whose type changes after the first block: read whole.
                    if source.whole is None or not isinstance(error, pa.ArrowInvalid):
                        raise
                    partial = _file_partial(file, source.whole(), left, names, files[0], bar, max_pair_columns,
                                            extended)
            rows += partial.rows
            try:
                merged.merge(partial)
            except ValueError as error:
                raise ValueError(f"[ostra] {file} differs from the files before it: {error}") from error
    core, details = merged.profile_details(path)
    core.is_sampled = limit is not None
    return core, details


def _file_partial(file: str, batches: Any, limit: int | None, names: list[str], first: str, bar: ProgressBar,
                  max_pair_columns: int, extended: bool = True) -> Any:
    """The partial profile of one file's first `limit` rows (all when None). `names` are
    the set's columns, taken from this file when empty."""
    profiler = kelvo_core.ArrowProfiler._for_source(file, None, False, extended)
    profiler._set_max_pair_columns(max_pair_columns)
    converter = _BatchConverter()
    rows = 0
    with _ReadAhead(batches) as ahead:
        for batch in ahead:
            if limit is not None and rows + batch.num_rows > limit:
                batch = batch.slice(0, limit - rows)
            batch = converter(batch)
            if not names:
                names.extend(batch.schema.names)
            elif batch.schema.names != names:
                raise ValueError(f"[ostra] {file} has other columns than {first}: {batch.schema.names} against {names}")
            consume(profiler, batch)
            rows += batch.num_rows
            bar.advance(batch.num_rows)
            if limit is not None and rows >= limit:
                break
    return profiler._partial()


@contextlib.contextmanager
def _read_errors(file: str) -> Iterator[None]:
    """A file that cannot be read as its format raises RuntimeError naming it, as
    ostra.profile of the file alone does."""
    import pyarrow as pa

    try:
        yield
    except (pa.ArrowException, OSError, json.JSONDecodeError) as error:
        raise RuntimeError(f"[ostra] Failed to read file: {file} ({error})") from error


# --- CSV files, one stream of text ---------------------------------------------------------------


def _profile_csv_set(
    path: str, files: list[str], is_sampled: bool, sample_size: int, sep: str | None, progress: bool | None,
    max_pair_columns: int, extended: bool = True,
) -> tuple[DatasetProfile, Details]:
    texts = [_text(file) for file in files]
    heads = [_read_head(text) for text in texts]
    parts = [(text, head) for text, head in zip(texts, heads) if head]  # an empty file has no header
    if sep is not None:
        delimiter = checked_sep(sep)
    elif not parts:
        delimiter = ","
    elif parts[0][0].inner_suffix in TAB_SUFFIXES:
        delimiter = "\t"
    else:
        first = parts[0][1]
        delimiter = guess_delimiter(first[:SNIFF_BYTES], len(first) <= SNIFF_BYTES)
    # The core takes one line end for the whole text, from its first bytes: every file
    # must end its lines the way the first does (a file of one line without an end goes).
    line_end = line_end_of(parts[0][1]) if parts else ord("\n")
    for text, head in parts:
        if line_end_of(head) != line_end and (b"\n" in head or b"\r" in head):
            raise ValueError(
                f"[ostra] {text.name} ends its lines with {_line_end_name(line_end_of(head))}, "
                f"{parts[0][0].name} with {_line_end_name(line_end)}: a set's files must end them alike")
    headers = [_header(text, head, delimiter, line_end) for text, head in parts]
    for (text, _), own in zip(parts, headers):
        if _bare(own) != _bare(headers[0]):
            raise ValueError(
                f"[ostra] {text.name} has another header than {parts[0][0].name}: "
                f"{_shown(own)} against {_shown(headers[0])}")
    # The first file's header is the set's; every other file's is left out.
    skips = [0] + [len(own) for own in headers[1:]]
    sizes = [_plain_size(text) for text, _ in parts]
    total = None if None in sizes else sum(n for n in sizes if n is not None)
    stream = kelvo_core._CsvStream(path, delimiter, is_sampled, sample_size, SEGMENT_BYTES, 0, max_pair_columns,
                                   extended)
    with ProgressBar(progress, "bytes", total) as bar:
        _feed(stream, parts, skips, bytes([line_end]), bar)
        result = stream.finish()
        while result is None:
            # A column's kind changed after its first values were folded: read again (see
            # ostra.compressed).
            stream = stream.again()
            bar.update_to(0)
            _feed(stream, parts, skips, bytes([line_end]), bar)
            result = stream.finish()
    return result


def _text(file: str) -> Any:
    from ostra.compressed import _open_source, _Text
    from ostra.errors import check_file

    if os.path.splitext(file)[1].lower() in STREAM_COMPRESSIONS:
        return _open_source(file)
    check_file(file)
    opener = lambda: open(file, "rb")  # noqa: E731
    return _Text(file, opener, opener, os.path.splitext(file)[1].lower(), (OSError,))


def _read_head(text: Any) -> bytes:
    """The first bytes of the file's text: more than SNIFF_BYTES, or all of it."""
    from ostra.compressed import _read_head as read_head

    with text.open() as reader:
        return read_head(reader, text)


def _header(text: Any, head: bytes, delimiter: str, line_end: int) -> bytes:
    """The file's header record, its line end included; read on past `head` when the
    record is longer."""
    from ostra.compressed import _pieces

    end = header_end(head, delimiter, line_end)
    if end < len(head) or len(head) <= SNIFF_BYTES:
        return head[:end]
    with text.open() as reader:
        data = b""
        for piece in _pieces(reader, b"", text):
            data += piece
            end = header_end(data, delimiter, line_end)
            if end < len(data):
                break
    return data[:end]


def header_end(data: bytes, delimiter: str, line_end: int = ord("\n")) -> int:
    """Where the first record of `data`, whose lines end at `line_end`, ends: just past its
    line end, or len(data)."""
    end, _ = record_end(data, 0, ord(delimiter), line_end)
    return min(end + 1, len(data))


def _line_end_name(line_end: int) -> str:
    return "carriage returns alone" if line_end == ord("\r") else "line feeds"


def _bare(header: bytes) -> bytes:
    """A header record as its columns read: without a byte order mark and line end."""
    return header.removeprefix(b"\xef\xbb\xbf").rstrip(b"\r\n")


def _shown(header: bytes) -> str:
    return _bare(header).decode("utf-8", "backslashreplace")


def _plain_size(text: Any) -> int | None:
    """The bytes of text a file holds, where its size says so (not when compressed)."""
    if os.path.splitext(text.name)[1].lower() in STREAM_COMPRESSIONS:
        return None
    try:
        return os.path.getsize(text.name)
    except OSError:
        return None


def _set_pieces(parts: list[tuple[Any, bytes]], skips: list[int], line_end: bytes) -> Iterator[bytes]:
    """The text of the set: each file's, less its first `skip` bytes (its header), each
    ending in `line_end` so that the next file's first record starts a record."""
    from ostra.compressed import _pieces

    for (text, _), skip in zip(parts, skips):
        last = line_end
        with text.open() as reader:
            for piece in _pieces(reader, b"", text):
                if skip:
                    cut = min(skip, len(piece))
                    piece, skip = piece[cut:], skip - cut
                    if not piece:
                        continue
                yield piece
                last = piece[-1:]
        if last != line_end:
            yield line_end


def _feed(stream: Any, parts: list[tuple[Any, bytes]], skips: list[int], line_end: bytes, bar: ProgressBar) -> None:
    with _ReadAhead(_set_pieces(parts, skips, line_end)) as ahead:
        for piece in ahead:
            if not stream.feed(piece):
                break
            bar.advance(len(piece))
