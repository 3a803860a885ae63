#!/usr/bin/env bash
# Fails the build when a man page is unfit to install: man warns while rendering it, it points a
# reader at a file of the source tree, or (given the command line's lists) an option or a
# command's synopsis of the program is missing from it.
#   check_man_page.sh PAGE [COMMAND_LINE_LISTS]
set -euo pipefail
page=$1
lists=${2:-}
faults=0
fail() { echo "$page: $*" >&2; faults=$((faults + 1)); }

warnings=$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot render it"
[ -z "$warnings" ] || fail "man warns: $warnings"
# As a reader sees it, with no line broken, so that a synopsis is found whole.
text=$(LC_ALL=C MANWIDTH=4000 man -l "$page" 2>/dev/null | col -b | tr -s ' ')
# An installed page names other pages or installed files, never the docs of a checkout.
if grep -nE '[A-Za-z_./-]+\.md\b' <<<"$text" >/dev/null; then
  fail "points at files that are not installed: $(grep -oE '[A-Za-z_./-]+\.md\b' <<<"$text" | sort -u | tr '\n' ' ')"
fi
if [ -n "$lists" ]; then
  while read -r name value; do
    # The whole name: --web is not found in --web-cert.
    grep -qE -- "(^|[^a-z0-9-])$name([^a-z0-9-]|\$)" <<<"$text" || fail "the option $name is not in the page"
  done < <("$lists" options)
  while read -r synopsis; do
    grep -qF -- "$synopsis" <<<"$text" || fail "the synopsis \"$synopsis\" is not in the page"
  done < <("$lists" commands)
fi
[ "$faults" -eq 0 ]
