# Shared by the scripts: the project root, the packages every build needs and those of the benchmark.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_PACKAGES=(g++ cmake ninja-build libasio-dev libgtest-dev pypy3 pypy3-dev python3 python3-dev)
BENCH_PACKAGES=(g++ cmake ninja-build libasio-dev pypy3 pypy3-dev python3 python3-dev
                linux-perf util-linux)
