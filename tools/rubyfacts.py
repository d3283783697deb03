"""Evaluation of the facts of data/facts/*.json (format in data/facts/FORMAT.md)
against a table of ruby rows."""
import json
import os

import rubyrules as rr
import rubysources as rs


class Info:
    """One row and the properties the predicates look at."""
    __slots__ = ("cp", "fields", "tone", "syllable", "klass", "departs", "syllables")

    def __init__(self, cp, fields):
        self.cp = cp
        self.fields = fields
        parts = rr.split_pinyin(fields["pinyin"])
        self.syllable, self.tone = parts if parts else (None, None)
        self.klass = rr.departure_class(fields["pinyin"], fields["zhuyin"])
        self.departs = self.klass is not None
        self.syllables = rr.zhuyin_syllables(fields["zhuyin"])


def _clause(text):
    text = text.strip()
    if text.startswith("not "):
        inner = _clause(text[4:])
        return lambda r: not inner(r)
    for op in (">=", "<="):
        if text.startswith("strokes" + op):
            n = int(text[len("strokes") + 2:])
            if op == ">=":
                return lambda r: int(r.fields["strokeCount"]) >= n
            return lambda r: int(r.fields["strokeCount"]) <= n
    if "=" in text:
        name, value = text.split("=", 1)
        if name == "tone":
            t = int(value)
            return lambda r: r.tone == t and r.fields["pinyin"] != rr.NONE_READING
        if name == "strokes":
            n = int(value)
            return lambda r: int(r.fields["strokeCount"]) == n
        if name == "class":
            if value not in rr.CLASSES:
                raise ValueError("unknown class %r" % value)
            return lambda r: r.klass == value
        if name == "syllable":
            return lambda r: r.syllable == value
        if name == "pinyin":
            return lambda r: r.fields["pinyin"] == value
        if name == "zhuyin_mark":
            return lambda r: r.fields["zhuyin"].endswith(value)
        raise ValueError("unknown clause %r" % text)
    simple = {
        "neutral": lambda r: r.tone == 5 and r.fields["pinyin"] != rr.NONE_READING,
        "none": lambda r: r.fields["pinyin"] == rr.NONE_READING,
        "toned": lambda r: r.tone in (1, 2, 3, 4),
        "dot": lambda r: r.fields["zhuyin"].startswith(rr.DOT),
        "departs": lambda r: r.departs,
        "umlaut": lambda r: r.syllable is not None and "ü" in r.syllable,
        "marked_first": lambda r: r.fields["pinyin"][:1] in rr.TONED,
        "two_syllables": lambda r: r.syllables >= 2,
    }
    if text not in simple:
        raise ValueError("unknown clause %r" % text)
    return simple[text]


def predicate(where):
    clauses = [_clause(c) for c in where.split(" and ")]
    return lambda r: all(c(r) for c in clauses)


def tone_bucket(info):
    if info.fields["pinyin"] == rr.NONE_READING:
        return "none"
    if info.tone == 5:
        return "neutral"
    return str(info.tone)


def distinct_value(info, field, with_none):
    if not with_none and info.fields["pinyin"] == rr.NONE_READING:
        return None
    if field == "syllable":
        return info.syllable
    if field == "row":
        return tuple(info.fields[f] for f in rr.FIELDS)
    return info.fields[field]


def fact_range(fact):
    return rs.cp_of(fact["from"]), rs.cp_of(fact["to"])


def describe(fact):
    return json.dumps({k: v for k, v in fact.items() if k != "note"}, ensure_ascii=False)


def check(fact, table):
    """None when the fact holds on table ({cp: Info}), else what was found."""
    lo, hi = fact_range(fact)
    rows = [table[cp] for cp in range(lo, hi + 1)]
    kind = fact["type"]
    if kind == "count":
        match = predicate(fact["where"])
        n = sum(1 for r in rows if match(r))
        return None if n == fact["count"] else "found %d" % n
    if kind == "set":
        match = predicate(fact["where"])
        got = {r.cp for r in rows if match(r)}
        want = {rs.cp_of(c) for c in fact["rows"]}
        if got == want:
            return None
        extra = ", ".join("U+%04X" % c for c in sorted(got - want))
        missing = ", ".join("U+%04X" % c for c in sorted(want - got))
        return "extra [%s] missing [%s]" % (extra, missing)
    if kind == "all":
        match = predicate(fact["where"])
        bad = [r.cp for r in rows if not match(r)]
        return None if not bad else "fails at %s" % ", ".join("U+%04X" % c for c in bad[:20])
    if kind == "histogram":
        counts = {}
        for r in rows:
            key = tone_bucket(r) if fact["field"] == "tone" else r.fields["strokeCount"]
            counts[key] = counts.get(key, 0) + 1
        want = {k: v for k, v in fact["counts"].items() if v}
        if counts == want:
            return None
        diff = ["%s: %d not %d" % (k, counts.get(k, 0), want.get(k, 0))
                for k in sorted(set(counts) | set(want), key=lambda k: (len(k), k))
                if counts.get(k, 0) != want.get(k, 0)]
        return "; ".join(diff)
    if kind == "range":
        values = [int(r.fields[fact["field"]]) for r in rows]
        got = (min(values), max(values))
        return None if got == (fact["min"], fact["max"]) else "found %d..%d" % got
    if kind == "distinct":
        values = {distinct_value(r, fact["field"], fact.get("with_none", True)) for r in rows}
        values.discard(None)
        return None if len(values) == fact["count"] else "found %d" % len(values)
    if kind == "shared":
        groups = {}
        for r in rows:
            groups.setdefault(distinct_value(r, fact["field"], True), []).append(r.cp)
        multi = {k: v for k, v in groups.items() if len(v) >= 2}
        got = {"values": len(multi), "rows": sum(len(v) for v in multi.values()),
               "max_rows": max((len(v) for v in groups.values()), default=0)}
        wrong = ["%s %d not %d" % (k, got[k], fact[k]) for k in ("values", "rows", "max_rows")
                 if k in fact and got[k] != fact[k]]
        if "max_value" in fact:
            tops = [k for k, v in groups.items() if len(v) == got["max_rows"]]
            shown = fact["max_value"]
            if fact["field"] == "row":
                ok = any(shown in k for k in tops)
            else:
                ok = shown in tops
            if not ok or len(tops) != 1:
                wrong.append("largest groups %s" % ", ".join(str(t) for t in tops[:5]))
        return "; ".join(wrong) or None
    if kind == "occurrences":
        n = sum(r.fields[fact["field"]].count(fact["char"]) for r in rows)
        return None if n == fact["count"] else "found %d" % n
    if kind == "same":
        fields = list(rr.FIELDS) if fact["fields"] == ["row"] else fact["fields"]
        values = {tuple(table[rs.cp_of(c)].fields[f] for f in fields) for c in fact["rows"]}
        return None if len(values) == 1 else "values %s" % sorted(values)
    return "unknown fact type %r" % kind


def load_known(path):
    """[(file, fact without note, reason)] of data/known-failures.json."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    return [(k["file"], {x: y for x, y in k["fact"].items() if x != "note"}, k["reason"])
            for k in data.get("known", [])]


def is_known(known, name, fact):
    bare = {k: v for k, v in fact.items() if k != "note"}
    for file, kfact, reason in known:
        if file == name and kfact == bare:
            return reason
    return None
