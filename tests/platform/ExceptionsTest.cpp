/*
 * Checks how error messages are put together and what the exception types report about themselves.
 * FormatMessage fills the placeholders and brings arguments to valid UTF-8, reading them as
 * windows-1251 when they are not. RaisePlatform picks a text and an error code by message id and
 * throws the result. What and Describe are tested apart, because Describe puts the place of a
 * parse error in front of the message.
 */
#include "lattica/platform/Exceptions.h"

#include "lattica/platform/CodePage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace lattica {
namespace {

struct FormatCase {
    const char* name;
    std::string_view format;
    std::vector<std::string_view> args;
    std::string_view expected;
};

// Precondition: a case has no more than three arguments. The default branch reads exactly three,
// so a fourth would be silently dropped.
std::string Format(std::string_view format, const std::vector<std::string_view>& args) {
    // initializer_list cannot be built from a vector; the messages take at most three.
    switch (args.size()) {
    case 0:
        return FormatMessage(format, {});
    case 1:
        return FormatMessage(format, {args[0]});
    case 2:
        return FormatMessage(format, {args[0], args[1]});
    default:
        return FormatMessage(format, {args[0], args[1], args[2]});
    }
}

TEST(FormatMessage, FillsPlaceholdersInOrder) {
    // The format is gone through once, so an argument that itself contains "%s%%" comes out
    // untouched. An unknown placeholder is copied and uses up no argument: in "%x %s" the single
    // argument still goes to "%s". Too few arguments leave the placeholder visible, and surplus
    // ones are ignored.
    const FormatCase cases[] = {
        {"NoPlaceholders", "plain", {}, "plain"},
        {"Strings", "%s and %s", {"a", "b"}, "a and b"},
        {"CharAndNumber", "\"%c\" at %d", {">", "12"}, "\">\" at 12"},
        {"Percent", "100%% of %s", {"x"}, "100% of x"},
        {"MissingArgumentStays", "%s, %s", {"a"}, "a, %s"},
        {"ExtraArgumentsIgnored", "%s", {"a", "b"}, "a"},
        {"UnknownPlaceholderStays", "%x %s", {"a"}, "%x a"},
        {"TrailingPercent", "50%", {}, "50%"},
        {"ArgumentNotExpanded", "[%s]", {"%s%%"}, "[%s%%]"},
        {"EmptyArgument", "'%s'", {""}, "''"},
        {"Utf8ArgumentKept", "«%s»", {"Привет"}, "«Привет»"},
        {"Cp1251ArgumentConverted", "\"%s\"", {"\xCF\xF0\xE8\xE2\xE5\xF2"}, "\"Привет\""},
        {"ZeroByteInArgument", "%s", {std::string_view("a\0b", 3)}, std::string_view("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Format(c.format, c.args), c.expected);
    }
}

TEST(FormatMessage, ResultIsAlwaysValidUtf8) {
    // Every single byte as an argument, including the lone 0x98.
    for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        // The view covers one byte that has no terminator, so the zero byte is tested as a real
        // argument as well. From 0x80 up a lone byte is not valid UTF-8 and has to be converted.
        std::string text = FormatMessage("<%s>", {std::string_view(&byte, 1)});
        EXPECT_TRUE(IsValidUtf8(text)) << b;
    }
    // A mixture of UTF-8 and windows-1251 is read as windows-1251 as a whole.
    EXPECT_EQ(FormatMessage("%s", {"\xD0\x9F\xC0"}), "РџА");
}

TEST(Exception, IsARuntimeErrorWithValidUtf8Text) {
    try {
        // These are the windows-1251 bytes of the expected word. Catching by std::runtime_error
        // shows that generic handlers also receive the converted text.
        throw Exception("\xCE\xF8\xE8\xE1\xEA\xE0");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Ошибка");
    }
    EXPECT_STREQ(Exception("Ошибка").what(), "Ошибка");
    EXPECT_STREQ(ParseError(ErrorCode::Generic, "\xCE\xF8", 1, 1, 2).what(), "Ош");
}

TEST(Exception, MadeFromAMessageAloneHasTheGenericCode) {
    const Exception e("plain");
    EXPECT_EQ(e.Code(), ErrorCode::Generic);
    EXPECT_EQ(e.Describe(), "plain");
}

TEST(Exception, DescribeNamesThePlaceOfAParseError) {
    // The numbers are offset, line and column. With a line known, Describe names line and column
    // and leaves out offset 57; what stays the bare message.
    const ParseError text(ErrorCode::CharExpected, "Ожидается \">\"", 57, 4, 21);
    EXPECT_EQ(text.Describe(), "line 4, column 21: Ожидается \">\"");
    EXPECT_STREQ(text.what(), "Ожидается \">\"");
    // Without line and column, which then read 0, Describe falls back to the offset.
    const ParseError image(ErrorCode::DataReadError, "Ошибка чтения данных.", 123);
    EXPECT_EQ(image.Describe(), "offset 123: Ошибка чтения данных.");
    EXPECT_EQ(image.Line(), 0);
    EXPECT_EQ(image.Column(), 0);

    // Through the base, as a handler that catches Exception sees it.
    const Exception& base = text;
    // Describe has to be virtual for this to hold; otherwise the base would return the message
    // without its place.
    EXPECT_EQ(base.Describe(), text.Describe());
    EXPECT_EQ(base.Code(), ErrorCode::CharExpected);
    EXPECT_EQ(DescribeError(image), image.Describe());
    // Exceptions of other types have no place or code, so their what text is used unchanged.
    EXPECT_EQ(DescribeError(std::runtime_error("other")), "other");
}

TEST(RaisePlatform, FormatsTheTableTexts) {
    struct Case {
        PlatformMsg id;
        ErrorCode code; // named, so a code out of step with its message shows
        std::vector<std::string_view> args;
        std::string_view expected;
    };
    // The arguments fill the text in the order given, such as source type before target type. The
    // date text has doubled quotes around its argument, unlike the number texts.
    const Case cases[] = {
        {PlatformMsg::StreamReadError, ErrorCode::StreamReadError, {}, "Stream read error"},
        {PlatformMsg::StreamWriteError, ErrorCode::StreamWriteError, {}, "Stream write error"},
        {PlatformMsg::CannotOpenFile,
         ErrorCode::CannotOpenFile,
         {"/a/b.xml", "No such file or directory"},
         "Cannot open file \"/a/b.xml\". No such file or directory"},
        {PlatformMsg::CannotCreateFile,
         ErrorCode::CannotCreateFile,
         {"/a/b.xml", "Permission denied"},
         "Cannot create file \"/a/b.xml\". Permission denied"},
        {PlatformMsg::CannotWriteFile,
         ErrorCode::CannotWriteFile,
         {"/a/b.xml", "No space left on device"},
         "Cannot write file \"/a/b.xml\". No space left on device"},
        {PlatformMsg::InvalidInteger,
         ErrorCode::InvalidInteger,
         {"G1"},
         "'G1' is not a valid integer value"},
        {PlatformMsg::InvalidFloat,
         ErrorCode::InvalidFloat,
         {"1.2.3"},
         "'1.2.3' is not a valid floating point value"},
        {PlatformMsg::InvalidDateTime,
         ErrorCode::InvalidDateTime,
         {"x"},
         "''x'' is not a valid date and time"},
        {PlatformMsg::VariantTypeCast,
         ErrorCode::VariantTypeCast,
         {"Null", "Integer"},
         "Could not convert variant of type (Null) into type (Integer)"},
        {PlatformMsg::VariantOverflow,
         ErrorCode::VariantOverflow,
         {"Int64", "Integer"},
         "Overflow while converting variant of type (Int64) into type (Integer)"},
        {PlatformMsg::InvalidCast, ErrorCode::InvalidCast, {}, "Invalid class typecast"},
    };
    // A new message id without a row here stops the build. It compares counts alone, so a row
    // entered twice could still hide a missing one.
    static_assert(std::size(cases) == static_cast<size_t>(PlatformMsg::Count));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.expected));
        auto raise = [&] {
            // No breaks are needed, because RaisePlatform throws. If it returned, an empty
            // argument list would fall through to args[0].
            switch (c.args.size()) {
            case 0:
                RaisePlatform(c.id);
            case 1:
                RaisePlatform(c.id, {c.args[0]});
            default:
                RaisePlatform(c.id, {c.args[0], c.args[1]});
            }
        };
        EXPECT_THAT(raise,
                    testing::ThrowsMessage<Exception>(testing::StrEq(std::string(c.expected))));
        // Raised a second time because the matcher above looks at the message alone. Should
        // nothing be thrown, this block would check nothing, but the matcher has already reported
        // it.
        try {
            raise();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Code(), c.code);
            // Platform errors carry no place, so Describe equals the plain message.
            EXPECT_EQ(e.Describe(), c.expected);
        }
    }
}

} // namespace
} // namespace lattica
