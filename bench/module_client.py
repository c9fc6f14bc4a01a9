"""corvane_py.CorvaneClient on the workloads of workloads.py."""

import corvane_py

import workloads

if __name__ == "__main__":
    workloads.main(corvane_py.CorvaneClient)
