"""The profile of a PySpark DataFrame, made where its partitions are: `ostra.spark.profile`.

Each partition is profiled on its executor, from the Arrow record batches Spark hands to
`mapInArrow`, into a partial profile (see ostra.Profiler) of one row; the partials are
merged on the executors by `treeAggregate`, and the driver receives one. A Spark Connect
DataFrame has no RDD: its partials stream to the client, which merges them in a balanced
tree as they arrive.
"""

from __future__ import annotations

from typing import Any, Iterator

from ostra._partials import merge_pair, merge_states, missing_engine, named_result
from ostra.result import DatasetProfile

PARTIAL_SCHEMA = "partial binary"
# Levels of the executors' merge tree: with thousands of partitions, the driver merges a
# few dozen partials.
TREE_DEPTH = 2


def profile(df: Any, *, pairs: bool | int = True, extended: bool = True) -> DatasetProfile:
    """The profile of a PySpark DataFrame, as `ostra.profile` gives it for the same rows in
    one table: counts, kinds, extremes and distinct estimates exactly, moments and
    correlations up to rounding. Timestamps are read as Spark hands them to Arrow (in the
    session's time zone).

    Args:
        df: a pyspark.sql.DataFrame (classic, or Spark Connect).
        pairs: which pairs of numeric columns are correlated, as `ostra.profile` takes it.
        extended: whether each column's extras (quantiles, histogram, frequent values,
            zeros, dates) are computed, as `ostra.profile` takes it.

    Raises:
        ImportError: PySpark is not installed (the message says what to install).
        TypeError: `df` is not a PySpark DataFrame.
    """
    try:
        import pyspark.sql
        from pyspark.sql.pandas.types import to_arrow_schema
    except ImportError as error:
        raise missing_engine("Profiling a Spark DataFrame", "pyspark", "spark") from error
    if not isinstance(df, pyspark.sql.DataFrame):
        raise TypeError(f"[ostra] ostra.spark.profile takes a pyspark.sql.DataFrame, got {type(df).__name__}")

    def partition_partial(batches: Iterator[Any]) -> Iterator[Any]:
        import pyarrow as pa

        from ostra.profiler import Profiler

        part = Profiler(pairs=pairs, extended=extended)
        for batch in batches:
            part.update(batch)
        # An empty partition yields no partial: it would add nothing.
        if part.rows:
            yield pa.record_batch({"partial": pa.array([part.to_bytes()], pa.binary())})

    partials = df.mapInArrow(partition_partial, PARTIAL_SCHEMA)
    if _has_rdd(partials):
        merged = partials.rdd.map(lambda row: bytes(row[0])).treeAggregate(
            b"", merge_pair, merge_pair, depth=TREE_DEPTH)
        state = merge_states([merged])
    else:
        state = merge_states(bytes(row[0]) for row in partials.toLocalIterator())
    empty = to_arrow_schema(df.schema).empty_table() if state is None else None
    return named_result(state, "<pyspark.DataFrame>", empty, pairs)


def _has_rdd(df: Any) -> bool:
    """Whether `df` is a classic DataFrame, with an RDD (a Spark Connect one has none)."""
    try:
        df.rdd
    except Exception:  # noqa: BLE001 - each Spark release raises its own "not supported" error
        return False
    return True


def profile_csv(path: Any, *, spark: Any, ranges: int = 8, sep: str | None = None, pairs: bool | int = True,
                extended: bool = True) -> DatasetProfile:
    """The profile of the CSV file at `path` (which every executor must be able to open at the
    same path), read as `ranges` byte ranges by Spark tasks of the session `spark` and merged
    on the executors by `treeAggregate`: what `ostra.profile(path)` gives (counts, kinds,
    extremes, distinct estimates and extras exactly, moments and correlations up to rounding).
    Ranges whose first record or column kinds could not be known alone are read again (see
    ostra.Profiler.update_csv).

    Raises:
        ValueError: `ranges` is below 1, or the file changed while it was read.
        RuntimeError: the file cannot be read.
    """
    from ostra._partials import csv_range_bytes, profile_csv_ranges

    context = spark.sparkContext

    def run(tasks: list[Any]) -> list[bytes]:
        parts: list[bytes] = context.parallelize(tasks, len(tasks)).map(lambda task: csv_range_bytes(*task)).collect()
        return parts

    def merge(parts: list[bytes]) -> bytes:
        merged: bytes = context.parallelize(parts, len(parts)).treeAggregate(b"", merge_pair, merge_pair,
                                                                             depth=TREE_DEPTH)
        return merged

    return profile_csv_ranges(path, ranges, run, merge, sep=sep, pairs=pairs, extended=extended)
