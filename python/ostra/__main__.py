"""`python -m ostra FILE` and the `ostra` command: profile a file and print a report."""

from __future__ import annotations

import argparse
import sys
from typing import Any

from ostra import format_report, profile


def _separator(text: str) -> str:
    # A tab is hard to type on a command line: accept its escape and its name.
    return {"\\t": "\t", "tab": "\t", "TAB": "\t"}.get(text, text)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="ostra", description="Profile a CSV, Parquet, Feather, JSON or Excel file and print a report."
    )
    parser.add_argument("file", help="the file to profile")
    parser.add_argument("--sample", type=int, metavar="ROWS", help="read about this many rows instead of the whole file")
    parser.add_argument("--sep", type=_separator, metavar="CHAR",
                        help="field delimiter of a CSV file, e.g. ';' or '\\t' (default: guessed from the file)")
    args = parser.parse_args(argv)
    options: dict[str, Any] = {"sep": args.sep} if args.sep is not None else {}
    options["progress"] = None  # a bar on a terminal, once the work has lasted about a second
    try:
        if args.sample is not None:
            result = profile(args.file, is_sampled=True, sample_size=args.sample, **options)
        else:
            result = profile(args.file, **options)
    except (OSError, RuntimeError, ValueError, TypeError, MemoryError) as error:
        print(f"ostra: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("ostra: interrupted", file=sys.stderr)
        return 130
    print(format_report(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
