#!/usr/bin/env python3
"""Writes K effect files of M MiB each that no material chooses, to measure
what the effects' listing costs the viewer:

  make-effect-files.py FOLDER K M [kinds|other]

Each file is a header (a name no material set asks for) and a comment of M MiB;
with "kinds" the header's condition is M KiB of empty Texture elements, which
the listing keeps a name of each; with "other" the K files are empty and
none of them is an effect file (".txt"), so only the folder's search walks
them.
Run the viewer with FOLDER as its first --data folder."""

import os
import sys


def main():
    folder, count, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    kinds = len(sys.argv) > 4 and sys.argv[4] == "kinds"
    os.makedirs(folder, exist_ok=True)
    body = "<!--" + "a" * (mib << 20) + "-->"
    if len(sys.argv) > 4 and sys.argv[4] == "other":
        for i in range(count):
            open(os.path.join(folder, "N%06d.txt" % i), "w").close()
        print("%d empty files" % count)
        return
    if kinds:
        condition = "<Texture/>" * ((mib << 10) // 10)
        for i in range(count):
            with open(os.path.join(folder, "Unused%05d.xml" % i), "w") as out:
                out.write("<Effect><Name>Unused.%d</Name><Condition>%s</Condition></Effect>\n" % (i, condition))
        print("%d files of %d KiB of texture kinds" % (count, mib))
        return
    for i in range(count):
        with open(os.path.join(folder, "Unused%05d.xml" % i), "w") as out:
            out.write("<Effect>\n<Name>Unused.%d</Name>\n<Condition><Texture>Alpha</Texture></Condition>\n%s\n</Effect>\n"
                      % (i, body))
    print("%d files of %d MiB" % (count, mib))


main()
