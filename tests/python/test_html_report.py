"""The HTML report (DatasetProfile.to_html): its structure read with the standard library's
parser, every name and value escaped, the optional sections drawn from hand-built results,
its size, and the same checks on the DOM of a real browser (headless Chromium) with a
screenshot and its console."""

from __future__ import annotations

import dataclasses
import html
import html.parser
import math
import os
import re
import shutil
import struct
import subprocess
import zlib
from collections import Counter
from pathlib import Path

import numpy as np
import pytest

import kelvo_core
import ostra
from ostra.page import HEAT_MAP_COLUMNS, PAIRS_SHOWN
from ostra.report import HEADER, NOT_COMPUTED, shown
from ostra.result import result_from_core

from conftest import make_column, make_pair, make_profile

RANGES = (1, 2, 3, 8)
VOID = {"meta", "br", "hr", "img", "input", "link", "wbr", "col", "area", "base", "source", "track", "embed"}
# Every element the page may hold: no script, no frame, no image, nothing that loads.
ALLOWED = {
    "html", "head", "meta", "title", "style", "body", "header", "h1", "h2", "h3", "p", "main", "section", "footer",
    "div", "span", "small", "a", "table", "thead", "tbody", "tr", "th", "td", "article", "dl", "dt", "dd",
    "figure", "figcaption", "svg", "rect", "line", "text", "title", "g",
}


# --- a DOM from html.parser ------------------------------------------------------------------------------


@dataclasses.dataclass
class Node:
    tag: str
    attrs: dict[str, str]
    children: list["Node | str"] = dataclasses.field(default_factory=list)

    def text(self) -> str:
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def own_text(self) -> str:
        """The text outside child elements: a label without its <title> tooltip."""
        return "".join(c for c in self.children if isinstance(c, str))

    def all(self, tag: str | None = None, cls: str | None = None) -> list["Node"]:
        out = []
        for child in self.children:
            if isinstance(child, Node):
                if (tag is None or child.tag == tag) and (cls is None or cls in child.attrs.get("class", "").split()):
                    out.append(child)
                out.extend(child.all(tag, cls))
        return out

    def one(self, tag: str | None = None, cls: str | None = None) -> "Node":
        (found,) = self.all(tag, cls)
        return found


class _Tree(html.parser.HTMLParser):
    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", {})
        self.stack = [self.root]
        self.doctype = ""

    def handle_decl(self, decl):
        self.doctype = decl

    def handle_starttag(self, tag, attrs):
        node = Node(tag, {k: v or "" for k, v in attrs})
        self.stack[-1].children.append(node)
        if tag not in VOID:
            self.stack.append(node)

    def handle_startendtag(self, tag, attrs):
        self.stack[-1].children.append(Node(tag, {k: v or "" for k, v in attrs}))

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        # Elements close in order: a page whose tags do not nest fails here.
        assert self.stack[-1].tag == tag, f"</{tag}> closes <{self.stack[-1].tag}>"
        self.stack.pop()

    def handle_data(self, data):
        self.stack[-1].children.append(data)


def parse(page: str) -> Node:
    tree = _Tree()
    tree.feed(page)
    tree.close()
    assert [n.tag for n in tree.stack] == ["#document"], "unclosed elements"
    return tree.root


# --- what every page must show ---------------------------------------------------------------------------


def shown_text(name: str) -> str:
    """A name as the page shows it: one line, an undecodable byte as \\xNN."""
    text = shown(name)
    return "".join(f"\\x{ord(ch) - 0xDC00:02x}" if 0xDC80 <= ord(ch) <= 0xDCFF else ch for ch in text)


def check_page(root: Node, p: ostra.DatasetProfile, *, pairs_listed: int | None = None) -> None:
    """Everything a reader of `p`'s page relies on, read from its DOM."""
    tags = {n.tag for n in root.all()}
    assert tags <= ALLOWED, tags - ALLOWED
    for node in root.all():
        assert not any(k.startswith("on") for k in node.attrs), node
        for key in ("href", "src", "xlink:href", "action"):
            assert key not in node.attrs or node.attrs[key].startswith("#"), node.attrs
    assert root.one("h1").text() == shown_text(p.file_name)

    # Overview: each kind's count, the nulls, the sample, the ragged rows and the pairs.
    overview = root.all("section")[0]
    assert overview.attrs["id"] == "overview"
    tiles = {t.one("div", "k").text(): t for t in overview.all("div", "tile")}
    kinds = Counter(c.type_str for c in p.columns)
    kind_tile = tiles["Kinds"].one("div", "v")
    badges = [b.text() for b in kind_tile.all("span", "badge")]
    assert sorted(badges) == sorted(kinds)
    for badge in badges:
        assert f"{badge}{kinds[badge]:,}" in kind_tile.text().replace(" ", "")
    assert tiles["Rows"].one("div", "v").text() == f"{p.num_rows:,}"
    assert tiles["Null cells"].one("div", "v").text() == f"{p.total_null_cells:,}"
    assert tiles["Sampled"].one("div", "v").text() == ("yes" if p.is_sampled else "no")
    ragged = tiles["Ragged rows"].text()
    if p.short_rows is None:
        assert "not known" in ragged
    else:
        assert f"{p.short_rows:,} short, {p.long_rows:,} long" in ragged
    assert tiles["Pairs"].one("div", "v").text() == ("computed" if p.pairs_computed else "not computed")

    # Alerts: one row each, in ostra.alerts' order, each naming where it is.
    found = ostra.alerts(p if pairs_listed is None else ostra.result.strongest_pairs(p, pairs_listed))
    alert_rows = root.all("tr", "alert-row")
    assert [r.attrs["data-kind"] for r in alert_rows] == [a.kind for a in found]
    for row, alert in zip(alert_rows, found):
        where = row.all("td")[1].text()
        assert where == ("the table" if not alert.columns else " \u2194 ".join(shown_text(c) for c in alert.columns))
        assert row.all("td")[2].text() == shown_text(alert.reason)

    # The columns at a glance, then one card per column, in order, with the column's name.
    glance = root.one("table", "glance")
    assert [th.text() for th in glance.one("thead").all("th")] == HEADER
    assert [r.all("td")[0].text() for r in glance.one("tbody").all("tr")] == [shown_text(c.name) for c in p.columns]
    cards = root.all("article", "card")
    assert [c.attrs["id"] for c in cards] == [f"col-{i}" for i in range(len(p.columns))]
    for i, (card, column) in enumerate(zip(cards, p.columns)):
        assert card.one("h3").text() == f"#{i + 1}{shown_text(column.name)}"
        card_kinds = {a.kind for a in found if a.columns == (column.name,) and a.position == i}
        assert {b.text() for b in card.all("span", "alert")} == {ostra.alert.KINDS[k] for k in card_kinds}
        check_distribution(card, column)

    # The pairs, strongest first, and the heat map of the columns of the strongest.
    section = root.all("section")[-1]
    assert section.attrs["id"] == "pairs"
    if not p.pairs_computed:
        assert section.one("p").text() == NOT_COMPUTED
        return
    if not p.correlations:
        assert section.one("p").text() == "No correlations with |r| \u2265 0.7."
        return
    listed = len(p.correlations) if pairs_listed is None else min(pairs_listed, len(p.correlations))
    listed = min(listed, PAIRS_SHOWN)
    if listed == 0:
        count = len(p.correlations)
        assert section.one("p").text() == f"{count:,} pair{'' if count == 1 else 's'}, none shown."
        return
    rows = section.all("tr", "pair")
    strongest = sorted((abs(c.r) for c in p.correlations), reverse=True)[:listed]
    assert [abs(float(r.all("td")[2].text())) for r in rows] == pytest.approx(strongest, abs=5e-4)
    heat = section.one("svg", "heat")
    expected_names = []
    for row in rows:
        for cell in row.all("td")[:2]:
            if cell.text() not in expected_names and len(expected_names) < HEAT_MAP_COLUMNS:
                expected_names.append(cell.text())
    n = len(expected_names)
    labels = [t for t in heat.all("text", "lbl")]
    assert [t.own_text() for t in labels[::2]] == [_cut(name) for name in expected_names]
    assert [t.one("title").text() for t in labels[::2]] == expected_names
    assert len(heat.all("rect", "cell")) == n * n
    assert len(heat.all("rect", "self")) == n
    shown_pairs = {frozenset((r.all("td")[0].text(), r.all("td")[1].text())) for r in rows}
    among = sum(1 for pair in shown_pairs if pair <= set(expected_names))
    assert len(heat.all("rect", "r")) == 2 * among


def _cut(name: str) -> str:
    return name if len(name) <= 22 else name[:21] + "\u2026"


def check_distribution(card: Node, column: ostra.ColumnProfile) -> None:
    """The card's histogram, top values and quantiles are the column's, or absent."""
    figures = card.all("figure", "hist")
    dates = column.dates.histogram if column.dates is not None else None
    drawn = [h for h in (column.histogram, dates) if h is not None]
    assert len(figures) == len(drawn)
    for figure, histogram in zip(figures, drawn):
        bars = figure.one("svg").all("rect", "bar")
        counts = histogram.counts
        assert len(bars) == len(counts)
        heights = [float(b.attrs["height"]) for b in bars]
        tallest = max(counts)
        if tallest:
            # Heights in proportion to the counts, the tallest bar the plot's full height.
            assert [h / max(heights) for h in heights] == pytest.approx([c / tallest for c in counts], abs=1e-3)
        xs = [float(b.attrs["x"]) for b in bars]
        assert xs == sorted(xs)
        assert [b.one("title").text().endswith(f": {c:,}") for b, c in zip(bars, counts)] == [True] * len(counts)
    tops = card.all("table", "top")
    if column.top_values is None:
        assert tops == []
    else:
        rows = tops[0].one("tbody").all("tr")
        assert [(r.all("td")[0].text(), r.all("td")[1].text()) for r in rows] == \
            [(shown_text(v.value), f"{v.count:,}") for v in column.top_values]
        if column.non_null_count:
            assert [r.all("td")[2].text() for r in rows] == \
                [f"{100 * v.count / column.non_null_count:.1f}%" for v in column.top_values]
    quantiles = card.all("table", "quantiles")
    if column.quantiles is None:
        assert quantiles == []
    else:
        rows = quantiles[0].one("tbody").all("tr")
        ordered = sorted(column.quantiles, key=lambda q: q.q)
        labels = {0.0: "min", 0.5: "median", 1.0: "max"}
        assert [r.all("td")[0].text() for r in rows] == [labels.get(q.q, f"{100 * q.q:g}%") for q in ordered]
        for row, q in zip(rows, ordered):
            text = row.all("td")[1].text()
            if math.isfinite(q.value):
                assert float(text.replace(",", "")) == pytest.approx(q.value, rel=1e-3, abs=1e-9)


# --- profiles with every section ---------------------------------------------------------------------------


def wide_data(columns: int, rows: int, seed: int = 3) -> dict[str, list]:
    """A table of `columns` columns of every kind: numeric ones in correlated groups, texts, flags."""
    rng = np.random.default_rng(seed)
    groups = [rng.normal(size=rows) for _ in range(6)]
    data: dict[str, list] = {}
    for i in range(columns):
        kind = i % 5
        if kind in (0, 1, 2):
            sign = 1 if (i // 6) % 2 else -1
            values = sign * groups[i % 6] + (0.15 + 0.5 * rng.random()) * rng.normal(size=rows)
            if kind == 2:
                data[f"count_{i}"] = [int(abs(v) * 10) for v in values]
            else:
                data[f"measure_{i}"] = [round(float(v), 4) if j % 17 else None for j, v in enumerate(values)]
        elif kind == 3:
            data[f"label_{i}"] = [f"group {int(x)} & <more>" for x in rng.integers(0, 12, size=rows)]
        else:
            data[f"flag_{i}"] = ["true" if x else "false" for x in rng.random(rows) < 0.3]
    return data


def write_data(path: Path, data: dict[str, list]) -> None:
    lines = [",".join(data)]
    for i in range(len(next(iter(data.values())))):
        lines.append(",".join("" if c[i] is None else f'"{c[i]}"' if isinstance(c[i], str) else str(c[i])
                              for c in data.values()))
    path.write_text("\n".join(lines) + "\n")


@pytest.fixture(scope="module")
def wide_profile(tmp_path_factory) -> ostra.DatasetProfile:
    data = wide_data(100, 400)
    path = tmp_path_factory.mktemp("wide") / "wide.csv"
    write_data(path, data)
    # The core's own histograms, top values and quantiles.
    return ostra.profile(path, progress=False)


# --- structure -------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("ranges", RANGES)
def test_page_of_a_csv_file_shows_every_section(tmp_path, ranges):
    data = wide_data(24, 200)
    path = tmp_path / "data.csv"
    write_data(path, data)
    p = result_from_core(*kelvo_core._scan_csv(str(path), ranges, extended=True))
    assert p.correlations and any(c.histogram for c in p.columns)
    # The core's own distributions: every numeric column's histogram has 20 bins.
    assert all(len(c.histogram.counts) == 20 for c in p.columns if c.type_str in ("int", "float"))
    assert all(c.top_values for c in p.columns)
    page = p.to_html()
    assert page.startswith("<!DOCTYPE html>")
    root = parse(page)
    check_page(root, p)
    # The CSV scan's own figures are there too.
    assert f"{p.scan_time_ms:,.1f} ms" in root.all("section")[0].text()


def test_a_histogram_of_20_bins_draws_20_bars():
    counts = [0, 1, 5, 9, 20, 31, 44, 50, 61, 70, 64, 52, 40, 33, 20, 11, 6, 2, 1, 0]
    edges = [i * 0.5 for i in range(21)]
    column = make_column("x", "float", rows=sum(counts), distinct=300, histogram=ostra.Histogram(edges, counts))
    p = make_profile([column, make_column("plain", distinct=40)])
    root = parse(p.to_html())
    check_page(root, p)
    first, second = root.all("article", "card")
    bars = first.one("svg").all("rect", "bar")
    assert len(bars) == 20
    assert [float(b.attrs["height"]) == 0 for b in bars] == [c == 0 for c in counts]
    assert second.all("svg") == []  # no histogram, no chart


@pytest.mark.parametrize(
    "edges, counts",
    [
        ([0.0, 1.0, 10.0], [5, 5]),  # unequal bins: widths follow the edges
        ([-math.inf, 0.0, 1.0, math.inf], [1, 2, 3]),  # open ends: equal widths
        ([3.0, 3.0], [7]),  # one value
        ([0.0, 1.0, 2.0], [0, 0]),  # nothing counted
    ],
)
def test_histograms_of_any_shape_draw_one_bar_a_bin(edges, counts):
    column = make_column("x", "float", rows=max(sum(counts), 1), distinct=1, histogram=ostra.Histogram(edges, counts))
    p = make_profile([column])
    root = parse(p.to_html())
    check_page(root, p)
    bars = root.one("figure", "hist").all("rect", "bar")
    widths = [float(b.attrs["width"]) for b in bars]
    assert all(w > 0 for w in widths)
    if edges == [0.0, 1.0, 10.0]:
        assert widths[1] > 5 * widths[0]


def test_optional_sections_appear_only_with_their_data():
    base = make_column("x", "float", distinct=10, mean=1.0, stddev=0.5, val_min=0.0, val_max=2.0)
    top = [ostra.ValueCount("1.5", 30), ostra.ValueCount("0.5", 20)]
    quantiles = [ostra.Quantile(0.75, 1.5), ostra.Quantile(0.0, 0.0), ostra.Quantile(0.5, 1.0), ostra.Quantile(1, 2.0)]
    variants = [
        base,
        dataclasses.replace(base, name="top", top_values=top),
        dataclasses.replace(base, name="quantiles", quantiles=quantiles),
        dataclasses.replace(base, name="empty lists", top_values=[], quantiles=[]),
    ]
    p = make_profile(variants)
    root = parse(p.to_html())
    check_page(root, p)
    cards = root.all("article", "card")
    assert [len(c.all("table")) for c in cards] == [0, 1, 1, 2]
    assert [r.all("td")[0].text() for r in cards[2].one("tbody").all("tr")] == ["min", "median", "75%", "max"]


NASTY = [
    "<script>alert(1)</script>",
    'a&b "q" \'s\'',
    "</style><b>x</b>",
    "line\nbreak\ttab\x00nul\x1b",
    "caf\udce9",  # an undecodable byte of a name, kept as a surrogate escape
    "&amp; &lt;",
    "]]><!--",
    "x" * 200,
]


def test_every_name_and_value_is_escaped():
    columns = [
        make_column(name, "float" if i % 2 else "str", distinct=50, mean=1.0, val_max=3.0,
                    histogram=ostra.Histogram([0, 1, 2, 3], [1, 2, 3]) if i % 2 else None,
                    top_values=[ostra.ValueCount(v, 3) for v in NASTY[:3]] + [ostra.ValueCount(name, 2)])
        for i, name in enumerate(NASTY)
    ]
    pairs = [make_pair(NASTY[1], NASTY[3], 0.93, rows=12), make_pair(NASTY[3], NASTY[5], -0.8)]
    p = make_profile(columns, pairs, file_name="<b>x</b>&\udcff.csv", file_path='/tmp/"quoted"/<b>x</b>.csv')
    page = p.to_html()
    page.encode("utf-8")  # no lone surrogate left
    assert "<script" not in page and "<b>" not in page and "<!--" not in page
    assert not re.search(r"[\x00-\x08\x0b-\x1f\x7f]", page)  # control characters only as escapes
    assert page.count("</style>") == 1
    root = parse(page)
    check_page(root, p)
    assert root.one("head").one("title").text() == "<b>x</b>&\\xff.csv: ostra profile"
    assert root.one("header").one("p").text() == '/tmp/"quoted"/<b>x</b>.csv'
    card_values = [r.all("td")[0].text() for r in root.all("article", "card")[0].one("table", "top").all("tr")[1:]]
    assert card_values == [shown_text(v) for v in NASTY[:3] + [NASTY[0]]]
    # Attributes hold the same texts (tooltips), escaped as well.
    assert [td.attrs["title"] for td in root.all("td", "val")][:3] == NASTY[:3]
    assert "line\\nbreak\\ttab\\x00nul\\x1b" in [h.text()[2:] for h in root.all("h3")]


def test_overview_reads_what_the_profile_says():
    columns = [make_column("a", "int", distinct=5), make_column("b", "str", distinct=5),
               make_column("c", "str", distinct=5), make_column("d", "unknown", nulls=100, distinct=0)]
    cases = [
        dict(short_rows=3, long_rows=1, is_sampled=True),
        dict(short_rows=None, long_rows=None, scan_time_ms=0.0, pairs_computed=False),
    ]
    for fields in cases:
        p = make_profile(columns, **fields)
        root = parse(p.to_html())
        check_page(root, p)
        tiles = {t.one("div", "k").text(): t.text() for t in root.all("div", "tile")}
        if fields["short_rows"] is None:
            assert "not measured" in tiles["Time"] and "not computed" in tiles["Pairs"]
        else:
            assert "a sample" in tiles["Rows"] and "4" in tiles["Ragged rows"]
            assert root.all("tr", "alert-row")[0].all("td")[1].text() == "the table"
        assert tiles["Null cells"] == "Null cells10025.0% of 400 cells"


def test_pairs_listed_strongest_first_and_capped(wide_profile):
    p = wide_profile
    assert len(p.correlations) > 5
    for limit in (None, 0, 3):
        check_page(parse(p.to_html(max_pairs=limit)), p, pairs_listed=limit)
    text = parse(p.to_html(max_pairs=3)).all("section")[0].text()
    assert f"{len(p.correlations)} pairs with |r|" in text  # the overview counts them all
    with pytest.raises(ValueError, match=r"^\[ostra\] .*at least 0, got -1"):
        p.to_html(max_pairs=-1)


def test_heat_map_keeps_the_columns_of_the_strongest_pairs():
    names = [f"c{i:02d}" for i in range(60)]
    columns = [make_column(n, "float", distinct=50) for n in names]
    # A chain of pairs over 60 columns, weakest last: the map holds the first 30 columns met.
    pairs = [make_pair(names[i], names[i + 1], (0.99 - i * 0.004) * (-1) ** i) for i in range(59)]
    pairs.append(make_pair(names[0], names[2], 0.72))
    # Handed over in another order than the strongest first: the page sorts them itself.
    p = make_profile(columns, pairs[1::2] + pairs[::2])
    root = parse(p.to_html())
    check_page(root, p)
    heat = root.one("svg", "heat")
    assert len(heat.all("rect", "cell")) == HEAT_MAP_COLUMNS ** 2
    assert {t.own_text() for t in heat.all("text", "lbl")} == set(names[:HEAT_MAP_COLUMNS])
    negatives = heat.all("rect", "neg")
    assert negatives and all("r = -" in r.one("title").text() for r in negatives)
    assert "of 60 in correlated pairs" in root.one("figure", "heat-map").one("figcaption").text()


@pytest.mark.parametrize("pairs", ["some", "all"])
def test_100_columns_fit_in_2_mb(wide_profile, pairs):
    p = wide_profile
    if pairs == "all":
        # Every pair of 100 numeric columns reported: the most a page of 100 columns lists.
        names = [c.name for c in p.columns]
        every = [make_pair(a, b, 0.7 + (i % 300) / 1000) for i, (a, b) in
                 enumerate((a, b) for j, a in enumerate(names) for b in names[j + 1:])]
        p = dataclasses.replace(p, columns=tuple(dataclasses.replace(c, type_str="float") for c in p.columns),
                                correlations=tuple(every))
    page = p.to_html()
    size = len(page.encode("utf-8"))
    assert size < 2 * 1024 * 1024, size
    root = parse(page)
    check_page(root, p)
    assert len(root.all("article", "card")) == 100
    assert sum(len(f.all("rect", "bar")) for f in root.all("figure", "hist")) == 20 * sum(
        c.histogram is not None for c in p.columns)


def test_to_html_writes_the_page(tmp_path, wide_profile):
    path = tmp_path / "report.html"
    assert wide_profile.to_html(path) is None
    assert path.read_text(encoding="utf-8") == wide_profile.to_html()
    assert wide_profile.to_html(str(tmp_path / "again.html")) is None
    with pytest.raises(FileNotFoundError):
        wide_profile.to_html(tmp_path / "missing" / "report.html")


def test_notebook_form_stays_a_compact_table(wide_profile):
    fragment = wide_profile._repr_html_()
    root = parse(fragment)
    assert {n.tag for n in root.all()} <= {"div", "p", "strong", "table", "thead", "tbody", "tr", "th", "td"}
    assert len(fragment) < 400 * len(wide_profile.columns) + 20_000
    assert len(fragment) * 5 < len(wide_profile.to_html())
    # The same figures and words as the page's table of the columns.
    page = parse(wide_profile.to_html()).one("table", "glance")
    fragment_rows = [[td.text() for td in r.all("td")] for r in root.all("table")[0].one("tbody").all("tr")]
    page_rows = [[td.text() for td in r.all("td")] for r in page.one("tbody").all("tr")]
    assert fragment_rows == page_rows


# --- in a real browser ---------------------------------------------------------------------------------------


def _chromium() -> str:
    found = shutil.which("chromium") or shutil.which("chromium-browser")
    if found is None:
        pytest.skip("chromium is not installed (Debian: apt-get install chromium); tests/run.sh installs it")
    return found


def _browser(page: Path, *flags: str, profile_dir: Path) -> subprocess.CompletedProcess:
    # The browser is not ours to instrument: the sanitizer a test run preloads stays out of it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    return subprocess.run(
        [_chromium(), "--headless", "--disable-gpu", "--no-sandbox", "--no-first-run", "--hide-scrollbars",
         f"--user-data-dir={profile_dir}", "--enable-logging=stderr", "--v=0", *flags, page.as_uri()],
        capture_output=True, text=True, env=env, timeout=180,
    )


def console_messages(stderr: str) -> list[str]:
    """What the page wrote to the browser's console: script errors, refused loads, logs."""
    return [line for line in stderr.splitlines() if re.search(r":CONSOLE[:(]|Uncaught", line)]


def png_size_and_colours(data: bytes) -> tuple[int, int, int]:
    """Width, height and how many different byte values the pixel rows hold (a blank page has few)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    return width, height, len(set(zlib.decompress(idat)))


def test_the_console_check_sees_errors(tmp_path):
    # The check below is only worth its silence if it hears a faulty page.
    bad = tmp_path / "bad.html"
    bad.write_text("<!DOCTYPE html><html><head><meta charset=utf-8>"
                   "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\"></head>"
                   "<body><img src=\"http://127.0.0.1:9/x.png\"></body></html>")
    noisy = tmp_path / "noisy.html"
    noisy.write_text("<!DOCTYPE html><html><body><script>missing();</script></body></html>")
    heard = console_messages(_browser(bad, "--dump-dom", profile_dir=tmp_path / "b1").stderr)
    assert any("Content Security Policy" in line for line in heard), heard
    heard = console_messages(_browser(noisy, "--dump-dom", profile_dir=tmp_path / "b2").stderr)
    assert any("Uncaught ReferenceError" in line for line in heard), heard


def test_browser_renders_every_card_and_bar_without_console_errors(tmp_path, wide_profile):
    p = dataclasses.replace(wide_profile, columns=wide_profile.columns[:-1] + (
        dataclasses.replace(wide_profile.columns[-1], name=NASTY[0] + NASTY[3]),))
    path = tmp_path / "report.html"
    p.to_html(path)
    run = _browser(path, "--dump-dom", profile_dir=tmp_path / "dom")
    assert run.returncode == 0, run.stderr[-2000:]
    assert console_messages(run.stderr) == []
    dom = parse(run.stdout)
    check_page(dom, p)
    cards = dom.all("article", "card")
    assert len(cards) == len(p.columns) == 100
    histograms = [c for c in p.columns if c.histogram is not None]
    assert len(histograms) > 40
    assert [len(f.all("rect", "bar")) for f in dom.all("figure", "hist")] == [20] * len(histograms)

    shot = tmp_path / "report.png"
    run = _browser(path, f"--screenshot={shot}", "--window-size=1280,2400", profile_dir=tmp_path / "shot")
    assert run.returncode == 0, run.stderr[-2000:]
    assert console_messages(run.stderr) == []
    width, height, colours = png_size_and_colours(shot.read_bytes())
    assert (width, height) == (1280, 2400)
    assert colours > 64  # text, badges and bars, not an empty page


def test_a_column_of_dates_shows_its_range_and_its_histogram_over_time(tmp_path):
    path = tmp_path / "dates.csv"
    days = [f"2024-{1 + d % 12:02d}-{1 + d % 28:02d}" for d in range(300)]
    path.write_text("day,n\n" + "".join(f"{d},{i}\n" for i, d in enumerate(days)))
    p = ostra.profile(path, progress=False)
    assert (p["day"].dates.min, p["day"].dates.max) == (min(days), max(days))
    root = parse(p.to_html())
    check_page(root, p)
    card = root.all("article", "card")[0]
    figures = card.all("figure", "hist")
    assert len(figures) == 1 and len(figures[0].one("svg").all("rect", "bar")) == 20
    assert min(days) in card.text() and max(days) in card.text()
