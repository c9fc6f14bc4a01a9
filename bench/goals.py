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
    ("syscalls per round trip, reply already queued (pinned)",
     ("extras", "syscalls per round trip, reply already queued (pinned)"), "%.1f",
     {c: ("at most", 3) for c in BOTH + ("blocking",)}),
    # Send, a receive that finds nothing, the run time's wait, the two receives.
    ("syscalls per round trip (unpinned)", ("extras", "syscalls per round trip (unpinned)"),
     "%.1f", {c: ("at most", 5) for c in BOTH + ("blocking",)}),
    ("epoll_ctl per round trip (unpinned)", ("extras", "epoll_ctl per round trip (unpinned)"),
     "%.1f", {c: ("at most", 0) for c in BOTH + ("blocking",)}),
    # The asynchronous client's figure before the round whose waits blocked the thread.
    ("syscalls per connect (pinned)", ("extras", "syscalls per connect (pinned)"), "%.1f",
     {c: ("at most", 19) for c in BOTH + ("blocking",)}),
    ("syscalls per connect (unpinned)", ("extras", "syscalls per connect (unpinned)"), "%.1f",
     {c: ("at most", 19) for c in BOTH + ("blocking",)}),
    ("allocations per round trip", ("extras", "allocations per round trip"), "%.1f",
     {"blocking": ("at most", 1)}),
    ("descriptors per idle client", ("extras", "descriptors per idle client"), "%.0f",
     {c: ("at most", 3) for c in BOTH}),
    # As before this round: PyPy's str costs 2 by every route of its C API.
    ("page faults per 4 KiB of one 64 MiB reply",
     ("extras", "page faults per 4 KiB of one 64 MiB reply"), "%.2f",
     {"module_pypy": ("at most", 3.1), "module_cpython": ("at most", 2.1),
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


def print_goals(summary, figures, pinned, apart=False):
    rows = []
    for goal, source, goal_format, bounds in GOALS:
        values = [value_of(source, c, summary, figures) for c in COLUMNS]
        if all(v is None for v in values):
            continue
        rows.append([goal] + [cell(goal_format, bounds.get(c), v) for c, v in zip(COLUMNS, values)])
    if not rows:
        return
    if apart:
        print("Server and clients on different CPUs (--apart): the round trip against pure Python "
              "is the unpinned goal; the other timings' goals are set for pinned runs.")
        print()
    elif not pinned:
        print("The goals are set for pinned runs (--pin); this one was not pinned.")
        print()
    print(table(["goal"] + [CLIENTS[c][0] for c in COLUMNS], rows))


# Against a run of the code before (--compare): (workload, client) -> (relation, bound) on this
# run's ratio to the limit over the earlier run's, within 5 %.
HEAD_TO_HEAD = {(w, c): bound for w, bound in [("rt", ("at most", 1.05)), ("small", ("at least", 0.95))]
                for c in BOTH + ("blocking",)}


def print_head_to_head(earlier, summary):
    """Each timing's ratio to the limit, now over before, per allocator setting."""
    rows = []
    for setting, figures in summary.items():
        for (workload, client), bound in HEAD_TO_HEAD.items():
            before = earlier["summary"].get(setting, {}).get("%s/%s" % (workload, client))
            now = figures.get((workload, client))
            if not before or not now or before["to_limit"] is None or now["to_limit"] is None:
                continue
            value = now["to_limit"] / before["to_limit"]
            rows.append(["%s, %s" % (workload, setting), CLIENTS[client][0],
                         "%.3f" % before["to_limit"], "%.3f" % now["to_limit"],
                         cell("%.2f×", bound, value)])
    if rows:
        print("Head to head (ratio to the limit, this run over the earlier one; a round trip is a "
              "time, a stream a rate):")
        print()
        print(table(["workload", "client", "earlier", "now", "now / earlier"], rows))
