"""Threads: the GIL is given up around the library's calls, the runtime's
lock keeps them whole, and the two never wait on each other -- also when
a progress callback, run while the runtime lock is held, takes the GIL
while other threads are calling the library."""

import sys
import threading

import zeltix

DEADLINE = 120  # seconds: a thread not done by then is taken for a deadlock


def run_all(targets):
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEADLINE)
    assert not any(t.is_alive() for t in threads), "threads still waiting: a deadlock"
    assert errors == []


def test_threads_on_one_table_and_on_tables_of_their_own(tmp_path):
    shared = zeltix.create(tmp_path / "log.dbf", ["WORKER N(2)", "SEQ N(6)", "NOTE C(10)"])
    shared.create_order("SEQ", "STR(WORKER, 2) + STR(SEQ, 6)")

    def worker(k):
        def body():
            with zeltix.create(tmp_path / f"own{k}.dbf", ["N N(6)"]) as own:
                for i in range(300):
                    own.append(N=i)
                    shared.append(WORKER=k, SEQ=i, NOTE=f"w{k}")
                own.create_order("N", "N", descending=True)
                assert [r.N for r in own][:3] == [299, 298, 297]
                assert sum(1 for r in shared.records(for_=f"WORKER = {k}")) == 300
        return body

    run_all([worker(k) for k in range(4)])
    assert len(shared) == 1200 and shared.check() == []
    assert [r.SEQ for r in shared.records(for_="WORKER = 2")] == list(range(300))
    shared.close()


def test_a_progress_callback_runs_while_other_threads_call_the_library(tmp_path):
    big = zeltix.create(tmp_path / "big.dbf", ["N N(8)", "NAME C(12)"])
    for i in range(3000):
        big.append(N=i, NAME=f"name{i % 97}")
    other = zeltix.create(tmp_path / "other.dbf", ["N N(6)"])
    calls = []
    stop = threading.Event()

    def progress(done, total):
        calls.append(done)
        # the library again, from within the callback: the runtime lock nests
        assert len(big) == 3000
        return True

    def build():
        try:
            for k in range(3):
                assert big.create_order(f"T{k}", "NAME + STR(N, 8)", progress=progress)
        finally:
            stop.set()

    def busy():
        n = 0
        while not stop.is_set():
            other.append(N=n % 1000)
            n += 1
            list(other.records(for_="N < 3"))

    run_all([build, busy, busy])
    assert calls and big.check() == [] and other.check() == []
    big.close()
    other.close()


def test_the_gil_is_given_up_while_the_library_works(tmp_path):
    t = zeltix.create(tmp_path / "t.dbf", ["N N(8)"])
    for i in range(20000):
        t.append(N=(i * 7919) % 20000)
    t.create_order("N", "N")
    ticks = [0]
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks[0] += 1

    # A long switch interval: the counting thread gets the GIL only when
    # this one gives it up, not because this one held it too long.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.5)
    counter = threading.Thread(target=count)
    counter.start()
    try:
        moved = 0
        for _ in range(2):
            before = ticks[0]
            t.reindex()
            moved += ticks[0] - before
    finally:
        done.set()
        sys.setswitchinterval(interval)
        counter.join(DEADLINE)
    assert moved > 0, "no Python thread ran while the library rebuilt the index"
    t.close()
