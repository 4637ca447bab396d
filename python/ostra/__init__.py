"""ostra: fast exploratory data analysis.

    import ostra as ot
    p = ot.profile("data.csv")
    print(ot.format_report(p))
    p["price"].mean, p.to_json(), p.to_pandas()
    p.to_html("report.html"); ot.alerts(p)

Profiles of parts of a table, made anywhere, merge: see ostra.Profiler, and for Dask,
Ray and Spark, ostra.dask, ostra.ray and ostra.spark.
"""

from __future__ import annotations

from typing import Any

from kelvo_core import ArrowProfiler

from ostra._version import package_version
from ostra.alert import Alert, alerts
from ostra.profiler import Profiler
from ostra.report import format_report
from ostra.result import (
    ColumnProfile,
    CorrelationResult,
    DatasetProfile,
    Histogram,
    DateRange,
    Quantile,
    ValueCount,
    result_from_core,
    strongest_pairs,
)

__version__: str = package_version()
"""The installed distribution's version (or the source checkout's, when imported from one)."""

__all__ = [
    "Alert",
    "ArrowProfiler",
    "ColumnProfile",
    "CorrelationResult",
    "DatasetProfile",
    "DateRange",
    "Histogram",
    "Profiler",
    "Quantile",
    "ValueCount",
    "__version__",
    "alerts",
    "format_report",
    "profile",
    "result_from_core",
]


def profile(
    source: Any,
    show_progress: bool = True,
    is_sampled: bool = False,
    sample_size: int = 1000000,
    *,
    sep: str | None = None,
    progress: bool | None = None,
    pairs: bool | int = True,
    extended: bool = True,
    max_pairs: int | None = None,
) -> DatasetProfile:
    """Profile a CSV, Parquet, Arrow IPC/Feather, JSON or Excel file, or a data frame.

    CSV files are scanned by the native core in parallel; other files and in-memory
    tables are streamed to it as Arrow record batches. The scan runs without the
    interpreter lock, so other threads go on; Ctrl-C stops it and raises
    KeyboardInterrupt.

    Args:
        source: a path (str or os.PathLike) to a file, or a table object: anything with
            the Arrow PyCapsule interface (pyarrow, polars, pandas 2.2+, DuckDB, ...) or a
            pandas DataFrame. A path is a CSV file when it ends in .csv, .tsv, .tab or .txt
            or has no suffix; otherwise its suffix names its format. A CSV file compressed
            as .gz, .bz2, .xz or .zst (x.csv.gz), a .zip that holds one CSV file, and a
            binary file object of CSV text (sys.stdin.buffer) are read as streams (see
            ostra.compressed). A directory ("data/") or a glob pattern ("data/*.parquet")
            names many files of the same columns, profiled as one dataset (see
            ostra.file_sets).
        show_progress: False turns the progress bar off whatever `progress` says.
        is_sampled: read only about `sample_size` rows instead of the whole table.
        sample_size: how many rows a sample reads (at least 1 when `is_sampled`).
        sep: a CSV file's field delimiter, one single-byte character; None takes tab for
            .tsv and .tab files and otherwise the first of , tab ; | that splits the header
            into the most fields consistently with the next records. CSV files only.
        progress: a bar on standard error when it is a terminal: None (the default) once
            the work has lasted about a second, True from the start, False never. Nothing
            is drawn when standard error is not a terminal.
        pairs: which pairs of numeric (int and float, not bool) columns are correlated:
            True (the default) every pair; False none, and no correlation pass is made at
            all; an int N >= 0 every pair when the table has at most N numeric columns,
            and none otherwise (0 is the same as False). A bool is not a count: pairs=1
            is N = 1, pairs=True is every pair. When the pairs are not computed,
            `correlations` is empty and `pairs_computed` of the result is False.
            Memory: the pass holds 64 bytes per pair of numeric columns in each of its pair
            states, about 32 * C**2 bytes for C columns (2,000 columns: about 128 MB a
            state; 10,000: 3.2 GB). A CSV file's scan keeps up to one state per worker
            thread while they fit in 64 MB together, and one shared state beyond that; an
            Arrow source (Parquet, Feather, JSON, Excel, a data frame) keeps one; a
            compressed CSV file or a file object keeps one for each segment in flight (up
            to twice the worker threads) and a running total of the same size. Each thread
            that reads rows also stages a block of them for the pass (up to about 160 MB
            for very wide tables). A pass that would not fit in three quarters of the
            machine's memory raises MemoryError before any row is profiled. It is sized
            for at most N columns, and on a CSV file for every column of the header (kinds
            are known only at the end): pairs=False, or a smaller N, avoids the error.
        extended: True (the default) also computes, in the same pass, each column's
            quantiles, histogram, most frequent values, exact distinct count (while it
            is at most 1,024), zeros and negatives, and, for a text column of ISO-8601
            dates, its earliest and latest instant and histogram over time. These take a
            little time per value and up to about 200 KB per column per worker thread;
            False leaves them out (those fields are None) and runs at the plain scan's speed.
        max_pairs: keep only the N most strongly correlated pairs (by |r|, each with the
            rows behind it) in the result; None keeps every pair that reaches |r| >= 0.7.
            Every pair is still computed (see `pairs`).

    Returns:
        The profile: counts, one ColumnProfile per column and the correlated pairs.

    Raises:
        FileNotFoundError, IsADirectoryError, PermissionError: the path is missing (or a
            pattern matches no data file), a directory that holds no data file, or not
            readable (each also a RuntimeError).
        RuntimeError: the file cannot be read as its format (the message says why).
        ValueError, TypeError: an argument is out of range or of the wrong type, or the
            files of a set differ in columns or format (the message names the first file
            that differs).
        ImportError: the format needs a package that is not installed (the message names it).
        KeyboardInterrupt: Ctrl-C; the workers have stopped and the next call works.
    """
    from ostra.sources import profile_source_details

    if max_pairs is not None and (isinstance(max_pairs, bool) or not isinstance(max_pairs, int)):
        raise TypeError(f"[ostra] max_pairs must be an int or None, got {max_pairs!r}")
    if max_pairs is not None and max_pairs < 0:
        raise ValueError(f"[ostra] max_pairs must be at least 0, got {max_pairs}")
    core, details = profile_source_details(
        source, show_progress, is_sampled, sample_size, sep=sep, progress=progress, pairs=pairs, extended=extended
    )
    result = result_from_core(core, details)
    return result if max_pairs is None else strongest_pairs(result, max_pairs)
