#!/bin/sh
# Starts the wineserver and Wine's helper services with no standard streams attached, so that
# later Wine programs read through a pipe (as CTest reads tests) need not wait for them.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d"
wineserver -p60 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
exit 0
