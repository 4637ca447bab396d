"""kelvo_core._scan_csv and ArrowProfiler._consume run without the interpreter lock: other
threads run meanwhile, two scans at once agree with one, progress is reported on the calling
thread, and an exception from the progress callback or a signal (Ctrl-C) stops the scan."""

from __future__ import annotations

import os
import signal
import sys
import threading
import traceback
from contextlib import contextmanager
from typing import Iterator

import numpy as np
import pyarrow as pa
import pytest

import kelvo_core

RANGES = (1, 2, 3, 8)

ROW_BLOCK = "".join(f"{i},{i * 0.37:.3f},name {i % 113},{(i * 7) % 1000}\n" for i in range(20000))


def write_repeated(path, megabytes: float) -> str:
    """A CSV file of about `megabytes` MB: one block of rows written again and again, so a
    large file takes a few writes."""
    block = ROW_BLOCK.encode()
    with open(path, "wb") as f:
        f.write(b"id,x,name,k\n")
        for _ in range(max(1, int(megabytes * 1e6 / len(block)))):
            f.write(block)
    return str(path)


@pytest.fixture(scope="module")
def big_csv(tmp_path_factory) -> str:
    """About 40 MB: a scan that lasts several polls of the progress callback."""
    return write_repeated(tmp_path_factory.mktemp("scan") / "big.csv", 40)


def profile_key(profile, details=None) -> tuple:
    """The values two scans of one file agree on exactly."""
    columns = tuple((c.name, c.type_str, c.null_count, c.unique_approx, c.mean, c.stddev) for c in profile.columns)
    pairs = tuple((c.col_a, c.col_b, c.r) for c in profile.correlations)
    return profile.num_rows, columns, pairs, details


@contextmanager
def only_released_lock_switches() -> Iterator[None]:
    """While inside, a thread waiting for the interpreter lock gets it only when the holder
    releases it (blocking calls, native code that lets go): the switch interval is made
    longer than any test."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        yield
    finally:
        sys.setswitchinterval(interval)


def count_while(call) -> int:
    """How many times another Python thread got to run while `call()` ran."""
    ticks = []
    started = threading.Event()
    stop = threading.Event()

    def spin() -> None:
        started.set()
        while not stop.is_set():
            ticks.append(1)
            os.sched_yield()  # lets go of the lock, so the caller can take it back at once

    thread = threading.Thread(target=spin)
    with only_released_lock_switches():
        thread.start()
        started.wait()
        before = len(ticks)
        call()
        during = len(ticks) - before
    stop.set()
    thread.join()
    return during


def arrow_batch() -> pa.RecordBatch:
    rng = np.random.default_rng(3)
    return pa.record_batch({f"c{i}": rng.normal(size=600_000) for i in range(6)})


def consume_whole(batch: pa.RecordBatch) -> None:
    from ostra.sources import consume

    consume(kelvo_core.ArrowProfiler("t", batch.num_rows), batch)


def test_other_threads_run_while_the_core_reads(big_csv):
    assert count_while(lambda: kelvo_core._scan_csv(big_csv, 2)) > 0
    assert count_while(lambda: kelvo_core._profile_csv(big_csv, 2)) > 0
    batch = arrow_batch()
    assert count_while(lambda: consume_whole(batch)) > 0
    # The lock is held by the public entry, as it always was: nothing else runs meanwhile.
    assert count_while(lambda: kelvo_core.profile(big_csv, is_sampled=True, sample_size=2)) == 0


def test_two_scans_at_once_give_what_one_gives(big_csv, write_csv):
    small = write_csv("a,b,c\n" + "".join(f"{i},{2 * i},{i % 3}\n" for i in range(5000)) + "1,2\n1,2,3,4\n")
    alone = {(path, ranges): profile_key(*kelvo_core._scan_csv(path, ranges)) for path in (big_csv, small)
             for ranges in (3, 8)}
    both_running = threading.Barrier(2, timeout=60)
    results: dict = {}
    failures: list = []

    def scan(path: str, ranges: int) -> None:
        met = []

        def progress(done: int, total: int) -> None:
            if not met:  # both scans are inside the core when this passes
                met.append(both_running.wait())

        try:
            results[path, ranges] = profile_key(*kelvo_core._scan_csv(path, ranges, progress=progress))
        except BaseException as error:  # reported by the test thread
            failures.append(error)

    for ranges in (3, 8):
        threads = [threading.Thread(target=scan, args=(path, ranges)) for path in (big_csv, small)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert not failures
    assert results == alone


def test_progress_is_monotone_on_the_calling_thread_and_ends_at_the_file_size(big_csv):
    size = os.path.getsize(big_csv)
    for ranges in RANGES:
        reports = []
        kelvo_core._scan_csv(big_csv, ranges, progress=lambda d, t: reports.append((d, t, threading.get_ident())))
        done = [d for d, _, _ in reports]
        assert done == sorted(done)
        assert all(0 <= d <= t == size for d, t, _ in reports)
        assert reports[-1][:2] == (size, size)
        assert {thread for _, _, thread in reports} == {threading.get_ident()}


class Stop(Exception):
    pass


@pytest.mark.parametrize("error", [Stop("from progress"), KeyboardInterrupt()], ids=["Stop", "KeyboardInterrupt"])
def test_an_exception_from_progress_stops_the_scan_and_the_next_one_works(big_csv, error):
    expected = profile_key(*kelvo_core._scan_csv(big_csv, 8))
    for ranges in RANGES:
        calls = []

        def progress(done: int, total: int) -> None:
            calls.append(done)
            raise error

        with pytest.raises(type(error)) as raised:
            kelvo_core._scan_csv(big_csv, ranges, progress=progress)
        assert raised.value is error
        assert len(calls) == 1  # never asked again
    assert profile_key(*kelvo_core._scan_csv(big_csv, 8)) == expected


@pytest.mark.usefixtures("sigint_raises")
def test_a_signal_stops_a_scan_without_progress_callback(big_csv):
    """SIGINT arrives while the scan runs without the lock and no callback is given: the
    scan's poll runs the handler, and KeyboardInterrupt comes out of the call."""
    expected = profile_key(*kelvo_core._scan_csv(big_csv, 8))
    go = threading.Event()

    def interrupt() -> None:
        go.wait()
        os.kill(os.getpid(), signal.SIGINT)  # runs once the scan has let go of the lock

    for ranges in (1, 8):
        go.clear()
        sender = threading.Thread(target=interrupt)
        sender.start()
        with only_released_lock_switches():
            with pytest.raises(KeyboardInterrupt) as raised:
                go.set()
                kelvo_core._scan_csv(big_csv, ranges)
        sender.join()
        raised_at = traceback.extract_tb(raised.value.__traceback__)[-1]
        assert "_scan_csv" in raised_at.line
    assert profile_key(*kelvo_core._scan_csv(big_csv, 8)) == expected


def test_arrow_profiler_calls_from_two_threads_take_turns():
    batch = arrow_batch()
    one = kelvo_core.ArrowProfiler("t", 0)
    for _ in range(4):
        consume_whole(batch)  # warm, so the threads below overlap in the core
    from ostra.sources import consume

    threads = [threading.Thread(target=consume, args=(one, batch)) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    reference = kelvo_core.ArrowProfiler("t", 0)
    for _ in range(4):
        consume(reference, batch)
    got, want = one.finalize(), reference.finalize()
    assert [c.null_count for c in got.columns] == [c.null_count for c in want.columns]
    assert [c.total_count for c in got.columns] == [4 * batch.num_rows] * 6
    assert [c.unique_approx for c in got.columns] == [c.unique_approx for c in want.columns]
    assert [c.mean for c in got.columns] == pytest.approx([c.mean for c in want.columns], rel=1e-12)
