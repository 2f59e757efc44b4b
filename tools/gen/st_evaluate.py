#!/usr/bin/env python3
"""Measure the library's Simplified/Traditional conversion against longest-match segmentation.

Run by hand, never by the build, after building the library (default preset):

    npm install --prefix SCRATCH opencc@1.4.2 [opencc-js@1.4.2]      (outside the repository)
    apt-get install fortunes-zh libpython3.11-testsuite
    python3 tools/gen/st_evaluate.py --opencc SCRATCH/node_modules/opencc [--node SCRATCH/node_modules/opencc-js]

The reference applies the same dictionaries the generator reads (opencc 1.4.2 STPhrases and
STCharacters to Traditional, TSPhrases and TSCharacters to Simplified, pinned by SHA-256 in
st_tables.py) by longest-match segmentation: at each position the longest phrase the text holds
there, else the character's first target. With --node, opencc-js under node (the same dictionaries
with its own segmentation) is reported beside it as a second opinion; it is an aid to this
evaluation only.

The corpus is real text: Debian's fortunes-zh (Simplified prose and classical poems) and CPython's
CJK encoding samples (libpython3.11-testsuite). To Traditional converts every text; to Simplified
converts the Traditional samples and the reference's Traditional form of the Simplified texts. For
each direction the script prints the share of CJK characters on which the library and the reference
agree and the first disagreements; then the characters a round trip Simplified -> Traditional ->
Simplified changes, for the library and for the reference.
"""

import argparse
import ctypes
import difflib
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import st_tables  # noqa: E402  (the generator's dictionary reading and segmentation)

UTF8 = 3
TO_TRADITIONAL = 0x2000
TO_SIMPLIFIED = 0x4000
FORTUNES = "/usr/share/games/fortunes"
CJK_SAMPLES = "/usr/lib/python3.11/test/cjkencodings"
ESCAPE = re.compile(r"\x1b\[[0-9;]*m")


def is_cjk(ch):
    c = ord(ch)
    return 0x3400 <= c <= 0x9FFF or 0xF900 <= c <= 0xFAFF or 0x20000 <= c <= 0x3FFFF


def corpus():
    """(name, text, is Traditional) for every text found."""
    out = []
    for name in ("chinese", "tang300", "song100"):
        path = os.path.join(FORTUNES, name)
        if os.path.exists(path):
            out.append((f"fortunes-zh {name}", ESCAPE.sub("", open(path, encoding="utf-8").read()), False))
    for name, traditional in (("gb2312", False), ("gbk", False), ("gb18030", False), ("big5", True),
                              ("big5hkscs", True)):
        path = os.path.join(CJK_SAMPLES, f"{name}-utf8.txt")
        if os.path.exists(path):
            out.append((f"cjkencodings {name}", open(path, encoding="utf-8").read(), traditional))
    if not out:
        sys.exit("no corpus found: install fortunes-zh and libpython3.11-testsuite")
    return out


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.T_TranslateText.restype = ctypes.c_int32
        self.lib.T_TranslateText.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint32,
                                             ctypes.c_uint32, ctypes.c_int32]

    def convert(self, text, flags):
        # Line by line keeps the buffers small; a line ending never carries context.
        out = []
        for line in text.split("\n"):
            data = line.encode("utf-8")
            buf = ctypes.create_string_buffer(len(data) * 2 + 16)
            r = self.lib.T_TranslateText(data, UTF8, buf, UTF8, flags, len(buf))
            if r <= 0:
                sys.exit(f"T_TranslateText failed ({r}) on: {line[:40]}")
            out.append(buf.raw[:r - 1].decode("utf-8"))
        return "\n".join(out)


def node_converter(module, direction):
    """A function converting text with opencc-js under node ('t' or 's')."""
    frm, to = ("cn", "t") if direction == "t" else ("t", "cn")
    script = (f"const OpenCC = require({module!r}); const c = OpenCC.Converter({{from: '{frm}', to: '{to}'}});"
              "let s = ''; process.stdin.setEncoding('utf8'); process.stdin.on('data', d => s += d);"
              "process.stdin.on('end', () => process.stdout.write(c(s)));")

    def convert(text):
        return subprocess.run(["node", "-e", script], input=text, capture_output=True, text=True,
                              check=True).stdout
    return convert


def compare(source, ours, theirs):
    """(CJK characters of source, those converted alike, disagreements as (offset, ours, theirs))."""
    total = same = 0
    wrong = []
    offset = 0
    for s_line, o_line, t_line in zip(source.split("\n"), ours.split("\n"), theirs.split("\n")):
        if len(o_line) == len(t_line) == len(s_line):
            for j, (s, o, t) in enumerate(zip(s_line, o_line, t_line)):
                if is_cjk(s):
                    total += 1
                    if o == t:
                        same += 1
                    else:
                        wrong.append((offset + j, o_line, t_line, j))
        else:
            # The reference changed the length (a phrase of another length): align the two.
            matcher = difflib.SequenceMatcher(None, o_line, t_line, autojunk=False)
            for tag, i1, i2, _j1, _j2 in matcher.get_opcodes():
                for j in range(i1, min(i2, len(s_line))):
                    if is_cjk(s_line[j]):
                        total += 1
                        if tag == "equal":
                            same += 1
                        else:
                            wrong.append((offset + j, o_line, t_line, j))
        offset += len(s_line) + 1
    return total, same, wrong


def changed(a, b):
    return sum(1 for x, y in zip(a, b) if x != y) + abs(len(a) - len(b))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--opencc", required=True, help="the opencc 1.4.2 package directory")
    ap.add_argument("--node", help="the opencc-js 1.4.2 package directory, to report it beside")
    ap.add_argument("--library", default=os.path.join(ROOT, "build/default/source/libqavkit64.so"))
    ap.add_argument("--show", type=int, default=12, help="disagreements to print per direction")
    ap.add_argument("--any-version", action="store_true")
    args = ap.parse_args()

    data = os.path.join(args.opencc, "data", "dictionary")
    for name in ("STCharacters.txt", "STPhrases.txt", "TSCharacters.txt", "TSPhrases.txt"):
        st_tables.check_pin(os.path.join(data, name), args.any_version)
    read = lambda n: st_tables.read_dict(os.path.join(data, n))  # noqa: E731
    to_trad = st_tables.Dictionary(read("STCharacters.txt"), read("STPhrases.txt"))
    to_simp = st_tables.Dictionary(read("TSCharacters.txt"), read("TSPhrases.txt"))
    lib = Library(args.library)
    texts = corpus()
    print("corpus: " + ", ".join(f"{n} ({sum(map(is_cjk, t))} CJK)" for n, t, _ in texts))

    trad_inputs = [(n, t) for n, t, _ in texts]
    simp_inputs = [(n, t) for n, t, traditional in texts if traditional]
    simp_inputs += [(n + " (reference Traditional)", to_trad.convert(t)) for n, t, traditional in texts
                    if not traditional]
    peers = {}
    if args.node:
        peers = {"t": node_converter(args.node, "t"), "s": node_converter(args.node, "s")}

    failed = False
    for label, tag, inputs, flags, reference in (
            ("to Traditional", "t", trad_inputs, TO_TRADITIONAL, to_trad),
            ("to Simplified", "s", simp_inputs, TO_SIMPLIFIED, to_simp)):
        total = same = 0
        shown = []
        peer_total = peer_same = 0
        for name, text in inputs:
            ours = lib.convert(text, flags)
            theirs = "\n".join(reference.convert(line) for line in text.split("\n"))
            t, s, wrong = compare(text, ours, theirs)
            total += t
            same += s
            for offset, o_line, t_line, j in wrong:
                if len(shown) < args.show:
                    src_line = text[offset - j:].split("\n", 1)[0]
                    lo, hi = max(0, j - 8), j + 9
                    shown.append(f"  {name} @{offset}: {src_line[lo:hi]} -> ours {o_line[lo:hi]} "
                                 f"| reference {t_line[lo:hi]}")
            if tag in peers:
                t2, s2, _ = compare(text, peers[tag](text), theirs)
                peer_total += t2
                peer_same += s2
        share = same / total if total else 1.0
        print(f"{label}: {same}/{total} CJK characters agree ({100 * share:.3f}%), {total - same} differ")
        if peers:
            print(f"  opencc-js against the same reference: {peer_same}/{peer_total} "
                  f"({100 * peer_same / max(peer_total, 1):.3f}%)")
        for line in shown:
            print(line)
        failed |= share < 0.9995

    # Round trip of the Simplified texts.
    ours = theirs = cjk = 0
    for name, text, traditional in texts:
        if traditional:
            continue
        back = lib.convert(lib.convert(text, TO_TRADITIONAL), TO_SIMPLIFIED)
        ref = "\n".join(to_simp.convert(to_trad.convert(line)) for line in text.split("\n"))
        ours += changed(text, back)
        theirs += changed(text, ref)
        cjk += sum(map(is_cjk, text))
    print(f"round trip Simplified -> Traditional -> Simplified over {cjk} CJK characters: library changes "
          f"{ours}, reference changes {theirs}")
    failed |= ours >= theirs
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
