"""Row rules of the ruby table: tones, derived fields, the pinyin-to-zhuyin
conversion and the classes of rows whose zhuyin departs from it.

Shared by the selector, the block generator and the facts checker; plain
Python 3, no third-party modules.
"""
import re
import unicodedata

FIRST = 0x4E00
LAST = 0x9FA5
ROWS = LAST - FIRST + 1
FIELDS = ("pinyin", "pinyinCapitalized", "pinyinUpper", "zhuyin", "strokeCount", "sortKey")

NONE_READING = "none"
NONE_ZHUYIN = ".ㄋㄨㄥ"
DOT = "\u00b7"
ZHUYIN_MARKS = {2: "\u02ca", 3: "\u02c7", 4: "\u02cb"}
MARK_TONE = {v: k for k, v in ZHUYIN_MARKS.items()}

# marked letter -> (plain letter, tone)
TONED = {}
for _plain, _forms in (("a", "āáǎà"), ("e", "ēéěè"), ("i", "īíǐì"), ("o", "ōóǒò"),
                       ("u", "ūúǔù")):
    for _tone, _ch in enumerate(_forms, 1):
        TONED[_ch] = (_plain, _tone)
TONED["ǘ"] = ("ü", 2)
TONED["ǚ"] = ("ü", 3)
TONED["ǜ"] = ("ü", 4)
TONED["ň"] = ("n", 3)

PLAIN_LETTERS = set("abcdefghijklmnopqrstuwxyz") | {"ü"}
PINYIN_CHARS = PLAIN_LETTERS | set(TONED)
BOPOMOFO = {chr(c) for c in range(0x3105, 0x312A)} | {"\u312b"}

INITIALS = {"b": "ㄅ", "p": "ㄆ", "m": "ㄇ", "f": "ㄈ", "d": "ㄉ", "t": "ㄊ", "n": "ㄋ",
            "l": "ㄌ", "g": "ㄍ", "k": "ㄎ", "h": "ㄏ", "j": "ㄐ", "q": "ㄑ", "x": "ㄒ",
            "zh": "ㄓ", "ch": "ㄔ", "sh": "ㄕ", "r": "ㄖ", "z": "ㄗ", "c": "ㄘ", "s": "ㄙ"}
FINALS = {"a": "ㄚ", "o": "ㄛ", "e": "ㄜ", "ai": "ㄞ", "ei": "ㄟ", "ao": "ㄠ", "ou": "ㄡ",
          "an": "ㄢ", "en": "ㄣ", "ang": "ㄤ", "eng": "ㄥ",
          "i": "ㄧ", "ia": "ㄧㄚ", "ie": "ㄧㄝ", "iao": "ㄧㄠ", "iu": "ㄧㄡ", "ian": "ㄧㄢ",
          "in": "ㄧㄣ", "iang": "ㄧㄤ", "ing": "ㄧㄥ", "iong": "ㄩㄥ",
          "u": "ㄨ", "ua": "ㄨㄚ", "uo": "ㄨㄛ", "uai": "ㄨㄞ", "ui": "ㄨㄟ", "uan": "ㄨㄢ",
          "un": "ㄨㄣ", "uang": "ㄨㄤ", "ong": "ㄨㄥ",
          "ü": "ㄩ", "üe": "ㄩㄝ"}
WHOLE = {"zhi": "ㄓ", "chi": "ㄔ", "shi": "ㄕ", "ri": "ㄖ", "zi": "ㄗ", "ci": "ㄘ", "si": "ㄙ",
         "er": "ㄦ", "m": "ㄇ", "n": "ㄋ",
         "yi": "ㄧ", "yin": "ㄧㄣ", "ying": "ㄧㄥ", "you": "ㄧㄡ",
         "yu": "ㄩ", "yue": "ㄩㄝ", "yuan": "ㄩㄢ", "yun": "ㄩㄣ", "yong": "ㄩㄥ",
         "wu": "ㄨ", "wei": "ㄨㄟ", "wen": "ㄨㄣ", "weng": "ㄨㄥ",
         "yo": "ㄧㄛ"}
JQX_U = {"u": "ㄩ", "ue": "ㄩㄝ", "uan": "ㄩㄢ", "un": "ㄩㄣ"}
UMLAUT_SYLLABLES = {"lü", "lüe", "nü", "nüe"}

CLASSES = ("no reading", "other characters", "other syllable", "dot on a toned reading",
           "no dot", "other tone")


def split_pinyin(pinyin):
    """(toneless syllable, tone 1..5) or None when the text is not a reading
    made of the table's letters with at most one tone mark."""
    if pinyin == NONE_READING:
        return NONE_READING, 5
    if not pinyin or any(ch not in PINYIN_CHARS for ch in pinyin):
        return None
    tone = 5
    letters = []
    for ch in pinyin:
        if ch in TONED:
            if tone != 5:
                return None
            plain, tone = TONED[ch]
            letters.append(plain)
        else:
            letters.append(ch)
    return "".join(letters), tone


def tone_of(pinyin):
    parts = split_pinyin(pinyin)
    return parts[1] if parts else None


def syllable_letters(syllable):
    """Bopomofo letters of a toneless syllable, or None when the
    correspondence has no spelling for it."""
    if syllable in WHOLE:
        return WHOLE[syllable]
    if syllable.startswith("y"):
        return FINALS.get("i" + syllable[1:]) if not syllable[1:].startswith("i") else None
    if syllable.startswith("w"):
        return FINALS.get("u" + syllable[1:]) if not syllable[1:].startswith("u") else None
    for initial in ("zh", "ch", "sh"):
        if syllable.startswith(initial):
            break
    else:
        initial = syllable[:1] if syllable[:1] in INITIALS else ""
    final = syllable[len(initial):]
    if not final:
        return None
    if initial in ("j", "q", "x"):
        if final in JQX_U:
            return INITIALS[initial] + JQX_U[final]
        if final.startswith("u") or "ü" in final:
            return None
    if "ü" in final and initial not in ("l", "n"):
        return None
    if final not in FINALS:
        return None
    return INITIALS.get(initial, "") + FINALS[final]


def to_zhuyin(pinyin):
    """The standard conversion of a reading, or None."""
    if pinyin == NONE_READING:
        return NONE_ZHUYIN
    parts = split_pinyin(pinyin)
    if not parts:
        return None
    letters = syllable_letters(parts[0])
    if letters is None:
        return None
    tone = parts[1]
    if tone == 5:
        return DOT + letters
    return letters + ZHUYIN_MARKS.get(tone, "")


def mark_position_ok(pinyin):
    """The tone mark stands on a, else e, else the o of ou, else the last of
    i, o, u, ü; in the syllable n on the n."""
    parts = split_pinyin(pinyin)
    if not parts or parts[1] == 5 or pinyin == NONE_READING:
        return True
    syllable = parts[0]
    at = next(i for i, ch in enumerate(pinyin) if ch in TONED)
    if "a" in syllable:
        want = syllable.index("a")
    elif "e" in syllable:
        want = syllable.index("e")
    elif "ou" in syllable:
        want = syllable.index("ou")
    else:
        vowels = [i for i, ch in enumerate(syllable) if ch in "iouü"]
        want = vowels[-1] if vowels else len(syllable) - 1
    return at == want


def acceptable_reading(pinyin):
    """A toned reading the table can hold as it stands: its letters, one mark
    in the usual place, ü only in lü/lüe/nü/nüe, and a standard zhuyin."""
    parts = split_pinyin(pinyin)
    if not parts or parts[0] == NONE_READING or parts[1] == 5:
        return False
    if "ü" in parts[0] and parts[0] not in UMLAUT_SYLLABLES:
        return False
    return to_zhuyin(pinyin) is not None and mark_position_ok(pinyin)


def acceptable_neutral(pinyin):
    """A reading without a tone mark that the table can hold as it stands."""
    parts = split_pinyin(pinyin)
    if not parts or parts[0] == NONE_READING or parts[1] != 5:
        return False
    if "ü" in parts[0] and parts[0] not in UMLAUT_SYLLABLES:
        return False
    return to_zhuyin(pinyin) is not None


def upper_char(ch):
    up = ch.upper()
    if len(up) != 1:
        raise ValueError("no simple upper-case form of %r" % ch)
    return up


def capitalized(pinyin):
    return upper_char(pinyin[0]) + pinyin[1:] if pinyin else pinyin


def upper(pinyin):
    return "".join(upper_char(ch) for ch in pinyin)


def sort_key(pinyin, strokes):
    parts = split_pinyin(pinyin)
    if parts is None:
        return None
    syllable, tone = parts
    return "%s%d,%02d;" % (syllable.replace("ü", "v").upper(), tone, int(strokes))


def key_spells(pinyin, key):
    """Whether a sort key spells this reading (letters and tone), whatever
    stroke count it carries."""
    derived = sort_key(pinyin, 1)
    return derived is not None and derived.split(",")[0] == key.split(",")[0]


def derived_row(pinyin, strokes, zhuyin=None):
    """The six fields of a row whose zhuyin (unless given) and derived fields
    follow the rules."""
    return {"pinyin": pinyin,
            "pinyinCapitalized": capitalized(pinyin),
            "pinyinUpper": upper(pinyin),
            "zhuyin": zhuyin if zhuyin is not None else to_zhuyin(pinyin),
            "strokeCount": str(int(strokes)),
            "sortKey": sort_key(pinyin, strokes)}


ZHUYIN_INITIALS = set("ㄅㄆㄇㄈㄉㄊㄋㄌㄍㄎㄏㄐㄑㄒㄓㄔㄕㄖㄗㄘㄙㄫ")
ZHUYIN_MEDIALS = set("ㄧㄨㄩ")


def zhuyin_letters(zhuyin):
    """The zhuyin with the neutral dot and the tone marks set aside."""
    return "".join(ch for ch in zhuyin if ch != DOT and ch not in MARK_TONE)


def zhuyin_tone(zhuyin):
    if zhuyin.startswith(DOT):
        return 5
    return MARK_TONE.get(zhuyin[-1:], 1)


def zhuyin_syllables(zhuyin):
    """Number of syllables the Bopomofo letters of a zhuyin spell: a tone
    mark closes a syllable; an initial opens one unless it follows another
    initial (a syllabic nasal, "ㄏㄇ"); a medial or final opens one unless it
    follows an initial (or, for a final, a medial) of the open syllable.
    Other characters are not counted."""
    count = 0
    state = "closed"
    for ch in zhuyin:
        if ch in MARK_TONE:
            state = "closed"
        elif ch not in BOPOMOFO:
            continue
        elif ch in ZHUYIN_INITIALS:
            if state != "initial":
                count += 1
            state = "initial"
        elif ch in ZHUYIN_MEDIALS:
            if state != "initial":
                count += 1
            state = "medial"
        else:
            if state not in ("initial", "medial"):
                count += 1
            state = "final"
    return count


def departure_class(pinyin, zhuyin):
    """None when the zhuyin is the standard conversion of the pinyin, else the
    name of the first class that fits.  A row without a reading always
    departs."""
    if pinyin == NONE_READING:
        return "no reading"
    standard = to_zhuyin(pinyin)
    if zhuyin == standard:
        return None
    if any(ch not in BOPOMOFO and ch not in MARK_TONE and ch != DOT for ch in zhuyin):
        return "other characters"
    if standard is None or zhuyin_letters(zhuyin) != zhuyin_letters(standard):
        return "other syllable"
    tone = tone_of(pinyin)
    if tone != 5 and zhuyin.startswith(DOT):
        return "dot on a toned reading"
    if tone == 5 and not zhuyin.startswith(DOT):
        return "no dot"
    return "other tone"


def nfc(text):
    return unicodedata.normalize("NFC", text)


SORT_KEY_RE = re.compile(r"^[A-Z]+[1-5],[0-9]{2};$")


def row_problems(cp, row, quoted=None):
    """Rule breaks of one row, except in fields whose value is quoted
    (`quoted` maps field name to the quoted value)."""
    quoted = quoted or {}
    problems = []
    for name in FIELDS:
        if not row.get(name):
            problems.append("empty %s" % name)
    if problems:
        return ["U+%04X: %s" % (cp, p) for p in problems]
    pinyin = row["pinyin"]
    parts = split_pinyin(pinyin)
    if "pinyin" not in quoted:
        if parts is None:
            problems.append("pinyin %r is not a reading of the table's letters" % pinyin)
        elif parts[0] != NONE_READING and to_zhuyin(pinyin) is None:
            problems.append("pinyin %r has no standard zhuyin" % pinyin)
        elif not mark_position_ok(pinyin):
            problems.append("pinyin %r carries its mark off the usual vowel" % pinyin)
        elif "ü" in parts[0] and parts[0] not in UMLAUT_SYLLABLES:
            problems.append("pinyin %r writes ü outside lü, lüe, nü, nüe" % pinyin)
    try:
        if "pinyinCapitalized" not in quoted and row["pinyinCapitalized"] != capitalized(pinyin):
            problems.append("pinyinCapitalized %r is not %r" % (row["pinyinCapitalized"], capitalized(pinyin)))
        if "pinyinUpper" not in quoted and row["pinyinUpper"] != upper(pinyin):
            problems.append("pinyinUpper %r is not %r" % (row["pinyinUpper"], upper(pinyin)))
    except ValueError as e:
        problems.append(str(e))
    strokes = row["strokeCount"]
    if "strokeCount" not in quoted and not re.match(r"^[1-9][0-9]?$", strokes):
        problems.append("strokeCount %r is not 1..99 without a leading zero" % strokes)
    key = row["sortKey"]
    if "sortKey" not in quoted:
        want = sort_key(pinyin, strokes) if strokes.isdigit() and parts else None
        if key != want:
            problems.append("sortKey %r is not %r" % (key, want))
    elif not SORT_KEY_RE.match(key):
        problems.append("sortKey %r does not match the key pattern" % key)
    if "zhuyin" not in quoted and row["zhuyin"] != to_zhuyin(pinyin):
        problems.append("zhuyin %r is not the standard %r" % (row["zhuyin"], to_zhuyin(pinyin)))
    for name in FIELDS:
        value = row[name]
        if value != nfc(value):
            problems.append("%s %r is not in NFC" % (name, value))
        if name in ("strokeCount", "sortKey") and not value.isascii():
            problems.append("%s %r is not ASCII" % (name, value))
        if any(ch in "\"\\\n\r\t" or ord(ch) < 0x20 for ch in value):
            problems.append("%s %r holds a character a literal cannot carry" % (name, value))
        if any(ord(ch) > 0xFFFF for ch in value):
            problems.append("%s %r leaves the Basic Multilingual Plane" % (name, value))
    return ["U+%04X: %s" % (cp, p) for p in problems]


def table_problems(rows, quoted):
    """Rule breaks of the rows of the whole table (`rows` maps every code point
    of FIRST..LAST to its six fields) and every quoted value (`quoted` maps a
    code point to {field: value}) that its row does not hold."""
    problems = []
    for cp in range(FIRST, LAST + 1):
        row = rows[cp]
        q = quoted.get(cp, {})
        problems += row_problems(cp, row, q)
        for field, value in q.items():
            if row[field] != value:
                problems.append("U+%04X: %s %r is not the quoted %r" % (cp, field, row[field], value))
    return problems
