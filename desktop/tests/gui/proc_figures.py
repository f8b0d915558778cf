"""The program's processes and the machine's state as the smokes and benchmarks read them from
/proc, and the benchmarks' `name: value` lines.

Imported by native_web_processes_smoke.py and by desktop/bench/viewer_bench.py and
session_memory_bench.py.
"""

import os

WEB_PROCESS = "WebKitWebProces"  # /proc/PID/comm keeps 15 characters
NETWORK_PROCESS = "WebKitNetworkPr"


def emit(name, value):
    print("%s: %s" % (name, value), flush=True)


def load_average():
    """The 1-minute load average, as /proc/loadavg writes it."""
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def mem_available_mb():
    """The memory available for new work in whole MiB; "null" when the kernel does not say."""
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    return "null"


def descendants(pid):
    """Every process below `pid`, from /proc's parent links."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def comm(pid):
    """The process's name ("" when it is gone)."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def _status_kb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def vm_hwm_mb(pid):
    """The process's peak resident set in MiB (0 when it is gone)."""
    return _status_kb(pid, "VmHWM") / 1024.0


def pss_kb(pid):
    """The process's proportional set size in KiB (0 when it is gone)."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def web_processes(pid):
    """The WebKit web processes below `pid`, sorted."""
    return sorted(p for p in descendants(pid) if comm(p) == WEB_PROCESS)


def tree_pss_mb(pid):
    """The Pss of the program and everything below it, by kind, in MiB."""
    kinds = {"program": pss_kb(pid), "web": 0, "network": 0, "other": 0}
    for child in descendants(pid):
        name = comm(child)
        kind = ("web" if name == WEB_PROCESS else
                "network" if name == NETWORK_PROCESS else "other")
        kinds[kind] += pss_kb(child)
    return {k: v / 1024.0 for k, v in kinds.items()}
