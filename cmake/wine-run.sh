#!/bin/sh
# Runs a Windows program under Wine for CTest: quiet, no crash debugger, UTF-8 arguments.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
# Wine decodes the command line and the environment by the character type in force, which
# LC_ALL or LC_CTYPE decide before LANG; anything but UTF-8 garbles non-ASCII arguments.
utf8() { case "$1" in *UTF-8* | *utf8* | *UTF8* | *utf-8*) return 0 ;; esac; return 1; }
if [ -n "${LC_ALL:-}" ] && ! utf8 "$LC_ALL"; then export LC_ALL=C.UTF-8; fi
if [ -n "${LC_CTYPE:-}" ] && ! utf8 "$LC_CTYPE"; then export LC_CTYPE=C.UTF-8; fi
if ! utf8 "${LANG:-}"; then export LANG=C.UTF-8; fi
exec wine "$@"
