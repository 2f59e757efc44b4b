#!/usr/bin/env python3
"""Runs a benchmark program and prints, for each pair Name_kit / Name_peer, the ratio of times
(and for a benchmark that times both sides itself, the ratio of its counters kit_ns / peer_ns).

usage: scripts/bench-ratios.py BENCH_PROGRAM [benchmark options...]
A ratio below 1.0 means the library is faster than its peer. With --benchmark_repetitions=N the
ratio is that of the two medians.
"""
import json
import subprocess
import sys


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cmd = sys.argv[1:] + ["--benchmark_format=json"]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    benchmarks = json.loads(out)["benchmarks"]
    medians = {b["run_name"]: b for b in benchmarks if b.get("aggregate_name") == "median"}
    if medians:
        results = medians
    else:
        results = {b["name"]: b for b in benchmarks if b.get("run_type", "iteration") == "iteration"}
    rows = []
    for name, kit in results.items():
        if "_kit" not in name:
            continue
        peer = results.get(name.replace("_kit", "_peer"))
        if peer is None:
            continue
        ratio = kit["real_time"] / peer["real_time"]
        rows.append((name.replace("_kit", ""), kit["real_time"], peer["real_time"], kit["time_unit"], ratio))
    for name, b in results.items():
        if "kit_ns" in b and "peer_ns" in b and b["peer_ns"] > 0:
            rows.append((name, b["kit_ns"], b["peer_ns"], "ns", b["kit_ns"] / b["peer_ns"]))
            for other in sorted(k for k in b if k.endswith("_ns") and k not in ("kit_ns", "peer_ns")):
                rows.append((f"{name}({other[:-3]})", b[other], b["peer_ns"], "ns", b[other] / b["peer_ns"]))
    width = max((len(r[0]) for r in rows), default=10)
    print(f"{'benchmark':<{width}}  {'kit':>12}  {'peer':>12}  ratio")
    for name, k, p, unit, ratio in rows:
        print(f"{name:<{width}}  {k:>10.1f}{unit:>2}  {p:>10.1f}{unit:>2}  {ratio:.3f}")
    for b in results.values():
        extra = {k: v for k, v in b.items() if k.startswith("agree") or k.startswith("false")}
        if extra:
            print(b["name"], " ".join(f"{k}={v:.4g}" for k, v in extra.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
