"""Streams on different threads run in parallel: processing releases the GIL.
Timed, so CTest runs it alone (python.threads)."""

import threading
import time

import numpy

import sheen


def timed(threads_count, block, blocks):
    effects = [sheen.Effect(48000) for _ in range(threads_count)]
    barrier = threading.Barrier(threads_count + 1, timeout=60)

    def run(fx):
        barrier.wait()
        for _ in range(blocks):
            fx.process(block)

    threads = [threading.Thread(target=run, args=(fx,)) for fx in effects]
    for t in threads:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    for t in threads:
        t.join(timeout=120)
    elapsed = time.perf_counter() - start
    assert not any(t.is_alive() for t in threads)
    for fx in effects:
        fx.close()
    return elapsed


def test_two_threads_take_about_the_time_of_one():
    # Blocks of 100 ms: what is measured is the effect running in parallel,
    # not how fast a loaded machine hands the GIL from thread to thread.
    block = numpy.random.default_rng(2).uniform(-0.5, 0.5, (4800, 2)).astype(numpy.float32)
    blocks = 500  # 50 s of audio per thread
    # A busy machine can leave a moment without two free cores: pairs of
    # measurements until one shows the parallel run (2.0 would be serial).
    ratios = []
    for _ in range(5):
        one = timed(1, block, blocks)
        two = timed(2, block, blocks)
        ratios.append(two / one)
        print(f"one stream: {one * 1e3:.1f} ms, two streams on two threads: {two * 1e3:.1f} ms "
              f"(ratio {two / one:.2f})")
        if two < 1.5 * one:
            break
    assert min(ratios) < 1.5, ratios
