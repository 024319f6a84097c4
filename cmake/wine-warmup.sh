#!/bin/sh
# Starts the wineserver and Wine's helper services with no standard streams attached, so that
# later Wine programs read through a pipe (as CTest reads tests) need not wait for them.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d"
prefix="${WINEPREFIX:-$HOME/.wine}"
# wineserver will not start for a prefix directory that is missing ("chdir ... No such file"),
# as on a fresh machine; the first `wine` then fills in the empty one.
mkdir -p "$prefix"
# The server and the services outlive this script; they must not inherit the lock (fd 9), or
# they would hold it for as long as they run.
start() {
  wineserver -p60 </dev/null >/dev/null 2>&1 9>&-
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
}
# Test runs of other build trees may share the prefix; two first starts at once would both
# try to create it. The wait is bounded, since a stale holder only delays the start.
if command -v flock >/dev/null 2>&1; then
  lock="${TMPDIR:-/tmp}/wine-first-start-$(id -u).lock"
  (
    flock -w 120 9
    start
  ) 9>"$lock"
else
  start
fi
exit 0
