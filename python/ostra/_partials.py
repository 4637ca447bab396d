"""What the engine adapters (ostra.dask, ostra.ray, ostra.spark) share: a table's partial
profile as bytes, made where the table is, and the bytes of many parts merged in a
balanced tree, on a worker or on the driver.

Only partial profiles travel (about 16 KiB a column, see Profiler.to_bytes); rows never
leave the worker that holds them.
"""

from __future__ import annotations

from typing import Any, Iterable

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
