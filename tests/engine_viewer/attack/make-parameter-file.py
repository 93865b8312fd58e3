#!/usr/bin/env python3
"""Writes a parameter file of N lines, each setting a tunable of its own path:

  make-parameter-file.py FILE N

Every line adds a branch and a leaf to the tuning tree, up to the share one
load stores. Give it to the viewer after the folder:
  run-viewer.sh EMPTY-FOLDER 5 --tuning 'Z:\\tmp\\params.tuning'"""

import sys


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    with open(path, "w") as out:
        for i in range(count):
            out.write("Scene.P%d.x 1 0.1 <0.0, 1.0>\n" % i)
    print("%d lines" % count)


main()
