"""Connects to a Corvane server and calls each method of CorvaneClient once."""

import sys

import corvane_py


def main(addr):
    client = corvane_py.CorvaneClient(addr)
    print("connected to", addr)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1:8710")
