#!/bin/sh
# Writes seed layer files for layer_file_fuzz into DIR: small stacks packed by quorda in both
# pixel forms and depths, without the .qvl header and with the fuzzer's leading option byte.
# Usage: fuzz/views/make_corpus.sh DIR [QUORDA]   (QUORDA: the built tool, default build/...)
set -eu
dir=$1
quorda=${2:-build/tools/quorda/quorda}
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 21x9 gradient:red-blue "$work/bottom.png"
convert -size 21x9 xc:none -fill lime -draw "rectangle 3,2 12,7" "$work/top.png"
for depth in 8 24; do
    for form in tiled flat; do
        flags=0
        option=""
        skip=12 # "QVLF", version, bits per pixel
        [ "$form" = flat ] && option=--flat && flags=$((flags | 1))
        [ "$depth" = 8 ] && skip=1036 && flags=$((flags | 2)) # and the palette
        "$quorda" pack "$work/s.qvl" --depth "$depth" $option "$work/bottom.png" "$work/top.png"
        { printf "$(printf '\\%03o' "$flags")"; tail -c +$((skip + 1)) "$work/s.qvl"; } \
            > "$dir/seed-$depth-$form"
    done
done
