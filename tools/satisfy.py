"""Move as few rows as possible, to other real values, so that the facts hold.

Each row that is not wholly quoted may take, besides its base values, any
reading that at least two sources list for the character (never moving a
character off the reading kHanyuPinlu ranks first), and any stroke count that
kTotalStrokes or a rime entry gives.  An integer program (PuLP with CBC)
chooses one option per row: it first minimises the amount by which the facts
are missed, then the number of rows moved, preferring rare characters
(those kHanyuPinlu does not count, or counts least).  Ties are broken by code
point, so the result is deterministic.

Needs python3-pulp and coinor-cbc (Debian); run under /usr/bin/python3.
"""
import math
import sys

import rubyfacts as rf
import rubyrules as rr
import rubysources as rs

MISS = 1_000_000      # cost of missing a fact by one unit
MOVE = 10_000         # cost of moving one row
FIELD_MOVE = 100      # extra cost of moving both its reading and its strokes


class Option:
    __slots__ = ("cp", "pinyin", "strokes", "cost", "info", "var")


def row_options(src, row):
    """The values row (a select_table.Row) may take; the first is its own."""
    q = row.quoted
    readings = [row.pinyin]
    if "pinyin" not in q and not any(f in q for f in ("pinyinCapitalized", "pinyinUpper")):
        if row.pinyin != src.pinlu_first(row.cp) and row.pinyin != rr.NONE_READING:
            readings += [r for r in src.alternative_readings(row.cp) if r != row.pinyin]
        if "sortKey" in q:
            readings = [r for r in readings if rr.key_spells(r, q["sortKey"])] or [row.pinyin]
    strokes = [row.strokes]
    if "strokeCount" not in q and "sortKey" not in q:
        strokes += [s for s in src.alternative_strokes(row.cp) if s != row.strokes]
    weight = rarity_weight(src, row.cp)
    options = []
    for i, reading in enumerate(readings):
        for j, count in enumerate(strokes):
            opt = Option()
            opt.cp = row.cp
            opt.pinyin = reading
            opt.strokes = count
            moved = (i > 0) + (j > 0)
            opt.cost = 0 if not moved else MOVE * weight + FIELD_MOVE * (moved - 1) + i + j
            opt.info = rf.Info(row.cp, option_fields(row, reading, count))
            opt.var = None
            options.append(opt)
    return options


def rarity_weight(src, cp):
    """1 for a character kHanyuPinlu does not count, rising slowly with its
    frequency there."""
    counts = src.pinlu_counts.get(cp)
    if not counts:
        return 1.0
    return 1.5 + math.log10(1 + sum(n for _, n in counts)) / 10


def option_fields(row, reading, strokes):
    q = row.quoted
    fields = rr.derived_row(reading, strokes)
    for field in rr.FIELDS:
        if field in q:
            fields[field] = q[field]
    return fields


class Model:
    def __init__(self, pulp, options):
        self.pulp = pulp
        self.options = options
        self.prob = pulp.LpProblem("ruby_table", pulp.LpMinimize)
        self.misses = []  # (fact index, slack variable)
        self.count = 0

    def var(self, prefix, cat="Binary", low=0, up=None):
        self.count += 1
        return self.pulp.LpVariable("%s_%d" % (prefix, self.count), lowBound=low, upBound=up, cat=cat)

    def expr(self, cps, measure):
        """(constant, [(coefficient, variable)]) of sum over rows of measure(info)."""
        const = 0
        terms = []
        for cp in cps:
            opts = self.options[cp]
            if len(opts) == 1:
                const += measure(opts[0].info)
                continue
            for opt in opts:
                value = measure(opt.info)
                if value:
                    terms.append((value, opt.var))
        return const, terms

    def affine(self, const, terms):
        return self.pulp.LpAffineExpression([(v, c) for c, v in terms], constant=const)

    def soft_eq(self, tag, const, terms, target):
        """sum == target, missing it costing MISS per unit."""
        if not terms:
            if const != target:
                self.misses.append((tag, None, abs(const - target)))
            return
        over = self.var("over", "Continuous")
        under = self.var("under", "Continuous")
        self.prob += self.affine(const, terms) - over + under == target
        self.misses.append((tag, over, None))
        self.misses.append((tag, under, None))

    def soft_le(self, tag, const, terms, bound):
        if not terms:
            if const > bound:
                self.misses.append((tag, None, const - bound))
            return
        over = self.var("over", "Continuous")
        self.prob += self.affine(const, terms) - over <= bound
        self.misses.append((tag, over, None))

    def soft_ge(self, tag, const, terms, bound):
        if not terms:
            if const < bound:
                self.misses.append((tag, None, bound - const))
            return
        under = self.var("under", "Continuous")
        self.prob += self.affine(const, terms) + under >= bound
        self.misses.append((tag, under, None))

    def value_groups(self, cps, value_of):
        """{value: (rows fixed to it, [variables choosing it])}."""
        groups = {}
        for cp in cps:
            opts = self.options[cp]
            for opt in opts:
                value = value_of(opt.info)
                if value is None:
                    continue
                fixed, chosen = groups.setdefault(value, [0, []])
                if len(opts) == 1:
                    groups[value][0] += 1
                else:
                    chosen.append(opt.var)
        return groups

    def presence(self, fixed, chosen):
        """1 if a group holds any row: a constant or a new binary."""
        if fixed:
            return 1
        if not chosen:
            return 0
        y = self.var("has")
        for v in chosen:
            self.prob += y >= v
        self.prob += y <= self.pulp.lpSum(chosen)
        return y

    def add_fact(self, tag, fact):
        lo, hi = rf.fact_range(fact)
        cps = range(lo, hi + 1)
        kind = fact["type"]
        if kind == "count":
            match = rf.predicate(fact["where"])
            const, terms = self.expr(cps, lambda i: 1 if match(i) else 0)
            self.soft_eq(tag, const, terms, fact["count"])
        elif kind in ("set", "all"):
            match = rf.predicate(fact["where"])
            listed = {rs.cp_of(c) for c in fact["rows"]} if kind == "set" else set(cps)
            inside = [cp for cp in cps if cp in listed]
            outside = [cp for cp in cps if cp not in listed]
            const, terms = self.expr(inside, lambda i: 0 if match(i) else 1)
            c2, t2 = self.expr(outside, lambda i: 1 if match(i) else 0)
            self.soft_le(tag, const + c2, terms + t2, 0)
        elif kind == "histogram":
            bucket = rf.tone_bucket if fact["field"] == "tone" else (lambda i: i.fields["strokeCount"])
            groups = self.value_groups(cps, bucket)
            for value in sorted(set(groups) | set(fact["counts"])):
                fixed, chosen = groups.get(value, (0, []))
                self.soft_eq(tag, fixed, [(1, v) for v in chosen], fact["counts"].get(value, 0))
        elif kind == "range":
            field = fact["field"]
            low, high = fact["min"], fact["max"]
            const, terms = self.expr(cps, lambda i: 0 if low <= int(i.fields[field]) <= high else 1)
            self.soft_le(tag, const, terms, 0)
            for bound in (low, high):
                const, terms = self.expr(cps, lambda i, b=bound: 1 if int(i.fields[field]) == b else 0)
                self.soft_ge(tag, const, terms, 1)
        elif kind == "distinct":
            with_none = fact.get("with_none", True)
            groups = self.value_groups(cps, lambda i: rf.distinct_value(i, fact["field"], with_none))
            const, terms = 0, []
            for value in sorted(groups, key=repr):
                p = self.presence(*groups[value])
                if isinstance(p, int):
                    const += p
                else:
                    terms.append((1, p))
            self.soft_eq(tag, const, terms, fact["count"])
        elif kind == "shared":
            self.add_shared(tag, fact, cps)
        elif kind == "occurrences":
            const, terms = self.expr(cps, lambda i: i.fields[fact["field"]].count(fact["char"]))
            self.soft_eq(tag, const, terms, fact["count"])
        elif kind == "same":
            fields = list(rr.FIELDS) if fact["fields"] == ["row"] else fact["fields"]
            value = lambda i: tuple(i.fields[f] for f in fields)
            members = [rs.cp_of(c) for c in fact["rows"]]
            first = members[0]
            for other in members[1:]:
                groups = self.value_groups([first], value)
                for val, (fixed, chosen) in sorted(self.value_groups([other], value).items(), key=repr):
                    f1, c1 = groups.get(val, (0, []))
                    # the other row takes val exactly when the first does
                    const = fixed - f1
                    terms = [(1, v) for v in chosen] + [(-1, v) for v in c1]
                    self.soft_le(tag, const, terms, 0)
                    self.soft_le(tag, -const, [(-c, v) for c, v in terms], 0)
        else:
            raise ValueError("unknown fact type %r" % kind)

    def add_shared(self, tag, fact, cps):
        groups = self.value_groups(cps, lambda i: rf.distinct_value(i, fact["field"], True))
        values_const, values_terms, rows_const, rows_terms = 0, [], 0, []
        for value in sorted(groups, key=repr):
            fixed, chosen = groups[value]
            top = fixed + len(chosen)
            n = self.affine(fixed, [(1, v) for v in chosen])
            if not chosen or top < 2:
                if fixed >= 2:
                    values_const += 1
                    rows_const += fixed
            elif fixed >= 2:
                values_const += 1
                rows_const += fixed
                rows_terms += [(1, v) for v in chosen]
            else:
                z = self.var("shared")
                w = self.var("sharedrows", "Continuous")
                self.prob += n >= 2 * z
                self.prob += n <= 1 + top * z
                self.prob += w <= top * z
                self.prob += w <= n
                self.prob += w >= n - top * (1 - z)
                values_terms.append((1, z))
                rows_terms.append((1, w))
            if "max_rows" in fact:
                limit = fact["max_rows"]
                if "max_value" in fact and fact["field"] == "sortKey":
                    if value == fact["max_value"]:
                        self.soft_eq(tag, fixed, [(1, v) for v in chosen], limit)
                        continue
                    limit -= 1
                if top > limit:
                    self.soft_le(tag, fixed, [(1, v) for v in chosen], limit)
        if "values" in fact:
            self.soft_eq(tag, values_const, values_terms, fact["values"])
        if "rows" in fact:
            self.soft_eq(tag, rows_const, rows_terms, fact["rows"])


def satisfy(src, rows, facts, report=None, log=sys.stderr):
    try:
        import pulp
    except ImportError:
        raise SystemExit("select_table: the facts satisfaction needs python3-pulp "
                         "(apt-get install python3-pulp coinor-cbc; run /usr/bin/python3)")
    by_cp = {row.cp: row for row in rows}
    options = {row.cp: row_options(src, row) for row in rows}
    model = Model(pulp, options)
    objective = []
    for cp in sorted(options):
        opts = options[cp]
        if len(opts) > 1:
            for k, opt in enumerate(opts):
                opt.var = pulp.LpVariable("x_%04X_%d" % (cp, k), cat="Binary")
                if opt.cost:
                    objective.append((opt.var, opt.cost))
            model.prob += pulp.lpSum(o.var for o in opts) == 1
    skipped = []
    for index, (name, fact) in enumerate(facts):
        try:
            model.add_fact(index, fact)
        except (KeyError, ValueError) as e:
            skipped.append("%s %s: %s" % (name, rf.describe(fact), e))
    objective += [(v, MISS) for _, v, _ in model.misses if v is not None]
    model.prob += pulp.LpAffineExpression(objective)
    solver = pulp.COIN_CMD(msg=False, threads=1, options=["randomSeed 1", "randomCbcSeed 1"])
    status = model.prob.solve(solver)
    if pulp.LpStatus[status] != "Optimal":
        raise SystemExit("select_table: the integer program ended %s" % pulp.LpStatus[status])
    moved = []
    for cp in sorted(options):
        opts = options[cp]
        if len(opts) == 1:
            continue
        chosen = max(opts, key=lambda o: o.var.varValue or 0)
        if chosen is opts[0]:
            continue
        row = by_cp[cp]
        what = []
        if chosen.pinyin != row.pinyin:
            what.append("pinyin %s->%s (%s)" % (row.pinyin, chosen.pinyin,
                                               "+".join(src.reading_sources(cp, chosen.pinyin))))
        if chosen.strokes != row.strokes:
            what.append("strokes %d->%d" % (row.strokes, chosen.strokes))
        row.pinyin = chosen.pinyin
        row.strokes = chosen.strokes
        row.source += " moved:" + ",".join(w.replace(" ", ":") for w in what)
        moved.append("U+%04X %s: %s" % (cp, chr(cp), "; ".join(what)))
    log.write("select_table: %d rows moved to meet the facts\n" % len(moved))
    for line in moved:
        log.write("  %s\n" % line)
    for line in skipped:
        log.write("  not modelled: %s\n" % line)
    if report:
        with open(report, "w", encoding="utf-8") as f:
            f.write("\n".join(moved + ["not modelled: " + s for s in skipped]) + "\n")
    return moved
