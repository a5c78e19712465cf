#!/bin/sh
# Writes a seed corpus of small picture files made by ImageMagick (BMP of 1, 4, 8 and 24 bits,
# PNG, JPEG, TIFF) into the folder given (default: ./corpus).
set -e
out=${1:-corpus}
mkdir -p "$out"
cd "$out"
convert -seed 1 -size 37x23 plasma:fractal BMP3:rgb24.bmp
convert rgb24.bmp -colors 200 -type Palette BMP3:pal8.bmp
convert rgb24.bmp -colors 12 BMP3:pal4.bmp
convert rgb24.bmp -monochrome BMP3:mono.bmp
convert rgb24.bmp picture.png
convert rgb24.bmp picture.jpg
convert rgb24.bmp -compress none picture.tif
