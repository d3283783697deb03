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


def _rows(fact, table):
    lo, hi = fact_range(fact)
    return [table[cp] for cp in range(lo, hi + 1)]


def _names(cps):
    return ["U+%04X" % c for c in sorted(cps)]


def _key_order(key):
    """Stroke counts and tones by number, then "neutral" and "none"."""
    return (0, int(key), "") if key.isdigit() else (1, 0, key)


def observe(fact, table):
    """What table ({cp: Info}) gives for the fact, in the fact's own fields:
    {"count": n}, {"rows": [...]}, {"counts": {...}}, {"min": a, "max": b};
    for `all`, {"rows": [...]} lists the rows that do not satisfy it.  A known
    failure records this so that the check sees a change either way."""
    kind = fact["type"]
    rows = _rows(fact, table)
    if kind == "count":
        match = predicate(fact["where"])
        return {"count": sum(1 for r in rows if match(r))}
    if kind == "set":
        match = predicate(fact["where"])
        return {"rows": _names(r.cp for r in rows if match(r))}
    if kind == "all":
        match = predicate(fact["where"])
        return {"rows": _names(r.cp for r in rows if not match(r))}
    if kind == "histogram":
        counts = {}
        for r in rows:
            key = tone_bucket(r) if fact["field"] == "tone" else r.fields["strokeCount"]
            counts[key] = counts.get(key, 0) + 1
        return {"counts": {k: counts[k] for k in sorted(counts, key=_key_order)}}
    if kind == "range":
        values = [int(r.fields[fact["field"]]) for r in rows]
        return {"min": min(values), "max": max(values)}
    if kind == "distinct":
        values = {distinct_value(r, fact["field"], fact.get("with_none", True)) for r in rows}
        values.discard(None)
        return {"count": len(values)}
    if kind == "occurrences":
        return {"count": sum(r.fields[fact["field"]].count(fact["char"]) for r in rows)}
    raise ValueError("no observation for a %r fact" % kind)


def check(fact, table):
    """None when the fact holds on table ({cp: Info}), else what was found."""
    kind = fact["type"]
    if kind in ("count", "distinct", "occurrences"):
        n = observe(fact, table)["count"]
        return None if n == fact["count"] else "found %d" % n
    if kind == "set":
        got = set(observe(fact, table)["rows"])
        want = set(_names(rs.cp_of(c) for c in fact["rows"]))
        if got == want:
            return None
        return "extra [%s] missing [%s]" % (", ".join(sorted(got - want)), ", ".join(sorted(want - got)))
    if kind == "all":
        bad = observe(fact, table)["rows"]
        return None if not bad else "fails at %s" % ", ".join(bad[:20])
    if kind == "histogram":
        counts = observe(fact, table)["counts"]
        want = {k: v for k, v in fact["counts"].items() if v}
        if counts == want:
            return None
        diff = ["%s: %d not %d" % (k, counts.get(k, 0), want.get(k, 0))
                for k in sorted(set(counts) | set(want), key=_key_order)
                if counts.get(k, 0) != want.get(k, 0)]
        return "; ".join(diff)
    if kind == "range":
        got = observe(fact, table)
        return None if (got["min"], got["max"]) == (fact["min"], fact["max"]) else "found %d..%d" % (got["min"], got["max"])
    rows = _rows(fact, table)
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
    if kind == "same":
        fields = list(rr.FIELDS) if fact["fields"] == ["row"] else fact["fields"]
        values = {tuple(table[rs.cp_of(c)].fields[f] for f in fields) for c in fact["rows"]}
        return None if len(values) == 1 else "values %s" % sorted(values)
    return "unknown fact type %r" % kind


class Waiver:
    """One entry of data/known-failures.json: the fact as stated (without its
    note), what the table gives for it today, and why no real value meets it."""
    __slots__ = ("file", "fact", "observed", "reason")

    def __init__(self, entry):
        self.file = entry["file"]
        self.fact = bare(entry["fact"])
        self.observed = entry.get("observed")
        self.reason = entry["reason"]


def bare(fact):
    return {k: v for k, v in fact.items() if k != "note"}


def load_known(path):
    """[Waiver] of data/known-failures.json."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    return [Waiver(k) for k in data.get("known", [])]


def find_known(known, name, fact):
    """The waiver of this fact of file `name`, or None."""
    fact = bare(fact)
    for waiver in known:
        if waiver.file == name and waiver.fact == fact:
            return waiver
    return None
