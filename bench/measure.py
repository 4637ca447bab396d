"""Runs one measured operation in this process and reports it on one stdout line.

    python bench/measure.py TOOL PATH      time TOOL on PATH
    python bench/measure.py TOOL --import  only import TOOL's library (the RSS baseline)

The report is the line "BENCH_RESULT " + JSON (the profiler's own timing line may come after it), with `seconds` (the operation alone: no interpreter start,
no import), `version` (with --import), `peak_rss_mb` (this process's peak resident set, or null where the platform does not
report it) and, on failure, `error` and `missing` (true when the tool is not installed or not built
yet, which the runner shows as skipped). Each
measurement runs in a fresh process, so the peak belongs to that one operation.
"""

from __future__ import annotations

import json
import sys
import time

RESULT_MARK = "BENCH_RESULT "

# Null texts the profiler recognises that occur in the benchmark files; peers are told about both.
NULL_TEXTS = ["NA", ""]


def _sql_text(text: str) -> str:
    return "'" + text.replace("'", "''") + "'"


def _kelvo_core():
    import kelvo_core

    return kelvo_core.profile


def _duckdb():
    import duckdb

    def run(path):
        nulls = ", ".join(_sql_text(t) for t in NULL_TEXTS)
        con = duckdb.connect()
        try:
            return con.execute(f"SUMMARIZE SELECT * FROM read_csv({_sql_text(path)}, nullstr=[{nulls}])").fetchall()
        finally:
            con.close()

    return run


def _polars():
    import polars as pl

    return lambda path: pl.read_csv(path, null_values=NULL_TEXTS).describe()


def _pandas():
    import pandas as pd

    # Empty fields are already missing values for pandas; NA is named in case the defaults change.
    return lambda path: pd.read_csv(path, na_values=["NA"]).describe()


def _ostra_imported():
    import ostra

    # ostra takes the modules that read sources on a profile's first call, so that the
    # package's own import stays light for the command line. They are imported here, with the
    # package: what is timed is the profile, as for the compiled tools, not Python compiling
    # those modules (where bytecode is not written, as under PYTHONDONTWRITEBYTECODE, that
    # costs some 25 ms a run).
    import ostra.compressed  # noqa: F401
    import ostra.file_sets  # noqa: F401
    import ostra.sources  # noqa: F401

    return ostra


def _ostra():
    return _ostra_imported().profile


def _ostra_basic():
    ostra = _ostra_imported()
    return lambda path: ostra.profile(path, extended=False)


def _python_gzip():
    import gzip

    def run(path):
        with gzip.open(path, "rb") as f:
            while f.read(1 << 20):
                pass

    return run


def _pyarrow():
    import pyarrow.parquet as pq

    def run(path):
        for _ in pq.ParquetFile(path).iter_batches():
            pass

    return run


TOOLS = {
    "kelvo_core": _kelvo_core,
    "duckdb": _duckdb,
    "polars": _polars,
    "pandas": _pandas,
    "ostra": _ostra,
    "ostra-basic": _ostra_basic,
    "pyarrow": _pyarrow,
    "python-gzip": _python_gzip,
}


# The distribution that carries each tool, for the versions line of the report.
DISTRIBUTIONS = {"kelvo_core": "ostra", "ostra": "ostra", "ostra-basic": "ostra", "duckdb": "duckdb", "polars": "polars",
                 "pandas": "pandas", "pyarrow": "pyarrow"}


def tool_version(tool: str) -> str | None:
    from importlib import metadata

    if tool not in DISTRIBUTIONS:  # the standard library's
        return None
    try:
        return metadata.version(DISTRIBUTIONS[tool])
    except metadata.PackageNotFoundError:
        return None


def peak_rss_mb() -> float | None:
    """This process's peak resident set in MB, or None where the platform does not report it."""
    # VmHWM belongs to the address space made by exec. ru_maxrss does not do here: Linux carries the
    # runner's resident size over into a child that it forks, so small children would show the parent.
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    try:
        import resource
    except ImportError:
        return None
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    # Linux reports kilobytes, macOS bytes.
    return peak / (1 << 20) if sys.platform == "darwin" else peak / 1024


def main(argv: list[str]) -> int:
    if len(argv) != 2 or argv[0] not in TOOLS:
        print(f"usage: measure.py {{{'|'.join(TOOLS)}}} PATH|--import", file=sys.stderr)
        return 2
    tool, target = argv
    result: dict = {"tool": tool}
    try:
        run = TOOLS[tool]()
    except (ImportError, AttributeError) as exc:
        result.update(error=f"{type(exc).__name__}: {exc}", missing=True)
    else:
        if target != "--import":
            try:
                started = time.perf_counter()
                run(target)
                result["seconds"] = time.perf_counter() - started
            except (ImportError, AttributeError) as exc:  # a part the tool needs is not built or installed
                result.update(error=f"{type(exc).__name__}: {exc}", missing=True)
            except Exception as exc:  # reported to the runner, which shows the tool as failed
                result["error"] = f"{type(exc).__name__}: {exc}"
    result["peak_rss_mb"] = peak_rss_mb()
    if target == "--import" and "error" not in result:
        # Looked up after the peak is read: importlib.metadata costs a megabyte or two of its own.
        result["version"] = tool_version(tool)
    sys.stdout.flush()
    print(RESULT_MARK + json.dumps(result), flush=True)
    return 1 if "error" in result else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
