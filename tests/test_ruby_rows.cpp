// The ruby rows as the getters hand them out: the strings at the seams of the
// builders, rows without a reading, neutral readings and the dot, zhuyin held
// as stored, ü and marked capitals, stroke counts and the sort key; nothing
// that a printed row would escape; and what a builder leaves behind when one
// of its strings fails.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "quarvel-host/Escapes.h"
#include "standin/controls/StandInControls.h"
#include "ruby/RubyConstants.h"
#include "ruby/RubyTable.h"
#include "ruby/Rubydata.h"
#include "ruby/blocks/RubyBuilders.h"
#include "utf8/Utf8.h"

namespace {

// Labels for failure messages, indexed by field number. The order is the order of a row's strings
// in the table, as StringsStandAtTheirIndices bears out: index 597 is field 597 % 6 = 3 and holds
// a zhuyin, "ㄐㄧㄡˇ".
constexpr const char* kFieldNames[kRubyFieldsPerRow] = {
    "pinyin", "pinyinCapitalized", "pinyinUpper", "zhuyin", "strokeCount", "sortKey",
};

// The fields of one row that a case is about, in field order; nullptr where
// the case says nothing.
struct RowCase
{
    // The row's code point; the getters are asked about it directly, so it must lie between
    // kRubyFirstCodePoint and kRubyLastCodePoint.
    uint32_t codePoint;
    // Expected UTF-8 text, one slot per field in kFieldNames order. A nullptr slot is skipped by
    // ExpectRows, so a case checks only the fields it names.
    const char* fields[kRubyFieldsPerRow];
};

// One string addressed by its flat position in the table rather than by code point and field.
struct StringCase
{
    // Flat index. The row is index / kRubyFieldsPerRow past kRubyFirstCodePoint, and the field is
    // index % kRubyFieldsPerRow. For example, 125411 gives row 20901 and field 5: the sort key of
    // U+9FA5.
    uint32_t index;
    // Expected UTF-8 text of that string.
    const char* text;
};

// Builds a label such as "U+4E00 pinyin" for failure output. %04X pads to at least four hex digits
// but prints more when needed, so "U+1F600 " also fits the 16-byte buffer.
std::string Describe(uint32_t codePoint, uint32_t field)
{
    // Sixteen bytes hold the longest prefix a uint32_t can give, "U+FFFFFFFF " (eleven characters
    // plus the terminator).
    char name[16];
    // snprintf truncates rather than writing past the buffer, whatever the code point.
    std::snprintf(name, sizeof name, "U+%04X ", static_cast<unsigned>(codePoint));
    // kFieldNames[field] has no bounds check, so field must be below kRubyFieldsPerRow; every
    // caller loops below that bound or passes a named field constant.
    return name + std::string(kFieldNames[field]);
}

// One complete object for the whole suite: building the table takes a while.
class RubyRowsTest : public ::testing::Test
{
protected:
    // Builds the table once for all tests in the suite. data_ stays null if creation gives null,
    // and SetUp then fails each test instead of letting it dereference it.
    static void SetUpTestSuite() { data_ = static_cast<Rubydata*>(CreateRubydata(&owner_)); }
    // Runs after the last test of the suite. It releases the object and clears data_ so that no
    // test can reach the freed object.
    static void TearDownTestSuite()
    {
        DestroyRubydata(data_);
        data_ = nullptr;
    }
    // Runs before every test, so a test that left a partial table installed would be caught at the
    // start of the next one.
    void SetUp() override
    {
        ASSERT_NE(data_, nullptr);
        // A complete table holds exactly kRubyTableCapacity strings. A ScratchTable that failed to
        // put the suite's table back would show a different count here.
        ASSERT_EQ(data_->table->elementCount, kRubyTableCapacity);
    }

    // `field` of `codePoint`, through that field's getter.
    static WideString GetString(uint32_t codePoint, uint32_t field)
    {
        // Maps a field number to its getter. The default branch serves kSortKeyField and also any
        // other number, so an out-of-range field quietly reads the sort key.
        switch (field) {
        case kPinyinField: return data_->GetPinyin(codePoint);
        case kPinyinCapitalizedField: return data_->GetPinyinCapitalized(codePoint);
        case kPinyinUpperField: return data_->GetPinyinUpper(codePoint);
        case kZhuyinField: return data_->GetZhuyin(codePoint);
        case kStrokeCountField: return data_->GetStrokeCount(codePoint);
        default: return data_->GetSortKey(codePoint);
        }
    }

    // Its text in UTF-8.
    static std::string Get(uint32_t codePoint, uint32_t field) { return GetString(codePoint, field).ToUtf8(); }

    // The array is taken by reference so that N, the number of cases, is deduced from each test's
    // static table.
    template <std::size_t N>
    static void ExpectRows(const RowCase (&rows)[N])
    {
        // Checks every non-null field of every case. EXPECT_EQ keeps going after a mismatch, so a
        // single run reports all wrong fields, each labelled by Describe.
        for (const RowCase& row : rows)
            for (uint32_t f = 0; f < kRubyFieldsPerRow; ++f)
                if (row.fields[f] != nullptr) {
                    // Compares std::string with const char*, so the texts are compared by content,
                    // not by pointer.
                    EXPECT_EQ(Get(row.codePoint, f), row.fields[f]) << Describe(row.codePoint, f);
                }
    }

    // Shared by every test in the suite. It is set only in SetUpTestSuite and swapped only while a
    // ScratchTable lives.
    static Rubydata* data_;
    // Passed to CreateRubydata as the owner. The same standin namespace supplies the live-string
    // and construction counters that the builder tests read.
    static standin::CountingOwner owner_;
};

// Starts null so that SetUp can tell whether creation has succeeded.
Rubydata* RubyRowsTest::data_ = nullptr;
standin::CountingOwner RubyRowsTest::owner_;

// quarvel-host prints the table's rows byte for byte as the strings' UTF-8:
// no string holds a character that a row shows as escapes (a backslash, a C0
// control or DEL, a C1 or bidirectional control, a lone surrogate).
TEST_F(RubyRowsTest, NoStringHoldsWhatARowEscapes)
{
    // Both bounds are inclusive, so every code point of the table, the last included, is scanned
    // in each of its fields.
    for (uint32_t c = kRubyFirstCodePoint; c <= kRubyLastCodePoint; ++c)
        for (uint32_t f = 0; f < kRubyFieldsPerRow; ++f) {
            // Each string comes through its getter, the same path quarvel-host rows take, rather
            // than straight from the table.
            const WideString text = GetString(c, f);
            // The loop has no step of its own; i moves only through NextCodePoint, which receives
            // it together with the units and the length.
            for (uint32_t i = 0; i < text.Length();) {
                const uint32_t shown = NextCodePoint(text.Units(), text.Length(), i);
                // A backslash is tested separately from ShownEscaped. ASSERT stops at the first
                // offending string, and the code point is printed in upper-case hex to match the
                // U+ labels.
                ASSERT_FALSE(shown == '\\' || ShownEscaped(shown))
                    << Describe(c, f) << " holds U+" << std::hex << std::uppercase << shown;
            }
        }
}

// A string's index gives its code point and field: the first and last strings
// of builders and blocks, read through the getter and straight from the table.
TEST_F(RubyRowsTest, StringsStandAtTheirIndices)
{
    // Indices sit at the seams of builders, whose strings come 600 at a time (indices 599 and 600,
    // 1199 and 1200, and so on), plus a few rows inside blocks. The last entry, 125411, is the
    // final string of the table.
    static const StringCase kStrings[] = {
        {0, "yī"}, {5, "YI1,01;"},
        {594, "jiǔ"}, {595, "Jiǔ"}, {596, "JIǓ"}, {597, "ㄐㄧㄡˇ"}, {598, "4"}, {599, "JIU3,04;"},
        {600, "xià"}, {807, "·ㄌㄜ"}, {7199, "ZHU3,07;"},
        {7200, "miǎo"}, {7203, "ㄇㄧㄠˇ"}, {7205, "MIAO3,07;"},
        {7725, "·ㄧ"}, {7799, "JIU4,11;"}, {7800, "gōng"}, {8399, "JUAN4,08;"},
        {8400, "xiè"}, {8999, "PAN4,09;"}, {9000, "sǒu"},
        {9204, "none"}, {9207, ".ㄋㄨㄥ"}, {9209, "NONE5,05;"},
        {9599, "GAO4,07;"}, {9600, "yā"},
        {9804, "ne"}, {9805, "Ne"}, {9806, "NE"}, {9807, "ㄋㄜ"}, {9808, "8"}, {9809, "NI2,08;"},
        {10199, "GUANG1,09;"}, {10200, "zhà"}, {10203, "ㄓㄚˋ"}, {10799, "CHUN2,10;"},
        {10800, "yì"}, {10803, "ㄧˋ"}, {11399, "ZE2,11;"}, {11400, "sè"},
        {11478, "none"}, {11481, ".ㄋㄨㄥ"}, {11999, "CHA1,12;"}, {12000, "hài"},
        {12599, "KUI4,15;"}, {12600, "zuǐ"}, {13199, "BO2,18;"}, {13200, "yōu"},
        {13799, "GUO2,08;"}, {13800, "tāi"}, {14394, "fén"}, {14399, "FEN2,07;"},
        {14400, "zhuì"}, {21599, "XIAO3,03;"}, {28800, "lǔn"}, {35999, "MIN3,13;"},
        {36000, "shù"}, {43199, "ZHANG1,15;"},
        {43200, "mán"}, {43201, "Mán"}, {43202, "MÁN"}, {43203, "ㄇㄢˊ"}, {43204, "15"}, {43205, "MAN2,15;"},
        {50400, "jié"}, {50401, "Jié"}, {50402, "JIÉ"}, {50403, "ㄐㄧㄝˊ"}, {50404, "13"}, {50405, "JIE2,13;"},
        {53631, ".ㄋㄨㄥ"},
        {57594, "náo"}, {57595, "Náo"}, {57596, "NÁO"}, {57597, "ㄋㄠˊ"}, {57598, "22"}, {57599, "NAO2,22;"},
        {57600, "luó"}, {58194, "xún"}, {58199, "XUN2,10;"}, {58200, "bǎo"},
        {59757, ".ㄋㄨㄥ"}, {59823, "ㄊㄨㄣˊㄨㄚˇ"}, {60512, "LÜÈ"}, {60515, "LVE4,11;"},
        {62399, "ZE2,16;"}, {62400, "cuǐ"}, {62999, "YUN2,09;"}, {64173, "ㄇㄥˊ"},
        {64799, "PING1,10;"}, {64800, "pēng"}, {71999, "ZAO1,17;"}, {72000, "kāng"},
        {79199, "GAO1,14;"}, {79200, "lǚ"}, {79311, "ㄌㄡˊ"}, {86400, "jī"},
        {86405, "JI1,22;"}, {86529, "ㄔㄨˋ"}, {86999, "GONG1,10;"}, {87000, "zǎo"},
        {87999, "蝊"}, {88800, "chán"}, {88803, "·ㄔㄤ"}, {89399, "YING1,23;"},
        {89400, "shǔ"}, {89403, "·ㄕㄨ"}, {89999, "ZHEN3,10;"}, {90600, "xī"},
        {91199, "JIN1,18;"}, {91200, "dāng"}, {91799, "YAN4,07;"}, {91800, "guī"},
        {91803, "ㄍㄨㄟ"}, {92399, "YOU2,11;"}, {92400, "zhǐ"}, {92999, "JI4,14;"},
        {93000, "zhì"}, {93599, "ZHUAN1,16;"},
        {93600, "xǐ"}, {93601, "Xǐ"}, {93602, "XǏ"}, {93603, "ㄒㄧˇ"}, {93604, "16"}, {93605, "XI3,16;"},
        {94200, "zhuàn"}, {94799, "NE4,06;"}, {94800, "xǔ"}, {94803, "ㄒㄩˇ"},
        {95399, "DI4,11;"}, {95400, "mí"}, {95999, "GOU3,12;"}, {96600, "jiàn"},
        {97199, "QIU2,11;"}, {97200, "zhèn"}, {97203, "ㄓㄣˋ"}, {97799, "QIAO2,19;"},
        {97800, "qiāo"}, {98399, "TA4,15;"}, {98400, "jiàn"}, {98999, "BO1,19;"},
        {100194, "fú"}, {100195, "Fú"}, {100196, "FÚ"}, {100197, "ㄈㄨˊ"}, {100198, "16"}, {100199, "FU2,16;"},
        {100200, "wēn"}, {100799, "BI4,13;"},
        {100800, "zuì"}, {100801, "Zuì"}, {100802, "ZUÌ"}, {100803, "ㄗㄨㄟˋ"}, {100804, "13"}, {100805, "ZUI4,13;"},
        {107994, "níng"}, {107995, "Níng"}, {107996, "NÍNG"}, {107997, "ㄋㄧㄥˊ"}, {107998, "22"}, {107999, "NING2,22;"},
        {108000, "xū"}, {108135, "·ㄒㄧㄢ"}, {108599, "QIAN2,10;"}, {108600, "gǔ"},
        {108836, "DĀNG"}, {109199, "ZHE3,13;"}, {109200, "nuò"}, {109799, "DIE2,12;"},
        {109800, "jié"}, {110399, "XI4,20;"}, {110400, "huì"}, {110999, "BING3,07;"},
        {111000, "fù"}, {111599, "SUI4,14;"}, {111600, "suí"}, {112199, "QI1,16;"},
        {112200, "zhōu"}, {112799, "DU4,12;"}, {112800, "wù"}, {113097, "·ㄌㄚ"},
        {113399, "HAN2,17;"}, {113400, "chàng"}, {113999, "HAN4,16;"}, {114000, "jǐng"},
        {114599, "ZHUAN1,15;"}, {114600, "yán"}, {115199, "DUO4,13;"}, {115200, "hài"},
        {122399, "YING1,21;"}, {122400, "yuán"}, {125410, "26"}, {125411, "YU4,26;"},
    };
    // Each entry is checked twice, so a getter that used a different index formula from the table
    // layout would fail one of the two checks.
    for (const StringCase& s : kStrings) {
        // Integer division drops the field part. For example, 597 / 6 = 99, so this is U+4E00 + 99
        // whenever kRubyFirstCodePoint is U+4E00, as index 0's "yī" matches row U+4E00.
        const uint32_t codePoint = kRubyFirstCodePoint + s.index / kRubyFieldsPerRow;
        const uint32_t field = s.index % kRubyFieldsPerRow;
        // Reads the flat array directly, bypassing the getters.
        EXPECT_EQ(data_->table->data[s.index].ToUtf8(), s.text) << "string " << s.index;
        // The same string through GetString must agree with the raw table entry.
        EXPECT_EQ(Get(codePoint, field), s.text) << "string " << s.index << ", " << Describe(codePoint, field);
    }
}

// "none" in three cases; the zhuyin starts with a full stop, not the middle dot.
TEST_F(RubyRowsTest, RowsWithoutAReading)
{
    // Some cases leave the zhuyin and pinyin slots null, but the loop below still checks both for
    // every listed row.
    static const RowCase kRows[] = {
        {0x4E6C, {"none", "None", "NONE", ".ㄋㄨㄥ", "5", "NONE5,05;"}},
        {0x5301, {"none", "None", "NONE", ".ㄋㄨㄥ", "4", "NONE5,04;"}},
        {0x5391, {nullptr, nullptr, nullptr, nullptr, "7", "NONE5,07;"}},
        {0x53BC, {nullptr, nullptr, nullptr, nullptr, "5", "NONE5,05;"}},
        {0x551C, {"none", "None", "NONE", ".ㄋㄨㄥ", "10", "NONE5,10;"}},
        {0x551F, {"none", "None", "NONE", ".ㄋㄨㄥ", "10", "NONE5,10;"}},
        {0x5C83, {"none", "None", "NONE", ".ㄋㄨㄥ", "6", "NONE5,06;"}},
        {0x5DEA, {nullptr, nullptr, nullptr, nullptr, "5", "NONE5,05;"}},
        {0x6730, {nullptr, nullptr, nullptr, ".ㄋㄨㄥ", "5", "NONE5,05;"}},
        {0x70EA, {"none", "None", "NONE", ".ㄋㄨㄥ", "10", "NONE5,10;"}},
        {0x74E7, {nullptr, "None", nullptr, ".ㄋㄨㄥ", nullptr, "NONE5,06;"}},
        {0x8126, {"none", "None", "NONE", ".ㄋㄨㄥ", "11", "NONE5,11;"}},
    };
    // Checks the listed fields first; the loop then adds the two checks that hold for every row.
    ExpectRows(kRows);
    // Every listed row must have pinyin "none" and a zhuyin beginning with '.', including rows
    // whose slots in the table above are nullptr.
    for (const RowCase& row : kRows) {
        const WideString zhuyin = data_->GetZhuyin(row.codePoint);
        // Stops before Units()[0] would be read on an empty string.
        ASSERT_GT(zhuyin.Length(), 0u);
        // Compares a single UTF-16 unit, so a full stop and a middle dot, which look alike in
        // text, are told apart.
        EXPECT_EQ(zhuyin.Units()[0], u'.') << Describe(row.codePoint, kZhuyinField);
        EXPECT_EQ(Get(row.codePoint, kPinyinField), "none") << Describe(row.codePoint, kPinyinField);
    }
}

// Neutral readings carry no mark and tone 5 in the key; most zhuyin of them
// lead with the middle dot, a few do not, and some toned readings have it.
TEST_F(RubyRowsTest, NeutralReadingsAndTheDot)
{
    // Toned pinyin beside a dotted zhuyin (U+5307, U+578A) and neutral pinyin without the dot
    // (U+4EAA, U+554A) are both listed, so the dot is not derived from the pinyin tone.
    static const RowCase kRows[] = {
        {0x4E86, {"le", "Le", "LE", "·ㄌㄜ", "2", "LE5,02;"}},
        {0x4EAA, {"ye", nullptr, nullptr, "ㄧㄝ", "7", "YE5,07;"}},
        {0x5307, {"yì", nullptr, nullptr, "·ㄧ", nullptr, "YI4,05;"}},
        {0x5463, {"m", "M", "M", "ㄇˊ", nullptr, "M5,08;"}},
        {0x54E9, {"li", nullptr, nullptr, "·ㄌㄧ", nullptr, "LI5,10;"}},
        {0x5504, {"bei", nullptr, nullptr, "·ㄅㄟ", nullptr, "BEI5,10;"}},
        {0x554A, {"a", "A", "A", "ㄚ", nullptr, "A5,10;"}},
        {0x55ED, {nullptr, nullptr, nullptr, "ㄓˊ", nullptr, "ZI5,13;"}},
        {0x578A, {"mín", nullptr, nullptr, "·ㄇㄧㄣ", nullptr, "MIN2,08;"}},
        {0x58ED, {"san", "San", "SAN", "·ㄙㄢ", "5", "SAN5,05;"}},
        {0x5E85, {"mó", nullptr, nullptr, "·ㄇㄜ", nullptr, "MO2,06;"}},
        {0x5F2C, {"yi", "Yi", "YI", "·ㄧ", "10", "YI5,10;"}},
        {0x6125, {"yīng", nullptr, nullptr, "·ㄧㄥ", nullptr, "YING1,11;"}},
        {0x6C62, {"tu", "Tu", "TU", "·ㄊㄨ", "6", "TU5,06;"}},
        {0x7112, {"lǚ", "Lǚ", "LǙ", "·ㄌㄨ", "10", "LV3,10;"}},
        {0x7233, {"han", "Han", "HAN", "·ㄏㄢ", "14", "HAN5,14;"}},
        {0x7684, {"de", "De", "DE", "·ㄉㄜ", "8", "DE5,08;"}},
        {0x7B7D, {"o", "O", "O", "ㄨˊ", "13", "O5,13;"}},
        {0x7C42, {"shi", "Shi", "SHI", "·ㄕ", "19", "SHI5,19;"}},
        {0x7E68, {"da", "Da", "DA", "·ㄉㄚ", "18", "DA5,18;"}},
        {0x8514, {"bo", "Bo", "BO", "·ㄅㄛ", "14", "BO5,14;"}},
        {0x8AAE, {"huā", nullptr, nullptr, "·ㄏㄨㄚ", nullptr, "HUA1,14;"}},
        {0x8E82, {"tà", nullptr, nullptr, "·ㄉㄚ", nullptr, nullptr}},
        {0x8EC9, {"yù", nullptr, nullptr, "·ㄩ", "27", "YU4,27;"}},
        {0x8FBB, {"shi", "Shi", "SHI", "·ㄕ", "5", "SHI5,05;"}},
        {0x9467, {nullptr, nullptr, nullptr, "·ㄎㄨㄢ", nullptr, nullptr}},
        {0x97A1, {"la", nullptr, nullptr, nullptr, nullptr, "LA5,17;"}},
        {0x98AA, {"guā", nullptr, nullptr, "·ㄍㄨㄚ", nullptr, "GUA1,12;"}},
        {0x9B98, {"chou", "Chou", "CHOU", "·ㄔㄡ", "16", "CHOU5,16;"}},
        {0x9EB6, {"chi", "Chi", "CHI", "·ㄔ", "21", "CHI5,21;"}},
    };
    // Compares only the listed fields.
    ExpectRows(kRows);
    // U+4E86's zhuyin begins with U+00B7, the middle dot, unlike the '.' of rows without a
    // reading.
    EXPECT_EQ(data_->GetZhuyin(0x4E86).Units()[0], u'\u00B7');
}

// The zhuyin is data of its own: other letters, other tones, two syllables,
// text that is no zhuyin at all.
TEST_F(RubyRowsTest, ZhuyinIsHeldAsStored)
{
    // Several zhuyin disagree with their pinyin or hold Latin text or a Han character (U+540B,
    // U+943C, U+95E7). The getter must return them unchanged, so no conversion may be applied
    // between table and getter.
    static const RowCase kRows[] = {
        {0x515D, {"fēn", nullptr, nullptr, "ㄈㄣㄎㄜˋ", nullptr, nullptr}},
        {0x5360, {"zhān", nullptr, nullptr, "ㄓㄢˋ", nullptr, nullptr}},
        {0x5388, {"hàn", nullptr, nullptr, "ㄢˋ", nullptr, nullptr}},
        {0x540B, {"dòu", nullptr, nullptr, "YīngCùn", nullptr, nullptr}},
        {0x5412, {"zhà", nullptr, nullptr, "ㄓㄚ", nullptr, nullptr}},
        {0x544E, {"chǐ", nullptr, nullptr, "ㄧㄥㄔˇ", nullptr, nullptr}},
        {0x54B6, {"huài", nullptr, nullptr, "ㄍㄨㄛ", nullptr, nullptr}},
        {0x54BC, {"wā", nullptr, nullptr, "ㄍㄨㄛ", nullptr, nullptr}},
        {0x54DF, {nullptr, nullptr, nullptr, "丨ㄛ", nullptr, nullptr}},
        {0x5537, {nullptr, nullptr, nullptr, "丨ㄛ", nullptr, nullptr}},
        {0x55B2, {nullptr, nullptr, nullptr, "丨ㄛ", nullptr, nullptr}},
        {0x55E7, {nullptr, nullptr, nullptr, "ㄐㄧㄚㄌㄨㄣˊ", nullptr, nullptr}},
        {0x565A, {"xún", nullptr, nullptr, "ㄧㄥㄒㄩㄣˊ", nullptr, "XUN2,15;"}},
        {0x5762, {nullptr, nullptr, nullptr, "ㄅㄢˋ", nullptr, "PAN3,08;"}},
        {0x579B, {nullptr, nullptr, nullptr, "ㄉㄨㄛˋ", nullptr, nullptr}},
        {0x579C, {nullptr, nullptr, nullptr, "ㄉㄨㄛˇ", nullptr, nullptr}},
        {0x5C28, {"lóng", nullptr, nullptr, "ㄇㄤˊ", nullptr, "LONG2,07;"}},
        {0x60CC, {"yuān", nullptr, nullptr, "ㄨㄢˇ", nullptr, nullptr}},
        {0x6A22, {"niǎo", "Niǎo", "NIǍO", "ㄇㄨˋ", "15", "NIAO3,15;"}},
        {0x6AA5, {"yǐ", "Yǐ", "YǏ", "ㄧ", "17", "YI3,17;"}},
        {0x70AE, {nullptr, nullptr, nullptr, "ㄆㄠˋ", nullptr, "PAO2,09;"}},
        {0x70B0, {nullptr, nullptr, nullptr, "ㄈㄡˇ", nullptr, "PAO2,09;"}},
        {0x722E, {nullptr, nullptr, nullptr, "ㄆㄠˊ", nullptr, "PAO2,09;"}},
        {0x7387, {"shuài", nullptr, nullptr, "ㄌㄩˋ", nullptr, nullptr}},
        {0x74F2, {"wa", nullptr, nullptr, nullptr, nullptr, "WA5,08;"}},
        {0x76AA, {"lì", nullptr, nullptr, "ㄅㄛ", nullptr, "LI4,20;"}},
        {0x76ED, {"lì", nullptr, nullptr, "ㄌㄧˋ", nullptr, "LI4,20;"}},
        {0x784C, {"luò", nullptr, nullptr, "ㄍㄜˋ", nullptr, nullptr}},
        {0x7893, {"duì", nullptr, nullptr, "ㄉㄨㄟˋ", nullptr, nullptr}},
        {0x7894, {"wǔ", nullptr, nullptr, "ㄨˇ", nullptr, nullptr}},
        {0x7ACD, {"shí", nullptr, nullptr, "ㄕˊㄕㄥ", nullptr, nullptr}},
        {0x7C81, {"qiān", nullptr, nullptr, "ㄑㄧㄢㄇㄧˇ", nullptr, "QIAN1,09;"}},
        {0x82BC, {"máo", nullptr, nullptr, "ㄇㄠˋ", nullptr, nullptr}},
        {0x8305, {"máo", nullptr, nullptr, "ㄇㄠˊ", nullptr, nullptr}},
        {0x874A, {"dìng", nullptr, nullptr, nullptr, nullptr, "DING4,14;"}},
        {0x87C6, {nullptr, nullptr, nullptr, "ㄇㄚˊ", nullptr, nullptr}},
        {0x87C7, {nullptr, nullptr, nullptr, "·ㄇㄚ", nullptr, nullptr}},
        {0x87D0, {"chán", nullptr, nullptr, "·ㄔㄤ", nullptr, nullptr}},
        {0x87EC, {"chán", nullptr, nullptr, "ㄔㄢˊ", "18", "CHAN2,18;"}},
        {0x89DB, {"dàn", nullptr, nullptr, "ㄉㄢˋ", nullptr, nullptr}},
        {0x8A11, {"dàn", nullptr, nullptr, "ㄧˊ", nullptr, "DAN4,10;"}},
        {0x8E11, {"jī", nullptr, nullptr, "ㄐㄧˊ", nullptr, nullptr}},
        {0x8E4C, {"qiāng", nullptr, nullptr, "ㄑㄧㄤˋ", nullptr, "QIANG1,17;"}},
        {0x8F3E, {"zhǎn", nullptr, nullptr, "ㄋㄧㄢˇ", nullptr, "ZHAN3,17;"}},
        {0x8F97, {"zhǎn", nullptr, nullptr, "ㄋㄧㄢˇ", nullptr, "ZHAN3,14;"}},
        {0x90FD, {"dū", nullptr, nullptr, "ㄉㄡ", nullptr, nullptr}},
        {0x91CF, {"liáng", nullptr, nullptr, "ㄌㄧㄤˋ", nullptr, nullptr}},
        {0x943C, {"fén", nullptr, nullptr, "fén", nullptr, nullptr}},
        {0x94DB, {nullptr, nullptr, nullptr, "ㄔㄥ", nullptr, nullptr}},
        {0x95E7, {"tā", nullptr, nullptr, "闧", nullptr, "TA1,21;"}},
        {0x96BD, {nullptr, nullptr, nullptr, "ㄐㄩㄢˋ", "10", "JUN4,10;"}},
        {0x96CB, {nullptr, nullptr, nullptr, "ㄐㄩㄢˋ", "12", "JUN4,12;"}},
        {0x987C, {nullptr, "Xū", nullptr, "Xū", nullptr, nullptr}},
        {0x98A9, {nullptr, nullptr, nullptr, "ㄉㄧㄡ", nullptr, "BIAO1,12;"}},
        {0x990E, {"lè", nullptr, nullptr, "ㄍㄜ", nullptr, nullptr}},
        {0x9DBA, {"jī", nullptr, nullptr, "ㄐㄧˊ", nullptr, nullptr}},
        {0x9F16, {nullptr, nullptr, nullptr, "fén", nullptr, nullptr}},
    };
    // Checks the listed fields; the unit checks below separate look-alike characters that UTF-8
    // comparison alone would not make obvious in a diff.
    ExpectRows(kRows);

    // Characters that look alike but are not the Bopomofo letters.
    struct Unit { uint32_t codePoint; uint32_t length; char16_t first; };
    // The length is counted in UTF-16 units, and first is the expected first unit. A one-unit
    // zhuyin equal to the row's own code point is checked by value.
    const Unit kUnits[] = {
        {0x54DF, 2, u'\u4E28'},  // not U+3127
        {0x5537, 2, u'\u4E28'},
        {0x874A, 1, u'\u874A'},  // the character itself
        {0x95E7, 1, u'\u95E7'},
    };
    // The length is asserted before Units()[0] is read, so an empty zhuyin fails cleanly instead
    // of reading out of range.
    for (const Unit& u : kUnits) {
        const WideString zhuyin = data_->GetZhuyin(u.codePoint);
        ASSERT_EQ(zhuyin.Length(), u.length) << Describe(u.codePoint, kZhuyinField);
        EXPECT_EQ(zhuyin.Units()[0], u.first) << Describe(u.codePoint, kZhuyinField);
    }
}

// ü stays ü in the pinyin and becomes V in the key (a u after j, q, x stays
// U); a marked first letter keeps its mark in both capitalised forms.
TEST_F(RubyRowsTest, UmlautAndMarkedCapitals)
{
    // The sort key spells ü as V (LV3, NVE4) while the pinyin keeps ü, and upper-casing keeps the
    // tone mark on the capital (ǍI, LǛ).
    static const RowCase kRows[] = {
        {0x4E00, {"yī", "Yī", "YĪ", "ㄧ", "1", "YI1,01;"}},
        {0x4F0C, {"ài", "Ài", "ÀI", nullptr, nullptr, nullptr}},
        {0x4FA3, {"lǚ", "Lǚ", "LǙ", "ㄌㄩˇ", "8", "LV3,08;"}},
        {0x4FC4, {"é", "É", "É", "ㄜˊ", "9", "E2,09;"}},
        {0x5194, {"xú", nullptr, nullptr, "ㄒㄩˊ", nullptr, "XU2,10;"}},
        {0x52AF, {"zhǔ", "Zhǔ", "ZHǓ", "ㄓㄨˇ", "7", "ZHU3,07;"}},
        {0x54CE, {"āi", "Āi", "ĀI", nullptr, nullptr, nullptr}},
        {0x5594, {nullptr, "Ō", "Ō", nullptr, nullptr, nullptr}},
        {0x55EF, {"ň", "Ň", "Ň", "ㄫˊ", "13", "N3,13;"}},
        {0x5641, {nullptr, "Ě", "Ě", nullptr, nullptr, nullptr}},
        {0x566F, {nullptr, "Ǎi", "ǍI", nullptr, nullptr, nullptr}},
        {0x578F, {nullptr, nullptr, "LǛ", nullptr, nullptr, "LV4,09;"}},
        {0x5973, {"nǚ", nullptr, "NǙ", nullptr, nullptr, "NV3,03;"}},
        {0x5A69, {nullptr, nullptr, "NÜÈ", nullptr, nullptr, "NVE4,11;"}},
        {0x5C61, {"lǚ", "Lǚ", "LǙ", "ㄌㄩˇ", "12", "LV3,12;"}},
        {0x629D, {nullptr, "Ǎo", "ǍO", nullptr, nullptr, nullptr}},
        {0x63A0, {nullptr, nullptr, "LÜÈ", nullptr, nullptr, "LVE4,11;"}},
        {0x65C5, {nullptr, nullptr, nullptr, nullptr, nullptr, "LV3,10;"}},
        {0x6989, {nullptr, nullptr, nullptr, nullptr, nullptr, "JU3,13;"}},
        {0x6B38, {"èi", "Èi", "ÈI", "ㄞ", "11", "EI4,11;"}},
        {0x6FED, {"ǎi", "Ǎi", "ǍI", nullptr, nullptr, nullptr}},
        {0x73B5, {nullptr, "Án", "ÁN", nullptr, "9", "AN2,09;"}},
        {0x7565, {"lüè", nullptr, nullptr, nullptr, nullptr, "LVE4,11;"}},
        {0x778F, {"qióng", nullptr, nullptr, "ㄑㄩㄥˊ", nullptr, "QIONG2,15;"}},
        {0x77BF, {"qú", nullptr, nullptr, "ㄑㄩˊ", nullptr, "QU2,18;"}},
        {0x7BBB, {nullptr, nullptr, "LǛ", nullptr, nullptr, "LV4,15;"}},
        {0x7CAB, {nullptr, "Ér", "ÉR", "·ㄦ", nullptr, nullptr}},
        {0x814C, {"ā", "Ā", "Ā", "ㄧㄢ", nullptr, "A1,12;"}},
        {0x8650, {"nüè", nullptr, "NÜÈ", "ㄋㄩㄝˋ", nullptr, "NVE4,09;"}},
        {0x8651, {"lǜ", nullptr, "LǛ", "ㄌㄩˋ", nullptr, "LV4,10;"}},
        {0x8832, {"juān", nullptr, nullptr, "ㄐㄩㄢ", nullptr, "JUAN1,23;"}},
        {0x8968, {"dùi", "Dùi", "DÙI", "ㄉㄨㄟˋ", "19", "DUI4,19;"}},
        {0x8A31, {"xū", nullptr, nullptr, "ㄒㄩˇ", nullptr, "XU1,11;"}},
        {0x8A80, {"èr", "Èr", "ÈR", "ㄦˋ", "13", "ER4,13;"}},
        {0x8A90, {"é", "É", "É", "ㄜˊ", "14", "E2,14;"}},
        {0x8AE4, {"è", "È", "È", "ㄜˋ", "16", "E4,16;"}},
        {0x8CF9, {nullptr, "Ài", "ÀI", nullptr, nullptr, nullptr}},
        {0x8D8B, {"qū", nullptr, nullptr, "ㄑㄩ", nullptr, "QU1,12;"}},
        {0x8DB0, {nullptr, "Ěr", "ĚR", "·ㄦ", nullptr, "ER3,21;"}},
        {0x92DD, {"lüè", "Lüè", "LÜÈ", nullptr, nullptr, "LVE4,15;"}},
        {0x95AD, {"lǘ", nullptr, "LǗ", nullptr, nullptr, "LV2,14;"}},
        {0x963F, {"ā", "Ā", "Ā", nullptr, nullptr, nullptr}},
        {0x97A5, {nullptr, "Ēng", "ĒNG", nullptr, nullptr, nullptr}},
        {0x9A62, {"lǘ", nullptr, nullptr, nullptr, nullptr, "LV2,26;"}},
        {0x9A74, {"lǘ", nullptr, nullptr, nullptr, nullptr, "LV2,07;"}},
        {0x9D48, {nullptr, "Ě", "Ě", nullptr, nullptr, nullptr}},
        {0x9F43, {nullptr, "È", "È", nullptr, nullptr, nullptr}},
        {0x9F76, {nullptr, "È", "È", nullptr, nullptr, nullptr}},
        {0x9FA5, {"yù", "Yù", "YÙ", "ㄩˋ", "26", "YU4,26;"}},
    };
    // Only the non-null slots are compared.
    ExpectRows(kRows);
}

// No leading zero in the stroke count, always two digits in the key.
TEST_F(RubyRowsTest, StrokeCountsAndTheirTwoDigitKeys)
{
    // Counts range from 2 to 51. The key always pads to two digits, for example "2" becomes
    // ",02;", while the stroke count field keeps no leading zero.
    static const RowCase kRows[] = {
        {0x513E, {nullptr, nullptr, nullptr, nullptr, "24", "NANG4,24;"}},
        {0x52F7, {nullptr, nullptr, nullptr, nullptr, "19", nullptr}},
        {0x52F8, {nullptr, nullptr, nullptr, nullptr, "19", nullptr}},
        {0x52F9, {nullptr, nullptr, nullptr, nullptr, "2", "BAO1,02;"}},
        {0x5315, {nullptr, nullptr, nullptr, nullptr, "2", "BI3,02;"}},
        {0x53B5, {nullptr, nullptr, nullptr, nullptr, "30", "YUAN2,30;"}},
        {0x56D6, {nullptr, nullptr, nullptr, nullptr, "28", "LUO2,28;"}},
        {0x56D7, {nullptr, nullptr, nullptr, nullptr, "3", "WEI2,03;"}},
        {0x58EA, {nullptr, nullptr, nullptr, nullptr, "25", "WAN1,25;"}},
        {0x5C0F, {nullptr, nullptr, nullptr, nullptr, "3", nullptr}},
        {0x5EF3, {nullptr, nullptr, nullptr, nullptr, "25", "TING1,25;"}},
        {0x5EF4, {nullptr, nullptr, nullptr, nullptr, "2", "YIN3,02;"}},
        {0x624C, {nullptr, nullptr, nullptr, nullptr, "3", "SHOU3,03;"}},
        {0x6587, {nullptr, nullptr, nullptr, nullptr, "4", nullptr}},
        {0x65B8, {nullptr, nullptr, nullptr, nullptr, "25", nullptr}},
        {0x66EF, {nullptr, nullptr, nullptr, nullptr, "25", nullptr}},
        {0x6B1E, {nullptr, nullptr, nullptr, nullptr, "28", "LING2,28;"}},
        {0x6C14, {nullptr, nullptr, nullptr, nullptr, "4", "QI4,04;"}},
        {0x6C35, {nullptr, nullptr, nullptr, nullptr, "3", "SHUI3,03;"}},
        {0x7229, {nullptr, nullptr, nullptr, nullptr, "33", "YU4,33;"}},
        {0x72AD, {nullptr, nullptr, nullptr, nullptr, "3", "QUAN3,03;"}},
        {0x738B, {nullptr, nullptr, nullptr, nullptr, "4", "WANG2,04;"}},
        {0x7675, {nullptr, nullptr, nullptr, nullptr, "30", "LUAN2,30;"}},
        {0x7783, {nullptr, nullptr, nullptr, nullptr, "14", nullptr}},
        {0x7784, {nullptr, nullptr, nullptr, nullptr, "13", "MIAO2,13;"}},
        {0x7785, {nullptr, nullptr, nullptr, nullptr, "14", nullptr}},
        {0x793B, {nullptr, nullptr, nullptr, nullptr, "4", "SHI4,04;"}},
        {0x79B8, {nullptr, nullptr, nullptr, nullptr, "4", "ROU2,04;"}},
        {0x7C72, {nullptr, nullptr, nullptr, nullptr, "32", "YU4,32;"}},
        {0x7E9E, {nullptr, nullptr, nullptr, nullptr, "29", nullptr}},
        {0x7E9F, {nullptr, nullptr, nullptr, nullptr, "3", "SI1,03;"}},
        {0x8279, {nullptr, nullptr, nullptr, nullptr, "3", "AO3,03;"}},
        {0x864B, {nullptr, nullptr, nullptr, nullptr, "29", "MEN2,29;"}},
        {0x864D, {nullptr, nullptr, nullptr, nullptr, "6", "HU1,06;"}},
        {0x866B, {nullptr, nullptr, nullptr, nullptr, "6", "CHONG2,06;"}},
        {0x883D, {nullptr, nullptr, nullptr, nullptr, "27", nullptr}},
        {0x883E, {nullptr, nullptr, nullptr, nullptr, "27", nullptr}},
        {0x883F, {nullptr, nullptr, nullptr, nullptr, "27", nullptr}},
        {0x8864, {nullptr, nullptr, nullptr, nullptr, "5", "YI1,05;"}},
        {0x897D, {nullptr, nullptr, nullptr, nullptr, "25", "LAN2,25;"}},
        {0x89C1, {nullptr, nullptr, nullptr, nullptr, "4", "JIAN4,04;"}},
        {0x8B9F, {nullptr, nullptr, nullptr, nullptr, "29", "DU2,29;"}},
        {0x8BA0, {nullptr, nullptr, nullptr, nullptr, "2", "YAN2,02;"}},
        {0x8C9D, {nullptr, nullptr, nullptr, nullptr, "7", "BEI4,07;"}},
        {0x8D1C, {nullptr, nullptr, nullptr, nullptr, "24", nullptr}},
        {0x8D1D, {nullptr, nullptr, nullptr, nullptr, "4", "BEI4,04;"}},
        {0x8D70, {"zǒu", nullptr, nullptr, "ㄗㄡˇ", "7", "ZOU3,07;"}},
        {0x8D71, {"zǒu", nullptr, nullptr, "ㄗㄡˇ", "6", "ZOU3,06;"}},
        {0x8F65, {nullptr, nullptr, nullptr, nullptr, "26", nullptr}},
        {0x8F66, {nullptr, nullptr, nullptr, nullptr, "4", "CHE1,04;"}},
        {0x8FB6, {nullptr, nullptr, nullptr, nullptr, "3", "CHUO4,03;"}},
        {0x91C3, {"shī", nullptr, nullptr, "ㄕ", "26", nullptr}},
        {0x9483, {nullptr, nullptr, nullptr, nullptr, "29", nullptr}},
        {0x961D, {nullptr, nullptr, nullptr, nullptr, nullptr, "FU3,02;"}},
        {0x9750, {nullptr, nullptr, nullptr, nullptr, "39", "BING4,39;"}},
        {0x9963, {nullptr, nullptr, nullptr, nullptr, "3", "SHI2,03;"}},
        {0x9F49, {nullptr, nullptr, nullptr, nullptr, "36", nullptr}},
        {0x9F98, {nullptr, nullptr, nullptr, nullptr, "51", "DA2,51;"}},
        {0x9F99, {nullptr, nullptr, nullptr, nullptr, "5", "LONG2,05;"}},
    };
    // Compares only the listed stroke counts and keys.
    ExpectRows(kRows);

    // Ten code points with a one-stroke count, the smallest, where the key must still carry two
    // digits.
    for (uint32_t c : {0x4E00u, 0x4E28u, 0x4E36u, 0x4E3Fu, 0x4E40u, 0x4E41u, 0x4E59u, 0x4E5Au, 0x4E5Bu, 0x4E85u}) {
        EXPECT_EQ(Get(c, kStrokeCountField), "1") << Describe(c, kStrokeCountField);
        // If the key had fewer than four bytes, size() - 4 would wrap around and substr would
        // throw std::out_of_range, failing the test.
        const std::string key = Get(c, kSortKeyField);
        // The last four bytes of the key must be the padded count and its terminator, for example
        // "YI1,01;" ends in ",01;".
        EXPECT_EQ(key.substr(key.size() - 4), ",01;") << Describe(c, kSortKeyField);
    }
}

// The key's letters and tone digit come from the pinyin, whatever the zhuyin
// says; U+5462 alone departs from its own pinyin.
TEST_F(RubyRowsTest, SortKeyFollowsThePinyin)
{
    // Each case pairs a zhuyin whose tone or letters differ from the pinyin with a key that
    // matches the pinyin. U+5462 is the exception: pinyin "ne" but key "NI2".
    static const RowCase kRows[] = {
        {0x536C, {"yǎng", nullptr, nullptr, "ㄤˊ", nullptr, "YANG3,04;"}},
        {0x5377, {"juàn", nullptr, nullptr, "ㄐㄩㄢˇ", nullptr, "JUAN4,08;"}},
        {0x5427, {"bā", nullptr, nullptr, "·ㄅㄚ", nullptr, "BA1,07;"}},
        {0x5462, {"ne", "Ne", "NE", "ㄋㄜ", "8", "NI2,08;"}},
        {0x5464, {"líng", nullptr, nullptr, "ㄌㄧㄥˋ", nullptr, "LING2,08;"}},
        {0x5494, {"kǎ", nullptr, nullptr, "ㄎㄚ", nullptr, "KA3,08;"}},
        {0x54A7, {"liě", nullptr, nullptr, "·ㄌㄧㄝ", nullptr, "LIE3,09;"}},
        {0x54BD, {"yān", nullptr, nullptr, "ㄧㄢˋ", nullptr, "YAN1,09;"}},
        {0x5641, {"ě", nullptr, nullptr, "ㄜˋ", nullptr, "E3,15;"}},
        {0x5691, {"xūn", nullptr, nullptr, "·ㄒㄩㄣ", nullptr, "XUN1,17;"}},
        {0x56E4, {"dùn", nullptr, nullptr, "ㄊㄨㄣˊ", nullptr, "DUN4,07;"}},
        {0x5738, {nullptr, nullptr, nullptr, "·ㄕㄢ", nullptr, "SHAN1,06;"}},
        {0x573A, {nullptr, nullptr, nullptr, "ㄔㄤˇ", nullptr, "CHANG2,06;"}},
        {0x5807, {nullptr, nullptr, nullptr, "ㄐㄧㄣˇ", nullptr, "JIN1,11;"}},
        {0x5DEE, {"chà", nullptr, nullptr, "ㄔㄚ", nullptr, "CHA4,09;"}},
        {0x6597, {nullptr, nullptr, nullptr, "ㄉㄡˋ", nullptr, "DOU3,04;"}},
        {0x6872, {"bó", nullptr, nullptr, "·ㄆㄛ", nullptr, "BO2,11;"}},
        {0x779C, {"lóu", nullptr, nullptr, "ㄌㄡ", nullptr, "LOU2,16;"}},
        {0x77C7, {"mēng", nullptr, "MĒNG", "ㄇㄥˊ", nullptr, "MENG1,18;"}},
        {0x77CB, {"lěi", nullptr, nullptr, "·ㄌㄟ", nullptr, "LEI3,19;"}},
        {0x783D, {"yòng", nullptr, nullptr, "·ㄩㄥ", nullptr, "YONG4,10;"}},
        {0x7859, {"wéi", nullptr, nullptr, "ㄨㄟˋ", nullptr, "WEI2,11;"}},
        {0x7CEC, {"shǔ", nullptr, nullptr, "·ㄕㄨ", nullptr, "SHU3,19;"}},
        {0x8655, {"chǔ", nullptr, nullptr, nullptr, nullptr, "CHU3,11;"}},
        {0x884C, {"háng", nullptr, nullptr, "ㄒㄧㄥˊ", nullptr, "HANG2,06;"}},
        {0x8893, {"jù", nullptr, nullptr, "ㄐㄧㄝ", nullptr, "JU4,10;"}},
        {0x8954, {nullptr, nullptr, nullptr, "·ㄇㄢ", nullptr, "MAN3,16;"}},
        {0x8D32, {"bì", nullptr, nullptr, "ㄅㄣ", nullptr, "BI4,09;"}},
        {0x9550, {"gǎo", nullptr, nullptr, "ㄏㄠˋ", nullptr, "GAO3,15;"}},
        {0x95F7, {"mèn", nullptr, nullptr, "ㄇㄣ", nullptr, "MEN4,07;"}},
        {0x9619, {"quē", nullptr, nullptr, "ㄑㄩㄝˋ", nullptr, "QUE1,13;"}},
        {0x9674, {"pī", nullptr, nullptr, "ㄆㄧˊ", nullptr, "PI1,10;"}},
        {0x9748, {"lìng", nullptr, nullptr, "ㄌㄧㄥˊ", nullptr, "LING4,24;"}},
    };
    // Only the listed fields are compared.
    ExpectRows(kRows);
}

// Equal rows at different code points are each stored in full.
TEST_F(RubyRowsTest, EqualRowsStandAtBothCodePoints)
{
    // Pairs of neighbouring code points with identical rows; each must be stored and returned at
    // both positions.
    static const RowCase kRows[] = {
        {0x706B, {"huǒ", "Huǒ", "HUǑ", "ㄏㄨㄛˇ", "4", "HUO3,04;"}},
        {0x706C, {"huǒ", "Huǒ", "HUǑ", "ㄏㄨㄛˇ", "4", "HUO3,04;"}},
        {0x76B8, {"jūn", "Jūn", "JŪN", "ㄐㄩㄣ", "14", "JUN1,14;"}},
        {0x76B9, {"jūn", "Jūn", "JŪN", "ㄐㄩㄣ", "14", "JUN1,14;"}},
        {0x7CE3, {"sǎn", "Sǎn", "SǍN", "ㄙㄢˇ", "18", "SAN3,18;"}},
        {0x7CE4, {"sǎn", "Sǎn", "SǍN", "ㄙㄢˇ", "18", "SAN3,18;"}},
        {0x8A00, {"yán", "Yán", "YÁN", "ㄧㄢˊ", "7", "YAN2,07;"}},
        {0x8A01, {"yán", "Yán", "YÁN", "ㄧㄢˊ", "7", "YAN2,07;"}},
        {0x8A32, {"yì", "Yì", "YÌ", "ㄧˋ", "11", "YI4,11;"}},
        {0x8A33, {"yì", "Yì", "YÌ", "ㄧˋ", "11", "YI4,11;"}},
    };
    // Checks the pairs' full contents against fixed text.
    ExpectRows(kRows);

    // More pairs, some far apart (U+86B8 and U+86CE), whose rows are only compared with each
    // other, not with fixed text.
    const uint32_t kPairs[][2] = {
        {0x6126, 0x6127}, {0x706B, 0x706C}, {0x76B8, 0x76B9}, {0x7CE3, 0x7CE4}, {0x8203, 0x8204},
        {0x86B8, 0x86CE}, {0x8A00, 0x8A01}, {0x8A32, 0x8A33}, {0x8AAA, 0x8AAC}, {0x8AC1, 0x8AD1},
        {0x8AD9, 0x8AE3}, {0x8ADF, 0x8AE1},
    };
    // Compares every field of both code points, so a difference in any single field of a pair
    // fails.
    for (const auto& pair : kPairs)
        for (uint32_t f = 0; f < kRubyFieldsPerRow; ++f)
            EXPECT_EQ(Get(pair[0], f), Get(pair[1], f)) << Describe(pair[0], f) << " and " << Describe(pair[1], f);
}

// Swaps a table of its own into the suite's object for the builders to append
// to, and puts the complete one back.
class ScratchTable
{
public:
    // Records the suite's table before replacing it, so the destructor can put it back. Reserve
    // sizes the scratch table in advance for the builders' appends.
    ScratchTable(Rubydata* data, uint32_t capacity) : data_(data), saved_(data->table)
    {
        data_->table = RubyTable::New();
        data_->table->Reserve(capacity);
    }
    // Runs even when an ASSERT returns early from a test body, so the complete table is always
    // restored before SetUp of the next test checks it.
    ~ScratchTable()
    {
        // The scratch table is deleted before the pointer is restored, so whatever strings a
        // builder appended are released with it.
        RubyTable::Delete(data_->table);
        data_->table = saved_;
    }
    // Copying is deleted; two copies would each delete the same scratch table and restore the
    // pointer twice.
    ScratchTable(const ScratchTable&) = delete;
    ScratchTable& operator=(const ScratchTable&) = delete;

    // Gives the test the scratch table currently installed in data_.
    RubyTable* operator->() const { return data_->table; }
    // The suite's complete table, put aside.
    const RubyTable& Complete() const { return *saved_; }

private:
    // The suite's object, whose table pointer is swapped.
    Rubydata* data_;
    // The complete table, set aside for the lifetime of the ScratchTable.
    RubyTable* saved_;
};

// A builder neither reads nor checks the table's count: it appends its strings
// after whatever is there, in any order of calls.
TEST_F(RubyRowsTest, BuildersAppendAfterWhateverTheTableHolds)
{
    // Live strings before the scratch table exists, the baseline for both checks below.
    const int64_t liveBefore = standin::GetCounters().liveStrings;
    {
        // Reserves 2000 entries, more than the 1217 this test appends.
        ScratchTable table(data_, 2000);
        // Five placeholders, so the builders start at index 5 rather than 0.
        for (int i = 0; i < 5; ++i)
            table->Append(WideString("x", WideString::kWholeNarrowText));

        // Called out of table order, so nothing may depend on which builder ran before it.
        AppendRubyRows8640(data_);
        // 5 placeholders plus the builder's 600 strings (100 rows of 6) make 605.
        ASSERT_EQ(table->elementCount, 605u);
        EXPECT_EQ(table->data[5].ToUtf8(), "jī");
        EXPECT_EQ(table->data[604].ToUtf8(), "GONG1,10;");

        // Appends a block of lower code points after a higher one, still at the end of the table.
        AppendRubyRows52B0(data_);
        // 605 + 600 = 1205.
        ASSERT_EQ(table->elementCount, 1205u);
        EXPECT_EQ(table->data[605].ToUtf8(), "miǎo");
        EXPECT_EQ(table->data[1204].ToUtf8(), "JIU4,11;");

        // The last builder appends two rows only.
        AppendRubyRows9FA4(data_);
        // 1205 + 12 (two rows of 6) = 1217.
        ASSERT_EQ(table->elementCount, 1217u);
        const char* const kLastRows[] = {"xié", "Xié", "XIÉ", "ㄒㄧㄝˊ", "26", "XIE2,26;", "yù", "Yù", "YÙ", "ㄩˋ", "26", "YU4,26;"};
        // The 12 strings occupy indices 1205 to 1216, in field order within each row.
        for (uint32_t i = 0; i < 12; ++i)
            EXPECT_EQ(table->data[1205 + i].ToUtf8(), kLastRows[i]) << "string " << 1205 + i;
        // The placeholders survive every append unchanged.
        EXPECT_EQ(table->data[4].ToUtf8(), "x");
        // The live count grows by exactly the number of strings in the table (5 + 600 + 600 + 12),
        // so the builders leave no live temporaries.
        EXPECT_EQ(standin::GetCounters().liveStrings - liveBefore, 1217);
    }
    // Deleting the scratch table freed every string, placeholders included.
    EXPECT_EQ(standin::GetCounters().liveStrings, liveBefore);
}

// A string that fails at field f of the builder's row k: the table holds the
// 6k + f strings before it, the same as in a complete table, no temporary is
// left alive and no later string is made.
TEST_F(RubyRowsTest, AFailingStringEndsTheBuilderThere)
{
    // Which operation is made to throw: making a string, or copying it into the table.
    enum Failure { kConstruction, kCopy };
    struct Case
    {
        // The builder under test, called with the suite's object.
        void (*builder)(Rubydata*);
        // The builder's first code point, used to find its strings in the complete table and to
        // name it in the trace.
        uint32_t firstCodePoint;
        // Row within the builder, counted from 0.
        uint32_t row;
        // Field within that row at which the failure happens.
        uint32_t field;
        // Selects which counter FailString...At arms.
        Failure failure;
        // Checked only where set. "DĀNG" is field 2 of U+94DB, the string just before that row's
        // failing zhuyin.
        const char* last;  // the last string left in the table, where known
    };
    // For example, AppendRubyRows524C at row 99, field 5 gives before = 6 × 99 + 5 = 599: the
    // builder's 600th string, its last, fails.
    const Case kCases[] = {
        // The first block: rows 0, 600 and 1,199 of the table.
        {AppendRubyRows4E00, 0x4E00, 0, 0, kConstruction, nullptr},
        {AppendRubyRows4E00, 0x4E00, 0, 0, kCopy, nullptr},
        {AppendRubyRows4E00, 0x4E00, 0, 5, kConstruction, nullptr},
        {AppendRubyRows5058, 0x5058, 0, 3, kConstruction, nullptr},
        {AppendRubyRows5058, 0x5058, 0, 3, kCopy, nullptr},
        {AppendRubyRows524C, 0x524C, 99, 5, kConstruction, nullptr},
        {AppendRubyRows524C, 0x524C, 99, 5, kCopy, nullptr},
        // Later blocks, down to the short last builder.
        {AppendRubyRows5C10, 0x5C10, 10, 3, kCopy, nullptr},
        {AppendRubyRows94B4, 0x94B4, 0x94DB - 0x94B4, 0, kCopy, nullptr},
        {AppendRubyRows94B4, 0x94B4, 0x94DB - 0x94B4, 3, kConstruction, "DĀNG"},
        {AppendRubyRows9838, 0x9838, 0, 0, kCopy, nullptr},
        {AppendRubyRows9FA4, 0x9FA4, 1, 5, kCopy, nullptr},
    };
    // Each case builds a fresh scratch table, so cases do not see each other's strings.
    for (const Case& c : kCases) {
        // Big enough for "AppendRubyRows" plus up to eight hex digits.
        char builder[32];
        std::snprintf(builder, sizeof builder, "AppendRubyRows%04X", static_cast<unsigned>(c.firstCodePoint));
        // Attaches the builder, row, field and failure kind to every failure within this
        // iteration.
        SCOPED_TRACE(std::string(builder) + " row " + std::to_string(c.row) + " field " + std::to_string(c.field) +
                     (c.failure == kCopy ? ", copy" : ", construction"));
        // Declared inside the loop, so it is destroyed and the complete table restored at the end
        // of each case.
        ScratchTable table(data_, 600);
        // Strings completed before the failure. For the U+94B4 case at row 39, field 3: 6 × 39 + 3
        // = 237.
        const uint32_t before = 6 * c.row + c.field;
        // A snapshot of the counters; all checks below use differences from it.
        const auto start = standin::GetCounters();
        // The count is armed at before + 1, so exactly one string fails and before strings have
        // gone through.
        if (c.failure == kCopy)
            standin::FailStringCopyAt(before + 1);
        else
            standin::FailStringConstructionAt(before + 1);
        // The builder must let the std::bad_alloc through rather than catch it.
        EXPECT_THROW(c.builder(data_), std::bad_alloc);
        // Disarmed straight away, so the ScratchTable and later cases run with normal strings.
        standin::DisarmFaults();
        // Read after disarming, but before the scratch table is deleted.
        const auto end = standin::GetCounters();

        // Exactly the strings before the failing one are in the table: no partial row is rolled
        // back, and nothing after it was added.
        ASSERT_EQ(table->elementCount, before);
        // Live strings equal the table's count, so the failing string and any temporaries have
        // been destroyed.
        EXPECT_EQ(end.liveStrings - start.liveStrings, static_cast<int64_t>(before)) << "a temporary is alive";
        // One construction per stored string plus the failing one: the builder stops at the throw.
        EXPECT_EQ(end.stringConstructions - start.stringConstructions, before + 1);
        // A construction failure never reaches its copy, so copies equal before. A copy failure
        // counts the failing attempt, giving before + 1.
        EXPECT_EQ(end.stringCopies - start.stringCopies, c.failure == kCopy ? before + 1 : before);
        // Start of this builder's strings in the complete table. For example, U+5058 is 0x258 =
        // 600 rows past U+4E00, which gives offset 3600.
        const uint32_t offset = (c.firstCodePoint - kRubyFirstCodePoint) * kRubyFieldsPerRow;
        // Every string that survived matches the complete table at the same position, so the
        // builder appended the same strings in the same order up to the failure.
        for (uint32_t i = 0; i < before; ++i)
            ASSERT_EQ(table->data[i], table.Complete().data[offset + i]) << "string " << offset + i;
        // Spot-checks the text of the last string kept, for the cases that give one.
        if (c.last != nullptr) {
            EXPECT_EQ(table->data[before - 1].ToUtf8(), c.last);
        }
    }
}

} // namespace
