# The programs compared: how each is started on a device at 115200 8N1, and how its first
# complete screen is recognised.
import os

SPEED = 115200


class Program:
    def __init__(self, name, argv, ready, env=None, cwd=None):
        self.name = name
        self.argv = argv          # command line for the device path
        self.ready = ready        # screen lines -> True once the first complete screen shows
        self.env = env or {}
        self.cwd = cwd


def _has(*texts):
    return lambda lines: all(any(t in line for line in lines) for t in texts)


def _last_line_has(text):
    return lambda lines: len(lines) >= 25 and text in lines[24]


def pemra(binary, workdir, device):
    """PEMRA-HZ with COM2 wired to the device as a serial line, pemra.cfg beside it."""
    cwd = os.path.join(workdir, "pemra")
    os.makedirs(cwd, exist_ok=True)
    with open(os.path.join(cwd, "pemra.cfg"), "w") as f:
        f.write(f"2 {SPEED} N 8 1\n")
    # tmux runs a command of one word through the shell (sh -c) and a longer one directly, as
    # it runs every peer here: the "--", which the program ignores, keeps a shell's start-up out
    # of its figures.
    return Program(
        "PEMRA-HZ", [binary, "--"],
        lambda lines: len(lines) >= 25 and "EXIT: ALT-X" in lines[24]
        and "You are in terminal mode" in lines[0],
        env={"PEMRA_COM2": device}, cwd=cwd)


def picocom(workdir, device):
    return Program("picocom", ["picocom", "-b", str(SPEED), device], _has("Terminal ready"),
                   cwd=workdir)


def minicom(workdir, device):
    # -o: no modem initialisation; the status line at the bottom completes its first screen.
    return Program("minicom", ["minicom", "-o", "-D", device, "-b", str(SPEED)],
                   _has("Press CTRL-A Z for help", "| Minicom"), cwd=workdir)


def tio(workdir, device):
    return Program("tio", ["tio", "-b", str(SPEED), device], _has("] Connected"), cwd=workdir)


def screen(workdir, device):
    # A static status line gives the otherwise blank first screen something to recognise; the
    # server ends with its window (no detaching on hang-up), so a restart leaves none behind.
    rc = os.path.join(workdir, "screenrc")
    with open(rc, "w") as f:
        f.write("startup_message off\nautodetach off\n"
                f'hardstatus alwayslastline "screen {device} {SPEED}"\n')
    return Program("screen", ["screen", "-c", rc, device, str(SPEED)],
                   _last_line_has(f"screen {device}"), cwd=workdir)


def floor(workdir, device):
    """The floor: a pass-through of no cost of its own, cat of the device into the terminal.
    It draws no screen of its own, so it is ready at once; only its stream is measured."""
    return Program(FLOOR, ["cat", device], lambda lines: True, cwd=workdir)


FLOOR = "cat (floor)"
PEERS = [picocom, minicom, tio, screen]
