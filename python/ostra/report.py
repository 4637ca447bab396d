"""A profile for people: plain text for terminals and logs, HTML for notebooks.

Numbers of one data column (its mean, std, min and max) share one notation: four
significant digits (all the digits of the integer part, never fewer) with thousands
separators, or, when one of them is too large or too small for that to read well,
scientific notation for all four.
"""

from __future__ import annotations

import html
import math
import re
from collections.abc import Sequence

import kelvo_core
from ostra.result import (
    NUMERIC_TYPES,
    STRING_TYPES,
    ColumnProfile,
    CorrelationResult,
    DatasetProfile,
    result_from_core,
    strongest_pairs,
)

SIGNIFICANT = 4
"""Significant digits of a number in fixed notation (the integer part is never cut)."""
SCIENTIFIC_FROM = 1e15
"""A magnitude from which a column's numbers are written in scientific notation."""
SCIENTIFIC_BELOW = 1e-3
"""A non-zero magnitude below which a column's numbers are written in scientific notation."""
CORRELATION_THRESHOLD: float = kelvo_core._CORRELATION_THRESHOLD
"""The |r| from which the core keeps a pair of columns (0.7), as the reports name it."""

HEADER = ["column", "type", "nulls", "distinct (est.)", "mean", "std", "min", "max", "notes"]
PAIRS_SHOWN = 500
"""Most pairs an HTML form lists, the strongest first (the JSON form has every pair)."""
_RIGHT = {2, 3, 4, 5, 6, 7}
NOT_COMPUTED = "Pairs not computed: the pairs option turned the correlations off for this table."
"""The report's line where the correlations would be, when the profile's pairs were not computed."""
_CONTROL = re.compile(r"[\x00-\x1f\x7f]")


def column_numbers(values: Sequence[float]) -> list[str]:
    """Numbers of one data column as text, all in one notation.

    Args:
        values: the column's statistics (mean, std, min, max), NaN and infinities allowed.
    """
    magnitudes = [abs(v) for v in values if math.isfinite(v) and v != 0]
    scientific = bool(magnitudes) and (max(magnitudes) >= SCIENTIFIC_FROM or min(magnitudes) < SCIENTIFIC_BELOW)
    return [_scientific(v) if scientific else _fixed(v) for v in values]


def _fixed(x: float) -> str:
    if not math.isfinite(x):
        return _not_finite(x)
    if x == 0:
        return "0"
    decimals = max(0, SIGNIFICANT - 1 - math.floor(math.log10(abs(x))))
    text = f"{x:,.{decimals}f}"
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def _scientific(x: float) -> str:
    if not math.isfinite(x):
        return _not_finite(x)
    return "0" if x == 0 else f"{x:.{SIGNIFICANT - 1}e}"


def _not_finite(x: float) -> str:
    return "nan" if math.isnan(x) else ("inf" if x > 0 else "-inf")


def shown(name: str) -> str:
    """A name as one line of text.

    Args:
        name: a column or file name; its control characters (a quoted line break in a CSV
            header, a tab) become escapes.
    """
    return _CONTROL.sub(lambda m: repr(m.group())[1:-1], name)


def strength_words(pair: CorrelationResult) -> str:
    """The pair's strength as people write it: "very strong" or "strong".

    Args:
        pair: a correlated pair.
    """
    return pair.strength.replace("_", " ")


def _cells(column: ColumnProfile) -> list[str]:
    nulls = f"{column.null_pct:.1f}%" if column.total_count > 0 else ""
    cells = [shown(column.name), column.type_str, nulls, f"{column.unique_approx:,}"]
    if column.non_null_count > 0 and column.type_str in NUMERIC_TYPES:
        cells += column_numbers([column.mean, column.stddev, column.val_min, column.val_max])
    elif column.non_null_count > 0 and column.type_str in STRING_TYPES:
        cells += ["", "", f"len {column.min_str_len:,}", f"len {column.max_str_len:,}"]
    else:
        cells += ["", "", "", ""]
    cells.append(", ".join(column.flags()))
    return cells


def _summary(profile: DatasetProfile) -> str:
    return (
        f"{profile.num_rows:,} rows x {profile.num_cols:,} columns "
        f"({profile.num_numeric} numeric, {profile.num_string} other), "
        f"{profile.overall_null_pct:.1f}% null cells"
        + (", sampled" if profile.is_sampled else "")
        + f", scanned in {profile.scan_time_ms:.1f} ms"
    )


def _ragged(profile: DatasetProfile) -> str | None:
    parts = []
    if profile.short_rows:
        parts.append(f"{_rows(profile.short_rows)} with fewer fields than the header (missing fields counted as null)")
    if profile.long_rows:
        parts.append(f"{_rows(profile.long_rows)} with more fields than the header")
    return "; ".join(parts) if parts else None


def _rows(count: int) -> str:
    return f"{count:,} row" + ("" if count == 1 else "s")


def _pair_line(pair: CorrelationResult) -> str:
    return (
        f"{shown(pair.col_a)} <-> {shown(pair.col_b)}: r = {pair.r:+.3f} "
        f"({pair.direction}, {strength_words(pair)}), {_rows(pair.rows)}"
    )


def _ours(profile: DatasetProfile | kelvo_core.DatasetProfile) -> DatasetProfile:
    # The core's own record is still taken, as before ostra had its own results.
    return result_from_core(profile, None) if isinstance(profile, kelvo_core.DatasetProfile) else profile


def format_report(profile: DatasetProfile | kelvo_core.DatasetProfile, *, max_pairs: int | None = None) -> str:
    """The profile as plain text: the dataset line, one row per column and the correlated pairs
    (or a line saying the pairs were not computed).

    Args:
        profile: what `ostra.profile` returns (a `kelvo_core.DatasetProfile` is taken too).
        max_pairs: show only this many of the most strongly correlated pairs (by |r|),
            saying how many there are; None shows every pair.
    """
    profile = _ours(profile)
    pairs = profile.correlations
    if max_pairs is not None:
        profile = strongest_pairs(profile, max_pairs)
    lines = [f"{shown(profile.file_name)}: {_summary(profile)}"]
    ragged = _ragged(profile)
    if ragged:
        lines.append(ragged)
    lines.append("")
    rows = [_cells(c) for c in profile.columns]
    widths = [max([len(HEADER[i])] + [len(r[i]) for r in rows]) for i in range(len(HEADER))]

    def fmt(cells: list[str]) -> str:
        parts = [c.rjust(w) if i in _RIGHT else c.ljust(w) for i, (c, w) in enumerate(zip(cells, widths))]
        return "  ".join(parts).rstrip()

    lines.append(fmt(HEADER))
    lines.append("  ".join("-" * w for w in widths))
    lines.extend(fmt(r) for r in rows)
    lines.append("")
    if not profile.pairs_computed:
        lines.append(NOT_COMPUTED)
    elif not profile.correlations and pairs:
        lines.append(f"Correlations (|r| >= {CORRELATION_THRESHOLD}): {len(pairs):,} pairs, none shown.")
    elif len(profile.correlations) < len(pairs):
        lines.append(f"Correlations (|r| >= {CORRELATION_THRESHOLD}), the {len(profile.correlations):,} strongest of "
                     f"{len(pairs):,}:")
    elif pairs:
        lines.append(f"Correlations (|r| >= {CORRELATION_THRESHOLD}):")
    else:
        lines.append(f"No correlations with |r| >= {CORRELATION_THRESHOLD}.")
    lines.extend("  " + _pair_line(pair) for pair in profile.correlations)
    return "\n".join(lines)


def _e(text: str) -> str:
    return html.escape(text, quote=True)


_RIGHT_STYLE = ' style="text-align:right"'


def _html_column_table(columns: Sequence[ColumnProfile]) -> list[str]:
    """The lines of an HTML table of `columns`, one row each, with the text report's cells."""

    def align(i: int) -> str:
        return _RIGHT_STYLE if i in _RIGHT else ""

    out = ["<table>",
           "<thead><tr>" + "".join(f"<th{align(i)}>{_e(h)}</th>" for i, h in enumerate(HEADER)) + "</tr></thead>",
           "<tbody>"]
    for column in columns:
        cells = _cells(column)
        cells[0] = column.name  # escaped below; control characters are harmless in HTML text
        out.append("<tr>" + "".join(f"<td{align(i)}>{_e(c)}</td>" for i, c in enumerate(cells)) + "</tr>")
    out.append("</tbody></table>")
    return out


def html_report(profile: DatasetProfile) -> str:
    """The profile as one self-contained HTML fragment (no scripts, no outside styles):
    a summary line, a table of the columns and a table of the correlated pairs, the
    PAIRS_SHOWN strongest at most (with a line saying how many are left out).

    Args:
        profile: the profile to show; every name and text of it is escaped.
    """
    e, right = _e, _RIGHT_STYLE
    out = ['<div class="ostra-profile">', f"<p><strong>{e(profile.file_name)}</strong>: {e(_summary(profile))}</p>"]
    ragged = _ragged(profile)
    if ragged:
        out.append(f"<p>{e(ragged)}</p>")
    out.extend(_html_column_table(profile.columns))
    if profile.correlations:
        total = len(profile.correlations)
        listed = strongest_pairs(profile, PAIRS_SHOWN).correlations if total > PAIRS_SHOWN else profile.correlations
        out.append("<table><thead><tr><th>column</th><th>column</th>"
                   f"<th{right}>r</th><th{right}>rows</th><th>strength</th></tr></thead><tbody>")
        for pair in listed:
            out.append(f"<tr><td>{e(pair.col_a)}</td><td>{e(pair.col_b)}</td><td{right}>{pair.r:+.3f}</td>"
                       f"<td{right}>{pair.rows:,}</td><td>{e(pair.direction)}, {e(strength_words(pair))}</td></tr>")
        out.append("</tbody></table>")
        if total > len(listed):
            out.append(f"<p>The {len(listed):,} strongest of {total:,} pairs: {total - len(listed):,} more are "
                       "left out here; to_json has them all.</p>")
    elif not profile.pairs_computed:
        out.append(f"<p>{e(NOT_COMPUTED)}</p>")
    else:
        out.append(f"<p>No correlations with |r| &gt;= {CORRELATION_THRESHOLD}.</p>")
    out.append("</div>")
    return "\n".join(out)


def html_column(column: ColumnProfile) -> str:
    """One column's profile as a self-contained HTML fragment: the row the profile's table
    has for it, under the same header.

    Args:
        column: the column to show; its name is escaped.
    """
    return "\n".join(['<div class="ostra-column">', *_html_column_table([column]), "</div>"])
