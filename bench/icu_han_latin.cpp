// The peer of `quarvel-host --all` for the speed comparison: ICU's Han-Latin
// transliterator giving the pinyin alone of every code point U+4E00..U+9FA5,
// one line each, `U+XXXX<TAB>pinyin`.

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cstdio>
#include <memory>
#include <string>

int main()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> hanLatin(
        icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !hanLatin) {
        std::fprintf(stderr, "icu_han_latin: cannot create Han-Latin: %s\n", u_errorName(status));
        return 2;
    }
    std::string utf8;
    for (UChar32 c = 0x4E00; c <= 0x9FA5; ++c) {
        icu::UnicodeString text(c);
        hanLatin->transliterate(text);
        utf8.clear();
        text.toUTF8String(utf8);
        std::printf("U+%04X\t%s\n", static_cast<unsigned>(c), utf8.c_str());
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
}
