"""The profile as one self-contained HTML page (`DatasetProfile.to_html`).

Everything is in the one file: the style sheet inline, charts as inline SVG, no script, and
a content security policy that lets the page load nothing from anywhere. Every name and
value of the data is escaped, and shown on one line (control characters as escapes), as in
the text report; numbers use the text report's notation.

Sections: the dataset's overview, the alerts (`ostra.alerts`), the columns at a glance,
one card per column (its histogram, top values and quantiles when the profile holds them)
and the correlated pairs with a heat map of the columns in the strongest of them.
"""

from __future__ import annotations

import datetime
import html
import math
import re
from collections import Counter

from ostra._version import package_version
from ostra.alert import Alert, alerts
from ostra.report import (
    _RIGHT,
    CORRELATION_THRESHOLD,
    HEADER,
    NOT_COMPUTED,
    PAIRS_SHOWN,
    _cells,
    column_numbers,
    shown,
    strength_words,
)
from ostra.result import (
    _SURROGATE,
    NUMERIC_TYPES,
    STRING_TYPES,
    ColumnProfile,
    CorrelationResult,
    DatasetProfile,
    Histogram,
    Quantile,
    ValueCount,
    strongest_pairs,
)

HEAT_MAP_COLUMNS = 30
"""Most columns the heat map shows: those of the strongest pairs, in order of their first pair."""
KIND_ORDER = ("int", "float", "bool", "str", "datetime", "unknown")
"""Kinds in the order the overview counts them."""
_LABEL_CHARS = 22
"""A heat map label longer than this is cut (the full name is its tooltip)."""

_STYLE = """
:root{--fg:#1f2933;--muted:#616e7c;--line:#e4e7eb;--bg:#f5f7fa;--card:#fff;--accent:#3b6ea8;
--warn:#92400e;--warn-bg:#fdecc8;--pos:#1d5fd6;--neg:#d13a2a;--none:#eef0f3}
*{box-sizing:border-box}
body{margin:0;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;
color:var(--fg);background:var(--bg)}
header{background:#243447;color:#fff;padding:18px 32px}
header h1{margin:0;font-size:22px;font-weight:600;overflow-wrap:anywhere}
header p{margin:2px 0 0;color:#c5cfdb;font-size:13px;overflow-wrap:anywhere}
main{max-width:1320px;margin:0 auto;padding:8px 32px 32px}
section{margin-top:26px}
h2{font-size:17px;font-weight:600;margin:0 0 10px;padding-bottom:4px;border-bottom:2px solid var(--line)}
h2 small{font-weight:400;color:var(--muted);font-size:13px}
a{color:var(--accent);text-decoration:none}a:hover{text-decoration:underline}
p.note{color:var(--muted);margin:6px 0}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(170px,1fr));gap:10px}
.tile{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:8px 12px;min-width:0}
.tile .k{color:var(--muted);font-size:11px;text-transform:uppercase;letter-spacing:.05em}
.tile .v{font-size:20px;font-weight:600;overflow-wrap:anywhere}
.tile .s{color:var(--muted);font-size:12px}
.tile .v.kinds{font-size:14px;font-weight:400;line-height:1.7}.nw{white-space:nowrap}
table{border-collapse:collapse;background:var(--card)}
th,td{padding:3px 9px;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
th{font-weight:600;color:var(--muted);font-size:12px;white-space:nowrap}
.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.wide{overflow-x:auto;border:1px solid var(--line);border-radius:6px;max-width:100%}
.wide table{width:100%}
.tall{max-height:430px;overflow-y:auto}.tall thead th{position:sticky;top:0;background:var(--card);z-index:1}
td.name{overflow-wrap:anywhere;min-width:8em;max-width:28em}
.badge{display:inline-block;padding:0 7px;margin:1px 2px 1px 0;border-radius:9px;font-size:12px;
line-height:18px;background:#e4e7eb;color:#323f4b;white-space:nowrap}
.badge.alert{background:var(--warn-bg);color:var(--warn)}
.k-int,.k-float{background:#dbe8f8;color:#1e4f8a}.k-bool{background:#e3f1e6;color:#24613a}
.k-str{background:#efe6f7;color:#5b2f86}.k-datetime{background:#e0f2f1;color:#1f5f5b}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(360px,1fr));gap:14px;align-items:start}
.card{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:12px 14px;min-width:0}
.card h3{margin:0 0 4px;font-size:15px;font-weight:600;overflow-wrap:anywhere}
.card h3 .i{color:var(--muted);font-weight:400;font-size:12px;margin-right:4px}
dl.figs{display:grid;grid-template-columns:repeat(4,minmax(0,1fr));gap:6px 12px;margin:10px 0}
dl.figs dt{color:var(--muted);font-size:12px}
dl.figs dd{margin:0;font-variant-numeric:tabular-nums;overflow-wrap:anywhere}
figure{margin:8px 0}
figcaption,.sub{color:var(--muted);font-size:12px}
svg{display:block;max-width:100%;height:auto}
svg text{font:11px system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif;fill:#52606d}
.hist .bar{fill:var(--accent)}.hist .bar:hover{fill:#22476f}.hist .axis{stroke:#9aa5b1}
.dist{display:flex;flex-wrap:wrap;gap:8px 10px;align-items:flex-start}
.dist table{font-size:13px}.dist td,.dist th{padding:2px 5px}
td.val{max-width:7.5em;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.share{display:inline-block;height:8px;background:var(--accent);opacity:.55;border-radius:2px;vertical-align:middle}
td.bar{width:44px;padding-left:0}
.heat .none{fill:var(--none)}.heat .self{fill:#c3cad3}.heat .pos{fill:var(--pos)}.heat .neg{fill:var(--neg)}
.heat rect{stroke:#fff;stroke-width:1}.heat .lbl{fill:#323f4b}.heat .in{fill:#fff;font-size:10px}
.legend{display:flex;gap:14px;flex-wrap:wrap;color:var(--muted);font-size:12px;margin-top:6px}
.sw{display:inline-block;width:12px;height:12px;border-radius:2px;vertical-align:-2px;margin-right:4px}
footer{color:var(--muted);font-size:12px;margin-top:30px}
"""


def html_page(profile: DatasetProfile, *, max_pairs: int | None = None) -> str:
    """The profile as a complete HTML document (see the module's description).

    Args:
        profile: what `ostra.profile` returns; its histograms, top values and quantiles are
            drawn where it has them.
        max_pairs: list only this many of the strongest pairs (by |r|), saying how many
            there are; None lists them all, up to PAIRS_SHOWN.
    """
    if max_pairs is not None and max_pairs < 0:
        raise ValueError(f"[ostra] the number of pairs to keep must be at least 0, got {max_pairs}")
    total_pairs = len(profile.correlations)
    limit = PAIRS_SHOWN if max_pairs is None else min(max_pairs, PAIRS_SHOWN)
    if total_pairs > limit:
        profile = strongest_pairs(profile, limit)
    # The alerts are those of the pairs listed, so each links to its row.
    found = alerts(profile)
    body = [
        _overview(profile, found, total_pairs),
        _alerts(profile, found),
        _glance(profile),
        _cards(profile, found),
        _pairs(profile, found, total_pairs),
    ]
    title = _t(profile.file_name)
    return "\n".join([
        "<!DOCTYPE html>",
        '<html lang="en">',
        "<head>",
        '<meta charset="utf-8">',
        # Nothing is fetched from anywhere and no script runs, whoever opens the file.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">",
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        f"<title>{title}: ostra profile</title>",
        f"<style>{_STYLE}</style>",
        "</head>",
        '<body class="ostra-report">',
        f"<header><h1>{title}</h1><p>{_t(profile.file_path)}</p></header>",
        "<main>",
        *body,
        f"<footer>Profiled by ostra {_t(package_version())}. Distinct counts are estimates "
        "(HyperLogLog); correlations are Pearson's r over the rows where both columns have a value.</footer>",
        "</main>",
        "</body>",
        "</html>",
        "",
    ])


# --- text -------------------------------------------------------------------------------------------


def _t(text: str) -> str:
    """Text of the data as HTML: one line, a file name's undecodable byte as \\xNN, escaped."""
    def surrogate(match: re.Match[str]) -> str:
        code = ord(match.group())
        return f"\\x{code - 0xDC00:02x}" if 0xDC80 <= code <= 0xDCFF else f"\\u{code:04x}"

    return html.escape(_SURROGATE.sub(surrogate, shown(text)), quote=True)


def _count(n: int, word: str) -> str:
    return f"{n:,} {word}" + ("" if n == 1 else "s")


def _pct(part: int, whole: int) -> str:
    return f"{100.0 * part / whole:.1f}%" if whole > 0 else "n/a"


def _badge(text: str, cls: str = "", title: str | None = None) -> str:
    tip = f' title="{_t(title)}"' if title else ""
    return f'<span class="badge {cls}"{tip}>{html.escape(text)}</span>'


def _kind_badge(kind: str) -> str:
    return _badge(kind, f"k-{kind}" if kind in KIND_ORDER else "")


def _column_link(first: dict[str, int], name: str) -> str:
    index = first.get(name)
    return _t(name) if index is None else f'<a href="#col-{index}">{_t(name)}</a>'


# --- overview ---------------------------------------------------------------------------------------


def _tile(key: str, value: str, sub: str = "", *, kinds: bool = False) -> str:
    sub_html = f'<div class="s">{sub}</div>' if sub else ""
    cls = "v kinds" if kinds else "v"
    return f'<div class="tile"><div class="k">{key}</div><div class="{cls}">{value}</div>{sub_html}</div>'


def _overview(profile: DatasetProfile, found: list[Alert], total_pairs: int) -> str:
    kinds = Counter(c.type_str for c in profile.columns)
    order = [*KIND_ORDER, *sorted(set(kinds) - set(KIND_ORDER))]
    kind_text = " ".join(f'<span class="nw">{_kind_badge(k)}{kinds[k]:,}</span>' for k in order if kinds[k])
    if profile.short_rows is None and profile.long_rows is None:
        ragged = _tile("Ragged rows", "not known", "only a CSV scan counts them")
    else:
        short, long = profile.short_rows or 0, profile.long_rows or 0
        ragged = _tile("Ragged rows", f"{short + long:,}", f"{short:,} short, {long:,} long")
    if not profile.pairs_computed:
        pairs = _tile("Pairs", "not computed", "turned off by the pairs option")
    else:
        pairs = _tile("Pairs", "computed", _count(total_pairs, "pair") + f" with |r| &ge; {CORRELATION_THRESHOLD}")
    measured = profile.scan_time_ms > 0 or profile.short_rows is not None
    tiles = [
        _tile("Rows", f"{profile.num_rows:,}", "a sample" if profile.is_sampled else "every row"),
        _tile("Columns", f"{profile.num_cols:,}", f"{profile.num_numeric:,} numeric, {profile.num_string:,} other"),
        _tile("Kinds", kind_text or "none", kinds=True),
        _tile("Null cells", f"{profile.total_null_cells:,}",
              f"{_pct(profile.total_null_cells, profile.total_cells)} of {profile.total_cells:,} cells"),
        _tile("Sampled", "yes" if profile.is_sampled else "no", "rows read: " + f"{profile.num_rows:,}"),
        ragged,
        pairs,
        _tile("Time", f"{profile.scan_time_ms:,.1f} ms" if measured else "not measured", "the native scan"),
        _tile("Alerts", f"{len(found):,}", "see below" if found else "nothing to look at"),
    ]
    return '<section id="overview"><h2>Overview</h2><div class="tiles">' + "".join(tiles) + "</div></section>"


# --- alerts -----------------------------------------------------------------------------------------


def _alerts(profile: DatasetProfile, found: list[Alert]) -> str:
    head = f'<section id="alerts"><h2>Alerts <small>{len(found):,}</small></h2>'
    if not found:
        return head + '<p class="note">No alerts.</p></section>'
    rows = []
    for alert in found:
        if not alert.columns:
            where = "the table"
        elif len(alert.columns) == 1:
            where = f'<a href="#col-{alert.position}">{_t(alert.columns[0])}</a>'
        else:
            where = f'<a href="#pair-{alert.position}">{_t(alert.columns[0])} &harr; {_t(alert.columns[1])}</a>'
        rows.append(f'<tr class="alert-row" data-kind="{alert.kind}"><td>{_badge(alert.words, "alert")}</td>'
                    f'<td class="name">{where}</td><td>{_t(alert.reason)}</td></tr>')
    return (head + '<div class="wide tall"><table class="alerts"><thead><tr><th>alert</th><th>where</th><th>why</th>'
            "</tr></thead><tbody>" + "".join(rows) + "</tbody></table></div></section>")


# --- the columns at a glance ------------------------------------------------------------------------


def _glance(profile: DatasetProfile) -> str:
    head = "".join(f'<th class="n">{html.escape(h)}</th>' if i in _RIGHT else f"<th>{html.escape(h)}</th>"
                   for i, h in enumerate(HEADER))
    rows = []
    for i, column in enumerate(profile.columns):
        cells = _cells(column)
        out = [f'<td class="name"><a href="#col-{i}">{_t(column.name)}</a></td>',
               f"<td>{_kind_badge(column.type_str)}</td>"]
        out += [f'<td class="n">{html.escape(c)}</td>' if j in _RIGHT else f"<td>{html.escape(c)}</td>"
                for j, c in enumerate(cells) if j >= 2]
        rows.append("<tr>" + "".join(out) + "</tr>")
    return ('<section id="glance"><h2>Columns at a glance</h2><div class="wide tall"><table class="glance"><thead><tr>'
            + head + "</tr></thead><tbody>" + "".join(rows) + "</tbody></table></div></section>")


# --- one card per column ----------------------------------------------------------------------------


def _cards(profile: DatasetProfile, found: list[Alert]) -> str:
    by_column: dict[int, list[Alert]] = {}
    for alert in found:
        if len(alert.columns) == 1 and alert.position is not None:
            by_column.setdefault(alert.position, []).append(alert)
    cards = [_card(i, c, by_column.get(i, [])) for i, c in enumerate(profile.columns)]
    return ('<section id="columns"><h2>Columns <small>' + _count(len(cards), "column") + "</small></h2>"
            '<div class="cards">' + "".join(cards) + "</div></section>")


def _figure(key: str, value: str) -> str:
    return f"<div><dt>{key}</dt><dd>{value}</dd></div>"


def _card(index: int, column: ColumnProfile, found: list[Alert]) -> str:
    badges = _kind_badge(column.type_str) + "".join(_badge(a.words, "alert", a.reason) for a in found)
    counts = [
        _figure("values", f"{column.non_null_count:,}"),
        _figure("nulls", f"{column.null_count:,} <span class=\"sub\">"
                         f"{_pct(column.null_count, column.total_count)}</span>"),
        _distinct_figure(column),
    ]
    figs = []
    has_values = column.non_null_count > 0
    if has_values and column.type_str in NUMERIC_TYPES:
        mean, std, low, high = column_numbers([column.mean, column.stddev, column.val_min, column.val_max])
        skew, kurt = column_numbers([column.skewness, column.kurtosis])
        figs += [_figure("mean", mean), _figure("std", std), _figure("min", low), _figure("max", high),
                 _figure("skewness", skew), _figure("kurtosis", kurt)]
        if column.median is not None and column.iqr is not None:
            median, iqr = column_numbers([column.median, column.iqr])
            figs += [_figure("median", median), _figure("IQR", iqr)]
        for key, count in (("zeros", column.zeros), ("negatives", column.negatives), ("NaN", column.nan_count),
                           ("infinite", column.infinite_count)):
            if count is not None and (count > 0 or key in ("zeros", "negatives")):
                figs.append(_figure(key, f"{count:,} <span class=\"sub\">{_pct(count, column.non_null_count)}</span>"))
    elif has_values and column.type_str in STRING_TYPES:
        low, mean, high = column_numbers([float(column.min_str_len), column.mean_str_len, float(column.max_str_len)])
        figs += [_figure("shortest", low), _figure("mean length", mean), _figure("longest", high)]
        if column.dates is not None:
            figs += [_figure("earliest", _t(column.dates.min)), _figure("latest", _t(column.dates.max))]
    parts = [
        f'<article class="card" id="col-{index}" data-column="{index}">',
        f'<h3><span class="i">#{index + 1}</span>{_t(column.name)}</h3>',
        f"<div>{badges}</div>",
        '<dl class="figs">' + "".join(counts) + "</dl>",
    ]
    if figs:
        parts.append('<dl class="figs">' + "".join(figs) + "</dl>")
    if column.histogram is not None:
        parts.append(_histogram(column.name, column.histogram))
    if column.dates is not None and column.dates.histogram is not None:
        edges = column.dates.histogram.edges
        parts.append(_histogram(column.name, column.dates.histogram, [_date_label(e) for e in edges]))
    tables = []
    if column.top_values is not None:
        tables.append(_top_values(column.top_values, column.non_null_count))
    if column.quantiles is not None:
        tables.append(_quantiles(column.quantiles))
    if tables:
        parts.append('<div class="dist">' + "".join(tables) + "</div>")
    parts.append("</article>")
    return "".join(parts)


def _distinct_figure(column: ColumnProfile) -> str:
    if column.distinct_count is not None:
        return _figure("distinct", f"{column.distinct_count:,} <span class=\"sub\">"
                                   f"{_pct(column.distinct_count, column.non_null_count)}</span>")
    return _figure("distinct", f"~{column.unique_approx:,} <span class=\"sub\">"
                               f"{_pct(column.unique_approx, column.non_null_count)}</span>")


def _date_label(seconds: float) -> str:
    instant = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    return instant.isoformat(sep=" ", timespec="minutes") if instant.time() != datetime.time() else instant.date().isoformat()


def _histogram(name: str, histogram: Histogram, labels: list[str] | None = None) -> str:
    width, plot, label = 360.0, 96.0, 14.0
    edges, counts = histogram.edges, histogram.counts
    if labels is None:
        labels = column_numbers(list(edges))
    span = edges[-1] - edges[0]
    proportional = all(math.isfinite(e) for e in edges) and math.isfinite(span) and span > 0
    top = max(counts) or 1
    bars = []
    for i, count in enumerate(counts):
        if proportional:
            x0, x1 = (edges[i] - edges[0]) / span * width, (edges[i + 1] - edges[0]) / span * width
        else:
            x0, x1 = i * width / len(counts), (i + 1) * width / len(counts)
        gap = 1.0 if x1 - x0 > 3 else 0.0
        height = count / top * plot
        closed = "]" if i == len(counts) - 1 else ")"
        bars.append(f'<rect class="bar" x="{x0:.2f}" y="{plot - height:.2f}" width="{max(x1 - x0 - gap, 0.5):.2f}" '
                    f'height="{height:.2f}"><title>[{labels[i]}, {labels[i + 1]}{closed}: {count:,}</title></rect>')
    total = sum(counts)
    return (
        f'<figure class="hist" data-bins="{len(counts)}">'
        f'<svg viewBox="0 0 {width:g} {plot + label + 2:g}" width="{width:g}" height="{plot + label + 2:g}" '
        f'role="img" aria-label="histogram of {_t(name)}: {len(counts)} bins">'
        + "".join(bars)
        + f'<line class="axis" x1="0" y1="{plot + 0.5:g}" x2="{width:g}" y2="{plot + 0.5:g}"/>'
        f'<text x="0" y="{plot + label:g}">{html.escape(labels[0])}</text>'
        f'<text x="{width:g}" y="{plot + label:g}" text-anchor="end">{html.escape(labels[-1])}</text>'
        "</svg>"
        f"<figcaption>{_count(len(counts), 'bin')}, {_count(total, 'value')}; the tallest bar "
        f"{top:,}</figcaption></figure>"
    )


def _top_values(values: tuple[ValueCount, ...], non_null: int) -> str:
    rows = []
    for v in values:
        share = v.count / non_null if non_null > 0 else 0.0
        rows.append(f'<tr><td class="val" title="{_t(v.value)}">{_t(v.value)}</td><td class="n">{v.count:,}</td>'
                    f'<td class="n">{100 * share:.1f}%</td><td class="bar"><span class="share" '
                    f'style="width:{min(share, 1.0) * 40:.1f}px"></span></td></tr>')
    return ('<table class="top"><thead><tr><th>top value</th><th class="n">count</th><th class="n">share</th><th></th>'
            "</tr></thead><tbody>" + "".join(rows) + "</tbody></table>")


def _quantile_label(q: float) -> str:
    return {0.0: "min", 0.5: "median", 1.0: "max"}.get(q, f"{100 * q:g}%")


def _quantiles(quantiles: tuple[Quantile, ...]) -> str:
    ordered = sorted(quantiles, key=lambda q: q.q)
    values = column_numbers([q.value for q in ordered])
    rows = "".join(f'<tr><td>{html.escape(_quantile_label(q.q))}</td><td class="n">{html.escape(v)}</td></tr>'
                   for q, v in zip(ordered, values))
    return ('<table class="quantiles"><thead><tr><th>quantile</th><th class="n">value</th></tr></thead><tbody>'
            + rows + "</tbody></table>")


# --- correlated pairs -------------------------------------------------------------------------------


def _pairs(profile: DatasetProfile, found: list[Alert], total_pairs: int) -> str:
    head = f'<section id="pairs"><h2>Correlated pairs <small>|r| &ge; {CORRELATION_THRESHOLD}</small></h2>'
    if not profile.pairs_computed:
        return head + f'<p class="note">{html.escape(NOT_COMPUTED)}</p></section>'
    if not total_pairs:
        return head + f'<p class="note">No correlations with |r| &ge; {CORRELATION_THRESHOLD}.</p></section>'
    if not profile.correlations:
        return head + f'<p class="note">{_count(total_pairs, "pair")}, none shown.</p></section>'
    few = {a.position for a in found if a.kind == "few_rows"}
    # A pair names its columns; a name held by two columns links to the first.
    first: dict[str, int] = {}
    for index, column in enumerate(profile.columns):
        first.setdefault(column.name, index)
    order = sorted(range(len(profile.correlations)), key=lambda i: -abs(profile.correlations[i].r))
    rows = []
    for i in order:
        pair = profile.correlations[i]
        note = _badge("few rows", "alert", "fewer than 30 rows: r can arise by chance") if i in few else ""
        rows.append(f'<tr id="pair-{i}" class="pair"><td class="name">{_column_link(first, pair.col_a)}</td>'
                    f'<td class="name">{_column_link(first, pair.col_b)}</td><td class="n">{pair.r:+.3f}</td>'
                    f'<td class="n">{pair.rows:,}</td><td>{html.escape(pair.direction)}, '
                    f"{html.escape(strength_words(pair))} {note}</td></tr>")
    cut = (f'<p class="note">The {len(order):,} strongest of {total_pairs:,} pairs; the JSON form has them all.</p>'
           if total_pairs > len(order) else "")
    table = (cut + '<div class="wide tall"><table class="pairs"><thead><tr><th>column</th><th>column</th>'
             '<th class="n">r</th><th class="n">rows</th><th>strength</th></tr></thead><tbody>'
             + "".join(rows) + "</tbody></table></div>")
    return head + table + _heat_map([profile.correlations[i] for i in order]) + "</section>"


def _heat_map(strongest: list[CorrelationResult]) -> str:
    names: list[str] = []
    involved: set[str] = set()
    for pair in strongest:
        for name in (pair.col_a, pair.col_b):
            involved.add(name)
            if name not in names and len(names) < HEAT_MAP_COLUMNS:
                names.append(name)
    n = len(names)
    at = {name: i for i, name in enumerate(names)}
    known: dict[tuple[int, int], CorrelationResult] = {}
    for pair in strongest:
        a, b = at.get(pair.col_a), at.get(pair.col_b)
        if a is not None and b is not None and a != b:
            known.setdefault((a, b), pair)
            known.setdefault((b, a), pair)
    assert n > 0
    cell = max(16.0, min(40.0, 480.0 / n))
    margin = 7.0 * min(_LABEL_CHARS, max(len(_cut(name)) for name in names)) + 12
    size = margin + n * cell
    out = [f'<svg class="heat" viewBox="0 0 {size:g} {size:g}" width="{size:g}" height="{size:g}" role="img" '
           f'aria-label="heat map of r between {n} columns">']
    for i, name in enumerate(names):
        y = margin + i * cell + cell / 2 + 4
        full = f"<title>{_t(name)}</title>"
        out.append(f'<text class="lbl" x="{margin - 6:g}" y="{y:g}" text-anchor="end">{full}{_t(_cut(name))}</text>')
        out.append(f'<text class="lbl" transform="translate({margin + i * cell + cell / 2 + 4:g} {margin - 6:g}) '
                   f'rotate(-90)">{full}{_t(_cut(name))}</text>')
    for i in range(n):
        for j in range(n):
            x, y = margin + j * cell, margin + i * cell
            box = f'x="{x:g}" y="{y:g}" width="{cell:g}" height="{cell:g}"'
            if i == j:
                out.append(f'<rect class="cell self" {box}><title>{_t(names[i])}</title></rect>')
                continue
            found_pair = known.get((i, j))
            if found_pair is None:
                out.append(f'<rect class="cell none" {box}/>')
                continue
            r = found_pair.r
            # The colour deepens from the threshold, where pairs begin, to |r| = 1.
            strength = min(1.0, max(0.0, (abs(r) - CORRELATION_THRESHOLD) / (1.0 - CORRELATION_THRESHOLD)))
            sign = "pos" if r > 0 else "neg"
            out.append(f'<rect class="cell r {sign}" {box} fill-opacity="{0.35 + 0.65 * strength:.2f}"><title>'
                       f"{_t(found_pair.col_a)} &harr; {_t(found_pair.col_b)}: r = {r:+.3f} over "
                       f"{_count(found_pair.rows, 'row')}</title></rect>")
            if cell >= 30:
                out.append(f'<text class="in" x="{x + cell / 2:g}" y="{y + cell / 2 + 4:g}" text-anchor="middle">'
                           f"{r:+.2f}</text>")
    out.append("</svg>")
    shown_of = (f"the {n} columns of the strongest pairs, of {len(involved):,} in correlated pairs"
                if len(involved) > n else f"the {_count(n, 'column')} in correlated pairs")
    keys = (("pos", "positive r"), ("neg", "negative r (deeper: closer to &plusmn;1)"),
            ("none", f"|r| below {CORRELATION_THRESHOLD}: not kept by the profile"))
    legend = ('<div class="legend">' + "".join(
        f'<span><span class="sw" style="background:var(--{key})"></span>{words}</span>' for key, words in keys)
        + "</div>")
    return (f'<figure class="heat-map"><figcaption>Heat map of r: {html.escape(shown_of)}.</figcaption>'
            + "".join(out) + legend + "</figure>")


def _cut(name: str) -> str:
    text = shown(name)
    return text if len(text) <= _LABEL_CHARS else text[: _LABEL_CHARS - 1] + "\u2026"


__all__ = ["HEAT_MAP_COLUMNS", "PAIRS_SHOWN", "html_page"]
