"""The profile of a Dask DataFrame, made where its partitions are: `ostra.dask.profile`.

Each partition is profiled on the worker that holds it into a partial profile (see
ostra.Profiler), and the partials' bytes are merged in Dask's own tree reduction
(`DataFrame.reduction`): no rows leave the workers, and the client receives one partial.
"""

from __future__ import annotations

from typing import Any

from ostra._partials import merge_bytes, missing_engine, named_result, table_bytes
from ostra.result import DatasetProfile


def profile(ddf: Any, *, pairs: bool | int = True, split_every: int | None = None,
            extended: bool = True) -> DatasetProfile:
    """The profile of a Dask DataFrame (or Series), as `ostra.profile` gives it for the same
    rows in one table: counts, kinds, extremes and distinct estimates exactly, moments and
    correlations up to rounding. Runs on the scheduler in use (`dask.config`, or a
    `distributed.Client`).

    The index is profiled, as its first columns, when it is named (`set_index("id")`); an
    unnamed index holds row labels and is left out, as a pandas frame's row numbers are.

    Args:
        ddf: a dask.dataframe DataFrame or Series; every partition must have the same
            columns, each of one kind (int, float, bool, str or datetime) throughout.
        pairs: which pairs of numeric columns are correlated, as `ostra.profile` takes it.
        extended: whether each column's extras (quantiles, histogram, frequent values,
            zeros, dates) are computed, as `ostra.profile` takes it.
        split_every: how many partials each step of the merge tree takes at most (Dask's
            default, 8, when None).

    Raises:
        ImportError: Dask is not installed (the message says what to install).
        TypeError: `ddf` is not a Dask DataFrame or Series.
        ValueError: partitions have different columns (the message says which).
    """
    try:
        import dask.dataframe as dd
    except ImportError as error:
        raise missing_engine("Profiling a Dask DataFrame", "dask", "dask") from error
    if not isinstance(ddf, (dd.DataFrame, dd.Series)):
        raise TypeError(f"[ostra] ostra.dask.profile takes a Dask DataFrame or Series, got {type(ddf).__name__}")
    frame: Any = ddf  # Dask leaves reduction unannotated
    partial = frame.reduction(
        _partition_bytes,
        aggregate=_merged,
        combine=_merged,
        meta=(None, object),
        split_every=split_every,
        chunk_kwargs={"pairs": pairs, "extended": extended},
    ).compute()
    from kelvo_core import _PartialProfile

    return named_result(_PartialProfile.from_bytes(partial), "<dask.DataFrame>")


def _partition_bytes(partition: Any, pairs: bool | int, extended: bool = True) -> bytes:
    # A partition's unnamed index is its share of the row labels (a RangeIndex that starts
    # where the previous partition ended), not data: dropped, so that ostra does not take
    # it for a column.
    if partition.index.name is None:
        partition = partition.reset_index(drop=True)
    return table_bytes(partition, pairs, extended)


def _merged(partials: Any) -> bytes:
    # Dask hands over the chunks' (or a previous step's) bytes as a pandas Series.
    return merge_bytes(partials)


def profile_csv(path: Any, *, ranges: int = 8, sep: str | None = None, pairs: bool | int = True,
                extended: bool = True, split_every: int = 8) -> DatasetProfile:
    """The profile of the CSV file at `path` (which every worker must be able to open at the
    same path), read as `ranges` byte ranges by Dask tasks and merged in a tree of at most
    `split_every` partials a step: what `ostra.profile(path)` gives (counts, kinds, extremes,
    distinct estimates and extras exactly, moments and correlations up to rounding). Ranges
    whose first record or column kinds could not be known alone are read again (see
    ostra.Profiler.update_csv). Runs on the scheduler in use.

    Raises:
        ImportError: Dask is not installed.
        ValueError: `ranges` is below 1, or the file changed while it was read.
        RuntimeError: the file cannot be read.
    """
    try:
        # From the modules that define them: the package's own namespace does not export them.
        from dask.base import compute
        from dask.delayed import delayed
    except ImportError as error:
        raise missing_engine("Profiling a CSV file with Dask", "dask", "dask") from error
    from ostra._partials import csv_range_bytes, profile_csv_ranges

    def run(tasks: list[Any]) -> list[bytes]:
        reads = [delayed(csv_range_bytes, pure=False)(*task) for task in tasks]
        # dask's compute carries no annotations.
        return list(compute(*reads))  # type: ignore[no-untyped-call, unused-ignore]

    def merge(parts: list[bytes]) -> bytes:
        level = [delayed(part) for part in parts]
        step = max(2, split_every)
        while len(level) > 1:
            level = [delayed(_merged)(level[k:k + step]) for k in range(0, len(level), step)]
        return bytes(level[0].compute())

    return profile_csv_ranges(path, ranges, run, merge, sep=sep, pairs=pairs, extended=extended)
