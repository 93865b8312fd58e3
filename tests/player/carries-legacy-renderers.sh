#!/usr/bin/env bash
# The player carries the older desktop renderers although nothing selects them:
# their type names (written where their virtual tables are) and texts of their
# own are in the program file, stripped or not.
#   $1  the player program
set -u
program=$1
missing=0
for text in 14BitBltRenderer 15OverlayRenderer \
            "Initializing overlay desktop renderer." "Background.bmp"; do
  if ! grep -a -q -F "$text" "$program"; then
    echo "not in $program: $text"
    missing=1
  fi
done
exit $missing
