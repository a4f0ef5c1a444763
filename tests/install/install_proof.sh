#!/usr/bin/env bash
# The install proof: packs the build's program into its Debian package, checks the package with
# lintian, makes a clean Debian root from this machine's apt sources, installs the package there
# with apt (which must find every dependency in the archive), then runs in_root.sh's checks on
# the installed program and its removal. Prints one line per case, then how long the whole proof
# took and "N passed, M failed"; exit status 0 only when every case passed.
#
#   bash tests/install/install_proof.sh BUILD_DIR
#
# BUILD_DIR is a configured and built build folder (its CPackConfig.cmake is used). Needs root,
# mmdebstrap, lintian, desktop-file-validate, appstreamcli, Xvfb, dbus-daemon, node with the
# test modules, and the machine's apt mirrors; where one is missing it says so and ends with
# status 77 (skipped). The root lives in a temporary folder that is removed on every way out.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
if [[ $# -ne 1 ]]; then
  echo "usage: $(basename "$0") BUILD_DIR" >&2
  exit 64
fi
build="$(realpath "$1")"

skip() {
  echo "SKIP: $*"
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "the proof needs root (mmdebstrap --mode=root, chroot)"
for cmd in mmdebstrap cpack lintian desktop-file-validate appstreamcli Xvfb dbus-daemon node unshare chroot; do
  command -v "$cmd" >/dev/null || skip "$cmd is missing (scripts/install-deps --test)"
done
[[ -d "$here/../e2e/node_modules/ws" ]] || skip "the node module ws is missing (scripts/install-deps --test)"
[[ -f "$build/CPackConfig.cmake" ]] || skip "no CPackConfig.cmake in $build (configure and build it first)"

# Whatever is mounted for the root lives in a mount namespace of the proof's own and goes with it.
if [[ -z "${ZEL_INSTALL_MOUNTS:-}" ]]; then
  export ZEL_INSTALL_MOUNTS=1
  exec unshare --mount --propagation private -- bash "$0" "$@"
fi

started="$(date +%s)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/zel-install.XXXXXX")"
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  rm -rf --one-file-system "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

failed=0
fail_setup() {
  echo "FAIL setup: $1"
  [[ -f "${2:-}" ]] && tail -n 40 "$2"
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
  fail_setup "cpack could not make the package" "$tmp/cpack.log"
debs=("$tmp"/pkg/zel-overlay-connector_*.deb)
deb="${debs[0]}"
[[ -f "$deb" ]] || fail_setup "cpack made no zel-overlay-connector_*.deb" "$tmp/cpack.log"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

name="lintian reports no error and no warning"
if lintian --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1; then
  echo "ok   $name"
else
  echo "FAIL $name: $(grep -E '^[EW]:' "$tmp/lintian.log" | tr '\n' ' ')"
  failed=1
fi

# The machine's own package sources, in the release it runs.
sources=()
[[ -s /etc/apt/sources.list ]] && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] && sources+=("$f")
done
((${#sources[@]})) || skip "no apt sources in /etc/apt"
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[[ -n "$suite" ]] || skip "no VERSION_CODENAME in /etc/os-release"

# A clean root with apt, the package copied in and installed by apt without its recommendations
# (so its Depends alone must be enough), then the checks, while mmdebstrap has /proc, /sys and
# /dev mounted in the root.
in_deb="/tmp/$(basename "$deb")"
q() { printf '%q' "$1"; }
set +e
mmdebstrap --mode=root --variant=apt \
  --customize-hook="cp $(q "$deb") \"\$1/tmp/\"" \
  --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $(q "$in_deb") >$(q "$tmp/apt.log") 2>&1 || { tail -n 40 $(q "$tmp/apt.log") >&2; exit 1; }" \
  --customize-hook="date +%s >$(q "$tmp/installed_at")" \
  --customize-hook="bash $(q "$here/in_root.sh") \"\$1\" $(q "$in_deb") >$(q "$tmp/checks.out") 2>&1" \
  "$suite" "$tmp/root" "${sources[@]}" 2>"$tmp/mmdebstrap.log"
status=$?
set -e
cat "$tmp/checks.out" 2>/dev/null || true
[[ -s "$tmp/installed_at" ]] && echo "root made and package installed in $(($(cat "$tmp/installed_at") - started)) s"
echo "install proof took $(($(date +%s) - started)) s"
if ((status != 0)); then
  [[ -s "$tmp/checks.out" ]] || tail -n 40 "$tmp/mmdebstrap.log"
  exit 1
fi
((failed == 0))
