"""The medians over the rounds and the markdown tables of them."""

import workloads
from catalogue import CLIENTS, MAIN_COLUMNS, PURE_OF, WORKLOADS


def median(values):
    values = [v for v in values if v is not None]
    return workloads.median(values) if values else None


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def summarise(rounds, options):
    """Per workload and client: median absolute figure, median ratio to the limit (time ratio
    for time workloads, rate ratio for streams) and median ratio to pure Python."""
    summary = {}
    for workload in options.workloads:
        for client in options.clients:
            values = [r[(workload, client)] for r in rounds]
            to_limit = [ratio(r[(workload, client)], r[(workload, "limit")]) for r in rounds]
            pure = PURE_OF.get(client)
            to_pure = [ratio(r[(workload, client)], r.get((workload, pure))) for r in rounds]
            summary[(workload, client)] = {
                "value": median(values), "to_limit": median(to_limit), "to_pure": median(to_pure)}
    return summary


def absolute(kind, value):
    if value is None:
        return "failed"
    return "%.1f µs" % (value * 1e6) if kind == "time" else "%.0f MiB/s" % value


def relative(kind, figures, with_rate=False):
    if figures["to_limit"] is None:
        return "failed"
    if kind == "time":
        return "%.2f×" % figures["to_limit"]
    text = "%.0f %%" % (figures["to_limit"] * 100)
    if with_rate:
        text += ", %.0f MiB/s" % figures["value"]
        if figures["to_pure"] is not None:
            text += ", %.2f× pure" % figures["to_pure"]
    return text


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def print_tables(summary, options):
    columns = [c for c in MAIN_COLUMNS if c in options.clients]
    rows = []
    for workload in options.workloads:
        title, kind, _ = WORKLOADS[workload]
        row = [title, absolute(kind, summary[(workload, "limit")]["value"])]
        row += [relative(kind, summary[(workload, c)], workload == "large") for c in columns]
        rows.append(row)
    print(table(["workload", "limit"] + [CLIENTS[c][0] for c in columns], rows))
    if "blocking" in options.clients:
        print()
        rows = [[WORKLOADS[w][0], absolute(WORKLOADS[w][1], summary[(w, "limit")]["value"]),
                 absolute(WORKLOADS[w][1], summary[(w, "blocking")]["value"]),
                 relative(WORKLOADS[w][1], summary[(w, "blocking")])] for w in options.workloads]
        print(table(["workload", "limit", "BlockingClient (C++)", "of the limit"], rows))


def print_rounds(rounds, options):
    """Each round's ratio to the limit, to show how far the rounds agree."""
    others = [c for c in options.clients if c != "limit"]
    rows = []
    for workload in options.workloads:
        row = [WORKLOADS[workload][0]]
        for client in others:
            ratios = [ratio(r[(workload, client)], r[(workload, "limit")]) for r in rounds]
            row.append(" / ".join("–" if v is None else "%.2f" % v for v in ratios))
        rows.append(row)
    print(table(["each round, ratio to the limit"] + [CLIENTS[c][0] for c in others], rows))


def print_extras(figures, options):
    rows = []
    for name, row in figures.items():
        cells = []
        for client in options.clients:
            value = row.get(client)
            if client not in row:
                cells.append("–")
            elif value is None:
                cells.append("failed")
            elif name.startswith("peak"):
                cells.append("%.1f N" % value)
            elif name.startswith("page faults") or name.startswith("user CPU µs per 64"):
                cells.append("%.2f" % value)
            elif name.startswith("descriptors"):
                cells.append("%d" % value)
            else:
                cells.append("%.1f" % value)
        rows.append([name] + cells)
    print(table(["figure"] + [CLIENTS[c][0] for c in options.clients], rows))


def print_comparison(earlier, summary, figures, options):
    """This run's medians next to those of an earlier --json file."""
    rows = []
    for setting in options.malloc:
        for workload in options.workloads:
            kind = WORKLOADS[workload][1]
            for client in options.clients:
                if client == "limit":
                    continue
                before = earlier["summary"].get(setting, {}).get("%s/%s" % (workload, client))
                now = summary[setting][(workload, client)]
                if not before or before["to_limit"] is None or now["to_limit"] is None:
                    continue
                rows.append([WORKLOADS[workload][0], setting, CLIENTS[client][0],
                             relative(kind, before), relative(kind, now)])
    for name, row in figures.items():
        for client, value in row.items():
            old = earlier.get("extras", {}).get(name, {}).get(client)
            if old is not None and value is not None and client != "limit":
                rows.append([name, "", CLIENTS[client][0], "%.2f" % old, "%.2f" % value])
    print(table(["figure", "allocator", "client", "earlier", "now"], rows))
