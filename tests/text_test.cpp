// SPDX-License-Identifier: MIT
#include "StorageTypes/Text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

namespace StorageTypes {
namespace {

using namespace std::literals;

// A text holds its own bytes: after every way of making or changing one, it
// must read back exactly what it was given, while what it was given is gone.
struct ContentCase {
    const char* name;
    std::string bytes;
};

class TextContent : public testing::TestWithParam<ContentCase> {};

TEST_P(TextContent, IsACopyOfWhatItWasGiven) {
    std::string given = GetParam().bytes;
    const std::string expected = given;

    Text made(given);
    Text assigned;
    assigned = given;
    given.assign(given.size(), '-');  // Whatever it was given changes...
    given.shrink_to_fit();
    Text copied(made);
    Text copyAssigned("something to replace");
    copyAssigned = copied;
    made = "changed after it was copied";  // ...and so does what it was copied from.

    for (const Text* text : {&assigned, &copied, &copyAssigned}) {
        EXPECT_EQ(std::string_view(*text), expected);
        EXPECT_EQ(std::string_view(*text).size(), expected.size());
    }
    EXPECT_EQ(made, "changed after it was copied");
}

INSTANTIATE_TEST_SUITE_P(Bytes, TextContent,
                         testing::Values(ContentCase{"Empty", ""}, ContentCase{"OneByte", "x"},
                                         ContentCase{"OnlyANul", "\0"s},
                                         ContentCase{"NulsAround", "\0a\0b\0"s},
                                         ContentCase{"InvalidUtf8", "\xff\xfe\xc3("},
                                         // Held in the text itself, and one byte past it.
                                         ContentCase{"Sixteen", std::string(16, 's')},
                                         ContentCase{"Seventeen", std::string(16, 's') + "\0"s},
                                         ContentCase{"Large", std::string(1 << 20, 'x') + "end"}),
                         [](const testing::TestParamInfo<ContentCase>& param) {
                             return param.param.name;
                         });

TEST(Text, TakesACStringUpToItsNul) {
    char key[] = "sv=2022&sig=abc";
    Text text;
    text = key;
    // cppcheck-suppress unreadVariable
    key[0] = '-';
    EXPECT_EQ(text, "sv=2022&sig=abc");
    EXPECT_EQ(Text(""), Text());
}

// Assigned from its own bytes, or a part of them, a text must not read them
// after letting them go.
TEST(Text, IsAssignedFromItselfOrAPartOfItself) {
    for (const std::string_view whole : {"the whole of it", "the whole of it, held in memory"}) {
        Text text(whole);
        const Text& same = text;
        text = same;
        EXPECT_EQ(text, whole);
        text = std::string_view(text).substr(4);
        EXPECT_EQ(text, whole.substr(4));
        text = std::string_view(text).substr(0, 5);
        EXPECT_EQ(text, "whole");
        text = std::string_view(text).substr(0, 0);
        EXPECT_EQ(text, "");
    }
}

// A move takes the bytes where they are and leaves an empty text, which can be
// used again; a text moved onto itself keeps its bytes.
TEST(Text, MovesLeaveAnEmptyTextBehind) {
    Text from("moved, and longer than what a text holds in itself");
    const char* bytes = std::string_view(from).data();
    Text to(std::move(from));
    EXPECT_EQ(std::string_view(to).data(), bytes);
    EXPECT_EQ(to, "moved, and longer than what a text holds in itself");
    // cppcheck-suppress accessMoved
    EXPECT_EQ(from, "");  // NOLINT(bugprone-use-after-move): what a move leaves is the point

    for (const std::string_view again : {"short", "long enough to be held in memory of its own"}) {
        from = again;  // NOLINT(bugprone-use-after-move)
        to = std::move(from);
        EXPECT_EQ(to, again);
        // cppcheck-suppress accessMoved
        EXPECT_EQ(from, "");  // NOLINT(bugprone-use-after-move)
        Text& alias = to;
        to = std::move(alias);
        EXPECT_EQ(to, again);
        Text constructed(std::move(to));
        EXPECT_EQ(constructed, again);
        // cppcheck-suppress accessMoved
        EXPECT_EQ(to, "");  // NOLINT(bugprone-use-after-move)
    }
}

// Empty and short texts, however made, hold their bytes in the object itself:
// making one can never fail, and a failure's short message costs no malloc.
TEST(Text, EmptyOrShortHoldsNoMemoryOfItsOwn) {
    Text moved("x");
    const Text taker(std::move(moved));
    const Text empty;
    const Text fromEmpty("");
    const Text fromNothing{std::string_view()};
    const Text shortest("sixteen bytes ok");
    // NOLINTBEGIN(bugprone-use-after-move): what a move leaves is the point
    // cppcheck-suppress accessMoved
    const std::array<const Text*, 5> texts = {&empty, &fromEmpty, &fromNothing, &moved, &shortest};
    // NOLINTEND(bugprone-use-after-move)
    for (const Text* text : texts) {
        const auto* bytes = static_cast<const void*>(std::string_view(*text).data());
        // std::less orders unrelated pointers too, where < leaves it unspecified.
        const std::less<> before;
        EXPECT_TRUE(!before(bytes, text) && before(bytes, text + 1));
    }
    EXPECT_EQ(taker, "x");
    static_assert(std::is_nothrow_default_constructible_v<Text>);
    static_assert(std::is_nothrow_move_constructible_v<Text>);
    static_assert(std::is_nothrow_move_assignable_v<Text>);
}

// Texts order as their bytes do, a NUL no end, whether compared with another
// text or with a string_view.
TEST(Text, ComparesByteForByte) {
    struct Pair {
        std::string_view less;
        std::string_view more;
    };
    const std::array<Pair, 5> pairs = {{
        {.less = "", .more = "\0"sv},
        {.less = "a", .more = "a\0"sv},
        {.less = "a\0b"sv, .more = "a\0c"sv},
        {.less = "ab", .more = "b"},
        {.less = "\x7f", .more = "\x80"},
    }};
    for (const Pair& pair : pairs) {
        const Text less(pair.less);
        const Text more(pair.more);
        EXPECT_TRUE(less < more && more > less && less != more);
        EXPECT_TRUE(less < pair.more && more > pair.less && less != pair.more);
        EXPECT_TRUE(less == Text(pair.less) && less == pair.less);
    }
}

// Out of memory, a text ends the process as every allocation does: one line
// on standard error, status 1.
TEST(TextDeathTest, OutOfMemoryEndsTheProcessWithOneLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's malloc reports a failed allocation itself";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer's malloc reports a failed allocation itself";
#endif
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Longer than any allocation can be; never read, since none is made.
    const std::string_view tooLong("x", static_cast<std::size_t>(PTRDIFF_MAX) + 1);
    EXPECT_EXIT(Text{tooLong}, testing::ExitedWithCode(1), "^uploader: out of memory\n$");
}

}  // namespace
}  // namespace StorageTypes
