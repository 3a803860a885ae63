#!/usr/bin/env bash
# What a sysop installs: `cmake --install` into a scratch DESTDIR holds both programs side by
# side, the unit, the logrotate file, the man pages (gzipped, as Debian keeps them), the bash
# completion and the browser terminal's page; the installed
# marrick-sim runs the installed door and serves the installed page; the unit passes
# systemd-analyze; the Debian package holds the same files and declares every library the
# programs link.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/scratch_install.sh" "$@"
files=(usr/bin/paywick usr/bin/marrick-sim usr/lib/systemd/system/marrick-sim@.service etc/logrotate.d/marrick-sim
       usr/share/man/man8/marrick-sim.8.gz usr/share/man/man6/paywick.6.gz usr/share/man/man5/tollex.cfg.5.gz
       usr/share/bash-completion/completions/marrick-sim
       usr/share/marrick-sim/web/{index.html,terminal.js,terminal.css,favicon.svg,xterm.js,xterm.css,addon-fit.js,DejaVuSansMono.ttf,DejaVuSansMono-LICENSE}
       usr/share/marrick-sim/web/console/{index.html,console.js,console.css,favicon.svg,chart.umd.min.js,chart.js-LICENSE.md,kurkle-color-LICENSE.md})
for f in "${files[@]}"; do [ -f "$root/$f" ] || fail "not installed: $f"; done
grep -q '^ExecStart=/usr/bin/marrick-sim --listen ' "$root/usr/lib/systemd/system/marrick-sim@.service" ||
  fail "the unit does not start the installed marrick-sim"

# The man pages render without a warning, and each has the NAME line that whatis and apropos
# read ("marrick-sim - what it is").
for page in usr/share/man/man8/marrick-sim.8.gz usr/share/man/man6/paywick.6.gz usr/share/man/man5/tollex.cfg.5.gz; do
  gzip -t "$root/$page" || fail "$page is not gzipped"
  warnings=$(man --warnings -l "$root/$page" 2>&1 >/dev/null) || fail "man -l $page failed"
  [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
  name=$(basename "$page" .gz); name=${name%.*}
  whatis=$(lexgrog "$root/$page" 2>&1) || fail "no NAME section that lexgrog reads in $page: $whatis"
  grep -q ": \"$name - [a-z]" <<<"$whatis" || fail "$page's NAME line: $whatis"
done

# The installed marrick-sim finds the installed door beside it, away from the build folder.
node="$scratch/node"
mkdir "$node"
cp "$source"/demo/tollex.{cfg,dat,txt} "$node/"
out=$(printf 'X\n' | "$root/usr/bin/marrick-sim" --strict --dir "$node" --caller Sysop --input - 2>&1) ||
  fail "the installed host and door did not run a session: $out"
grep -q "Thank you for using the Paywick" <<<"$out" || fail "the installed door did not run: $out"

# The installed marrick-sim serves the browser terminal's page from share/, none being beside it.
mkfifo "$scratch/said"
"$root/usr/bin/marrick-sim" --listen 127.0.0.1:0 --web 127.0.0.1:0 --dir "$node" >"$scratch/said" 2>&1 &
host=$!
exec 4<"$scratch/said"
web_port=
while read -r -t 20 line <&4; do
  if [[ $line == *"web terminal on http://127.0.0.1:"* ]]; then web_port=${line##*127.0.0.1:}; web_port=${web_port%% *}; break; fi
done
if [ -z "$web_port" ]; then
  fail "the installed host did not start its web terminal"
else
  for page in / /xterm.js; do
    exec 5<>"/dev/tcp/127.0.0.1/$web_port"
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$page" >&5
    read -r -t 20 status <&5 || status="(no answer)"
    exec 5<&-
    [[ $status == "HTTP/1.1 200"* ]] || fail "the installed host answered GET $page with: $status"
  done
fi
kill -TERM "$host"
status=0; wait "$host" || status=$?
host=
[ "$status" -eq 130 ] || fail "the installed host's exit at SIGTERM: $status, not the 130 of a stop"
exec 4<&-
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
  # Every library either program links comes with a package the package depends on.
  depends=$(dpkg-deb --field "$deb" Depends | sed 's/ ([^)]*)//g; s/, /\n/g')
  for soname in $(objdump -p "$root/usr/bin/marrick-sim" "$root/usr/bin/paywick" | awk '$1 == "NEEDED" {print $2}' | sort -u); do
    lib=$(ldconfig -p | awk -v n="$soname" '$1 == n && !found {print $NF; found = 1}')
    # dpkg knows a library by the path its package put it at, which may be a link's.
    owner=$(dpkg -S "$lib" 2>/dev/null | head -1 | cut -d: -f1) || true
    [ -n "$owner" ] || owner=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -1 | cut -d: -f1) || true
    if [ -z "$owner" ]; then
      fail "no Debian package holds $soname ($lib)"
    elif ! grep -qxF "$owner" <<<"$depends"; then
      fail "the package links $soname (from $owner) and does not depend on $owner:" $depends
    fi
  done
else
  echo "skipped: dpkg-deb is not installed, no package is made"
fi

[ "$faults" -eq 0 ]
