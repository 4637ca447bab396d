"""Every source that is not a CSV file, profiled as a stream of Arrow record batches.

Files are chosen by extension: Parquet, Arrow IPC / Feather, JSON (newline-delimited
or one array) and Excel workbooks. In-memory tables come through the Arrow PyCapsule
interface (pyarrow, polars, DuckDB, ...); a pandas DataFrame is converted column by
column (see `pandas_table`) and a polars LazyFrame is collected first. Each batch, at
most BATCH_ROWS rows, is made readable for the native core (see `readable_array`) and
handed to a `kelvo_core.ArrowProfiler` through the Arrow C Data Interface, so only a
few batches at a time are held where the format allows streaming.
"""

from __future__ import annotations

import ctypes
import datetime
import io
import json
import operator
import os
import queue
import re
import sys
import threading
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Iterator

import kelvo_core
from kelvo_core import DatasetProfile
from ostra.delimiter import sniff_delimiter
from ostra.errors import check_file, check_readable
from ostra.progress import ProgressBar, bar_option, check_progress

# What a profile run tells beyond the core's records (see kelvo_core._scan_csv):
# "short_rows" and "long_rows" (None where rows have no field count: Arrow sources) and
# "pair_rows", per reported correlation, the rows behind its r.
Details = dict[str, Any]

BATCH_ROWS = 65536
PARQUET_BUFFER = 1 << 20
READ_AHEAD = 2

CSV_SUFFIXES = (".csv", ".tsv", ".tab", ".txt")
# A sample is the first rows of each of eight byte ranges on every machine; a whole file is
# read as one range per core (at most eight), which gives the same profile.
SAMPLE_RANGES = 8
PARQUET_SUFFIXES = (".parquet", ".pq")
IPC_SUFFIXES = (".arrow", ".feather", ".ipc", ".arrows")
JSON_SUFFIXES = (".json", ".ndjson", ".jsonl")
EXCEL_SUFFIXES = (".xlsx", ".xlsm", ".xlsb", ".xls", ".ods")
ARROW_READ_SUFFIXES = PARQUET_SUFFIXES + IPC_SUFFIXES + JSON_SUFFIXES + EXCEL_SUFFIXES
# The core's max_pair_columns for a pair pass without a cap (see check_pairs).
EVERY_PAIR_COLUMN = -1


def profile_source_details(
    source: Any,
    show_progress: bool = True,
    is_sampled: bool = False,
    sample_size: int = 1000000,
    sep: str | None = None,
    progress: bool | None = None,
    pairs: bool | int = True,
    extended: bool = True,
) -> tuple[DatasetProfile, Details]:
    """Profiles a file path of any supported kind, a binary file object, or a table object:
    the one place that decides how a source is read. Returns the core's profile and the
    run's details (see Details).

    A directory or a glob pattern names a set of files profiled as one dataset (see
    ostra.file_sets). A path with a compression suffix, or a file object, is read as a
    stream of CSV text (see ostra.compressed). A path is a CSV file when `is_csv_path` says so, and is then
    scanned by the native core (split by `sep`, or by the delimiter its first records
    suggest); any other path is read by its suffix. A path that is missing, a directory
    or unreadable raises ostra's FileNotFoundError, IsADirectoryError or PermissionError
    (see ostra.errors). With `is_sampled`, reading stops after `sample_size` rows and
    `num_rows` is the number of rows read; otherwise `num_rows` is the table's row count
    (from the file's metadata where it has one). A progress bar is drawn as `progress`
    and `show_progress` ask (see ostra.progress). Pairs of numeric columns are correlated
    as `pairs` says (see check_pairs), on every road; with `extended`, every column's
    extras too (quantiles, histogram, frequent values, zeros and negatives, dates).
    """
    sample_size = check_profile_arguments(show_progress, is_sampled, sample_size)
    check_progress(progress)
    max_pair_columns = check_pairs(pairs)
    if not isinstance(extended, bool):
        raise TypeError(f"[ostra] extended must be True or False, got {extended!r}")
    limit = sample_size if is_sampled else None
    bar = bar_option(show_progress, progress)

    from ostra import compressed, file_sets

    if isinstance(source, (str, os.PathLike)) and isinstance(os.fspath(source), str) \
            and file_sets.is_file_set(os.fspath(source)):
        return file_sets.profile_set_details(os.fspath(source), is_sampled, sample_size, sep, bar, max_pair_columns,
                                             extended)
    if compressed.is_stream_source(source):
        return compressed.profile_stream_details(source, show_progress, is_sampled, sample_size, sep, progress,
                                                 pairs=pairs, extended=extended)
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if not isinstance(path, str):
            raise TypeError(f"[ostra] A path must be str or os.PathLike[str], got {type(path).__name__}")
        csv = is_csv_path(path)
        if not csv and sep is not None:
            raise ValueError("[ostra] sep applies to CSV files only")
        check_readable(path)
        if csv:
            return profile_csv_details(path, show_progress, is_sampled, sample_size, sep, progress,
                                       max_pair_columns, extended)
        suffix = os.path.splitext(path)[1].lower()
        if suffix in ARROW_READ_SUFFIXES:
            _require_pyarrow(path)
        return _profile_file(path, suffix, limit, bar, max_pair_columns, extended)
    if sep is not None:
        raise ValueError("[ostra] sep applies to CSV files only")
    _require_pyarrow(_table_name(source))
    return _profile_table(source, limit, bar, max_pair_columns, extended)


def is_csv_path(path: str) -> bool:
    """Whether the file at `path` is read as CSV: its suffix is one of CSV_SUFFIXES (any
    case), or it has none."""
    suffix = os.path.splitext(path)[1].lower()
    return suffix in CSV_SUFFIXES or suffix == ""


def _require_pyarrow(what: str) -> None:
    try:
        import pyarrow  # noqa: F401
    except ImportError as error:
        raise ImportError(f"[ostra] Reading {what} needs pyarrow: pip install pyarrow") from error


def csv_delimiter(path: str, sep: str | None) -> str:
    """The delimiter a CSV file is split by: `sep`, checked, or the one its first records suggest."""
    if sep is None:
        try:
            return sniff_delimiter(path)
        except (OSError, ValueError):
            return ","  # the scan reports the file it cannot open, or a NUL in its name
    return checked_sep(sep)


# Bytes that cannot split fields: the quote, the line ends, and NUL, which ends a record's text.
_NOT_SEPARATORS = ('"', "\n", "\r", "\0")


def checked_sep(sep: Any) -> str:
    """`sep` when it is a delimiter the CSV reader takes: one byte, not a quote, a line end or
    NUL. Raises TypeError or ValueError naming what was given."""
    if not isinstance(sep, str):
        raise TypeError(f"[ostra] sep must be a str, got {type_name(sep)}")
    if len(sep.encode("utf-8")) != 1:
        raise ValueError(f"[ostra] sep must be one single-byte character, got {sep!r}")
    if sep in _NOT_SEPARATORS:
        raise ValueError(f"[ostra] sep must be one byte other than a quote, a line end or NUL, got {sep!r}")
    return sep


def type_name(value: Any) -> str:
    """The name of `value`'s type as ostra's messages give it: a built-in type's bare name
    (int, NoneType), any other's with its module (numpy.bool), so that a look-alike of a
    built-in type does not read as that type."""
    kind = type(value)
    return kind.__qualname__ if kind.__module__ == "builtins" else f"{kind.__module__}.{kind.__qualname__}"


def profile_csv_details(
    path: str,
    show_progress: bool = True,
    is_sampled: bool = False,
    sample_size: int = 1000000,
    sep: str | None = None,
    progress: bool | None = None,
    max_pair_columns: int = EVERY_PAIR_COLUMN,
    extended: bool = True,
) -> tuple[DatasetProfile, Details]:
    """Profiles a CSV file with the native scan, split by `sep` or by the delimiter the
    file's first records suggest, with the scan's details, and a progress bar over the
    bytes of the file as `progress` and `show_progress` ask (see ostra.progress); pairs of
    numeric columns are correlated up to `max_pair_columns` of them (see check_pairs). The
    scan runs without the interpreter lock; Ctrl-C stops it and raises KeyboardInterrupt.
    The options are those profile_source_details has checked."""
    delimiter = csv_delimiter(path, sep)
    ranges = SAMPLE_RANGES if is_sampled else max(1, min(SAMPLE_RANGES, os.cpu_count() or 4))
    try:
        size: int | None = os.path.getsize(path)
    except (OSError, ValueError):
        size = None  # the scan reports what it cannot read, or a NUL in the name
    with ProgressBar(bar_option(show_progress, progress), "bytes", size) as bar:
        return kelvo_core._scan_csv(
            path, ranges, is_sampled, sample_size, delimiter, bar.update_to if bar.drawn else None, max_pair_columns,
            extended,
        )


# --- feeding the native profiler ---------------------------------------------------------------

_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def consume(profiler: kelvo_core.ArrowProfiler, batch: Any) -> None:
    """Hands one pyarrow RecordBatch to `profiler` through the Arrow C Data Interface.

    The capsules own the exported structures and release them when they are dropped,
    after the call has returned.
    """
    schema_capsule, array_capsule = batch.__arrow_c_array__()
    # Read without the interpreter lock, so the read-ahead thread decodes the next batch
    # meanwhile; Ctrl-C raises KeyboardInterrupt once the batch is read.
    profiler._consume(
        _capsule_pointer(schema_capsule, b"arrow_schema"),
        _capsule_pointer(array_capsule, b"arrow_array"),
    )


@dataclass
class _Batches:
    """A source opened for reading: its batches, and its row count where known up front."""

    name: str
    batches: Callable[[], Iterable[Any]]
    total_rows: int | None = None
    # Read whole instead, when streaming fails on a later batch (a JSON column that
    # changes type after the first block).
    whole: Callable[[], Iterable[Any]] | None = None
    # The rows an in-memory table will yield, for the progress bar only (the core counts
    # the rows it consumes, as it does for any source without total_rows).
    bar_total: int | None = None


def _run(
    source: _Batches, limit: int | None, batches: Iterable[Any], progress: bool | None, max_pair_columns: int,
    extended: bool = True,
) -> tuple[DatasetProfile, Details]:
    known = source.total_rows
    if known is not None and limit is not None:
        known = min(known, limit)
    # The core counts the rows it consumes where the source has no row count up front, and
    # names the file and the sample itself: its profile is final as it returns it.
    profiler = kelvo_core.ArrowProfiler._for_source(source.name, known, limit is not None, extended)
    profiler._set_max_pair_columns(max_pair_columns)
    rows = 0
    converter = _BatchConverter()
    # Ctrl-C raises KeyboardInterrupt in this loop (between batches, or as one is read);
    # leaving the blocks clears the bar and stops the read-ahead thread, which closes the source.
    bar_total = known if known is not None else source.bar_total
    if bar_total is not None and limit is not None:
        bar_total = min(bar_total, limit)
    with _ReadAhead(batches) as ahead, ProgressBar(progress, "rows", bar_total) as bar:
        for batch in ahead:
            if limit is not None and rows + batch.num_rows > limit:
                batch = batch.slice(0, limit - rows)
            consume(profiler, converter(batch))
            rows += batch.num_rows
            bar.advance(batch.num_rows)
            if limit is not None and rows >= limit:
                break
    return profiler._finalize_details()


class _ReadAhead:
    """Iterates over `batches` on a second thread, up to READ_AHEAD batches ahead.

    pyarrow reads and decodes without the interpreter lock, so the next batch is read
    while the core profiles the current one. Leaving the `with` block early stops the
    reader and closes the source.
    """

    _END = object()

    def __init__(self, batches: Iterable[Any]) -> None:
        self._batches = batches
        self._queue: queue.Queue[Any] = queue.Queue(maxsize=READ_AHEAD)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._read, name="ostra-read-ahead", daemon=True)

    def __enter__(self) -> "_ReadAhead":
        self._thread.start()
        return self

    def __exit__(self, *exc: Any) -> None:
        self._stop.set()
        self._thread.join()

    def __iter__(self) -> Iterator[Any]:
        while True:
            item = self._queue.get()
            if item is self._END:
                return
            if isinstance(item, _ReadFailure):
                raise item.error
            yield item

    def _put(self, item: Any) -> bool:
        while not self._stop.is_set():
            try:
                self._queue.put(item, timeout=0.05)
                return True
            except queue.Full:
                pass
        return False

    def _read(self) -> None:
        batches = iter(self._batches)
        try:
            for batch in batches:
                if not self._put(batch):
                    return
            self._put(self._END)
        except BaseException as error:  # handed to the consuming thread, raised there
            self._put(_ReadFailure(error))
        finally:
            close = getattr(batches, "close", None)
            if close is not None:
                close()


@dataclass
class _ReadFailure:
    error: BaseException


def _profile_batches(
    source: _Batches, limit: int | None, progress: bool | None, max_pair_columns: int, extended: bool = True
) -> tuple[DatasetProfile, Details]:
    import pyarrow as pa

    if source.whole is None:
        return _run(source, limit, source.batches(), progress, max_pair_columns, extended)
    try:
        return _run(source, limit, source.batches(), progress, max_pair_columns, extended)
    except pa.ArrowInvalid:
        return _run(source, limit, source.whole(), progress, max_pair_columns, extended)


INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


def check_profile_arguments(show_progress: Any, is_sampled: Any, sample_size: Any) -> int:
    """The options of a profile, taken as kelvo_core.profile takes them, for every source:
    flags are bools; the size is an int (a bool or any integer with __index__, such as
    numpy's, counts) that fits 64 bits, and at least 1 when sampling. Returns the size."""
    for name, value in (("show_progress", show_progress), ("is_sampled", is_sampled)):
        if not isinstance(value, bool):
            raise TypeError(f"[ostra] {name} must be a bool, got {type_name(value)}")
    try:
        size = operator.index(sample_size)
    except TypeError:
        raise TypeError(f"[ostra] sample_size must be an int, got {type_name(sample_size)}") from None
    if not INT64_MIN <= size <= INT64_MAX:
        raise TypeError(f"[ostra] sample_size must fit in 64 bits, got {size}")
    if is_sampled and size <= 0:
        raise ValueError(f"[ostra] sample_size must be at least 1 when is_sampled is true, got {size}")
    return size


def check_pairs(pairs: Any) -> int:
    """The `pairs` option of a profile as the core's cap on the columns of its pair pass
    (max_pair_columns): True is no cap (EVERY_PAIR_COLUMN), False is 0 (no pair pass), and
    an int N >= 0 (any integer with __index__, such as numpy's) is N, past which no pair is
    computed. A bool is never a count here. An N past 64 bits is no cap: no table has that
    many columns."""
    if isinstance(pairs, bool):
        return EVERY_PAIR_COLUMN if pairs else 0
    try:
        count = operator.index(pairs)
    except TypeError:
        raise TypeError(f"[ostra] pairs must be True, False or an int >= 0, got {type_name(pairs)}") from None
    if count < 0:
        raise ValueError(f"[ostra] pairs must be True, False or an int >= 0, got {count}")
    return EVERY_PAIR_COLUMN if count > INT64_MAX else count


# --- types the core cannot read, in a readable form ---------------------------------------------


def readable_array(array: Any) -> Any:
    """The column as the native core can read it, or the column itself.

    Dictionary and run-end encoded columns are decoded, string and binary views become
    large strings and binaries, fixed-size binaries binaries, decimals float64,
    durations float64 seconds, extension columns their storage. Everything else is
    read as it is (nested types and intervals as unknown).
    """
    import pyarrow as pa
    import pyarrow.compute as pc

    t = array.type
    if isinstance(t, pa.BaseExtensionType):  # Python-defined and built-in (uuid, json, ...) alike
        return readable_array(array.storage)
    if _is(t, "is_dictionary"):
        if _needs_conversion(t.value_type):
            # Decoding takes values by index, which Arrow cannot do for every value type
            # (string views: polars' Categorical and Enum); convert the dictionary first.
            array = pa.DictionaryArray.from_arrays(array.indices, readable_array(array.dictionary))
        return readable_array(array.dictionary_decode())
    if _is(t, "is_run_end_encoded"):
        return readable_array(pc.run_end_decode(array))
    if _is(t, "is_string_view"):
        return array.cast(pa.large_string())
    if _is(t, "is_binary_view"):
        return array.cast(pa.large_binary())
    if _is(t, "is_fixed_size_binary"):
        return array.cast(pa.binary())
    if _is(t, "is_decimal"):
        return array.cast(pa.float64())
    if _is(t, "is_duration"):
        per_second = {"s": 1, "ms": 10**3, "us": 10**6, "ns": 10**9}[t.unit]
        return pc.divide(array.cast(pa.int64()).cast(pa.float64()), float(per_second))
    return array


_CONVERTED = ("is_dictionary", "is_run_end_encoded", "is_string_view", "is_binary_view", "is_fixed_size_binary",
              "is_decimal", "is_duration")


def _is(t: Any, predicate: str) -> bool:
    # Older pyarrow releases lack the newer types and their predicates.
    import pyarrow as pa

    test = getattr(pa.types, predicate, None)
    return bool(test is not None and test(t))


def _needs_conversion(t: Any) -> bool:
    import pyarrow as pa

    return isinstance(t, pa.BaseExtensionType) or any(_is(t, predicate) for predicate in _CONVERTED)


_PANDAS_INDEX = re.compile(r"__index_level_\d+__")


class _BatchConverter:
    """Makes batches readable, deciding once per schema which columns need it.

    An unnamed pandas index that pandas' export adds as a column is dropped: it is
    the frame's row labels, not its data.
    """

    def __init__(self) -> None:
        self._schema = None
        self._keep: list[int] = []
        self._convert: list[bool] = []

    def __call__(self, batch: Any) -> Any:
        import pyarrow as pa

        if self._schema is None or not batch.schema.equals(self._schema):
            self._plan(batch.schema)
        if not any(self._convert):
            # select keeps the row count even when no column is left (a frame of its index
            # alone): the core counts the rows of what it is handed.
            return batch if len(self._keep) == batch.num_columns else batch.select(self._keep)
        columns = [batch.column(i) for i in self._keep]
        columns = [readable_array(c) if convert else c for c, convert in zip(columns, self._convert)]
        return pa.RecordBatch.from_arrays(columns, names=[batch.schema.field(i).name for i in self._keep])

    def _plan(self, schema: Any) -> None:
        from_pandas = bool(schema.metadata) and b"pandas" in schema.metadata
        self._schema = schema
        self._keep = [i for i, f in enumerate(schema) if not (from_pandas and _PANDAS_INDEX.fullmatch(f.name))]
        self._convert = [_needs_conversion(schema.field(i).type) for i in self._keep]


# --- files ---------------------------------------------------------------------------------------


def _profile_file(
    path: str, suffix: str, limit: int | None, progress: bool | None, max_pair_columns: int, extended: bool = True
) -> tuple[DatasetProfile, Details]:
    import pyarrow as pa

    check_file(path)
    if suffix in PARQUET_SUFFIXES:
        opener = _parquet
    elif suffix in IPC_SUFFIXES:
        opener = _arrow_ipc
    elif suffix in JSON_SUFFIXES:
        opener = _json
    elif suffix in EXCEL_SUFFIXES:
        opener = _excel
    else:
        raise ValueError(
            f"[ostra] Unsupported file type '{suffix}': expected one of "
            + ", ".join(CSV_SUFFIXES + PARQUET_SUFFIXES + IPC_SUFFIXES + JSON_SUFFIXES + EXCEL_SUFFIXES)
            + f": {path}"
        )
    try:
        return _profile_batches(opener(path, limit), limit, progress, max_pair_columns, extended)
    except (pa.ArrowException, OSError, json.JSONDecodeError, _ExcelError) as error:
        raise RuntimeError(f"[ostra] Failed to read file: {path} ({error})") from error


def _with_schema(batches: Iterable[Any], schema: Any) -> Iterator[Any]:
    """The batches, those longer than BATCH_ROWS cut into zero-copy slices of that many
    rows, or one empty batch of `schema` when there are none, so a table without rows
    still shows its columns.

    A source's own chunks can be as long as the table (a polars frame, a collected query);
    cut, a batch made readable (decoded, cast) costs at most BATCH_ROWS rows of memory.
    """
    import pyarrow as pa

    empty = True
    for batch in batches:
        empty = False
        if batch.num_rows <= BATCH_ROWS:
            yield batch
            continue
        for start in range(0, batch.num_rows, BATCH_ROWS):
            yield batch.slice(start, BATCH_ROWS)
    if empty:
        yield pa.RecordBatch.from_pylist([], schema=schema)


def _batches_of(table: Any) -> Iterator[Any]:
    return _with_schema(table.to_batches(BATCH_ROWS), table.schema)


def _parquet(path: str, limit: int | None) -> _Batches:
    import pyarrow.parquet as pq

    def batches() -> Iterator[Any]:
        # Without pre-buffering, pyarrow reads a column chunk a buffer at a time
        # instead of holding the compressed bytes of every row group it reads.
        with pq.ParquetFile(path, pre_buffer=False, buffer_size=PARQUET_BUFFER) as file:
            yield from _with_schema(file.iter_batches(batch_size=BATCH_ROWS), file.schema_arrow)

    with pq.ParquetFile(path) as file:
        total = file.metadata.num_rows
    return _Batches(path, batches, total)


def _arrow_ipc(path: str, limit: int | None) -> _Batches:
    import pyarrow as pa

    try:
        with pa.OSFile(path) as source, pa.ipc.open_file(source) as reader:
            total = reader.count_rows() if hasattr(reader, "count_rows") else None
        file_format = True
    except pa.ArrowInvalid:
        # Not the random-access file format: the streaming format (".arrows").
        total = None
        file_format = False

    def batches() -> Iterator[Any]:
        # Read, not memory-mapped: a mapped file's pages would count as the process's
        # own memory, and only one batch at a time is needed.
        with pa.OSFile(path) as source:
            if file_format:
                reader = pa.ipc.open_file(source)
                yield from _with_schema((reader.get_batch(i) for i in range(reader.num_record_batches)), reader.schema)
            else:
                reader = pa.ipc.open_stream(source)
                yield from _with_schema(reader, reader.schema)

    return _Batches(path, batches, total)


# pyarrow's JSON parser recurses once per level and crashes the process somewhere past ten
# thousand levels (where depends on the thread's stack); refuse well before that.
MAX_JSON_DEPTH = 1000
_JSON_TOKEN = re.compile(rb'"(?:[^"\\]|\\.)*"|[\[\]{}]')


def _json_depth(text: bytes) -> int:
    """How deep the values of JSON text nest, token by token, skipping strings."""
    depth = top = 0
    for token in _JSON_TOKEN.findall(text):
        if token in (b"{", b"["):
            depth += 1
            top = max(top, depth)
        elif token in (b"}", b"]"):
            depth -= 1
    return top


def _too_deep_for_python(path: str, text: bytes, line_number: int | None = None) -> ValueError:
    """The error for JSON that Python's own parser (which recurses once per level, up to the
    interpreter's recursion limit) could not take, though pyarrow's depth check passed it."""
    at = "" if line_number is None else f" at line {line_number}"
    return ValueError(
        f"[ostra] JSON nested {_json_depth(text)} levels deep{at}, more than Python's JSON reader "
        f"can take: {path}")


def check_json_depth(path: str, max_depth: int = MAX_JSON_DEPTH) -> None:
    """Raises ValueError when a value of the JSON file nests deeper than `max_depth`.

    Reads the file once in blocks; only a line holding at least `max_depth` brackets can
    nest that deep, so only such lines are walked, token by token, skipping strings."""
    carried = b""
    line_number = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            text = carried + block
            lines = text.split(b"\n")
            carried = lines.pop() if block else b""
            if not block:
                lines.append(text)  # the last line, or the whole file when it has one line
            for line in lines:
                line_number += 1
                if line.count(b"{") + line.count(b"[") >= max_depth and _json_depth(line) > max_depth:
                    raise ValueError(
                        f"[ostra] JSON nested deeper than {max_depth} levels at line {line_number}, "
                        f"more than the JSON reader can take: {path}")
            if not block:
                return


def _json(path: str, limit: int | None) -> _Batches:
    import pyarrow as pa
    import pyarrow.json as pj

    check_json_depth(path)
    with open(path, "rb") as f:
        head = f.read(4096).lstrip(b"\xef\xbb\xbf \t\r\n")
    if not head:
        return _Batches(path, lambda: [pa.record_batch({})])
    if head.startswith(b"["):
        # An array is parsed whole; the newline-delimited form streams.
        return _Batches(path, lambda: _batches_of(_json_array(path)))

    def whole() -> Iterator[Any]:
        try:
            return _batches_of(pj.read_json(path))
        except pa.ArrowInvalid:
            # A column whose values share no JSON type: read by Python, as text.
            records = []
            with open(path, "rb") as f:
                for number, line in enumerate(f, 1):
                    if not line.strip():
                        continue
                    try:
                        records.append(json.loads(line))
                    except RecursionError:
                        raise _too_deep_for_python(path, line, number) from None
            try:
                return _batches_of(_records_table(records, path, try_arrow=False))
            except RecursionError:
                with open(path, "rb") as f:
                    raise _too_deep_for_python(path, f.read()) from None

    if not hasattr(pj, "open_json"):
        return _Batches(path, whole)

    def stream() -> Iterator[Any]:
        reader = pj.open_json(path)
        yield from _with_schema(reader, reader.schema)

    return _Batches(path, stream, whole=whole)


def _json_array(path: str) -> Any:
    # The array may span many lines, which the depth check cannot see nest: Python's parser
    # finds out.
    try:
        with open(path, "rb") as f:
            records = json.load(f)
        if not isinstance(records, list):
            raise ValueError(f"[ostra] Expected a JSON array of objects, found {type(records).__name__}: {path}")
        return _records_table(records, path)
    except RecursionError:
        with open(path, "rb") as f:
            raise _too_deep_for_python(path, f.read()) from None


def _records_table(records: list[Any], path: str, try_arrow: bool = True) -> Any:
    """The records as pyarrow's JSON reader types them (as a newline-delimited file of
    the same records would be), or, when it refuses them, through table_from_values."""
    import pyarrow as pa
    import pyarrow.json as pj

    names: dict[str, None] = {}
    for i, record in enumerate(records):
        if not isinstance(record, dict):
            raise ValueError(
                f"[ostra] Expected JSON objects, found {type(record).__name__} at record {i}: {path}"
            )
        names.update(dict.fromkeys(record))
    if try_arrow and records:
        lines = "\n".join(json.dumps(record, ensure_ascii=False) for record in records).encode("utf-8")
        try:
            return pj.read_json(io.BytesIO(lines))
        except pa.ArrowInvalid:
            pass
    return table_from_values(list(names), [[record.get(name) for record in records] for name in names])


try:
    from python_calamine import CalamineError as _ExcelError
except ImportError:  # without the excel extra, reading a workbook says what to install

    class _ExcelError(Exception):  # type: ignore[no-redef]
        pass


def _excel(path: str, limit: int | None) -> _Batches:
    try:
        from python_calamine import CalamineWorkbook
    except ImportError as error:
        raise ImportError("[ostra] Reading Excel files needs python-calamine: pip install python-calamine") from error

    def batches() -> Iterator[Any]:
        import pyarrow as pa

        # The reader parses a sheet whole. The first sheet is profiled; its first row
        # holds the column names, and an empty cell is a null.
        sheet = CalamineWorkbook.from_path(path).get_sheet_by_index(0)
        rows: list[list[Any]] = []
        for row in sheet.iter_rows():
            rows.append(row)
            if limit is not None and len(rows) > limit:
                break
        width = max((len(row) for row in rows), default=0)
        header = [_header_text(rows[0][i] if i < len(rows[0]) else "") for i in range(width)] if rows else []
        columns = [sheet_column([_cell(row, i) for row in rows[1:]]) for i in range(width)]
        return _batches_of(pa.Table.from_arrays(columns, names=header))

    return _Batches(path, batches)


def _cell(row: list[Any], i: int) -> Any:
    value = row[i] if i < len(row) else None
    return None if value == "" else value


def _header_text(value: Any) -> str:
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return "" if value is None else str(value)


# What a worksheet cell holds, as the reader hands it over.
_BOOL, _NUMBER, _DATE, _DATETIME, _TIME, _DURATION, _TEXT = range(7)


def _cell_kind(value: Any) -> int:
    """Which of the kinds above a non-empty cell holds."""
    if isinstance(value, bool):
        return _BOOL
    if isinstance(value, (int, float)):
        return _NUMBER
    if isinstance(value, datetime.datetime):  # before date: a datetime is a date too
        return _DATETIME
    if isinstance(value, datetime.date):
        return _DATE
    if isinstance(value, datetime.time):
        return _TIME
    if isinstance(value, datetime.timedelta):
        return _DURATION
    return _TEXT


def sheet_column(values: list[Any]) -> Any:
    """One worksheet column as one Arrow array, its type decided by all of its cells
    (None is an empty cell, a null), never by the first one alone:

    - bools only: bool;
    - numbers, with bools among them counting 1 and 0: int64 when every one is whole
      and within 2**53 (a sheet stores every number as a float), float64 otherwise;
    - dates and date-times only: a timestamp when any of them has a time of day, each
      date taken at midnight; a date otherwise. The reader hands a date-time at
      midnight over as a date, so a column of hourly times that starts at midnight
      has dates and date-times, and is a timestamp;
    - times of day only: time; durations only: duration;
    - anything else (text among the values, or kinds that do not mix, such as dates
      and numbers): text, each cell as `cell_text` writes it;
    - no values at all: a column of nulls.
    """
    import pyarrow as pa

    kinds = {_cell_kind(v) for v in values if v is not None}
    if not kinds:
        return pa.nulls(len(values))
    if kinds == {_BOOL}:
        return pa.array(values, pa.bool_())
    if kinds <= {_BOOL, _NUMBER}:
        if all(v is None or float(v).is_integer() and abs(v) <= 2**53 for v in values):
            return pa.array([None if v is None else int(v) for v in values], pa.int64())
        return pa.array([None if v is None else float(v) for v in values], pa.float64())
    if kinds <= {_DATE, _DATETIME}:
        midnight = datetime.time(0)
        if any(type(v) is not datetime.date and v.time() != midnight for v in values if v is not None):
            return pa.array([v if v is None or isinstance(v, datetime.datetime)
                             else datetime.datetime.combine(v, midnight) for v in values], pa.timestamp("us"))
        return pa.array([v.date() if isinstance(v, datetime.datetime) else v for v in values], pa.date32())
    if kinds == {_TIME}:
        return pa.array(values, pa.time64("us"))
    if kinds == {_DURATION}:
        return pa.array(values, pa.duration("us"))
    return pa.array([None if v is None else cell_text(v) for v in values], pa.large_string())


def cell_text(value: Any) -> str:
    """A worksheet cell as text: a whole number without a decimal point (as a sheet shows
    1, not 1.0), other numbers as Python writes them, dates, times and date-times in ISO
    form with a space before the time, bools as True and False."""
    if isinstance(value, float) and value.is_integer() and abs(value) <= 2**53:
        return str(int(value))
    if isinstance(value, datetime.datetime):
        return value.isoformat(sep=" ")
    if isinstance(value, (datetime.date, datetime.time)):
        return value.isoformat()
    return str(value)


def table_from_values(names: list[str], columns: list[list[Any]]) -> Any:
    """A pyarrow Table from Python values (parsed JSON), column by column, each column of
    one type.

    A column's type is the one pyarrow infers for all of its values; numbers that are
    all whole floats become int64; a column whose values share no type (numbers and
    text, say) becomes text, with nested values written as JSON.
    """
    import pyarrow as pa

    return pa.Table.from_arrays([_column_from_values(values) for values in columns], names=names)


def _column_from_values(values: list[Any]) -> Any:
    import pyarrow as pa

    present = [v for v in values if v is not None]
    if present and all(type(v) is float and v.is_integer() and abs(v) <= 2**53 for v in present):
        return pa.array([None if v is None else int(v) for v in values], pa.int64())
    try:
        return pa.array(values)
    except (pa.ArrowInvalid, pa.ArrowTypeError, OverflowError):
        return pa.array([None if v is None else _value_text(v) for v in values], pa.string())


def _value_text(value: Any) -> str:
    if isinstance(value, str):
        return value
    if isinstance(value, (dict, list)):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, datetime.datetime):
        return value.isoformat(sep=" ")
    if isinstance(value, (datetime.date, datetime.time)):
        return value.isoformat()
    return str(value)


# --- table objects -------------------------------------------------------------------------------


def _profile_table(
    source: Any, limit: int | None, progress: bool | None, max_pair_columns: int, extended: bool = True
) -> tuple[DatasetProfile, Details]:
    return _profile_batches(_table_batches(source, limit), limit, progress, max_pair_columns, extended)


def _table_name(source: Any) -> str:
    return f"<{type(source).__module__.split('.')[0]}.{type(source).__name__}>"


def _instance_of(source: Any, module: str, name: str) -> bool:
    """Whether `source` is an instance of `module`.`name`, without importing the module:
    an object of a library that was never imported cannot be one of its types."""
    cls = getattr(sys.modules.get(module), name, None)
    return isinstance(cls, type) and isinstance(source, cls)


def _table_batches(source: Any, limit: int | None = None) -> _Batches:
    name = _table_name(source)
    # pandas frames are converted here, not through their own Arrow export, which drops
    # an index that carries data and fails on a whole frame for one mixed object column.
    if _instance_of(source, "pandas", "DataFrame"):
        return _Batches(name, lambda: _batches_of(pandas_table(source, limit)), bar_total=len(source))
    if _instance_of(source, "pandas", "Series"):
        column = "" if source.name is None else _arrow_name(source.name)
        return _Batches(name, lambda: _batches_of(pandas_table(source.to_frame(name=column), limit)),
                        bar_total=len(source))
    if _instance_of(source, "polars", "LazyFrame"):
        # Collected first: its rows are known from then on, so the bar can show how far it is.
        frame = collect_lazy(source, limit)
        return _Batches(name, lambda: _stream_batches(frame), bar_total=len(frame))
    if hasattr(source, "__arrow_c_stream__"):
        return _Batches(name, lambda: _stream_batches(source), bar_total=_table_rows(source))
    if hasattr(source, "__arrow_c_array__"):
        return _Batches(name, lambda: _one_batch(_array_batch(source)), bar_total=_table_rows(source))
    raise TypeError(
        f"[ostra] Cannot profile an object of type {type(source).__name__}: expected a path to a CSV, Parquet, "
        "Arrow IPC/Feather, JSON or Excel file, a pandas DataFrame or Series, a polars LazyFrame, or a table "
        "that offers the Arrow PyCapsule interface (__arrow_c_stream__ or __arrow_c_array__)"
    )


# In-memory tables whose len() is their number of rows; a stream (a RecordBatchReader, a
# query's result) has no count before it is read, and other objects' len() may be anything.
_ROW_COUNTED = (("polars", "DataFrame"), ("polars", "Series"), ("pyarrow", "Table"), ("pyarrow", "RecordBatch"),
                ("pyarrow", "Array"), ("pyarrow", "ChunkedArray"))


def _table_rows(source: Any) -> int | None:
    """The rows of an in-memory table of a kind whose len() counts them; None for any other."""
    if any(_instance_of(source, module, name) for module, name in _ROW_COUNTED):
        return len(source)
    return None


def _one_batch(batch: Any) -> Iterator[Any]:
    """A table object's single batch, cut as every source's batches are."""
    return _with_schema([batch], batch.schema)


# polars' streaming engine is `engine="streaming"` from 1.25 on; before, only the old one,
# which polars itself deprecated as unreliable, so older releases collect in memory.
_POLARS_STREAMING = (1, 25)


def collect_lazy(lazy: Any, limit: int | None) -> Any:
    """A polars LazyFrame's result as a DataFrame, by polars' streaming engine where it has
    one; only its first `limit` rows when `limit` is given, so a sample runs the query
    that far only."""
    import polars as pl

    if limit is not None:
        lazy = lazy.head(limit)
    version = re.match(r"(\d+)\.(\d+)", pl.__version__)
    if version is not None and (int(version[1]), int(version[2])) >= _POLARS_STREAMING:
        return lazy.collect(engine="streaming")
    return lazy.collect()


def pandas_table(frame: Any, limit: int | None = None) -> Any:
    """A pandas DataFrame as a pyarrow Table of its index levels, then its columns; only
    its first `limit` rows when `limit` is given.

    The index is data unless it is a plain RangeIndex (unnamed, from 0 in steps of 1:
    row numbers): otherwise each of its levels is a column, first, named as
    `DataFrame.reset_index` names it ("index", "level_0", or the level's name). Names
    that are not strings are written as pyarrow writes them (str(), a tuple of strings
    for a column of a MultiIndex). Each column is converted on its own: one that pyarrow
    cannot give a single type (an object column of mixed values such as
    [1, "a", 2.5, None]) is text, str() of each value pandas does not take as missing
    (None, NaN, NA and NaT are nulls), and the other columns are read as they are.
    """
    import pandas as pd
    import pyarrow as pa

    plain_index = (isinstance(frame.index, pd.RangeIndex) and frame.index.start == 0 and frame.index.step == 1
                   and frame.index.name is None)
    if limit is not None:
        frame = frame.iloc[:limit]
    names: list[str] = []
    columns: list[Any] = []
    if not plain_index:
        # reset_index of no rows names the levels as reset_index of the frame would, at no cost.
        level_names = frame.iloc[:0].reset_index(allow_duplicates=True).columns[: frame.index.nlevels]
        for level, level_name in enumerate(level_names):
            names.append(_arrow_name(level_name))
            columns.append(_pandas_column(frame.index.get_level_values(level)))
    for column_name, values in frame.items():
        names.append(_arrow_name(column_name))
        columns.append(_pandas_column(values))
    return pa.Table.from_arrays(columns, names=names)


def _arrow_name(name: Any) -> str:
    """A pandas column or index name as pyarrow.Table.from_pandas writes it."""
    if isinstance(name, str):
        return name
    if isinstance(name, bytes):
        return name.decode("utf-8", "backslashreplace")
    if isinstance(name, tuple):
        return str(tuple(_arrow_name(part) for part in name))
    return str(name)


def _pandas_column(values: Any) -> Any:
    """A pandas Series or Index as an Arrow array, or as text when its values share no
    Arrow type."""
    import pyarrow as pa

    try:
        return pa.array(values, from_pandas=True)
    except (pa.ArrowInvalid, pa.ArrowTypeError, pa.ArrowNotImplementedError, OverflowError):
        missing = values.isna()
        return pa.array([None if gone else str(v) for v, gone in zip(values, missing)], pa.large_string())


def _stream_batches(source: Any) -> Iterator[Any]:
    import pyarrow as pa

    if hasattr(source, "__arrow_c_schema__"):
        field = pa.Field._import_from_c_capsule(source.__arrow_c_schema__())
        if not pa.types.is_struct(field.type):
            # A stream of plain arrays (a polars Series, a pyarrow ChunkedArray): one column.
            yield from _batches_of(pa.table({field.name: pa.chunked_array(source)}))
            return
    try:
        if hasattr(pa.RecordBatchReader, "from_stream"):
            reader = pa.RecordBatchReader.from_stream(source)
        else:
            reader = pa.RecordBatchReader._import_from_c_capsule(source.__arrow_c_stream__())
    except pa.ArrowInvalid:
        # Not a stream of tables: one column, named as the object names itself.
        name = getattr(source, "name", "")
        yield from _batches_of(pa.table({name if isinstance(name, str) else "": pa.chunked_array(source)}))
        return
    yield from _with_schema(reader, reader.schema)


def _array_batch(source: Any) -> Any:
    import pyarrow as pa

    schema_capsule, array_capsule = source.__arrow_c_array__()
    array = pa.Array._import_from_c_capsule(schema_capsule, array_capsule)
    if pa.types.is_struct(array.type):
        return pa.RecordBatch.from_struct_array(array)
    return pa.record_batch([array], names=[""])
