#!/bin/sh
# Writes a seed corpus of GIF files made by ImageMagick and gifsicle, whole and cut short,
# into the folder given (default: ./corpus).
set -e
out=${1:-corpus}
mkdir -p "$out"
cd "$out"
convert -seed 1 -size 64x48 plasma:fractal -colors 64 -interlace GIF interlaced.gif
convert -seed 2 -size 40x30 plasma:fractal -colors 16 a.gif
convert -seed 3 -size 40x30 plasma:fractal -colors 100 b.gif
convert -delay 7 -dispose Background a.gif -dispose Previous b.gif -loop 40000 -comment note local.gif
convert -size 32x32 xc:none -fill red -draw 'circle 16,16 16,4' -loop 0 transparent.gif
convert -size 20x10 pattern:checkerboard -colors 2 onebit.gif
convert -seed 4 -size 90x70 xc: +noise Random -colors 256 noise.gif
gifsicle -O2 --loopcount=0 --comment words a.gif b.gif -o gifsicle.gif
for f in interlaced local noise gifsicle; do
    size=$(wc -c < $f.gif)
    head -c $((size / 2)) $f.gif > cut_$f.gif
done
rm -f a.gif b.gif
