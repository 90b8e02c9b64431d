"""Builds the extension sheen._sheen with the project's CMake build.

The core must be compiled with its own recipe (floating-point flags, one set
of stages per instruction set), so setuptools does not compile anything: it
runs CMake on the source tree above this folder and takes the module that the
install component `python` produces.

SHEEN_PYTHON_BUILD_DIR, when set, holds every build file (CMake's tree and
setuptools' own) instead of build/ in this folder.
"""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(sheen\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError("no project version in CMakeLists.txt")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_root = os.environ.get("SHEEN_PYTHON_BUILD_DIR")
        cmake_dir = Path(build_root) / "cmake" if build_root else Path(self.build_temp).resolve() / "cmake"
        # build_lib/sheen/ receives __init__.py and the module.
        package_parent = Path(self.get_ext_fullpath(ext.name)).resolve().parent.parent
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(cmake_dir), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DSHEEN_BUILD_PYTHON=ON", "-DSHEEN_BUILD_TESTS=OFF", "-DBUILD_TESTING=OFF",
            "-DSHEEN_BUILD_TOOLS=OFF", "-DSHEEN_BUILD_PLUGINS=OFF", "-DSHEEN_BUILD_BENCH=OFF",
            "-DSHEEN_PYTHON_INSTALL_DIR=.",
        ]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(cmake_dir), "--target", "_sheen", "-j", jobs], check=True)
        subprocess.run(["cmake", "--install", str(cmake_dir), "--component", "python", "--strip",
                        "--prefix", str(package_parent)], check=True)


options = {}
if os.environ.get("SHEEN_PYTHON_BUILD_DIR"):
    base = Path(os.environ["SHEEN_PYTHON_BUILD_DIR"]).resolve()
    (base / "egg-info").mkdir(parents=True, exist_ok=True)
    options = {"build": {"build_base": str(base / "setuptools")}, "egg_info": {"egg_base": str(base / "egg-info")}}

setup(
    version=project_version(),
    packages=["sheen"],
    ext_modules=[Extension("sheen._sheen", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options=options,
)
