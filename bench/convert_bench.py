#!/usr/bin/env python3
"""kit convert against iconv, side by side, on real Chinese texts.

usage: bench/convert_bench.py KIT [--runs N] [--mb M] [--parallel-mb P] [--work DIR]

The text is built from real Chinese texts (the Chinese fortunes, CPython's CJK codec samples),
turned into Traditional characters with kit convert --traditional, and kept to the lines that
both programs convert exactly between UTF-8, GB18030 and BIG5; the lines are repeated to M MB.
For each direction both programs convert the same file to /dev/null in alternation; the CPU time
(user + system) and the wall time of each run are taken, and the ratios kit / iconv are printed
as min-max (and median) over the runs, with kit's peak memory. The outputs of the two programs are compared once per direction.

Two tables: kit on one thread (-j 1) on the M MB text (goal: CPU time at most 0.67 of iconv's),
and kit with its default threads (every core for such inputs) on the P MB text (goal: wall time
at most 0.25 of iconv's). kit's fixed start-up (the library's one-time initialisation, timed on an
empty input) is printed with the second table, as a share of kit's wall time.
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile
import time

SOURCES = ["/usr/share/games/fortunes/chinese", "/usr/share/games/fortunes/tang300",
           "/usr/share/games/fortunes/song100"]
SAMPLES = "/usr/lib/python3.11/test/cjkencodings"
CHARSETS = ["utf-8", "gb18030", "big5"]


def run(cmd, stdin=None):
    return subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def build_text(kit, work, mb):
    path = os.path.join(work, f"text-{mb}mb.utf-8")
    if os.path.exists(path):
        return path
    raw = b""
    for name in SOURCES + sorted(glob.glob(os.path.join(SAMPLES, "*-utf8.txt"))):
        if os.path.basename(name).split("-")[0] in ("gb2312", "gbk", "gb18030", "big5") or name in SOURCES:
            raw += open(name, "rb").read() + b"\n"
    if not raw:
        sys.exit("no source texts: install fortunes-zh and libpython3.11-testsuite")
    text = run([kit, "convert", "-f", "utf-8", "-t", "utf-8", "--traditional"], raw).decode()
    # The characters that both programs convert alike both ways, tested one per line at once.
    chars = sorted(set(text) - {"\n"})
    probe = "\n".join(chars).encode() + b"\n"
    good = set(chars)
    for cs in ("big5", "gb18030"):
        there = run(["iconv", "-c", "-f", "utf-8", "-t", cs], probe).split(b"\n")
        back = run(["iconv", "-c", "-f", cs, "-t", "utf-8"], b"\n".join(there)).split(b"\n")
        mine = run([kit, "convert", "-f", "utf-8", "-t", cs], probe).split(b"\n")
        for i, c in enumerate(chars):
            if back[i] != c.encode() or mine[i] != there[i]:
                good.discard(c)
    kept = [line.encode() for line in text.split("\n") if line and set(line) <= good]
    unit = b"\n".join(kept) + b"\n"
    size = mb << 20
    with open(path, "wb") as f:
        f.write((unit * (size // len(unit) + 1))[:size].rsplit(b"\n", 1)[0] + b"\n")
    return path


def timed(cmd, out=os.devnull):
    with open(out, "wb") as sink:
        start = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=sink, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed ({status}): {' '.join(cmd)}")
    return usage.ru_utime + usage.ru_stime, wall


def max_rss_mb(cmd):
    """The peak resident memory of cmd, from GNU time (a forked child's own figure would count
    the pages it shares with this script)."""
    if not os.path.exists("/usr/bin/time"):
        return -1
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return int(r.stderr.split()[-1]) >> 10


def texts(kit, work, mb):
    utf8 = build_text(kit, work, mb)
    files = {"utf-8": utf8}
    for cs in ("gb18030", "big5"):
        files[cs] = os.path.join(work, f"text-{mb}mb.{cs}")
        if not os.path.exists(files[cs]):
            with open(files[cs], "wb") as f:
                subprocess.run(["iconv", "-f", "utf-8", "-t", cs, utf8], stdout=f, check=True)
    return files


def table(kit, work, files, runs, jobs, startup=None):
    """Prints one row per direction; returns the worst medians of the CPU and wall ratios (and,
    given kit's start-up time, of the wall ratio less the start-up) and kit's median wall time."""
    print(f"{'direction':18} {'CPU kit/iconv (median)':>24} {'wall kit/iconv (median)':>25} {'kit CPU s':>12}"
          f" {'iconv CPU s':>12} {'kit wall s':>11} {'iconv wall s':>12} {'kit max RSS':>12}  output"
          + ("   wall less start-up / iconv" if startup is not None else ""))
    worst_cpu = worst_wall = worst_less = 0.0
    kit_walls = []
    for src in CHARSETS:
        for dst in CHARSETS:
            if src == dst:
                continue
            kit_cmd = [kit, "convert", "--no-progress"] + jobs + ["-f", src, "-t", dst, files[src]]
            iconv_cmd = ["iconv", "-f", src, "-t", dst, files[src]]
            mine = os.path.join(work, "kit.out")
            theirs = os.path.join(work, "iconv.out")
            timed(kit_cmd, mine)
            timed(iconv_cmd, theirs)
            same = "same" if open(mine, "rb").read() == open(theirs, "rb").read() else "DIFFERS"
            os.remove(mine)
            os.remove(theirs)
            cpu, wall, kcpu, icpu, kwall, iwall = [], [], [], [], [], []
            rss = max_rss_mb(kit_cmd)
            for _ in range(runs):
                kc, kw = timed(kit_cmd)
                ic, iw = timed(iconv_cmd)
                cpu.append(kc / ic)
                wall.append(kw / iw)
                kcpu.append(kc)
                icpu.append(ic)
                kwall.append(kw)
                iwall.append(iw)
            median = sorted(cpu)[len(cpu) // 2]
            wall_median = sorted(wall)[len(wall) // 2]
            worst_cpu = max(worst_cpu, median)
            worst_wall = max(worst_wall, wall_median)
            kit_walls += kwall
            less = ""
            if startup is not None:
                ratios = sorted((k - startup) / i for k, i in zip(kwall, iwall))
                worst_less = max(worst_less, ratios[len(ratios) // 2])
                less = f"   {ratios[0]:.2f}-{ratios[-1]:.2f} ({ratios[len(ratios) // 2]:.2f})"
            print(f"{src + ' -> ' + dst:18} {min(cpu):7.2f}-{max(cpu):<5.2f} ({median:.2f})     "
                  f"{min(wall):7.2f}-{max(wall):<5.2f} ({wall_median:.2f})      "
                  f" {min(kcpu):5.2f}-{max(kcpu):<6.2f} {min(icpu):5.2f}-{max(icpu):<6.2f}"
                  f" {min(kwall):5.2f}-{max(kwall):<5.2f} {min(iwall):5.2f}-{max(iwall):<6.2f}"
                  f" {rss:9d} MB  {same}{less}")
    return worst_cpu, worst_wall, worst_less, sorted(kit_walls)[len(kit_walls) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kit")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--mb", type=int, default=64)
    ap.add_argument("--parallel-mb", type=int, default=200)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "kit-convert-bench"))
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    kit = os.path.abspath(a.kit)

    files = texts(kit, a.work, a.mb)
    print(f"one thread (-j 1): {os.path.getsize(files['utf-8']) >> 20} MB of UTF-8 ({files['utf-8']}),"
          f" {a.runs} runs per direction")
    worst_cpu, _, _, _ = table(kit, a.work, files, a.runs, ["-j", "1"])
    print(f"worst median CPU ratio {worst_cpu:.2f} (goal 0.67)\n")

    files = texts(kit, a.work, a.parallel_mb)
    print(f"default threads ({os.cpu_count()} cores): {os.path.getsize(files['utf-8']) >> 20} MB of UTF-8"
          f" ({files['utf-8']}), {a.runs} runs per direction")
    empty = os.path.join(a.work, "empty")
    open(empty, "wb").close()
    startup = sorted(timed([kit, "convert", "-f", "utf-8", "-t", "gb18030", empty])[1] for _ in range(a.runs))
    _, worst_wall, worst_less, kit_wall = table(kit, a.work, files, a.runs, [], startup[len(startup) // 2])
    print(f"worst median wall ratio {worst_wall:.2f} (goal 0.25); less kit's start-up {worst_less:.2f}")
    print(f"kit start-up on an empty input {startup[0]:.3f}-{startup[-1]:.3f} s: "
          f"{startup[len(startup) // 2] / kit_wall:.0%} of kit's median wall time {kit_wall:.3f} s")


if __name__ == "__main__":
    main()
