/*
 * Checks the Variant type from construction through conversion, comparison and addition. Early
 * tests cover storage: inline and heap strings, wide strings, byte arrays with bounds and locks,
 * and independent copies. Later ones drive each conversion with a table of values and then with
 * inputs that must raise, comparing whole messages. Number texts depend on the decimal separator,
 * so tests that read or write them hold a SeparatorScope while they run. Comparison and addition
 * build on the same conversions, which is why their errors name the type a value failed to become.
 */
#include "lattica/values/Variant.h"

#include "tests/platform/SeparatorScope.h"

#include "lattica/platform/CodePage.h"
#include "lattica/platform/Conversions.h"
#include "lattica/platform/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lattica {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// Both names must be spelled as Variant::TypeName gives them, for example "Array Byte" for a byte
// array.
std::string CastError(std::string_view from, std::string_view to) {
    return "Could not convert variant of type (" + std::string(from) + ") into type (" +
           std::string(to) + ")";
}

// For values that are numbers but lie outside the target's range; text or types that cannot be
// read as a number get CastError instead.
std::string OverflowError(std::string_view from, std::string_view to) {
    return "Overflow while converting variant of type (" + std::string(from) + ") into type (" +
           std::string(to) + ")";
}

// Takes a callable, not a result, because the matcher has to make the call itself to catch what it
// throws. The check fails if nothing is thrown, if the exception is of another type, or if the
// message differs in any character.
template <typename F> void ExpectRaises(F f, const std::string& message) {
    EXPECT_THAT(f, ThrowsMessage<Exception>(StrEq(message)));
}

// Inline strings take up to 14 bytes, which leaves two for everything else. A new field would
// break this size.
static_assert(sizeof(Variant) == 16);
// std::vector moves its elements when it grows only if the move cannot throw; a copyable type with
// a throwing move is copied instead, which here would duplicate each heap block.
static_assert(std::is_nothrow_move_constructible_v<Variant>);
static_assert(std::is_nothrow_move_assignable_v<Variant>);
static_assert(std::is_nothrow_swappable_v<Variant>);
static_assert(std::is_nothrow_default_constructible_v<Variant>);

TEST(Variant, ConstructorsMakeTheirTypeCodes) {
    // The rows also keep near cases apart: Variant("") is a String and not Empty, and Null is not
    // Empty either.
    const struct {
        Variant value;
        uint16_t type;
    } cases[] = {
        {Variant(), kVarEmpty},
        {Variant::Null(), kVarNull},
        {Variant::Smallint(1), kVarSmallint},
        {Variant(int32_t(1)), kVarInteger},
        {Variant::Single(1), kVarSingle},
        {Variant(1.0), kVarDouble},
        {Variant::Currency(1), kVarCurrency},
        {Variant::Date(1), kVarDate},
        {Variant(std::u16string(u"a")), kVarOleStr},
        {Variant::Error(1), kVarError},
        {Variant(true), kVarBoolean},
        {Variant::ShortInt(1), kVarShortInt},
        {Variant::Byte(1), kVarByte},
        {Variant::Word(1), kVarWord},
        {Variant::LongWord(1), kVarLongWord},
        {Variant::Int64(1), kVarInt64},
        {Variant(""), kVarString},
        {Variant(std::string(100, 'x')), kVarString},
        {Variant::ByteArray(0, 2), kVarByteArray},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.Type(), c.type);
        EXPECT_EQ(c.value.IsEmpty(), c.type == kVarEmpty);
        EXPECT_EQ(c.value.IsNull(), c.type == kVarNull);
    }
}

TEST(Variant, HoldsStringsOfEveryLengthExactly) {
    // 14 bytes fit inline; 15 and more go to the heap. Zero and high bytes are ordinary.
    for (size_t length : {0, 1, 13, 14, 15, 16, 100, 10000}) {
        SCOPED_TRACE(length);
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += char(i * 37);
        // The first byte of each non-empty text is 0, and the pattern reaches high bytes soon
        // after, so code that stops at a zero byte would lose the whole text.
        Variant value(text);
        EXPECT_EQ(value.Type(), kVarString);
        EXPECT_EQ(value.StringView(), text);
        EXPECT_EQ(value.ToString(), text);
        Variant copy(value);
        // Overwriting the source frees or reuses its storage. The copy must still read correctly
        // afterwards, which fails if both shared one heap block.
        value = Variant(int32_t(7));
        EXPECT_EQ(copy.StringView(), text);
        Variant moved(std::move(copy));
        EXPECT_TRUE(copy.IsEmpty()); // NOLINT(bugprone-use-after-move): moved-from is empty
        EXPECT_EQ(moved.StringView(), text);
    }
}

TEST(Variant, AssignStringReplacesAnyValueInPlace) {
    // Every length of the short copies (1..3, 4..7, 8..14), the inline limit and the heap,
    // over previous values that own a heap block or not; the source is read to its end only.
    std::vector<Variant> before;
    // The starting values cover nothing owned, a plain number, a heap string, a wide string and a
    // byte array, so the assignment has to release each kind of block before it reuses the object.
    before.emplace_back();
    before.emplace_back(int32_t(5));
    before.emplace_back(std::string(40, 'h'));
    before.emplace_back(std::u16string(u"wide"));
    before.push_back(Variant::ByteArray(0, 3));
    for (size_t length = 0; length <= 17; ++length) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += char('a' + i);
        // A block of exactly the length, so a sanitizer sees any read past it.
        const std::unique_ptr<char[]> exact(new char[length + (length == 0)]);
        std::memcpy(exact.get(), text.data(), length);
        for (const Variant& old : before) {
            SCOPED_TRACE(testing::Message() << length << " over type " << old.Type());
            // Each round starts from a fresh copy, so the values in before stay intact for the
            // next length.
            Variant value(old);
            value.AssignString(std::string_view(exact.get(), length));
            EXPECT_EQ(value.Type(), kVarString);
            EXPECT_EQ(value.StringView(), text);
            // A second assignment covers string over string. After length 17 it also goes from a
            // heap block back to inline storage, since "again" has five bytes.
            value.AssignString("again");
            EXPECT_EQ(value.StringView(), "again");
        }
    }
}

TEST(Variant, CopiesAreIndependent) {
    Variant array = Variant::ByteArray("abc", 3);
    Variant copy = array;
    // Writing through the copy's lock must not reach the first array, whose byte 0 is read back
    // below as 'a'.
    copy.ArrayLock()[0] = 'x';
    copy.ArrayUnlock();
    EXPECT_EQ(array.ArrayLock()[0], 'a');
    array.ArrayUnlock();

    Variant ole(std::u16string(u"wide text"));
    Variant oleCopy;
    oleCopy = ole;
    // Clearing the source after the copy shows that the copy has its own wide text.
    ole.Clear();
    EXPECT_TRUE(ole.IsEmpty());
    EXPECT_EQ(oleCopy.OleStrView(), u"wide text");

    Variant text("a heap string, not inline");
    // The reference makes both sides of the assignments below the same object. Releasing the old
    // value before reading the new one would destroy the text.
    Variant& self = text;
    text = self;
    EXPECT_EQ(text.StringView(), "a heap string, not inline");
    // Moving onto itself must keep the value, although a move to another object leaves the source
    // empty.
    text = std::move(self);
    EXPECT_EQ(text.StringView(), "a heap string, not inline");

    Variant a("first, long enough for the heap");
    Variant b("second");
    // One side is on the heap and the other inline, so the swap has to exchange the kind of
    // storage along with the text.
    swap(a, b);
    EXPECT_EQ(a.StringView(), "second");
    EXPECT_EQ(b.StringView(), "first, long enough for the heap");
}

// True is stored as a 16-bit value with each bit set, which as a signed number is -1. The numeric
// conversions, comparison and addition tested below follow from this.
TEST(Variant, TrueIsAllBitsSet) {
    uint8_t bytes[2] = {};
    Variant(true).GetFixedBytes(bytes);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFF);
    Variant(false).GetFixedBytes(bytes);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);
}

TEST(Variant, FixedBytesAreLittleEndian) {
    // Currency is a 64-bit count of ten-thousandths: 10000 stands for 1 and is 0x2710, so the
    // bytes start 10 27. BooleanRaw keeps the given number, so 1 is stored as 1 and not as all
    // bits set.
    const struct {
        Variant value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {Variant::Smallint(-2), {0xFE, 0xFF}},
        {Variant(int32_t(0x01020304)), {4, 3, 2, 1}},
        {Variant::Single(1.0f), {0, 0, 0x80, 0x3F}},
        {Variant(1.0), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {Variant::Currency(10000), {0x10, 0x27, 0, 0, 0, 0, 0, 0}},
        {Variant::Date(-2.0), {0, 0, 0, 0, 0, 0, 0, 0xC0}},
        {Variant::BooleanRaw(1), {1, 0}},
        {Variant::ShortInt(-1), {0xFF}},
        {Variant::Byte(0xAB), {0xAB}},
        {Variant::Word(0x1234), {0x34, 0x12}},
        {Variant::LongWord(0xFFFFFFFE), {0xFE, 0xFF, 0xFF, 0xFF}},
        {Variant::Int64(0x0102030405060708), {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        const uint16_t type = c.value.Type();
        SCOPED_TRACE(Variant::TypeName(type));
        // The size must match before the bytes are compared, because the vector below is built
        // from the row's own length and would not show a wrong FixedSize.
        ASSERT_EQ(Variant::FixedSize(type), int(c.bytes.size()));
        uint8_t bytes[8] = {};
        c.value.GetFixedBytes(bytes);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.bytes.size()), c.bytes);
        const Variant back = Variant::FromFixedBytes(type, c.bytes.data());
        EXPECT_EQ(back.Type(), type);
        // SameValue alone could accept a different type with an equal number, so the type is
        // checked first.
        EXPECT_TRUE(back.SameValue(c.value));
    }
    // These types have no fixed-size form and report 0, which a caller can use to tell them from
    // the others.
    for (uint16_t type : {kVarEmpty, kVarNull, kVarOleStr, kVarError, kVarString, kVarByteArray})
        EXPECT_EQ(Variant::FixedSize(type), 0);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Asking for a type without a fixed-size form gives Empty and does not raise.
    EXPECT_TRUE(Variant::FromFixedBytes(kVarString, bytes).IsEmpty());
}

TEST(Variant, ByteArraysHaveBoundsAndLocks) {
    Variant array = Variant::ByteArray(5, 7);
    EXPECT_EQ(array.ArrayLow(), 5);
    EXPECT_EQ(array.ArrayHigh(), 7);
    // as_const selects the const overload; locking a const array still has to raise the lock
    // count.
    const uint8_t* bytes = std::as_const(array).ArrayLock();
    EXPECT_EQ(array.ArrayLockCount(), 1);
    // The OR of the three bytes is 0 only if each one is, so a new array starts zero-filled.
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2], 0);
    array.ArrayUnlock();
    EXPECT_EQ(array.ArrayLockCount(), 0);

    // A high bound one below the low bound is a valid array without elements. Anything lower is
    // refused, as 3..1 is below.
    Variant empty = Variant::ByteArray(0, -1);
    EXPECT_EQ(empty.ArrayHigh() - empty.ArrayLow() + 1, 0);
    const Variant copied = Variant::ByteArray("xyz", 3);
    EXPECT_EQ(copied.ArrayLow(), 0);
    EXPECT_EQ(copied.ArrayHigh(), 2);
    // The pointer is used within this expression, before the unlock that follows.
    EXPECT_EQ(std::memcmp(copied.ArrayLock(), "xyz", 3), 0);
    copied.ArrayUnlock();

    ExpectRaises([] { Variant::ByteArray(3, 1); },
                 "Ошибка создания массива: некорректные границы 3..1");
    // Size -1 gives the bounds 0..-2, since the high bound is the size minus 1, and so fails the
    // same bounds check.
    ExpectRaises([] { Variant::ByteArray("", -1); },
                 "Ошибка создания массива: некорректные границы 0..-2");
}

TEST(Variant, TypeNames) {
    // The 0x2000 bit marks an array, and the rest names the element type, so 0x2003 is "Array
    // Integer". Codes without a name are written as '$' and four hexadecimal digits, including
    // 0x2000 itself, whose element part is 0.
    const std::pair<uint16_t, std::string_view> cases[] = {
        {kVarEmpty, "Empty"},       {kVarNull, "Null"},
        {kVarSmallint, "Smallint"}, {kVarInteger, "Integer"},
        {kVarSingle, "Single"},     {kVarDouble, "Double"},
        {kVarCurrency, "Currency"}, {kVarDate, "Date"},
        {kVarOleStr, "OleStr"},     {kVarError, "Error"},
        {kVarBoolean, "Boolean"},   {kVarShortInt, "ShortInt"},
        {kVarByte, "Byte"},         {kVarWord, "Word"},
        {kVarLongWord, "LongWord"}, {kVarInt64, "Int64"},
        {kVarString, "String"},     {kVarByteArray, "Array Byte"},
        {0x2003, "Array Integer"},  {9, "$0009"},
        {0x2000, "$2000"},          {0xFFFF, "$FFFF"},
    };
    for (const auto& [type, name] : cases)
        EXPECT_EQ(Variant::TypeName(type), name);
}

TEST(Variant, IsNumericForNumbersAndBooleansOnly) {
    // Date is not numeric although it converts to a number, while Boolean is. Text is not numeric
    // even when it holds digits.
    const std::pair<Variant, bool> cases[] = {
        {Variant(), false},
        {Variant::Null(), false},
        {Variant::Smallint(1), true},
        {Variant(int32_t(1)), true},
        {Variant::Single(1), true},
        {Variant(1.0), true},
        {Variant::Currency(1), true},
        {Variant::Date(1), false},
        {Variant(u"1"), false},
        {Variant(true), true},
        {Variant::ShortInt(1), true},
        {Variant::Byte(1), true},
        {Variant::Word(1), true},
        {Variant::LongWord(1), true},
        {Variant::Int64(1), true},
        {Variant("1"), false},
        {Variant::ByteArray(0, 0), false},
        {Variant::Error(0), false},
    };
    for (const auto& [value, numeric] : cases)
        EXPECT_EQ(value.IsNumeric(), numeric) << Variant::TypeName(value.Type());
}

TEST(Variant, ToStringWritesLocaleTexts) {
    // Currency is written exactly, down to all 19 digits of the largest value, which 15 digits of
    // a double could not hold. Trailing zeros of its fraction are dropped, so -10000 gives "-1".
    // Any non-zero raw boolean shown here reads "True".
    const struct {
        Variant value;
        std::string_view point, comma;
    } cases[] = {
        {Variant(), "", ""},
        {Variant("text"), "text", "text"},
        {Variant(u"\u0416\u0436"), "\xC6\xE6", "\xC6\xE6"},
        {Variant::Smallint(-7), "-7", "-7"},
        {Variant(int32_t(-2147483647 - 1)), "-2147483648", "-2147483648"},
        {Variant::LongWord(4294967295u), "4294967295", "4294967295"},
        {Variant::Byte(200), "200", "200"},
        {Variant::ShortInt(-128), "-128", "-128"},
        {Variant::Int64(9223372036854775807), "9223372036854775807", "9223372036854775807"},
        {Variant(1.5), "1.5", "1,5"},
        {Variant(1e20), "1E20", "1E20"},
        {Variant::Single(0.5f), "0.5", "0,5"},
        {Variant::Currency(123456), "12.3456", "12,3456"},
        {Variant::Currency(-10000), "-1", "-1"},
        {Variant::Currency(std::numeric_limits<int64_t>::max()), "922337203685477.5807",
         "922337203685477,5807"},
        {Variant::Currency(std::numeric_limits<int64_t>::min()), "-922337203685477.5808",
         "-922337203685477,5808"},
        {Variant(true), "True", "True"},
        {Variant::BooleanRaw(1), "True", "True"},
        {Variant(false), "False", "False"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        {
            // The inner block ends this scope before the one for the comma begins, so the two do
            // not overlap.
            SeparatorScope scope('.');
            EXPECT_EQ(c.value.ToString(), c.point);
        }
        SeparatorScope scope(',');
        EXPECT_EQ(c.value.ToString(), c.comma);
    }
    // The date is compared with DateTimeToStr because its format is not fixed by this test.
    EXPECT_EQ(Variant::Date(45000.5).ToString(), DateTimeToStr(45000.5));
    EXPECT_EQ(Variant(u"abc").ToOleStr(), u"abc");
    // Byte C6 is U+0416 in code page 1251, so narrow text has to be decoded and not just widened
    // byte by byte.
    EXPECT_EQ(Variant("\xC6").ToOleStr(), u"\u0416");
    EXPECT_EQ(Variant(int32_t(12)).ToOleStr(), u"12");
}

TEST(Variant, ToStringRaisesForValuesWithoutText) {
    ExpectRaises([] { Variant::Null().ToString(); }, CastError("Null", "String"));
    ExpectRaises([] { Variant::ByteArray(0, 1).ToString(); }, CastError("Array Byte", "String"));
    ExpectRaises([] { Variant::Error(0).ToString(); }, CastError("Error", "String"));
    // The error names the type that was asked for, so ToOleStr reports "OleStr" where ToString
    // reports "String".
    ExpectRaises([] { Variant::Null().ToOleStr(); }, CastError("Null", "OleStr"));
}

TEST(Variant, ToBool) {
    SeparatorScope scope('.');
    // Any non-zero number is true, including 0.5, which would become 0 if it were first rounded to
    // an integer. Text may be a number or the words true and false in any case, with blanks around
    // them; "0.0" and "2.5" need the point as separator, which the scope above sets.
    const std::pair<Variant, bool> cases[] = {
        {Variant(), false},          {Variant(int32_t(0)), false},   {Variant(int32_t(2)), true},
        {Variant::Byte(1), true},    {Variant(-0.0), false},         {Variant(0.5), true},
        {Variant::Single(0), false}, {Variant::Currency(1), true},   {Variant::Date(0), false},
        {Variant(true), true},       {Variant::BooleanRaw(2), true}, {Variant(false), false},
        {Variant("1"), true},        {Variant("0"), false},          {Variant("-3"), true},
        {Variant("0.0"), false},     {Variant("2.5"), true},         {Variant("true"), true},
        {Variant(" True "), true},   {Variant("FALSE"), false},      {Variant(u"TrUe"), true},
        {Variant(u"0"), false},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(value.ToBool(), expected) << value.ToString();
    ExpectRaises([] { Variant("yes").ToBool(); }, CastError("String", "Boolean"));
    // Empty text raises, although an Empty variant converts to false.
    ExpectRaises([] { Variant("").ToBool(); }, CastError("String", "Boolean"));
    ExpectRaises([] { Variant(u"no").ToBool(); }, CastError("OleStr", "Boolean"));
    ExpectRaises([] { Variant::Null().ToBool(); }, CastError("Null", "Boolean"));
}

TEST(Variant, ToInt32RoundsHalvesToEven) {
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2. Currency
    // follows the same rule on its ten-thousandths, so 25000 gives 2 while 15001, just above a
    // half, gives 2 from 1.5001. Text with '$' is hexadecimal and may use all 32 bits, so
    // "$FFFFFFFF" is -1. The smallest integer is written as -2147483647 - 1 because 2147483648
    // does not fit an int.
    const std::pair<Variant, int32_t> cases[] = {
        {Variant(), 0},
        {Variant(2.5), 2},
        {Variant(3.5), 4},
        {Variant(-2.5), -2},
        {Variant(-1.5), -2},
        {Variant(2.4999), 2},
        {Variant(2.5001), 3},
        {Variant::Single(0.5f), 0},
        {Variant::Date(45000.75), 45001},
        {Variant::Currency(25000), 2},
        {Variant::Currency(35000), 4},
        {Variant::Currency(-25000), -2},
        {Variant::Currency(15001), 2},
        {Variant::Currency(-15001), -2},
        {Variant(true), -1},
        {Variant(false), 0},
        {Variant::LongWord(2147483647), 2147483647},
        {Variant::Int64(-2147483647 - 1), -2147483647 - 1},
        {Variant(2147483647.4), 2147483647},
        {Variant("42"), 42},
        {Variant(" -42 "), -42},
        {Variant("+7"), 7},
        {Variant("-2147483648"), -2147483647 - 1},
        {Variant(u"123"), 123},
        {Variant("$FF"), 255},
        {Variant("$FFFFFFFF"), -1},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(value.ToInt32(), expected) << Variant::TypeName(value.Type());
}

TEST(Variant, ToInt32RaisesForOverflowAndNonIntegerText) {
    ExpectRaises([] { Variant::LongWord(4294967295u).ToInt32(); },
                 OverflowError("LongWord", "Integer"));
    ExpectRaises([] { Variant::Int64(int64_t(1) << 40).ToInt32(); },
                 OverflowError("Int64", "Integer"));
    ExpectRaises([] { Variant(3e9).ToInt32(); }, OverflowError("Double", "Integer"));
    // The range is checked after rounding: this half goes to the even 2147483648, one too many,
    // while 2147483647.4 in the table above rounds down and fits.
    ExpectRaises([] { Variant(2147483647.5).ToInt32(); }, OverflowError("Double", "Integer"));
    // NaN fails each ordinary range comparison, so a check written as "too small or too large"
    // would let it through.
    ExpectRaises([] { Variant(std::nan("")).ToInt32(); }, OverflowError("Double", "Integer"));
    // Digits that are too many count as overflow. Text that is no integer, "1.5" included, is a
    // cast error, so a fraction in text is not rounded as a double would be.
    ExpectRaises([] { Variant("99999999999").ToInt32(); }, OverflowError("String", "Integer"));
    ExpectRaises([] { Variant("1.5").ToInt32(); }, CastError("String", "Integer"));
    ExpectRaises([] { Variant("abc").ToInt32(); }, CastError("String", "Integer"));
    ExpectRaises([] { Variant("").ToInt32(); }, CastError("String", "Integer"));
    ExpectRaises([] { Variant::Null().ToInt32(); }, CastError("Null", "Integer"));
    ExpectRaises([] { Variant::ByteArray(0, 0).ToInt32(); }, CastError("Array Byte", "Integer"));
}

TEST(Variant, ToInt64) {
    EXPECT_EQ(Variant::LongWord(4294967295u).ToInt64(), 4294967295);
    EXPECT_EQ(Variant("99999999999").ToInt64(), 99999999999);
    EXPECT_EQ(Variant::Int64(std::numeric_limits<int64_t>::min()).ToInt64(),
              std::numeric_limits<int64_t>::min());
    EXPECT_EQ(Variant(-1e18).ToInt64(), -1000000000000000000);
    // The largest currency is 922337203685477.5807 and rounds up to end in 478.
    EXPECT_EQ(Variant::Currency(std::numeric_limits<int64_t>::max()).ToInt64(), 922337203685478);
    ExpectRaises([] { Variant(1e19).ToInt64(); }, OverflowError("Double", "Int64"));
    // The literal has no exact double and becomes 2^63, one past the largest Int64. Comparing
    // against the limit converted to double with "greater than" would miss it.
    ExpectRaises([] { Variant(9223372036854775807.0).ToInt64(); },
                 OverflowError("Double", "Int64"));
    ExpectRaises([] { Variant("99999999999999999999").ToInt64(); },
                 OverflowError("String", "Int64"));
    ExpectRaises([] { Variant("x").ToInt64(); }, CastError("String", "Int64"));
}

TEST(Variant, ToDouble) {
    SeparatorScope scope(',');
    EXPECT_EQ(Variant().ToDouble(), 0);
    // Compared exactly with the literal, so the scaling by 10000 must not add a rounding error of
    // its own.
    EXPECT_EQ(Variant::Currency(123456).ToDouble(), 12.3456);
    EXPECT_EQ(Variant(true).ToDouble(), -1);
    // The single keeps its own rounding error when widened, so the result equals double(0.1f) and
    // not 0.1.
    EXPECT_EQ(Variant::Single(0.1f).ToDouble(), double(0.1f));
    EXPECT_EQ(Variant::Date(45000.5).ToDouble(), 45000.5);
    EXPECT_EQ(Variant::LongWord(4294967295u).ToDouble(), 4294967295.0);
    EXPECT_EQ(Variant("1,5").ToDouble(), 1.5);
    EXPECT_EQ(Variant(u" -2,5E1").ToDouble(), -25);
    // Variant accepts just the current separator, here a comma, unlike the XML reading, which
    // takes a point as well.
    ExpectRaises([] { Variant("1.5").ToDouble(); }, CastError("String", "Double"));
    ExpectRaises([] { Variant::Null().ToDouble(); }, CastError("Null", "Double"));
    ExpectRaises([] { Variant::Error(1).ToDouble(); }, CastError("Error", "Double"));
}

TEST(Variant, ToDateKeepsNumbersAsDayCounts) {
    // Each value stands for 45000 days; the currency is 450000000 because it counts
    // ten-thousandths.
    for (const Variant& value : {Variant(int32_t(45000)), Variant(45000.0), Variant::Word(45000),
                                 Variant::Currency(450000000), Variant::Date(45000)}) {
        const Variant date = value.ToDate();
        EXPECT_EQ(date.Type(), kVarDate);
        EXPECT_EQ(date.ToDouble(), 45000);
    }
    EXPECT_EQ(Variant().ToDate().ToDouble(), 0);
    // The text is produced by the platform's own formatter, so reading it back does not depend on
    // a particular date format.
    const std::string text = DateTimeToStr(45000.5);
    EXPECT_EQ(Variant(text).ToDate().ToDouble(), 45000.5);
    EXPECT_EQ(Variant(Cp1251ToUtf16(text)).ToDate().ToDouble(), 45000.5);
    // Text that is no date raises the date parser's own message, whereas a type that cannot become
    // a date raises the cast error.
    ExpectRaises([] { Variant("xyz").ToDate(); }, "''xyz'' is not a valid date and time");
    ExpectRaises([] { Variant::Null().ToDate(); }, CastError("Null", "Date"));
}

TEST(Variant, SameValue) {
    SeparatorScope scope('.');
    // Numbers compare by value across types, but integers must not pass through double:
    // 9007199254740993 and 9007199254740992 become the same double and still differ here. True
    // counts as -1 against a number, so it equals -1 and not 1, while two booleans compare by
    // truth. U+4E00 must differ from "?", which it might match after a lossy narrowing. Byte
    // arrays also compare bounds, so the empty ranges 0..-1 and 1..0 differ.
    const struct {
        Variant a, b;
        bool same;
    } cases[] = {
        {Variant(), Variant(), true},
        {Variant::Null(), Variant::Null(), true},
        {Variant(), Variant::Null(), false},
        {Variant(), Variant(""), false},
        {Variant(), Variant(int32_t(0)), false},
        {Variant::Null(), Variant(int32_t(0)), false},
        {Variant("x"), Variant::Null(), false},
        {Variant("abc"), Variant("abc"), true},
        {Variant("abc"), Variant("abd"), false},
        {Variant("abc"), Variant("ABC"), false},
        {Variant(std::string(20, 'a')), Variant(std::string(20, 'a')), true},
        {Variant(u"abc"), Variant("abc"), true},
        {Variant(u"\u0416"), Variant("\xC6"), true},
        {Variant(u"\u4E00"), Variant("?"), false},
        {Variant("5"), Variant(int32_t(5)), true},
        {Variant(int32_t(5)), Variant(" 5.0 "), true},
        {Variant("5.5"), Variant(int32_t(5)), false},
        {Variant(int32_t(5)), Variant(5.0), true},
        {Variant::Single(0.1f), Variant(0.1), false},
        {Variant::Single(0.5f), Variant(0.5), true},
        {Variant::Currency(50000), Variant(int32_t(5)), true},
        {Variant(int32_t(5)), Variant::Currency(50001), false},
        {Variant::Currency(12345), Variant(1.2345), true},
        {Variant(true), Variant(int32_t(-1)), true},
        {Variant(true), Variant(int32_t(1)), false},
        {Variant(true), Variant::BooleanRaw(1), true},
        {Variant(true), Variant("True"), true},
        {Variant("false"), Variant(false), true},
        {Variant::LongWord(4294967295u), Variant(int32_t(-1)), false},
        {Variant::Int64(9007199254740993), Variant::Int64(9007199254740992), false},
        {Variant::Date(45000), Variant(45000.0), true},
        {Variant::ByteArray("ab", 2), Variant::ByteArray("ab", 2), true},
        {Variant::ByteArray("ab", 2), Variant::ByteArray("ac", 2), false},
        {Variant::ByteArray(0, -1), Variant::ByteArray(1, 0), false},
        {Variant::Error(3), Variant::Error(3), true},
        {Variant::Error(3), Variant::Error(4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Variant::TypeName(c.a.Type()) + " " + Variant::TypeName(c.b.Type()));
        EXPECT_EQ(c.a.SameValue(c.b), c.same);
        // The swapped call shows that the result does not depend on which side holds which type.
        EXPECT_EQ(c.b.SameValue(c.a), c.same);
    }
    // The type of the other side decides the conversion: a number makes the text become a Double
    // and a boolean makes it a Boolean, and text that cannot become it raises instead of comparing
    // unequal.
    ExpectRaises([] { Variant("x").SameValue(Variant(int32_t(5))); },
                 CastError("String", "Double"));
    ExpectRaises([] { Variant("x").SameValue(Variant(true)); }, CastError("String", "Boolean"));
    ExpectRaises([] { Variant::ByteArray(0, 0).SameValue(Variant(int32_t(5))); },
                 CastError("Array Byte", "Integer"));
    ExpectRaises([] { Variant("a").SameValue(Variant::Error(1)); }, CastError("Error", "String"));
}

TEST(Variant, Addition) {
    SeparatorScope scope('.');
    // Two texts are joined, even "$" and "FF", while text with a number is added as Double.
    // Integer sums widen when they must: 2147483647 + 1 becomes Int64, and the largest Int64 plus
    // 1 becomes Double. LongWord gives Int64 even for 1 + 1. Currency stays Currency with an
    // integer but becomes Double with one. Null on either side gives Null, and Empty gives the
    // other operand unchanged.
    const struct {
        Variant a, b;
        uint16_t type;
        std::string_view text;
    } cases[] = {
        {Variant("ab"), Variant("cd"), kVarString, "abcd"},
        {Variant("$"), Variant("FF"), kVarString, "$FF"},
        {Variant("short"), Variant(" and a long tail"), kVarString, "short and a long tail"},
        {Variant(u"ab"), Variant("cd"), kVarOleStr, "abcd"},
        {Variant("1.5"), Variant(int32_t(1)), kVarDouble, "2.5"},
        {Variant(int32_t(2)), Variant(" 3 "), kVarDouble, "5"},
        {Variant(int32_t(1)), Variant(int32_t(2)), kVarInteger, "3"},
        {Variant::Byte(255), Variant::Smallint(1), kVarInteger, "256"},
        {Variant(int32_t(2147483647)), Variant(int32_t(1)), kVarInt64, "2147483648"},
        {Variant::LongWord(1), Variant(int32_t(1)), kVarInt64, "2"},
        {Variant::Int64(std::numeric_limits<int64_t>::max()), Variant(int32_t(1)), kVarDouble,
         "9.22337203685478E18"},
        {Variant(1.5), Variant(int32_t(1)), kVarDouble, "2.5"},
        {Variant::Single(0.5f), Variant::Single(0.25f), kVarDouble, "0.75"},
        {Variant::Currency(15000), Variant(int32_t(1)), kVarCurrency, "2.5"},
        {Variant::Currency(15000), Variant::Currency(1), kVarCurrency, "1.5001"},
        {Variant::Currency(10000), Variant(0.5), kVarDouble, "1.5"},
        {Variant::Date(45000), Variant(0.5), kVarDate, ""},
        {Variant(true), Variant(int32_t(1)), kVarInteger, "0"},
        {Variant::Null(), Variant(int32_t(1)), kVarNull, ""},
        {Variant("a"), Variant::Null(), kVarNull, ""},
        {Variant(), Variant(int32_t(5)), kVarInteger, "5"},
        {Variant("a"), Variant(), kVarString, "a"},
        {Variant(), Variant(), kVarEmpty, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Variant::TypeName(c.a.Type()) + " + " + Variant::TypeName(c.b.Type()));
        const Variant sum = c.a + c.b;
        EXPECT_EQ(sum.Type(), c.type);
        // An empty text skips this check: ToString raises for Null, and the text of a Date depends
        // on the date format. The date sum is checked by its number after the loop.
        if (!c.text.empty()) {
            EXPECT_EQ(sum.ToString(), c.text);
        }
    }
    EXPECT_EQ((Variant::Date(45000) + Variant(0.5)).ToDouble(), 45000.5);
    // Text beside a number must itself read as a number, so "$" fails here although it could be
    // joined to another text above.
    ExpectRaises([] { (void)(Variant("$") + Variant(int32_t(5))); }, CastError("String", "Double"));
    ExpectRaises([] { (void)(Variant(true) + Variant("x")); }, CastError("String", "Double"));
    ExpectRaises([] { (void)(Variant::ByteArray(0, 0) + Variant(int32_t(1))); },
                 CastError("Array Byte", "Double"));
    ExpectRaises([] { (void)(Variant(int32_t(1)) + Variant::Error(1)); },
                 CastError("Error", "Double"));
}

} // namespace
} // namespace lattica
