#!/usr/bin/env bash
# Builds the Debian packages from debian/ the way Debian does
# (dpkg-buildpackage -us -uc -b, which runs the quick test subset), from a
# copy of the sources, and checks them: lintian reports no error and no
# warning; each package holds its part and nothing is left out; no binary
# carries a run path; the symbols file lists the nine exports; the user unit
# names a configuration the packages install; no packaged binary holds a
# fused multiply-add. With HOST_ARCH (e.g. arm64) they are cross-built
# (profiles cross and nocheck: the tests cannot run on this machine).
#   debian_packages_test.sh SOURCE_DIR WORK_DIR [HOST_ARCH]
# SHEEN_PACKAGE_OUT, when set, names a directory that receives the .deb files.
set -euo pipefail
source_dir=$(cd "$1" && pwd) work=$2 host_arch=${3:-$(dpkg --print-architecture)}
out=${SHEEN_PACKAGE_OUT:-}
skip() { echo "SHEEN_SKIP: $*"; exit 0; }
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-buildpackage dpkg-checkbuilddeps lintian readelf cmake; do
  command -v "$tool" >/dev/null || skip "$tool not found; Debian packages not built"
done
build_options=(-us -uc -b)
checkdeps_options=()
if [ "$host_arch" != "$(dpkg --print-architecture)" ]; then
  # shellcheck disable=SC2054 # a comma-separated list of profiles
  build_options+=(--host-arch "$host_arch" "-Pcross,nocheck")
  checkdeps_options=(-a "$host_arch" -P "cross,nocheck")
fi
unmet=$(cd "$source_dir" && dpkg-checkbuilddeps "${checkdeps_options[@]}" 2>&1) ||
  skip "build dependencies missing: $unmet"
gnu_type=$(dpkg-architecture -a "$host_arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
objdump=objdump
[ "$host_arch" = "$(dpkg --print-architecture)" ] || objdump=$gnu_type-objdump
command -v "$objdump" >/dev/null || skip "$objdump not found; machine code not checked"

rm -rf "$work" && mkdir -p "$work/src/sheen"
# The sources as a clone would have them (uncommitted edits included), without
# build trees: dpkg-buildpackage writes its results beside the source tree.
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -co --exclude-standard -z | tar --null -cf - -T -) | tar -xf - -C "$work/src/sheen"
else
  tar -C "$source_dir" --exclude='./build*' -cf - . | tar -xf - -C "$work/src/sheen"
fi
version=$(cd "$work/src/sheen" && dpkg-parsechangelog -S Version)
arch=$host_arch
multiarch=$(dpkg-architecture -a "$host_arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
jobs=${SHEEN_PACKAGE_JOBS:-$(nproc)}
(cd "$work/src/sheen" && dpkg-buildpackage "${build_options[@]}" -j"$jobs") >"$work/build.log" 2>&1 ||
  { tail -60 "$work/build.log"; fail "dpkg-buildpackage failed (log: $work/build.log)"; }
cd "$work/src"
changes=sheen_${version}_${arch}.changes
[ -f "$changes" ] || fail "no $changes"

# lintian: nothing at warning level or above (overrides carry their reasons).
lintian --fail-on error,warning --display-level ">=warning" "$changes" >lintian.log 2>&1 ||
  { cat lintian.log; fail "lintian reports errors or warnings"; }
lintian --display-level ">=pedantic" "$changes" 2>&1 | grep -v '^running with root' || true

# What each package must hold; a line's path is a regular expression.
expect=(
  "libsheen0 usr/lib/$multiarch/libsheen\\.so\\.0"
  "libsheen0 usr/lib/$multiarch/libsheen\\.so\\.$version"
  "libsheen-dev usr/include/sheen/effect\\.h"
  "libsheen-dev usr/lib/$multiarch/libsheen\\.so"
  "libsheen-dev usr/lib/$multiarch/pkgconfig/sheen\\.pc"
  "libsheen-dev usr/lib/$multiarch/cmake/sheen/sheenConfig\\.cmake"
  "libsheen-dev usr/lib/$multiarch/cmake/sheen/sheenConfigVersion\\.cmake"
  "libsheen-dev usr/lib/$multiarch/cmake/sheen/sheenTargets\\.cmake"
  "sheen usr/bin/sheen"
  "sheen usr/share/man/man1/sheen\\.1\\.gz"
  "sheen-lv2 usr/lib/lv2/sheen\\.lv2/manifest\\.ttl"
  "sheen-lv2 usr/lib/lv2/sheen\\.lv2/sheen\\.ttl"
  "sheen-lv2 usr/lib/lv2/sheen\\.lv2/sheen_lv2\\.so"
  "sheen-lv2 usr/share/sheen/pipewire/sheen-filter\\.conf"
  "sheen-lv2 usr/share/sheen/pipewire/pipewire-filter-chain\\.conf"
  "sheen-lv2 usr/lib/systemd/user/sheen-filter\\.service"
)
packages=(libsheen0 libsheen-dev sheen sheen-lv2)
# The Python module is built for the build machine's interpreter only.
if [ "$host_arch" = "$(dpkg --print-architecture)" ]; then
  packages+=(python3-sheen)
  expect+=(
    "python3-sheen usr/lib/python3/dist-packages/sheen/__init__\\.py"
    "python3-sheen usr/lib/python3/dist-packages/sheen/_sheen\\.cpython-[0-9]+-$multiarch\\.so"
  )
fi
for package in "${packages[@]}"; do
  deb=${package}_${version}_${arch}.deb
  [ -f "$deb" ] || fail "no $deb"
  dpkg-deb -c "$deb" | awk '{ sub(/^\.\//, "", $6); print $6 }' >"$package.files"
  mkdir "$package.root" && dpkg-deb -x "$deb" "$package.root"
done
for line in "${expect[@]}"; do
  package=${line%% *} path=${line#* }
  grep -qxE "$path" "$package.files" || fail "$package lacks $path"
done
if grep -l sheen_static ./*.files; then fail "a package carries the static test library"; fi

# No run path: the library is on the loader's default path (Debian policy).
while IFS= read -r -d '' elf; do
  if readelf -d "$elf" 2>/dev/null | grep -E '\((RPATH|RUNPATH)\)'; then
    fail "$elf carries a run path"
  fi
done < <(find ./*.root -type f \( -name '*.so*' -o -path '*/bin/*' \) -print0)

# The same bits everywhere: no fused multiply-add in any packaged binary.
elves=()
while IFS= read -r -d '' elf; do elves+=("$elf"); done < <(find "$PWD" -path '*.root/*' -type f \( -name '*.so*' -o -path '*/bin/*' \) -print0)
joined=$(IFS=,; echo "${elves[*]}")
cmake -DFILES="$joined" -DOBJDUMP="$objdump" -DPROCESSOR="$(dpkg-architecture -a "$host_arch" -qDEB_HOST_GNU_CPU 2>/dev/null)" \
  -P "$source_dir/tests/isa/check_objects.cmake" || fail "fused multiply-add in a packaged binary"

# The symbols file: the nine exports of the version script, nothing else.
dpkg-deb -e "libsheen0_${version}_${arch}.deb" libsheen0.control
exported=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$source_dir/cmake/sheen.map" | sort)
listed=$(sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@Base .*/\1/p' libsheen0.control/symbols | sort)
[ "$(echo "$exported" | wc -l)" -eq 9 ] || fail "cmake/sheen.map does not export nine functions"
[ "$exported" = "$listed" ] || fail "symbols file lists: $listed; exports: $exported"

# The unit's configuration is a file of the plugin package.
conf=$(sed -n 's/^ExecStart=[^ ]* -c //p' sheen-lv2.root/usr/lib/systemd/user/sheen-filter.service)
{ [ -n "$conf" ] && [ -f "sheen-lv2.root$conf" ]; } || fail "the unit's ExecStart names '$conf', not in sheen-lv2"

ls -l ./*.deb
if [ -n "$out" ]; then
  mkdir -p "$out" && cp ./*.deb "$changes" "$out/"
fi
echo "Debian packages of sheen $version for $arch built and checked"
