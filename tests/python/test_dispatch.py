"""Which reader a path goes to, and what ostra raises for a path it cannot read."""

from __future__ import annotations

import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import pytest

import kelvo_core
import ostra
from ostra import sources

from ostra.result import result_from_core
from conftest import StandbyFifo, child_env, same_profile as same
from core_messages import NOT_REGULAR, PATH_HAS_NUL


@pytest.mark.parametrize(
    "path, csv",
    [
        ("data.csv", True), ("DATA.CSV", True), ("notes.TXT", True), ("t.tsv", True), ("t.Tab", True),
        ("data", True), ("dir.d/data", True), (".hidden", True),
        ("data.parquet", False), ("data.csv.gz", False), ("book.xlsx", False), ("x.json", False), ("x.sav", False),
    ],
)
def test_what_is_csv(path, csv):
    assert sources.is_csv_path(path) is csv


@pytest.mark.parametrize("name", ["data", "DATA.CSV", "export.Txt"])
def test_csv_without_the_usual_suffix_is_scanned_as_csv(tmp_path, name):
    path = tmp_path / name
    path.write_text("a;b\n" + "".join(f"{i};{i % 7}\n" for i in range(100)))
    expected = [result_from_core(*kelvo_core._scan_csv(str(path), ranges, delimiter=";", extended=True))
                for ranges in (1, 2, 3, 8)]
    assert all(same(e, expected[0]) for e in expected)
    assert [c.name for c in expected[0].columns] == ["a", "b"]
    # ostra.profile and the dispatcher are one road.
    for got in (ostra.profile(path), ostra.profile(path, sep=";"), result_from_core(*sources.profile_source_details(str(path)))):
        assert all(same(got, e) for e in expected)


NO_DATA_FILES = ("The directory {path} holds no CSV, Parquet, Arrow IPC or JSON file (hidden names and names "
                 "starting with _ are left out); name a data file, or a directory that holds some")


def _holding(folder: Path, *names: str) -> Path:
    folder.mkdir()
    for name in names:
        (folder / name).write_text("a\n1\n")
    return folder


# (id, makes the path under tmp_path, the OS error, errno, start of the message after "[ostra] ")
UNREADABLE = [
    ("missing-csv", lambda t: t / "gone.csv", FileNotFoundError, errno.ENOENT, "File not found: {path}; check"),
    ("missing-parquet", lambda t: t / "gone.parquet", FileNotFoundError, errno.ENOENT, "File not found: {path}; check"),
    ("missing-no-suffix", lambda t: t / "gone", FileNotFoundError, errno.ENOENT, "File not found: {path}; check"),
    ("missing-xlsx", lambda t: t / "gone.xlsx", FileNotFoundError, errno.ENOENT, "File not found: {path}; check"),
    # A directory of data files is one dataset; one without them is refused, whatever its name.
    ("directory", lambda t: t, IsADirectoryError, errno.EISDIR, NO_DATA_FILES),
    ("directory-csv", lambda t: (t / "d.csv").mkdir() or t / "d.csv", IsADirectoryError, errno.EISDIR, NO_DATA_FILES),
    ("directory-parquet", lambda t: (t / "d.parquet").mkdir() or t / "d.parquet", IsADirectoryError, errno.EISDIR,
     NO_DATA_FILES),
    ("directory-of-other-files", lambda t: _holding(t / "d", "notes.md", "_SUCCESS", ".hidden.csv", "book.xlsx"),
     IsADirectoryError, errno.EISDIR, NO_DATA_FILES),
]


@pytest.mark.parametrize("make, kind, code, message", [c[1:] for c in UNREADABLE], ids=[c[0] for c in UNREADABLE])
@pytest.mark.parametrize("as_path", [str, Path], ids=["str", "Path"])
def test_unreadable_paths_raise_os_errors_that_are_runtime_errors(tmp_path, make, kind, code, message, as_path):
    path = str(make(tmp_path))
    with pytest.raises(kind) as error:
        ostra.profile(as_path(path))
    # Both: new code catches the OS error, code written against the core's RuntimeError still works.
    assert isinstance(error.value, RuntimeError)
    assert (error.value.errno, error.value.filename) == (code, path)
    text = str(error.value)
    assert text.startswith("[ostra] " + message.format(path=path)) and text.count("[ostra]") == 1


def test_a_relative_missing_path_says_where_it_was_looked_for(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(FileNotFoundError) as error:
        ostra.profile("nope.csv")
    assert str(error.value) == (f"[ostra] File not found: nope.csv (looked for {tmp_path / 'nope.csv'}); "
                                "check the name and the directory it is in")


def test_other_path_checks_stay_with_the_readers(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text("a\n1\n")
    # The core's own refusals come through unchanged.
    with pytest.raises(ValueError) as error:
        ostra.profile(str(path) + "\0.other")
    assert str(error.value) == PATH_HAS_NUL.format(path=path)
    with pytest.raises(RuntimeError) as error:
        ostra.profile(os.devnull)
    assert str(error.value) == NOT_REGULAR.format(path=os.devnull)
    assert not isinstance(error.value, OSError)


@pytest.mark.parametrize("suffix", [".csv", "", ".parquet", ".arrow", ".json", ".jsonl", ".xlsx", ".csv.gz", ".zip"])
@pytest.mark.parametrize("stem", ["data", "caf\udce9"], ids=["utf-8", "not-utf-8"])
def test_every_reader_refuses_a_path_in_the_scans_words(tmp_path, suffix, stem):
    # The CSV scan refuses these itself; the files Python opens are checked first, with the same
    # texts. A name that is not UTF-8 (the byte 0xe9, as os.listdir gives it) is named as given.
    name = str(tmp_path / (stem + suffix))
    with pytest.raises(ValueError) as error:
        ostra.profile(name + "\0" + suffix)
    assert str(error.value) == PATH_HAS_NUL.format(path=name)
    with StandbyFifo(name) as fifo, pytest.raises(RuntimeError) as error:
        ostra.profile(name)
    assert str(error.value) == NOT_REGULAR.format(path=name)
    assert not isinstance(error.value, OSError)
    assert fifo.released == 0


CHILD = """
    import contextlib, importlib, io, json, os, pkgutil, sys
    import ostra, ostra.__main__, difflib
    # The package may sit where the other user cannot read (root's own site-packages), so every
    # module ostra imports on demand is loaded while the rights are still there.
    for module in pkgutil.iter_modules(ostra.__path__):
        try:
            importlib.import_module("ostra." + module.name)
        except ImportError:
            pass
    if os.geteuid() == 0:
        try:
            os.setgid(65534)
            os.setuid(65534)
        except OSError:
            print("cannot-drop")
            sys.exit(0)
    out = {}
    for path in sys.argv[1:]:
        try:
            ostra.profile(path)
            out[path] = None
            continue
        except Exception as error:
            out[path] = [isinstance(error, PermissionError), isinstance(error, RuntimeError), error.errno,
                         error.filename, str(error)]
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            out[path] += [ostra.__main__.main([path]), err.getvalue()]
    print(json.dumps(out))
"""


# What each refusal asks for: a file needs read access, a directory on the way to it search
# (execute) access, a directory of files both, to be listed and to reach its files.
READ = "grant read access (chmod u+r, or ask its owner) or profile a readable copy"
SEARCH = "grant execute (search) access to each directory on its path (chmod u+x, or ask their owner)"
LIST = "grant read and execute access to the directory (chmod u+rx, or ask its owner)"


def test_a_file_this_user_may_not_read():
    # Root reads every file, so as root the check runs in a child that gives up its rights.
    base = tempfile.mkdtemp(prefix="ostra-perm-")
    try:
        os.chmod(base, 0o711)
        locked = os.path.join(base, "locked.csv")
        with open(locked, "w") as f:
            f.write("a\n1\n")
        os.chmod(locked, 0o000)
        closed = os.path.join(base, "closed")
        os.mkdir(closed, 0o700)
        inside = os.path.join(closed, "data.parquet")
        with open(inside, "w") as f:
            f.write("x")
        # A directory of data files that may not be listed, and one that may be listed but not searched.
        unlisted = os.path.join(base, "unlisted")
        os.mkdir(unlisted)
        with open(os.path.join(unlisted, "part-0.csv"), "w") as f:
            f.write("a\n1\n")
        os.chmod(unlisted, 0o311)
        unsearched = os.path.join(base, "unsearched")
        os.mkdir(unsearched)
        part = os.path.join(unsearched, "part-0.csv")
        with open(part, "w") as f:
            f.write("a\n1\n")
        os.chmod(unsearched, 0o744)
        if os.geteuid() != 0 and os.access(locked, os.R_OK):
            pytest.skip("this user reads files without read permission")
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), locked, inside, unlisted, unsearched],
                                capture_output=True, text=True, env=child_env(), timeout=120)
        assert result.returncode == 0, result.stderr
        if result.stdout.strip() == "cannot-drop":
            pytest.skip("cannot change to another user here")
        out = json.loads(result.stdout)
    finally:
        for root, dirs, _ in os.walk(base):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o700)
        shutil.rmtree(base)
    # (the path given, the path the error names, why, what to do)
    cases = [
        (locked, locked, "this user may not read it", READ),
        (inside, inside, "a directory on its path may not be searched", SEARCH),
        (unlisted, unlisted, "this user may not list the directory", LIST),
        (unsearched, part, "a directory on its path may not be searched", SEARCH),
    ]
    for given, path, why, grant in cases:
        permission, runtime, code, filename, text, status, line = out[given]
        assert (permission, runtime, code, filename) == (True, True, errno.EACCES, path)
        assert text.startswith(f"[ostra] Permission denied: {path} ({why}); {grant}")
        assert text.count("[ostra]") == 1
        assert (status, line) == (1, text + "\n")
