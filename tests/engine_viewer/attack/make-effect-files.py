#!/usr/bin/env python3
"""Writes K effect files of M MiB each that no material chooses, to measure
what the effects' listing costs the viewer:

  make-effect-files.py FOLDER K M

Each file is a header (a name no material set asks for) and a comment of M MiB.
Run the viewer with FOLDER as its first --data folder."""

import os
import sys


def main():
    folder, count, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(folder, exist_ok=True)
    body = "<!--" + "a" * (mib << 20) + "-->"
    for i in range(count):
        with open(os.path.join(folder, "Unused%05d.xml" % i), "w") as out:
            out.write("<Effect>\n<Name>Unused.%d</Name>\n<Condition><Texture>Alpha</Texture></Condition>\n%s\n</Effect>\n"
                      % (i, body))
    print("%d files of %d MiB" % (count, mib))


main()
