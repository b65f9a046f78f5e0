#!/bin/sh
# Runs a Windows test program under Wine: wine-run.sh WINE PROGRAM ARGS...
# Standard input is /dev/null: a test must never wait on the terminal.
exec "$@" < /dev/null
