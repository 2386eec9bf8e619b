#!/bin/sh
# The printer data of vkctl print for the label as a PNG and as a PDF at two media and two qualities, as
# SHA-256 lines, from the build whose out folder is given: compare two builds' lines to show a change
# kept the printer data. With --time N it instead prints the wall time in ms of N prints of each label
# (Glossy Label, 720x360) on the core given by TASKSET_CORE (default 3), one line each.
# Usage: print_hashes.sh OUT_DIR LABEL_DIR [--time N]
# LABEL_DIR holds label.png and label.pdf; print_bench writes them there when VKR_PRINT_BENCH_LABELS
# names it.
set -eu
out=$(cd "$1" && pwd)
labels=$(cd "$2" && pwd)
machine=$(mktemp -d)
trap 'rm -rf "$machine"' EXIT
port="$machine/road.prn"
export VKR_MACHINE="$machine/m"
"$out/vkctl" setup --printer Road --port "FILE:$port" >/dev/null
if [ "${3:-}" = "--time" ]; then
    core=${TASKSET_CORE:-3}
    for kind in png pdf; do
        # The first print after the set-up reads the freshly copied modules: it is not timed.
        "$out/vkctl" print "$labels/label.$kind" --printer Road --media "Glossy Label" --quality 720x360 \
            --fit fill >/dev/null
        i=0
        while [ "$i" -lt "$4" ]; do
            start=$(date +%s%N)
            taskset -c "$core" "$out/vkctl" print "$labels/label.$kind" --printer Road --media "Glossy Label" \
                --quality 720x360 --fit fill >/dev/null
            end=$(date +%s%N)
            echo "$kind $(( (end - start) / 1000000 ))"
            i=$((i + 1))
        done
    done
    exit 0
fi
for kind in png pdf; do
    for media in "Glossy Label" "Matte Label"; do
        for quality in 720x360 360x360; do
            rm -f "$port"
            "$out/vkctl" print "$labels/label.$kind" --printer Road --media "$media" --quality "$quality" \
                --fit fill >/dev/null
            echo "$(sha256sum < "$port" | cut -c1-64) $kind $media $quality"
        done
    done
done
