#!/usr/bin/env bash
# The user's way to the module: build the wheel from python/ with Debian's
# build tools offline, install it into a fresh virtual environment (system
# site packages for numpy, pytest and soundfile) and run the module's tests
# against the installed copy.
# Usage: wheel_test.sh PYTHON WORK_DIR [PYTEST_ARGS...]
set -euo pipefail
python=$1
work=$2
shift 2
source_dir=$(cd "$(dirname "$0")/.." && pwd)

for module in build venv pytest numpy soundfile; do
  if ! "$python" -c "import $module" 2>/dev/null; then
    echo "SHEEN_SKIP: $python lacks the module $module (scripts/bootstrap.sh installs it)"
    exit 0
  fi
done

rm -rf "$work/dist" "$work/venv" "$work/run"
mkdir -p "$work/dist" "$work/run"
# The CMake tree of the wheel build is kept between runs (incremental); the
# wheel, the environment and the install are made afresh every time.
SHEEN_PYTHON_BUILD_DIR=$work/build CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
  "$python" -m build --wheel --no-isolation --outdir "$work/dist" "$source_dir"
wheels=("$work"/dist/sheen-*.whl)
[ ${#wheels[@]} -eq 1 ] || { echo "expected one wheel, got: ${wheels[*]}"; exit 1; }
"$python" -m zipfile -l "${wheels[0]}"

"$python" -m venv --system-site-packages "$work/venv"
# Only what is given here: no index, no machine-wide pip configuration.
PIP_CONFIG_FILE=/dev/null "$work/venv/bin/python" -m pip install --no-index "${wheels[0]}"

site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
cd "$work/run"
env -u PYTHONPATH SHEEN_EXPECT_PACKAGE_UNDER="$site" \
  "$work/venv/bin/python" -m pytest -q -rs -p no:cacheprovider "$@" "$source_dir/tests"
