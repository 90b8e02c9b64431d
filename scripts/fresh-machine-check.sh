#!/usr/bin/env bash
# Functions run from the exit trap, and hooks and the chroot's shell expand
# their own "$1"/"$@": shellcheck cannot see either.
# shellcheck disable=SC2317,SC2016
# Runs the README's set-up on a fresh Debian 12 machine: builds a minimal root
# (essential packages, apt, git, ca-certificates, sudo) with mmdebstrap, clones
# the HEAD commit of this checkout into it and runs scripts/demo.sh, then
# scripts/test.sh, inside it with chroot, as an ordinary user with passwordless
# sudo (the path a new developer takes). Then the path of a user of the Debian
# packages: the packages test.sh built are installed with apt-get, the user
# runs what they installed (tests/install/user_path_test.sh), and apt-get
# purge must leave none of their files behind. Exits non-zero when any step
# fails. Must run as root. Uncommitted changes are not part of the check.
#
# Environment:
#   CI                   passed through to both commands when set
#   SHEEN_FRESH_WORK     where the temporary root is made (default /var/tmp)
#   SHEEN_FRESH_CACHE    .deb cache kept between runs (default
#                        /var/cache/sheen-fresh-check); empty: nothing is
#                        reused, every package is downloaded
#   SHEEN_FRESH_LOGS     where the test logs are copied when a command fails
#                        (default build/fresh-machine-check in this checkout)
#
# Package downloads: apt inside the root reuses .deb files the host already
# holds (its /var/cache/apt/archives, gathered into the cache above with what
# earlier runs downloaded) by linking them into the root's own archive
# directory. apt still chooses every version from the
# root's package lists and checks each cached file's hash against them, so
# what is installed does not change; only the download is skipped. Nothing of
# the host is bound into the root but /proc, /sys (read-only) and /dev. Of the
# host's set-up the root takes only what reaching the network needs: the apt
# sources, apt's proxy and validity settings, and local CA certificates.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
suite=bookworm
user_name=dev
user_id=1000

say() { printf 'fresh-machine-check: %s\n' "$*"; }
die() { say "error: $*" >&2; exit 1; }

# Hard links (copies across file systems) every .deb of $1 into $2 that $2
# does not have yet. A copy goes in under a new name and is renamed: writing
# into an existing file would change every link to it, the host's among them.
link_debs() {
  local from=$1 to=$2 deb name
  [ -d "$from" ] || return 0
  mkdir -p "$to"
  # One process for the usual case, both on one file system.
  cp --link --no-clobber "$from"/*.deb "$to"/ 2> /dev/null && return 0
  for deb in "$from"/*.deb; do
    [ -e "$deb" ] || continue
    name=${deb##*/}
    [ -e "$to/$name" ] && continue
    ln "$deb" "$to/$name" 2> /dev/null && continue
    [ -e "$to/$name" ] && continue
    cp "$deb" "$to/.$name.partial" && mv -f "$to/.$name.partial" "$to/$name"
  done
}

# Internal: mmdebstrap's hooks call back for the same linking.
if [ "${1:-}" = "--link-debs" ]; then
  link_debs "$2" "$3"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || die "must run as root (it builds and enters a chroot)"
command -v git > /dev/null || die "git not found"

script_start=$SECONDS
phase_name=""
phase_start=0
phase_report=()
begin_phase() {
  phase_name=$1
  phase_start=$SECONDS
  say "[$phase_name] started"
}
end_phase() {
  local elapsed=$((SECONDS - phase_start))
  say "[$phase_name] $1 after ${elapsed}s"
  phase_report+=("$(printf '%-10s %-6s %5ss' "$phase_name" "$1" "$elapsed")")
  phase_name=""
}

root=""
child=""
unit_root=""
nspawn_pid=""
nspawn_name=sheen-fresh-$$
console_log=/tmp/$nspawn_name.console.log
cache_dir=${SHEEN_FRESH_CACHE-/var/cache/sheen-fresh-check}
log_dir=${SHEEN_FRESH_LOGS:-$repo/build/fresh-machine-check}

# Mount points under the root, deepest first.
mounts_under_root() {
  findmnt -rn -o TARGET | awk -v r="$root" 'index($0, r "/") == 1' | sort -r
}

# Processes whose root directory is the chroot: the commands' leftovers
# (a wine server, say) would keep the mounts busy.
processes_in_root() {
  local link pid
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    case "$(readlink "$link" 2> /dev/null)" in
      "$root" | "$root"/*) echo "$pid" ;;
    esac
  done
}

stop_processes_in_root() {
  local pids
  mapfile -t pids < <(processes_in_root)
  [ ${#pids[@]} -gt 0 ] || return 0
  say "stopping processes left in the root: ${pids[*]}"
  kill -TERM "${pids[@]}" 2> /dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    mapfile -t pids < <(processes_in_root)
    [ ${#pids[@]} -gt 0 ] || return 0
    sleep 0.5
  done
  kill -KILL "${pids[@]}" 2> /dev/null || true
  sleep 0.5
}

cleanup() {
  local status=$? target left
  trap - EXIT INT TERM HUP
  set +e
  if [ -n "$phase_name" ]; then
    end_phase "failed"
  fi
  if [ -n "$child" ] && kill -0 "$child" 2> /dev/null; then
    # mmdebstrap unmounts what it mounted when told to stop.
    kill -TERM "$child" 2> /dev/null
    for _ in $(seq 1 60); do kill -0 "$child" 2> /dev/null || break; sleep 0.5; done
    kill -KILL "$child" 2> /dev/null
  fi
  stop_booted_root
  if [ -n "$root" ] && [ -d "$root" ]; then
    begin_phase "cleanup"
    stop_processes_in_root
    for target in $(mounts_under_root); do
      umount "$target" 2> /dev/null || umount -l "$target" ||
        say "could not unmount $target" >&2
    done
    left=$(mounts_under_root)
    if [ -n "$left" ]; then
      # Removing the tree now would reach into the host's file systems.
      say "error: still mounted, $root kept: $left" >&2
      status=1
      end_phase "failed"
    else
      rm -rf --one-file-system "$root"
      end_phase "ok"
    fi
  fi
  say "phases:"
  local line
  for line in "${phase_report[@]}"; do say "  $line"; done
  say "total $((SECONDS - script_start))s, exit status $status"
  exit "$status"
}
# The booted root of the systemd check: a clean shutdown, then its tree.
stop_booted_root() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2> /dev/null; then
    kill -TERM "$nspawn_pid" 2> /dev/null
    for _ in $(seq 1 100); do kill -0 "$nspawn_pid" 2> /dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn_pid" 2> /dev/null || true
    wait "$nspawn_pid" 2> /dev/null || true
  fi
  nspawn_pid=""
  # What systemd-nspawn leaves behind for this machine; the directories only
  # when empty (another machine may be using them).
  rm -rf "/run/systemd/nspawn/propagate/$nspawn_name"
  rmdir /run/systemd/nspawn/propagate /run/systemd/nspawn/locks /run/systemd/nspawn 2> /dev/null || true
  if [ -n "$unit_root" ] && [ -d "$unit_root" ]; then
    if [ -z "$(findmnt -rn -o TARGET | awk -v r="$unit_root" 'index($0, r "/") == 1 || $0 == r')" ]; then
      rm -rf --one-file-system "$unit_root"
    else
      say "error: $unit_root still has mounts; kept" >&2
    fi
  fi
  unit_root=""
  rm -f "$console_log"
}

trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT
trap 'say "terminated"; exit 143' TERM HUP

# Runs a command in the background and waits for it, so that a signal to this
# script is handled at once rather than when the command ends.
run() {
  local status=0
  "$@" &
  child=$!
  wait "$child" || status=$?
  child=""
  return "$status"
}

count_debs() {
  local n=0 deb
  for deb in "$1"/*.deb; do [ -e "$deb" ] && n=$((n + 1)); done
  echo "$n"
}

commit=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  say "note: uncommitted changes in $repo are not checked (HEAD $commit is)"
fi

# The host's tools: mmdebstrap makes the roots, systemd-nspawn boots one.
host_tools=()
command -v mmdebstrap > /dev/null || host_tools+=(mmdebstrap)
command -v systemd-nspawn > /dev/null || host_tools+=(systemd-container)
if [ ${#host_tools[@]} -gt 0 ]; then
  begin_phase "host-tools"
  say "installing ${host_tools[*]} from Debian"
  run env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${host_tools[@]}"
  end_phase "ok"
fi

# The host's apt sources and the settings it needs to reach its mirror.
mirrors=()
if [ -f /etc/apt/sources.list ] && grep -q '^[[:space:]]*deb' /etc/apt/sources.list; then
  mirrors+=(/etc/apt/sources.list)
fi
for source in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$source" ] && mirrors+=("$source")
done
[ ${#mirrors[@]} -gt 0 ] || die "the host has no apt sources"
apt_options=()
while IFS= read -r option; do
  apt_options+=("--aptopt=$option")
done < <(apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy(::[^ ]+)?) ' || true)

cache_hooks=()
if [ -n "$cache_dir" ]; then
  mkdir -p "$cache_dir"
  link_debs /var/cache/apt/archives "$cache_dir"
  # mmdebstrap's own downloads come from the cache and go back into it.
  self="$repo/scripts/fresh-machine-check.sh"
  printf -v seed_hook '%q --link-debs %q "$1/var/cache/apt/archives"' "$self" "$cache_dir"
  printf -v collect_hook '%q --link-debs "$1/var/cache/apt/archives" %q' "$self" "$cache_dir"
  cache_hooks=(--skip=essential/unlink --setup-hook="$seed_hook" --customize-hook="$collect_hook")
fi
root_archives_of() { echo "$1/var/cache/apt/archives"; }

root=$(mktemp -d "${SHEEN_FRESH_WORK:-/var/tmp}/sheen-fresh.XXXXXX")
# A machine's / is world-readable; apt's download sandbox needs that too.
chmod 0755 "$root"
say "commit $commit, root $root"

begin_phase "root"
# dpkg skips its fsync calls in this throw-away root: what is installed is the
# same, only faster.
run mmdebstrap --variant=apt --include=git,ca-certificates,sudo \
  --dpkgopt=force-unsafe-io "${apt_options[@]}" "${cache_hooks[@]}" \
  "$suite" "$root" "${mirrors[@]}"
end_phase "ok"

# The certificate authorities the host's administrator added (Debian's place
# for them): where the network intercepts TLS, as on this kind of machine,
# a new machine on it needs them as much as the mirror settings above.
local_cas=/usr/local/share/ca-certificates
if [ -n "$(find "$local_cas" -name '*.crt' -print -quit 2> /dev/null)" ]; then
  say "trusting the host's local certificate authorities: $(cd "$local_cas" && find . -name '*.crt' -printf '%P ')"
  cp -r "$local_cas/." "$root$local_cas/"
  chroot "$root" update-ca-certificates > /dev/null
fi

begin_phase "clone"
home="/home/$user_name"
echo "$user_name:x:$user_id:$user_id:$user_name:$home:/bin/bash" >> "$root/etc/passwd"
echo "$user_name:x:$user_id:" >> "$root/etc/group"
if [ -f "$root/etc/shadow" ]; then
  echo "$user_name:*:19000:0:99999:7:::" >> "$root/etc/shadow"
fi
echo "$user_name ALL=(ALL) NOPASSWD: ALL" > "$root/etc/sudoers.d/$user_name"
chmod 0440 "$root/etc/sudoers.d/$user_name"
cp /etc/hosts "$root/etc/hosts"
mkdir -p "$root$home"
run git clone -q --no-checkout --no-hardlinks "$repo" "$root$home/sheen"
run git -C "$root$home/sheen" fetch -q "$repo" "$commit"
git -C "$root$home/sheen" -c advice.detachedHead=false checkout -q --detach "$commit"
chown -R "$user_id:$user_id" "$root$home"
end_phase "ok"

# The host's kernel file systems and a private /tmp, as on a real machine.
begin_phase "mounts"
mount --bind /proc "$root/proc"
mount --bind /sys "$root/sys"
mount -o remount,bind,ro "$root/sys"
# The control groups too, as a machine has them (slurmd will not start
# without them). A slave copy: unmounting it later must not reach the host's.
if mountpoint -q /sys/fs/cgroup; then
  mount --rbind /sys/fs/cgroup "$root/sys/fs/cgroup"
  mount --make-rslave "$root/sys/fs/cgroup"
fi
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
if mountpoint -q /dev/shm; then
  mount --bind /dev/shm "$root/dev/shm"
fi
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"

if [ -n "$cache_dir" ]; then
  link_debs "$cache_dir" "$(root_archives_of "$root")"
fi
debs_before=$(count_debs "$(root_archives_of "$root")")
end_phase "ok"

user_env=(HOME="$home" USER="$user_name" LOGNAME="$user_name" SHELL=/bin/bash
  PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TERM="${TERM:-dumb}")
if [ -n "${CI+set}" ]; then user_env+=(CI="$CI"); fi

# One of the README's commands, as the user, in the clone.
as_new_user() {
  run chroot --userspec="$user_id:$user_id" --groups="$user_id" "$root" \
    /usr/bin/env -i "${user_env[@]}" /bin/bash -c 'cd "$HOME/sheen" && exec "$@"' bash "$@" \
    < /dev/null
}

save_logs() {
  local logs="$root$home/sheen/build/Testing/Temporary"
  [ -d "$logs" ] || return 0
  mkdir -p "$log_dir"
  cp -r "$logs/." "$log_dir/"
  say "test logs copied to $log_dir"
}

installed_packages() {
  chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii'
}

# Both run; either failing fails the check.
failed=0
package_report=()
for command in scripts/demo.sh scripts/test.sh; do
  packages_before=$(installed_packages)
  begin_phase "${command#scripts/}"
  if as_new_user "$command"; then
    end_phase "ok"
  else
    end_phase "failed"
    failed=1
  fi
  package_report+=("$command installed $(($(installed_packages) - packages_before)) packages")
done
if [ "$failed" -ne 0 ]; then
  save_logs
fi

# The Debian packages, as their user meets them. test.sh built them
# (install.debian_packages); they are built here only if it did not.
debian_packages=(libsheen0 libsheen-dev sheen sheen-lv2 python3-sheen)
debs_dir="$home/sheen/build/tests/install/debian_packages/src"
begin_phase "debs"
if ! ls "$root$debs_dir"/sheen_*.deb > /dev/null 2>&1; then
  debs_dir="$home/debs"
  as_new_user env SHEEN_PACKAGE_OUT="$debs_dir" tests/install/debian_packages_test.sh . /tmp/debian-packages || true
fi
deb_files=()
for package in "${debian_packages[@]}"; do
  for deb in "$root$debs_dir/${package}"_*.deb; do
    [ -e "$deb" ] && deb_files+=("./${deb##*/}")
  done
done
if [ ${#deb_files[@]} -eq ${#debian_packages[@]} ] &&
  run chroot "$root" /bin/sh -c 'cd "$1" && shift && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@"' \
    sh "$debs_dir" "${deb_files[@]}"; then
  end_phase "ok"
  begin_phase "user-path"
  if as_new_user tests/install/user_path_test.sh . /tmp/user-path; then
    end_phase "ok"
  else
    end_phase "failed"
    failed=1
  fi
  begin_phase "purge"
  # Every file the packages installed (directories may be shared).
  chroot "$root" dpkg -L "${debian_packages[@]}" | sort -u > "$root/tmp/package-paths"
  if run chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${debian_packages[@]}"; then
    left=()
    while IFS= read -r path; do
      if [ -z "$path" ] || [ "$path" = /. ]; then continue; fi
      if [ -e "$root$path" ] || [ -L "$root$path" ]; then
        [ -d "$root$path" ] && [ ! -L "$root$path" ] && [ -n "$(ls -A "$root$path")" ] && continue
        [ -d "$root$path" ] && [ ! -L "$root$path" ] && chroot "$root" dpkg -S "$path" > /dev/null 2>&1 && continue
        left+=("$path")
      fi
    done < "$root/tmp/package-paths"
    if [ ${#left[@]} -eq 0 ]; then
      end_phase "ok"
    else
      say "error: apt-get purge left behind: ${left[*]}" >&2
      end_phase "failed"
      failed=1
    fi
  else
    end_phase "failed"
    failed=1
  fi
else
  say "error: the Debian packages were not built or not installed (${deb_files[*]})" >&2
  end_phase "failed"
  failed=1
fi

# The user unit under a real systemd user manager: a second minimal root with
# systemd and PipeWire, booted with systemd-nspawn (PID 1 here is not
# systemd), where an ordinary user with lingering enables and starts the unit
# from the installed sheen-lv2 package and "sheen enhancer" must appear.
# Bounded: every wait gives up after seconds; the machine is shut down and
# its tree removed on every exit.
in_booted() {
  local leader
  leader=$(ps -o pid= --ppid "$nspawn_pid" | head -1 | tr -d ' ')
  [ -n "$leader" ] || return 1
  timeout 20 nsenter -t "$leader" -m -u -i -n -p -C -r -w "$@"
}
as_tester() {
  in_booted runuser -u tester -- env XDG_RUNTIME_DIR=/run/user/1000 \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus "$@"
}
systemd_unit_check() {
  local lv2_deb=$1 state=""
  unit_root=$(mktemp -d "${SHEEN_FRESH_WORK:-/var/tmp}/sheen-unit.XXXXXX")
  chmod 0755 "$unit_root"
  run mmdebstrap --variant=apt --include=systemd,dbus,dbus-user-session,pipewire,pipewire-bin \
    --dpkgopt=force-unsafe-io "${apt_options[@]}" "${cache_hooks[@]}" \
    --customize-hook="copy-in $lv2_deb /tmp" \
    --customize-hook='chroot "$1" apt-get install -y -q /tmp/'"${lv2_deb##*/}" \
    --customize-hook='chroot "$1" useradd -m -u 1000 tester' \
    "$suite" "$unit_root" "${mirrors[@]}" || return 1
  systemd-nspawn --boot -D "$unit_root" -M "$nspawn_name" --register=no --keep-unit \
    --private-network --console=read-only > "$console_log" 2>&1 &
  nspawn_pid=$!
  for _ in $(seq 1 100); do
    state=$(in_booted systemctl is-system-running 2> /dev/null) || true
    case "$state" in running | degraded) break ;; esac
    sleep 0.2
  done
  say "booted root: $state"
  case "$state" in running | degraded) ;; *) cat "$console_log" >&2; return 1 ;; esac
  in_booted loginctl enable-linger tester || return 1
  for _ in $(seq 1 100); do
    [ "$(in_booted systemctl is-active user@1000.service 2> /dev/null)" = active ] && break
    sleep 0.1
  done
  as_tester systemctl --user enable --now sheen-filter.service || return 1
  for _ in $(seq 1 100); do
    if as_tester pw-cli ls Node 2> /dev/null | grep -q 'sheen enhancer'; then
      say "the unit runs: $(as_tester systemctl --user is-active sheen-filter.service), node \"sheen enhancer\" present"
      as_tester systemctl --user status --no-pager sheen-filter.service | head -5 || true
      return 0
    fi
    sleep 0.2
  done
  as_tester systemctl --user status --no-pager sheen-filter.service pipewire.service >&2 || true
  as_tester journalctl --user --no-pager -n 30 >&2 || true
  return 1
}

lv2_debs=("$root$debs_dir"/sheen-lv2_*.deb)
begin_phase "systemd"
if command -v systemd-nspawn > /dev/null && [ -e "${lv2_debs[0]}" ] && systemd_unit_check "${lv2_debs[0]}"; then
  end_phase "ok"
else
  command -v systemd-nspawn > /dev/null || say "error: systemd-nspawn not found (Debian's systemd-container)" >&2
  end_phase "failed"
  failed=1
fi
stop_booted_root

debs_after=$(count_debs "$(root_archives_of "$root")")
say "packages inside: $debs_before .deb files were already at hand, $((debs_after - debs_before)) downloaded"
for line in "${package_report[@]}"; do say "$line"; done
if [ -n "$cache_dir" ]; then
  link_debs "$(root_archives_of "$root")" "$cache_dir"
fi

exit "$failed"
