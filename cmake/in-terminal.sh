#!/bin/sh
# Runs a command in a pseudo-terminal of its own, made by `script`, so that Wine gives the
# Windows program a console (under CTest it has none). Exits with the command's status.
#
# usage: in-terminal.sh SCRIPT_PROGRAM COMMAND [ARGUMENT...]
set -eu
script_program=$1
shift
# `script` hands its command to a shell as one text: each word in single quotes.
command=
for word in "$@"; do
  command="$command '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
done
# Standard input from nowhere: the caller's own terminal is neither read nor switched to raw.
SHELL=/bin/sh exec "$script_program" -qec "$command" /dev/null </dev/null
