"""Connects to a Corvane server and calls each method of CorvaneClient once.

    pypy3 examples/quickstart.py 127.0.0.1:PORT
"""

import sys

import corvane_py


def main(addr):
    client = corvane_py.CorvaneClient(addr)
    print("connected to", addr)

    devices = client.list_targets()
    print("list_targets ->", devices)
    if devices:
        client.connect_device(devices[0])
        print("connect_device(%r) -> None" % devices[0])
    print("wait_for_device ->", repr(client.wait_for_device()))

    print("shell ->", repr(client.shell("ls -l /data")))
    print("cvlog ->", repr(client.cvlog(None)))
    print("cvlog -t MyTag ->", repr(client.cvlog("-t MyTag")))

    print("fport ->", repr(client.fport("tcp:8080", "tcp:8080")))
    print("rport ->", repr(client.rport("tcp:9090", "localabstract:demo")))
    print("fport_remove ->", repr(client.fport_remove("tcp:8080 tcp:8080")))

    print("install ->", repr(client.install(["app.cpk"], replace=True)))
    print("uninstall ->", repr(client.uninstall("com.example.app", keep_data=True)))

    print("file_send ->", repr(client.file_send("local.txt", "/data/local/tmp/remote.txt")))
    print("file_recv ->", repr(client.file_recv("/data/local/tmp/remote.txt", "local.txt",
                                                 compress=True)))

    try:
        client.fport("tcp:70000", "tcp:1")
    except RuntimeError as error:
        print("fport with a bad port raises RuntimeError:", error)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1:8710")
