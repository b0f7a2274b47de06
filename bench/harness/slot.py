# One program under test: its line, its terminal, and the measurements taken on them.
import os
import random
import signal
import time

from . import procfs
from .link import PtyLink
from .pane import Pane

CHAR_NS = 1_000_000_000 * 10 // 115200  # one character of 8N1 at 115200 bits/s: 86.8 us


class Slot:
    def __init__(self, workdir, key, make_program, env):
        self.link = PtyLink(workdir, key)
        self.program = make_program(self.link.device)
        self.name = self.program.name
        self.pane = Pane(workdir, key, env)
        self.pid = None
        self.rng = random.Random(key)

    # ---- life --------------------------------------------------------------------------------

    def stop(self):
        """Ends the program and everything it started, and waits until they are gone."""
        if self.pid is None:
            return
        pids = procfs.tree(self.pid)
        for sig, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 3.0)):
            for p in pids:
                try:
                    os.kill(p, sig)
                except ProcessLookupError:
                    pass
            end = time.monotonic() + grace
            while time.monotonic() < end and any(_alive(p) for p in pids):
                time.sleep(0.01)
            if not any(_alive(p) for p in pids):
                break
        self.pid = None

    def start(self, timeout=10.0):
        """Starts the program afresh; the time from the exec request to its first complete
        screen in the pane, in ms (None when it did not come)."""
        self.stop()
        self.link.drain()
        t0 = self.pane.respawn(self.program.argv, self.program.cwd, self.program.env)
        end = time.monotonic() + timeout
        ready = None
        while time.monotonic() < end:
            lines = self.pane.screen()
            if self.program.ready(lines):
                ready = (time.perf_counter_ns() - t0) / 1e6
                break
        self.pid = self.pane.pane_pid()
        if ready is None:
            self.last_screen = lines
        return ready

    def pids(self):
        return procfs.tree(self.pid) if self.pid else []

    def sample(self):
        return procfs.Sample(self.pids()), procfs.Sample([self.pane.server_pid])

    def hwm_kib(self):
        return sum(procfs.hwm_kib(p) for p in self.pids())

    def settle(self, quiet=0.3, timeout=5.0):
        """Waits until the program has used no CPU for `quiet` seconds (or the timeout)."""
        end = time.monotonic() + timeout
        last, since = procfs.Sample(self.pids()), time.monotonic()
        while time.monotonic() < end:
            time.sleep(0.05)
            now = procfs.Sample(self.pids())
            if now.since(last)["cpu_ns"] > 0:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return

    def wait_screen(self, pred, timeout, period=0.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            lines = self.pane.screen()
            if pred(lines):
                return lines
            if period:
                time.sleep(period)
        return None

    # ---- figures -----------------------------------------------------------------------------

    def idle(self, seconds):
        """CPU of the program and of its tmux server over `seconds` with no traffic."""
        self.settle()
        p0, t0 = self.sample()
        time.sleep(seconds)  # the measured interval itself
        p1, t1 = self.sample()
        return {"program": p1.since(p0), "tmux": t1.since(t0), "seconds": seconds}

    def echo(self, count):
        """Key sent to the pane -> its byte at the far end, in ms, for `count` keys."""
        out = []
        self.settle()
        for i in range(count):
            key = chr(ord("a") + i % 26)
            self.link.drain()
            t0 = self.pane.keys(key, literal=True)
            self.pane.answer()
            got, t1 = self.link.wait_byte(2.0)
            if got == key.encode():
                out.append((t1 - t0) / 1e6)
            time.sleep(self.rng.uniform(0.015, 0.03))  # keys come apart, as typed
        self.link.drain()
        return out

    def display(self, count):
        """Marker line written at the far end at line speed -> the marker shown in the pane,
        in ms from its last byte, for `count` markers."""
        out = []
        self.settle()
        tag = self.rng.randrange(10, 99)
        for i in range(count):
            mark = f"Q{tag}{i:03d}Z"
            t0 = self.link.write_paced(b"\r\n" + mark.encode(), CHAR_NS)
            end = time.monotonic() + 2.0
            while time.monotonic() < end:
                s = self.pane.send(f"capture-pane -p -t {self.pane.target}")
                lines = self.pane.answer()
                t1 = time.perf_counter_ns()
                if any(mark in line for line in lines):
                    out.append(((s + t1) / 2 - t0) / 1e6)
                    break
            time.sleep(self.rng.uniform(0.02, 0.04))
        return out

    def stream(self, total, rate):
        """`total` bytes of text lines offered at `rate` bytes a second; the CPU of the program
        and of tmux from the first byte until the last line shows, and what tmux read from the
        pane (the bytes the program wrote to its terminal)."""
        data, end_mark = stream_text(total, self.rng.randrange(1 << 30))
        self.settle()
        p0, t0 = self.sample()
        start = time.monotonic()
        sent, step = 0, 0.005
        deadline = start + total / rate * 1.5 + 30
        while sent < total and time.monotonic() < deadline:
            due = min(total, int((time.monotonic() - start) * rate))
            if due > sent:
                if not self.link.write_all(data[sent:due], deadline):
                    break
                sent = due
            time.sleep(step)  # the feeder paces itself by time
        fed = time.monotonic() - start
        shown = self.wait_screen(lambda lines: any(end_mark in x for x in lines),
                                 max(10.0, deadline - time.monotonic()), period=0.1)
        elapsed = time.monotonic() - start
        p1, t1 = self.sample()
        self.link.drain()
        return {"bytes": total, "sent": sent, "fed_s": fed, "shown": shown is not None,
                "elapsed_s": elapsed, "program": p1.since(p0), "tmux": t1.since(t0)}

    def client_idle(self, seconds, creation):
        """PEMRA-HZ only: ESC into client mode, a game created so that a clock runs, then the
        CPU over `seconds`. Also whether the clock was seen to move."""
        self.settle()
        self.link.drain()
        self.pane.keys("Escape")
        self.pane.answer()
        heard = b""
        end = time.monotonic() + 3.0
        while b"set client on\r" not in heard and time.monotonic() < end:
            got, _ = self.link.wait_byte(max(0.0, end - time.monotonic()))
            if got:
                heard += got
        self.link.write_all(creation, time.monotonic() + 2)
        lines = self.wait_screen(lambda ls: any("GAME 7" in x for x in ls), 3.0)
        before = lines[22] if lines and len(lines) > 22 else ""
        r = self.idle(seconds)
        after = self.pane.screen()
        r["client_on_sent"] = b"set client on\r" in heard
        r["game_shown"] = lines is not None
        r["clock_moved"] = bool(lines) and len(after) > 22 and after[22] != before
        return r


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][:1] not in ("Z", "X")
    except OSError:
        return False


def stream_text(total, seed):
    """Exactly `total` bytes of printable lines (60 to 78 characters and CR LF), the last one a
    unique end mark."""
    rng = random.Random(seed)
    words = ["line", "speed", "xiangqi", "board", "server", "game", "move", "clock", "rook",
             "cannon", "pawn", "king", "guard", "minister", "knight", "observe", "1500", "E2"]
    end_mark = f"END-OF-STREAM-{seed:09d}"
    tail = (end_mark + "\r\n").encode()
    out, n, i = [], 0, 0
    while True:
        text = f"{i:07d}"
        width = rng.randrange(60, 79)
        while len(text) < width:
            text += " " + rng.choice(words)
        line = (text[:width] + "\r\n").encode()
        if n + len(line) + len(tail) > total:
            break
        out.append(line)
        n += len(line)
        i += 1
    gap = total - n - len(tail)
    out.append(b"." * (gap - 2) + b"\r\n" if gap >= 2 else b" " * gap)
    return b"".join(out) + tail, end_mark
