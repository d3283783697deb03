"""Readers for the committed source extracts (data/sources/), the quoted rows
of the facts files (data/facts/*.json) and the ruby table
(data/ruby-table.tsv), and the base rule that picks a reading and a stroke
count for each code point."""
import glob
import json
import os
import re

import rubyrules as rr

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
SOURCES = os.path.join(ROOT, "data", "sources")
FACTS = os.path.join(ROOT, "data", "facts")
TABLE = os.path.join(ROOT, "data", "ruby-table.tsv")

READING_SOURCES = ("dict-zi", "kMandarin", "kHanyuPinyin", "kXHC1983")
PLACEHOLDER_SPREAD = 50
ALT_SOURCES = ("dict-zi", "kMandarin", "kHanyuPinlu", "kXHC1983", "kHanyuPinyin")


def cp_of(text):
    if not re.match(r"^U\+[0-9A-F]{4}$", text):
        raise ValueError("bad code point %r" % text)
    return int(text[2:], 16)


def code_point_lines(path, columns, problems, exact=False):
    """Yield (line number, code point, columns) for each line of a
    tab-separated file whose first two columns are U+XXXX and the character,
    one line per code point of U+4E00..U+9FA5.  Lines that cannot be read that
    way, duplicates and missing code points are added to `problems`."""
    seen = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cols = line.split("\t")
            if len(cols) != columns if exact else len(cols) < columns:
                problems.append("line %d: %d columns, expected %s%d"
                                % (number, len(cols), "" if exact else "at least ", columns))
                continue
            try:
                cp = cp_of(cols[0])
            except ValueError as e:
                problems.append("line %d: %s" % (number, e))
                continue
            if not rr.FIRST <= cp <= rr.LAST:
                problems.append("line %d: U+%04X is outside U+4E00..U+9FA5" % (number, cp))
                continue
            if cols[1] != chr(cp):
                problems.append("line %d: character %r is not U+%04X" % (number, cols[1], cp))
            if cp in seen:
                problems.append("line %d: U+%04X appears twice" % (number, cp))
            seen.add(cp)
            yield number, cp, cols
    missing = [cp for cp in range(rr.FIRST, rr.LAST + 1) if cp not in seen]
    if missing:
        problems.append("%d code points missing, first U+%04X" % (len(missing), missing[0]))


class TableError(Exception):
    """A ruby table that cannot be read, or that the tools refuse."""


def read_table(path):
    """{cp: six fields} from the table file; the sort key column holds a value
    only where it departs from the derivation."""
    rows = {}
    problems = []
    for number, cp, cols in code_point_lines(path, 6, problems):
        pinyin, zhuyin, strokes, key = cols[2], cols[3], cols[4], cols[5]
        if not pinyin or not strokes.isdigit():
            problems.append("line %d: U+%04X needs a pinyin and a stroke count" % (number, cp))
            continue
        try:
            row = {"pinyin": pinyin,
                   "pinyinCapitalized": rr.capitalized(pinyin),
                   "pinyinUpper": rr.upper(pinyin),
                   "zhuyin": zhuyin,
                   "strokeCount": strokes,
                   "sortKey": key or rr.sort_key(pinyin, strokes)}
        except ValueError as e:
            problems.append("line %d: U+%04X %s" % (number, cp, e))
            continue
        if key and key == rr.sort_key(pinyin, strokes):
            problems.append("line %d: U+%04X lists a sort key that does not depart" % (number, cp))
        rows[cp] = row
    if problems:
        raise TableError("\n".join(problems))
    return rows


def _tsv(name, folder):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                yield line.split("\t")


def _split_readings(prop, value):
    """Readings of a Unihan value in their order of listing."""
    out = []
    for token in value.split():
        if prop == "kHanyuPinlu":
            token = token.split("(")[0]
        elif ":" in token:
            token = token.split(":", 1)[1]
        for reading in token.split(","):
            reading = rr.nfc(reading)
            if reading and reading not in out:
                out.append(reading)
    return out


class Sources:
    def __init__(self, folder=SOURCES):
        self.readings = {}  # cp -> {source: [readings in order]}
        for cp, value in _tsv("pinyin-dict-zi.tsv", folder):
            self.readings.setdefault(cp_of(cp), {})["dict-zi"] = [rr.nfc(r) for r in value.split(",") if r]
        self.pinlu_counts = {}
        for cp, prop, value in _tsv("unihan-readings.tsv", folder):
            c = cp_of(cp)
            self.readings.setdefault(c, {})[prop] = _split_readings(prop, value)
            if prop == "kHanyuPinlu":
                counts = []
                for token in value.split():
                    m = re.match(r"^(.*)\((\d+)\)$", token)
                    if m:
                        counts.append((rr.nfc(m.group(1)), int(m.group(2))))
                self.pinlu_counts[c] = counts
        self.total_strokes = {}
        for cp, value in _tsv("unihan-strokes.tsv", folder):
            self.total_strokes[cp_of(cp)] = [int(v) for v in value.split()]
        self.rime = {}  # cp -> {section: [stroke counts]}
        entries = list(_tsv("rime-stroke.tsv", folder))
        spread = {}
        for cp, section, strokes in entries:
            spread[strokes] = spread.get(strokes, 0) + 1
        # The main table gives one stroke string ("szhhhshspnhszs") to
        # thousands of unrelated characters: a filler for characters it has
        # no data for.  A string given to that many characters is no count.
        self.filler = {s for s, n in spread.items() if n >= PLACEHOLDER_SPREAD}
        for cp, section, strokes in entries:
            if strokes not in self.filler:
                self.rime.setdefault(cp_of(cp), {}).setdefault(section, []).append(len(strokes))

    def base_reading(self, cp):
        """(reading, source): the first acceptable toned reading of the
        dictionary, else of kMandarin, kHanyuPinyin, kXHC1983; for a
        character that no source gives a tone, the first neutral reading in
        the same order; else none."""
        found = self.readings.get(cp, {})
        for accept in (rr.acceptable_reading, rr.acceptable_neutral):
            for source in READING_SOURCES:
                for reading in found.get(source, []):
                    if accept(reading):
                        return reading, source
        return rr.NONE_READING, "no source"

    def base_strokes(self, cp):
        """(count, source): the mainland entry of rime's stroke table, else the
        first kTotalStrokes value."""
        mainland = self.rime.get(cp, {}).get("mainland")
        if mainland:
            return mainland[0], "rime"
        return self.total_strokes[cp][0], "kTotalStrokes"

    def pinlu_first(self, cp):
        counts = self.pinlu_counts.get(cp)
        if not counts:
            return None
        best = max(n for _, n in counts)
        return next(r for r, n in counts if n == best)

    def reading_sources(self, cp, reading):
        """The sources among the alternatives' sources that list a reading."""
        found = self.readings.get(cp, {})
        return [s for s in ALT_SOURCES if reading in found.get(s, [])]

    def alternative_readings(self, cp):
        """Acceptable readings that at least two sources list, in the order
        of first listing."""
        found = self.readings.get(cp, {})
        seen = []
        for source in ALT_SOURCES:
            for reading in found.get(source, []):
                if reading not in seen:
                    seen.append(reading)
        return [r for r in seen
                if rr.acceptable_reading(r) and len(self.reading_sources(cp, r)) >= 2]

    def alternative_strokes(self, cp):
        values = set(self.total_strokes.get(cp, []))
        for counts in self.rime.get(cp, {}).values():
            values.update(counts)
        return sorted(values)


def fact_files(folder=FACTS):
    return sorted(p for p in glob.glob(os.path.join(folder, "*.json")))


def load_facts(folder=FACTS):
    """(quoted rows {cp: {field: value}}, facts [(file, fact)], notes).
    Quoted values of one code point from several files must agree."""
    quoted = {}
    origin = {}
    facts = []
    conflicts = []
    for path in fact_files(folder):
        name = os.path.basename(path)
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        for key, row in data.get("rows", {}).items():
            cp = cp_of(key)
            target = quoted.setdefault(cp, {})
            for field, value in row.items():
                if field not in rr.FIELDS:
                    continue
                if field in target and target[field] != value:
                    conflicts.append("U+%04X %s: %r in %s, %r in %s" % (
                        cp, field, target[field], origin[(cp, field)], value, name))
                    continue
                target[field] = value
                origin[(cp, field)] = name
        for fact in data.get("facts", []):
            facts.append((name, fact))
    return quoted, facts, conflicts
