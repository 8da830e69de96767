#!/usr/bin/env python3
"""Measures how the real executable meets faults, each case under a private
Xvfb: the X server killed on the select screen and while the error dialog is
open, SIGKILL at random moments of a save, records files in places a plain
replacement could not keep, a file-size limit, a full disk, a file-size limit
set on the running game and lifted or kept, things at the temporary name, a
2 GB records file, the stop signals (also at random moments, and ignored from
the start), the X server killed in the first 50 ms of the start-up, what
the save does beyond a plain write of the file (things of the player's at
the temporary name, a protected link, attributes, a failed flush, an
append-only folder), the game started iconified and ended by SIGTERM, the
close button or a lost display, fault signals sent from outside during the
start-up, round trips through full screen under a window manager, and
SIGABRT at chosen moments of the start-up under one X server (abort-start). Not a
test: run by hand, e.g.

    bench/fault_figures.py build/haulmere all
    bench/fault_figures.py build/haulmere xkill-select --runs 50
    bench/fault_figures.py build/haulmere full-screen --wm twm --runs 40 --load 8

Needs Xvfb, xdotool, xwd, prlimit and strace (for the save kills and the
file-size limits); run as root for the cases that need other users (they run
the game as uid 65534), for the full disk (it mounts a small tmpfs) and
for plain-write (it turns fs.protected_symlinks on for one run, lchowns a
link and sets chattr +a).
"""

import argparse
import concurrent.futures
import gzip
import os
import queue
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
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

    def __init__(self, executable, x, prepare=None, as_user=None, strace=None, fsize=None, folder_mode=0o755,
                 parent=None, args=()):
        self.folder = tempfile.mkdtemp(prefix="haulmere-figures-", dir=parent)
        os.chmod(self.folder, folder_mode)
        self.exe = os.path.join(self.folder, "haulmere")
        shutil.copy(executable, self.exe)
        if prepare:
            prepare(self.folder)
        self.x = x
        argv = [self.exe, *args]
        self.strace_log = None
        if strace:
            self.strace_log = os.path.join(tempfile.gettempdir(), os.path.basename(self.folder) + ".strace")
            argv = ["strace", "-f", "-qq", "-ttt", "-o", self.strace_log, *strace, *argv]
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
        if getattr(self, "xev", None):
            self.xev.kill()
            self.xev.wait()
        if self.strace_log and os.path.exists(self.strace_log):
            os.unlink(self.strace_log)
        shutil.rmtree(self.folder, ignore_errors=True)

    def watch_dialogs(self):
        """From now on notes every top-level window mapped on the display (xev
        on the root window): each message box is a window of its own, mapped
        once, though its id may be one that an earlier box had."""
        self.mapped = queue.Queue()
        self.xev = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"], env=self.x.env(),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def read():
            after_map = False
            for entry in self.xev.stdout:
                if entry.startswith("MapNotify event"):
                    after_map = True
                elif after_map:
                    after_map = False
                    self.mapped.put(int(entry.split("window ")[1].split(",")[0], 16))

        threading.Thread(target=read, daemon=True).start()
        time.sleep(0.3)  # for xev to connect and listen

    def quit_from_stage_clear(self):
        """From the stage-clear prompt back to the select screen, then Esc: the game ends and saves."""
        self.keys(self.window, "Escape")
        time.sleep(0.3)
        self.watch_dialogs()
        self.keys(self.window, "Escape")

    def answer_dialogs(self, answer=lambda n: "y", before_answer=None, limit=180):
        """Answers every error dialog until the game ends: `answer(n)` gives the key for the
        n-th (from 1), `before_answer(n)` runs while it is up. Returns the exit code (None:
        still running after `limit` seconds) and each dialog's caption and first text line."""
        seen = []
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                box = self.mapped.get(timeout=0.1)
            except queue.Empty:
                code = self.proc.poll()
                if code is not None:
                    return code, seen
                continue
            caption = ""
            for _ in range(20):
                caption = self.x.tool("xdotool", "getwindowname", str(box)).stdout.strip()
                if caption:
                    break
                time.sleep(0.05)
            if not caption.startswith("Unhandled Error"):
                continue
            first = ""
            for _ in range(50):  # until the box has drawn its text
                first = dialog_first_line(self.x, box)
                if first.startswith("Line:"):
                    break
                time.sleep(0.05)
            seen.append((caption, first))
            if before_answer:
                before_answer(len(seen))
            self.keys(box, answer(len(seen)), delay=10)
        return None, seen

    def failed_writes(self):
        """Writes of the game that strace saw fail, as (errno name, count)."""
        counts = {}
        with open(self.strace_log) as f:
            for entry in f:
                if " write(" in entry and "= -1 " in entry:
                    name = entry.split("= -1 ")[1].split()[0]
                    counts[name] = counts.get(name, 0) + 1
        return counts


# The message boxes draw their text with the console font at 8 x 16 pixels,
# starting 16 pixels in from the top left corner.
_glyphs = None


def glyph_table():
    global _glyphs
    if _glyphs is None:
        data = gzip.open("/usr/share/consolefonts/default8x16.psf.gz").read()
        _glyphs = {data[4 + ch * 16:4 + ch * 16 + 16]: chr(ch) for ch in range(32, 127)}
    return _glyphs


def capture(x, window):
    """The window's pixels as rows of 0xRRGGBB, from xwd (ZPixmap, 32 bits a pixel)."""
    r = subprocess.run(["timeout", "10", "xwd", "-silent", "-id", str(window)], env=x.env(), capture_output=True)
    data = r.stdout
    if len(data) < 100:
        return None
    header = struct.unpack(">25I", data[:100])
    header_size, width, height, byte_order, bpp, line_bytes, colours = (
        header[0], header[4], header[5], header[7], header[11], header[12], header[19])
    if header[2] != 2 or bpp != 32:
        return None
    offset = header_size + colours * 12
    order = "<" if byte_order == 0 else ">"
    rows = []
    for y in range(height):
        start = offset + y * line_bytes
        rows.append(struct.unpack(order + f"{width}I", data[start:start + width * 4]))
    return rows


def dialog_first_line(x, box):
    """The first line of a message box's text, read from its pixels; the text
    starts 16 pixels in, plus the window border that xwd takes with it."""
    rows = capture(x, box)
    if not rows:
        return ""
    background = rows[len(rows) // 2][2]

    def read(top, left):
        text = ""
        for x0 in range(left, len(rows[0]) - 8, 8):
            key = bytes(sum(0x80 >> i for i in range(8) if rows[top + y][x0 + i] != background) for y in range(16))
            ch = glyph_table().get(key)
            if ch is None:
                break
            text += ch
        return text.rstrip()

    return max((read(top, left) for top in range(15, 19) for left in range(15, 19)), key=len)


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


def save_kills(exe, runs, write_delay_ms=8):
    """SIGKILL at a random moment of the save. Each write of the game is
    slowed by 8 ms (or `write_delay_ms`) and each fsync by 40 ms (strace), so
    that the save lasts about a second and the kill can land anywhere in it."""
    torn = beside = old = new = 0
    phases = {}
    for _ in range(runs):
        x = Xvfb()
        g = Game(exe, x, make_records(OLD), strace=["-e", "trace=write,openat,fsync,linkat,rename,renameat,renameat2",
                                                    "-e", f"inject=write:delay_exit={write_delay_ms * 1000}",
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
    print(f"SIGKILL during a save: {runs} runs, writes slowed by {write_delay_ms} ms; where the kill landed: {phases}")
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


def dialog_summary(seen):
    """How many dialogs of each kind: their first text line and caption."""
    counts = {}
    for caption, first in seen:
        key = f"{first} | {caption}"
        counts[key] = counts.get(key, 0) + 1
    return "; ".join(f"{n} x [{key}]" for key, n in counts.items()) or "none"


def records_state(g):
    contents = g.records()
    if contents is None:
        return "no records file"
    state = "new record, 60 lines" if contents == NEW else "the old file, whole" if contents == OLD else "torn"
    return f"{state} ({contents.count(chr(13) + chr(10))} lines, {len(contents)} bytes)"


def fill(path):
    """Fills the file system that holds `path` up to its last block."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    block = b"x" * 4096
    try:
        while True:
            os.write(fd, block)
    except OSError:
        pass
    try:
        while True:  # the rest of a block, a byte at a time
            os.write(fd, b"x")
    except OSError:
        pass
    os.close(fd)


def full_disk(exe):
    """The game folder on a tmpfs of 8 MB, full up to its last block, with the
    old records file on it; a run with a new record, every dialog answered Yes."""
    mount = tempfile.mkdtemp(prefix="haulmere-disk-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m,mode=0755", "haulmere-figures", mount], check=True)
    try:
        x = Xvfb()

        def prepare(folder):
            make_records(OLD)(folder)
            fill(os.path.join(folder, "filler"))

        g = Game(exe, x, prepare, parent=mount)
        free = os.statvfs(mount)
        g.clear_stage_one()
        g.quit_from_stage_clear()
        code, seen = g.answer_dialogs()
        print(f"full disk ({free.f_bfree} blocks free before the save): exit {code}, "
              f"dialogs {len(seen)}: {dialog_summary(seen)}")
        print(f"  records file: {records_state(g)}; files beside it: {sorted(set(g.others()) - {'filler'})}")
        g.close()
        x.kill()
    finally:
        subprocess.run(["umount", mount], check=False)
        os.rmdir(mount)


def fsize_running(exe):
    """A file-size limit of 100 bytes put on the running game (prlimit --pid) on
    the select screen, just before Esc ends it and it saves: lifted while the
    first dialog is up, or kept with every dialog answered Yes, or answered No
    at the first or the 30th dialog. strace counts the game's writes that
    failed, to compare with the dialogs."""
    variants = [
        ("lifted before the first Yes", 1, lambda n: "y"),
        ("kept, every dialog Yes", 0, lambda n: "y"),
        ("kept, No at the first dialog", 0, lambda n: "n"),
        ("kept, No at the 30th dialog", 0, lambda n: "n" if n == 30 else "y"),
    ]
    for name, lift_at, answer in variants:
        x = Xvfb()
        g = Game(exe, x, make_records(OLD), strace=["-e", "trace=write", "-e", "signal=none"])
        g.clear_stage_one()
        pid = g.pid()
        g.keys(g.window, "Escape")
        time.sleep(0.3)
        subprocess.run(["prlimit", "--pid", str(pid), "--fsize=100:unlimited"], check=True)
        g.watch_dialogs()
        g.keys(g.window, "Escape")

        def before_answer(n):
            if n == lift_at:
                subprocess.run(["prlimit", "--pid", str(pid), "--fsize=unlimited:unlimited"], check=True)

        code, seen = g.answer_dialogs(answer, before_answer)
        print(f"file-size limit 100 bytes, {name}: exit {code}, dialogs {len(seen)}: {dialog_summary(seen)}")
        print(f"  failed writes seen by strace: {g.failed_writes() or 'none'}; records file: {records_state(g)}; "
              f"files beside it: {g.others()}")
        g.close()
        x.kill()


def temporary_name(exe):
    """Something that is not the game's own at HaulmereRecords.dat.new: a folder
    (with a file in it), and a file of root's that the player may not remove
    (folder 1777, the game as uid 65534, its records file its own)."""
    temp = RECORDS + ".new"

    def folder_there(folder):
        make_records(OLD)(folder)
        os.mkdir(os.path.join(folder, temp))
        with open(os.path.join(folder, temp, "inside"), "w") as f:
            f.write("kept")

    def folder_kept(folder):
        inside = os.path.join(folder, temp, "inside")
        return os.path.isdir(os.path.join(folder, temp)) and open(inside).read() == "kept"

    def file_there(folder):
        make_records(OLD, 0o644, NOBODY)(folder)
        with open(os.path.join(folder, temp), "w") as f:
            f.write("root's")

    def file_kept(folder):
        path = os.path.join(folder, temp)
        return os.stat(path).st_uid == 0 and open(path).read() == "root's"

    for name, prepare, folder_mode, as_user, kept in (
            ("a folder at the temporary name", folder_there, 0o755, None, folder_kept),
            ("a file of root's at the temporary name, folder 1777, the game as uid 65534", file_there, 0o1777, NOBODY,
             file_kept)):
        x = Xvfb()
        g = Game(exe, x, prepare, as_user=as_user, folder_mode=folder_mode)
        g.clear_stage_one()
        g.quit_from_stage_clear()
        code, seen = g.answer_dialogs()
        print(f"{name}: exit {code}, dialogs {len(seen)}: {dialog_summary(seen)}")
        print(f"  records file: {records_state(g)}; the thing at the temporary name untouched: {kept(g.folder)}; "
              f"names beside the records file: {g.others()}")
        g.close()
        x.kill()


def file_state(path):
    """What a records file holds, read from `path`."""
    try:
        with open(path, "rb") as f:
            contents = f.read().decode("latin-1")
    except OSError as e:
        return f"unreadable ({e.strerror})"
    state = "new record" if contents == NEW else "the old file, whole" if contents == OLD else "other"
    return f"{state} ({len(contents)} bytes)"


def notes_state(path):
    try:
        with open(path) as f:
            return "kept" if f.read() == "notes\n" else "changed"
    except OSError:
        return "gone"


def access_list_for_4242():
    """system.posix_acl_access: owner rw, uid 4242 rw, group r, mask rw, others r."""
    entries = [(0x01, 6, 0xFFFFFFFF), (0x02, 6, 4242), (0x04, 4, 0xFFFFFFFF), (0x10, 6, 0xFFFFFFFF),
               (0x20, 4, 0xFFFFFFFF)]
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


class KernelProtection:
    """fs.protected_symlinks (or another of the kernel's protections in
    sticky folders) on while inside; put back as it was after."""

    def __init__(self, name="protected_symlinks"):
        self.SETTING = "/proc/sys/fs/" + name

    def __enter__(self):
        with open(self.SETTING) as f:
            self.before = f.read().strip()
        with open(self.SETTING, "w") as f:
            f.write("1")
        return self

    def __exit__(self, *exc):
        with open(self.SETTING, "w") as f:
            f.write(self.before)


def plain_write(exe):
    """What the save does beyond a plain write of the file (open for output,
    write, close), one run of each with a new record and the dialogs answered
    (No for a refused open, else Yes): a file of notes at the temporary name,
    with and without a records file and beside the file a link leads to; a
    link planted by uid 4242 in a root-owned folder 1777 with
    fs.protected_symlinks=1, leading to the player's (root's) file; a records
    file with an access list and a user attribute; every fsync failing with
    EIO (strace); an append-only folder (chattr +a); a records file of uid
    4242 (mode 0666) in a root-owned folder 1777 with fs.protected_regular=1,
    beside a plain open of it for writing by root; a records file of mode
    0600, with the mode the new file is made with and given (strace)."""
    temp = RECORDS + ".new"

    def run(name, prepare, report, folder_mode=0o755, strace=None, answer=lambda n: "y", after=None):
        x = Xvfb()
        g = Game(exe, x, prepare, folder_mode=folder_mode, strace=strace)
        g.clear_stage_one()
        g.quit_from_stage_clear()
        code, seen = g.answer_dialogs(answer)
        if after:
            after(g.folder)
        print(f"{name}: exit {code}, dialogs {len(seen)}: {dialog_summary(seen)}")
        print(f"  {report(g.folder)}")
        g.close()
        x.kill()

    def notes(folder):
        with open(os.path.join(folder, temp), "w") as f:
            f.write("notes\n")

    run("notes at the temporary name, no records file", notes,
        lambda folder: f"records file: {file_state(os.path.join(folder, RECORDS))}; "
                       f"notes: {notes_state(os.path.join(folder, temp))}")

    def notes_beside(folder):
        make_records(OLD)(folder)
        notes(folder)

    run("notes at the temporary name, a records file", notes_beside,
        lambda folder: f"records file: {file_state(os.path.join(folder, RECORDS))}; "
                       f"notes: {notes_state(os.path.join(folder, temp))}")

    def link_elsewhere(folder):
        os.mkdir(os.path.join(folder, "elsewhere"))
        make_records(OLD)(os.path.join(folder, "elsewhere"))
        notes(os.path.join(folder, "elsewhere"))
        os.symlink(os.path.join("elsewhere", RECORDS), os.path.join(folder, RECORDS))

    run("records file a link to elsewhere/" + RECORDS + ", notes at elsewhere/" + temp, link_elsewhere,
        lambda folder: f"file the link leads to: {file_state(os.path.join(folder, 'elsewhere', RECORDS))}; "
                       f"notes beside it: {notes_state(os.path.join(folder, 'elsewhere', temp))}; "
                       f"still a link: {os.path.islink(os.path.join(folder, RECORDS))}")

    def planted_link(folder):
        os.mkdir(os.path.join(folder, "mine"))
        make_records(OLD)(os.path.join(folder, "mine"))
        os.symlink(os.path.join(folder, "mine", RECORDS), os.path.join(folder, RECORDS))
        os.lchown(os.path.join(folder, RECORDS), 4242, 4242)

    with KernelProtection():
        run("link of uid 4242 in a root-owned folder 1777, protected_symlinks=1, to the player's file",
            planted_link, lambda folder: f"the player's file: {file_state(os.path.join(folder, 'mine', RECORDS))}",
            folder_mode=0o1777, answer=lambda n: "n")

    def with_attributes(folder):
        make_records(OLD)(folder)
        path = os.path.join(folder, RECORDS)
        os.setxattr(path, "user.note", b"kept")
        os.setxattr(path, "system.posix_acl_access", access_list_for_4242())

    def attributes(folder):
        path = os.path.join(folder, RECORDS)
        names = sorted(os.listxattr(path))
        acl = "system.posix_acl_access" in names and os.getxattr(path, "system.posix_acl_access") == \
            access_list_for_4242()
        return f"records file: {file_state(path)}; attributes {names}; access list for uid 4242 kept: {acl}"

    run("records file with an access list (uid 4242 rw) and user.note", with_attributes, attributes)

    run("every fsync fails with EIO", make_records(OLD),
        lambda folder: f"records file: {file_state(os.path.join(folder, RECORDS))}; "
                       f"names beside: {sorted(set(os.listdir(folder)) - {'haulmere', RECORDS})}",
        strace=["-e", "trace=fsync", "-e", "inject=fsync:error=EIO"])

    def others_file(folder):
        make_records(OLD, mode=0o666)(folder)
        os.chown(os.path.join(folder, RECORDS), 4242, 4242)

    def others_file_report(folder):
        path = os.path.join(folder, RECORDS)
        plain = subprocess.run(["sh", "-c", ': >> "$1"', "sh", path], capture_output=True, text=True)
        return (f"records file: {file_state(path)}, owner uid {os.stat(path).st_uid}; a plain open for writing "
                f"by root: {'refused: ' + plain.stderr.strip().split(': ')[-1] if plain.returncode else 'allowed'}")

    with KernelProtection("protected_regular"):
        run("records file of uid 4242 in a root-owned folder 1777, protected_regular=1", others_file,
            others_file_report, folder_mode=0o1777, answer=lambda n: "n")

    def made_with(folder):
        lines = []
        log = os.path.join(tempfile.gettempdir(), os.path.basename(folder) + ".strace")
        with open(log) as f:
            for entry in f:
                if ("O_TMPFILE" in entry or ".new" in entry or "fchown(" in entry or "fchmod(" in entry) \
                        and "resumed" not in entry:
                    lines.append(" ".join(entry.split()[2:]))
        return f"records file: {file_state(os.path.join(folder, RECORDS))}, mode " \
               f"{oct(os.stat(os.path.join(folder, RECORDS)).st_mode & 0o7777)}; the new file: " + "; ".join(lines)

    run("records file of mode 0600", make_records(OLD, mode=0o600), made_with,
        strace=["-e", "trace=openat,fchown,fchmod"])

    def append_only(folder):
        make_records(OLD)(folder)
        subprocess.run(["chattr", "+a", folder], check=True)

    run("append-only folder", append_only,
        lambda folder: f"records file: {file_state(os.path.join(folder, RECORDS))}; "
                       f"names beside: {sorted(set(os.listdir(folder)) - {'haulmere', RECORDS})}",
        after=lambda folder: subprocess.run(["chattr", "-a", folder], check=True))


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


def busy_loops(count):
    """`count` shell loops that keep a core each busy, until stopped."""
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]


def stop_loops(loops):
    for loop in loops:
        loop.kill()
        loop.wait()


def window_manager(x, name):
    """Starts `name` (twm, evilwm) under `x`, or nothing for "none"."""
    if name == "none":
        return None
    args = {"evilwm": ["-fn", "fixed"]}.get(name, [])
    wm = subprocess.Popen(["env", "LC_ALL=C", name, *args], env=x.env(), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return wm


def geometry(x, window):
    """(width, height, x, y) of the window as xwininfo reports it."""
    out = x.tool("xwininfo", "-id", str(window)).stdout
    values = {}
    for entry in out.splitlines():
        key, _, value = entry.strip().partition(":")
        values[key] = value.strip()
    try:
        return (int(values["Width"]), int(values["Height"]), int(values["Absolute upper-left X"]),
                int(values["Absolute upper-left Y"]))
    except (KeyError, ValueError):
        return None


def full_screen_rounds(exe, manager, rounds):
    """Under a window manager, round trips through the five display modes
    (one Alt+Enter, then four): each must end with the 640x400 window at the
    place where it started, and stay there. A round fails when the window has
    not stayed there for 1 s within 10 s of the last key (its size then tells
    the mode)."""
    x = Xvfb()
    wm = window_manager(x, manager)
    g = Game(exe, x)
    window = g.wait_window()
    time.sleep(1.0)
    place = geometry(x, window)
    def settle(target, limit=10):
        """The window's geometry once it has been `target` for 1 s on end (a
        window passing there on its way elsewhere does not count), or as it
        is after `limit` seconds."""
        end = time.monotonic() + limit
        since = None
        while True:
            now = geometry(x, window)
            if now == target:
                since = since or time.monotonic()
                if time.monotonic() - since >= 1.0:
                    return now
            else:
                since = None
            if time.monotonic() > end:
                return now
            time.sleep(0.05)

    failures = []
    for round_number in range(1, rounds + 1):
        g.keys(window, "alt+Return")
        settle((1280, 1024, 0, 0))
        g.keys(window, "alt+Return", "alt+Return", "alt+Return", "alt+Return")
        now = settle(place)
        if now != place:
            failures.append((round_number, now))
            # The next round starts from the window's place and mode as they are.
            g.keys(window, "Return")  # a release of Return, should one be missing
            if now[:2] != (640, 400):
                for _ in range(5):
                    if geometry(x, window)[:2] == (640, 400):
                        break
                    g.keys(window, "alt+Return")
                    time.sleep(1.0)
            time.sleep(1.0)
            place = geometry(x, window)
    g.keys(window, "Escape")
    code = g.wait(10)
    print(f"full screen under {manager}: {rounds} rounds, {len(failures)} failed; exit {code}")
    for round_number, now in failures[:10]:
        print(f"  round {round_number}: {now[0]}x{now[1]} at {now[2]},{now[3]}")
    g.close()
    if wm:
        wm.kill()
        wm.wait()
    x.kill()


def window_id(x, name="Delvo Haulmere", limit=30):
    """The id of the window with this name, mapped or not (None if it does not come)."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        ids = x.tool("xdotool", "search", "--name", "^" + name + "$").stdout.split()
        if ids:
            return int(ids[0])
        time.sleep(0.02)
    return None


def iconic(exe, manager, runs):
    """The game started iconified (-iconic) under a window manager, so that
    its window is never mapped: stage 1 cleared by keys sent to the window
    (xdotool key --window), then SIGTERM, the close button (WM_DELETE_WINDOW)
    or the X server killed, 1 s after the window exists. Whether and how soon
    it ends, its exit code and whether the new record was saved."""
    for way in ("SIGTERM", "close button", "X server killed"):
        ends = []
        for _ in range(runs):
            x = Xvfb()
            wm = window_manager(x, manager)
            g = Game(exe, x, make_records(OLD), args=["-iconic"])
            window = window_id(x)
            time.sleep(1.0)
            if window:
                for key in ("Return", "Right", "Right", "Right"):
                    x.tool("xdotool", "key", "--window", str(window), key)
                    time.sleep(0.2)
            sent = time.monotonic()
            if way == "SIGTERM":
                os.kill(g.proc.pid, signal.SIGTERM)
            elif way == "close button":
                close_message(x, window)
            else:
                x.kill()
            code = g.wait(10)
            took = time.monotonic() - sent
            g.err.seek(0)
            cannot = "cannot make the window" in g.err.read()
            ends.append((code, took, g.records() == NEW, cannot))
            g.close()
            if wm:
                wm.kill()
                wm.wait()
            x.kill()
        ended = [e for e in ends if e[0] is not None]
        times = sorted(t for _, t, _, _ in ended)
        print(f"-iconic under {manager}, {way}: {len(ended)} of {runs} ended within 10 s"
              + (f" (exit codes {sorted(set(c for c, _, _, _ in ended))}, {times[0]:.2f}-{times[-1]:.2f} s)"
                 if ended else "")
              + f"; new record saved in {sum(1 for e in ends if e[2])}; "
              f"\"cannot make the window\" in {sum(1 for e in ends if e[3])}")


def close_message(x, window):
    """What the close button sends: WM_DELETE_WINDOW to the window (through libX11)."""
    import ctypes
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(x.display.encode())
    if not display:
        return
    # XClientMessageEvent: type, serial, send_event, display, window, message_type, format, data.l[5].
    event = (ctypes.c_long * 24)()
    event[0] = 33  # ClientMessage
    event[4] = window
    event[5] = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event[6] = 32
    event[7] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    xlib.XSendEvent(display, window, 0, 0, event)
    xlib.XSync(display, 0)
    xlib.XCloseDisplay(display)


def fault_start(exe, runs, manager):
    """SIGSEGV, SIGBUS and SIGABRT sent from outside at a random moment of the
    first 400 ms, and 1 s after the window of a game started iconified
    exists: how many runs end by the signal with a core dump, by it without
    one, otherwise, or run on (still running 3 s later)."""
    for number in (signal.SIGSEGV, signal.SIGBUS, signal.SIGABRT):
        for when in ("0-400 ms after the start", "-iconic, 1 s after the window exists"):
            counts = {"signal and core": 0, "signal, no core": 0, "other end": 0, "ran on": 0}
            for _ in range(runs):
                x = Xvfb()
                wm = window_manager(x, manager)
                folder = tempfile.mkdtemp(prefix="haulmere-figures-")
                shutil.copy(exe, os.path.join(folder, "haulmere"))
                argv = [os.path.join(folder, "haulmere")] + (["-iconic"] if "iconic" in when else [])
                proc = subprocess.Popen(argv, env=x.env(), cwd=folder, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL,
                                        preexec_fn=lambda: resource.setrlimit(
                                            resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY)))
                if "iconic" in when:
                    window_id(x)
                    time.sleep(1.0)
                else:
                    time.sleep(random.random() * 0.4)
                os.kill(proc.pid, number)
                status = None
                end = time.monotonic() + 3
                while time.monotonic() < end:
                    pid, st = os.waitpid(proc.pid, os.WNOHANG)
                    if pid == proc.pid:
                        status = st
                        break
                    time.sleep(0.01)
                if status is None:
                    counts["ran on"] += 1
                    proc.kill()
                    proc.wait()
                elif os.WIFSIGNALED(status) and os.WTERMSIG(status) == number:
                    counts["signal and core" if os.WCOREDUMP(status) else "signal, no core"] += 1
                else:
                    counts["other end"] += 1
                proc.returncode = 0
                shutil.rmtree(folder, ignore_errors=True)
                if wm:
                    wm.kill()
                    wm.wait()
                x.kill()
            print(f"{signal.Signals(number).name} {when} (under {manager}): "
                  + ", ".join(f"{k} {v}" for k, v in counts.items()) + f" of {runs}")


def abort_start(exe, runs, manager, moments=(5, 80)):
    """SIGABRT sent from outside at a random moment between `moments` (ms,
    5 to 80 unless given) after the start of a game started iconified, every run under one X server and window manager, with
    ThreadSanitizer's own handlers of the fault signals off (as the window
    tests set them; a build without it passes the setting over): how many
    runs end by SIGABRT, by SIGSEGV, otherwise, or run on (still running 20
    s later, the tests' hang limit), the longest time from the signal to the
    end, and when the signal was sent in the runs that did not end by it."""
    x = Xvfb()
    wm = window_manager(x, manager)
    folder = tempfile.mkdtemp(prefix="haulmere-figures-")
    shutil.copy(exe, os.path.join(folder, "haulmere"))
    env = dict(x.env(), TSAN_OPTIONS="handle_segv=0:handle_sigbus=0:handle_abort=0")
    counts = {"SIGABRT": 0, "SIGSEGV": 0, "other end": 0, "ran on": 0}
    others = []
    longest = 0.0
    for _ in range(runs):
        proc = subprocess.Popen([os.path.join(folder, "haulmere"), "-iconic"], env=env, cwd=folder,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        started = time.monotonic()
        moment = (moments[0] + random.random() * (moments[1] - moments[0])) / 1000
        time.sleep(max(0.0, started + moment - time.monotonic()))
        os.kill(proc.pid, signal.SIGABRT)
        sent = (time.monotonic() - started) * 1000
        try:
            status = proc.wait(20)
            longest = max(longest, time.monotonic() - started - sent / 1000)
        except subprocess.TimeoutExpired:
            status = None
            proc.kill()
            proc.wait()
        if status is None:
            key = "ran on"
        elif status == -signal.SIGABRT:
            key = "SIGABRT"
        elif status == -signal.SIGSEGV:
            key = "SIGSEGV"
        else:
            key = "other end"
        counts[key] += 1
        if key != "SIGABRT":
            others.append(f"{key} at {sent:.0f} ms")
    shutil.rmtree(folder, ignore_errors=True)
    if wm:
        wm.kill()
        wm.wait()
    x.kill()
    print(f"SIGABRT {moments[0]}-{moments[1]} ms after the start, -iconic, one X server (under {manager}): "
          + ", ".join(f"{k} {v}" for k, v in counts.items()) + f" of {runs}; the longest end "
          f"{longest:.2f} s after the signal")
    if others:
        print("  not ended by SIGABRT: " + ", ".join(others))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("executable")
    parser.add_argument("case", choices=["xkill-select", "xkill-dialog", "save-kills", "places", "fsize", "full-disk",
                                         "fsize-running", "temp-name", "big-file", "signals", "xkill-start",
                                         "stop-random", "ignored-signals", "plain-write", "full-screen",
                                         "iconic", "fault-start", "abort-start", "all"])
    parser.add_argument("--runs", type=int, default=0, help="repetitions (default 50, or 100 for save-kills)")
    parser.add_argument("--wm", default="twm", help="full-screen, iconic, fault-start, abort-start: the window manager "
                        "(twm, evilwm, none)")
    parser.add_argument("--load", type=int, default=0, help="busy shell loops running meanwhile (default none)")
    parser.add_argument("--moments", default="5-80", help="abort-start: from-to, in ms after the start, when "
                        "the signal is sent (default 5-80)")
    parser.add_argument("--write-delay", type=int, default=8, help="save-kills: ms added to each write (default 8)")
    args = parser.parse_args()
    exe = os.path.abspath(args.executable)
    loops = busy_loops(args.load)
    try:
        run_cases(args, exe)
    finally:
        stop_loops(loops)


def run_cases(args, exe):
    if args.case in ("xkill-select", "all"):
        xkill_select(exe, args.runs or 50)
    if args.case in ("xkill-dialog", "all"):
        xkill_dialog(exe, args.runs or 50)
    if args.case in ("save-kills", "all"):
        save_kills(exe, args.runs or 100, args.write_delay)
    if args.case in ("places", "all"):
        places(exe)
    if args.case in ("fsize", "all"):
        file_size_limit(exe)
    if args.case in ("full-disk", "all"):
        full_disk(exe)
    if args.case in ("fsize-running", "all"):
        fsize_running(exe)
    if args.case in ("temp-name", "all"):
        temporary_name(exe)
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
    if args.case in ("plain-write", "all"):
        plain_write(exe)
    if args.case in ("full-screen", "all"):
        full_screen_rounds(exe, args.wm, args.runs or 40)
    if args.case in ("iconic", "all"):
        iconic(exe, args.wm, args.runs or 5)
    if args.case in ("fault-start", "all"):
        fault_start(exe, args.runs or 20, args.wm)
    if args.case in ("abort-start", "all"):
        abort_start(exe, args.runs or 2000, args.wm, tuple(int(v) for v in args.moments.split("-")))


if __name__ == "__main__":
    sys.exit(main())
