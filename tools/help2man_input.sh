#!/bin/sh
# What help2man reads as the program's --help and --version: the program's
# own text, with the further usage lines marked "or:" the way help2man
# recognises them for the SYNOPSIS. SHEEN_PROGRAM names the program,
# SHEEN_EMULATOR (words, may be empty) what runs a cross-built one.
# shellcheck disable=SC2086
case "$1" in
  --help) $SHEEN_EMULATOR "$SHEEN_PROGRAM" --help | sed 's/^       sheen /   or: sheen /' ;;
  *) exec $SHEEN_EMULATOR "$SHEEN_PROGRAM" "$@" ;;
esac
