#!/usr/bin/env bash
# The bash completion made from marrick-sim's option table: bash takes it (`complete -p`), and
# what it offers at each point of a command line is what the table holds, every option of a run
# included, so that an option added to the table is offered with no edit of the completion.
#   completion_test.sh COMPLETION_FILE COMMAND_LINE_LISTS
set -euo pipefail
completion=$1
lists=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
faults=0
fail() { echo "FAIL: $*"; faults=$((faults + 1)); }

mkdir "$scratch/node" "$scratch/notes"
touch "$scratch/node.txt"

# What a fresh bash, with nothing but the file loaded, offers for the words given (the last one
# is the word being completed), sorted, one a line.
offered() {
  bash --norc --noprofile -c '
    . "$1" || exit 1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _marrick_sim
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completion" "$@"
}

registered=$(bash --norc --noprofile -c '. "$1" && complete -p marrick-sim' _ "$completion" 2>&1) ||
  fail "bash does not load the completion: $registered"
[ "$registered" = "complete -F _marrick_sim marrick-sim" ] || fail "registered as: $registered"

# Every option of a run (the options that only init takes aside), at the first word, and
# nothing twice.
first=$(offered marrick-sim "")
while read -r name _; do
  grep -qxF -- "$name" <<<"$first" || fail "the option $name is not offered at the first word"
done < <("$lists" options | grep -vE '^--(system|manager) ')
[ -z "$(uniq -d <<<"$first")" ] || fail "offered twice: $(uniq -d <<<"$first" | tr '\n' ' ')"

# word(s) typed | what is offered (one line, sorted, blank-separated)
while IFS='|' read -r words want; do
  read -ra typed <<<"$words"
  [ "${words: -1}" = " " ] && typed+=("")
  got=$(offered marrick-sim "${typed[@]}" | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$want" ] || fail "marrick-sim $words<TAB>: offered \"$got\", not \"$want\""
done <<EOF2
user |add key passwd show sysop
user key |add list remove
user sysop |add list remove
user key remove Jo --|--dir --users
who --|--dir
check --d|--dir --drive
init --|--manager --system
init $scratch/no|$scratch/node $scratch/notes
--dir $scratch/no|$scratch/node $scratch/notes
--transcript $scratch/no|$scratch/node $scratch/node.txt $scratch/notes
--nodes |
--dir x --li|--listen
--web-c|--web-cert
-- $scratch/node.|$scratch/node.txt
EOF2
[ "$faults" -eq 0 ]
