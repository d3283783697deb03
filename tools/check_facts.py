#!/usr/bin/env python3
"""Check a ruby table against the row rules and every fact of data/facts/*.json.

The table is data/ruby-table.tsv (default, or --table FILE) or the output of
`quarvel-host --all` (--host-output FILE: one line per code point,
U+XXXX, character, then the six fields).  Facts listed in
data/known-failures.json, which no real value can meet, are reported but do
not fail the check as long as the table gives exactly the observation recorded
with them (the counts, the rows): a worse miss, a smaller one and a fact that
now holds all fail it, as does a listed fact that no facts file states.  Exit
status 1 lists every failing rule and fact.

Usage: check_facts.py [--table FILE | --host-output FILE] [--facts DIR] [--known FILE]
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rubyfacts as rf  # noqa: E402
import rubyrules as rr  # noqa: E402
import rubysources as rs  # noqa: E402


def read_host_output(path):
    rows = {}
    problems = []
    for _, cp, cols in rs.code_point_lines(path, 8, problems, exact=True):
        rows[cp] = dict(zip(rr.FIELDS, cols[2:]))
    return rows, problems


def dumps(value):
    return json.dumps(value, ensure_ascii=False)


def difference(recorded, observed):
    """What changed from the recorded observation to the present one."""
    if not isinstance(recorded, dict) or not isinstance(observed, dict):
        return "recorded %s, now %s" % (dumps(recorded), dumps(observed))
    parts = []
    for key in list(recorded) + [k for k in observed if k not in recorded]:
        was, now = recorded.get(key), observed.get(key)
        if was == now:
            continue
        if isinstance(was, dict) and isinstance(now, dict):
            parts += ["%s %s: %s now %s" % (key, k, was.get(k, 0), now.get(k, 0))
                      for k in list(was) + [k for k in now if k not in was] if was.get(k, 0) != now.get(k, 0)]
        elif isinstance(was, list) and isinstance(now, list):
            parts.append("%s: now also [%s], no longer [%s]"
                         % (key, ", ".join(x for x in now if x not in was), ", ".join(x for x in was if x not in now)))
        else:
            parts.append("%s: %s now %s" % (key, dumps(was), dumps(now)))
    return "; ".join(parts)


def run(rows, facts_dir, known_path, out=sys.stdout):
    """Print the failures; return the number of unexpected ones."""
    quoted, facts, conflicts = rs.load_facts(facts_dir)
    failures = conflicts + rr.table_problems(rows, quoted)
    table = {cp: rf.Info(cp, fields) for cp, fields in rows.items()}
    known = rf.load_known(known_path)
    known_name = os.path.basename(known_path)
    used = []
    expected = []
    for name, fact in facts:
        try:
            result = rf.check(fact, table)
        except (KeyError, ValueError) as e:
            result = "cannot evaluate: %s" % e
        waiver = rf.find_known(known, name, fact)
        if waiver is None:
            if result is not None:
                failures.append("%s %s: %s" % (name, rf.describe(fact), result))
            continue
        used.append(waiver)
        if result is None:
            failures.append("%s %s holds now; drop it from %s" % (name, rf.describe(fact), known_name))
            continue
        try:
            observed = rf.observe(fact, table)
        except (KeyError, ValueError) as e:
            observed = "cannot observe: %s" % e
        line = "%s %s: %s" % (name, rf.describe(fact), result)
        if observed == waiver.observed:
            expected.append(line + " (known: %s)" % waiver.reason)
        else:
            failures.append("%s; the table no longer gives what %s records for it: %s"
                            % (line, known_name, difference(waiver.observed, observed)))
    for waiver in known:
        if not any(waiver is u for u in used):
            failures.append("%s waives %s %s, which no fact of %s states"
                            % (known_name, waiver.file, rf.describe(waiver.fact), os.path.basename(facts_dir)))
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
    group.add_argument("--table", default=rs.TABLE)
    group.add_argument("--host-output")
    ap.add_argument("--facts", default=rs.FACTS)
    ap.add_argument("--known", default=os.path.join(rs.ROOT, "data", "known-failures.json"))
    args = ap.parse_args()
    if args.host_output:
        rows, problems = read_host_output(args.host_output)
    else:
        try:
            rows, problems = rs.read_table(args.table), []
        except rs.TableError as e:
            rows, problems = None, [str(e)]
    if problems:
        for p in problems:
            print("FAIL: %s" % p)
        return 1
    return 1 if run(rows, args.facts, args.known) else 0


if __name__ == "__main__":
    sys.exit(main())
