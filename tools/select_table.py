#!/usr/bin/env python3
"""Build data/ruby-table.tsv from the source extracts and the facts files.

Every row takes its quoted values (data/facts/*.json "rows") exactly as
quoted; every other field comes from the public sources by the base rule
(see data/README.md).  Unless --base-only is given, rows then move to other
real values, as few and as rare as possible, so that the stated facts hold
(tools/satisfy.py).

Usage: select_table.py [--out FILE] [--base-only] [--report FILE]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rubyrules as rr  # noqa: E402
import rubysources as rs  # noqa: E402

HEADER = ("# code point\tcharacter\tpinyin\tzhuyin\tstrokeCount\t"
          "sortKey where it departs from the derivation\tsource")


class Row:
    __slots__ = ("cp", "pinyin", "zhuyin", "strokes", "key", "source", "quoted")

    def fields(self):
        """The six strings of the row."""
        row = rr.derived_row(self.pinyin, self.strokes, self.zhuyin)
        if self.key is not None:
            row["sortKey"] = self.key
        for field in ("pinyinCapitalized", "pinyinUpper"):
            if field in self.quoted:
                row[field] = self.quoted[field]
        return row


def quoted_pinyin(q):
    if "pinyin" in q:
        return q["pinyin"]
    for field in ("pinyinCapitalized", "pinyinUpper"):
        if field in q:
            return q[field].lower()
    return None


def quoted_strokes(q):
    if "strokeCount" in q:
        return int(q["strokeCount"])
    key = q.get("sortKey")
    if key and rr.SORT_KEY_RE.match(key):
        return int(key[-3:-1])
    return None


def base_row(src, cp, q):
    row = Row()
    row.cp = cp
    row.quoted = q
    notes = []
    pinyin = quoted_pinyin(q)
    if pinyin is not None:
        notes.append("pinyin:quoted")
    else:
        pinyin, how = src.base_reading(cp)
        if "sortKey" in q and not rr.key_spells(pinyin, q["sortKey"]):
            # the quoted key names the reading; take the source's reading that spells it
            for alt in src.alternative_readings(cp):
                if rr.key_spells(alt, q["sortKey"]):
                    pinyin, how = alt, "+".join(src.reading_sources(cp, alt))
                    break
        notes.append("pinyin:" + how)
    strokes = quoted_strokes(q)
    if strokes is not None:
        notes.append("strokes:quoted")
    else:
        strokes, how = src.base_strokes(cp)
        notes.append("strokes:" + how)
    row.pinyin = pinyin
    row.strokes = strokes
    row.zhuyin = q.get("zhuyin")
    row.key = q.get("sortKey")
    settle(row)
    row.source = " ".join(notes)
    return row


def settle(row):
    """Drop stored zhuyin and key that equal the derivation, so the table
    lists only departures."""
    if row.zhuyin is None or row.zhuyin == rr.to_zhuyin(row.pinyin):
        row.zhuyin = row.zhuyin if "zhuyin" in row.quoted else None
    if row.key is not None and row.key == rr.sort_key(row.pinyin, row.strokes):
        row.key = None


def table_lines(rows):
    lines = [HEADER]
    for row in rows:
        fields = row.fields()
        key = fields["sortKey"] if fields["sortKey"] != rr.sort_key(row.pinyin, row.strokes) else ""
        lines.append("\t".join(["U+%04X" % row.cp, chr(row.cp), fields["pinyin"], fields["zhuyin"],
                                fields["strokeCount"], key, row.source]))
    return lines


def reexec_for_pulp():
    """The satisfaction needs PuLP, which Debian installs for its own
    interpreter: switch to it when the current one lacks the module."""
    try:
        import pulp  # noqa: F401
    except ImportError:
        debian = "/usr/bin/python3"
        if os.path.exists(debian) and os.path.realpath(sys.executable) != os.path.realpath(debian):
            os.execv(debian, [debian] + sys.argv)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=rs.TABLE)
    ap.add_argument("--sources", default=rs.SOURCES)
    ap.add_argument("--facts", default=rs.FACTS)
    ap.add_argument("--base-only", action="store_true", help="skip the facts satisfaction")
    ap.add_argument("--report", help="write the satisfaction report here")
    args = ap.parse_args()
    if not args.base_only:
        reexec_for_pulp()

    src = rs.Sources(args.sources)
    quoted, facts, conflicts = rs.load_facts(args.facts)
    if conflicts:
        sys.stderr.write("select_table: quoted values disagree:\n  " + "\n  ".join(conflicts) + "\n")
        return 1
    rows = [base_row(src, cp, quoted.get(cp, {})) for cp in range(rr.FIRST, rr.LAST + 1)]

    if not args.base_only:
        import satisfy
        satisfy.satisfy(src, rows, facts, report=args.report)

    problems = rr.table_problems({row.cp: row.fields() for row in rows}, quoted)
    if problems:
        sys.stderr.write("select_table: %d rows break the row rules:\n  %s\n"
                         % (len(problems), "\n  ".join(problems[:50])))
        return 1
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(table_lines(rows)) + "\n")

    agree_p = sum(1 for cp, q in quoted.items() if "pinyin" in q and src.base_reading(cp)[0] == q["pinyin"])
    all_p = sum(1 for q in quoted.values() if "pinyin" in q)
    agree_s = sum(1 for cp, q in quoted.items()
                  if "strokeCount" in q and str(src.base_strokes(cp)[0]) == q["strokeCount"])
    all_s = sum(1 for q in quoted.values() if "strokeCount" in q)
    sys.stderr.write("select_table: %d rows; base rule agrees with %d of %d quoted readings and "
                     "%d of %d quoted stroke counts\n" % (len(rows), agree_p, all_p, agree_s, all_s))
    return 0


if __name__ == "__main__":
    sys.exit(main())
