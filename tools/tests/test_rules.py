"""Row rules: conversion, derived fields, departure classes, row checks."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rubyrules as rr  # noqa: E402


class ConversionTest(unittest.TestCase):
    def test_published_examples_and_special_spellings(self):
        cases = [
            ("zhōng", "ㄓㄨㄥ"), ("jiǒng", "ㄐㄩㄥˇ"), ("shuǐ", "ㄕㄨㄟˇ"), ("wēng", "ㄨㄥ"),
            ("xiōng", "ㄒㄩㄥ"), ("fiào", "ㄈㄧㄠˋ"), ("nǚ", "ㄋㄩˇ"), ("le", "·ㄌㄜ"),
            ("zhì", "ㄓˋ"), ("sī", "ㄙ"), ("èr", "ㄦˋ"), ("yī", "ㄧ"), ("yōu", "ㄧㄡ"),
            ("yǔ", "ㄩˇ"), ("yuán", "ㄩㄢˊ"), ("yō", "ㄧㄛ"), ("yàng", "ㄧㄤˋ"),
            ("wǎ", "ㄨㄚˇ"), ("wèi", "ㄨㄟˋ"), ("jú", "ㄐㄩˊ"), ("què", "ㄑㄩㄝˋ"),
            ("xuān", "ㄒㄩㄢ"), ("jūn", "ㄐㄩㄣ"), ("lǜ", "ㄌㄩˋ"), ("lù", "ㄌㄨˋ"),
            ("lüè", "ㄌㄩㄝˋ"), ("bō", "ㄅㄛ"), ("ň", "ㄋˇ"), ("m", "·ㄇ"), ("kēi", "ㄎㄟ"),
            ("ǒu", "ㄡˇ"), ("ē", "ㄜ"), ("none", ".ㄋㄨㄥ"),
        ]
        for pinyin, zhuyin in cases:
            with self.subTest(pinyin=pinyin):
                self.assertEqual(rr.to_zhuyin(pinyin), zhuyin)

    def test_unconvertible_readings(self):
        for pinyin in ("jü", "yai", "lue", "ńg", "hm", "ê", "yīī", "ǖ", "Yī", ""):
            with self.subTest(pinyin=pinyin):
                self.assertIsNone(rr.to_zhuyin(pinyin))

    def test_acceptable_readings_need_one_mark_in_place(self):
        self.assertTrue(rr.acceptable_reading("liù"))
        self.assertTrue(rr.acceptable_reading("duì"))
        self.assertFalse(rr.acceptable_reading("dùi"))   # mark off its vowel
        self.assertFalse(rr.acceptable_reading("le"))    # no tone
        self.assertFalse(rr.acceptable_reading("ń"))     # not a letter of the table
        self.assertTrue(rr.acceptable_neutral("le"))
        self.assertFalse(rr.acceptable_neutral("lè"))


class DerivedFieldTest(unittest.TestCase):
    def test_derived_fields(self):
        cases = [
            # pinyin, strokes, capitalised, upper, key
            ("yī", 1, "Yī", "YĪ", "YI1,01;"),
            ("lǜ", 11, "Lǜ", "LǛ", "LV4,11;"),
            ("lüè", 11, "Lüè", "LÜÈ", "LVE4,11;"),
            ("le", 2, "Le", "LE", "LE5,02;"),
            ("ň", 13, "Ň", "Ň", "N3,13;"),
            ("none", 5, "None", "NONE", "NONE5,05;"),
            ("ài", 8, "Ài", "ÀI", "AI4,08;"),
            ("chuāng", 4, "Chuāng", "CHUĀNG", "CHUANG1,04;"),
            ("yù", 51, "Yù", "YÙ", "YU4,51;"),
        ]
        for pinyin, strokes, cap, up, key in cases:
            with self.subTest(pinyin=pinyin):
                row = rr.derived_row(pinyin, strokes)
                self.assertEqual((row["pinyinCapitalized"], row["pinyinUpper"], row["sortKey"]),
                                 (cap, up, key))
                self.assertEqual(row["strokeCount"], str(strokes))

    def test_key_spells_letters_and_tone_not_strokes(self):
        cases = [
            ("lǜ", "LV4,15;", True),
            ("lǜ", "LV4,02;", True),    # another stroke count
            ("lǚ", "LV4,15;", False),   # another tone
            ("lù", "LV4,15;", False),   # u is not ü
            ("lüè", "LV4,15;", False),  # a longer syllable
            ("le", "LE5,02;", True),
            ("ǖ", "V1,01;", False),     # no reading of the table
        ]
        for pinyin, key, spells in cases:
            with self.subTest(pinyin=pinyin, key=key):
                self.assertIs(rr.key_spells(pinyin, key), spells)


class DepartureTest(unittest.TestCase):
    def test_classes(self):
        cases = [
            ("none", ".ㄋㄨㄥ", "no reading"),
            ("dòu", "YīngCùn", "other characters"),
            ("yō", "丨ㄛ", "other characters"),
            ("yí", "ㄐㄧˊ", "other syllable"),
            ("ň", "ㄫˊ", "other syllable"),
            ("shí", "ㄕˊㄎㄜˋ", "other syllable"),
            ("mén", "·ㄇㄣ", "dot on a toned reading"),
            ("ye", "ㄧㄝ", "no dot"),
            ("m", "ㄇˊ", "no dot"),
            ("sāng", "ㄙㄤˋ", "other tone"),
            ("zhǎng", "ㄓㄤ", "other tone"),
            ("zhōng", "ㄓㄨㄥ", None),
            ("le", "·ㄌㄜ", None),
        ]
        for pinyin, zhuyin, klass in cases:
            with self.subTest(pinyin=pinyin, zhuyin=zhuyin):
                self.assertEqual(rr.departure_class(pinyin, zhuyin), klass)

    def test_syllable_count(self):
        cases = [("ㄕˊㄎㄜˋ", 2), ("ㄈㄣㄎㄜˋ", 2), ("ㄐㄧㄚㄌㄨㄣˊ", 2), ("ㄑㄧㄢㄇㄧˇ", 2),
                 ("ㄧㄥㄔˇ", 2), ("ㄓㄨㄥ", 1), ("ㄩㄥ", 1), ("·ㄏㄇ", 1), ("ㄫˊ", 1),
                 ("丨ㄛ", 1), ("fén", 0)]
        for zhuyin, n in cases:
            with self.subTest(zhuyin=zhuyin):
                self.assertEqual(rr.zhuyin_syllables(zhuyin), n)


class RowProblemTest(unittest.TestCase):
    def test_good_row_and_quoted_departures_pass(self):
        self.assertEqual(rr.row_problems(0x4E2D, rr.derived_row("zhōng", 4)), [])
        row = dict(rr.derived_row("ne", 8), zhuyin="ㄋㄜ", sortKey="NI2,08;")
        self.assertEqual(rr.row_problems(0x5462, row, {"zhuyin": "ㄋㄜ", "sortKey": "NI2,08;"}), [])
        row = rr.derived_row("dùi", 19, "ㄉㄨㄟˋ")
        self.assertEqual(rr.row_problems(0x8968, row, {"pinyin": "dùi"}), [])

    def test_unquoted_departures_are_reported(self):
        base = rr.derived_row("zhōng", 4)
        cases = [
            ({"zhuyin": "ㄓㄨㄥˋ"}, "zhuyin"),
            ({"sortKey": "ZHONG1,4;"}, "sortKey"),
            ({"pinyinCapitalized": "zhōng"}, "pinyinCapitalized"),
            ({"strokeCount": "04"}, "strokeCount"),
            ({"pinyin": "dùi", "pinyinCapitalized": "Dùi", "pinyinUpper": "DÙI",
              "zhuyin": "ㄉㄨㄟˋ", "sortKey": "DUI4,04;"}, "off the usual vowel"),
            ({"pinyin": "zho\u0304ng"}, "pinyin"),   # decomposed macron
            ({"zhuyin": ""}, "empty zhuyin"),
        ]
        for change, word in cases:
            with self.subTest(change=change):
                problems = rr.row_problems(0x4E2D, dict(base, **change))
                self.assertTrue(any(word in p for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
