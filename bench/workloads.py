"""The workloads of the Python clients, with the command lines of bench/driver.hpp. A client
class is built from "127.0.0.1:PORT" and has uninstall(package) (one command, one reply) and
cvlog(args); close() is called when it has one."""

import gc
import os
import sys
import time


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def batches(batch, count, run):
    """Median over batches of the time of one step; the collector runs between batches only."""
    run(max(1, batch // 4))
    means = []
    for _ in range(count):
        gc.collect()
        start = time.perf_counter()
        run(batch)
        means.append((time.perf_counter() - start) / batch)
    return median(means)


def connects(make, addr):
    close = getattr(make, "close", None)

    def run(n):
        for _ in range(n):
            client = make(addr)
            if close is not None:
                close(client)
    return run


def round_trips(client):
    uninstall = client.uninstall

    def run(n):
        for _ in range(n):
            uninstall("x")
    return run


def checked_cvlog(client, count, size):
    args = "%d %d" % (count, size)

    def run():
        text = client.cvlog(args)
        if len(text) != count * size:
            sys.exit("cvlog returned %d characters, expected %d" % (len(text), count * size))
        return text
    return run


def across_cvlog(client, count, size, warm_up_same, before, after):
    """after() less before() across one "cvlog COUNT SIZE", which follows a warm-up call: the
    same command (warm_up_same) or a one-packet one, so the large reply meets fresh memory."""
    call = checked_cvlog(client, count, size)
    (call if warm_up_same else checked_cvlog(client, 1, 16))()
    gc.collect()
    start = before()
    text = call()
    end = after()
    del text
    return end - start


def counted_per_step(counter, run, k):
    """counter()'s growth per step over k steps, after one warm-up step. The collector runs
    inside the count, as PyPy closes dropped clients only when it collects them."""
    run(1)
    gc.collect()
    before = counter()
    run(k)
    gc.collect()
    return (counter() - before) / k


def user_micros():
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_utime * 1e6


def minor_faults():
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def malloc_count():
    import ctypes
    counter = getattr(ctypes.CDLL(None), "bench_malloc_count", None)
    if counter is None:
        sys.exit("allocs needs LD_PRELOAD=libbench_malloc_count.so")
    counter.restype = ctypes.c_long
    return counter


def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field + " missing from /proc/self/status")


def descriptors():
    return len(os.listdir("/proc/self/fd"))


def main(make):
    workload, port = sys.argv[1], int(sys.argv[2])
    args = [int(a) for a in sys.argv[3:]]
    addr = "127.0.0.1:%d" % port
    if workload == "connect":
        result = batches(args[0], args[1], connects(make, addr))
    elif workload == "rt":
        result = batches(args[0], args[1], round_trips(make(addr)))
    elif workload == "cvlog":
        call = checked_cvlog(make(addr), args[0], args[1])
        call()
        rates = []
        for _ in range(args[2]):
            gc.collect()
            start = time.perf_counter()
            call()
            rates.append(args[0] * args[1] / (1 << 20) / (time.perf_counter() - start))
        result = median(rates)
    elif workload == "connect-count":
        connects(make, addr)(args[0])
        gc.collect()  # PyPy closes dropped clients only when it collects them
        result = 0
    elif workload == "rt-count":
        round_trips(make(addr))(args[0])
        result = 0
    elif workload == "allocs":
        counter = malloc_count()
        result = across_cvlog(make(addr), args[0], args[1], True, counter, counter) / args[0]
    elif workload == "allocs-rt":
        result = counted_per_step(malloc_count(), round_trips(make(addr)), args[0])
    elif workload == "allocs-connect":
        result = counted_per_step(malloc_count(), connects(make, addr), args[0])
    elif workload == "utime":
        result = across_cvlog(make(addr), args[0], args[1], True, user_micros,
                              user_micros) / args[0]
    elif workload == "faults":
        result = across_cvlog(make(addr), args[0], args[1], False, minor_faults,
                              minor_faults) * 4096 / (args[0] * args[1])
    elif workload == "peak":
        def base():
            # "5" resets the high-water mark to the current size.
            with open("/proc/self/clear_refs", "w") as refs:
                refs.write("5")
            return status_kib("VmRSS")
        result = across_cvlog(make(addr), args[0], args[1], False, base,
                              lambda: status_kib("VmHWM")) * 1024 / (args[0] * args[1])
    elif workload == "fds":
        before = descriptors()
        client = make(addr)
        result = descriptors() - before
        del client
    else:
        sys.exit("unknown workload " + workload)
    print("%.9g" % result)
