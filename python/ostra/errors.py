"""What ostra raises for a path it cannot read: a missing file, a directory, a file it
may not read.

Each is the built-in OSError subclass (FileNotFoundError, IsADirectoryError,
PermissionError, with `errno` and `filename` set) and also a RuntimeError, which is what
the native core raises for these paths: code written as `except RuntimeError` against
earlier releases still catches them. The text starts with "[ostra] " and says what to do.
Every other check of a path (not a regular file, binary content, a NUL in the name, ...)
stays with the reader that makes it.
"""

from __future__ import annotations

import errno
import os
import stat

import kelvo_core


class _Message:
    """str() is ostra's own message (kept as strerror), not "[Errno 2] ...: 'path'"."""

    strerror: str | None

    def __str__(self) -> str:
        return str(self.strerror)


class OstraFileNotFoundError(_Message, FileNotFoundError, RuntimeError):
    """No file at the path given."""


class OstraIsADirectoryError(_Message, IsADirectoryError, RuntimeError):
    """The path names a directory, not a file."""


class OstraPermissionError(_Message, PermissionError, RuntimeError):
    """The file exists but this process may not read it."""


def check_readable(path: str) -> None:
    """Raises OstraFileNotFoundError, OstraIsADirectoryError or OstraPermissionError when
    `path` is missing, a directory or not readable by this process; otherwise returns and
    leaves every other judgement to the reader.

    `path` is the path as the caller gave it (a str); it is quoted as given in messages.
    """
    if "\0" in path:
        return  # the readers refuse it with their own message
    try:
        info = os.stat(path)
    except FileNotFoundError:
        where = os.path.abspath(path)
        looked = "" if where == path else f" (looked for {where})"
        raise OstraFileNotFoundError(
            errno.ENOENT,
            f"[ostra] File not found: {path}{looked}; check the name and the directory it is in",
            path,
        ) from None
    except PermissionError:
        raise _permission_error(path, "a directory on its path may not be searched", _SEARCH_ACCESS) from None
    except OSError:
        return  # a name too long, a loop of links, ...: the reader says what went wrong
    if stat.S_ISDIR(info.st_mode):
        raise OstraIsADirectoryError(
            errno.EISDIR, f"[ostra] Is a directory, not a file: {path}; name one of the files in it", path
        )
    if stat.S_ISREG(info.st_mode) and not os.access(path, os.R_OK, effective_ids=os.access in os.supports_effective_ids):
        raise _permission_error(path, "this user may not read it", _READ_ACCESS)


def no_data_files(path: str) -> OstraIsADirectoryError:
    """The error for a directory that holds no file a set of files is read from (see
    ostra.file_sets): a directory is profiled as the data files in it, and it has none."""
    return OstraIsADirectoryError(
        errno.EISDIR,
        f"[ostra] The directory {path} holds no CSV, Parquet, Arrow IPC or JSON file (hidden names and "
        "names starting with _ are left out); name a data file, or a directory that holds some",
        path,
    )


def unlistable_directory(path: str) -> OstraPermissionError:
    """The error for a directory this process may not list (os.scandir refused it): its
    files cannot be found, let alone read."""
    return _permission_error(path, "this user may not list the directory", _LIST_ACCESS)


def check_file(path: str) -> None:
    """The checks the native scan makes of a CSV path, with its texts, for the files Python
    opens itself (compressed CSV, Parquet, JSON, Excel): ValueError for a NUL in the name,
    the errors of check_readable, RuntimeError for anything but a regular file."""
    if "\0" in path:
        raise ValueError(kelvo_core._path_has_nul_message(path))
    check_readable(path)
    if not os.path.isfile(path):
        raise RuntimeError(kelvo_core._not_a_regular_file_message(path))


# What each refusal needs: a file is read (r); a directory on the way to a file is searched
# (x), which read access to it does not give; a directory of files is listed (r) and its
# files reached through it (x).
_READ_ACCESS = "grant read access (chmod u+r, or ask its owner)"
_SEARCH_ACCESS = "grant execute (search) access to each directory on its path (chmod u+x, or ask their owner)"
_LIST_ACCESS = "grant read and execute access to the directory (chmod u+rx, or ask its owner)"


def _permission_error(path: str, why: str, grant: str) -> OstraPermissionError:
    return OstraPermissionError(
        errno.EACCES, f"[ostra] Permission denied: {path} ({why}); {grant} or profile a readable copy", path
    )
