"""Shared fixtures for the Python tests of kelvo_core and ostra."""

from __future__ import annotations

import dataclasses
import math
import os
import signal
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import Iterator

import pytest

EXAMPLES = Path(__file__).parents[2] / "examples"

COLUMN_FIELDS = (
    "name", "type_str", "total_count", "null_count", "non_null_count", "null_pct", "unique_approx",
    "unique_pct", "mean", "stddev", "variance", "skewness", "kurtosis", "val_min", "val_max", "range",
    "min_str_len", "max_str_len", "mean_str_len", "has_high_nulls", "is_constant", "is_high_cardinality",
)
CORRELATION_FIELDS = ("col_a", "col_b", "r", "direction", "strength")
# scan_time_ms is measured, so two runs never agree on it.
DATASET_FIELDS = (
    "file_name", "file_path", "num_rows", "num_cols", "num_numeric", "num_string", "overall_null_pct",
    "total_null_cells", "total_cells", "is_sampled",
)


@pytest.fixture
def write_csv(tmp_path):
    """Writes text (str as UTF-8, or raw bytes) to a file under tmp_path and returns its path as str."""

    def write(content: str | bytes, name: str = "data.csv") -> str:
        path = tmp_path / name
        if isinstance(content, str):
            content = content.encode("utf-8")
        path.write_bytes(content)
        return str(path)

    return write


@pytest.fixture
def profile_values():
    """Turns a DatasetProfile into plain values, so two profiles compare with ==."""

    def values(p) -> dict:
        out = {field: getattr(p, field) for field in DATASET_FIELDS}
        out["columns"] = [{f: getattr(c, f) for f in COLUMN_FIELDS} for c in p.columns]
        out["correlations"] = [{f: getattr(c, f) for f in CORRELATION_FIELDS} for c in p.correlations]
        return out

    return values


@pytest.fixture
def orders_csv() -> Path:
    path = EXAMPLES / "orders.csv"
    if not path.is_file():
        pytest.skip(f"example data set missing: {path}")
    return path


def child_env(*first: str, **extra: str) -> dict[str, str]:
    """The environment of a child process that imports the same kelvo_core and ostra as this
    process, installed or not, after any directories in `first`; `extra` variables are added."""
    import kelvo_core
    import ostra

    search = [*first, str(Path(kelvo_core.__file__).parent), str(Path(ostra.__file__).parents[1])]
    env = dict(os.environ, **extra)
    env["PYTHONPATH"] = os.pathsep.join(search + [p for p in [env.get("PYTHONPATH")] if p])
    return env


FIFO_WRITER = """
    import os, sys, time
    path, stop = sys.argv[1:]
    released = 0
    while not os.path.exists(stop):
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # no reader waiting
            time.sleep(0.02)
            continue
        os.close(fd)
        released += 1
    print(released)
"""


class StandbyFifo:
    """A FIFO at `path`, made on entering, with a writer process standing by until the exit.

    Opening a FIFO to read blocks until a writer comes, and a reader may hold the interpreter
    lock meanwhile. The writer's non-blocking open succeeds only while a reader is blocked in
    open, and releases it (the reader then sees end of file), so a reader that waits fails its
    test instead of hanging it. After the exit, `released` counts the readers it released."""

    def __init__(self, path: str):
        self.path = path
        self.released: int | None = None

    def __enter__(self) -> StandbyFifo:
        os.mkfifo(self.path)
        self._stop = self.path + ".stop"
        self._writer = subprocess.Popen([sys.executable, "-c", textwrap.dedent(FIFO_WRITER), self.path, self._stop],
                                        stdout=subprocess.PIPE, text=True)
        return self

    def __exit__(self, *error) -> None:
        Path(self._stop).touch()
        released, _ = self._writer.communicate(timeout=60)
        self.released = int(released)


def split_free(p):
    """`p` without what may depend on where its rows were cut: the quantiles and histogram of
    a column past the exact sketch, the top values past the exact counts, a histogram of
    dates past the exact sketch. Everything else must not depend on it."""
    columns = []
    for c in p.columns:
        changes = {}
        if c.quantiles_exact is False:
            changes.update(quantiles=None, histogram=None, quantiles_exact=None)
        if c.top_values_error:
            changes.update(top_values=None, top_values_error=None)
        if c.dates is not None and c.non_null_count > 4000:
            changes.update(dates=dataclasses.replace(c.dates, histogram=None))
        columns.append(dataclasses.replace(c, **changes))
    return dataclasses.replace(p, columns=tuple(columns))


def same_profile(a, b) -> bool:
    """Whether two ostra profiles are equal but for the time taken: counts exactly, statistics
    up to rounding (how the rows are split changes the order of the sums)."""
    return _close(dataclasses.replace(a, scan_time_ms=0.0).to_dict(), dataclasses.replace(b, scan_time_ms=0.0).to_dict())


def _close(a, b) -> bool:
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(_close(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(_close(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12) or (math.isnan(a) and math.isnan(b))
    return a == b and type(a) is type(b)


@pytest.fixture
def sigint_raises() -> Iterator[None]:
    """SIGINT raises KeyboardInterrupt, as in an interactive interpreter, even when this
    process was started with SIGINT ignored (as a background job of a shell is)."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


def make_column(name: str = "c", type_str: str = "int", *, rows: int = 100, nulls: int = 0,
                distinct: int | None = None, **fields):
    """An ostra ColumnProfile built by hand: `rows` rows, `nulls` of them null, `distinct`
    distinct values (the values' count when None), the flags as the core sets them (more
    than 20 % null, at most one distinct value, more than 90 % distinct) unless `fields`
    says otherwise, and any other field from `fields`."""
    import ostra

    values = rows - nulls
    distinct = values if distinct is None else distinct
    base = dict(
        name=name, type_str=type_str, total_count=rows, null_count=nulls, non_null_count=values,
        null_pct=100.0 * nulls / rows if rows else 100.0, unique_approx=distinct,
        unique_pct=100.0 * distinct / values if values else 0.0,
        mean=0.0, stddev=0.0, variance=0.0, skewness=0.0, kurtosis=0.0, val_min=0.0, val_max=0.0, range=0.0,
        min_str_len=0, max_str_len=0, mean_str_len=0.0,
        has_high_nulls=rows > 0 and nulls * 5 > rows, is_constant=distinct <= 1,
        is_high_cardinality=values > 0 and distinct * 10 > values * 9,
    )
    base.update(fields)
    return ostra.ColumnProfile(**base)


def make_profile(columns, correlations=(), **fields):
    """An ostra DatasetProfile built by hand around `columns` and `correlations`, with its
    counts from them and any other field from `fields`."""
    import ostra

    rows = max((c.total_count for c in columns), default=0)
    numeric = sum(c.type_str in ("int", "float", "bool") for c in columns)
    nulls = sum(c.null_count for c in columns)
    cells = rows * len(columns)
    base = dict(
        file_name="hand.csv", file_path="/data/hand.csv", num_rows=rows, num_cols=len(columns),
        num_numeric=numeric, num_string=len(columns) - numeric,
        overall_null_pct=100.0 * nulls / cells if cells else 0.0, total_null_cells=nulls, total_cells=cells,
        scan_time_ms=1.5, is_sampled=False, columns=tuple(columns), correlations=tuple(correlations),
        short_rows=0, long_rows=0, pairs_computed=True,
    )
    base.update(fields)
    return ostra.DatasetProfile(**base)


def make_pair(col_a: str, col_b: str, r: float, rows: int = 100):
    """An ostra CorrelationResult built by hand, its direction and strength from r."""
    import ostra

    return ostra.CorrelationResult(col_a=col_a, col_b=col_b, r=r, rows=rows,
                                   direction="positive" if r > 0 else "negative",
                                   strength="very_strong" if abs(r) >= 0.9 else "strong")
