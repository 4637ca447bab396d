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
