"""What in a profile deserves a second look: one list of alerts, each about the table, a
column or a correlated pair, with its kind and a reason in words.

Every alert comes from `alerts`, which reads only the profile's fields: those that need an
extended statistic (zeros, the exact distinct count) use it when the profile holds it.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

from ostra.result import ColumnProfile, CorrelationResult, DatasetProfile

SKEW_FROM = 2.0
"""|skewness| above which a column's values are called heavily skewed."""
ZEROS_FROM = 10.0
"""Percentage of a numeric column's values above which its zeros are alerted."""
PAIR_ROWS_BELOW = 30
"""A correlation over fewer rows than this is flagged: a strong r arises by chance on few rows."""

KINDS = {
    "ragged_rows": "ragged rows",
    "many_nulls": "many nulls",
    "constant": "constant",
    "high_cardinality": "high cardinality",
    "likely_key": "likely key",
    "skewed": "skewed",
    "many_zeros": "many zeros",
    "infinite": "infinite values",
    "nan": "NaN values",
    "few_rows": "few rows",
}
"""Every kind of alert, in the order a column's alerts are listed, with its words."""


@dataclass(frozen=True, slots=True)
class Alert:
    """One thing to look at in a profile."""

    kind: str
    """One of KINDS' keys, e.g. "many_nulls"."""
    reason: str
    """Why, in words, with the figures behind it."""
    columns: tuple[str, ...]
    """The names it is about: none for the whole table, one for a column, two for a pair."""
    position: int | None
    """Where it is in the profile: the index in `columns` of a column's alert, in
    `correlations` of a pair's; None for the table."""

    @property
    def words(self) -> str:
        """The kind as people write it: "many nulls", "likely key"."""
        return KINDS[self.kind]


def alerts(profile: DatasetProfile) -> list[Alert]:
    """The profile's alerts: the table's first, then each column's in column order, then
    each correlated pair's in the profile's order.

    Args:
        profile: what `ostra.profile` returns.
    """
    out = []
    ragged = []
    if profile.short_rows:
        ragged.append(f"{_rows(profile.short_rows)} with fewer fields than the header "
                      "(the missing fields count as nulls)")
    if profile.long_rows:
        ragged.append(f"{_rows(profile.long_rows)} with more fields than the header "
                      "(the extra fields are not profiled)")
    if ragged:
        out.append(Alert("ragged_rows", "; ".join(ragged), (), None))
    for position, column in enumerate(profile.columns):
        out.extend(Alert(kind, reason, (column.name,), position) for kind, reason in column_alerts(column))
    for position, pair in enumerate(profile.correlations):
        out.extend(Alert(kind, reason, (pair.col_a, pair.col_b), position) for kind, reason in pair_alerts(pair))
    return out


def column_alerts(column: ColumnProfile) -> list[tuple[str, str]]:
    """A column's alerts as (kind, reason), in the order of KINDS.

    Args:
        column: one column's profile.
    """
    out = []
    if column.has_high_nulls:
        out.append(("many_nulls", f"{column.null_pct:.1f}% of the rows are null "
                                  f"({column.null_count:,} of {column.total_count:,})"))
    if column.is_constant:
        if column.non_null_count == 0:
            out.append(("constant", "no values: every row is null"))
        elif column.non_null_count == 1:
            out.append(("constant", "one row has a value"))
        else:
            out.append(("constant", f"the same value in all {_values(column.non_null_count)}"))
    # The distinct count is an estimate, never above the values' count: equal to it, it
    # means no repeat was seen. Whole numbers and texts with no repeat are usually an id;
    # measurements (floats, times) often have none by nature: they are neither called keys
    # nor alerted for their many distinct values (the flag stays on the column).
    discrete = column.type_str in ("int", "str")
    # Counted exactly while the column has few distinct values, estimated beyond.
    exact = column.distinct_count is not None
    distinct = column.distinct_count if exact else column.unique_approx
    likely_key = (discrete and column.non_null_count > 1
                  and not column.is_constant and distinct == column.non_null_count)
    if likely_key:
        how = "" if exact else " (estimated)"
        out.append(("likely_key", f"every one of its {_values(column.non_null_count)} is distinct{how}: "
                                  "probably an identifier rather than a measurement"))
    elif discrete and column.is_high_cardinality and not column.is_constant:
        out.append(("high_cardinality", f"about {column.unique_pct:.1f}% of its values are distinct "
                                        f"(~{column.unique_approx:,} of {column.non_null_count:,})"))
    if column.non_null_count > 0 and column.type_str in ("int", "float"):
        if math.isfinite(column.skewness) and abs(column.skewness) > SKEW_FROM:
            side = "right (a few large values)" if column.skewness > 0 else "left (a few small values)"
            out.append(("skewed", f"skewness {column.skewness:+.2f}: a long tail to the {side}; "
                                  "the median describes it better than the mean"))
        zeros = column.zeros_pct
        if zeros is not None and zeros > ZEROS_FROM and not column.is_constant:
            out.append(("many_zeros", f"{zeros:.1f}% of its values are 0 ({column.zeros:,} of "
                                      f"{column.non_null_count:,})"))
        low, high = column.val_min == -math.inf, column.val_max == math.inf
        if low or high:
            which = "-inf and +inf" if low and high else ("-inf" if low else "+inf")
            count = "" if column.infinite_count is None else f" ({_values(column.infinite_count)})"
            out.append(("infinite", f"holds {which}{count}: its mean and spread are not finite"))
        # The mean of the finite values is NaN only for a NaN value or for both infinities.
        if math.isnan(column.mean) and not (low and high):
            out.append(("nan", "holds NaN values: its mean and spread are NaN"))
    return out


def pair_alerts(pair: CorrelationResult) -> list[tuple[str, str]]:
    """A correlated pair's alerts as (kind, reason).

    Args:
        pair: one correlated pair; its `rows` is 0 when the count is not known.
    """
    if 0 < pair.rows < PAIR_ROWS_BELOW:
        return [("few_rows", f"r = {pair.r:+.3f} over only {_rows(pair.rows)}: on fewer than "
                             f"{PAIR_ROWS_BELOW} rows a strong r can arise by chance")]
    return []


def _rows(count: int) -> str:
    return f"{count:,} row" + ("" if count == 1 else "s")


def _values(count: int) -> str:
    return f"{count:,} value" + ("" if count == 1 else "s")


__all__ = ["Alert", "KINDS", "PAIR_ROWS_BELOW", "SKEW_FROM", "ZEROS_FROM", "alerts", "column_alerts", "pair_alerts"]
