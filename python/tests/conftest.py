"""Shared paths of the Python tests: the repository's models and the build
tree the package was imported from (PYTHONPATH=<build>/python)."""
import pathlib

import pytest

import kivaro140

MODELS = pathlib.Path(__file__).resolve().parents[2] / "models"
BUILD_PYTHON = pathlib.Path(kivaro140.__file__).resolve().parents[1]


@pytest.fixture
def humanoid():
    return kivaro140.load(MODELS / "humanoid.xml")
