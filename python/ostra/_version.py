"""The version of ostra: from the installed package's metadata, or from pyproject.toml
when ostra is imported from a source checkout."""

from __future__ import annotations

import tomllib
from importlib import metadata
from pathlib import Path

_UNKNOWN = "0+unknown"


def package_version() -> str:
    """The version string of the ostra being imported.

    A source checkout is asked first: an older ostra installed in site-packages would
    otherwise lend its version to the checkout's code. Then the installed
    distribution's metadata; "0+unknown" when neither says.
    """
    checkout = Path(__file__).resolve().parents[2] / "pyproject.toml"
    if checkout.is_file():
        try:
            with checkout.open("rb") as f:
                project = tomllib.load(f).get("project", {})
            if project.get("name") == "ostra" and isinstance(project.get("version"), str):
                return str(project["version"])
        except (OSError, tomllib.TOMLDecodeError):
            pass
    try:
        return metadata.version("ostra")
    except metadata.PackageNotFoundError:
        return _UNKNOWN
