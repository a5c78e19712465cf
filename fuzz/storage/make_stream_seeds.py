#!/usr/bin/env python3
"""Writes seeds for union_stream_fuzz into DIR from the tiled layer-file seeds of
fuzz/views/make_corpus.sh: each layer's image stream with the fuzzer's three leading bytes
(depth and block mode, then the size). Usage: make_stream_seeds.py LAYER_SEED... DIR"""
import os
import struct
import sys


def layer_streams(data):
    """Yields (width, height, depth, stream bytes up to the end) of the first layer."""
    pos = 1 + 8  # option byte, layer count, current index
    (name_length,) = struct.unpack_from("<I", data, pos)
    pos += 4 + name_length + 2
    width, height = struct.unpack_from("<II", data, pos)
    depth = data[pos + 8]
    return width, height, depth, data[pos + 9:]


def main():
    *seeds, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    for path in seeds:
        width, height, depth, stream = layer_streams(open(path, "rb").read())
        if (width - 1) % 4 or (height - 1) % 2:
            continue  # the fuzzer's sizes are 1 + 4k by 1 + 2k
        first = {1: 0, 8: 1, 24: 2}[depth] | 0x80  # zlib blocks, as in layer files
        head = bytes([first, (width - 1) // 4, (height - 1) // 2])
        name = os.path.basename(path).replace("seed", "stream")
        with open(os.path.join(out, name), "wb") as seed:
            seed.write(head + stream)


main()
