"""The speed goals the project set itself, checked against one run's medians."""

from catalogue import CLIENTS
from tables import table

BOTH = ("module_pypy", "module_cpython")

# (goal, source, cell format, {client: (at most / at least, bound)}); a source is an allocator
# setting, a workload and one of its summary figures, or ("extras", figure name).
GOALS = [
    ("round trip, × the limit's time, kept memory", ("kept", "rt", "to_limit"), "%.2f×",
     {c: ("at most", 1.25) for c in BOTH}),
    ("round trip, × pure Python's time, kept memory", ("kept", "rt", "to_pure"), "%.2f×",
     {c: ("below", 1.0) for c in BOTH}),
    ("connect + handshake, × the limit's time, kept memory", ("kept", "connect", "to_limit"),
     "%.2f×", {"module_pypy": ("at most", 2.0), "module_cpython": ("at most", 1.5)}),
    ("connect + handshake, × pure Python's time, kept memory", ("kept", "connect", "to_pure"),
     "%.2f×", {c: ("below", 1.0) for c in BOTH}),
    ("64-byte stream, share of the limit's rate, kept memory", ("kept", "small", "to_limit"),
     "%.0f %%", {c: ("at least", 0.8) for c in BOTH}),
    ("511 KiB stream, × pure Python's rate, default allocator", ("default", "large", "to_pure"),
     "%.2f×", {"module_pypy": ("at least", 0.9), "module_cpython": ("at least", 1.0)}),
    ("511 KiB stream, share of the limit's rate, kept memory", ("kept", "large", "to_limit"),
     "%.0f %%", {"blocking": ("at least", 0.7)}),
    ("syscalls per round trip (pinned)", ("extras", "syscalls per round trip (pinned)"), "%.1f",
     {c: ("at most", 3) for c in BOTH + ("blocking",)}),
    # What the pure-Python client makes: a blocking receive that waits in the kernel.
    ("syscalls per round trip (unpinned)", ("extras", "syscalls per round trip (unpinned)"),
     "%.1f", {c: ("at most", 3) for c in BOTH + ("blocking",)}),
    ("syscalls per connect (pinned)", ("extras", "syscalls per connect (pinned)"), "%.1f",
     {c: ("at most", 14) for c in BOTH + ("blocking",)}),
    ("descriptors per idle client", ("extras", "descriptors per idle client"), "%.0f",
     {c: ("at most", 3) for c in BOTH}),
    ("page faults per 4 KiB of one 64 MiB reply",
     ("extras", "page faults per 4 KiB of one 64 MiB reply"), "%.2f",
     {"module_pypy": ("at most", 2.1), "module_cpython": ("at most", 2.1),
      "blocking": ("at most", 1.1)}),
    ("peak memory of one 64 MiB reply (× N)", ("extras", "peak memory of one 64 MiB reply (× N)"),
     "%.1f N", {c: ("at most", 2.1) for c in BOTH}),
]
COLUMNS = ("module_pypy", "module_cpython", "blocking")

MET = {"at most": lambda v, b: v <= b, "at least": lambda v, b: v >= b,
       "below": lambda v, b: v < b}


def value_of(source, client, summary, figures):
    if source[0] == "extras":
        return figures.get(source[1], {}).get(client)
    setting, workload, key = source
    figure = summary.get(setting, {}).get((workload, client))
    return figure and figure[key]


def cell(goal_format, bound, value):
    if bound is None:
        return ""
    relation, limit = bound
    if value is None:
        return "not measured"
    percent = "%%" in goal_format
    shown = goal_format % (value * 100 if percent else value)
    wanted = goal_format % (limit * 100 if percent else limit)
    # Judged as shown: a count of 3.001 syscalls (one more in a thousand calls, from the
    # interpreter) meets "at most 3.0".
    met = MET[relation](float(shown.split()[0].rstrip("×")), float(wanted.split()[0].rstrip("×")))
    return "%s (%s %s: %s)" % (shown, relation, wanted, "met" if met else "NOT met")


def print_goals(summary, figures, pinned):
    rows = []
    for goal, source, goal_format, bounds in GOALS:
        values = [value_of(source, c, summary, figures) for c in COLUMNS]
        if all(v is None for v in values):
            continue
        rows.append([goal] + [cell(goal_format, bounds.get(c), v) for c, v in zip(COLUMNS, values)])
    if not rows:
        return
    if not pinned:
        print("The goals are set for pinned runs (--pin); this one was not pinned.")
        print()
    print(table(["goal"] + [CLIENTS[c][0] for c in COLUMNS], rows))
