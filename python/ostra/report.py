"""A plain-text report of a DatasetProfile, for terminals and logs."""

from __future__ import annotations

import math

from kelvo_core import ColumnProfile, DatasetProfile

_NUMERIC = ("int", "float", "bool")
_STRING = ("str", "datetime")


def _number(x: float) -> str:
    if isinstance(x, float) and (math.isnan(x) or math.isinf(x)):
        return str(x)
    if x == 0:
        return "0"
    magnitude = abs(x)
    if magnitude >= 1e6 or magnitude < 1e-3:
        return f"{x:.3e}"
    if float(x).is_integer():
        return f"{int(x)}"
    return f"{x:.4g}" if magnitude < 1 else f"{x:,.3f}".rstrip("0").rstrip(".")


def _flags(column: ColumnProfile) -> str:
    flags = []
    if column.has_high_nulls:
        flags.append("high-nulls")
    if column.is_constant:
        flags.append("constant")
    if column.is_high_cardinality:
        flags.append("high-cardinality")
    return ", ".join(flags)


def _row(column: ColumnProfile) -> list[str]:
    cells = [column.name, column.type_str, f"{column.null_pct:.1f}", f"{column.unique_approx:,}"]
    if column.type_str in _NUMERIC and column.non_null_count > 0:
        cells += [_number(column.mean), _number(column.stddev), _number(column.val_min), _number(column.val_max)]
    elif column.type_str in _STRING and column.non_null_count > 0:
        cells += ["", "", f"len {column.min_str_len}", f"len {column.max_str_len}"]
    else:
        cells += ["", "", "", ""]
    cells.append(_flags(column))
    return cells


def format_report(profile: DatasetProfile) -> str:
    """The dataset line, one row per column and the correlated pairs, as text."""
    lines = [
        f"{profile.file_name}: {profile.num_rows:,} rows x {profile.num_cols:,} columns "
        f"({profile.num_numeric} numeric, {profile.num_string} other), "
        f"{profile.overall_null_pct:.1f}% null cells"
        + (", sampled" if profile.is_sampled else "")
        + f", scanned in {profile.scan_time_ms:.1f} ms",
        "",
    ]
    header = ["column", "type", "nulls %", "distinct", "mean", "std", "min", "max", "flags"]
    rows = [_row(c) for c in profile.columns]
    widths = [max(len(header[i]), *(len(r[i]) for r in rows)) if rows else len(header[i]) for i in range(len(header))]
    right = {2, 3, 4, 5, 6, 7}

    def fmt(cells: list[str]) -> str:
        parts = [c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(cells, widths))]
        return "  ".join(parts).rstrip()

    lines.append(fmt(header))
    lines.append("  ".join("-" * w for w in widths))
    lines.extend(fmt(r) for r in rows)
    lines.append("")
    if profile.correlations:
        lines.append("Correlations (|r| >= 0.7):")
        for c in profile.correlations:
            lines.append(f"  {c.col_a} <-> {c.col_b}: r = {c.r:+.3f} ({c.direction}, {c.strength})")
    else:
        lines.append("No correlations with |r| >= 0.7.")
    return "\n".join(lines)
