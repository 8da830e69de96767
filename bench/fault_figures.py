#!/usr/bin/env python3
"""Measures how the real executable meets faults, each case under a private
Xvfb: the X server killed on the select screen and while the error dialog is
open, SIGKILL at random moments of a save, records files in places a plain
replacement could not keep, a file-size limit, a 2 GB records file, the
stop signals (also at random moments, and ignored from the start), and the X
server killed in the first 50 ms of the start-up. Not a test: run by hand, e.g.

    bench/fault_figures.py build/haulmere all
    bench/fault_figures.py build/haulmere xkill-select --runs 50

Needs Xvfb, xdotool and strace (for the save kills); run as root for the
cases that need other users (they run the game as uid 65534).
"""

import argparse
import concurrent.futures
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RECORDS = "HaulmereRecords.dat"
NOBODY = 65534


def line(cleared, best):
    flag = ("" if cleared < 0 else " ") + str(cleared)
    moves = ("" if best < 0 else " ") + str(best)
    return flag + " " * (14 - len(flag)) + moves + " \r\n"


OLD = "".join(line(0, 0) for _ in range(60))
# Stage 1 cleared with three steps to the right.
NEW = line(-1, 3) + "".join(line(0, 0) for _ in range(59))


class Xvfb:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 32)
            if not chunk:
                break
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()

    def env(self):
        return dict(os.environ, DISPLAY=self.display)

    def tool(self, *argv, limit=20):
        return subprocess.run(["timeout", str(limit), *argv], env=self.env(), capture_output=True, text=True)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class Game:
    """A copy of the executable in a folder of its own, started under `x`."""

    def __init__(self, executable, x, prepare=None, as_user=None, strace=None, fsize=None, folder_mode=0o755):
        self.folder = tempfile.mkdtemp(prefix="haulmere-figures-")
        os.chmod(self.folder, folder_mode)
        self.exe = os.path.join(self.folder, "haulmere")
        shutil.copy(executable, self.exe)
        if prepare:
            prepare(self.folder)
        self.x = x
        argv = [self.exe]
        if strace:
            argv = ["strace", "-f", "-qq", "-ttt", "-o", os.path.join(self.folder, "..", os.path.basename(self.folder) + ".strace"),
                    *strace, *argv]
        if as_user is not None:
            argv = ["setpriv", f"--reuid={as_user}", f"--regid={as_user}", "--clear-groups", *argv]

        def limits():
            if fsize is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, resource.RLIM_INFINITY))

        self.err = open(os.path.join(tempfile.gettempdir(), os.path.basename(self.folder) + ".err"), "w+")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=x.env(), cwd="/", stdout=subprocess.DEVNULL, stderr=self.err,
                                     preexec_fn=limits)
        self.window = None

    def pid(self):
        """The game's own pid (under strace, its child)."""
        if self.proc.args[0] != "strace" and "strace" not in self.proc.args:
            return self.proc.pid
        for _ in range(500):
            try:
                with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
                    children = f.read().split()
                if children:
                    return int(children[0])
            except OSError:
                pass
            time.sleep(0.01)
        return self.proc.pid

    def wait_window(self, name="Delvo Haulmere", limit=30):
        r = self.x.tool("xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + name + "$", limit=limit)
        ids = r.stdout.split()
        return int(ids[0]) if ids else None

    def keys(self, window, *keys, delay=40):
        self.x.tool("xdotool", "windowfocus", "--sync", str(window))
        self.x.tool("xdotool", "key", "--delay", str(delay), *keys)

    def clear_stage_one(self):
        """Plays stage 1 to its clear and stays on the stage-clear prompt."""
        self.window = self.wait_window()
        time.sleep(0.5)  # the first screen
        self.keys(self.window, "Return")
        time.sleep(0.3)
        self.keys(self.window, "Right", "Right", "Right")
        time.sleep(0.3)

    def wait(self, limit):
        """Exit code (negative: signal), or None when still running after `limit` seconds."""
        try:
            return self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            return None

    def records(self):
        try:
            with open(os.path.join(self.folder, RECORDS), "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return None

    def others(self):
        """Names in the folder besides the executable and the records file."""
        return sorted(set(os.listdir(self.folder)) - {"haulmere", RECORDS})

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.err.close()
        os.unlink(self.err.name)
        shutil.rmtree(self.folder, ignore_errors=True)


def make_records(contents, mode=0o644, owner=None):
    def prepare(folder):
        path = os.path.join(folder, RECORDS)
        with open(path, "w", newline="") as f:
            f.write(contents)
        os.chmod(path, mode)
        if owner is not None:
            os.chown(path, owner, owner)
    return prepare


def summary(name, ends, limit=2.0):
    codes = {}
    for code, _ in ends:
        codes[code] = codes.get(code, 0) + 1
    times = sorted(t for c, t in ends if c is not None)
    hangs = sum(1 for c, _ in ends if c is None)
    crashes = sum(1 for c, _ in ends if c is not None and c < 0)
    slow = sum(1 for c, t in ends if c is not None and t > limit)
    print(f"{name}: {len(ends)} runs, exit codes {codes}, hangs {hangs}, crashes {crashes}, "
          f"ended later than {limit} s: {slow}")
    if times:
        print(f"  time to end after the kill: min {times[0]:.3f} s, median {times[len(times) // 2]:.3f} s, "
              f"max {times[-1]:.3f} s")


def xkill_select(exe, runs):
    """The X server killed on the select screen, a record set during the run."""
    ends, saved = [], 0
    for _ in range(runs):
        x = Xvfb()
        g = Game(exe, x, make_records(OLD))
        g.clear_stage_one()
        g.keys(g.window, "Escape")  # back to the select screen
        time.sleep(0.3 + random.random() * 0.3)
        x.kill()
        killed = time.monotonic()
        code = g.wait(10)
        ends.append((code, time.monotonic() - killed))
        saved += g.records() == NEW
        g.close()
    summary("X server killed on the select screen", ends)
    print(f"  records file saved with the new record: {saved} of {runs}")


def xkill_dialog(exe, runs):
    """The X server killed while the save's error dialog is open."""
    ends, dialogs = [], 0
    for _ in range(runs):
        x = Xvfb()
        g = Game(exe, x, lambda folder: os.mkdir(os.path.join(folder, RECORDS)))
        g.clear_stage_one()
        g.keys(g.window, "Escape")
        time.sleep(0.3)
        g.keys(g.window, "Escape")
        dialogs += g.wait_window("Unhandled Error #[0-9]+ - haulmere", limit=10) is not None
        time.sleep(random.random() * 0.3)
        x.kill()
        killed = time.monotonic()
        code = g.wait(10)
        ends.append((code, time.monotonic() - killed))
        g.close()
    summary("X server killed while the error dialog is open", ends)
    print(f"  error dialog seen before the kill: {dialogs} of {runs}")


def save_kills(exe, runs):
    """SIGKILL at a random moment of the save. Each write of the game is
    slowed by 8 ms and each fsync by 40 ms (strace), so that the save lasts
    about a second and the kill can land anywhere in it."""
    torn = beside = old = new = 0
    phases = {}
    for _ in range(runs):
        x = Xvfb()
        g = Game(exe, x, make_records(OLD), strace=["-e", "trace=write,openat,fsync,linkat,rename,renameat,renameat2",
                                                    "-e", "inject=write:delay_exit=8000",
                                                    "-e", "inject=fsync:delay_exit=40000"])
        g.clear_stage_one()
        g.keys(g.window, "Escape")
        time.sleep(0.3)
        pid = g.pid()
        g.keys(g.window, "Escape")
        time.sleep(random.random() * 1.3)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass  # the save and the game were over
        g.wait(10)
        contents = g.records()
        if contents == OLD:
            old += 1
        elif contents == NEW:
            new += 1
        else:
            torn += 1
        beside += bool(g.others())
        log = g.proc.args[g.proc.args.index("-o") + 1]
        with open(log) as f:
            text = f.read()
        lines = text.splitlines()
        started = any("O_TMPFILE" in l or RECORDS + ".new" in l for l in lines)
        linked = any("linkat" in l and RECORDS in l for l in lines)
        renamed = any("rename" in l and RECORDS + ".new" in l and "= 0" in l for l in lines)
        phase = ("before the save" if not started else "after the rename" if renamed else
                 "between the link and the rename" if linked else "during the writes and the flush")
        phases[phase] = phases.get(phase, 0) + 1
        os.unlink(log)
        g.close()
        x.kill()
    print(f"SIGKILL during a save: {runs} runs; where the kill landed: {phases}")
    print(f"  records file afterwards: old {old}, new {new}, torn {torn}; runs with files left beside it: {beside}")


def places(exe):
    """Records files that a replacement could not keep; the game as uid 65534."""
    cases = []

    def run(name, prepare, folder_mode, as_user, check):
        x = Xvfb()
        g = Game(exe, x, prepare, as_user=as_user, folder_mode=folder_mode)
        g.clear_stage_one()
        g.keys(g.window, "Escape")
        time.sleep(0.3)
        g.keys(g.window, "Escape")
        code = g.wait(10)
        # A dialog would hold the program until answered: none is answered here.
        ok = check(g.folder)
        print(f"{name}: exit {code} (None: still waiting, a dialog), new record saved: {g.records() == NEW}, {ok}")
        g.close()
        x.kill()

    run("folder root 0755, file the player's 0644",
        lambda folder: make_records(OLD, 0o644, NOBODY)(folder), 0o755, NOBODY,
        lambda folder: f"folder holds {sorted(os.listdir(folder))}")

    def hard_link(folder):
        make_records(OLD)(folder)
        os.link(os.path.join(folder, RECORDS), os.path.join(folder, "other-name"))

    def hard_link_check(folder):
        with open(os.path.join(folder, "other-name"), newline="") as f:
            same = f.read() == NEW
        st = os.stat(os.path.join(folder, RECORDS))
        return f"link count {st.st_nlink}, other name shows the new record: {same}"

    run("a second hard link", hard_link, 0o755, None, hard_link_check)

    def owner_check(folder):
        st = os.stat(os.path.join(folder, RECORDS))
        return f"owner {st.st_uid}:{st.st_gid}"

    run("file of uid 4242 (0666) in a folder 0777, the game as uid 65534",
        lambda folder: make_records(OLD, 0o666, 4242)(folder), 0o777, NOBODY, owner_check)


def file_size_limit(exe):
    """`ulimit -f 1`: 1024 bytes; every dialog answered Yes."""
    x = Xvfb()
    g = Game(exe, x, make_records(OLD), fsize=1024)
    g.clear_stage_one()
    g.keys(g.window, "Escape")
    time.sleep(0.3)
    g.keys(g.window, "Escape")
    captions = []
    while True:
        r = x.tool("xdotool", "search", "--sync", "--onlyvisible", "--name", "Unhandled Error", limit=3)
        ids = r.stdout.split()
        if not ids:
            break
        name = x.tool("xdotool", "getwindowname", ids[0]).stdout.strip()
        captions.append(name)
        g.keys(int(ids[0]), "y", delay=10)
        time.sleep(0.2)
    code = g.wait(10)
    print(f"ulimit -f 1: exit {code}, dialogs {len(captions)}: {sorted(set(captions))}, "
          f"old file intact: {g.records() == OLD}, files beside it: {g.others()}")
    g.close()
    x.kill()


def rss_kb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for entry in f:
            if entry.startswith(field + ":"):
                return int(entry.split()[1])
    return 0


def big_file(exe):
    """A 2 GB sparse records file: resident memory while it is read."""
    def prepare(folder):
        with open(os.path.join(folder, RECORDS), "wb") as f:
            f.truncate(2 << 30)

    for name, prep in (("no records file", None), ("2 GB sparse records file", prepare)):
        x = Xvfb()
        g = Game(exe, x, prep)
        pid = g.proc.pid
        samples = []
        loaded = None
        while time.monotonic() - g.started < 60:
            try:
                fds = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
                samples.append((time.monotonic() - g.started, rss_kb(pid)))
            except OSError:
                break
            if not any(RECORDS in fd for fd in fds) and time.monotonic() - g.started > 1.5:
                loaded = time.monotonic() - g.started
                break
            time.sleep(0.05)
        g.wait_window()
        time.sleep(1)
        peak = rss_kb(pid, "VmHWM")
        during = [kb for t, kb in samples if t > 1.0]
        growth = (max(during) - min(during)) if during else 0
        print(f"{name}: load done after {loaded:.2f} s; peak resident {peak} kB; "
              f"resident growth from 1 s after the start to the end of the load: {growth} kB")
        g.close()
        x.kill()


def stop_signals(exe):
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        x = Xvfb()
        g = Game(exe, x, make_records(OLD))
        g.clear_stage_one()
        os.kill(g.proc.pid, number)
        code = g.wait(10)
        print(f"{signal.Signals(number).name} on the stage-clear prompt: exit {code}, "
              f"new record saved: {g.records() == NEW}, files beside: {g.others()}")
        g.close()
        x.kill()


def xkill_start(exe, runs):
    """The X server killed 0-50 ms after the game starts: every run must end
    with exit code 1 and the "cannot make the window" line, none by a signal."""
    def one(_):
        x = Xvfb()
        g = Game(exe, x)
        time.sleep(random.random() * 0.05)
        x.kill()
        killed = time.monotonic()
        code = g.wait(10)
        g.err.seek(0)
        message = g.err.read()
        end = (code, time.monotonic() - killed, "cannot make the window" in message)
        g.close()
        return end

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        ends = list(pool.map(one, range(runs)))
    summary("X server killed 0-50 ms after the start", [(c, t) for c, t, _ in ends])
    print(f"  signals that ended runs: {sorted(-c for c, _, _ in ends if c is not None and c < 0)}; "
          f"exit 1 with the \"cannot make the window\" line: {sum(1 for c, _, m in ends if c == 1 and m)}")


def stop_random(exe, runs):
    """SIGINT, SIGTERM or SIGHUP at a random moment 0-2 s after the start,
    while keys (arrows and Pause) stream in: the time to the end."""
    def one(i):
        x = Xvfb()
        g = Game(exe, x, make_records(OLD))
        keys = subprocess.Popen(["sh", "-c", "sleep 0.3; w=$(xdotool search --sync --onlyvisible --name "
                                 "'^Delvo Haulmere$' | head -1); xdotool windowfocus $w; "
                                 "for i in $(seq 40); do xdotool key --delay 7 Right Left Down Pause x Up; done"],
                                env=x.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(random.random() * 2.0)
        number = random.choice((signal.SIGINT, signal.SIGTERM, signal.SIGHUP))
        os.kill(g.proc.pid, number)
        sent = time.monotonic()
        code = g.wait(40)
        end = (code, time.monotonic() - sent)
        keys.kill()
        keys.wait()
        g.close()
        x.kill()
        return end

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        ends = list(pool.map(one, range(runs)))
    summary("stop signal at a random moment", ends)


def ignored_signals(exe):
    """SIGHUP under nohup, SIGINT in a shell's background job: ignored at
    the start, so the game keeps running; SIGTERM then still ends it."""
    for number, how in ((signal.SIGHUP, "nohup"), (signal.SIGINT, "background job (sh -c 'cmd &')")):
        x = Xvfb()
        folder = tempfile.mkdtemp(prefix="haulmere-figures-")
        shutil.copy(exe, os.path.join(folder, "haulmere"))
        if number == signal.SIGHUP:
            argv = ["nohup", os.path.join(folder, "haulmere")]
        else:
            argv = ["sh", "-c", os.path.join(folder, "haulmere") + " & wait"]
        proc = subprocess.Popen(argv, env=x.env(), cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x.tool("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Delvo Haulmere$")
        game_pid = proc.pid
        if number == signal.SIGINT:
            for _ in range(100):
                with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                    children = f.read().split()
                if children:
                    game_pid = int(children[0])
                    break
                time.sleep(0.01)
        os.kill(game_pid, number)
        time.sleep(1.0)
        running = os.path.exists(f"/proc/{game_pid}") and open(f"/proc/{game_pid}/stat").read().split()[2] != "Z"
        if running:
            os.kill(game_pid, signal.SIGTERM)
        try:
            code = proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = None
        print(f"{how}, {signal.Signals(number).name}: still running 1 s later: {running}; "
              f"SIGTERM then: exit {code}")
        shutil.rmtree(folder, ignore_errors=True)
        x.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("executable")
    parser.add_argument("case", choices=["xkill-select", "xkill-dialog", "save-kills", "places", "fsize", "big-file",
                                         "signals", "xkill-start", "stop-random", "ignored-signals", "all"])
    parser.add_argument("--runs", type=int, default=0, help="repetitions (default 50, or 100 for save-kills)")
    args = parser.parse_args()
    exe = os.path.abspath(args.executable)
    if args.case in ("xkill-select", "all"):
        xkill_select(exe, args.runs or 50)
    if args.case in ("xkill-dialog", "all"):
        xkill_dialog(exe, args.runs or 50)
    if args.case in ("save-kills", "all"):
        save_kills(exe, args.runs or 100)
    if args.case in ("places", "all"):
        places(exe)
    if args.case in ("fsize", "all"):
        file_size_limit(exe)
    if args.case in ("big-file", "all"):
        big_file(exe)
    if args.case in ("signals", "all"):
        stop_signals(exe)
    if args.case in ("xkill-start", "all"):
        xkill_start(exe, args.runs or 100)
    if args.case in ("stop-random", "all"):
        stop_random(exe, args.runs or 200)
    if args.case in ("ignored-signals", "all"):
        ignored_signals(exe)


if __name__ == "__main__":
    sys.exit(main())
