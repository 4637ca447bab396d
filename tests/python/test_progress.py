"""ostra's progress bar and Ctrl-C: the bar is drawn on a terminal only and as the options
ask; Ctrl-C (a real SIGINT) stops a profile with KeyboardInterrupt, leaves nothing running,
and the next profile in the same process works."""

from __future__ import annotations

import fcntl
import gc
import os
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import textwrap
import threading
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import kelvo_core
import ostra

ROW_BLOCK = "".join(f"{i},{i * 0.37:.3f},name {i % 113},{(i * 7) % 1000}\n" for i in range(20000)).encode()
BLOCK_ROWS = 20000


def write_repeated(path: Path, megabytes: float) -> tuple[str, int]:
    """A CSV file of about `megabytes` MB written as one block of rows again and again;
    returns its path and row count."""
    blocks = max(1, int(megabytes * 1e6 / len(ROW_BLOCK)))
    with open(path, "wb") as f:
        f.write(b"id,x,name,k\n")
        for _ in range(blocks):
            f.write(ROW_BLOCK)
    return str(path), blocks * BLOCK_ROWS


def child_env() -> dict[str, str]:
    # The child imports the same kelvo_core and ostra as this process, installed or not.
    search = [str(Path(kelvo_core.__file__).parent), str(Path(ostra.__file__).parents[1])]
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(search + [p for p in [env.get("PYTHONPATH")] if p])
    return env


class PtyChild:
    """A Python child whose standard error is a pseudo-terminal (80 columns, as a terminal
    reports; tqdm draws nothing on a terminal of width 0) and whose standard output is a pipe."""

    def __init__(self, script: str, *args: str) -> None:
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.process = subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(script), *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave, env=child_env(),
        )
        os.close(slave)
        self.master = master
        self.terminal = b""
        self.output = b""

    def read(self, until=lambda child: False, wait_seconds: float = 300) -> bool:
        """Reads both streams until `until(self)` holds (True) or the child has closed
        them (False). `wait_seconds` only guards against a child that hangs."""
        streams = [self.master, self.process.stdout.fileno()]
        while streams:
            if until(self):
                return True
            ready, _, _ = select.select(streams, [], [], wait_seconds)
            if not ready:
                self.process.kill()
                raise AssertionError(f"child silent for {wait_seconds} s: {self.terminal!r} {self.output!r}")
            for fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:  # the terminal's other side is closed
                    data = b""
                if not data:
                    streams.remove(fd)
                elif fd == self.master:
                    self.terminal += data
                else:
                    self.output += data
        return until(self)

    def finish(self) -> tuple[str, str]:
        self.read()
        self.process.wait(timeout=300)
        os.close(self.master)
        return self.terminal.decode(errors="replace"), self.output.decode()


@pytest.fixture(scope="module")
def small_files(tmp_path_factory) -> dict[str, str]:
    folder = tmp_path_factory.mktemp("progress")
    csv_path, _ = write_repeated(folder / "small.csv", 0.1)
    table = pa.table({"a": list(range(1000)), "b": [float(i) * 0.5 for i in range(1000)]})
    pq.write_table(table, folder / "small.parquet")
    return {"csv": csv_path, "parquet": str(folder / "small.parquet")}


BAR_ON_TERMINAL = """
    import sys, ostra
    path, options = sys.argv[1], eval(sys.argv[2])
    print(ostra.profile(path, **options).num_rows, flush=True)
"""


@pytest.mark.parametrize(
    "options, drawn",
    [
        ({"progress": True}, True),
        ({"progress": False}, False),
        ({"progress": True, "show_progress": False}, False),
        ({"progress": None, "show_progress": False}, False),
    ],
    ids=["progress", "no progress", "show_progress off wins", "show_progress off"],
)
@pytest.mark.parametrize("kind, unit", [("csv", "B/s"), ("parquet", "rows/s")])
def test_the_bar_is_drawn_on_a_terminal_as_the_options_ask(small_files, options, drawn, kind, unit):
    terminal, output = PtyChild(BAR_ON_TERMINAL, small_files[kind], repr(options)).finish()
    assert output.split() == [str(ostra.profile(small_files[kind], progress=False).num_rows)]
    assert (unit in terminal and "ostra:" in terminal) == drawn, terminal


@pytest.mark.parametrize("kind", ["csv", "parquet"])
@pytest.mark.parametrize("progress", [True, None])
def test_nothing_is_drawn_when_stderr_is_not_a_terminal(small_files, capfd, kind, progress):
    ostra.profile(small_files[kind], progress=progress)
    assert capfd.readouterr() == ("", "")


def test_progress_must_be_a_bool_or_none(small_files):
    for kind in ("csv", "parquet"):
        with pytest.raises(TypeError, match=r"^\[ostra\] progress must be a bool or None, got str$"):
            ostra.profile(small_files[kind], progress="yes")


TABLE_ON_TERMINAL = """
    import sys
    import pandas as pd, polars as pl, pyarrow as pa, ostra
    kind, options, rows = sys.argv[1], eval(sys.argv[2]), int(sys.argv[3])
    frame = pd.DataFrame({"a": range(rows), "b": [i * 0.5 for i in range(rows)]})
    sources = {
        "pandas frame": lambda: frame,
        "pandas frame with an index": lambda: frame.set_index("a"),
        "pandas series": lambda: frame["b"],
        "polars frame": lambda: pl.from_pandas(frame),
        "polars series": lambda: pl.from_pandas(frame)["b"],
        "polars lazy frame": lambda: pl.from_pandas(frame).lazy().filter(pl.col("a") >= 0),
        "pyarrow table": lambda: pa.Table.from_pandas(frame),
        "pyarrow batch": lambda: pa.RecordBatch.from_pandas(frame),
        "pyarrow chunked array": lambda: pa.chunked_array([pa.array(frame["b"][:100]), pa.array(frame["b"][100:])]),
        "pyarrow stream": lambda: pa.RecordBatchReader.from_batches(
            pa.Schema.from_pandas(frame), pa.Table.from_pandas(frame).to_batches(max_chunksize=7000)),
    }
    print(ostra.profile(sources[kind](), progress=True, **options).num_rows, flush=True)
"""
TABLE_ROWS = 30000
SAMPLE = {"is_sampled": True, "sample_size": 12000}
# (source, options, rows profiled, whether the bar knows them up front)
IN_MEMORY = [
    ("pandas frame", {}, TABLE_ROWS, True), ("pandas frame", SAMPLE, 12000, True),
    ("pandas frame with an index", {}, TABLE_ROWS, True), ("pandas series", {}, TABLE_ROWS, True),
    ("polars frame", {}, TABLE_ROWS, True), ("polars series", {}, TABLE_ROWS, True),
    ("polars lazy frame", {}, TABLE_ROWS, True), ("polars lazy frame", SAMPLE, 12000, True),
    ("pyarrow table", {}, TABLE_ROWS, True), ("pyarrow table", SAMPLE, 12000, True),
    ("pyarrow batch", {}, TABLE_ROWS, True), ("pyarrow chunked array", {}, TABLE_ROWS, True),
    # A stream's rows are not known before it is read: its bar counts without a total.
    ("pyarrow stream", {}, TABLE_ROWS, False),
]


@pytest.mark.parametrize("kind, options, rows, counted", IN_MEMORY,
                         ids=[f"{c[0]}{', sampled' if c[1] else ''}" for c in IN_MEMORY])
def test_the_bar_of_an_in_memory_table_knows_its_rows(kind, options, rows, counted):
    pytest.importorskip("pandas")
    pytest.importorskip("polars")
    terminal, output = PtyChild(TABLE_ON_TERMINAL, kind, repr(options), str(TABLE_ROWS)).finish()
    assert output.split() == [str(rows)]
    assert "rows/s" in terminal or " rows" in terminal, terminal
    # With a total, tqdm shows the share done and "done/total"; without, the count alone.
    totals = re.findall(r"\d+%\|[^|]*\| *[0-9.]+k?/([0-9.]+k?)", terminal)
    if counted:
        assert totals and set(totals) == {f"{rows / 1000:.1f}k"}, terminal
    else:
        assert not totals and "%|" not in terminal, terminal


CTRL_C = """
    import signal, sys, time, traceback, ostra
    signal.signal(signal.SIGINT, signal.default_int_handler)  # even if started with SIGINT ignored
    path = sys.argv[1]
    try:
        ostra.profile(path, progress=True)
        print("finished", flush=True)
    except KeyboardInterrupt as interrupt:
        inside = any("_scan_csv" in (frame.line or "") for frame in traceback.extract_tb(interrupt.__traceback__))
        print("KeyboardInterrupt", "inside the scan" if inside else "elsewhere", time.monotonic(), flush=True)
    print("rows", ostra.profile(path, progress=False).num_rows, flush=True)
"""


def test_ctrl_c_stops_a_csv_profile_and_the_next_one_works(tmp_path):
    path, rows = write_repeated(tmp_path / "big.csv", 150)
    child = PtyChild(CTRL_C, path)
    # Wait for the bar to show the scan under way (not at its start, nor near its end).
    percent = re.compile(rb"\b([0-9]{1,2})%\|")

    def under_way(c: PtyChild) -> bool:
        shown = percent.findall(c.terminal)
        return bool(shown) and 2 <= int(shown[-1]) <= 80

    assert child.read(until=under_way), child.terminal
    os.kill(child.process.pid, signal.SIGINT)
    terminal, output = child.finish()
    lines = output.splitlines()
    assert lines[0].startswith("KeyboardInterrupt inside the scan "), output
    assert lines[1] == f"rows {rows}"
    assert child.process.returncode == 0


@pytest.mark.usefixtures("sigint_raises")
def test_ctrl_c_between_arrow_batches_stops_the_reader_and_the_next_profile_works(profile_values):
    """A SIGINT sent from the reading side while batches stream: the profile raises
    KeyboardInterrupt, the read-ahead thread has stopped and closed the source."""
    schema = pa.schema([("a", pa.int64()), ("b", pa.float64())])
    batch = pa.record_batch([pa.array(range(1000)), pa.array([i * 0.5 for i in range(1000)])], schema=schema)
    closed = []

    def batches(interrupt_at: int | None):
        try:
            for i in range(300):
                if i == interrupt_at:
                    os.kill(os.getpid(), signal.SIGINT)
                yield batch
        finally:
            closed.append(interrupt_at)

    expected = profile_values(ostra.profile(pa.RecordBatchReader.from_batches(schema, batches(None)), progress=False))
    assert closed == [None]
    interrupted = False
    try:
        ostra.profile(pa.RecordBatchReader.from_batches(schema, batches(5)), progress=False)
    except KeyboardInterrupt:
        interrupted = True
    assert interrupted
    assert not [t for t in threading.enumerate() if t.name == "ostra-read-ahead"]
    gc.collect()
    assert closed == [None, 5]  # nothing holds the source any more
    again = ostra.profile(pa.RecordBatchReader.from_batches(schema, batches(None)), progress=False)
    assert profile_values(again) == expected
