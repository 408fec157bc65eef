#!/bin/sh
# Runs layer_check over the tree with the planted files and table lines and
# checks that it fails, printing every line of the expected messages (each
# a line of its output, or the end of one: the table's name and line number
# in front of the message on a table line are left out).
#   planted_test.sh LAYER_CHECK TABLE ROOT PLANTED EXPECTED
check=$1 table=$2 root=$3 planted=$4 expected=$5
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
cat "$table" "$planted/table.txt" > "$work/layers.txt"
"$check" --overlay "$planted" "$work/layers.txt" "$root" > "$work/out"
rc=$?
cat "$work/out"
if [ "$rc" != 1 ]; then
  echo "planted_test: layer_check ended with $rc, not 1"
  exit 1
fi
missing=0
while IFS= read -r line; do
  if ! grep -qxF -- "$line" "$work/out" && ! grep -q -- "^$work/layers.txt:[0-9]*$(printf '%s' "$line" | sed 's/[][\.*^$/]/\\&/g')\$" "$work/out"; then
    echo "planted_test: missing: $line"
    missing=1
  fi
done < "$expected"
exit $missing
