"""Commands run in a process group of their own, with their output in a log, ended whole."""

import os
import signal
import subprocess
import threading
from pathlib import Path

# Every group still running, so that an interruption can end them all.
RUNNING = set()
_lock = threading.Lock()


def start(command, log, env, cwd=None, ledger=None, **options):
    """Starts `command` in a session of its own, its output appended to `log` (unless
    `options` say where it goes), its command line written there first. A `ledger` file
    names the session while it runs, for the next run if this one is killed outright."""
    log.write(f"$ {' '.join(str(c) for c in command)}\n")
    log.flush()
    options.setdefault("stdout", log)
    proc = subprocess.Popen([str(c) for c in command], cwd=cwd, env=env,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            start_new_session=True, **options)
    proc.ledger = ledger
    with _lock:
        RUNNING.add(proc)
        if ledger is not None:
            with open(ledger, "a", encoding="utf-8") as f:
                f.write(f"{proc.pid}\n")
    return proc


def finish(proc):
    """Ends the process's group if it still runs, and forgets it."""
    if proc.poll() is None:
        end_group(proc)
    with _lock:
        RUNNING.discard(proc)
        if proc.ledger is not None and proc.ledger.exists():
            kept = [p for p in proc.ledger.read_text().split() if p != str(proc.pid)]
            proc.ledger.write_text("".join(f"{p}\n" for p in kept))


def end_leftovers(ledger, marker):
    """Ends the sessions that a run killed outright left running, as its ledger names them;
    a number that is now another process's (one without `marker` in its command) is left."""
    if not ledger.exists():
        return
    for pid in ledger.read_text().split():
        try:
            command = Path(f"/proc/{pid}/cmdline").read_bytes()
        except OSError:
            continue
        if marker.encode("utf-8") in command:
            try:
                os.killpg(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
    ledger.unlink()


def run_logged(command, log, env, limit, cwd=None, ledger=None):
    """Runs `command`, appending its output to `log`; gives its exit status, or None when it
    ran past `limit` seconds. Nothing it started outlives it."""
    proc = start(command, log, env, cwd, ledger)
    try:
        return proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        return None
    finally:
        finish(proc)


def end_group(proc):
    for sig, grace in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=grace)
            return
        except subprocess.TimeoutExpired:
            continue


def end_all():
    with _lock:
        procs = list(RUNNING)
    for proc in procs:
        finish(proc)
