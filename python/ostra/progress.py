"""The progress bar of a profile: one tqdm bar on standard error, drawn on a terminal only.

`progress=None` draws it once the work has lasted DELAY_SECONDS, so a quick profile shows
nothing; True draws it from the start; False never draws it. Whatever the option, nothing is
drawn when standard error is not a terminal (a pipe, a file, a notebook), so captured output
and logs stay clean. The bar counts bytes of a CSV file (all its ranges together) or rows of
an Arrow source, with the throughput and, when the total is known, the time left; it is
cleared when the work ends.
"""

from __future__ import annotations

import sys
from types import TracebackType
from typing import Any

DELAY_SECONDS = 1.0


def check_progress(progress: Any) -> None:
    """Refuses a `progress` option other than None, True or False."""
    if progress is not None and not isinstance(progress, bool):
        raise TypeError(f"[ostra] progress must be a bool or None, got {type(progress).__name__}")


def bar_option(show_progress: bool, progress: bool | None) -> bool | None:
    """The bar option a profile runs with: `show_progress=False` (the older switch, which
    always meant no progress output) turns the bar off whatever `progress` says."""
    return False if not show_progress else progress


def _is_terminal(stream: Any) -> bool:
    isatty = getattr(stream, "isatty", None)
    try:
        return bool(isatty is not None and isatty())
    except (OSError, ValueError):  # a closed or detached stream
        return False


class ProgressBar:
    """One bar over a profile's work, closed at the end of a `with` block.

    `unit` is "bytes" (scaled: kB, MB, GB) or "rows". An undrawn bar (option False, or
    standard error not a terminal) costs a method call per update.
    """

    def __init__(self, progress: bool | None, unit: str, total: int | None = None) -> None:
        self._bar: Any = None
        stream = sys.stderr
        if progress is False or not _is_terminal(stream):
            return
        from tqdm import tqdm

        self._bar = tqdm(
            total=total if total else None,
            file=stream,
            desc="ostra",
            unit="B" if unit == "bytes" else " rows",
            unit_scale=True,
            delay=0.0 if progress else DELAY_SECONDS,
            leave=False,
            dynamic_ncols=True,
        )

    @property
    def drawn(self) -> bool:
        """Whether the bar is on (it may still wait for its delay before it shows)."""
        return self._bar is not None

    def update_to(self, done: int, total: int | None = None) -> None:
        """Sets the work done so far, and the total when it is known (a total of 0 is not)."""
        bar = self._bar
        if bar is None:
            return
        if total and total != bar.total:
            bar.total = total
        if done > bar.n:
            bar.update(done - bar.n)

    def advance(self, amount: int) -> None:
        """Adds `amount` to the work done."""
        if self._bar is not None and amount > 0:
            self._bar.update(amount)

    def close(self) -> None:
        """Clears the bar from the terminal; further updates do nothing."""
        if self._bar is not None:
            self._bar.close()
            self._bar = None

    def __enter__(self) -> "ProgressBar":
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.close()
