"""Streams on different threads run in parallel: processing releases the GIL."""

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
    block = numpy.random.default_rng(2).uniform(-0.5, 0.5, (480, 2)).astype(numpy.float32)
    blocks = 1000  # 10 s of audio per thread
    # Best of five of each against a loaded machine's noise.
    one = min(timed(1, block, blocks) for _ in range(5))
    two = min(timed(2, block, blocks) for _ in range(5))
    print(f"\none stream: {one * 1e3:.1f} ms, two streams on two threads: {two * 1e3:.1f} ms "
          f"(ratio {two / one:.2f}; 2.0 would be serial)")
    assert two < 1.6 * one
