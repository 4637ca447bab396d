"""The profile of a Ray Dataset, made where its blocks are: `ostra.ray.profile`.

Each block is profiled by a Ray task (`map_batches` over whole blocks, as Arrow tables)
into a partial profile (see ostra.Profiler) of one row; the partials stream to the driver,
which merges them in a balanced tree as they arrive, holding about log2 of them at once.
"""

from __future__ import annotations

from typing import Any

from ostra._partials import merge_states, missing_engine, named_result, table_bytes
from ostra.result import DatasetProfile

PARTIAL_COLUMN = "partial"


def profile(ds: Any, *, pairs: bool | int = True, extended: bool = True) -> DatasetProfile:
    """The profile of a Ray Dataset, as `ostra.profile` gives it for the same rows in one
    table: counts, kinds, extremes and distinct estimates exactly, moments and
    correlations up to rounding. Runs on the Ray cluster the dataset belongs to.

    Args:
        ds: a ray.data.Dataset; every block must have the same columns, each of one kind
            (int, float, bool, str or datetime) throughout.
        pairs: which pairs of numeric columns are correlated, as `ostra.profile` takes it.
        extended: whether each column's extras (quantiles, histogram, frequent values,
            zeros, dates) are computed, as `ostra.profile` takes it.

    Raises:
        ImportError: Ray is not installed (the message says what to install).
        TypeError: `ds` is not a Ray Dataset.
        ValueError: blocks have different columns (the message says which).
    """
    try:
        import pyarrow as pa
        import ray.data
    except ImportError as error:
        raise missing_engine("Profiling a Ray Dataset", "ray", "ray") from error
    if not isinstance(ds, ray.data.Dataset):
        raise TypeError(f"[ostra] ostra.ray.profile takes a ray.data.Dataset, got {type(ds).__name__}")
    dataset: Any = ds  # Ray's own annotations take no keyword-bound function
    partials = dataset.map_batches(
        _block_partial, batch_format="pyarrow", batch_size=None, fn_kwargs={"pairs": pairs, "extended": extended}
    )
    state = merge_states(
        part
        for batch in partials.iter_batches(batch_format="pyarrow", batch_size=None)
        for part in batch.column(PARTIAL_COLUMN).to_pylist()
    )
    # Ray hands no empty block to a task: a dataset without rows leaves no partial, and
    # its columns come from its schema.
    empty = None
    if state is None:
        schema = ds.schema()
        arrow_schema = getattr(schema, "base_schema", schema)
        if isinstance(arrow_schema, pa.Schema):
            empty = arrow_schema.empty_table()
    return named_result(state, "<ray.Dataset>", empty, pairs)


def _block_partial(block: Any, pairs: bool | int, extended: bool = True) -> Any:
    import pyarrow as pa

    return pa.table({PARTIAL_COLUMN: pa.array([table_bytes(block, pairs, extended)], pa.large_binary())})


def profile_csv(path: Any, *, ranges: int = 8, sep: str | None = None, pairs: bool | int = True,
                extended: bool = True) -> DatasetProfile:
    """The profile of the CSV file at `path` (which every node must be able to open at the
    same path), read as `ranges` byte ranges by Ray tasks and merged on the driver in a
    balanced tree as they arrive: what `ostra.profile(path)` gives (counts, kinds, extremes,
    distinct estimates and extras exactly, moments and correlations up to rounding). Ranges
    whose first record or column kinds could not be known alone are read again (see
    ostra.Profiler.update_csv).

    Raises:
        ImportError: Ray is not installed.
        ValueError: `ranges` is below 1, or the file changed while it was read.
        RuntimeError: the file cannot be read.
    """
    try:
        import ray
    except ImportError as error:
        raise missing_engine("Profiling a CSV file with Ray", "ray", "ray") from error
    from ostra._partials import csv_range_bytes, merge_bytes, profile_csv_ranges

    read = ray.remote(csv_range_bytes)

    def run(tasks: list[Any]) -> list[bytes]:
        return ray.get([read.remote(*task) for task in tasks])

    return profile_csv_ranges(path, ranges, run, merge_bytes, sep=sep, pairs=pairs, extended=extended)
