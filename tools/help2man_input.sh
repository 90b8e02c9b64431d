#!/bin/sh
# What help2man reads as the program's --help and --version: the program's
# own text, with the further usage lines marked "or:" the way help2man
# recognises them for the SYNOPSIS. SHEEN_PROGRAM names the program.
case "$1" in
  --help) "$SHEEN_PROGRAM" --help | sed 's/^       sheen /   or: sheen /' ;;
  *) exec "$SHEEN_PROGRAM" "$@" ;;
esac
