"""kelvo_core.profile on whatever a user hands it: each bad input gets a clear error or a correct profile,
never a crash, a hang or a partial result passed off as complete."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import kelvo_core
from conftest import StandbyFifo
from core_messages import BINARY, CANNOT_OPEN, NO_HEADER, NOT_REGULAR, PATH_HAS_NUL, WIDE


def written(content: bytes):
    def make(tmp_path: Path) -> str:
        path = tmp_path / "data.csv"
        path.write_bytes(content)
        return str(path)

    return make


# (id, makes the path, RuntimeError message with {path} for the path handed in)
REFUSED = [
    ("missing", lambda tmp_path: str(tmp_path / "missing.csv"), CANNOT_OPEN),
    ("directory", lambda tmp_path: str(tmp_path), NOT_REGULAR),
    ("dev-null", lambda tmp_path: os.devnull, NOT_REGULAR),
    ("empty", written(b""), NO_HEADER),
    # The first 512 bytes are probed for a zero byte, wherever it is in them.
    ("nul-at-0", written(b"\0a,b\n1,2\n"), BINARY),
    ("nul-in-data", written(b"a,b\n1,\0\n"), BINARY),
    ("nul-at-511", written(b"a\n" + b"1" * 509 + b"\0\n2\n"), BINARY),
    ("utf-16-le", written("id,x\n1,2\n".encode("utf-16")), WIDE.format(encoding="UTF-16 (little-endian)", path="{path}")),
    ("utf-16-be", written(b"\xfe\xff" + "id\n1\n".encode("utf-16-be")),
     WIDE.format(encoding="UTF-16 (big-endian)", path="{path}")),
    ("utf-32-le", written("id\n1\n".encode("utf-32")), WIDE.format(encoding="UTF-32 (little-endian)", path="{path}")),
    ("utf-32-be", written(b"\x00\x00\xfe\xff" + "id\n1\n".encode("utf-32-be")),
     WIDE.format(encoding="UTF-32 (big-endian)", path="{path}")),
]


@pytest.mark.parametrize("make, message", [case[1:] for case in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused_input_raises_runtime_error(tmp_path, capfd, make, message):
    path = make(tmp_path)
    with pytest.raises(RuntimeError) as error:
        kelvo_core.profile(path)
    assert str(error.value) == message.format(path=path)
    assert capfd.readouterr().out == ""


def test_fifo_is_refused_without_being_opened(tmp_path):
    with StandbyFifo(str(tmp_path / "pipe.csv")) as fifo:
        with pytest.raises(RuntimeError) as error:
            kelvo_core.profile(fifo.path, show_progress=False)
    assert str(error.value) == NOT_REGULAR.format(path=fifo.path)
    assert fifo.released == 0


def test_path_with_embedded_nul_is_value_error(tmp_path):
    path = written(b"a\n1\n")(tmp_path)
    # The open would stop at the NUL and read data.csv instead.
    with pytest.raises(ValueError) as error:
        kelvo_core.profile(path + "\0.other")
    assert str(error.value) == PATH_HAS_NUL.format(path=path)


# (id, file content, expected (name, type_str, null_count) per column, expected num_rows)
PROFILED = [
    ("header-only", b"a,b,c\n", [("a", "unknown", 0), ("b", "unknown", 0), ("c", "unknown", 0)], 0),
    # Only the first 512 bytes are probed; past them a zero byte ends its line's text.
    ("nul-at-512", b"a,b\n1," + b"y" * 506 + b"\0zz\n2,8\n", [("a", "int", 0), ("b", "str", 0)], 2),
    # 510 digits are too many for a number.
    ("nul-at-512-before-line-end", b"a\n" + b"1" * 510 + b"\0\n2\n", [("a", "str", 0)], 2),
    ("byte-order-mark", b"\xef\xbb\xbfid,name\n1,x\n2,\n", [("id", "int", 0), ("name", "str", 1)], 2),
    ("byte-order-mark-quoted", b'\xef\xbb\xbf"id",x\n1,2\n', [("id", "int", 0), ("x", "int", 0)], 1),
    # Only a mark at the very start of the file is dropped.
    ("byte-order-mark-later", b"id,\xef\xbb\xbfx\n1,2\n", [("id", "int", 0), ("\ufeffx", "int", 0)], 1),
    # A file with no '\n' in its first block ends lines with '\r' (old spreadsheet exports);
    # a quoted field keeps its carriage return.
    ("cr-line-ends", b"id,x\r1,2\r3,\"4\r5\"\r\r", [("id", "int", 0), ("x", "str", 0)], 2),
    ("crlf-line-ends", b"id,x\r\n1,2\r\n3,4\r\n", [("id", "int", 0), ("x", "int", 0)], 2),
    # One '\n' in the first block keeps '\n' as the line end: the '\r's stay inside fields.
    ("cr-and-one-lf", b"id,x\r1,2\n3,4\r", [("id", "int", 0), ("x\r1", "int", 0), ("2", "unknown", 1)], 1),
]


@pytest.mark.parametrize("content, columns, num_rows", [case[1:] for case in PROFILED], ids=[c[0] for c in PROFILED])
def test_odd_input_gets_a_complete_profile(tmp_path, content, columns, num_rows):
    p = kelvo_core.profile(written(content)(tmp_path), show_progress=False)
    assert p.num_rows == num_rows
    assert p.num_cols == len(columns)
    assert [(c.name, c.type_str, c.null_count) for c in p.columns] == columns
    assert all(c.total_count == num_rows for c in p.columns)


@pytest.mark.parametrize(
    "content, first_values",
    [(b"\xff\xfdid,b\n1,2\n3,4\n", [1, 3]), ("caf\xe9,b\n1,2\n2,4\n3,6\n".encode("latin-1"), [1, 2, 3])],
    ids=["name-starts-not-utf8", "latin-1-name"],
)
def test_non_utf8_header_profiles_and_the_name_raises_on_access(tmp_path, content, first_values):
    p = kelvo_core.profile(written(content)(tmp_path), show_progress=False)
    rows = len(first_values)
    assert (p.num_rows, p.num_cols, p.num_numeric) == (rows, 2, 2)
    first, second = p.columns
    assert (first.type_str, first.total_count, first.mean, first.val_max) == \
        ("int", rows, sum(first_values) / rows, max(first_values))
    # Every text that holds the name fails to decode; the rest of the record reads.
    with pytest.raises(UnicodeDecodeError):
        first.name
    with pytest.raises(UnicodeDecodeError):
        repr(first)
    (pair,) = p.correlations  # b is twice the first column
    with pytest.raises(UnicodeDecodeError):
        pair.col_a
    assert second.name == "b" and pair.col_b == "b"


# --- huge inputs, each in a child process: a crash or an abort must not take pytest down --------


def run_child(script: str, *args: str, timeout: float = 600) -> subprocess.CompletedProcess:
    env = dict(os.environ)
    module_dir = os.path.dirname(os.path.abspath(kelvo_core.__file__))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))
    # Under AddressSanitizer a failed allocation aborts by default; a plain build throws
    # std::bad_alloc, which is what the bindings turn into MemoryError.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "allocator_may_return_null=1"]))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *args], env=env, capture_output=True,
                          text=True, timeout=timeout)


# The child's own peak: VmHWM belongs to the address space exec made. ru_maxrss would
# not do, since Linux carries the parent's peak (pytest's) across a vfork and exec.
PEAK_KIB = """
    def peak_kib():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
"""

CHILD_PROFILE = PEAK_KIB + """
    import sys
    import kelvo_core
    try:
        p = kelvo_core.profile(sys.argv[1], show_progress=False)
    except MemoryError as error:
        print("MemoryError", error)
    else:
        print("profile", p.num_rows, p.num_cols, len(p.columns[0].name), len(p.columns[-1].name),
              p.columns[0].max_str_len, all(c.total_count == p.num_rows for c in p.columns))
    print("peak_rss_kib", peak_kib())
"""


def child_lines(result: subprocess.CompletedProcess) -> list[str]:
    assert result.returncode == 0, result.stderr[-4000:]
    lines = [line for line in result.stdout.splitlines() if not line.startswith("[ostra info]")]
    assert len(lines) == 2, result.stdout
    return lines


GIGABYTE = 1 << 30


@pytest.mark.slow
@pytest.mark.parametrize(
    "head, expected, peak_limit",
    [
        # The header is the whole file: one column named by it, no rows. The line is
        # held a few times over (the reader, the names, the record, the Python str).
        (b"", f"profile 0 1 {GIGABYTE} {GIGABYTE} 0 True", 4 * GIGABYTE),
        # A data row of a gigabyte: the scanner's line buffer grows to hold it whole,
        # the old block and the copied line side by side for a moment.
        (b"a\n", f"profile 1 1 1 1 {GIGABYTE} True", 2.5 * GIGABYTE),
    ],
    ids=["header-line", "data-line"],
)
def test_one_line_of_a_gigabyte_profiles_in_bounded_memory(tmp_path, head, expected, peak_limit):
    path = tmp_path / "one_line.csv"
    with open(path, "wb") as f:
        f.write(head)
        chunk = b"a" * (1 << 24)
        for _ in range(GIGABYTE // len(chunk)):
            f.write(chunk)
    try:
        outcome, peak = child_lines(run_child(CHILD_PROFILE, str(path)))
    finally:
        path.unlink()  # pytest keeps the temporary folders of recent runs
    assert outcome == expected
    # Never once per range or per step.
    assert int(peak.split()[1]) * 1024 < peak_limit


TOO_WIDE_FOR_PAIRS = "MemoryError [ostra] Correlating every pair of up to "
WHAT_TO_DO = "profile fewer columns, or turn the pairs off"


def test_hundred_thousand_columns_give_memory_error_or_profile(tmp_path):
    columns = 100_000
    path = tmp_path / "wide.csv"
    path.write_text(",".join(f"c{i}" for i in range(columns)) + "\n" + ",".join(map(str, range(columns))) + "\n")
    outcome, peak = child_lines(run_child(CHILD_PROFILE, str(path)))
    assert outcome == f"profile 1 {columns} 2 6 0 True" or outcome.startswith(TOO_WIDE_FOR_PAIRS), outcome
    if outcome.startswith("MemoryError"):
        # The pair pass, quadratic in the columns, is refused from the header, before each
        # range zero-fills its 1.6 GB of sketch registers, and the message says what to do.
        assert "100000 numeric columns" in outcome and outcome.endswith(WHAT_TO_DO), outcome
        assert int(peak.split()[1]) * 1024 < GIGABYTE // 2


CHILD_ARROW_WIDE = PEAK_KIB + """
    import ctypes, sys
    import pyarrow as pa
    import kelvo_core
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    def consume(profiler, batch):
        schema, array = batch.__arrow_c_array__()
        profiler.consume_batch(get(schema, b"arrow_schema"), get(array, b"arrow_array"))
    columns = int(sys.argv[1])
    wide = pa.RecordBatch.from_arrays([pa.array([c], pa.int64()) for c in range(columns)],
                                      names=[f"c{c}" for c in range(columns)])
    profiler = kelvo_core.ArrowProfiler("wide", 1)
    before = peak_kib()
    try:
        consume(profiler, wide)
    except MemoryError as error:
        # Nothing of the refused schema stays: a narrow one is taken afterwards.
        consume(profiler, pa.record_batch({"x": pa.array([1.5])}))
        print("MemoryError", error, [c.name for c in profiler.finalize().columns])
    else:
        print("profile", profiler.finalize().num_cols)
    print("growth_kib", peak_kib() - before)
"""


def test_hundred_thousand_arrow_columns_give_memory_error_or_profile():
    pytest.importorskip("pyarrow")
    columns = 100_000
    outcome, growth = child_lines(run_child(CHILD_ARROW_WIDE, str(columns)))
    assert outcome == f"profile {columns}" or (outcome.startswith(TOO_WIDE_FOR_PAIRS)
                                               and outcome.endswith(f"{WHAT_TO_DO} ['x']")), outcome
    if outcome.startswith("MemoryError"):
        assert int(growth.split()[1]) * 1024 < GIGABYTE // 2


# --- a file that changes while it is profiled ---------------------------------------------------

MUTATOR = """
    import os, random, sys
    path, stop = sys.argv[1], sys.argv[2]
    rows = b"".join(b"%d,%d,%d\\n" % (i, i * 7 % 13, -i) for i in range(20000))
    rng = random.Random(7)
    while not os.path.exists(stop):
        size = os.path.getsize(path)
        roll = rng.random()
        if roll < 0.02:
            os.truncate(path, 0)
        elif roll < 0.5:
            # Mostly keeps the header, so most runs see rows come and go under them.
            os.truncate(path, rng.randrange(min(size, 6), size + 1))
        else:
            with open(path, "ab") as f:
                if size == 0:
                    f.write(b"a,b,c\\n")
                f.write(rows[: rng.randrange(len(rows))])
"""


def test_file_truncated_and_extended_while_profiled(tmp_path):
    # The module holds the interpreter lock for a whole call, so the file is changed by
    # another process.
    path = tmp_path / "moving.csv"
    path.write_bytes(b"a,b,c\n" + b"1,2,3\n" * 100_000)
    stop = tmp_path / "stop"
    mutator = subprocess.Popen([sys.executable, "-c", textwrap.dedent(MUTATOR), str(path), str(stop)])
    outcomes = {"profile": 0, "error": 0}
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and outcomes["profile"] < 50:
            try:
                p = kelvo_core.profile(str(path), show_progress=False)
            except RuntimeError as error:
                # A file that shrank under a range is reported, never profiled as if whole. A read
                # racing a truncate may see the kernel's zero fill, which the probe calls binary.
                assert str(error) in (NO_HEADER.format(path=path), BINARY.format(path=path)) or re.fullmatch(
                    r"\[ostra\] File changed while it was read \(it had \d+ bytes when the scan began and -?\d+ at its "
                    r"end\): " + re.escape(str(path)),
                    str(error)), str(error)
                outcomes["error"] += 1
                continue
            outcomes["profile"] += 1
            assert p.num_rows >= 0
            assert p.num_cols == len(p.columns) >= 1
            for c in p.columns:
                assert c.total_count == p.num_rows
                assert 0 <= c.null_count <= c.total_count
                assert c.type_str in ("int", "float", "str", "bool", "unknown")
            assert p.total_null_cells == sum(c.null_count for c in p.columns)
    finally:
        stop.touch()
        mutator.wait(timeout=60)
    assert mutator.returncode == 0
    assert outcomes["profile"] > 0


def test_file_whose_size_reads_zero_is_read_to_its_end():
    # /proc files report size 0 yet hold lines.
    path = "/proc/self/status"
    if not os.path.isfile(path):
        pytest.skip("no /proc on this system")
    with open(path, "rb") as f:
        lines = [line for line in f.read().split(b"\n") if line]
    p = kelvo_core._profile_csv(path, 8, delimiter="\t")
    assert p.num_rows == len(lines) - 1
    assert p.columns[0].name == lines[0].split(b"\t")[0].decode()


FORKED = """
    import multiprocessing, sys
    import kelvo_core

    def child(path, queue):
        queue.put(kelvo_core._profile_csv(path).num_rows)

    if __name__ == "__main__":
        path = sys.argv[1]
        before = kelvo_core._profile_csv(path).num_rows  # the pool exists before the fork
        context = multiprocessing.get_context("fork")
        queue = context.Queue()
        children = [context.Process(target=child, args=(path, queue)) for _ in range(2)]
        for c in children:
            c.start()
        counts = [queue.get(timeout=60) for _ in children]
        for c in children:
            c.join(60)
        print(before, counts, [c.exitcode for c in children])
"""


def test_a_forked_child_profiles(tmp_path):
    path = tmp_path / "f.csv"
    path.write_text("a,b\n" + "".join(f"{i},{i * 2}\n" for i in range(5000)))
    result = run_child(FORKED, str(path), timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().splitlines()[-1] == "5000 [5000, 5000] [0, 0]"


def test_a_file_name_that_is_not_utf8_opens_as_open_would(tmp_path, capfd):
    raw = os.fsencode(str(tmp_path)) + b"/caf\xe9.csv"
    with open(raw, "wb") as f:
        f.write(b"a,b\n1,2\n")
    (listed,) = os.listdir(tmp_path)  # a str with a surrogate escape for the byte 0xe9
    path = os.path.join(str(tmp_path), listed)
    for p in (kelvo_core.profile(path), kelvo_core._profile_csv(path, 3)):
        assert (p.num_rows, p.file_name, p.file_path) == (1, listed, path)
    missing = path.replace(".csv", "-gone.csv")
    with pytest.raises(RuntimeError) as error:
        kelvo_core.profile(missing)
    assert str(error.value) == CANNOT_OPEN.format(path=missing)
    capfd.readouterr()


CHILD_STRAY_QUOTE = PEAK_KIB + """
    import sys
    import kelvo_core
    before = peak_kib()
    p = kelvo_core._profile_csv(sys.argv[1], int(sys.argv[2]))
    print(p.num_rows, p.columns[1].type_str, p.columns[1].max_str_len, p.columns[0].val_max)
    print("growth_kib", peak_kib() - before)
"""


def test_a_quote_that_never_closes_does_not_hold_the_file(tmp_path):
    # The stray quote opens a section at a field start and nothing closes it: its record
    # ends with its line, found by reading ahead rather than by keeping the rest in memory.
    rows = 6_000_000
    path = tmp_path / "stray.csv"
    with open(path, "w") as f:
        f.write('a,b\n0,"stray\n')
        f.writelines(f"{i},x\n" for i in range(1, rows))
    assert path.stat().st_size > 55_000_000
    for ranges in (1, 3):  # a process each: freed buffers may stay with the allocator
        result = run_child(CHILD_STRAY_QUOTE, str(path), str(ranges), timeout=300)
        assert result.returncode == 0, result.stderr[-2000:]
        profile_line, growth_line = result.stdout.strip().splitlines()[-2:]
        assert profile_line.split() == [str(rows), "str", "5", str(float(rows - 1))], ranges
        growth = int(growth_line.split()[1])
        # Holding the rest of the file would take more than its 56 MiB (99 MiB before the
        # read-ahead); the margin is for the sanitizer build's allocator.
        assert growth < 50 * 1024, f"peak grew by {growth} KiB for a {path.stat().st_size} byte file"


def test_a_section_that_reopens_far_ahead_still_decides_where_the_record_ends(tmp_path):
    # Past the read-ahead threshold the stray section closes and a new one opens at a field
    # start and never closes: by the rule the record runs to that far line, and the rows
    # after it are records again.
    path = tmp_path / "reopen.csv"
    far = 1_200_000
    with open(path, "w") as f:
        f.write('a,b\n0,"stray\n')
        f.writelines(f"{i},x\n" for i in range(1, far))
        f.write('7",8,"z\n')
        f.writelines(f"{i},y\n" for i in range(10))
    assert path.stat().st_size > 8 << 20
    for ranges in (1, 2, 3):
        p = kelvo_core._profile_csv(str(path), ranges)
        assert p.num_rows == 11, ranges
        assert (p.columns[0].type_str, p.columns[0].val_max) == ("int", 9.0)
        assert p.columns[1].type_str == "str"
