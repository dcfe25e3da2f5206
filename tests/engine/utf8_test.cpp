#include "zip/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::zip {
namespace {

bool valid_alone(const std::string& text) {
    return is_valid_utf8(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Whether text is valid, checked to be the same answer with ASCII before and
// after it: ASCII is passed over eight bytes at a time, so every case is tried
// at every position within those eight bytes and across their boundaries.
bool valid(const std::string& text) {
    const bool alone = valid_alone(text);
    for (std::size_t before = 0; before <= 17; ++before) {
        for (const std::size_t after : {0U, 1U, 9U}) {
            const std::string padded = std::string(before, 'a') + text + std::string(after, 'z');
            EXPECT_EQ(valid_alone(padded), alone)
                << before << " bytes before, " << after << " after";
        }
    }
    return alone;
}

TEST(Utf8, AcceptsWellFormedText) {
    for (const std::string& text : {
             std::string(""),
             std::string("plain/ascii.txt"),
             std::string("\0", 1),
             std::string("\x7f"),
             std::string("\xc2\x80"),          // U+0080, the first two-byte form
             std::string("caf\xc3\xa9"),       // é
             std::string("\xdf\xbf"),          // U+07FF
             std::string("\xe0\xa0\x80"),      // U+0800, the first three-byte form
             std::string("\xe2\x82\xac"),      // €
             std::string("\xed\x9f\xbf"),      // U+D7FF, just below the surrogates
             std::string("\xee\x80\x80"),      // U+E000, just above them
             std::string("\xef\xbf\xbf"),      // U+FFFF
             std::string("\xf0\x90\x80\x80"),  // U+10000, the first four-byte form
             std::string("\xf0\x9f\x98\x80"),  // 😀
             std::string("\xf4\x8f\xbf\xbf"),  // U+10FFFF, the last code point
         }) {
        EXPECT_TRUE(valid(text)) << testing::PrintToString(text);
    }
}

TEST(Utf8, RefusesIllFormedText) {
    for (const std::string& text : {
             std::string("\x80"),              // continuation without a lead
             std::string("\xbf"),
             std::string("\xc0\x80"),          // overlong NUL
             std::string("\xc1\xbf"),          // overlong U+007F
             std::string("\xe0\x80\x80"),      // overlong three-byte forms
             std::string("\xe0\x9f\xbf"),
             std::string("\xf0\x80\x80\x80"),  // overlong four-byte forms
             std::string("\xf0\x8f\xbf\xbf"),
             std::string("\xed\xa0\x80"),      // U+D800, a surrogate
             std::string("\xed\xbf\xbf"),      // U+DFFF
             std::string("\xf4\x90\x80\x80"),  // U+110000
             std::string("\xf5\x80\x80\x80"),
             std::string("\xff"),
             std::string("\xc3"),              // cut short
             std::string("\xe2\x82"),
             std::string("\xf0\x9f\x98"),
             std::string("\xe2\x28\xa1"),      // bad continuation
             std::string("\xf0\x9f\x28\x80"),
             std::string("\x81"
                         "ber.txt"),       // a code page 437 name
             std::string("ok\xc3"),            // good text, then a cut-short sequence
         }) {
        EXPECT_FALSE(valid(text)) << testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace vantrel::zip
