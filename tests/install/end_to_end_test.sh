#!/usr/bin/env bash
# A sysop's first BBS, as README's "Running a BBS" tells it, with the installed programs alone:
# install into a scratch DESTDIR, `init` a new directory, put a code in its list, `check` it,
# start the installed host, call it as the sysop with the real telnet client and redeem the code,
# stop the host with SIGTERM; the code is recorded, logged and credited once.
#   end_to_end_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/scratch_install.sh" "$@"
sim="$root/usr/bin/marrick-sim"
bbs="$scratch/srv/bbs/harbour"
code=HBR-20-261

# init names the BBS and its sysop; the password is one line of standard input.
out=$("$sim" init "$bbs" --system "Harbour Lights BBS" --manager Sysop <<<"sesame-99" 2>&1) || {
  echo "FAIL: init: $out"; exit 1; }
# What init wrote points the sysop at installed pages, never at the docs of a checkout.
for file in "$bbs"/*; do
  if grep -qE '[A-Za-z_./-]+\.md\b' "$file"; then fail "$(basename "$file") points at a doc that is not installed"; fi
  while read -r section page; do
    [ -f "$root/usr/share/man/man$section/$page.$section.gz" ] ||
      fail "$(basename "$file") points at man $section $page, which is not installed"
  done < <(grep -aoE 'man [1-8] [a-z][a-z.-]*' "$file" | awk '{print $2, $3}')
done
printf '1\r\n%s\r\n' "$code" >"$bbs/tollex.dat"
out=$("$sim" check --dir "$bbs") || fail "check of the new BBS: $out"

# The host's first line says where it listens; its activity log and its own words are kept.
mkfifo "$scratch/said"
"$sim" --strict --listen 127.0.0.1:0 --dir "$bbs" >"$scratch/said" 2>"$scratch/host.err" &
host=$!
exec 4<"$scratch/said"
port=
if read -r -t 20 line <&4 && [[ $line == *"listening on 127.0.0.1:"* ]]; then
  port=${line##*127.0.0.1:}
  port=${port%% *}
else
  echo "FAIL: the installed host did not start: ${line:-} $(cat "$scratch/host.err")"
  exit 1
fi
# The host writes nothing more to standard output; the pipe is drained so that it never blocks.
cat <&4 >/dev/null &
exec 4<&-

call=$(expect "$source/tests/install/sysop_call.exp" "$port" Sysop sesame-99 "$code" 2>&1) ||
  fail "the sysop's call: $call"

kill -TERM "$host"
status=0
wait "$host" || status=$?
host=
[ "$status" -eq 130 ] || fail "the host's exit at SIGTERM: $status, not the 130 of a stop: $(cat "$scratch/host.err")"

# The code is used once, logged once with its caller, and credited: the entry adds 10000.
[ "$(cat "$bbs/tollex.dup")" = "$code"$'\r' ] || fail "tollex.dup: $(od -c "$bbs/tollex.dup" | head -3)"
log_lines=$(grep -c "" "$bbs/tollex.log" || true)
grep -q ": $code: Sysop: " "$bbs/tollex.log" && [ "$log_lines" -eq 1 ] || fail "tollex.log: $(cat "$bbs/tollex.log")"
shown=$("$sim" user show Sysop --users "$bbs/users.dat" 2>&1) || fail "user show Sysop: $shown"
grep -qx "credits=10000" <<<"$shown" || fail "the sysop's credits: $shown"
activity=$(cat "$bbs/activity.log")
for line in "node 1: telnet: login Sysop" "node 1: door started: $root/usr/bin/paywick " \
            "node 1: Entered correct tollex code" "node 1: door ended with exit code 0"; do
  grep -qF "$line" <<<"$activity" || fail "activity.log lacks \"$line\": $activity"
done
out=$("$sim" check --dir "$bbs") || fail "check after the call: $out"
grep -q "all is well (1 used codes" <<<"$out" || fail "check after the call: $out"

[ "$faults" -eq 0 ]
