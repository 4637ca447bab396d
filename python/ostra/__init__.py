"""ostra: fast exploratory data analysis.

    import ostra as ot
    p = ot.profile("data.csv")
    print(ot.format_report(p))
"""

from __future__ import annotations

import os
from typing import Any

import kelvo_core
from kelvo_core import ArrowProfiler, ColumnProfile, CorrelationResult, DatasetProfile

from ostra.report import format_report

__all__ = [
    "ArrowProfiler",
    "ColumnProfile",
    "CorrelationResult",
    "DatasetProfile",
    "format_report",
    "profile",
]

_CSV_SUFFIXES = (".csv", ".tsv", ".tab", ".txt")


def _is_csv_path(source: Any) -> bool:
    if not isinstance(source, (str, os.PathLike)):
        return False
    suffix = os.path.splitext(os.fspath(source))[1].lower()
    return suffix in _CSV_SUFFIXES or suffix == ""


def profile(
    source: Any,
    show_progress: bool = True,
    is_sampled: bool = False,
    sample_size: int = 1000000,
    *,
    sep: str | None = None,
) -> DatasetProfile:
    """Profile a CSV, Parquet, Arrow IPC/Feather, JSON or Excel file, or a data frame.

    CSV files are scanned by the native core in parallel; other files and
    in-memory tables are streamed to it as Arrow record batches. A compressed CSV
    file (.gz, .bz2, .xz, .zst, a .zip of one CSV file) or a binary file object of
    CSV text is streamed to the core as it is read (see ostra.compressed). `sep` is a CSV
    file's field delimiter, one character; None takes tab for .tsv and .tab files
    and otherwise the first of , tab ; | that splits the header into the most
    fields consistently with the next records.
    """
    from ostra import compressed
    from ostra.sources import profile_csv, profile_source

    if compressed.is_stream_source(source):
        return compressed.profile_stream(source, show_progress, is_sampled, sample_size, sep)
    if _is_csv_path(source):
        return profile_csv(os.fspath(source), show_progress, is_sampled, sample_size, sep)
    if sep is not None:
        raise ValueError("[ostra] sep applies to CSV files only")
    return profile_source(source, show_progress, is_sampled, sample_size)
