"""ostra's result objects: a dataset's profile, one per column, one per correlated pair.

Plain frozen values built once from the native core's records (`result_from_core`).
They carry the core records' fields under the same names, with the same values, plus
what the core reports beside them: rows whose field count differs from the header's, and
the number of rows behind each correlation.

JSON (`DatasetProfile.to_json`), schema version 1
-------------------------------------------------

One object::

    {"schema_version": 1, "ostra_version": "0.1.0",
     "file_name": ..., "file_path": ..., "num_rows": ..., "num_cols": ...,
     "num_numeric": ..., "num_string": ..., "overall_null_pct": ...,
     "total_null_cells": ..., "total_cells": ..., "scan_time_ms": ...,
     "is_sampled": ..., "short_rows": ..., "long_rows": ..., "pairs_computed": ...,
     "columns": [{"name": ..., "type_str": ..., ...every ColumnProfile field...}],
     "correlations": [{"col_a": ..., "col_b": ..., "r": ..., "rows": ...,
                       "direction": ..., "strength": ...}]}

Field names and meanings are those of the classes below. A value is null where it does
not apply, while the attribute holds the core's 0.0 or 0:

- mean, stddev, variance, skewness, kurtosis, val_min, val_max, range: null unless the
  column's type_str is int, float or bool and it has a non-null value;
- min_str_len, max_str_len, mean_str_len: null unless type_str is str or datetime and
  the column has a non-null value;
- null_pct: null for a column of no rows; unique_pct: null for a column without a
  non-null value; overall_null_pct: null when the table has no cells;
- short_rows, long_rows: null for sources other than CSV files.

A column also carries the keys below where the profile holds them; each is absent (not
null) otherwise. A profile made with `extended=True` (the default) computes them where
they apply; with `extended=False` none is written. In the order written:

- "histogram": counts of an int or float column's values in bins;
- "top_values": the most frequent values, most frequent first, each with its count and
  its "share" of the column's non-null values (the share is left out where not known);
- "quantiles": an int or float column's values at q = 0, 0.01, 0.05, 0.25, 0.5, 0.75,
  0.95, 0.99 and 1, with "quantiles_exact": whether they are exact or from a sketch;
- "zeros", "negatives": values equal to 0 and below 0, for int and float columns;
- "nan_count", "infinite_count": NaN and infinite values, for float columns;
- "distinct_count": the exact number of distinct non-null values, while at most 1,024;
- "top_values_error": how far the counts of top_values may fall short (0: exact);
- "dates": for a str or datetime column whose every value is an ISO-8601 date or
  timestamp, its earliest and latest instant (ISO-8601 text in UTC) and a histogram over
  time whose edges are seconds since 1970-01-01 (null when every value is one instant).

An int column's, as in (histograms shortened)::

    "histogram": {"edges": [0.0, 2.0, 4.0], "counts": [4, 1]},
    "top_values": [{"value": "0", "count": 2, "share": 0.4}, {"value": "1", "count": 2, "share": 0.4},
                   {"value": "4", "count": 1, "share": 0.2}],
    "quantiles": [{"q": 0.0, "value": 0.0}, {"q": 0.01, "value": 0.0}, ..., {"q": 1.0, "value": 4.0}],
    "quantiles_exact": true, "zeros": 2, "negatives": 0, "distinct_count": 3, "top_values_error": 0

and a str column of dates'::

    "top_values": [...], "distinct_count": 5, "top_values_error": 0,
    "dates": {"min": "2024-01-01", "max": "2024-03-31",
              "histogram": {"edges": [1704067200.0, 1707955200.0, 1711843200.0], "counts": [3, 2]}}

`ColumnProfile.to_json` writes one object of "columns" alone, as the profile writes it.

pairs_computed is false when the `pairs` option of the profile kept the pairs from being
computed; "correlations" is then empty, which otherwise means that no pair reached
|r| >= 0.7. Readers of files written before the field existed may take it as true.

A number that is not finite is written as the string "NaN", "Infinity" or "-Infinity"
(so the text is valid JSON, and null keeps its one meaning). Strings are UTF-8; a
character that is not Unicode text (a file name's undecodable byte, kept as a surrogate
escape) is written as its \\uXXXX escape. The schema version grows when a field changes
meaning or is removed; a new field does not change it.
"""

from __future__ import annotations

import dataclasses
import datetime
import difflib
import json
import math
import os
import re
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, ClassVar, TypeGuard, overload

if TYPE_CHECKING:
    import kelvo_core
    import pandas  # type: ignore[import-untyped, unused-ignore]

SCHEMA_VERSION = 1
"""Version of the layout `DatasetProfile.to_dict` and `to_json` write."""

NUMERIC_TYPES = ("int", "float", "bool")
"""type_str values whose columns carry moments and extremes."""
STRING_TYPES = ("str", "datetime")
"""type_str values whose columns carry string lengths."""

_MOMENTS = ("mean", "stddev", "variance", "skewness", "kurtosis", "val_min", "val_max", "range")
_LENGTHS = ("min_str_len", "max_str_len", "mean_str_len")


def _key(value: Any) -> Any:
    """`value` as compared and hashed: NaN equals NaN, so a result equals its own copy."""
    if isinstance(value, float) and math.isnan(value):
        return ("NaN",)
    if isinstance(value, tuple):
        return tuple(_key(v) for v in value)
    if isinstance(value, _Record):
        return value._key()
    return value


class _Record:
    """Equality and hashing over every field, with NaN equal to NaN (two profiles of the
    same data are equal even where a mean is NaN, and a pickled copy equals its origin)."""

    __slots__ = ()

    def _key(self) -> tuple[Any, ...]:
        return (type(self),) + tuple(_key(getattr(self, f.name)) for f in dataclasses.fields(self))  # type: ignore[arg-type]

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        assert isinstance(other, _Record)
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())


@dataclass(frozen=True, slots=True, eq=False, repr=False)
class Histogram(_Record):
    """Counts of a numeric column's values in consecutive bins.

    Bin i holds the values from edges[i] to edges[i + 1]; so there is one more edge than
    there are counts. Lists are taken and kept as tuples.
    """

    edges: tuple[float, ...]
    """The bins' bounds, in increasing order (equal neighbours allowed)."""
    counts: tuple[int, ...]
    """Values in each bin, one count per bin."""

    def __post_init__(self) -> None:
        edges = tuple(float(e) for e in self.edges)
        counts = tuple(self.counts)
        if not counts:
            raise ValueError("[ostra] a histogram needs at least one bin")
        if len(edges) != len(counts) + 1:
            raise ValueError(f"[ostra] a histogram of {len(counts)} bins needs {len(counts) + 1} edges, got {len(edges)}")
        if any(math.isnan(e) for e in edges) or any(b < a for a, b in zip(edges, edges[1:])):
            raise ValueError("[ostra] a histogram's edges must be numbers in increasing order")
        if not all(_is_count(c) for c in counts):
            raise ValueError(f"[ostra] a histogram's counts must be ints >= 0, got {list(counts)!r}")
        object.__setattr__(self, "edges", edges)
        object.__setattr__(self, "counts", counts)

    def to_dict(self) -> dict[str, Any]:
        """{"edges": [...], "counts": [...]}."""
        return {"edges": list(self.edges), "counts": list(self.counts)}

    def __repr__(self) -> str:
        return f"<Histogram {len(self.counts)} bins from {self.edges[0]:g} to {self.edges[-1]:g}, {sum(self.counts):,} values>"


@dataclass(frozen=True, slots=True, eq=False, repr=False)
class ValueCount(_Record):
    """One of a column's most frequent values and how often it occurs."""

    value: str
    """The value as text (a text value longer than 160 bytes ends in "…" after its first ones)."""
    count: int
    """Rows holding the value (a lower bound when the column's top_values_error is above 0)."""
    share: float | None = None
    """count as a share of the column's non-null values, from 0 to 1; None when not known."""

    def __post_init__(self) -> None:
        if not isinstance(self.value, str):
            raise TypeError(f"[ostra] a top value is text (str), got {type(self.value).__name__}")
        if not _is_count(self.count):
            raise ValueError(f"[ostra] a top value's count must be an int >= 0, got {self.count!r}")
        if self.share is not None and (isinstance(self.share, bool) or not isinstance(self.share, (int, float))
                                       or not 0.0 <= self.share <= 1.0):
            raise ValueError(f"[ostra] a top value's share must be from 0 to 1, got {self.share!r}")

    def to_dict(self) -> dict[str, Any]:
        """{"value": ..., "count": ...}, and "share" when known."""
        out: dict[str, Any] = {"value": self.value, "count": self.count}
        if self.share is not None:
            out["share"] = self.share
        return out

    def __repr__(self) -> str:
        return f"<ValueCount {self.value!r} x {self.count:,}>"


@dataclass(frozen=True, slots=True, eq=False, repr=False)
class Quantile(_Record):
    """The value below which a share q of a numeric column's values lie."""

    q: float
    """The share, from 0 (the minimum) to 1 (the maximum); 0.5 is the median."""
    value: float
    """The column's value at that share."""

    def __post_init__(self) -> None:
        if isinstance(self.q, bool) or not isinstance(self.q, (int, float)) or not 0.0 <= self.q <= 1.0:
            raise ValueError(f"[ostra] a quantile's share q must be from 0 to 1, got {self.q!r}")

    def to_dict(self) -> dict[str, Any]:
        """{"q": ..., "value": ...}."""
        return {"q": self.q, "value": self.value}

    def __repr__(self) -> str:
        return f"<Quantile q={self.q:g} value={self.value:g}>"


@dataclass(frozen=True, slots=True, eq=False, repr=False)
class DateRange(_Record):
    """The instants of a column of ISO-8601 dates or timestamps."""

    min: str
    """The earliest, as ISO-8601 text in UTC (a date alone when no value has a time of day)."""
    max: str
    """The latest, written as min is."""
    histogram: Histogram | None = None
    """Values per bin of equal length between min and max; the edges are seconds since
    1970-01-01 UTC. None when every value is the same instant."""

    def to_dict(self) -> dict[str, Any]:
        """{"min": ..., "max": ..., "histogram": {...} or null}."""
        return {"min": self.min, "max": self.max,
                "histogram": None if self.histogram is None else self.histogram.to_dict()}

    def __repr__(self) -> str:
        return f"<DateRange {self.min} to {self.max}>"


@dataclass(frozen=True, slots=True, eq=False, repr=False)
class ColumnProfile(_Record):
    """One column's profile.

    Moments and extremes apply to int, float and bool columns, string lengths to str and
    datetime columns; a field that does not apply holds 0 here and is None in `to_dict`.
    """

    name: str
    """The column's name from the header or schema. Bytes of a CSV header that are not
    UTF-8 are shown as backslash escapes (``caf\\xe9``)."""
    type_str: str
    """The inferred kind: "int", "float", "bool", "str", "datetime" or "unknown" (no values)."""
    total_count: int
    """Rows the column was read over (nulls included)."""
    null_count: int
    """Rows where the column is null or missing."""
    non_null_count: int
    """Rows where the column has a value: total_count - null_count."""
    null_pct: float
    """null_count as a percentage of total_count (the core reports 100.0 for no rows)."""
    unique_approx: int
    """Estimated number of distinct non-null values (HyperLogLog), at most non_null_count."""
    unique_pct: float
    """unique_approx as a percentage of non_null_count (0.0 without values)."""
    mean: float
    """Mean of the finite values; NaN when a NaN or both infinities occur, an infinity when one does."""
    stddev: float
    """Sample standard deviation of the finite values; NaN when a value is not finite; 0.0 below two values."""
    variance: float
    """Sample variance (n - 1 in the denominator) of the finite values; NaN as stddev is."""
    skewness: float
    """Sample skewness of the finite values; 0.0 below three values or without spread."""
    kurtosis: float
    """Sample excess kurtosis of the finite values; 0.0 below four values or without spread."""
    val_min: float
    """Smallest value (infinities included, NaN never)."""
    val_max: float
    """Largest value (infinities included, NaN never)."""
    range: float
    """val_max - val_min."""
    min_str_len: int
    """Shortest value of a str or datetime column, in bytes."""
    max_str_len: int
    """Longest value of a str or datetime column, in bytes."""
    mean_str_len: float
    """Mean length of the values of a str or datetime column, in bytes."""
    has_high_nulls: bool
    """More than 20 % of the rows are null."""
    is_constant: bool
    """At most one distinct value."""
    is_high_cardinality: bool
    """More than 90 % of the non-null values are distinct."""
    histogram: Histogram | None = None
    """Counts of the values in bins, for int and float columns; None when not computed."""
    top_values: tuple[ValueCount, ...] | None = None
    """The most frequent values, most frequent first; None when not computed."""
    quantiles: tuple[Quantile, ...] | None = None
    """Values at chosen shares (the median at q = 0.5), in increasing q; None when not computed."""
    quantiles_exact: bool | None = None
    """Whether the quantiles are exact (numpy's default, linear interpolation): True while the
    column has at most 4,000 finite values; past that they come from a sketch whose rank
    error is at most 1 % (with 99 % confidence)."""
    zeros: int | None = None
    """Values equal to 0, for int and float columns; None when not computed."""
    negatives: int | None = None
    """Values below 0 (-inf included), for int and float columns; None when not computed."""
    nan_count: int | None = None
    """NaN values of a float column; None when not computed."""
    infinite_count: int | None = None
    """Infinite values (either sign) of a float column; None when not computed."""
    distinct_count: int | None = None
    """The exact number of distinct non-null values, while it is at most 1,024; None beyond
    that or when not computed (unique_approx estimates it always)."""
    top_values_error: int | None = None
    """How far top_values' counts may fall short: 0 when they are exact (the column has at
    most 1,024 distinct values), else each true count is within count + top_values_error,
    and top_values holds only values counted more often than that (none, when no value
    stands out)."""
    dates: DateRange | None = None
    """For a str or datetime column whose every value is an ISO-8601 date or timestamp: its
    earliest and latest instant and a histogram over time; None otherwise."""

    def __post_init__(self) -> None:
        # Lists are taken, as a reader of JSON or the core would hand them, and kept as tuples.
        if self.top_values is not None:
            object.__setattr__(self, "top_values", tuple(self.top_values))
        if self.quantiles is not None:
            object.__setattr__(self, "quantiles", tuple(self.quantiles))

    def to_dict(self) -> dict[str, Any]:
        """The column as plain values: every field, None where it does not apply, and
        histogram, top_values and quantiles only when they are set (see the module's
        description of the JSON schema). Non-finite floats stay floats here."""
        out: dict[str, Any] = {name: getattr(self, name) for name in CORE_COLUMN_FIELDS}
        has_values = self.non_null_count > 0
        if not (has_values and self.type_str in NUMERIC_TYPES):
            out.update(dict.fromkeys(_MOMENTS))
        if not (has_values and self.type_str in STRING_TYPES):
            out.update(dict.fromkeys(_LENGTHS))
        if self.total_count <= 0:
            out["null_pct"] = None
        if not has_values:
            out["unique_pct"] = None
        if self.histogram is not None:
            out["histogram"] = self.histogram.to_dict()
        if self.top_values is not None:
            out["top_values"] = [v.to_dict() for v in self.top_values]
        if self.quantiles is not None:
            out["quantiles"] = [q.to_dict() for q in self.quantiles]
        for name in _EXTRA_SCALARS:
            if getattr(self, name) is not None:
                out[name] = getattr(self, name)
        if self.dates is not None:
            out["dates"] = self.dates.to_dict()
        return out

    def to_json(self, indent: int | None = None) -> str:
        """The column as a JSON text: `to_dict` written as `DatasetProfile.to_json` writes
        each of its columns (NaN and the infinities as "NaN", "Infinity" and "-Infinity").

        Args:
            indent: spaces per level, as for json.dumps; None writes one line.
        """
        return _json_text(self.to_dict(), indent)

    def _repr_html_(self) -> str:
        """A one-row HTML table of the column for notebooks, as the profile's table shows it;
        every text is escaped."""
        from ostra.report import html_column

        return html_column(self)

    @property
    def median(self) -> float | None:
        """The value at q = 0.5 of quantiles; None without it."""
        return self.quantile(0.5)

    @property
    def iqr(self) -> float | None:
        """The inter-quartile range: the value at q = 0.75 less the one at q = 0.25; None without them."""
        low, high = self.quantile(0.25), self.quantile(0.75)
        return None if low is None or high is None else high - low

    @property
    def zeros_pct(self) -> float | None:
        """zeros as a percentage of the non-null values; None without zeros or values."""
        if self.zeros is None or self.non_null_count <= 0:
            return None
        return 100.0 * self.zeros / self.non_null_count

    def quantile(self, q: float) -> float | None:
        """The value at share `q` among quantiles, when it is one of them; else None."""
        for item in self.quantiles or ():
            if item.q == q:
                return item.value
        return None

    def flags(self) -> list[str]:
        """The column's flags as words: "many nulls", "constant", "high cardinality"."""
        words = []
        if self.has_high_nulls:
            words.append("many nulls")
        if self.is_constant:
            words.append("constant")
        if self.is_high_cardinality:
            words.append("high cardinality")
        return words

    def __repr__(self) -> str:
        return (
            f"<ColumnProfile {self.name!r} {self.type_str}: {self.non_null_count:,} values, "
            f"{self.null_count:,} null, ~{self.unique_approx:,} distinct>"
        )


_EXTRA_SCALARS = ("quantiles_exact", "zeros", "negatives", "nan_count", "infinite_count", "distinct_count",
                  "top_values_error")
OPTIONAL_COLUMN_FIELDS = ("histogram", "top_values", "quantiles") + _EXTRA_SCALARS + ("dates",)
"""ColumnProfile fields that are None unless computed, and written only when present."""
CORE_COLUMN_FIELDS = tuple(f.name for f in dataclasses.fields(ColumnProfile) if f.name not in OPTIONAL_COLUMN_FIELDS)
"""ColumnProfile fields that every profile has, in their written order."""


@dataclass(frozen=True, slots=True, eq=False, repr=False)
class CorrelationResult(_Record):
    """A strongly correlated pair of numeric columns (|r| >= 0.7); col_a precedes col_b in
    column order."""

    col_a: str
    """Name of the pair's first column."""
    col_b: str
    """Name of the pair's second column."""
    r: float
    """Pearson correlation coefficient over the rows where both columns have a value."""
    direction: str
    """"positive" or "negative"."""
    strength: str
    """"very_strong" (|r| >= 0.9) or "strong" (|r| >= 0.7)."""
    rows: int
    """Number of rows behind r: rows where both columns have a value."""

    def to_dict(self) -> dict[str, Any]:
        """The pair as plain values: col_a, col_b, r, rows, direction, strength."""
        return {"col_a": self.col_a, "col_b": self.col_b, "r": self.r, "rows": self.rows,
                "direction": self.direction, "strength": self.strength}

    def __repr__(self) -> str:
        return f"<CorrelationResult {self.col_a!r} <-> {self.col_b!r} r={self.r:+.6f} over {self.rows:,} rows>"


@dataclass(frozen=True, slots=True, eq=False, repr=False)
class DatasetProfile(_Record):
    """The profile of a table: counts, one ColumnProfile per column in the table's order,
    and the correlated pairs, strongest first.

    `p["price"]` is the first column named "price"; `"price" in p` asks whether there is one.
    """

    file_name: str
    """The file's name without its directory, or "<kind>" of an in-memory table."""
    file_path: str
    """The path as given, or "<kind>" of an in-memory table."""
    num_rows: int
    """Rows profiled (the rows read, when sampled)."""
    num_cols: int
    """Number of columns."""
    num_numeric: int
    """Columns of type int, float or bool."""
    num_string: int
    """Columns of any other type."""
    overall_null_pct: float
    """Null cells as a percentage of all cells (0.0 without cells)."""
    total_null_cells: int
    """Null cells over all columns."""
    total_cells: int
    """num_rows * num_cols."""
    scan_time_ms: float
    """Time the native scan took, in milliseconds (0.0 for sources other than CSV files)."""
    is_sampled: bool
    """Whether only a sample of the rows was read."""
    columns: tuple[ColumnProfile, ...]
    """One profile per column, in the table's order."""
    correlations: tuple[CorrelationResult, ...]
    """Pairs of int or float columns with |r| >= 0.7, strongest first."""
    short_rows: int | None = None
    """CSV rows with fewer fields than the header (their missing fields count as nulls);
    None for sources other than CSV files."""
    long_rows: int | None = None
    """CSV rows with more fields than the header (the extra fields are not profiled);
    None for sources other than CSV files."""
    pairs_computed: bool = True
    """Whether the pairs of numeric columns were correlated: False when the profile's `pairs`
    option turned them off, or allowed fewer numeric columns than the table has; then
    `correlations` is empty whatever the data."""

    # Not iterable: p[name] looks columns up by name, and iterating would try p[0], p[1], ...
    __iter__: ClassVar[None] = None

    def __getitem__(self, name: str) -> ColumnProfile:
        """The first column named `name`.

        Args:
            name: the column's name, exactly (case and spaces count).

        Raises:
            KeyError: no column has that name; the message names the closest names, or the
                columns there are.
            TypeError: `name` is not a str (use `p.columns[i]` for the i-th column).
        """
        if not isinstance(name, str):
            raise TypeError(
                f"[ostra] Columns are looked up by name (a str), got {type(name).__name__}; "
                "use p.columns[i] for the i-th column"
            )
        for column in self.columns:
            if column.name == name:
                return column
        raise KeyError(self._missing_message(name))

    def __contains__(self, name: object) -> bool:
        """Whether a column is named `name`."""
        return any(column.name == name for column in self.columns)

    def _missing_message(self, name: str) -> str:
        names = list(dict.fromkeys(c.name for c in self.columns))
        if not names:
            return f"[ostra] No column named {name!r}: the table has no columns"
        # Case is ignored in finding close names: "Price" is close to "price".
        folded = list(dict.fromkeys(n.casefold() for n in names))
        close = difflib.get_close_matches(name.casefold(), folded, n=5, cutoff=0.6)
        if close:
            matches = [n for c in close for n in names if n.casefold() == c]
            return f"[ostra] No column named {name!r}; close names: " + ", ".join(repr(n) for n in matches)
        shown = ", ".join(repr(n) for n in names[:10])
        more = f" and {len(names) - 10} more" if len(names) > 10 else ""
        return f"[ostra] No column named {name!r}; the columns are {shown}{more}"

    def to_dict(self) -> dict[str, Any]:
        """The profile as plain values in the layout of schema version 1 (see the module's
        description), None where a value does not apply. Non-finite floats stay floats here;
        `to_json` writes them as strings."""
        from ostra._version import package_version

        out: dict[str, Any] = {"schema_version": SCHEMA_VERSION, "ostra_version": package_version()}
        for f in dataclasses.fields(self):
            if f.name not in ("columns", "correlations"):
                out[f.name] = getattr(self, f.name)
        if self.total_cells <= 0:
            out["overall_null_pct"] = None
        out["columns"] = [c.to_dict() for c in self.columns]
        out["correlations"] = [c.to_dict() for c in self.correlations]
        return out

    def to_json(self, indent: int | None = None) -> str:
        """The profile as a JSON text (schema version 1): `to_dict` with NaN and the
        infinities written as "NaN", "Infinity" and "-Infinity".

        Args:
            indent: spaces per level, as for json.dumps; None writes one line.
        """
        return _json_text(self.to_dict(), indent)

    def to_pandas(self) -> pandas.DataFrame:
        """One row per column: one pandas column per ColumnProfile field that holds one value
        (as in `to_dict`: missing where a statistic does not apply; counts as nullable Int64),
        then the optional ones that do, PANDAS_OPTIONAL_COLUMNS (quantiles_exact, zeros,
        negatives, nan_count, infinite_count, distinct_count, top_values_error, median, iqr),
        missing where a column has none. histogram, top_values, quantiles and dates are not
        one value a cell and are left out: they stay on `columns`."""
        import pandas as pd

        rows = [c.to_dict() for c in self.columns]
        frame = pd.DataFrame(rows, columns=list(CORE_COLUMN_FIELDS))
        for name, kind in _PANDAS_TYPES.items():
            frame[name] = frame[name].astype(kind)
        # Built from the values as they are: a count of many rows must not pass through float.
        for name, kind in _PANDAS_OPTIONAL_TYPES.items():
            frame[name] = pd.array([getattr(c, name) for c in self.columns], dtype=kind)
        return frame

    @overload
    def to_html(self, path: None = None, *, max_pairs: int | None = None) -> str: ...

    @overload
    def to_html(self, path: str | os.PathLike[str], *, max_pairs: int | None = None) -> None: ...

    def to_html(self, path: str | os.PathLike[str] | None = None, *, max_pairs: int | None = None) -> str | None:
        """The profile as one self-contained HTML page: the overview, the alerts, a card per
        column and the correlated pairs with their heat map. No script, no outside files;
        every name and value is escaped.

        Args:
            path: where to write the page (UTF-8); None returns its text instead.
            max_pairs: list only this many of the most strongly correlated pairs (by |r|),
                saying how many there are; None lists them all (up to 500).

        Returns:
            The page's text without a path; None when it was written to `path`.

        Raises:
            OSError: the file cannot be written.
        """
        from ostra.page import html_page

        text = html_page(self, max_pairs=max_pairs)
        if path is None:
            return text
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        return None

    def _repr_html_(self) -> str:
        """A self-contained HTML table of the profile for notebooks; every text is escaped."""
        from ostra.report import html_report

        return html_report(self)

    def __repr__(self) -> str:
        pairs = (f"{len(self.correlations)} correlated pair{'' if len(self.correlations) == 1 else 's'}"
                 if self.pairs_computed else "pairs not computed")
        return f"<DatasetProfile {self.file_name!r}: {self.num_rows:,} rows x {self.num_cols:,} columns, {pairs}>"


_SURROGATE = re.compile("[\ud800-\udfff]")

_PANDAS_TYPES = {
    "name": "object", "type_str": "object", "total_count": "Int64", "null_count": "Int64",
    "non_null_count": "Int64", "unique_approx": "Int64", "min_str_len": "Int64", "max_str_len": "Int64",
    "has_high_nulls": "bool", "is_constant": "bool", "is_high_cardinality": "bool",
    **dict.fromkeys(("null_pct", "unique_pct", "mean_str_len") + _MOMENTS, "float64"),
}


_PANDAS_OPTIONAL_TYPES = {
    "quantiles_exact": "boolean", "zeros": "Int64", "negatives": "Int64", "nan_count": "Int64",
    "infinite_count": "Int64", "distinct_count": "Int64", "top_values_error": "Int64", "median": "float64",
    "iqr": "float64",
}
PANDAS_OPTIONAL_COLUMNS = tuple(_PANDAS_OPTIONAL_TYPES)
"""Columns of `DatasetProfile.to_pandas` after the fields every profile has: the optional
fields and properties of a ColumnProfile that hold one value."""


def _json_text(value: dict[str, Any], indent: int | None) -> str:
    text = json.dumps(_json_safe(value), indent=indent, ensure_ascii=False, allow_nan=False)
    # Only string contents can hold a lone surrogate; its escape is what the reader reads back.
    return _SURROGATE.sub(lambda m: f"\\u{ord(m.group()):04x}", text)


def _json_safe(value: Any) -> Any:
    if isinstance(value, float) and not math.isfinite(value):
        return "NaN" if math.isnan(value) else ("Infinity" if value > 0 else "-Infinity")
    if isinstance(value, dict):
        return {k: _json_safe(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_json_safe(v) for v in value]
    return value


# --- from the core's records ------------------------------------------------------------------


def result_from_core(core: kelvo_core.DatasetProfile, details: Mapping[str, Any] | None) -> DatasetProfile:
    """ostra's DatasetProfile from the core's record and the details the core reports beside it.

    Args:
        core: the record a kelvo_core scan or ArrowProfiler returned; it is read, not kept.
        details: None, or a mapping with "short_rows" and "long_rows" (ints, for a CSV
            scan) and "pair_rows" (ints aligned with `core.correlations`: the rows behind
            each r); any key may be absent. Without "short_rows"/"long_rows" those fields
            are None (not a CSV scan).

    Raises:
        ValueError: a count is not an int >= 0, or "pair_rows" has another length than
            the correlations.
    """
    details = {} if details is None else details
    correlations = core.correlations
    extras = details.get("extras") or [None] * len(core.columns)
    pair_rows = details.get("pair_rows")
    if pair_rows is None:
        # The rows behind each r come with the core's details; a record handed over without
        # them gets 0 in their place.
        pair_rows = [0] * len(correlations)
    elif len(pair_rows) != len(correlations):
        raise ValueError(
            f"[ostra] details hold {len(pair_rows)} pair row counts for {len(correlations)} correlations"
        )
    return DatasetProfile(
        file_name=core.file_name,
        file_path=core.file_path,
        num_rows=core.num_rows,
        num_cols=core.num_cols,
        num_numeric=core.num_numeric,
        num_string=core.num_string,
        overall_null_pct=core.overall_null_pct,
        total_null_cells=core.total_null_cells,
        total_cells=core.total_cells,
        scan_time_ms=core.scan_time_ms,
        is_sampled=core.is_sampled,
        columns=tuple(_column(c, e) for c, e in zip(core.columns, extras)),
        correlations=tuple(
            CorrelationResult(
                col_a=_text(lambda: pair.col_a),
                col_b=_text(lambda: pair.col_b),
                r=pair.r,
                direction=pair.direction,
                strength=pair.strength,
                rows=_count(rows, "pair_rows"),
            )
            for pair, rows in zip(correlations, pair_rows)
        ),
        short_rows=_optional_count(details, "short_rows"),
        long_rows=_optional_count(details, "long_rows"),
        pairs_computed=core._pairs_computed,
    )


def _column(core: kelvo_core.ColumnProfile, extras: Mapping[str, Any] | None) -> ColumnProfile:
    values = {name: getattr(core, name) for name in CORE_COLUMN_FIELDS if name != "name"}
    if extras is not None:
        values.update(_extras_fields(values["type_str"], values["non_null_count"], extras))
    return ColumnProfile(name=_text(lambda: core.name), **values)


QUANTILE_SHARES = (0.0, 0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99, 1.0)
"""The shares at which the core reports a numeric column's quantiles."""
_EPOCH = datetime.datetime(1970, 1, 1)


def _extras_fields(type_str: str, non_null: int, extras: Mapping[str, Any]) -> dict[str, Any]:
    """The optional ColumnProfile fields from a column's extras as the core reports them."""
    numeric = type_str in ("int", "float")
    out: dict[str, Any] = {
        "top_values": tuple(
            ValueCount(_top_value_text(type_str, v), v["count"], v["count"] / non_null if non_null > 0 else None)
            for v in extras["top_values"]
        ),
        "top_values_error": extras["top_values_max_error"],
        "distinct_count": extras["exact_distinct"],
    }
    if numeric:
        out.update(zeros=extras["zeros"], negatives=extras["negatives"])
        if type_str == "float":
            out.update(nan_count=extras["nan_count"], infinite_count=extras["infinite_count"])
        quantiles = extras["quantiles"]
        if quantiles:
            out["quantiles"] = tuple(Quantile(q, v) for q, v in zip(QUANTILE_SHARES, quantiles))
            out["quantiles_exact"] = extras["quantiles_exact"]
        if extras["histogram_counts"]:
            out["histogram"] = Histogram(extras["histogram_edges"], extras["histogram_counts"])
    dates = extras.get("dates")
    if dates is not None and type_str in STRING_TYPES:
        has_time = dates["has_time"]
        counts = dates["histogram_counts"]
        out["dates"] = DateRange(
            min=_instant_text(dates["min_micros"], has_time),
            max=_instant_text(dates["max_micros"], has_time),
            histogram=Histogram(tuple(e / 1e6 for e in dates["histogram_edges"]), counts) if counts else None,
        )
    return out


def _instant_text(micros: int, has_time: bool) -> str:
    instant = _EPOCH + datetime.timedelta(microseconds=micros)
    return instant.isoformat() if has_time else instant.date().isoformat()


def _top_value_text(type_str: str, value: Mapping[str, Any]) -> str:
    if "text" in value:
        raw: bytes = value["text"]
        if not value["truncated"]:
            return raw.decode("utf-8", "backslashreplace")
        # The kept bytes may end inside a character: drop that character's first bytes.
        for cut in range(4):
            try:
                return raw[: len(raw) - cut].decode("utf-8") + "…"
            except UnicodeDecodeError:
                continue
        return raw.decode("utf-8", "backslashreplace") + "…"
    x: float = value["number"]
    if type_str == "bool":
        return "true" if x != 0.0 else "false"
    if type_str == "int" and math.isfinite(x):
        return str(int(x))
    return repr(x)


def _text(read: Callable[[], str]) -> str:
    # A CSV header is bytes; a name that is not UTF-8 fails to decode on access. Its bytes
    # are kept visible as escapes rather than failing the whole profile.
    try:
        return read()
    except UnicodeDecodeError as error:
        raw = error.object if isinstance(error.object, bytes) else bytes(error.object)
        return raw.decode("utf-8", "backslashreplace")


def _is_count(value: Any) -> TypeGuard[int]:
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def _count(value: Any, key: str) -> int:
    if not _is_count(value):
        raise ValueError(f"[ostra] details' {key} must hold counts (ints >= 0), got {value!r}")
    return value


def _optional_count(details: Mapping[str, Any], key: str) -> int | None:
    value = details.get(key)
    return None if value is None else _count(value, key)


def strongest_pairs(profile: DatasetProfile, limit: int) -> DatasetProfile:
    """A copy of `profile` with only its strongest pairs.

    Args:
        profile: the profile whose pairs are cut.
        limit: how many pairs to keep, the largest |r| first (ties keep their order).
    """
    if limit < 0:
        raise ValueError(f"[ostra] the number of pairs to keep must be at least 0, got {limit}")
    kept = sorted(profile.correlations, key=lambda c: -abs(c.r))[:limit]
    return dataclasses.replace(profile, correlations=tuple(kept))


__all__ = [
    "ColumnProfile",
    "CorrelationResult",
    "DateRange",
    "DatasetProfile",
    "Histogram",
    "Quantile",
    "ValueCount",
    "NUMERIC_TYPES",
    "SCHEMA_VERSION",
    "STRING_TYPES",
    "result_from_core",
    "strongest_pairs",
]
