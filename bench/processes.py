"""Starting, watching and stopping the servers the benches measure (imported by them)."""
import os
import signal
import socket
import subprocess
import time
from pathlib import Path

TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def clean_env(**extra):
    """This process's environment without proxy settings (loopback only), plus `extra`."""
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update(extra)
    return env


def process_tree(pid):
    """The process and its descendants (nginx's and Apache's workers); gone ones left out."""
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        try:
            for task in Path(f"/proc/{current}/task").iterdir():
                todo += [int(child) for child in (task / "children").read_text().split()]
        except FileNotFoundError:
            continue
    return found


def cpu_seconds(pid):
    """User and system time so far of the process and its descendants."""
    total = 0
    for each in process_tree(pid):
        try:
            fields = Path(f"/proc/{each}/stat").read_text().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / TICKS


def status_kib(pid, field):
    """A field of /proc/PID/status in KiB (VmRSS, VmHWM), 0 once the process is gone."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


def resident_kib(pid):
    return sum(status_kib(each, "VmRSS") for each in process_tree(pid))


class Peak:
    """Peak memory growth of processes from now on, through their VmHWM."""

    def __init__(self, pids):
        self.pids = pids
        self.rss = {}
        for pid in pids:
            Path(f"/proc/{pid}/clear_refs").write_text("5")  # VmHWM := VmRSS
            self.rss[pid] = status_kib(pid, "VmRSS")

    def growth_mib(self):
        return sum(max(0, status_kib(pid, "VmHWM") - self.rss[pid]) for pid in self.pids) / 1024


class Running:
    """A server process started and waited for until it takes connections on `port`;
    stopped (TERM, then KILL) by stop() or on leaving a `with` block."""

    def __init__(self, command, port, env=None, log=None, timeout=30):
        self.port = port
        self.process = subprocess.Popen([str(part) for part in command], env=env or clean_env(),
                                        stdin=subprocess.DEVNULL, stdout=log or subprocess.DEVNULL,
                                        stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                return
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.stop()
                    raise RuntimeError(f"{command[0]} did not start")
                time.sleep(0.05)

    @property
    def pid(self):
        return self.process.pid

    def pids(self):
        return process_tree(self.process.pid)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
