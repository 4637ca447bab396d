"""`python -m ostra FILE` and the `ostra` command: profile a file and print a report.

Exit status: 0 with the report (or JSON) on standard output; 1 with one line starting
"[ostra] " on standard error when the file cannot be profiled or the HTML page cannot be
written; 2 for a bad option; 130 after Ctrl-C.

With --html PATH the page is the report: it is written to PATH and standard output gets
one line saying where, instead of the text report. With --json as well, standard output
keeps the JSON alone and that line goes to standard error (unless -q).
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import shutil
import sys
import tempfile
import warnings
from typing import IO

from ostra import __version__, format_report, profile
from ostra.result import DatasetProfile, strongest_pairs

STDIN = "-"
"""The file argument that reads standard input."""
STDIN_NAME = "<stdin>"
"""file_name and file_path of a profile of standard input."""
PREFIX = "[ostra] "

# What profiling a bad file or a missing optional package raises; anything else is a fault
# of ostra's and keeps its traceback.
_REPORTED = (OSError, RuntimeError, ValueError, TypeError, MemoryError, ImportError)


def _separator(text: str) -> str:
    # A tab is hard to type on a command line: accept its escape and its name.
    return {"\\t": "\t", "tab": "\t", "TAB": "\t"}.get(text, text)


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected 0 or more, got {value}")
    return value


def _pairs(text: str) -> bool | int:
    # --pairs takes the words for True and False, or the count ostra.profile's pairs= takes.
    switch = {"on": True, "off": False}.get(text.lower())
    if switch is not None:
        return switch
    try:
        return _count(text)
    except argparse.ArgumentTypeError:
        raise argparse.ArgumentTypeError(f"expected on, off or a whole number 0 or more, got {text!r}") from None


def _rows(text: str) -> int:
    value = _count(text)
    if value == 0:
        raise argparse.ArgumentTypeError("expected 1 or more rows, got 0")
    return value


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="ostra",
        description="Profile a CSV, Parquet, Feather, JSON or Excel file and print a report.",
    )
    parser.add_argument("file", help="the file to profile; - reads CSV from standard input")
    parser.add_argument("--sample", type=_rows, metavar="ROWS",
                        help="read about this many rows instead of the whole file")
    parser.add_argument("--sep", type=_separator, metavar="CHAR",
                        help="field delimiter of a CSV file, e.g. ';' or '\\t' (default: guessed from the file)")
    parser.add_argument("--json", action="store_true",
                        help="print the profile as JSON (schema version 1) instead of the report")
    parser.add_argument("--html", metavar="PATH",
                        help="write the profile as one self-contained HTML page to PATH (overview, alerts, a card "
                             "per column, correlated pairs) and print where, instead of the text report")
    parser.add_argument("--pairs", type=_pairs, default=True, metavar="on|off|N",
                        help="which pairs of numeric columns to correlate: on (the default) every pair; off none, "
                             "with no correlation pass at all; N every pair only when the table has at most N "
                             "numeric (int and float) columns. The pass takes 64 bytes per pair per state (about 128 MB a state at 2,000 "
                             "columns), "
                             "so off or N saves memory and time on wide tables")
    parser.add_argument("--max-pairs", type=_count, metavar="N",
                        help="show only the N most strongly correlated pairs (by |r|) in the report, JSON or "
                             "HTML page; every pair is still computed (see --pairs)")
    parser.add_argument("--basic", action="store_true",
                        help="leave out quantiles, histograms, top values, zeros and dates (the plain scan's "
                             "speed; see ostra.profile's extended)")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="show no progress; nothing but errors goes to standard error")
    parser.add_argument("--version", action="version", version=f"ostra {__version__}")
    return parser


def one_line(error: BaseException) -> str:
    """The error's message as one line starting with exactly one "[ostra] ".

    Args:
        error: what profiling raised; its lines are joined with "; ", and a prefix it
            already has is not repeated.
    """
    lines = [line.strip() for line in str(error).splitlines() if line.strip()]
    text = "; ".join(lines)
    while text.startswith(PREFIX.strip()):
        text = text[len(PREFIX.strip()):].lstrip()
    if not text:
        text = type(error).__name__
    return PREFIX + text


def _profile(path: str, args: argparse.Namespace) -> DatasetProfile:
    if args.sample is None:
        return profile(path, show_progress=not args.quiet, sep=args.sep, pairs=args.pairs, extended=not args.basic)
    return profile(path, show_progress=not args.quiet, is_sampled=True, sample_size=args.sample, sep=args.sep,
                   pairs=args.pairs, extended=not args.basic)


def _profile_stdin(stdin: IO[bytes], args: argparse.Namespace) -> DatasetProfile:
    # Spooled to a file in a directory only this user may enter, removed afterwards. The
    # file has no suffix: it is read as CSV, its delimiter guessed unless --sep says.
    with tempfile.TemporaryDirectory(prefix="ostra-stdin-") as directory:
        path = os.path.join(directory, "stdin")
        with open(path, "wb") as spool:
            shutil.copyfileobj(stdin, spool, 1 << 20)
        result = _profile(path, args)
    return dataclasses.replace(result, file_name=STDIN_NAME, file_path=STDIN_NAME)


def _html_target(path: str) -> str | None:
    """Why the page cannot be written to `path`, found before a long scan; None when it can be tried."""
    if os.path.isdir(path):
        return f"Cannot write the HTML report to {path}: it is a directory"
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        return f"Cannot write the HTML report to {path}: no directory {directory}"
    return None


def _write(text: str) -> None:
    out = sys.stdout
    buffer = getattr(out, "buffer", None)
    if buffer is None:
        out.write(text + "\n")
        return
    # UTF-8 whatever the terminal's encoding: JSON is UTF-8, and an undecodable byte of a
    # file name (a surrogate escape) is written back as the byte it was.
    out.flush()
    try:
        data = (text + "\n").encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        data = (text + "\n").encode("utf-8", "backslashreplace")
    buffer.write(data)
    buffer.flush()


def main(argv: list[str] | None = None) -> int:
    """Runs the command; returns the exit status (0, 1 for a file that cannot be profiled or
    a page that cannot be written).

    Args:
        argv: the arguments after the program name; None takes sys.argv[1:].
    """
    args = _parser().parse_args(argv)
    if args.quiet:
        warnings.simplefilter("ignore")
    if args.html is not None:
        refused = _html_target(args.html)
        if refused:
            print(PREFIX + refused, file=sys.stderr)
            return 1
    try:
        if args.file == STDIN:
            result = _profile_stdin(sys.stdin.buffer, args)
        else:
            result = _profile(args.file, args)
    except _REPORTED as error:
        print(one_line(error), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(PREFIX + "interrupted", file=sys.stderr)
        return 130
    if args.html is not None:
        try:
            result.to_html(args.html, max_pairs=args.max_pairs)
        except OSError as error:
            print(PREFIX + f"Cannot write the HTML report to {args.html}: {error.strerror or error}", file=sys.stderr)
            return 1
    where = f"HTML report written to {args.html}"
    try:
        if args.json:
            if args.max_pairs is not None:
                result = strongest_pairs(result, args.max_pairs)
            _write(result.to_json(indent=2))
            if args.html is not None and not args.quiet:
                print(where, file=sys.stderr)
        elif args.html is not None:
            _write(where)
        else:
            _write(format_report(result, max_pairs=args.max_pairs))
    except BrokenPipeError:
        # The reader went away (`ostra FILE | head`): not an error of ours.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
