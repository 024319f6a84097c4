"""Commands run in a process group of their own, with their output in a log, ended whole."""

import os
import signal
import subprocess
import threading

# Every group still running, so that an interruption can end them all.
RUNNING = set()
_lock = threading.Lock()


def start(command, log, env, cwd=None, **options):
    """Starts `command` in a session of its own, its output appended to `log` (unless
    `options` say where it goes), its command line written there first."""
    log.write(f"$ {' '.join(str(c) for c in command)}\n")
    log.flush()
    options.setdefault("stdout", log)
    proc = subprocess.Popen([str(c) for c in command], cwd=cwd, env=env,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            start_new_session=True, **options)
    with _lock:
        RUNNING.add(proc)
    return proc


def finish(proc):
    """Ends the process's group if it still runs, and forgets it."""
    if proc.poll() is None:
        end_group(proc)
    with _lock:
        RUNNING.discard(proc)


def run_logged(command, log, env, limit, cwd=None):
    """Runs `command`, appending its output to `log`; gives its exit status, or None when it
    ran past `limit` seconds. Nothing it started outlives it."""
    proc = start(command, log, env, cwd)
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
