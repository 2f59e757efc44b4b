#!/usr/bin/env python3
"""Generate the Simplified/Traditional conversion tables and the variant tables.

Writes source/data/st_tables.cpp. Run by hand, never by the build:

    npm install --prefix SCRATCH opencc@1.4.2       (outside the repository)
    apt-get install unicode-data
    python3 tools/gen/st_tables.py --opencc SCRATCH/node_modules/opencc

Inputs (pinned by SHA-256; other versions are refused unless --any-version is given):
  - the opencc 1.4.2 package's data/dictionary files (Open Chinese Convert dictionaries,
    Apache-2.0): STCharacters, STPhrases, TSCharacters, TSPhrases, TWVariants, HKVariants;
  - Unicode 15.0 Unihan_Variants.txt.bz2 and UnicodeData.txt (Unicode licence) from unicode-data;
  - the library's own generated BIG5 tables (source/data/big5_tables.cpp), which say which code
    points BIG5 holds;
  - tools/gen/st_overrides.txt, the project's own additions for what the dictionaries get wrong;
  - running text to learn from: the Simplified Chinese message catalogues of Debian 12's git,
    coreutils, gnupg-l10n, bash, dpkg and gettext (usr/share/locale/zh_CN/LC_MESSAGES/*.mo; all on
    the image). They are not the evaluation corpus of st_evaluate.py.

For each direction the output holds one-to-one pairs, candidates and rule lists. A rule list is a
sequence of u16 elements: code points that must match the current character and the ones after it;
2, after which code points must match the characters before it, nearest first; 9's code (57) for
any digit; 1 ending one rule; 0 ending the list.

The aim is the conversion that longest-match segmentation with the phrase dictionary gives (at each
position the longest phrase the text holds, else the character's first target). The default
candidate of a character is its first target in the character dictionary; targets that only
phrases give become further candidates. Every phrase holding a character with candidates is
converted by longest matching, and each such character there becomes an example: its context as
the trace can hold it (8 characters ahead, 7 behind) and its target. The rule of an example is its
segment, the phrase around it as far as the window reaches, so that a rule fires only where the
whole phrase stands. The rows of one source form a decision list (first match wins, the default
when none matches): a rule is placed once it matches no remaining example of another target, and
examples that block it (a longer phrase around it that keeps the default or picks another
candidate) are placed before it; when its segment is not enough, the rule takes in whole
neighbouring segments. Then rounds over the running text: where the rows disagree with longest
matching (mostly where a phrase starting earlier takes a character first), those positions become
examples too and the rows are learnt again. Texts where one phrase ends inside another (both found
in the running text) add such overlaps beyond the ones the text shows. All examples are finally replayed through the same
matching and the disagreements counted.

Reruns on the same inputs give byte-identical output.
"""

import argparse
import bz2
import gettext
import hashlib
import os
import re
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

PINNED = {
    "STCharacters.txt": "a0ca1601c70648cf48b33c3c6210ccbecc5c7eead4b4c3daf76587ba2c03582b",
    "STPhrases.txt": "f6eab5e5c6dd7640597878d3dfc6599ee1279d2bc91561eadd8e114194e2925a",
    "TSCharacters.txt": "737c21c66f55a419dd6956cb3089476cdefc5a36877452631617696df1e5d925",
    "TSPhrases.txt": "362fa1b9a7d6edd04b462a32e12c9fef3adae822ab1dee9c83561cc37c06cb1f",
    "TWVariants.txt": "e187278e119c427ca561180ac5da5b20e9f8681190458f35c327ce499e95a6a5",
    "HKVariants.txt": "e5cd4345303224587102f2c9e4d2b67d2b7e349c6ce9152e4a118f4656cf7302",
    "UnicodeData.txt": "806e9aed65037197f1ec85e12be6e8cd870fc5608b4de0fffd990f689f376a73",
    # Running text to learn from: Debian 12's Simplified Chinese message catalogues.
    "git.mo": "83a6a6b5e252988b84850ee65bedf003d19bfe2652f3255f456296415f24348a",
    "coreutils.mo": "e2fecdab61998466370f373c1685f044b33d66ad5a1600d1f6ddf4acebb4815c",
    "gnupg2.mo": "330b31aa7eb13a0b5705115e769bfac9dede3407ed3c2cb88669aa186707e7b2",
    "bash.mo": "8eaff54589dee4abd8cdee4dc6ac88bd824d3ee2a41142ece8a7e23ea2b9e041",
    "dpkg.mo": "3d79c848b74f8e1e692230fcf874685bc564c5ecc012305169d68dab6baa029d",
    "gettext-tools.mo": "cd8d30613f7947f575ddbb734d6fab5bd683294ef824f3eba37db50457d3e80b",
    "Unihan_Variants.txt.bz2": "42f42d18fe0368ca8dfb76d91bb2612b4bb34fe7960a4aa770687c0bf48a0cce",
}

# Code points that the digit element matches besides ASCII and full-width digits.
NUMERALS = [0x4E00, 0x4E03, 0x4E07, 0x4E09, 0x4E5D, 0x4E8C, 0x4E94, 0x4EBF, 0x4EDF, 0x4F0D, 0x4F70,
            0x516B, 0x516D, 0x5341, 0x5343, 0x53C1, 0x56DB, 0x58F9, 0x5F0D, 0x5F10, 0x62FE, 0x634C,
            0x67D2, 0x7396, 0x767E, 0x8086, 0x8CAE, 0x8CB3, 0x8D30, 0x9678, 0x96F6]
DIGITS = set(range(0x30, 0x3A)) | set(range(0xFF10, 0xFF1A)) | set(NUMERALS)

# The GB variant table: forms that GB18030 readers expect, applied when the target is GB18030.
GB_VARIANTS = [
    (0x039B, 0x2227), (0x03A0, 0x220F), (0x03A3, 0x2211), (0x2252, 0x2248), (0x2266, 0x2264),
    (0x2267, 0x2265), (0x2550, 0x3013), (0x4E1F, 0x4E22), (0x524E, 0x5239), (0x5436, 0x5450),
    (0x5B24, 0x5B37), (0x5DF9, 0x537A), (0x5F12, 0x5F11), (0x6128, 0x60AB), (0x61CD, 0x61D4),
    (0x62CB, 0x629B), (0x64EF, 0x6448), (0x6519, 0x6400), (0x6A81, 0x6AA9), (0x6C92, 0x6CA1),
    (0x7015, 0x6FD2), (0x79BF, 0x79C3), (0x7E27, 0x7EE6), (0x7E5F, 0x89D1), (0x7F8B, 0x8288),
    (0x8276, 0x8273), (0x834A, 0x8346), (0x839B, 0x6CA9), (0x8A1D, 0x8BB6), (0x8B7E, 0x8C2B),
    (0x8E93, 0x8E2C), (0x92DD, 0x950A), (0x9306, 0x9516), (0x9689, 0x9667), (0x9839, 0x9893),
    (0x9BD7, 0x9C9E), (0x9DF3, 0x9E47), (0xFE30, 0x2236),
]

TRAINING = ("git.mo", "coreutils.mo", "gnupg2.mo", "bash.mo", "dpkg.mo", "gettext-tools.mo")
TRAINING_ROUNDS = 4
MAX_AHEAD = 8
MAX_BEHIND = 7
EL_END, EL_NEXT, EL_BACK, EL_DIGIT = 0, 1, 2, 57


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_pin(path, any_version):
    name = os.path.basename(path)
    digest = sha256(path)
    want = PINNED[name]
    if not digest.startswith(want):
        msg = f"{name}: SHA-256 {digest} is not the pinned {want}..."
        if not any_version:
            sys.exit(msg + " (use --any-version to accept it)")
        print("warning: " + msg, file=sys.stderr)
    return digest


def bmp_single(text):
    return len(text) == 1 and ord(text) < 0xFFFF


def read_dict(path):
    """Lines 'key<TAB>value value ...', '#' comments."""
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, _, values = line.partition("\t")
            out.append((key, values.split(" ")))
    return out


def read_overrides(path):
    """Project-authored entries. Lines (fields separated by blanks, '#' starts a comment):
         pair DIR SOURCE TARGET          one-to-one pair (added or replacing)
         rule DIR SOURCE CANDIDATE CTX   a rule for that candidate; CTX is the current character and
                                         the ones after it, optionally '/' and the characters before
                                         it nearest first; '9' stands for any digit
       DIR is t (to Traditional) or s (to Simplified)."""
    pairs = {"t": {}, "s": {}}
    rules = {"t": [], "s": []}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if fields[0] == "pair" and len(fields) == 4 and fields[1] in pairs:
                pairs[fields[1]][ord(fields[2])] = ord(fields[3])
            elif fields[0] == "rule" and len(fields) == 5 and fields[1] in rules:
                ahead, _, behind = fields[4].partition("/")
                enc = lambda s: tuple(EL_DIGIT if ch == "9" else ord(ch) for ch in s)
                if not ahead or ahead[0] != fields[2]:
                    sys.exit(f"{path}:{number}: the context must start with the source character")
                rules[fields[1]].append((ord(fields[2]), ord(fields[3]), (enc(ahead), enc(behind))))
            else:
                sys.exit(f"{path}:{number}: cannot read '{line}'")
    return pairs, rules


def read_training(paths):
    """The translated messages of the catalogues, one a line, in a fixed order."""
    lines = set()
    for path in paths:
        with open(path, "rb") as f:
            catalogue = gettext.GNUTranslations(f)
        for key, value in catalogue._catalog.items():
            if key:
                lines.update(v for v in value.split("\n") if v)
    return "\n".join(sorted(lines))


def read_big5_repertoire(path):
    """Code points that the library's BIG5 encoder gives a form for, read from its generated tables:
    kBig5Ranges (code point, code value, run length), kBig5Singles (code point, code value, with an
    all-zero end entry) and kBig5Plane2 (code point - 0x20000, code value, end entry)."""
    text = open(path, encoding="utf-8").read()
    tables = {}
    for m in re.finditer(r"\b(kBig5Ranges|kBig5Singles|kBig5Plane2)\s*\[[^\]]*\]\s*=\s*\{(.*?)\};", text, re.S):
        tables[m.group(1)] = [tuple(int(x, 0) for x in r.split(","))
                              for r in re.findall(r"\{\s*((?:0x[0-9A-Fa-f]+|\d+)(?:\s*,\s*(?:0x[0-9A-Fa-f]+|\d+))+)\s*\}",
                                                  m.group(2))]
    if set(tables) != {"kBig5Ranges", "kBig5Singles", "kBig5Plane2"}:
        sys.exit(f"{path}: the BIG5 encoding tables were not recognised")
    held = set()
    for cp, _value, length in tables["kBig5Ranges"]:
        held.update(range(cp, cp + length))
    held.update(cp for cp, value in tables["kBig5Singles"] if cp or value)
    held.update(0x20000 + cp for cp, value in tables["kBig5Plane2"] if cp or value)
    return held, sha256(path)


def gb_two_byte_repertoire():
    """BMP code points that GB18030 writes in two bytes (GB18030-2000 through Python's codec)."""
    out = set()
    for lead in range(0x81, 0xFF):
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFF)):
            try:
                ch = bytes([lead, trail]).decode("gb18030")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1:
                out.add(ord(ch))
    return out


class Dictionary:
    """One direction's dictionaries applied as the reference converter applies them: at each position
    the longest phrase of the phrase dictionary that the text holds there, else one character and
    its first target in the character dictionary (itself when it has none)."""

    def __init__(self, chars, phrases):
        self.first = {}
        self.values = {}
        for key, values in chars:
            if len(key) == 1 and key not in self.values:
                self.values[key] = values
                self.first[key] = values[0]
        self.phrases = {}
        self.longest = {}
        for key, values in phrases:
            if len(key) > 1 and key not in self.phrases:
                self.phrases[key] = values[0]
                self.longest[key[0]] = max(self.longest.get(key[0], 0), len(key))

    def segments(self, text):
        """(start, length, converted) for each segment of text."""
        i, n = 0, len(text)
        while i < n:
            for length in range(min(self.longest.get(text[i], 0), n - i), 1, -1):
                value = self.phrases.get(text[i:i + length])
                if value is not None:
                    yield i, length, value
                    i += length
                    break
            else:
                yield i, 1, self.first.get(text[i], text[i])
                i += 1

    def convert(self, text):
        return "".join(v for _, _, v in self.segments(text))

    def labels(self, text):
        """The converted character at each position; None inside a segment whose conversion has
        another length."""
        out = [None] * len(text)
        for start, length, value in self.segments(text):
            if len(value) == length:
                out[start:start + length] = value
        return out


def window(text, j):
    """The context the trace can hold around position j: the character and up to 7 after it, and
    up to 7 before it, nearest first; each side stops at a character the trace does not keep (ASCII,
    which resets it, or one beyond the BMP)."""
    def kept(ch):
        return 0x80 <= ord(ch) < 0xFFFF
    ahead = []
    for ch in text[j:j + MAX_AHEAD]:
        if not kept(ch):
            break
        ahead.append(ord(ch))
    behind = []
    for k in range(1, MAX_BEHIND + 1):
        if j - k < 0 or not kept(text[j - k]):
            break
        behind.append(ord(text[j - k]))
    return tuple(ahead), tuple(behind)


class Direction:
    """One direction of conversion: one-to-one pairs, candidates, and for each source with
    candidates an ordered list of rows (candidate, rules); the first row holds the default."""

    def __init__(self, name, dictionary, overrides_pairs, overrides_rules, training):
        self.name = name
        self.dictionary = dictionary
        self.pairs = {}
        self.candidates = {}
        for key, values in dictionary.values.items():
            if not bmp_single(key):
                continue
            targets = []
            for v in values:
                if bmp_single(v) and ord(v) not in targets:
                    targets.append(ord(v))
            if not targets:
                continue
            if len(targets) == 1:
                if targets[0] != ord(key):
                    self.pairs[ord(key)] = targets[0]
            else:
                self.candidates[ord(key)] = targets
        for source, target in overrides_pairs.items():
            self.candidates.pop(source, None)
            self.pairs[source] = target
        self.overrides = overrides_pairs
        # Forms that phrases give a character beyond its character entry become further candidates
        # (never the default); a one-to-one character that phrases convert otherwise gets candidates.
        extra = {}
        for key, value in dictionary.phrases.items():
            if len(key) != len(value):
                continue
            for ch, target in zip(key, value):
                c, t = ord(ch), ord(target)
                if c >= 0xFFFF or t >= 0xFFFF or c < 0x80 or c in overrides_pairs or t == self.default(c):
                    continue
                extra.setdefault(c, {}).setdefault(t, 0)
                extra[c][t] += 1
        for c in sorted(extra):
            targets = self.candidates.get(c) or [self.pairs.pop(c, c)]
            for t, _ in sorted(extra[c].items(), key=lambda kv: (-kv[1], kv[0])):
                if t not in targets:
                    targets.append(t)
            self.candidates[c] = targets
        self.rows = {}  # source -> [(candidate, [(ahead, behind), ...]), ...]
        self.stats = {}
        self.derive(training, overrides_rules)

    def default(self, c):
        if c in self.pairs:
            return self.pairs[c]
        if c in self.candidates:
            return self.candidates[c][0]
        return c

    def example_texts(self):
        """Texts whose conversion shows how the candidates are chosen: every phrase holding a
        character with candidates, and each such character alone."""
        wanted = {chr(c) for c in self.candidates}
        phrases = sorted(self.dictionary.phrases)
        texts = set()
        for p in phrases:
            if any(ch in wanted for ch in p):
                texts.add(p)
        for c in self.candidates:
            texts.add(chr(c))
        return sorted(texts)

    def overlap_texts(self, lines):
        """Texts where a phrase q ends inside a phrase p, so that longest matching takes q first:
        q + p with the shared characters once, for the phrases the running text holds."""
        longest = max(map(len, self.dictionary.phrases), default=0)
        present = set()
        for line in lines:
            for i in range(len(line)):
                for length in range(2, min(longest, len(line) - i) + 1):
                    if line[i:i + length] in self.dictionary.phrases:
                        present.add(line[i:i + length])
        by_suffix = {}
        for q in sorted(present):
            for k in range(1, len(q)):
                by_suffix.setdefault(q[-k:], []).append(q)
        wanted = {chr(c) for c in self.candidates}
        texts = set()
        for p in sorted(present):
            if not any(ch in wanted for ch in p):
                continue
            for k in range(1, len(p)):
                for q in by_suffix.get(p[:k], ()):
                    texts.add(q + p[k:])
        self.stats["overlaps"] = len(texts)
        return sorted(texts)

    def add_examples(self, examples, text, positions=None):
        """Examples of text (all positions with candidates, or those given): context, target and
        segment, counted per context."""
        segments = list(self.dictionary.segments(text))
        bounds = [start for start, _, _ in segments] + [len(text)]
        for n, (start, length, value) in enumerate(segments):
            if len(value) != length:
                continue
            for j in range(start, start + length):
                c, label = ord(text[j]), ord(value[j - start])
                if c not in self.candidates or label >= 0xFFFF:
                    continue
                if positions is not None and j not in positions:
                    continue
                ctx = window(text, j)
                if not ctx[0]:
                    continue
                # The rule that states this example: its segment, as far as the window reaches.
                segment = window(text[start:start + length], j - start)
                # How far a rule may reach beyond it: whole neighbouring segments at a time.
                cuts = (tuple(sorted({min(e - j, len(ctx[0])) for e in bounds[n + 1:n + 4]})),
                        tuple(sorted({min(j - b, len(ctx[1])) for b in bounds[max(0, n - 2):n + 1]})))
                per = examples.setdefault(c, {}).setdefault(ctx, {})
                per.setdefault((label, segment, cuts), 0)
                per[(label, segment, cuts)] += 1

    def derive(self, training, overrides_rules):
        """Examples from the phrases, then rounds over running text: each round learns the rows
        and adds the positions of the text where they disagree with longest matching."""
        examples = {}
        texts = self.example_texts()
        for text in texts:
            self.add_examples(examples, text)
        lines = [line for line in training.split("\n") if line]
        overlaps = self.overlap_texts(lines)
        for text in overlaps:
            self.add_examples(examples, text)
        rounds = 0
        while True:
            self.learn_all(examples)
            self.apply_overrides(overrides_rules)
            if rounds == TRAINING_ROUNDS:
                break
            rounds += 1
            added = 0
            index = self.rule_index()
            for line in lines:
                wrong = set()
                labels = self.dictionary.labels(line)
                for j, ch in enumerate(line):
                    c = ord(ch)
                    if c in self.candidates and labels[j] is not None and ord(labels[j]) < 0xFFFF:
                        ahead, behind = window(line, j)
                        if ahead and self.choose_indexed(index, ahead, behind) != ord(labels[j]):
                            wrong.add(j)
                if wrong:
                    added += len(wrong)
                    self.add_examples(examples, line, wrong)
            if added == 0:
                break
        self.stats["texts"] = len(texts)
        self.stats["training"] = sum(len(line) for line in lines)
        self.stats["rounds"] = rounds

    def learn_all(self, contexts_of):
        self.examples = {}
        ambiguous = 0
        for c, contexts in contexts_of.items():
            rows = []
            for ctx in sorted(contexts):
                counts = contexts[ctx]
                label, segment, cuts = min(counts, key=lambda t: (-counts[t], t))
                ambiguous += sum(n for (t, _, _), n in counts.items() if t != label)
                rows.append((ctx[0], ctx[1], label, segment, cuts))
            self.examples[c] = rows
        unresolved = 0
        self.rows = {}
        for c in sorted(self.candidates):
            self.rows[c], left = self.learn(c, self.examples.get(c, []))
            unresolved += left
        self.stats.update({"examples": sum(len(v) for v in self.examples.values()), "ambiguous": ambiguous,
                           "unresolved": unresolved})

    def rule_index(self):
        """For each source: the first row of every rule without digit elements, and the rules with
        them (few, from the override file)."""
        index = {}
        for c, rows in self.rows.items():
            first, digit = {}, []
            for n, (_candidate, rules) in enumerate(rows):
                for rule in rules:
                    if EL_DIGIT in rule[0] or EL_DIGIT in rule[1]:
                        digit.append((n, rule))
                    else:
                        first.setdefault(rule, n)
            index[c] = (first, digit)
        return index

    def choose_indexed(self, index, ahead, behind):
        """As choose, for the character at the start of ahead, through rule_index."""
        c = ahead[0]
        if c in self.pairs:
            return self.pairs[c]
        rows = self.rows.get(c)
        if not rows:
            return c
        first, digit = index[c]
        best = len(rows)
        for a in range(1, len(ahead) + 1):
            for b in range(0, len(behind) + 1):
                n = first.get((ahead[:a], behind[:b]))
                if n is not None and n < best:
                    best = n
        cps = tuple(reversed(behind)) + ahead
        for n, rule in digit:
            if n < best and self.matches(rule, cps, len(behind)):
                best = n
        return rows[best][0] if best < len(rows) else rows[0][0]

    def learn(self, c, examples):
        """An ordered decision list for c: rows of (candidate, rules), first match wins, the default
        when none matches. The rule of an example is its segment (the phrase that longest matching
        takes there), so that it fires only where the whole phrase stands. A rule is placed once it
        matches no remaining example of another target; examples that block one (a longer phrase
        around it that keeps the default, or picks another candidate) get their rules first, so
        that 带头发展 -> 發 is stated before 头发 -> 髮."""
        default = self.candidates[c][0]
        keymap = {}
        for i, (ahead, behind, _label, _segment, _cuts) in enumerate(examples):
            for a in range(1, len(ahead) + 1):
                for b in range(0, len(behind) + 1):
                    keymap.setdefault((ahead[:a], behind[:b]), []).append(i)
        remaining = set(range(len(examples)))
        passes = []
        while True:
            pending = [i for i in sorted(remaining) if examples[i][2] != default]
            if not pending:
                break
            snapshot = set(remaining)
            cache = {}

            def members_of(k):
                m = cache.get(k)
                if m is None:
                    m = [j for j in keymap[k] if j in snapshot]
                    cache[k] = m
                return m

            def members(i):
                return members_of(examples[i][3])

            def blockers(i):
                return [j for j in members(i) if examples[j][2] != examples[i][2]]

            def safe_key(i, extend=True):
                """The segment of example i, or the least context around it made of whole
                segments, matching no remaining example of another target."""
                ahead, behind, label, (seg_ahead, seg_behind), (ahead_cuts, behind_cuts) = examples[i]
                keys = [(ahead[:x], behind[:y]) for x in ahead_cuts if x >= len(seg_ahead)
                        for y in behind_cuts if y >= len(seg_behind)] if extend else [(seg_ahead, seg_behind)]
                keys.sort(key=lambda k: (len(k[0]), len(k[1]), k))
                for k in keys:
                    if all(examples[j][2] == label for j in members_of(k)):
                        return k
                return None

            chosen = {}
            covered = set()

            def take(i, extend=True):
                k = safe_key(i, extend)
                if k is None:
                    return
                label = examples[i][2]
                chosen.setdefault(label, []).append(k)
                covered.update(j for j in members_of(k) if examples[j][2] == label)

            for i in pending:
                if i not in covered:
                    take(i, extend=False)
            if not chosen:
                # Follow the blocking examples outward and state the first ones that nothing blocks.
                seen = set(pending)
                frontier = list(pending)
                while frontier and not chosen:
                    ahead = []
                    for i in frontier:
                        for j in blockers(i):
                            if j not in seen:
                                seen.add(j)
                                ahead.append(j)
                    for j in sorted(ahead):
                        if j not in covered:
                            take(j)
                    frontier = ahead
                if not chosen:
                    # Nothing blocking can be stated: widen the examples themselves.
                    for i in pending:
                        if i not in covered:
                            take(i)
                if not chosen:
                    break
            remaining -= covered
            passes.append(chosen)
        left = sum(1 for i in remaining if examples[i][2] != default)

        def covered_by(r, by):
            return r != by and r[0][:len(by[0])] == by[0] and r[1][:len(by[1])] == by[1]

        rows = [(default, [])]
        for chosen in passes:
            for label in sorted(chosen, key=lambda t: (t != default, t)):
                rules = chosen[label]
                rules = sorted({r for r in rules if not any(covered_by(r, o) for o in rules)},
                               key=lambda r: (len(r[0]) + len(r[1]), r))
                if rows[-1][0] == label:
                    rows[-1] = (label, rows[-1][1] + rules)
                else:
                    rows.append((label, rules))
        return rows, left

    def apply_overrides(self, overrides_rules):
        """Project-authored rules go before every derived one (after the default's empty row)."""
        added = {}
        for source, candidate, rule in overrides_rules:
            if source not in self.candidates:
                sys.exit(f"override: U+{source:04X} has no candidates in direction {self.name}")
            if candidate not in self.candidates[source]:
                self.candidates[source].append(candidate)
            added.setdefault(source, []).append((candidate, rule))
        for source, items in added.items():
            rows = self.rows.get(source) or [(self.candidates[source][0], [])]
            head = [rows[0]]
            for candidate, rule in items:
                if head[-1][0] == candidate:
                    head[-1] = (candidate, head[-1][1] + [rule])
                else:
                    head.append((candidate, [rule]))
            self.rows[source] = head + rows[1:]

    @staticmethod
    def matches(rule, cps, j):
        ahead, behind = rule
        for k, el in enumerate(ahead):
            if j + k >= len(cps):
                return False
            ch = cps[j + k]
            if not (ch in DIGITS if el == EL_DIGIT else ch == el):
                return False
        for k, el in enumerate(behind):
            if j - 1 - k < 0:
                return False
            ch = cps[j - 1 - k]
            if not (ch in DIGITS if el == EL_DIGIT else ch == el):
                return False
        return True

    def choose(self, cps, j):
        """The library's choice for the character at j of the code points cps."""
        c = cps[j]
        if c in self.pairs:
            return self.pairs[c]
        if c not in self.rows:
            return c
        for candidate, rules in self.rows[c]:
            for rule in rules:
                if self.matches(rule, cps, j):
                    return candidate
        return self.rows[c][0][0]

    def replay(self):
        """Examples the rows decide as the reference does, of all examples."""
        right = total = 0
        for c, examples in self.examples.items():
            for ahead, behind, label, _segment, _cuts in examples:
                cps = tuple(reversed(behind)) + ahead
                total += 1
                right += self.choose(cps, len(behind)) == label
        return right, total

    def layout(self):
        """Rule storage (u16 elements, the empty list first, equal lists stored once) and the
        candidate rows with their offsets. Within a list the rules stand in ascending order of
        their second element (the order of rules inside one row does not change what matches)."""
        elements = [EL_END]
        stored = {(): 0}
        rows = []
        def second(rule):
            # The element after the source character: the library searches a list by it.
            return rule[0][1] if len(rule[0]) > 1 else (EL_BACK if rule[1] else EL_NEXT)

        for source in sorted(self.candidates):
            for candidate, rules in self.rows.get(source) or [(self.candidates[source][0], [])]:
                body = []
                for ahead, behind in sorted(rules, key=lambda r: (second(r), r)):
                    body.extend(ahead)
                    if behind:
                        body.append(EL_BACK)
                        body.extend(behind)
                    body.append(EL_NEXT)
                body = tuple(body)
                if body not in stored:
                    stored[body] = len(elements)
                    elements.extend(body)
                    elements.append(EL_END)
                    if stored[body] > 0xFFFF:
                        sys.exit("rule storage outgrew u16 offsets")
                rows.append((source, candidate, stored[body]))
        return elements, rows


def unihan_variants(path):
    out = {}
    with bz2.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cp, field, values = line.rstrip("\n").split("\t")
            targets = [int(v.split("<")[0][2:], 16) for v in values.split()]
            out.setdefault(field, {})[int(cp[2:], 16)] = targets
    return out


def big5_variants(big5, to_trad, tw, hk, unihan, gb_two):
    table = {}

    def offer(c, v):
        if c in table or c in big5 or v not in big5 or c == v or c >= 0xFFFF or v >= 0xFFFF:
            return
        table[c] = v

    for c, v in GB_VARIANTS:
        offer(v, c)
    for key, values in tw + hk:
        if bmp_single(key) and bmp_single(values[-1]):
            offer(ord(key), ord(values[-1]))
    wanted = set(to_trad.pairs.values())
    for targets in to_trad.candidates.values():
        wanted.update(targets)
    converted = set(to_trad.pairs) | set(to_trad.candidates)
    wanted.update(c for c in gb_two if c not in converted)
    for c in sorted(wanted):
        if c in big5 or c in table:
            continue
        for field in ("kZVariant", "kSemanticVariant", "kSpecializedSemanticVariant", "kSpoofingVariant",
                      "kTraditionalVariant"):
            for v in unihan.get(field, {}).get(c, []):
                offer(c, v)
            if c in table:
                break
        if c not in table:
            nfkc = unicodedata.normalize("NFKC", chr(c))
            if len(nfkc) == 1:
                offer(c, ord(nfkc))
    return sorted(table.items())


def c_rows(rows, per_line, fmt):
    out = []
    for i in range(0, len(rows), per_line):
        out.append("    " + " ".join(fmt(r) for r in rows[i:i + per_line]))
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--opencc", required=True, help="the opencc package directory (version 1.4.2)")
    ap.add_argument("--unicode", default="/usr/share/unicode", help="the Unicode data directory")
    ap.add_argument("--training", default="/usr/share/locale/zh_CN/LC_MESSAGES",
                    help="the directory of the message catalogues to learn from")
    ap.add_argument("--big5", default=os.path.join(ROOT, "source/data/big5_tables.cpp"))
    ap.add_argument("--overrides", default=os.path.join(HERE, "st_overrides.txt"))
    ap.add_argument("--output", default=os.path.join(ROOT, "source/data/st_tables.cpp"))
    ap.add_argument("--any-version", action="store_true")
    args = ap.parse_args()

    data = os.path.join(args.opencc, "data", "dictionary")
    files = {n: os.path.join(data, n) for n in ("STCharacters.txt", "STPhrases.txt", "TSCharacters.txt",
                                                 "TSPhrases.txt", "TWVariants.txt", "HKVariants.txt")}
    for n in TRAINING:
        files[n] = os.path.join(args.training, n)
    files["UnicodeData.txt"] = os.path.join(args.unicode, "UnicodeData.txt")
    files["Unihan_Variants.txt.bz2"] = os.path.join(args.unicode, "Unihan_Variants.txt.bz2")
    digests = {n: check_pin(p, args.any_version) for n, p in files.items()}
    if unicodedata.unidata_version < "13.0":
        sys.exit("Python's Unicode database is too old for the NFKC step")

    over_pairs, over_rules = read_overrides(args.overrides)
    training = read_training([files[n] for n in TRAINING])
    to_trad_dict = Dictionary(read_dict(files["STCharacters.txt"]), read_dict(files["STPhrases.txt"]))
    to_trad = Direction("t", to_trad_dict, over_pairs["t"], over_rules["t"], training)
    # To Simplified learns from the same text in the Traditional form longest matching gives it.
    to_simp = Direction("s", Dictionary(read_dict(files["TSCharacters.txt"]), read_dict(files["TSPhrases.txt"])),
                        over_pairs["s"], over_rules["s"],
                        "\n".join(to_trad_dict.convert(line) for line in training.split("\n")))

    big5, big5_digest = read_big5_repertoire(args.big5)
    variants = big5_variants(big5, to_trad, read_dict(files["TWVariants.txt"]),
                             read_dict(files["HKVariants.txt"]),
                             unihan_variants(files["Unihan_Variants.txt.bz2"]), gb_two_byte_repertoire())

    # Checks on rows the library's users rely on.
    assert to_trad.pairs[0x4E0E] == 0x8207 and to_trad.pairs[0x4E13] == 0x5C08
    assert to_trad.pairs[0x4E1A] == 0x696D and to_simp.pairs[0x347A] == 0x4FCA
    assert to_trad.candidates[0x4E07][:2] == [0x842C, 0x4E07]
    assert to_trad.candidates[0x4E11][:2] == [0x919C, 0x4E11]
    assert to_simp.candidates[0x4E7E][:2] == [0x5E72, 0x4E7E]
    assert to_trad.choose((0x4E07, 0x4FDF), 0) == 0x4E07 and to_trad.choose((0x4E07,), 0) == 0x842C
    var = dict(variants)
    for c, v in ((0x220F, 0x03A0), (0x2211, 0x03A3), (0x2236, 0xFE30), (0x3013, 0x2550), (0x4E22, 0x4E1F)):
        assert var.get(c) == v, hex(c)
    assert all(v in big5 and c not in big5 for c, v in variants)

    lines = []
    emit = lines.append
    emit("// Simplified/Traditional conversion tables and the variant tables of whole-text translation.")
    emit("//")
    emit("// GENERATED by tools/gen/st_tables.py; do not edit. A transformed derivative of:")
    emit("//   opencc 1.4.2 data/dictionary (Open Chinese Convert dictionaries), Apache License 2.0,")
    emit("//     Copyright 2010-2022 BYVoid and contributors;")
    for n in sorted(digests):
        emit(f"//     {n} sha256 {digests[n]}")
    emit("//   (*.mo: Debian 12 Simplified Chinese message catalogues, read as running text to order the rules;")
    emit("//    UnicodeData.txt and Unihan_Variants.txt.bz2: Unicode 15.0.0, Unicode License, Copyright")
    emit("//    1991-2022 Unicode, Inc.), the library's generated BIG5 tables and tools/gen/st_overrides.txt.")
    emit(f"//   source/data/big5_tables.cpp sha256 {big5_digest}")
    emit("// See THIRD-PARTY-NOTICES.")
    emit("//")
    stats = []
    for d, label in ((to_trad, "to Traditional"), (to_simp, "to Simplified")):
        right, total = d.replay()
        elements, rows = d.layout()
        rule_count = sum(len(r) for rs in d.rows.values() for _, r in rs)
        st = d.stats
        stats.append(f"{label}: {len(d.pairs)} pairs, {len(d.candidates)} sources / {len(rows)} candidate rows, "
                     f"{rule_count} rules in {len(elements)} u16; {st['texts']} phrases, {st['overlaps']} "
                     f"overlapping phrase pairs and {st['training']} "
                     f"characters of running text ({st['rounds']} rounds) give {st['examples']} contexts, {right} "
                     f"decided as the reference does, {st['unresolved']} that no context in reach tells apart, "
                     f"{st['ambiguous']} repeated with another target")
    for s in stats:
        emit("// " + s)
    emit(f"// BIG5 variants: {len(variants)} pairs; GB variants: {len(GB_VARIANTS)} pairs.")
    emit('#include "st_tables.h"')
    emit("")
    emit("namespace kit::data {")

    for name, table in (("Big5", variants), ("Gb", GB_VARIANTS)):
        emit("")
        emit(f"constexpr StPair k{name}VariantPairs[] = {{")
        emit(c_rows(table, 6, lambda r: f"{{0x{r[0]:04X}, 0x{r[1]:04X}}},"))
        emit("};")
        emit(f"const StVariants k{name}Variants = {{k{name}VariantPairs, "
             f"sizeof k{name}VariantPairs / sizeof k{name}VariantPairs[0]}};")

    def emit_direction(d, tag):
        elements, rows = d.layout()
        pairs = sorted(d.pairs.items())
        emit("")
        emit(f"constexpr StPair kSt{tag}Pairs[] = {{")
        emit(c_rows(pairs, 6, lambda r: f"{{0x{r[0]:04X}, 0x{r[1]:04X}}},"))
        emit("};")
        emit(f"constexpr StCandidate kSt{tag}Candidates[] = {{")
        emit(c_rows(rows + [(0xFFFF, 0, 0)], 4, lambda r: f"{{0x{r[0]:04X}, 0x{r[1]:04X}, {r[2]}}},"))
        emit("};")
        emit(f"constexpr uint16_t kSt{tag}Rules[] = {{")
        emit(c_rows(elements, 12, lambda e: (f"0x{e:04X}," if e > EL_DIGIT else f"{e},")))
        emit("};")
        emit(f"const StDirection kSt{tag} = {{kSt{tag}Pairs, sizeof kSt{tag}Pairs / sizeof kSt{tag}Pairs[0],")
        emit(f"    kSt{tag}Candidates, sizeof kSt{tag}Candidates / sizeof kSt{tag}Candidates[0] - 1,")
        emit(f"    kSt{tag}Rules, sizeof kSt{tag}Rules / sizeof kSt{tag}Rules[0]}};")
        emit(f"constexpr auto kSt{tag}Table = build_st_direct<st_entry_count(kSt{tag}Pairs, kSt{tag}Candidates,")
        emit(f"    kBig5VariantPairs, kGbVariantPairs), st_rule_count(kSt{tag}Rules)>(kSt{tag}Pairs, kSt{tag}Candidates,")
        emit(f"    kSt{tag}Rules, kBig5VariantPairs, kGbVariantPairs);")
        emit(f"const StDirectView kSt{tag}Direct = {{kSt{tag}Table.index, kSt{tag}Table.entry, kSt{tag}Table.row_form,")
        emit(f"    kSt{tag}Table.row_rules, kSt{tag}Table.rule_start}};")

    emit_direction(to_trad, "ToTraditional")
    emit_direction(to_simp, "ToSimplified")
    emit("")
    emit("}  // namespace kit::data")
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    for s in stats:
        print(s)
    print(f"BIG5 variants: {len(variants)}; written {os.path.relpath(args.output, ROOT)}")


if __name__ == "__main__":
    main()
