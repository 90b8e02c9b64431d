#!/usr/bin/env python3
"""Prints the goals of a sheen_bench JSON result as ratios from that one run,
then the other key figures (median aggregates).

    summary.py BENCH.json [CLI.json]

CLI.json is what scripts/bench-cli.sh writes (the program against ffmpeg's
aexciter); a missing or empty file leaves that line out."""
import json
import os
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        medians[name] = b
    return medians


def ns(b):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def verdict(ok):
    return "met" if ok else "NOT met"


def best_path(m, prefix):
    """The entry of the fastest path the CPU runs (the one chosen at start-up
    is the widest supported, the last that did not fail)."""
    found = None
    for arg in range(3):
        b = m.get(f"{prefix}/{arg}")
        if b and not b.get("error_occurred"):
            found = b
    return found


def load_cli(path):
    if not path or not os.path.exists(path) or os.path.getsize(path) == 0:
        return None
    with open(path) as f:
        return json.load(f)


def print_goals(m, cli):
    get = m.get
    print("\n=== sheen goals (ratios from this run) ===")
    frame = get("BM_Frame")
    fftw = get("BM_Fft_FftwFour")
    framing = best_path(m, "BM_Fft_FramingFour")
    if frame and fftw:
        r = ns(frame) / ns(fftw)
        print(f"frame / four FFTW transforms        {r:6.2f} x   goal <= 4 ({verdict(r <= 4)}),"
              f" stretch 3 ({verdict(r <= 3)})   [{ns(frame) / 1e3:.2f} us / {ns(fftw) / 1e3:.2f} us]")
    if framing and fftw:
        r = ns(framing) / ns(fftw)
        print(f"transforms with framing / FFTW four {r:6.2f} x   aim <= 2 ({verdict(r <= 2)})"
              f"   [{ns(framing) / 1e3:.2f} us on {framing.get('label', '?')}]")
    d = get("BM_ProcessCallDistribution/iterations:1")
    if d:
        r = d["p999_over_p50"]
        print(f"480-frame Process calls             p50 {d['p50_us']:.2f} us  p99.9 {d['p999_us']:.2f} us"
              f"  p99.9/p50 {r:.2f} goal <= 1.5 ({verdict(r <= 1.5)})  max/p50 {d['max_over_p50']:.2f}")
        if "noise_p999_over_p50" in d:
            print(f"  machine noise, same run           fixed workload of {d['noise_p50_us']:.2f} us:"
                  f" p99.9/p50 {d['noise_p999_over_p50']:.2f}  max/p50 {d['noise_max_over_p50']:.2f}"
                  "  (the floor under the ratio above)")
        own = get("BM_ProcessCallOwnTime/iterations:1")
        if own:
            r = own["p999_over_p50"]
            print(f"  own time, fastest of three runs    p50 {own['p50_us']:.2f} us  p99.9 {own['p999_us']:.2f} us"
                  f"  p99.9/p50 {r:.2f} ({verdict(r <= 1.5)} without the machine's interruptions)"
                  f"  max/p50 {own['max_over_p50']:.2f}"
                  f"  [first runs alone: p50 {own['first_run_p50_us']:.2f} us, p99.9/p50 {own['first_run_p999_over_p50']:.2f}]")
        if "synthesising_frames" in d:
            print(f"  frames synthesising the upper band {100 * d['synthesising_frames']:.1f}%")
    rtf = get("BM_RealTimeFactor/32/real_time")
    if rtf:
        print(f"float real-time factor, one core    {rtf['rtf']:8.1f} x   goal >= 600 ({verdict(rtf['rtf'] >= 600)})")
    base = get("BM_ThreadScaling/real_time/threads:1")
    lock_free = get("BM_ThreadScalingLockFree/real_time/threads:1")
    if base and lock_free:
        parts = []
        ok = True
        for n in (2, 4, 8):
            b = get(f"BM_ThreadScaling/real_time/threads:{n}")
            f = get(f"BM_ThreadScalingLockFree/real_time/threads:{n}")
            if not b or not f:
                continue
            eff = b["frames_per_s"] / (n * base["frames_per_s"])
            eff_free = f["frames_per_s"] / (n * lock_free["frames_per_s"])
            ok = ok and eff >= eff_free - 0.05
            parts.append(f"N={n} {eff:4.2f} vs {eff_free:4.2f}")
        if parts:
            print("scaling efficiency, N instances     " + "  ".join(parts) +
                  f"   goal within 0.05 of the lock-free transforms ({verdict(ok)})")
    if cli:
        r = cli["sheen_s"] / cli["ffmpeg_aexciter_s"]
        print(f"program / ffmpeg aexciter, same WAV {r:6.2f} x   goal <= 1 ({verdict(r <= 1)})"
              f"   [{cli['sheen_s']:.3f} s / {cli['ffmpeg_aexciter_s']:.3f} s,"
              f" {cli['seconds_of_audio']} s of audio]")


def main():
    m = load(sys.argv[1])
    get = m.get
    print_goals(m, load_cli(sys.argv[2] if len(sys.argv) > 2 else None))
    print("\n=== sheen benchmark figures (medians) ===")
    frame = get("BM_Frame")
    fftw = get("BM_Fft_FftwFour")
    if frame and fftw:
        print(f"full frame           {ns(frame) / 1e3:8.2f} us")
        print(f"FFTW four transforms {ns(fftw) / 1e3:8.2f} us")
    own = get("BM_Fft_EngineFour")
    if own:
        print(f"engine four transforms {ns(own) / 1e3:6.2f} us")
    for prefix, what in (("BM_Fft_EngineFourPath", "four transforms"),
                         ("BM_Fft_FramingFour", "with framing")):
        for arg in range(3):
            b = get(f"{prefix}/{arg}")
            if b and not b.get("error_occurred"):
                print(f"{what:15s} on {b.get('label', arg):8s} {ns(b) / 1e3:8.2f} us")
    for name in ("BM_FramePath/0", "BM_FramePath/1", "BM_FramePath/2"):
        b = get(name)
        if b and not b.get("error_occurred"):
            print(f"frame on {b.get('label', name):8s}  {ns(b) / 1e3:8.2f} us")
    print("\nbreakdown per frame (us):")
    for name, b in m.items():
        if name.startswith("BM_Stage_") or name.startswith("BM_Part_"):
            print(f"  {name[3:].replace('/manual_time', ''):32s} {ns(b) / 1e3:8.2f}")
    print("\ndenormal cost (frame, us):")
    for name in ("BM_FrameDecayToSilence/0/6", "BM_FrameDecayToSilence/1/6",
                 "BM_FrameDecayToSilence/0/60", "BM_FrameDecayToSilence/1/60",
                 "BM_Frame", "BM_FrameMusicFlushed"):
        b = get(name)
        if b:
            sub = b.get("subnormals_before")
            extra = f"  ({sub:.0f} subnormal floats in the state)" if sub is not None else ""
            print(f"  {name[3:]:28s} {b.get('label', 'ieee'):8s} {ns(b) / 1e3:8.2f}{extra}")
    print("\nreal-time factor (stereo 48 kHz, 480-frame calls):")
    for bits in (16, 24, 32):
        b = get(f"BM_RealTimeFactor/{bits}/real_time")
        if b:
            print(f"  {b.get('label', bits):8s} {b['rtf']:10.1f} x real time")
    d = get("BM_ProcessCallDistribution/iterations:1")
    if d:
        print("\nProcess call of 480 frames (us): "
              f"p50 {d['p50_us']:.2f}  p99 {d['p99_us']:.2f}  p99.9 {d['p999_us']:.2f}  "
              f"max {d['max_us']:.2f}  min {d['min_us']:.2f}")
    r = get("BM_CrossFadeResetCall/iterations:1")
    if r:
        print(f"cross-fade reset call (us): p50 {r['reset_p50_us']:.2f}  p99 {r['reset_p99_us']:.2f}"
              f"  max {r['reset_max_us']:.2f}  (other calls of that run p50 {r['other_p50_us']:.2f})")
    print("\nthread scaling (one instance per thread):")
    base = get("BM_ThreadScaling/real_time/threads:1")
    for n in (1, 2, 4, 8):
        b = get(f"BM_ThreadScaling/real_time/threads:{n}")
        if b and base:
            eff = b["frames_per_s"] / (n * base["frames_per_s"])
            print(f"  N={n}: {b['frames_per_s'] / 1e6:8.2f} M frames/s  efficiency {eff:5.2f}")
    for label, prefix, key in (("lock-free transforms", "BM_ThreadScalingLockFree", "frames_per_s"),
                               ("detector only", "BM_ThreadScalingDetectorOnly", "calls_per_s")):
        base = get(f"{prefix}/real_time/threads:1")
        line = []
        for n in (1, 2, 4, 8):
            b = get(f"{prefix}/real_time/threads:{n}")
            if b and base:
                line.append(f"N={n} {b[key] / (n * base[key]):4.2f}")
        if line:
            print(f"  efficiency, {label:21s} " + "  ".join(line))
    det = get("BM_Part_DetectCutoff2")
    if det and frame:
        print(f"  detector per frame (two calls, synthesis included; the lock covers only the"
              f" shared state update): {ns(det) / 1e3:.2f} us = "
              f"{100 * ns(det) / ns(frame):.1f}% of a frame")
    maths = [(n[8:], ns(b)) for n, b in m.items() if n.startswith("BM_Math_")]
    if maths:
        print("elementary functions per call (ns): " +
              "  ".join(f"{n} {t:.1f}" for n, t in maths))
    for name in ("BM_ResetEngine", "BM_ResetSpectralState"):
        b = get(name)
        if b:
            print(f"{name[3:]:22s} {ns(b) / 1e3:8.2f} us")
    s = get("BM_StatePass")
    if s:
        print(f"\nstate pass: {ns(s) / 1e3:.2f} us over {s['bytes_per_instance']:.0f} bytes")
    i = get("BM_InstanceBytes/iterations:1")
    if i:
        print(f"bytes per instance: {i['bytes_per_instance']:.0f}")


if __name__ == "__main__":
    main()
