#!/usr/bin/python3
"""E2E: the agent's current log file hard-linked by a backup (`cp -al logs logs.bak`), or a
hard link to another file planted at its name, then `stop` and `start`.

The new agent and watchdog log into a new file at the name: their lines are there, and the
backup (or the planted victim) keeps its bytes. Nothing of the log's set-up reaches the terminal
`start` ran in. Then a backup taken while both run, and the watchdog killed: the watchdog the
agent starts puts a new file at the name, and the agent's own later lines follow it there
instead of going into the backup.
Usage: test_log_backup_link.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

UP_TIMEOUT = 15
STAY = 2  # the new processes log a little more


def current_log(h):
    """The file the log's link names (logs/zelm-agent.log)."""
    return os.path.realpath(os.path.join(h.home, "logs", "zelm-agent.log"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def stop(h, label, fails):
    r = h._agent_cmd("stop", timeout=40)
    if r.returncode != 0:
        fails.append("%s: stop exited %d: %s" % (label, r.returncode, r.output))


def restart_and_check(h, label, kept, kept_bytes, fails):
    first = h.agent_pids()
    r = h._agent_cmd("start", "--conf", h.conf)
    if r.returncode != 0:
        fails.append("%s: start exited %d: %s" % (label, r.returncode, r.output))
        return
    deadline = time.monotonic() + UP_TIMEOUT
    while time.monotonic() < deadline and not (h.healthy("agent") and h.healthy("watchdog")):
        time.sleep(0.1)
    time.sleep(STAY)
    now = h.agent_pids()
    if now["agent"] is None or now["agent"] == first["agent"]:
        fails.append("%s: no new agent runs (%s)" % (label, now))
    # What the detached processes printed on the terminal of `start` (its output file).
    with open(os.path.join(h.work, "agent_cmd.out"), "rb") as f:
        terminal = f.read().decode(errors="replace")
    if "hard link" in terminal:
        fails.append("%s: start printed the log file's refusal: %s" % (label, terminal))
    if "remove mode" in terminal:
        fails.append("%s: start printed the log set-up's notice: %s" % (label, terminal))
    if read(kept) != kept_bytes:
        fails.append("%s: %s changed (%d bytes, was %d)" % (label, kept, len(read(kept)),
                                                           len(kept_bytes)))
    cur = current_log(h)
    got = read(cur) if os.path.exists(cur) else b""
    # Only lines written after the start count (an old file kept at the name holds earlier ones).
    if got.startswith(kept_bytes):
        got = got[len(kept_bytes):]
    for line in (b"Rotate Log Init Success", b"agent start success",
                 b"HTTP server listening on address=" + h.home.encode() +
                 b"/.zelm_agent_daemon.unix_domain"):
        if line not in got:
            fails.append("%s: the new processes' line %r is not in the current log %s (%d bytes)"
                         % (label, line, cur, len(got)))
    if os.stat(cur).st_nlink != 1:
        fails.append("%s: the current log %s still has %d names" % (label, cur, os.stat(cur).st_nlink))


def body(h, _src, fails):
    h.write_config()
    # Hourly files, so that every start of this test finds the same current file.
    with open(h.conf) as f:
        text = f.read()
    with open(h.conf, "w") as f:
        f.write(text.replace("log_conf:\n", "log_conf:\n  rotation_time: 3600\n", 1))
    h.start_agent()
    logs = os.path.join(h.home, "logs")
    backup = os.path.join(h.home, "logs.bak")

    # A backup by hard links of the whole directory, taken while the agent runs. The running
    # writers may move on to a new file at the name before the stop (they look at it once a
    # second), so the backup is checked against the file that was current when it was taken.
    cur = current_log(h)
    taken = os.stat(cur).st_ino
    subprocess.run(["cp", "-al", logs, backup], check=True)
    kept = os.path.join(backup, os.path.basename(cur))
    if os.stat(kept).st_ino != taken:
        fails.append("the backup is no hard link of %s" % cur)
        return
    stop(h, "backup", fails)
    restart_and_check(h, "backup", kept, read(kept), fails)

    # A hard link to a file elsewhere, planted at the current log's name.
    stop(h, "planted", fails)
    victim = os.path.join(h.work, "victim.txt")
    with open(victim, "wb") as f:
        f.write(b"the victim's own bytes\n")
    cur = current_log(h)
    os.unlink(cur)
    os.link(victim, cur)
    restart_and_check(h, "planted", victim, b"the victim's own bytes\n", fails)
    shutil.rmtree(backup, ignore_errors=True)

    # A backup while both run, then a restarted watchdog beside the running agent.
    subprocess.run(["cp", "-al", logs, backup], check=True)
    cur = current_log(h)
    kept = os.path.join(backup, os.path.basename(cur))
    for round in ("first", "second"):
        before = h.agent_pids()
        h.signal_agent_process(before["watchdog"], signal.SIGKILL)
        deadline = time.monotonic() + UP_TIMEOUT
        while time.monotonic() < deadline:
            now = h.agent_pids()
            if now["watchdog"] not in (None, before["watchdog"]) and h.healthy("watchdog"):
                break
            time.sleep(0.1)
        else:
            fails.append("live backup: no new watchdog after the %s kill (%s)" % (round, h.agent_pids()))
            return
        if round == "first":
            # The new watchdog has put a new file at the name (or the agent has, its file having
            # gained the backup's name): the writers look at their name once a second, so a
            # second on every writer is on the new file, and from there on the backup stays.
            time.sleep(1.5)
            kept_bytes = read(kept)
            cur_size = os.path.getsize(cur)
    time.sleep(STAY)
    if read(kept) != kept_bytes:
        fails.append("live backup: %s grew by %d bytes after the new watchdog took the name: %r"
                     % (kept, len(read(kept)) - len(kept_bytes), read(kept)[len(kept_bytes):][:300]))
    # The agent logged the second watchdog's failed check after the name had a new file.
    if b"check daemon health failed" not in read(cur)[cur_size:]:
        fails.append("live backup: the agent's lines after the watchdog's restart are not in the "
                     "current log %s" % cur)


if __name__ == "__main__":
    sys.exit(harness.run_scenario(body, build_dir=sys.argv[1] if len(sys.argv) > 1 else None))
