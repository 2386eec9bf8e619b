#!/bin/sh
# vkctl print's wall time for the PNG and PDF labels (Glossy Label, 720x360) of two builds, one print of
# each build in turn, N times, on the core TASKSET_CORE (default 3); prints each build's median in ms.
# Usage: compare_builds.sh OLD_OUT_DIR NEW_OUT_DIR LABEL_DIR N (labels as for print_hashes.sh)
set -eu
here=$(dirname "$0")
samples=$(mktemp)
trap 'rm -f "$samples"' EXIT
i=0
while [ "$i" -lt "$4" ]; do
    "$here/print_hashes.sh" "$1" "$3" --time 1 | sed 's/^/old /' >> "$samples"
    "$here/print_hashes.sh" "$2" "$3" --time 1 | sed 's/^/new /' >> "$samples"
    i=$((i + 1))
done
for build in old new; do
    for kind in png pdf; do
        awk -v b="$build" -v k="$kind" '$1 == b && $2 == k { print $3 }' "$samples" | sort -n |
            awk -v b="$build" -v k="$kind" '{ v[NR] = $1 } END { printf "%s %s median %d ms of %d\n", b, k, v[int((NR + 1) / 2)], NR }'
    done
done
