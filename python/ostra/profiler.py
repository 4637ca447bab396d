"""Profiles built in parts, on one machine or many, and merged: `Profiler`.

A Profiler holds what a profile knows of the rows it was given (counts, moments, extremes,
distinct-value sketches, the co-moments of numeric pairs), not the rows. Its bytes
(`to_bytes`) go anywhere; the Profilers of other rows of the same columns merge with it
(`merge`) into the Profiler of all of them, and `result` gives the same ostra
DatasetProfile that `ostra.profile` gives for the whole table: counts, kinds, extremes and
distinct estimates exactly, moments and correlations up to rounding.
"""

from __future__ import annotations

import os
from typing import Any

import kelvo_core
from ostra.result import DatasetProfile, result_from_core

RESULT_NAME = "<ostra.Profiler>"
"""The file_name and file_path of a Profiler's result."""


class Profiler:
    """The profile of the tables it was given, which merges with the profiles of other
    rows of the same columns, made anywhere::

        import ostra
        part = ostra.Profiler()
        for frame in frames:                 # any tables of the same columns
            part.update(frame)
        data = part.to_bytes()               # stored, or sent to another machine
        ...
        whole = ostra.Profiler.from_bytes(data).merge(other_part)
        whole.result()                       # an ostra.DatasetProfile

    Tables are whatever `ostra.profile` takes as a table: pyarrow Tables, RecordBatches and
    readers, pandas DataFrames and Series, polars frames, and anything with the Arrow
    PyCapsule interface, converted as `ostra.profile` converts them. Every table handed to
    a Profiler, and to a Profiler it is merged with, must have the same columns: the same
    names in the same order, each of the same kind (int, float, bool, str or datetime). A
    column that has no value to read in a part (all null, or of Arrow's null type) goes
    with any kind.

    A Profiler that was given nothing yet (a new one, or one from the bytes of one) holds
    no table: merging it changes nothing, and its `result` is the profile of an empty
    table (no rows, no columns).

    Pickling a Profiler goes through `to_bytes`. A Profiler is not safe to use from two
    threads at once.

    Args:
        pairs: which pairs of numeric columns are correlated, as `ostra.profile` takes
            it (True, False or a cap N on the numeric columns). When any part was
            profiled without its pairs, the merged result has none (`pairs_computed`
            False).
        extended: whether tables are profiled with each column's extras (quantiles,
            histogram, frequent values, zeros, dates), as `ostra.profile` takes it. When
            any part was profiled without them, the merged result has none.
    """

    __slots__ = ("_pairs", "_max_pair_columns", "_extended", "_state")

    def __init__(self, *, pairs: bool | int = True, extended: bool = True) -> None:
        from ostra.sources import check_pairs

        if not isinstance(extended, bool):
            raise TypeError(f"[ostra] extended must be True or False, got {extended!r}")
        self._max_pair_columns = check_pairs(pairs)
        self._pairs = pairs
        self._extended = extended
        self._state = kelvo_core._PartialProfile()

    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview, *, pairs: bool | int = True,
                   extended: bool = True) -> Profiler:
        """The Profiler whose `to_bytes` gave `data`, taking later tables with `pairs` and `extended`.

        Raises:
            ValueError: `data` is not the whole of a profile's bytes (the message says
                what is wrong), or was written in a later format version by a later ostra.
            TypeError: `data` is not a bytes-like object.
        """
        profiler = cls(pairs=pairs, extended=extended)
        profiler._state = kelvo_core._PartialProfile.from_bytes(data)
        return profiler

    def update(self, data: Any) -> None:
        """Adds the rows of the table `data` to the profile.

        Each call has a cost of its own for every column (its sketch is 16 KiB), so hand
        over tables of many rows rather than a row at a time. The table is read whole
        before it is added: whatever an update raises, the Profiler is left as it was.

        Raises:
            ValueError: the table's columns differ from those given before (the message
                says which).
            TypeError: `data` is not a table (a path is not: profile files with
                `ostra.profile`).
        """
        # Imported here, as ostra.profile imports it: `import ostra` stays light.
        from ostra.sources import _BatchConverter, _require_pyarrow, _table_batches, _table_name, consume

        if isinstance(data, (str, bytes, os.PathLike)):
            raise TypeError(
                f"[ostra] Profiler.update takes a table (pyarrow, pandas, polars, ...), not a "
                f"{type(data).__name__}: profile files with ostra.profile"
            )
        _require_pyarrow(_table_name(data))
        source = _table_batches(data)
        core = kelvo_core.ArrowProfiler._for_source(source.name, None, False, self._extended)
        core._set_max_pair_columns(self._max_pair_columns)
        converter = _BatchConverter()
        for batch in source.batches():
            consume(core, converter(batch))
        # A merge that refuses the part changes nothing.
        self._state.merge(core._partial())

    def update_csv(self, path: str | os.PathLike[str], start: int, end: int, *, sep: str | None = None,
                   exact_start: bool = False, paths: list[int] | None = None) -> None:
        """Adds the records that start in bytes [start, end) of the CSV file at `path` (start 0:
        the first records, after the header), so that the ranges of one file, profiled on
        many machines and merged, give what `ostra.profile(path)` gives.

        A range cannot know all it needs alone: where its first record starts (a quoted
        line break may hold the previous record open past `start`), and each column's kind
        (a column of numbers here may hold text in another range). `result` checks the
        ranges merged: they must chain (each starting its records where the one before ends
        its last, from the header's end to the file's end), and each must have read its
        columns as the kinds settled from every range take them. When not, it raises
        ValueError naming the ranges to read again and how; `exact_start` (a record starts
        at `start`) and `paths` (per column, the path to read it on) are how: a driver such
        as `ostra.dask.profile_csv` does this for you.

        Args:
            sep: the field delimiter, one single-byte character; None takes what
                `ostra.profile` takes for the file.

        Raises:
            ValueError: the range's columns differ from those given before, or from another file's.
            RuntimeError: the file cannot be read.
        """
        from ostra.sources import csv_delimiter

        delimiter = csv_delimiter(os.fspath(path), sep)
        part, _ = kelvo_core._csv_range_partial(
            os.fspath(path), start, end, delimiter, exact_start, paths, self._max_pair_columns, self._extended)
        self._state.merge(part)

    def merge(self, other: Profiler) -> Profiler:
        """A new Profiler of the rows of both, leaving both as they are; it takes later
        tables with this Profiler's `pairs`. Merges are associative and commutative up to
        rounding: the parts may be merged in any grouping and order.

        Raises:
            ValueError: the two were given tables of different columns (the message says
                which).
            TypeError: `other` is not a Profiler.
        """
        if not isinstance(other, Profiler):
            raise TypeError(f"[ostra] Profiler.merge takes a Profiler, got {type(other).__name__}")
        merged = Profiler(pairs=self._pairs, extended=self._extended)
        merged._state = kelvo_core._PartialProfile(self._state)
        merged._state.merge(other._state)
        return merged

    def to_bytes(self) -> bytes:
        """The profile as bytes that `Profiler.from_bytes` reads on any machine: the same
        profile gives the same bytes. Their size is about 120 bytes and a distinct-value
        sketch (at most 16 KiB, less for few distinct values) per column, and 64 bytes
        per pair of numeric columns."""
        return self._state.to_bytes()

    def result(self) -> DatasetProfile:
        """The profile of every row given so far, as `ostra.profile` gives it for the same
        rows in one table; its file_name and file_path are "<ostra.Profiler>".

        Raises:
            ValueError: the CSV ranges it holds do not make up their file once, or some must
                be read again (see `update_csv`; the message says which and how).
        """
        check_csv_ranges(self._state)
        core, details = self._state.profile_details(RESULT_NAME)
        return result_from_core(core, details)

    @property
    def rows(self) -> int:
        """The rows given so far."""
        return self._state.rows

    def __repr__(self) -> str:
        if not self._state.has_table:
            return "<ostra.Profiler, no table yet>"
        return f"<ostra.Profiler of {self._state.rows} rows>"

    def __reduce__(self) -> tuple[Any, ...]:
        return (_from_pickle, (self.to_bytes(), self._pairs, self._extended))


def check_csv_ranges(state: Any) -> None:
    """Raises ValueError when the CSV ranges `state` holds do not give their file's profile."""
    problem, again = state._csv_check()
    if problem:
        raise ValueError(f"[ostra] the CSV ranges merged do not hold their file's records once: {problem}")
    if again:
        how = "; ".join(
            f"bytes {r['range'][0]} to {r['range'][1]}: {r['why']} - read bytes {r['start']} to {r['end']}"
            + (" from that exact start" if r["exact_start"] else "")
            + (f" with paths={r['paths']}" if r["paths"] is not None else "")
            for r in again
        )
        raise ValueError(f"[ostra] {len(again)} CSV range(s) must be read again: {how}")


def _from_pickle(data: bytes, pairs: bool | int, extended: bool = True) -> Profiler:
    return Profiler.from_bytes(data, pairs=pairs, extended=extended)
