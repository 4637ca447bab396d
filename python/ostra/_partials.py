"""What the engine adapters (ostra.dask, ostra.ray, ostra.spark) share: a table's partial
profile as bytes, made where the table is, and the bytes of many parts merged in a
balanced tree, on a worker or on the driver.

Only partial profiles travel (about 16 KiB a column, see Profiler.to_bytes); rows never
leave the worker that holds them.
"""

from __future__ import annotations

from typing import Any, Callable, Iterable

import kelvo_core
from ostra.profiler import Profiler
from ostra.result import DatasetProfile, result_from_core


def missing_engine(what: str, package: str, extra: str) -> ImportError:
    """The error for an engine that is not installed, saying what to install."""
    return ImportError(
        f"[ostra] {what} needs {package}: pip install 'ostra[{extra}]' "
        f"(in a source checkout: pip install '.[{extra}]')"
    )


def table_bytes(table: Any, pairs: bool | int, extended: bool = True) -> bytes:
    """The partial profile of one table (anything Profiler.update takes), as bytes."""
    part = Profiler(pairs=pairs, extended=extended)
    part.update(table)
    return part.to_bytes()


def merge_states(parts: Iterable[Any]) -> Any:
    """The kelvo_core._PartialProfile of all `parts` (bytes, or states that may be
    changed), merged pairwise in a balanced tree while they stream in: at most one
    state per level of the tree is held, about log2 of the parts. Empty bytes are no
    part. None when there is no part.

    A balanced tree keeps each sum's rounding that of a sum of about equal halves; a
    running total would add each part to an ever larger one.
    """
    stack: list[tuple[int, Any]] = []
    for part in parts:
        if isinstance(part, (bytes, bytearray, memoryview)):
            if not len(part):
                continue
            part = kelvo_core._PartialProfile.from_bytes(part)
        level = 0
        while stack and stack[-1][0] == level:
            _, left = stack.pop()
            left.merge(part)
            part, level = left, level + 1
        stack.append((level, part))
    merged = None
    while stack:
        _, left = stack.pop()
        if merged is not None:
            left.merge(merged)
        merged = left
    return merged


def merge_bytes(parts: Iterable[Any]) -> bytes:
    """The bytes of all `parts` merged (see merge_states); b"" when there is no part."""
    merged = merge_states(parts)
    return b"" if merged is None else merged.to_bytes()


def merge_pair(left: bytes, right: bytes) -> bytes:
    """Two parts' bytes merged, b"" (no part) leaving the other as it is: the operation of
    an engine's tree reduction, whose zero value is b""."""
    if not left:
        return bytes(right)
    if not right:
        return bytes(left)
    return merge_bytes((left, right))


def named_result(state: Any, name: str, empty_table: Any = None, pairs: bool | int = True) -> DatasetProfile:
    """The profile of a merged state (None: no part) named `name`; with no part, or none
    that held a table, the profile of `empty_table` (the source's columns, no rows, taken
    with `pairs`) when given, so the columns still show."""
    if (state is None or not state.has_table) and empty_table is not None:
        state = kelvo_core._PartialProfile.from_bytes(table_bytes(empty_table, pairs))
    if state is None:
        state = kelvo_core._PartialProfile()
    core, details = state.profile_details(name)
    return result_from_core(core, details)


# --- a CSV file's byte ranges, read where the engine runs them -------------------------------

CsvRangeTask = tuple[str, int, int, str, bool, list[int] | None, int, bool]
"""A range's arguments to csv_range_bytes: path, start, end, delimiter, exact_start, paths,
max_pair_columns, extended."""


def csv_range_bytes(path: str, start: int, end: int, delimiter: str, exact_start: bool, paths: Any,
                    max_pair_columns: int, extended: bool) -> bytes:
    """The partial profile of the records that start in [start, end) of a CSV file, as bytes."""
    part, _ = kelvo_core._csv_range_partial(path, start, end, delimiter, exact_start, paths, max_pair_columns,
                                            extended)
    return part.to_bytes()


def profile_csv_ranges(path: Any, ranges: int, run: Callable[[list[CsvRangeTask]], list[bytes]],
                       merge: Callable[[list[bytes]], bytes], *, sep: str | None = None,
                       pairs: bool | int = True, extended: bool = True) -> DatasetProfile:
    """The profile of the CSV file at `path` read as `ranges` byte ranges by an engine: `run`
    reads a list of range tasks (see csv_range_bytes) where the engine runs them and returns
    their bytes in order; `merge` merges bytes in a tree. The result is `ostra.profile(path)`'s,
    named after the file as that one is.

    A range read apart may guess its first record wrong (a quoted line break holds the record
    before open past its start) or read a column otherwise than the file's kind (numbers here,
    text in a later range): after each round the ranges merged are checked (see
    Profiler.update_csv), and those that must be read again are, from the record start the
    range before found or with every column on the path of its settled kind, until none must.
    A start is corrected only once the range before stands, so each round reads again at most
    the ranges whose predecessor's end is known; kinds are settled only once every start stands.
    """
    import os

    from ostra.profiler import check_csv_ranges
    from ostra.sources import check_pairs, csv_delimiter

    if not isinstance(ranges, int) or isinstance(ranges, bool) or ranges < 1:
        raise ValueError(f"[ostra] ranges must be an int of at least 1, got {ranges!r}")
    path = os.fspath(path)
    delimiter = csv_delimiter(path, sep)
    cap = check_pairs(pairs)
    size = os.path.getsize(path)
    stride = size // ranges
    plan: list[CsvRangeTask] = [
        (path, k * stride, size if k == ranges - 1 else (k + 1) * stride, delimiter, False, None, cap, extended)
        for k in range(ranges)
    ]
    parts = run(plan)
    while True:
        merged = merge(parts)
        state = kelvo_core._PartialProfile.from_bytes(merged)
        problem, again = state._csv_check()
        if problem or not again:
            break
        redo: list[int] = []
        for fix in again:
            k = next(k for k, task in enumerate(plan) if (task[1], task[2]) == tuple(fix["range"]) and k not in redo)
            redo.append(k)
            plan[k] = (path, fix["start"], fix["end"], delimiter, fix["exact_start"], fix["paths"], cap, extended)
        for k, data in zip(redo, run([plan[k] for k in redo])):
            parts[k] = data
    check_csv_ranges(state)  # raises for a problem no reading fixes (a file that changed meanwhile)
    return named_result(state, path)
