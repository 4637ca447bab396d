"""Writes the benchmark files: seeded, so every run with the same seed and scale writes the same bytes.

Files (sizes at --scale 1):
  mixed.csv     ~1 GB, 20 columns: 8 floats (2 to 6 decimals), 4 ints, 1 true/false column and 5 short
                strings (ids, names, cities, categories, statuses); `tax` follows `price` and
                `duration_s` follows `score`; about 3 % of the cells are null, half written as an empty
                field and half as NA.
  wide.csv      ~500 MB, 100 float columns driven by a few shared factors, so some of the
                4950 pairs are strongly correlated.
  text.csv      ~500 MB, 10 columns of longer quoted strings that hold commas and, now and then,
                doubled quotes.
  mixed.parquet the rows of mixed.csv as Parquet (needs pyarrow), for the Arrow path.

Wide files for the all-pairs correlation pass, of a fixed shape whatever --scale says (their column
count is the point), drawn from the same factor model as wide.csv:
  wide2000.csv  2,000 float columns x 20,000 rows (~2 million pairs), ~300 MB.
  wide1000n.csv 1,000 float columns x 100,000 rows, 3 % of the cells null (half empty, half NA),
                so no block of rows is complete, ~760 MB.
  wide10000.csv 10,000 float columns x 5,000 rows (~50 million pairs), ~380 MB.
Below --scale 0.01 (the runner's smoke runs) they are written as tiny files of WIDE_TINY's shape.

Rows are built in blocks as a byte matrix with one fixed-width slot per column, where unused bytes are
0; dropping the zero bytes of a whole block at once turns it into CSV text. All formatting is numpy
arithmetic on whole columns, so no Python code runs per value.

Usage: python bench/generate.py [--out DIR] [--scale F] [--seed N] [--only mixed,wide,text] [--jobs N]
"""

from __future__ import annotations

import argparse
import functools
import importlib.util
import itertools
import json
import multiprocessing
import os
import sys
import time
from pathlib import Path

import numpy as np

DEFAULT_OUT = Path(__file__).resolve().parent / "data"
DEFAULT_SEED = 20240501
FILE_NAMES = ("mixed", "wide", "text", "wide2000", "wide1000n", "wide10000")
MANIFEST = "manifest.json"
# Bumped whenever the content of a file changes, so the runner regenerates stale data.
FORMAT_VERSION = 1

TARGET_BYTES = {"mixed": 1_000_000_000, "wide": 500_000_000, "text": 500_000_000}
# Average bytes per row, measured on full-size files; turns a target size into a row count.
ROW_BYTES = {"mixed": 133.15, "wide": 825.1, "text": 602.1}
# Rows per block, so that a block's byte matrix stays around 10 MB.
BLOCK_ROWS = {"mixed": 32768, "wide": 8192, "text": 4096}

# The fixed-shape wide files: columns, rows, share of null cells.
WIDE_CASES = {"wide2000": (2000, 20_000, 0.0), "wide1000n": (1000, 100_000, 0.03), "wide10000": (10_000, 5_000, 0.0)}
# Scales below TINY_SCALE write every wide case at WIDE_TINY (columns, rows) instead.
TINY_SCALE = 0.01
WIDE_TINY = (24, 60)

NULL_RATE = 0.03
# Texts that the profiler and the peers read as null; vocabularies must not produce them by chance.
NULL_LIKE = {"", "?", "na", "n/a", "nan", "null", "none", "#n/a", "true", "false", "yes", "no"}

COMMA, NEWLINE, QUOTE = ord(","), ord("\n"), ord('"')


def _byte_matrix(words: list[str]) -> np.ndarray:
    """Vocabulary as a (len(words), longest) uint8 matrix, padded with zero bytes."""
    encoded = [w.encode() for w in words]
    width = max(len(w) for w in encoded)
    out = np.zeros((len(encoded), width), np.uint8)
    for row_idx, w in enumerate(encoded):
        out[row_idx, : len(w)] = np.frombuffer(w, np.uint8)
    return out


def _syllable_words(syllables: list[str], lengths: tuple[int, ...], capitalise: bool) -> list[str]:
    words = []
    for length in lengths:
        for parts in itertools.product(syllables, repeat=length):
            word = "".join(parts)
            if word.lower() not in NULL_LIKE:
                words.append(word.capitalize() if capitalise else word)
    return words


NAME_SYLLABLES = ["al", "ber", "cam", "dor", "el", "fen", "gal", "hil", "ir", "jon", "ka", "lin",
                  "mar", "nor", "os", "pe", "qui", "ros", "sel", "tam", "ul", "vin", "wen", "yas"]
WORD_SYLLABLES = ["ba", "con", "de", "fi", "gro", "ha", "in", "jo", "ket", "lu", "mo", "ne", "op",
                  "pra", "qua", "ri", "sto", "tre", "un", "vo", "wi", "xe", "ye", "zo", "ar", "est"]
CATEGORIES = ["books", "garden", "toys", "music", "sports", "tools", "food", "health", "auto",
              "beauty", "office", "pets"]
STATUSES = ["new", "active", "paused", "churned", "pending"]
CITIES = ["Amsterdam", "Berlin", "Cairo", "Denver", "Edinburgh", "Florence", "Geneva", "Hanoi",
          "Istanbul", "Jakarta", "Kyoto", "Lima", "Madrid", "Nairobi", "Oslo", "Porto", "Quito",
          "Riga", "Seoul", "Tunis", "Utrecht", "Valencia", "Warsaw", "Xiamen", "Yerevan", "Zagreb",
          "Sao Paulo", "New Delhi", "Cape Town", "Buenos Aires"]


class Block:
    """One block of rows being laid out: a zero-filled byte matrix and a write cursor."""

    def __init__(self, rows: int, width: int):
        self.matrix = np.zeros((rows, width), np.uint8)
        self.col = 0
        self.fields = 0

    def take(self, width: int) -> np.ndarray:
        """The next `width` bytes of every row, as a (rows, width) view."""
        view = self.matrix[:, self.col : self.col + width]
        self.col += width
        return view

    def field(self, width: int) -> np.ndarray:
        """The slot of the next field, after a delimiter when it is not the first."""
        if self.fields:
            self.take(1)[:, 0] = COMMA
        self.fields += 1
        return self.take(width)

    def end_rows(self) -> np.ndarray:
        """Ends every row and returns the block's text: the matrix without its zero bytes."""
        self.take(1)[:, 0] = NEWLINE
        flat = self.matrix.reshape(-1)
        return flat[flat != 0]


def cells_of(slot: np.ndarray, count: int, width: int) -> np.ndarray:
    """A (rows, count * width) slot seen as (rows, count, width), writable in place."""
    assert slot.shape[1] == count * width
    return np.lib.stride_tricks.as_strided(slot, (slot.shape[0], count, width), (slot.strides[0], width, 1))


def write_digits(dest: np.ndarray, values: np.ndarray, zero_pad: bool) -> None:
    """Writes non-negative integers below 10**dest.shape[-1] right-aligned as ASCII into dest, whose
    shape is values.shape + (width,).

    Leading zeros stay as zero bytes (dropped later) unless zero_pad; the last digit is always written.
    """
    width = dest.shape[-1]
    q = values.astype(np.uint32 if width <= 9 else np.uint64).reshape(-1)
    rest = np.empty_like(q)
    # Digits are built position-major, so that each pass writes one contiguous row; they reach dest in
    # one strided copy. Division by a scalar is numpy's fast path.
    digits = np.empty((width, q.size), np.uint8)
    for pos in range(width - 1, -1, -1):
        np.floor_divide(q, 10, out=rest)
        digit = q - rest * 10
        digit += 48
        if not zero_pad and pos != width - 1:
            digit *= q != 0
        digits[pos] = digit
        q, rest = rest, q
    dest[...] = np.moveaxis(digits.reshape((width,) + values.shape), 0, -1)


def write_int(dest: np.ndarray, values: np.ndarray) -> None:
    """Signed integers below 10**(width - 1) in magnitude into dest of shape values.shape + (width,)."""
    dest[..., 0] = np.where(values < 0, ord("-"), 0)
    write_digits(dest[..., 1:], np.abs(values), zero_pad=False)


def write_float(dest: np.ndarray, values: np.ndarray, int_width: int, decimals) -> None:
    """Fixed-point text with exactly `decimals` decimals (an int, or one per column of a 2-D
    `values`) into dest of shape values.shape + (2 + int_width + max decimals,). Values are clipped
    to fit int_width digits before the point."""
    decimals = np.asarray(decimals)
    most = int(decimals.max())
    scale = (10 ** decimals).astype(np.uint64)
    limit = 10**int_width - 1
    scaled = np.rint(np.abs(np.clip(values, -limit, limit)) * scale).astype(np.uint64)
    scaled = np.minimum(scaled, np.uint64(limit) * scale + scale - np.uint64(1))
    whole = scaled // scale
    dest[..., 0] = np.where((values < 0) & (scaled > 0), ord("-"), 0)
    write_digits(dest[..., 1 : 1 + int_width], whole, zero_pad=False)
    dest[..., 1 + int_width] = ord(".")
    # Fractions are written left-aligned in `most` digits; the unused tail of a shorter one is blanked.
    fraction = (scaled - whole * scale) * (10 ** (most - decimals)).astype(np.uint64)
    write_digits(dest[..., 2 + int_width :], fraction, zero_pad=True)
    if decimals.ndim:
        dest[..., 2 + int_width :] *= np.arange(most) < decimals[:, None]


def put_int(block: Block, values: np.ndarray, width: int) -> np.ndarray:
    """Signed integers of up to `width` digits as the block's next field; returns its slot."""
    slot = block.field(width + 1)
    write_int(slot, values)
    return slot


def put_float(block: Block, values: np.ndarray, int_width: int, decimals: int) -> np.ndarray:
    slot = block.field(2 + int_width + decimals)
    write_float(slot, values, int_width, decimals)
    return slot


def put_words(block: Block, vocab: np.ndarray, idx: np.ndarray) -> np.ndarray:
    slot = block.field(vocab.shape[1])
    slot[:] = vocab[idx]
    return slot


def put_nulls(rng: np.random.Generator, slot: np.ndarray, rate: float) -> None:
    """Blanks about `rate` of the slot's cells: half become an empty field, half the text NA."""
    n = slot.shape[0]
    is_null = rng.random(n) < rate
    as_na = rng.random(n) < 0.5
    slot[is_null] = 0
    na_rows = is_null & as_na
    slot[na_rows, 0] = ord("N")
    slot[na_rows, 1] = ord("A")


# --- mixed -------------------------------------------------------------------------------------

MIXED_COLUMNS = ["customer_id", "name", "city", "category", "status", "price", "tax", "quantity",
                 "latitude", "longitude", "score", "duration_s", "ratio", "weight_kg", "age",
                 "growth", "balance_delta", "discount", "is_active", "rating"]


class MixedVocab:
    def __init__(self):
        self.names = _byte_matrix(_syllable_words(NAME_SYLLABLES, (2, 3), capitalise=True))
        self.cities = _byte_matrix(CITIES)
        self.categories = _byte_matrix(CATEGORIES)
        self.statuses = _byte_matrix(STATUSES)
        self.bools = _byte_matrix(["false", "true"])


def mixed_block(rng: np.random.Generator, n: int, vocab: MixedVocab) -> np.ndarray:
    block = Block(n, 260)
    ids = block.field(9)
    ids[:, 0] = ord("C")
    write_digits(ids[:, 1:], rng.integers(0, 10**8, n), zero_pad=True)
    # Zipf-like city weights, so the distinct counts and frequencies are not uniform.
    city_weights = 1.0 / np.arange(1, len(vocab.cities) + 1)
    # The list is built in order, so the random draws keep their order; tax follows price.
    slots = [
        ids,
        put_words(block, vocab.names, rng.integers(0, len(vocab.names), n)),
        put_words(block, vocab.cities, rng.choice(len(vocab.cities), n, p=city_weights / city_weights.sum())),
        put_words(block, vocab.categories, rng.integers(0, len(vocab.categories), n)),
        put_words(block, vocab.statuses, rng.integers(0, len(vocab.statuses), n)),
        put_float(block, price := rng.lognormal(3.0, 1.0, n), 6, 2),
        put_float(block, price * 0.19 + rng.normal(0.0, 1.0, n), 5, 2),
        put_int(block, rng.integers(1, 100, n), 2),
        put_float(block, rng.uniform(-60.0, 70.0, n), 2, 6),
        put_float(block, rng.uniform(-180.0, 180.0, n), 3, 6),
        put_float(block, score := rng.normal(50.0, 15.0, n), 3, 3),
        put_int(block, np.rint(score * 12.0 + rng.normal(0.0, 90.0, n)).astype(np.int64), 5),
        put_float(block, rng.uniform(0.0, 1.0, n), 1, 4),
        put_float(block, rng.gamma(2.0, 3.5, n), 3, 3),
        put_int(block, rng.integers(18, 91, n), 2),
        put_float(block, rng.normal(0.0, 0.05, n), 1, 5),
        put_int(block, rng.normal(0.0, 2500.0, n).astype(np.int64), 6),
        put_float(block, rng.beta(2.0, 8.0, n) * 100.0, 3, 2),
        put_words(block, vocab.bools, (rng.random(n) < 0.62).astype(np.int64)),
        put_float(block, rng.triangular(1.0, 4.2, 5.0, n), 1, 6),
    ]
    assert len(slots) == len(MIXED_COLUMNS)
    for slot in slots:
        put_nulls(rng, slot, NULL_RATE)
    return block.end_rows()


# --- wide --------------------------------------------------------------------------------------

WIDE_COLUMNS = [f"x{i:03d}" for i in range(100)]
WIDE_FACTORS = 6


class WideModel:
    """Each column is a mix of a few shared factors plus noise, at its own scale and precision;
    `null_rate` of the cells are null."""

    def __init__(self, rng: np.random.Generator, ncols: int = len(WIDE_COLUMNS), null_rate: float = 0.0):
        self.null_rate = null_rate
        self.loadings = np.zeros((WIDE_FACTORS, ncols))
        home = rng.integers(0, WIDE_FACTORS, ncols)
        self.loadings[home, np.arange(ncols)] = rng.uniform(0.5, 1.5, ncols) * rng.choice([-1.0, 1.0], ncols)
        self.loadings += rng.normal(0.0, 0.2, (WIDE_FACTORS, ncols))
        self.noise = rng.uniform(0.1, 1.5, ncols)
        self.scale = 10.0 ** rng.uniform(-1.0, 3.0, ncols)
        self.decimals = 2 + np.arange(ncols) % 5


def wide_block(rng: np.random.Generator, n: int, model: WideModel) -> np.ndarray:
    ncols = model.loadings.shape[1]
    factors = rng.standard_normal((n, WIDE_FACTORS))
    values = (factors @ model.loadings + rng.standard_normal((n, ncols)) * model.noise) * model.scale
    int_width, most = 5, int(model.decimals.max())
    # All columns are formatted at once: each cell is the value and one byte for the delimiter,
    # blanked after the last column, where end_rows puts the line end.
    cell_width = 3 + int_width + most
    block = Block(n, ncols * cell_width + 1)
    cells = cells_of(block.take(ncols * cell_width), ncols, cell_width)
    write_float(cells[:, :, :-1], values, int_width, model.decimals)
    if model.null_rate > 0.0:
        # Half of the null cells are empty fields, half the text NA, as in mixed.csv.
        is_null = rng.random((n, ncols)) < model.null_rate
        as_na = is_null & (rng.random((n, ncols)) < 0.5)
        cells[is_null] = 0
        cells[as_na, 0] = ord("N")
        cells[as_na, 1] = ord("A")
    cells[:, :-1, -1] = COMMA
    return block.end_rows()


# --- text --------------------------------------------------------------------------------------

# Column name, fewest and most words per value.
TEXT_COLUMNS = [("title", 2, 6), ("summary", 6, 16), ("address", 3, 7), ("comment", 4, 20),
                ("author", 2, 3), ("tags", 3, 8), ("review", 8, 18), ("location", 2, 5),
                ("note", 3, 10), ("description", 6, 14)]
COMMA_RATE = 0.18


class TextVocab:
    def __init__(self):
        words = _syllable_words(WORD_SYLLABLES, (1, 2, 3), capitalise=False)
        # One of the ~2000 words carries doubled quotes, so escaped quotes occur now and then.
        words = words[::9][:2000] + ['""quoted""']
        self.words = _byte_matrix(words)


def text_block(rng: np.random.Generator, n: int, vocab: TextVocab) -> np.ndarray:
    word_width = vocab.words.shape[1]
    max_words = max(hi for _, _, hi in TEXT_COLUMNS)
    block = Block(n, len(TEXT_COLUMNS) * (3 + max_words * (word_width + 2)) + 1)
    for _, lo, hi in TEXT_COLUMNS:
        count = rng.integers(lo, hi + 1, n)
        ids = rng.integers(0, len(vocab.words), (n, hi))
        commas = rng.random((n, hi)) < COMMA_RATE
        slot = block.field(2 + hi * (word_width + 2))
        slot[:, 0] = QUOTE
        slot[:, -1] = QUOTE
        # Each word cell is the word, then a comma or nothing, then a space; a word past the value's
        # count is blanked, and the last word of a value has nothing after it.
        cells = cells_of(slot[:, 1:-1], hi, word_width + 2)
        cells[:, :, :word_width] = vocab.words[ids]
        cells[count[:, None] <= np.arange(hi)] = 0
        follows = count[:, None] > np.arange(1, hi + 1)
        cells[:, :, word_width] = np.where(follows & commas, COMMA, 0)
        cells[:, :, word_width + 1] = np.where(follows, ord(" "), 0)
    return block.end_rows()


# --- driver ------------------------------------------------------------------------------------


def wide_shape(name: str, scale: float) -> tuple[int, int]:
    """Columns and rows of a fixed-shape wide file at `scale` (tiny below TINY_SCALE)."""
    columns, rows, _ = WIDE_CASES[name]
    return WIDE_TINY if scale < TINY_SCALE else (columns, rows)


def _header(name: str, scale: float) -> bytes:
    if name == "mixed":
        cols = MIXED_COLUMNS
    elif name == "wide":
        cols = WIDE_COLUMNS
    elif name in WIDE_CASES:
        cols = [f"c{i:05d}" for i in range(wide_shape(name, scale)[0])]
    else:
        cols = [c for c, _, _ in TEXT_COLUMNS]
    return (",".join(cols) + "\n").encode()


def row_count(name: str, scale: float) -> int:
    if name in WIDE_CASES:
        return wide_shape(name, scale)[1]
    return max(1, round(TARGET_BYTES[name] * scale / ROW_BYTES[name]))


def _block_rows(name: str, scale: float) -> int:
    if name in WIDE_CASES:
        # About 10 MB of text per block, at some 12 bytes a cell.
        return max(1, 10_000_000 // (12 * wide_shape(name, scale)[0]))
    return BLOCK_ROWS[name]


@functools.lru_cache(maxsize=None)
def _file_context(name: str, seed: int, scale: float):
    """What every block of a file shares: its vocabulary, or the wide files' factor model."""
    if name == "mixed":
        return MixedVocab()
    if name == "wide":
        return WideModel(np.random.default_rng([seed, FILE_NAMES.index(name)]))
    if name in WIDE_CASES:
        return WideModel(np.random.default_rng([seed, FILE_NAMES.index(name)]), wide_shape(name, scale)[0],
                         WIDE_CASES[name][2])
    return TextVocab()


def block_bytes(name: str, seed: int, block_idx: int, rows: int, scale: float = 1.0) -> np.ndarray:
    """The text of one block. Each block has its own seed, so blocks can be built in any process
    and in any order and the file is still the same bytes. `scale` matters to the wide cases only,
    as the switch to their tiny shape."""
    rng = np.random.default_rng([seed, FILE_NAMES.index(name), block_idx])
    build = {"mixed": mixed_block, "text": text_block}.get(name, wide_block)
    return build(rng, rows, _file_context(name, seed, scale if name in WIDE_CASES else 1.0))


def _block_job(job: tuple[str, int, int, int, float]) -> bytes:
    return block_bytes(*job).tobytes()


def write_csv(name: str, path: Path, scale: float, seed: int, jobs: int) -> int:
    """Writes one file with `jobs` processes; returns its row count."""
    rows = row_count(name, scale)
    step = _block_rows(name, scale)
    work = [(name, seed, block_idx, min(step, rows - start), scale)
            for block_idx, start in enumerate(range(0, rows, step))]
    tmp = path.with_suffix(".tmp")
    with open(tmp, "wb") as f:
        f.write(_header(name, scale))
        if jobs <= 1 or len(work) == 1:
            for job in work:
                f.write(block_bytes(*job).data)
        else:
            with multiprocessing.Pool(jobs) as pool:
                for text in pool.imap(_block_job, work):
                    f.write(text)
    tmp.replace(path)
    return rows


def has_pyarrow() -> bool:
    return importlib.util.find_spec("pyarrow") is not None


PARQUET_ROW_GROUP = 1 << 20


def write_parquet(csv_path: Path, parquet_path: Path) -> bool:
    """Converts a CSV file to Parquet with pyarrow, streaming, in row groups of PARQUET_ROW_GROUP
    rows; False when pyarrow is missing."""
    try:
        import pyarrow as pa
        import pyarrow.csv as pacsv
        import pyarrow.parquet as pq
    except ImportError:
        return False
    convert = pacsv.ConvertOptions(null_values=["", "NA"], strings_can_be_null=True)
    # A 16 MB first block holds enough rows to fix every column's type.
    reader = pacsv.open_csv(csv_path, read_options=pacsv.ReadOptions(block_size=1 << 24),
                            convert_options=convert)
    tmp = parquet_path.with_suffix(".tmp")
    with pq.ParquetWriter(tmp, reader.schema) as writer:
        pending = pa.Table.from_batches([], reader.schema)
        for batch in reader:
            pending = pa.concat_tables([pending, pa.Table.from_batches([batch])])
            while pending.num_rows >= PARQUET_ROW_GROUP:
                writer.write_table(pending.slice(0, PARQUET_ROW_GROUP))
                pending = pending.slice(PARQUET_ROW_GROUP)
        if pending.num_rows:
            writer.write_table(pending)
    tmp.replace(parquet_path)
    return True


def read_manifest(out: Path) -> dict:
    try:
        return json.loads((out / MANIFEST).read_text())
    except (OSError, ValueError):
        return {}


def generate(out: Path, scale: float, seed: int, only: list[str], jobs: int = 1, quiet: bool = False) -> dict:
    """Writes the files in `only` to `out` and records them in out/manifest.json; returns the manifest."""
    out.mkdir(parents=True, exist_ok=True)
    manifest = read_manifest(out)
    if manifest.get("version") != FORMAT_VERSION:
        manifest = {"version": FORMAT_VERSION, "files": {}}
    for name in only:
        csv_path = out / f"{name}.csv"
        started = time.perf_counter()
        rows = write_csv(name, csv_path, scale, seed, jobs)
        entry = {"scale": scale, "seed": seed, "rows": rows, "bytes": csv_path.stat().st_size}
        if not quiet:
            print(f"{csv_path}: {rows} rows, {entry['bytes'] / 1e6:.1f} MB "
                  f"in {time.perf_counter() - started:.1f} s", file=sys.stderr, flush=True)
        manifest["files"][name] = entry
        if name == "mixed":
            parquet_path = out / "mixed.parquet"
            started = time.perf_counter()
            entry["parquet"] = write_parquet(csv_path, parquet_path)
            if not quiet:
                if entry["parquet"]:
                    print(f"{parquet_path}: {parquet_path.stat().st_size / 1e6:.1f} MB "
                          f"in {time.perf_counter() - started:.1f} s", file=sys.stderr, flush=True)
                else:
                    print("pyarrow is not installed: mixed.parquet not written", file=sys.stderr, flush=True)
        (out / MANIFEST).write_text(json.dumps(manifest, indent=2) + "\n")
    return manifest


def parse_only(text: str) -> list[str]:
    names = [n.strip() for n in text.split(",") if n.strip()]
    unknown = [n for n in names if n not in FILE_NAMES]
    if unknown or not names:
        raise argparse.ArgumentTypeError(f"expected names from {','.join(FILE_NAMES)}, found {text!r}")
    return names


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Write the seeded benchmark files.")
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT, help="directory for the files (default bench/data)")
    parser.add_argument("--scale", type=float, default=1.0, help="size factor; 1.0 writes ~1 GB + 2 x ~500 MB")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--only", type=parse_only, default=list(FILE_NAMES), help="comma-separated subset of " + ",".join(FILE_NAMES))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="processes building blocks (default: one per CPU); the bytes do not depend on it")
    args = parser.parse_args(argv)
    if args.scale <= 0:
        parser.error(f"--scale: expected a positive factor, found {args.scale}")
    generate(args.out, args.scale, args.seed, args.only, args.jobs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
