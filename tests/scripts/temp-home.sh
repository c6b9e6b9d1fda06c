# Sourced by the test scripts that run the programs as a user would: a
# temporary folder $tmp, removed at exit, holds the run's home, settings,
# caches, runtime folder and registry, so a run neither reads nor leaves
# anything of the machine's user; fail MESSAGE ends the test. Programs run
# without a screen.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache \
  XDG_RUNTIME_DIR=$tmp/runtime KORVANE_REGISTRY_DIR=$tmp/registry QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
