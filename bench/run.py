"""Times kelvo_core.profile and ostra.profile (with its quantiles, histograms and frequent values,
and without: ostra-basic) against DuckDB, polars and pandas on the benchmark files, ostra.profile
on Parquet against pyarrow's plain read, and ostra.profile on the gzip of the mixed file against the
decompressor alone.

    python bench/run.py               full run on bench/data (written first when missing or stale)
    python bench/run.py --smoke       tiny files in a temporary directory, every tool once

Every measurement is a fresh process (bench/measure.py), so its peak RSS is its own. Rounds are
interleaved: each round runs every tool once in turn, the first round is a warm-up that is not
counted, and the table shows the median of the counted rounds. `cat FILE > /dev/null` is the
bandwidth reference: how fast the bytes can be read at all.

The ratio column is the reference tool's speed over this row's speed (this row's time over the
reference's time): 3.0x means the reference is three times faster than this row. "over import" is
the peak RSS minus that of a process that only imported the tool's library.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

from measure import RESULT_MARK  # noqa: E402

try:
    import generate  # noqa: E402
except ImportError as exc:  # numpy writes the files; everything else here is the standard library
    sys.exit(f"bench/run.py needs numpy to write its files ({exc}); "
             "pip install numpy, or the project's bench extra")

MEASURE = str(BENCH_DIR / "measure.py")
SMOKE_SCALE = 0.001

# File, its reference tool, the tools timed on it. ostra computes quantiles, histograms and
# frequent values too (as DuckDB's SUMMARIZE and polars' describe compute quantiles);
# ostra-basic leaves them out, as kelvo_core does.
CSV_TOOLS = ["cat", "kelvo_core", "ostra", "ostra-basic", "duckdb", "polars", "pandas"]
# The fixed-shape wide files time the all-pairs correlation pass, which the peers' summaries
# do not have.
WIDE_TOOLS = ["cat", "kelvo_core"]
SUITES = [
    ("mixed.csv", "kelvo_core", CSV_TOOLS),
    ("wide.csv", "kelvo_core", CSV_TOOLS),
    ("text.csv", "kelvo_core", CSV_TOOLS),
    ("mixed.parquet", "ostra", ["ostra", "pyarrow"]),
    # The decompressor's own pace: zcat to /dev/null, and Python's gzip module reading to the end.
    ("mixed.csv.gz", "ostra", ["ostra", "zcat", "python-gzip"]),
    ("wide2000.csv", "kelvo_core", WIDE_TOOLS),
    ("wide1000n.csv", "kelvo_core", WIDE_TOOLS),
    ("wide10000.csv", "kelvo_core", WIDE_TOOLS),
]
GZIP_LEVEL = 6


@dataclass
class Run:
    seconds: float | None = None
    peak_rss_mb: float | None = None
    error: str | None = None
    missing: bool = False
    version: str | None = None


@dataclass
class ToolResult:
    name: str
    seconds: list[float] = field(default_factory=list)
    peak_rss_mb: list[float] = field(default_factory=list)
    error: str | None = None


def _run_command(command: str, path: Path, timeout: float) -> Run:
    """Times `command path > /dev/null` (cat, zcat). Its peak RSS is left out: only a process that
    reads its own high-water mark reports it free of the runner's, and these are small anyway."""
    program = shutil.which(command)
    if program is None:
        return Run(error=f"{command} is not available on this platform", missing=True)
    with open(os.devnull, "wb") as sink:
        started = time.perf_counter()
        try:
            code = subprocess.run([program, str(path)], stdout=sink, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return Run(error=f"timed out after {timeout:.0f} s")
        seconds = time.perf_counter() - started
    if code != 0:
        return Run(error=f"{command} exited with {code}")
    return Run(seconds=seconds)


def run_tool(tool: str, target: str, timeout: float) -> Run:
    """One measurement of `tool` on `target` (a path, or "--import" for the import baseline)."""
    if tool in ("cat", "zcat"):
        if target == "--import":
            return Run()
        return _run_command(tool, Path(target), timeout)
    try:
        proc = subprocess.run([sys.executable, MEASURE, tool, target], capture_output=True,
                              text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return Run(error=f"timed out after {timeout:.0f} s")
    report = None
    for line in reversed(proc.stdout.splitlines()):
        if line.startswith(RESULT_MARK):
            report = json.loads(line[len(RESULT_MARK):])
            break
    if report is None:
        tail = (proc.stderr.strip().splitlines() or [f"exit status {proc.returncode}"])[-1]
        return Run(error=f"crashed: {tail}")
    return Run(seconds=report.get("seconds"), peak_rss_mb=report.get("peak_rss_mb"),
               error=report.get("error"), missing=bool(report.get("missing")), version=report.get("version"))


def measure_file(path: Path, tools: list[str], warmup: int, repeat: int, timeout: float,
                 progress: bool) -> list[ToolResult]:
    results = {tool: ToolResult(tool) for tool in tools}
    for round_idx in range(warmup + repeat):
        counted = round_idx >= warmup
        if progress:
            label = f"round {round_idx - warmup + 1}/{repeat}" if counted else "warm-up"
            print(f"  {path.name}: {label}", file=sys.stderr, flush=True)
        for tool in tools:
            result = results[tool]
            if result.error is not None:
                continue
            run = run_tool(tool, str(path), timeout)
            if run.error is not None:
                result.error = ("skipped: " if run.missing else "failed: ") + run.error
            elif counted:
                result.seconds.append(run.seconds)
                if run.peak_rss_mb is not None:
                    result.peak_rss_mb.append(run.peak_rss_mb)
    return [results[tool] for tool in tools]


def _fmt(value: float | None, digits: int) -> str:
    return "-" if value is None else f"{value:.{digits}f}"


def format_table(title: str, size_bytes: int, rows: int, reference: str, results: list[ToolResult],
                 import_rss: dict[str, float | None]) -> str:
    """One row per tool; MB/s is `size_bytes` (for a compressed file, its CSV text) over the median."""
    ref = next((r for r in results if r.name == reference and r.seconds), None)
    ref_median = statistics.median(ref.seconds) if ref else None
    table = [["tool", "median s", "min-max s", "MB/s", "Mrows/s", f"vs {reference}", "peak RSS MB",
              "over import MB"]]
    notes = []
    for result in results:
        if not result.seconds:
            notes.append(f"  {result.name}: {result.error or 'no counted runs'}")
            continue
        median = statistics.median(result.seconds)
        peak = max(result.peak_rss_mb) if result.peak_rss_mb else None
        base = import_rss.get(result.name)
        table.append([
            result.name,
            f"{median:.3f}",
            f"{min(result.seconds):.3f}-{max(result.seconds):.3f}",
            f"{size_bytes / 1e6 / median:.1f}",
            f"{rows / 1e6 / median:.2f}",
            f"{median / ref_median:.2f}x" if ref_median else "-",
            _fmt(peak, 1),
            _fmt(peak - base, 1) if peak is not None and base is not None else "-",
        ])
        if result.error is not None:
            notes.append(f"  {result.name}: {result.error} (after {len(result.seconds)} counted runs)")
    widths = [max(len(row[i]) for row in table) for i in range(len(table[0]))]
    lines = [title] + ["  ".join(cell.ljust(w) if i == 0 else cell.rjust(w)
                                 for i, (cell, w) in enumerate(zip(row, widths))) for row in table]
    return "\n".join(lines + notes)


def ensure_data(data_dir: Path, scale: float, seed: int, names: list[str]) -> dict:
    """Writes the files that are missing or were written with other settings; returns the manifest."""
    manifest = generate.read_manifest(data_dir)
    stale = []
    for name in names:
        entry = manifest.get("files", {}).get(name) if manifest.get("version") == generate.FORMAT_VERSION else None
        csv_path = data_dir / f"{name}.csv"
        if (entry is None or entry["scale"] != scale or entry["seed"] != seed
                or entry["rows"] != generate.row_count(name, scale)
                or not csv_path.is_file() or csv_path.stat().st_size != entry["bytes"]
                or (name == "mixed" and not (data_dir / "mixed.parquet").is_file() and generate.has_pyarrow())):
            stale.append(name)
    if stale:
        print(f"writing {', '.join(stale)} to {data_dir} (scale {scale}, seed {seed})", file=sys.stderr, flush=True)
        manifest = generate.generate(data_dir, scale, seed, stale, jobs=os.cpu_count() or 1)
    if "mixed" in names:
        ensure_gzip(data_dir / "mixed.csv")
    return manifest


def ensure_gzip(csv_path: Path) -> Path:
    """`csv_path` compressed with gzip at level 6 beside it, written when missing or older than the CSV."""
    target = csv_path.with_name(csv_path.name + ".gz")
    if target.is_file() and target.stat().st_mtime >= csv_path.stat().st_mtime:
        return target
    print(f"writing {target} (gzip -{GZIP_LEVEL})", file=sys.stderr, flush=True)
    partial = target.with_name(f".{target.name}.{os.getpid()}.tmp")
    gzip_command = shutil.which("gzip")
    with open(partial, "wb") as out:
        if gzip_command is not None:
            subprocess.run([gzip_command, f"-{GZIP_LEVEL}", "-c", str(csv_path)], stdout=out, check=True)
        else:
            import gzip

            with open(csv_path, "rb") as source, gzip.GzipFile(fileobj=out, mode="wb", compresslevel=GZIP_LEVEL) as gz:
                shutil.copyfileobj(source, gz, 1 << 20)
    os.replace(partial, target)
    return target


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Time kelvo_core and ostra against DuckDB, polars, pandas and pyarrow.")
    parser.add_argument("--smoke", action="store_true",
                        help="tiny files in a temporary directory, every tool once, no warm-up")
    parser.add_argument("--data", type=Path, default=generate.DEFAULT_OUT, help="data directory (default bench/data)")
    parser.add_argument("--scale", type=float, default=1.0, help="size factor for written files (default 1.0)")
    parser.add_argument("--seed", type=int, default=generate.DEFAULT_SEED)
    parser.add_argument("--only", type=generate.parse_only, default=list(generate.FILE_NAMES),
                        help="comma-separated subset of " + ",".join(generate.FILE_NAMES)
                        + " (mixed also covers mixed.parquet)")
    parser.add_argument("--repeat", type=int, default=5, help="counted rounds (default 5)")
    parser.add_argument("--warmup", type=int, default=1, help="uncounted rounds first (default 1)")
    parser.add_argument("--timeout", type=float, default=1800.0, help="seconds allowed per measurement")
    parser.add_argument("--tools", type=lambda text: [t for t in text.split(",") if t], default=None,
                        help="comma-separated subset of the tools to time, e.g. kelvo_core,ostra (default: all)")
    args = parser.parse_args(argv)
    known = {t for _, _, tools in SUITES for t in tools}
    if args.tools is not None and (not args.tools or set(args.tools) - known):
        parser.error(f"--tools: expected some of {', '.join(sorted(known))}, found {','.join(args.tools) or 'nothing'}")
    if args.scale <= 0:
        parser.error(f"--scale: expected a positive factor, found {args.scale}")
    if args.repeat < 1 or args.warmup < 0:
        parser.error(f"expected --repeat >= 1 and --warmup >= 0, found {args.repeat} and {args.warmup}")

    if not args.smoke:
        return _bench(args.data, args.scale, args.seed, args.only, args.repeat, args.warmup, args.timeout,
                      smoke=False, only_tools=args.tools)
    with tempfile.TemporaryDirectory(prefix="ostra-bench-") as tmp:
        return _bench(Path(tmp), SMOKE_SCALE, args.seed, args.only, 1, 0, args.timeout, smoke=True,
                      only_tools=args.tools)


def _bench(data_dir: Path, scale: float, seed: int, names: list[str], repeat: int, warmup: int,
           timeout: float, smoke: bool, only_tools: list[str] | None = None) -> int:
    manifest = ensure_data(data_dir, scale, seed, names)
    suites = [(f, ref, [t for t in tools if only_tools is None or t in only_tools]) for f, ref, tools in SUITES]

    import_rss, versions = {}, []
    for tool in dict.fromkeys(t for _, _, tools in suites for t in tools):
        baseline = run_tool(tool, "--import", timeout)
        import_rss[tool] = baseline.peak_rss_mb
        if baseline.version:
            versions.append(f"{tool} {baseline.version}")
    print(f"python {sys.version.split()[0]} on {os.cpu_count()} logical CPUs; "
          f"an interpreter that imported kelvo_core peaks at {_fmt(import_rss.get('kelvo_core'), 1)} MB RSS")
    if versions:
        print("versions: " + ", ".join(versions))
    print(f"counted rounds: {repeat}, warm-up rounds: {warmup}, data: {data_dir}" + (" (smoke)" if smoke else ""))

    kelvo_ok = True
    for file_name, reference, tools in suites:
        stem = file_name.split(".")[0]
        if stem not in names or not tools:
            continue
        entry = manifest["files"][stem]
        path = data_dir / file_name
        if not path.is_file():
            print(f"\n{file_name}: not written (pyarrow is not installed); Arrow path skipped")
            continue
        results = measure_file(path, tools, warmup, repeat, timeout, progress=not smoke)
        size = path.stat().st_size
        title = (f"\n{file_name}: {size / 1e6:.1f} MB, {entry['rows']:,} rows; "
                 f"median of {repeat} after {warmup} warm-up")
        if file_name.endswith(".gz"):
            # Speeds are in CSV text: what the decompressor hands on.
            text_size = (data_dir / file_name[: -len(".gz")]).stat().st_size
            title = (f"\n{file_name}: {size / 1e6:.1f} MB of gzip, {text_size / 1e6:.1f} MB of CSV, {entry['rows']:,} "
                     f"rows; MB/s of CSV; median of {repeat} after {warmup} warm-up")
            size = text_size
        print(format_table(title, size, entry["rows"], reference, results, import_rss), flush=True)
        kelvo_ok &= all(r.seconds for r in results if r.name == "kelvo_core")
    return 0 if kelvo_ok else 1


if __name__ == "__main__":
    sys.exit(main())
