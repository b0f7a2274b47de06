# What /proc tells about a program's processes: CPU time, bytes read and written, peak memory.
import os

TICK = os.sysconf("SC_CLK_TCK")


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def _ppid_map():
    m = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        stat = _read(f"/proc/{d}/stat")
        if not stat:
            continue
        rest = stat[stat.rfind(")") + 2:].split()
        m[int(d)] = int(rest[1])
    return m


def tree(root):
    """The process root and all its descendants (a program that forks, like GNU screen's server,
    is counted whole)."""
    children = {}
    for pid, ppid in _ppid_map().items():
        children.setdefault(ppid, []).append(pid)
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        if os.path.exists(f"/proc/{p}"):
            out.append(p)
        todo.extend(children.get(p, []))
    return out


def cpu_ns(pid):
    """CPU time of all threads of a process in nanoseconds: the scheduler's sum_exec_runtime,
    the quantity utime+stime are sampled from, at nanosecond resolution."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for t in tasks:
        s = _read(f"/proc/{pid}/task/{t}/schedstat").split()
        if s:
            total += int(s[0])
    return total


def cpu_ticks_ns(pid):
    """utime+stime of /proc/PID/stat (clock ticks), in nanoseconds."""
    stat = _read(f"/proc/{pid}/stat")
    if not stat:
        return 0
    rest = stat[stat.rfind(")") + 2:].split()
    return (int(rest[11]) + int(rest[12])) * 1_000_000_000 // TICK


def io(pid):
    """rchar and wchar: bytes passed to read and write calls, whatever the descriptor."""
    vals = {}
    for line in _read(f"/proc/{pid}/io").splitlines():
        k, _, v = line.partition(":")
        vals[k] = int(v)
    return vals.get("rchar", 0), vals.get("wchar", 0)


def hwm_kib(pid):
    for line in _read(f"/proc/{pid}/status").splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


class Sample:
    """One reading of a set of processes, to subtract from a later one."""

    def __init__(self, pids):
        self.pids = list(pids)
        self.cpu = {p: cpu_ns(p) for p in self.pids}
        self.ticks = {p: cpu_ticks_ns(p) for p in self.pids}
        self.io = {p: io(p) for p in self.pids}

    def since(self, earlier):
        """CPU ns, tick-based CPU ns, rchar, wchar of the processes between two readings (a
        process that appeared in between counts from zero)."""
        cpu = sum(self.cpu[p] - earlier.cpu.get(p, 0) for p in self.pids)
        ticks = sum(self.ticks[p] - earlier.ticks.get(p, 0) for p in self.pids)
        rd = sum(self.io[p][0] - earlier.io.get(p, (0, 0))[0] for p in self.pids)
        wr = sum(self.io[p][1] - earlier.io.get(p, (0, 0))[1] for p in self.pids)
        return {"cpu_ns": cpu, "tick_ns": ticks, "rchar": rd, "wchar": wr}
