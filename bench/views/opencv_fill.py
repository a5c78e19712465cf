#!/usr/bin/python3
"""OpenCV's floodFill on a raw BGR picture: the peer of the union bitmap's flood fill.

    opencv_fill.py FILE WIDTH HEIGHT X Y RUNS

Fills the 4-connected area of pixels equal to the seed's colour (no tolerance), RUNS times on
fresh copies of the picture, and prints the best time in seconds and the filled area:
"seconds=S area=N". Exits with 3 when OpenCV is not installed.
"""
import sys
import time

try:
    import cv2
    import numpy as np
except ImportError:
    sys.exit(3)


def main() -> int:
    path, width, height, x, y, runs = sys.argv[1], *map(int, sys.argv[2:7])
    picture = np.fromfile(path, dtype=np.uint8).reshape(height, width, 3)
    seed_colour = picture[y, x].tolist()
    new_colour = tuple(255 - c for c in seed_colour)
    best = float("inf")
    area = 0
    for _ in range(runs):
        copy = picture.copy()
        start = time.perf_counter()
        area, *_ = cv2.floodFill(copy, None, (x, y), new_colour, (0, 0, 0), (0, 0, 0), 4)
        best = min(best, time.perf_counter() - start)
    print(f"seconds={best:.6f} area={area}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
