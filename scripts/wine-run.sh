#!/bin/sh
# Runs a Windows test program under Wine: wine-run.sh WINE PROGRAM ARGS...
# Standard input is /dev/null: a test must never wait on the terminal.
#
# Wine turns every fault of a Windows program into an exception and an exit
# code, so a Wine process killed by a signal is Wine's own failure (32-bit
# Wine 8 was seen to crash once in about a thousand runs, as it tore down a
# test that had passed): such a run is made once more, and says so.
"$@" </dev/null
status=$?
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  echo "wine-run.sh: Wine itself ended by signal $((status - 128)); running the program once more" >&2
  "$@" </dev/null
  status=$?
fi
exit "$status"
