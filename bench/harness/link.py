# The line between a program and its far end: a pty pair joined by socat, the far end held here.
import os
import select
import subprocess
import termios
import time
import tty


class PtyLink:
    """Two ptys joined by socat. The program opens `device`; the far end is read and written
    here. A guard descriptor keeps the program's side open between runs, so socat does not see
    a hang-up when the program ends and the link survives a restart."""

    def __init__(self, workdir, name):
        self.dir = os.path.join(workdir, name)
        os.makedirs(self.dir, exist_ok=True)
        a, b = os.path.join(self.dir, "near"), os.path.join(self.dir, "far")
        self.log = open(os.path.join(self.dir, "socat.log"), "w")
        self.proc = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"],
            stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not (os.path.exists(a) and os.path.exists(b)):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("socat did not make its pty pair")
            time.sleep(0.01)
        self.device = os.path.realpath(a)
        self.guard = os.open(self.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.fd = os.open(os.path.realpath(b), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd, termios.TCSANOW)

    def drain(self):
        """Everything the program has sent so far."""
        out = b""
        while select.select([self.fd], [], [], 0)[0]:
            try:
                chunk = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            if not chunk:
                break
            out += chunk
        return out

    def wait_byte(self, timeout):
        """The first byte the program sends and its arrival time, or (None, None)."""
        end = time.perf_counter() + timeout
        while True:
            left = end - time.perf_counter()
            if left <= 0:
                return None, None
            if select.select([self.fd], [], [], left)[0]:
                t = time.perf_counter_ns()
                try:
                    data = os.read(self.fd, 1)
                except BlockingIOError:
                    continue
                if data:
                    return data, t

    def write_all(self, data, deadline):
        """Writes all of data, waiting while the link is full; False when the deadline passes."""
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.fd, view)
                view = view[n:]
            except BlockingIOError:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                select.select([], [self.fd], [], min(left, 0.05))
        return True

    def write_paced(self, data, char_ns):
        """Writes data one byte per character time, as a real line delivers it; returns the time
        the last byte was written."""
        t = time.perf_counter_ns()
        for i in range(len(data)):
            while time.perf_counter_ns() < t + i * char_ns:
                pass
            os.write(self.fd, data[i:i + 1])
        return time.perf_counter_ns()

    def close(self):
        for fd in (self.fd, self.guard):
            try:
                os.close(fd)
            except OSError:
                pass
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()
