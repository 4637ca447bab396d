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
from conftest import child_env, same_profile as same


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


# (id, makes the path under tmp_path, the OS error, errno, start of the message after "[ostra] ")
UNREADABLE = [
    ("missing-csv", lambda t: t / "gone.csv", FileNotFoundError, errno.ENOENT, "File not found: {path}; check"),
    ("missing-parquet", lambda t: t / "gone.parquet", FileNotFoundError, errno.ENOENT, "File not found: {path}; check"),
    ("missing-no-suffix", lambda t: t / "gone", FileNotFoundError, errno.ENOENT, "File not found: {path}; check"),
    ("missing-xlsx", lambda t: t / "gone.xlsx", FileNotFoundError, errno.ENOENT, "File not found: {path}; check"),
    ("directory", lambda t: t, IsADirectoryError, errno.EISDIR, "Is a directory, not a file: {path}; name one"),
    ("directory-csv", lambda t: (t / "d.csv").mkdir() or t / "d.csv", IsADirectoryError, errno.EISDIR,
     "Is a directory, not a file: {path}"),
    ("directory-parquet", lambda t: (t / "d.parquet").mkdir() or t / "d.parquet", IsADirectoryError, errno.EISDIR,
     "Is a directory, not a file: {path}"),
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
    assert str(error.value) == f"[ostra] Path contains a NUL character: {path}"
    with pytest.raises(RuntimeError) as error:
        ostra.profile(os.devnull)
    assert str(error.value) == f"[ostra] Not a regular file: {os.devnull}"
    assert not isinstance(error.value, OSError)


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
        if os.geteuid() != 0 and os.access(locked, os.R_OK):
            pytest.skip("this user reads files without read permission")
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), locked, inside], capture_output=True,
                                text=True, env=child_env(), timeout=120)
        assert result.returncode == 0, result.stderr
        if result.stdout.strip() == "cannot-drop":
            pytest.skip("cannot change to another user here")
        out = json.loads(result.stdout)
    finally:
        for root, dirs, _ in os.walk(base):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o700)
        shutil.rmtree(base)
    for path, why in ((locked, "this user may not read it"), (inside, "a directory on its path may not be searched")):
        permission, runtime, code, filename, text, status, line = out[path]
        assert (permission, runtime, code, filename) == (True, True, errno.EACCES, path)
        assert text.startswith(f"[ostra] Permission denied: {path} ({why}); grant read access")
        assert (status, line) == (1, text + "\n")
