"""Quantiles, histograms, frequent values, zeros and negatives, and dates: each checked
against an independent computation (numpy, collections.Counter, datetime.fromisoformat), on
CSV files at every range count and on Arrow tables in several batch splits."""

from __future__ import annotations

import datetime
import math
from collections import Counter

import numpy as np
import pyarrow as pa
import pytest

import kelvo_core
import ostra
from ostra.result import QUANTILE_SHARES, result_from_core

RANGES = (1, 2, 3, 8)
SPLITS = ((1,), (3,), (7, 1, 1, 5))  # a table cut into batches of these relative sizes


def csv_profiles(path):
    """The profile of a CSV file at every range count."""
    return [result_from_core(*kelvo_core._scan_csv(path, ranges, extended=True)) for ranges in RANGES]


def arrow_profiles(table):
    """The profile of `table` handed over in batches of several splits."""
    out = []
    for split in SPLITS:
        n = table.num_rows
        bounds = np.cumsum([0] + [round(n * s / sum(split)) for s in split])
        bounds[-1] = n
        batches = [b for lo, hi in zip(bounds, bounds[1:]) for b in table.slice(lo, hi - lo).to_batches()]
        out.append(ostra.profile(pa.Table.from_batches(batches, table.schema), show_progress=False))
    return out


def write_numbers(write_csv, values, name="x"):
    return write_csv(name + "\n" + "".join(f"{v!r}\n" if isinstance(v, float) else f"{v}\n" for v in values))


def rank_error(sorted_values, q, v):
    """How far share q lies outside the shares of the ranks value v holds in the data."""
    n = len(sorted_values)
    below = np.searchsorted(sorted_values, v, side="left") / n
    upto = np.searchsorted(sorted_values, v, side="right") / n
    return 0.0 if below <= q <= upto else min(abs(q - below), abs(q - upto))


DISTRIBUTIONS = {
    "lognormal": lambda rng, n: rng.lognormal(0.0, 2.0, n),
    "pareto": lambda rng, n: rng.pareto(0.8, n) * 1e3,
    "bimodal": lambda rng, n: np.where(rng.random(n) < 0.3, rng.normal(-50, 1, n), rng.normal(400, 30, n)),
    "constant": lambda rng, n: np.full(n, 7.25),
    "integers": lambda rng, n: rng.integers(-1000, 1000, n).astype(float),
}


@pytest.mark.parametrize("dist", DISTRIBUTIONS)
def test_quantiles_and_histogram_are_exact_on_small_columns(write_csv, dist):
    values = DISTRIBUTIONS[dist](np.random.default_rng(5), 3000)
    values = np.round(values, 6)
    path = write_numbers(write_csv, values.tolist())
    table = pa.table({"x": values})
    for p in csv_profiles(path) + arrow_profiles(table):
        c = p["x"]
        assert c.quantiles_exact is True
        assert [q.q for q in c.quantiles] == list(QUANTILE_SHARES)
        want = np.quantile(values, QUANTILE_SHARES)
        assert [q.value for q in c.quantiles] == pytest.approx(want.tolist(), rel=1e-15, abs=1e-12)
        assert c.median == pytest.approx(np.median(values), rel=1e-15)
        if dist == "constant":
            assert c.histogram is None
            continue
        assert (c.histogram.edges[0], c.histogram.edges[-1]) == (values.min(), values.max())
        assert len(c.histogram.counts) == 20
        assert list(c.histogram.counts) == np.histogram(values, bins=np.array(c.histogram.edges))[0].tolist()


@pytest.mark.parametrize("dist", ["lognormal", "pareto", "bimodal", "integers"])
def test_quantiles_of_large_columns_are_within_one_percent_of_rank(write_csv, dist):
    values = np.round(DISTRIBUTIONS[dist](np.random.default_rng(11), 200_000), 4)
    ordered = np.sort(values)
    path = write_numbers(write_csv, values.tolist())
    for p in csv_profiles(path) + arrow_profiles(pa.table({"x": values})):
        c = p["x"]
        assert c.quantiles_exact is False
        errors = [rank_error(ordered, q.q, q.value) for q in c.quantiles]
        assert max(errors) <= 0.01, errors
        assert (c.quantiles[0].value, c.quantiles[-1].value) == (ordered[0], ordered[-1])
        # Bins hold what the values between their edges are, up to the sketch's rank error at each edge.
        exact = np.histogram(values, bins=np.array(c.histogram.edges))[0]
        assert sum(c.histogram.counts) == len(values)
        assert np.abs(np.array(c.histogram.counts) - exact).max() <= 0.02 * len(values)


def test_frequent_values_match_a_counter(write_csv):
    rng = np.random.default_rng(2)
    words = [f"w{int(k)}" for k in rng.zipf(1.6, 5000) if k < 600]
    ints = [int(k) for k in rng.zipf(1.4, len(words)) % 300]
    path = write_csv("word,n\n" + "".join(f"{w},{i}\n" for w, i in zip(words, ints)))
    table = pa.table({"word": words, "n": ints})
    for p in csv_profiles(path) + arrow_profiles(table):
        for name, data in (("word", words), ("n", [str(i) for i in ints])):
            c = p[name]
            counts = Counter(data)
            assert (c.distinct_count, c.top_values_error) == (len(counts), 0)
            got = [(v.value, v.count) for v in c.top_values]
            assert len(got) == 10
            assert all(counts[value] == count for value, count in got)
            # The ten largest counts, whichever of the tied values fill the last places.
            assert [n for _, n in got] == sorted(counts.values(), reverse=True)[:10]
            assert [v.share for v in c.top_values] == [n / len(data) for _, n in got]


def test_frequent_values_past_the_sketch_keep_their_bound(write_csv):
    rng = np.random.default_rng(4)
    keys = rng.zipf(1.3, 120_000)
    words = [f"k{int(k)}" for k in keys]
    path = write_csv("k\n" + "\n".join(words) + "\n")
    counts = Counter(words)
    assert len(counts) > 2000
    for p in csv_profiles(path) + arrow_profiles(pa.table({"k": words})):
        c = p["k"]
        assert c.distinct_count is None and c.top_values_error > 0
        for v in c.top_values:
            assert v.count <= counts[v.value] <= v.count + c.top_values_error
        true_top = [w for w, n in counts.most_common(10) if n > 2 * c.top_values_error]
        assert set(true_top) <= {v.value for v in c.top_values}


def test_zeros_negatives_and_values_that_are_not_finite(write_csv):
    text = "f,i,s\n" + "".join(f"{f},{i},{s}\n" for f, i, s in [
        ("0.0", "0", "a"), ("-0.0", "-3", "b"), ("-1.5", "4", "0"), ("inf", "0", ""), ("-inf", "-1", "a"),
        ("", "", "c"), ("2.5", "7", "d"), ("", "0", "e")])
    f_values = [0.0, -0.0, -1.5, math.inf, -math.inf, math.nan, 2.5, None]
    i_values = [0, -3, 4, 0, -1, None, 7, 0]
    table = pa.table({"f": f_values, "i": i_values, "s": ["a", "b", "0", "", "a", "c", "d", "e"]})
    finite = [0.0, -0.0, -1.5, 2.5]
    for p in csv_profiles(write_csv(text)) + arrow_profiles(table):
        f, i, s = p.columns
        assert (f.type_str, i.type_str, s.type_str) == ("float", "int", "str")
        nan = 1 if p.file_name.startswith("<") else 0  # a CSV file's "nan"-like text is no value
        assert (f.zeros, f.negatives, f.nan_count, f.infinite_count) == (2, 2, nan, 2)
        assert (i.zeros, i.negatives, i.nan_count, i.infinite_count) == (3, 2, None, None)
        assert i.zeros_pct == pytest.approx(100 * 3 / 7)
        assert (s.zeros, s.negatives, s.quantiles, s.histogram) == (None, None, None, None)
        # Quantiles and histograms are of the finite values.
        assert [q.value for q in f.quantiles] == pytest.approx(np.quantile(finite, QUANTILE_SHARES))
        assert sum(f.histogram.counts) == 4
        assert f.iqr == pytest.approx(np.quantile(finite, 0.75) - np.quantile(finite, 0.25))


def utc_naive(text):
    t = datetime.datetime.fromisoformat(text)
    return t.astimezone(datetime.timezone.utc).replace(tzinfo=None) if t.tzinfo else t


DATES = ["2024-02-29", "1999-12-31T23:59:59", "2024-03-01 04:05:06.123456", "2030-01-01T00:00:00Z",
         "2024-03-01T08:00:00+05:30", "2024-03-01T08:00-0130", "1970-01-01T00:00:00.5", "2001-09-09T01:46:40,25"]


def test_text_of_iso_dates_is_summarised_over_time(write_csv):
    values = DATES * 40
    path = write_csv("d,e\n" + "".join(f"{d},{d if k else 'soon'}\n" for k, d in enumerate(values)))
    instants = sorted(utc_naive(d) for d in values)
    for p in csv_profiles(path) + arrow_profiles(pa.table({"d": values, "e": ["soon"] + values[1:]})):
        d, e = p["d"], p["e"]
        assert d.type_str == "str" and e.type_str == "str"
        assert (d.dates.min, d.dates.max) == (instants[0].isoformat(), instants[-1].isoformat())
        assert e.dates is None  # one value that is not a date
        seconds = [(t - datetime.datetime(1970, 1, 1)) / datetime.timedelta(seconds=1) for t in instants]
        edges = np.array(d.dates.histogram.edges)
        assert list(d.dates.histogram.counts) == np.histogram(seconds, bins=edges)[0].tolist()


@pytest.mark.parametrize("text, ok", [
    ("2023-02-29", False), ("2024-13-01", False), ("2024-01-01T24:00", False), ("2024-01-01T", False),
    ("2024-01-01T10:61", False), ("2024-1-01", False), ("20240101", False), ("2024-01-01T10:00:00.", False),
    ("2024-01-01T10:00+25:00", False), ("2024-01-01x10:00", False), ("0001-01-01", True),
    ("9999-12-31T23:59:59.999999", True), ("2024-06-01t10:00:00z", True), ("2024-06-01T10+02", True),
])
def test_what_counts_as_a_date(write_csv, text, ok):
    p = ostra.profile(write_csv(f"d\n{text}\n2024-05-05\n"))
    if not ok:
        assert p["d"].dates is None
        return
    first, second = utc_naive(text.upper()), utc_naive("2024-05-05")
    write = (lambda t: t.isoformat()) if len(text) > 10 else (lambda t: t.date().isoformat())
    assert (p["d"].dates.min, p["d"].dates.max) == (write(min(first, second)), write(max(first, second)))


def test_dates_only_give_dates_and_times_give_timestamps(write_csv):
    p = ostra.profile(write_csv("a,b\n2024-01-02,2024-01-02\n2024-01-05,2024-01-05T06:00\n"))
    assert (p["a"].dates.min, p["a"].dates.max) == ("2024-01-02", "2024-01-05")
    assert (p["b"].dates.min, p["b"].dates.max) == ("2024-01-02T00:00:00", "2024-01-05T06:00:00")


def test_extended_false_leaves_the_extras_out(write_csv):
    path = write_csv("a,b\n1,x\n2,2024-01-01\n")
    plain, full = ostra.profile(path, extended=False), ostra.profile(path)
    for c in plain.columns:
        assert all(getattr(c, f) is None for f in ("quantiles", "histogram", "top_values", "zeros", "dates",
                                                   "distinct_count"))
    assert full["a"].quantiles is not None and full["b"].top_values is not None
    # The core's own fields are the same either way.
    assert [c.to_dict()["mean"] for c in plain.columns] == [c.to_dict()["mean"] for c in full.columns]
    with pytest.raises(TypeError, match="extended"):
        ostra.profile(path, extended=1)


def test_long_text_values_are_cut_and_marked(write_csv):
    long = "é" * 200  # 400 bytes; the cut falls inside a character or not, the text stays valid
    p = ostra.profile(write_csv(f"t\n{long}\n{long}\nshort\n"))
    top = p["t"].top_values
    assert top[0].count == 2 and top[0].value.endswith("…") and set(top[0].value[:-1]) == {"é"}
    assert top[1].value == "short"


def test_max_pairs_keeps_the_strongest_pairs_with_their_rows(write_csv):
    rows = [(i, 2 * i + (i % 3), -i + (i % 7) * 0.5, i % 5) for i in range(60)]
    path = write_csv("a,b,c,d\n" + "".join(",".join(map(str, r)) + "\n" for r in rows))
    every = ostra.profile(path)
    assert len(every.correlations) >= 3
    strongest = sorted(every.correlations, key=lambda c: -abs(c.r))
    for n in (0, 1, 2, 10):
        kept = ostra.profile(path, max_pairs=n).correlations
        assert [(c.col_a, c.col_b, c.rows) for c in kept] == [(c.col_a, c.col_b, c.rows) for c in strongest[:n]]
    assert all(c.rows == 60 for c in every.correlations)
    with pytest.raises(ValueError, match="max_pairs must be at least 0"):
        ostra.profile(path, max_pairs=-1)
    with pytest.raises(TypeError, match="max_pairs must be an int"):
        ostra.profile(path, max_pairs=True)
