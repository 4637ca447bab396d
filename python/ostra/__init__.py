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
    progress: bool | None = None,
) -> DatasetProfile:
    """Profile a CSV, Parquet, Arrow IPC/Feather, JSON or Excel file, or a data frame.

    CSV files are scanned by the native core in parallel; other files and
    in-memory tables are streamed to it as Arrow record batches. `sep` is a CSV
    file's field delimiter, one character; None takes tab for .tsv and .tab files
    and otherwise the first of , tab ; | that splits the header into the most
    fields consistently with the next records.

    `progress` draws a bar on standard error when it is a terminal: None (the default)
    once the work has lasted about a second, True from the start, False never. Nothing
    is drawn when standard error is not a terminal. `show_progress=False` turns the bar
    off too. Ctrl-C stops the profile and raises KeyboardInterrupt.
    """
    core_profile, _details = _profile_with_details(
        source, show_progress, is_sampled, sample_size, sep=sep, progress=progress
    )
    return core_profile


def _profile_with_details(
    source: Any,
    show_progress: bool = True,
    is_sampled: bool = False,
    sample_size: int = 1000000,
    *,
    sep: str | None = None,
    progress: bool | None = None,
) -> tuple[DatasetProfile, dict[str, Any]]:
    """`profile`'s work: the core's profile and the run's details ("short_rows",
    "long_rows", "pair_rows"; see ostra.sources.Details)."""
    from ostra.sources import profile_csv_details, profile_source_details

    if _is_csv_path(source):
        return profile_csv_details(os.fspath(source), show_progress, is_sampled, sample_size, sep, progress)
    if sep is not None:
        raise ValueError("[ostra] sep applies to CSV files only")
    return profile_source_details(source, show_progress, is_sampled, sample_size, progress)
