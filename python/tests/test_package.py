"""The package as installed: which copy is tested, its exports, the docs'
example."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy
import pytest

import sheen
from conftest import SOURCE_ROOT, read_as, run_program


def test_the_expected_copy_is_imported():
    expected = os.environ.get("SHEEN_EXPECT_PACKAGE_UNDER")
    if not expected:
        pytest.skip("SHEEN_EXPECT_PACKAGE_UNDER not set: any copy will do")
    assert Path(sheen.__file__).resolve().is_relative_to(Path(expected).resolve()), sheen.__file__


def test_extension_exports_only_its_init_function():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("SHEEN_SKIP: nm (binutils) missing")
    listing = subprocess.run([nm, "-D", "--defined-only", sheen._sheen.__file__], check=True,
                             capture_output=True, text=True, timeout=60).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit__sheen"]


def test_docs_example_runs_and_equals_the_program(clip, sheen_cli, tmp_path, monkeypatch):
    text = (SOURCE_ROOT / "docs" / "python.md").read_text()
    example = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    assert len(example.strip().splitlines()) == 4  # the import and three lines
    shutil.copy(clip["int16"][1], tmp_path / "in.wav")
    monkeypatch.chdir(tmp_path)
    exec(compile(example, "docs/python.md", "exec"), {})
    run_program(sheen_cli, "float", tmp_path / "in.wav", tmp_path / "program.wav")
    assert numpy.array_equal(read_as(tmp_path / "out.wav", "float32"),
                             read_as(tmp_path / "program.wav", "float32"))
