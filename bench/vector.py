# Driven by vector.sh: writes the shared data files, then times numpy on
# them and prints "name milliseconds" lines for vector.tcl to compare.
import os
import sys
import time

import numpy as np


def best(fn, runs=3):
    t = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        t = min(t, (time.perf_counter() - t0) * 1000.0)
    return t


def main():
    mode, work = sys.argv[1], sys.argv[2]
    if mode == "data":
        mb = int(sys.argv[3])
        rng = np.random.default_rng(20261226)
        rng.random(10**7).tofile(os.path.join(work, "a.bin"))
        (rng.random(10**7) + 0.5).tofile(os.path.join(work, "b.bin"))
        rng.standard_normal(mb * 1024 * 1024 // 8).tofile(
            os.path.join(work, "big.bin"))
        return
    a7 = np.fromfile(os.path.join(work, "a.bin"))
    b7 = np.fromfile(os.path.join(work, "b.bin"))
    for n, label in ((10**6, "1e6"), (10**7, "1e7")):
        a, b = a7[:n].copy(), b7[:n].copy()
        print("expr%s %.3f" % (label, best(
            lambda: a * b + np.sin(a) / 2 - np.mean(a))))
    a6 = a7[:10**6].copy()
    lst = a6.tolist()
    print("list %.3f" % best(lambda: np.array(lst).tolist()))
    print("sort %.3f" % best(lambda: np.sort(a6)))
    x = a7[:2**20].copy()
    print("fft %.3f" % best(lambda: np.fft.fft(x)))
    big = os.path.join(work, "big.bin")
    print("binread %.3f" % best(lambda: np.fromfile(big)))


main()
