#!/usr/bin/env python3
"""Runs a benchmark program and prints, for each pair Name_kit / Name_peer, the ratio of times.

usage: scripts/bench-ratios.py BENCH_PROGRAM [benchmark options...]
A ratio below 1.0 means the library is faster than its peer.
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
    results = {b["name"]: b for b in json.loads(out)["benchmarks"] if b.get("run_type", "iteration") == "iteration"}
    rows = []
    for name, kit in results.items():
        if "_kit" not in name:
            continue
        peer = results.get(name.replace("_kit", "_peer"))
        if peer is None:
            continue
        ratio = kit["real_time"] / peer["real_time"]
        rows.append((name.replace("_kit", ""), kit["real_time"], peer["real_time"], kit["time_unit"], ratio))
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
