#!/usr/bin/env python3
"""Iterating a table from Python: zeltix in key order against python3-dbfread
in file order, over the same table.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_iter.py [RECORDS] [DIR]

Makes DIR/iter.dbf (RECORDS records, 1,000,000 by default; kept between runs
of the same size) with five fields of the usual kinds and a production
index tag NAME on shuffled names, then times, best of three runs each
(taking turns, so that the machine's load falls on all alike):
  zeltix, key order     for rec in table (the NAME order), every value made
  zeltix, record order  table.records(order=0)
  dbfread, file order   for rec in dbfread.DBF(path)
and prints each with its ratio to dbfread.  Both give every field of every
record as Python values; dbfread reads the file front to back and knows no
index, zeltix walks the index and reads the records in its order.
"""

import datetime
import os
import random
import sys
import tempfile
import time

import zeltix

try:
    import dbfread
except ImportError:
    sys.exit("python3-dbfread is needed (Debian: python3-dbfread)")


def make(path, n):
    if os.path.exists(path):
        with zeltix.open(path) as t:
            if len(t) == n and [o.tag for o in t.orders] == ["NAME"]:
                return
    rng = random.Random(17)
    numbers = list(range(n))
    rng.shuffle(numbers)
    start = time.perf_counter()
    with zeltix.create(path, ["NAME C(20)", "CITY C(12)", "AGE N(3)", "PAY N(9,2)", "BORN D"], replace=True) as t:
        day0 = datetime.date(1950, 1, 1).toordinal()
        for k in numbers:
            t.append(NAME=f"name{k:08d}", CITY=("Bath", "Cork", "Ayr", "York")[k % 4], AGE=k % 90,
                     PAY=(k % 100000) / 4, BORN=datetime.date.fromordinal(day0 + k % 20000))
        t.create_order("NAME", "NAME")
    print(f"made {path}: {n} records in {time.perf_counter() - start:.1f} s")


def best_of(runs, rounds=3):
    """Each run timed rounds times, the runs taking turns so that a change
    in the machine's load falls on all of them; the best time of each."""
    times = {label: [] for label, _ in runs}
    counts = {}
    for _ in range(rounds):
        for label, run in runs:
            start = time.perf_counter()
            counts[label] = run()
            times[label].append(time.perf_counter() - start)
    return [(label, min(times[label]), counts[label]) for label, _ in runs]


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    folder = sys.argv[2] if len(sys.argv) > 2 else tempfile.gettempdir()
    path = os.path.join(folder, "iter.dbf")
    make(path, n)

    def zeltix_keys():
        with zeltix.open(path, readonly=True, order="NAME") as t:
            return sum(1 for _ in t)

    def zeltix_records():
        with zeltix.open(path, readonly=True) as t:
            return sum(1 for _ in t.records(order=0))

    def dbfread_file():
        return sum(1 for _ in dbfread.DBF(path, encoding="cp1252"))

    results = best_of([("zeltix, key order", zeltix_keys), ("zeltix, record order", zeltix_records),
                       ("dbfread, file order", dbfread_file)])
    base = results[-1][1]
    print(f"python {sys.version.split()[0]}, zeltix {zeltix.version()}, dbfread {dbfread.__version__}, {n} records")
    for label, seconds, count in results:
        assert count == n, (label, count)
        print(f"{label:22s} {seconds:7.2f} s  {n / seconds / 1000:8.0f} k records/s  {seconds / base:5.2f} x dbfread")


if __name__ == "__main__":
    main()
