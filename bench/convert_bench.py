#!/usr/bin/env python3
"""kit convert against iconv, side by side, on a 64 MB real Chinese text.

usage: bench/convert_bench.py KIT [--runs N] [--mb M] [--work DIR]

The text is built from real Chinese texts (the Chinese fortunes, CPython's CJK codec samples),
turned into Traditional characters with kit convert --traditional, and kept to the lines that
both programs convert exactly between UTF-8, GB18030 and BIG5; the lines are repeated to M MB.
For each direction both programs convert the same file to /dev/null in alternation; the CPU time
(user + system) and the wall time of each run are taken, and the ratios kit / iconv are printed
as min-max (and median) over the runs, with kit's peak memory. The outputs of the two programs are compared once per direction.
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kit")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--mb", type=int, default=64)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "kit-convert-bench"))
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    kit = os.path.abspath(a.kit)
    utf8 = build_text(kit, a.work, a.mb)
    files = {"utf-8": utf8}
    for cs in ("gb18030", "big5"):
        files[cs] = os.path.join(a.work, f"text-{a.mb}mb.{cs}")
        if not os.path.exists(files[cs]):
            with open(files[cs], "wb") as f:
                subprocess.run(["iconv", "-f", "utf-8", "-t", cs, utf8], stdout=f, check=True)
    print(f"text: {os.path.getsize(utf8) >> 20} MB of UTF-8 ({utf8}), {a.runs} runs per direction")
    print(f"{'direction':18} {'CPU kit/iconv (median)':>24} {'wall kit/iconv':>16} {'kit CPU s':>12}"
          f" {'iconv CPU s':>12} {'kit max RSS':>12}  output")
    worst = 0.0  # of the medians
    for src in CHARSETS:
        for dst in CHARSETS:
            if src == dst:
                continue
            kit_cmd = [kit, "convert", "--no-progress", "-f", src, "-t", dst, files[src]]
            iconv_cmd = ["iconv", "-f", src, "-t", dst, files[src]]
            mine = os.path.join(a.work, "kit.out")
            theirs = os.path.join(a.work, "iconv.out")
            timed(kit_cmd, mine)
            timed(iconv_cmd, theirs)
            same = "same" if open(mine, "rb").read() == open(theirs, "rb").read() else "DIFFERS"
            os.remove(mine)
            os.remove(theirs)
            cpu, wall, kcpu, icpu = [], [], [], []
            rss = max_rss_mb(kit_cmd)
            for _ in range(a.runs):
                kc, kw = timed(kit_cmd)
                ic, iw = timed(iconv_cmd)
                cpu.append(kc / ic)
                wall.append(kw / iw)
                kcpu.append(kc)
                icpu.append(ic)
            worst = max(worst, sorted(cpu)[len(cpu) // 2])
            median = sorted(cpu)[len(cpu) // 2]
            print(f"{src + ' -> ' + dst:18} {min(cpu):7.2f}-{max(cpu):<5.2f} ({median:.2f})     "
                  f"{min(wall):7.2f}-{max(wall):<8.2f}"
                  f" {min(kcpu):5.2f}-{max(kcpu):<6.2f} {min(icpu):5.2f}-{max(icpu):<6.2f} {rss:9d} MB  {same}")
    print(f"worst median CPU ratio {worst:.2f} (goal 0.67)")


if __name__ == "__main__":
    main()
