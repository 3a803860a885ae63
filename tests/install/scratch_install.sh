# What both install tests begin with, sourced: the build installed into a scratch DESTDIR at
# $root (prefix /usr), a host started into $host stopped and the scratch removed at the end,
# and fail() to count what went wrong (the test ends with `[ "$faults" -eq 0 ]`).
#   . scratch_install.sh BUILD_DIR SOURCE_DIR
build=$1
source=$2
# marrick-sim serves no directory its group or others may write: nothing here is made so.
umask 022
scratch=$(mktemp -d)
host=
trap '[ -z "$host" ] || kill "$host" 2>/dev/null; rm -rf "$scratch"' EXIT
faults=0
fail() { echo "FAIL: $*"; faults=$((faults + 1)); }

root="$scratch/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
