#!/usr/bin/env python3
"""Check a ruby table against the row rules and every fact of data/facts/*.json.

The table is data/ruby-table.tsv (default, or --table FILE) or the output of
`quarvel-host --all` (--host-output FILE: one line per code point,
U+XXXX, character, then the six fields).  Facts listed in
data/known-failures.json, which no real value can meet, are reported but do
not fail the check.  Exit status 1 lists every failing rule and fact.

Usage: check_facts.py [--table FILE | --host-output FILE] [--facts DIR] [--known FILE]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rubyfacts as rf  # noqa: E402
import rubyrules as rr  # noqa: E402
import rubysources as rs  # noqa: E402
from generate_blocks import TableError, read_table  # noqa: E402


def read_host_output(path):
    rows = {}
    problems = []
    for _, cp, cols in rs.code_point_lines(path, 8, problems, exact=True):
        rows[cp] = dict(zip(rr.FIELDS, cols[2:]))
    return rows, problems


def run(rows, facts_dir, known_path, out=sys.stdout):
    """Print the failures; return the number of unexpected ones."""
    quoted, facts, conflicts = rs.load_facts(facts_dir)
    failures = list(conflicts)
    for cp in range(rr.FIRST, rr.LAST + 1):
        q = quoted.get(cp, {})
        failures += rr.row_problems(cp, rows[cp], q)
        for field, value in q.items():
            if rows[cp][field] != value:
                failures.append("U+%04X: %s %r is not the quoted %r" % (cp, field, rows[cp][field], value))
    table = {cp: rf.Info(cp, fields) for cp, fields in rows.items()}
    known = rf.load_known(known_path)
    expected = []
    for name, fact in facts:
        try:
            result = rf.check(fact, table)
        except (KeyError, ValueError) as e:
            result = "cannot evaluate: %s" % e
        if result is None:
            if rf.is_known(known, name, fact):
                out.write("note: %s %s holds now; drop it from %s\n"
                          % (name, rf.describe(fact), os.path.basename(known_path)))
            continue
        reason = rf.is_known(known, name, fact)
        line = "%s %s: %s" % (name, rf.describe(fact), result)
        if reason:
            expected.append(line + " (known: %s)" % reason)
        else:
            failures.append(line)
    for line in expected:
        out.write("known failure: %s\n" % line)
    for line in failures:
        out.write("FAIL: %s\n" % line)
    out.write("check_facts: %d facts, %d known failures, %d failures\n"
              % (len(facts), len(expected), len(failures)))
    return len(failures)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = ap.add_mutually_exclusive_group()
    group.add_argument("--table", default=os.path.join(rs.ROOT, "data", "ruby-table.tsv"))
    group.add_argument("--host-output")
    ap.add_argument("--facts", default=rs.FACTS)
    ap.add_argument("--known", default=os.path.join(rs.ROOT, "data", "known-failures.json"))
    args = ap.parse_args()
    if args.host_output:
        rows, problems = read_host_output(args.host_output)
    else:
        try:
            rows, problems = read_table(args.table), []
        except TableError as e:
            rows, problems = None, [str(e)]
    if problems:
        for p in problems:
            print("FAIL: %s" % p)
        return 1
    return 1 if run(rows, args.facts, args.known) else 0


if __name__ == "__main__":
    sys.exit(main())
