#!/usr/bin/env bash
# What a sysop installs: `cmake --install` into a scratch DESTDIR holds both programs side by
# side, the unit, the logrotate file and the man pages; the installed marrick-sim runs the
# installed door; the unit passes systemd-analyze; the Debian package holds the same files and
# declares what the programs link.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
faults=0
fail() { echo "FAIL: $*"; faults=$((faults + 1)); }

root="$scratch/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
files=(usr/bin/paywick usr/bin/marrick-sim usr/lib/systemd/system/marrick-sim@.service etc/logrotate.d/marrick-sim
       usr/share/man/man8/marrick-sim.8 usr/share/man/man6/paywick.6)
for f in "${files[@]}"; do [ -f "$root/$f" ] || fail "not installed: $f"; done
grep -q '^ExecStart=/usr/bin/marrick-sim --listen ' "$root/usr/lib/systemd/system/marrick-sim@.service" ||
  fail "the unit does not start the installed marrick-sim"

# The man pages render without a warning.
for page in usr/share/man/man8/marrick-sim.8 usr/share/man/man6/paywick.6; do
  warnings=$(man --warnings -l "$root/$page" 2>&1 >/dev/null) || fail "man -l $page failed"
  [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
done

# The installed marrick-sim finds the installed door beside it, away from the build folder.
node="$scratch/node"
mkdir "$node"
cp "$source"/demo/tollex.{cfg,dat,txt} "$node/"
out=$(printf 'X\n' | "$root/usr/bin/marrick-sim" --strict --dir "$node" --caller Sysop --input - 2>&1) ||
  fail "the installed host and door did not run a session: $out"
grep -q "Thank you for using the Paywick" <<<"$out" || fail "the installed door did not run: $out"
"$root/usr/bin/marrick-sim" --version | grep -q '^marrick-sim [0-9]' || fail "installed marrick-sim --version"

# systemd-analyze checks the unit against a real prefix, so that ExecStart names a program there.
if command -v systemd-analyze >/dev/null; then
  prefix="$scratch/prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  mkdir "$scratch/units"
  cp "$prefix/lib/systemd/system/marrick-sim@.service" "$scratch/units/marrick-sim@harbour.service"
  verify=$(MANPATH="$prefix/share/man" systemd-analyze verify "$scratch/units/marrick-sim@harbour.service" 2>&1) ||
    fail "systemd-analyze verify: $verify"
  # An unknown or misspelt setting is only a warning to systemd: it is a fault here.
  [ -z "$verify" ] || fail "systemd-analyze verify warns: $verify"
else
  echo "skipped: systemd-analyze is not installed, the unit is not verified"
fi

# The Debian package.
if command -v dpkg-deb >/dev/null; then
  (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null)
  deb=$(ls "$scratch"/package/*.deb)
  contents=$(dpkg-deb --contents "$deb")
  for f in "${files[@]}"; do grep -q " \./$f\$" <<<"$contents" || fail "not in the package: $f"; done
  dpkg-deb --info "$deb" conffiles | grep -qx /etc/logrotate.d/marrick-sim || fail "the logrotate file is no conffile"
  depends=$(dpkg-deb --field "$deb" Depends)
  for lib in libtelnet libcrypt; do grep -q "$lib" <<<"$depends" || fail "the package does not depend on $lib: $depends"; done
else
  echo "skipped: dpkg-deb is not installed, no package is made"
fi

[ "$faults" -eq 0 ]
