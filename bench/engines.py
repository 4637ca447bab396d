"""Time ostra on a Dask local cluster against ostra.profile in one process, on one directory of
Parquet files (the same files, the same machine).

Usage: python bench/engines.py DIR [--workers 2] [--repeat 3] [--basic]

Prints, in seconds: ostra.profile(DIR) in this process; ostra.dask.profile(dd.read_parquet(DIR))
on a LocalCluster of `workers` single-threaded worker processes (started before the clock), with
Dask's default dtypes and with dtype_backend="pyarrow"; and, to show the engine's own share, the
same cluster only reading every partition (len of each).
"""
from __future__ import annotations

import argparse
import statistics
import time


def timed(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--basic", action="store_true", help="extended=False on both sides")
    args = parser.parse_args()

    import dask.dataframe as dd
    from dask.distributed import Client, LocalCluster

    import ostra
    import ostra.dask

    extended = not args.basic
    one = timed(lambda: ostra.profile(args.dir, extended=extended), args.repeat)
    print(f"ostra.profile, one process:       {one:7.2f} s")
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True) as cluster, Client(cluster):
        for label, options in (("default dtypes", {}), ('dtype_backend="pyarrow"', {"dtype_backend": "pyarrow"})):
            ddf = dd.read_parquet(args.dir, **options)
            read = timed(lambda: ddf.map_partitions(len).compute(), args.repeat)
            dask = timed(lambda: ostra.dask.profile(ddf, extended=extended), args.repeat)
            print(f"Dask, {label}, {args.workers} workers, reading only: {read:7.2f} s")
            print(f"ostra.dask.profile, {label}, {args.workers} workers: {dask:7.2f} s"
                  f"  ({one / dask:.0%} of one process's pace)")


if __name__ == "__main__":
    main()
