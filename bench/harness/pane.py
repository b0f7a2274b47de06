# One program's terminal: a detached 80x25 tmux on a private socket, driven by a control client.
import os
import select
import subprocess
import time


def quote(arg):
    return "'" + str(arg).replace("'", "'\\''") + "'"


class Pane:
    """A tmux server of its own (tmux -S PATH), one session with one 80x25 pane and no status
    line. Commands go through one control-mode client that stays attached, so sending a key or
    reading the screen costs no process start; its output notifications are switched off."""

    def __init__(self, workdir, name, env):
        self.sock = os.path.join(workdir, f"{name}.tmux")
        base = ["tmux", "-S", self.sock, "-f", "/dev/null"]
        opts = ["status off", "remain-on-exit on", "window-size manual", "automatic-rename off",
                "allow-rename off", "default-terminal screen"]
        argv = base + ["new-session", "-d", "-s", "bench", "-x", "80", "-y", "25", "sleep", "86400"]
        for o in opts:
            argv += [";", "set", "-g"] + o.split()
        argv += [";", "set", "-s", "escape-time", "0", ";", "set", "-s", "exit-empty", "off"]
        subprocess.run(argv, env=env, check=True, timeout=10)
        self.ctl = subprocess.Popen(base + ["-C", "attach", "-t", "bench"], env=env,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, bufsize=0)
        self.buf = b""
        deadline = time.monotonic() + 10
        while not self._line(deadline).startswith("%session-changed"):
            pass  # attached once the client has its session; commands before that may fail
        self.cmd("refresh-client -f no-output")
        self.server_pid = int(self.cmd("display -p '#{pid}'")[0])
        self.target = self.cmd("display -p '#{pane_id}'")[0]

    def _line(self, deadline):
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.ctl.stdout], [], [], left)[0]:
                raise TimeoutError("tmux control client did not answer")
            chunk = os.read(self.ctl.stdout.fileno(), 65536)
            if not chunk:
                raise RuntimeError("tmux control client ended")
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\n")
        return line.decode("utf-8", "replace")

    def send(self, command):
        """Sends a command without waiting for its answer; returns the time it was handed over."""
        os.write(self.ctl.stdin.fileno(), command.encode() + b"\n")
        return time.perf_counter_ns()

    def answer(self, timeout=10.0):
        """The output lines of the oldest command whose answer is still unread."""
        deadline = time.monotonic() + timeout
        while True:  # skip notifications and the blocks of commands not sent by this client
            line = self._line(deadline)
            if line.startswith("%begin") and line.split()[-1] == "1":
                break
        out = []
        while True:
            line = self._line(deadline)
            if line.startswith("%end "):
                return out
            if line.startswith("%error "):
                raise RuntimeError("tmux: " + " ".join(out))
            out.append(line)

    def cmd(self, command, timeout=10.0):
        self.send(command)
        return self.answer(timeout)

    def respawn(self, argv, cwd, env):
        """Starts argv in the pane in place of whatever runs there; returns the time of the
        request (the moment tmux is asked to fork and exec it)."""
        parts = ["respawn-pane", "-k", "-t", self.target, "-c", quote(cwd)]
        for k, v in env.items():
            parts += ["-e", quote(f"{k}={v}")]
        parts += [quote(a) for a in argv]
        t = self.send(" ".join(parts))
        self.answer()
        return t

    def pane_pid(self):
        return int(self.cmd(f"display -p -t {self.target} '#{{pane_pid}}'")[0])

    def pane_dead(self):
        return self.cmd(f"display -p -t {self.target} '#{{pane_dead}}'")[0] == "1"

    def screen(self):
        return self.cmd(f"capture-pane -p -t {self.target}")

    def size(self):
        return self.cmd(f"display -p -t {self.target} '#{{pane_width}}x#{{pane_height}}'")[0]

    def keys(self, *keys, literal=False):
        flag = " -l" if literal else ""
        return self.send(f"send-keys -t {self.target}{flag} " + " ".join(quote(k) for k in keys))

    def close(self):
        try:
            self.cmd("kill-server", timeout=3)
        except Exception:
            pass
        try:
            self.ctl.kill()
            self.ctl.wait(3)
        except Exception:
            pass
