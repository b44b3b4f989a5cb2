#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lattica {

/// What an Exception reports, one code per message of the platform's table and of the
/// library's. Compare with the enumerators: the numbers follow the tables and may change
/// between versions.
enum class ErrorCode : uint16_t {
    Generic, // an Exception made from a message alone
    // The platform's messages, in the order of PlatformMsg.
    StreamReadError,
    StreamWriteError,
    CannotOpenFile,
    CannotCreateFile,
    CannotWriteFile,
    InvalidInteger,
    InvalidFloat,
    InvalidDateTime,
    VariantTypeCast,
    VariantOverflow,
    InvalidCast,
    // The library's messages, in the order of its table.
    ListIndexOutOfRange,
    InsertIntoOwnSubtree,
    NameIdOutOfRange,
    AttributeIndexOutOfRange,
    NodeMissing,
    AttributeNotSet,
    AttributeNotFound,
    BadChoiceValue,
    ChildElementNotFound,
    NotSupported,
    NameMustStartWithLetter,
    NumberExpected,
    HexNumberExpected,
    ReferenceNameExpected,
    BadReferenceName,
    CharExpected,
    TextExpected,
    AttrLessThan,
    AttrValueExpected,
    StringConstantExpected,
    ElementNotFinished,
    BadCharInElementName,
    NestingTooDeep,
    NameNotWritable,
    CommentNotWritable,
    InstructionNotWritable,
    DataReadError,
    ValueReadBadType,
    ValueWriteBadType,
    BinaryWriteBadNodeType,
    BinaryReadBadNodeType,
    BinaryBadLength,
    BinaryBadNameTable,
    BinaryBadNameId,
    ByteArrayBadBounds,
    // Errors of XPath queries (XPathError).
    XPathSyntax,
    XPathEvaluation,
    Count // not a code: the number of codes
};

/// The general exception of the library and its platform layer. what() is always valid UTF-8:
/// a message that is not is read as windows-1251 and converted.
class Exception : public std::runtime_error {
public:
    /// An exception with the code ErrorCode::Generic.
    explicit Exception(const std::string& utf8Message);
    /// An exception with that code and message.
    Exception(ErrorCode code, const std::string& utf8Message);

    /// What the exception reports.
    ErrorCode Code() const noexcept { return code_; }
    /// The message with the place it refers to, where the exception has one: "line 4,
    /// column 21: <message>" for an error of XML text, "offset 123: <message>" for one of a
    /// binary image; otherwise what() alone.
    virtual std::string Describe() const;

private:
    ErrorCode code_;
};

/// An error found in the input of a load: where it was found, and what.
///
/// The place is the byte at which the reader found the fault: the unexpected byte, or the end
/// of the input (offset = its length) when the input ends too early. An unknown entity name is
/// found at the ";" that ends it; too deep a nesting at the first byte of the element's name.
///
/// Text loads: Offset() counts bytes from the start of the load (for a stream, from the
/// position it had when the load began); Line() and Column() are 1-based, the column in bytes,
/// and a line ends at LF, CR LF or CR. The LF of a CR LF still belongs to the line it ends.
///
/// Binary loads: Offset() counts bytes from the image's first byte (its signature's) and points
/// at the start of the field at fault: a record's type byte, a name ID, a count or length
/// (negative, or more than the rest of the image holds), a value's type code, an entry of the
/// name table. A read that runs past the image's end points where it began; child records
/// that cannot fit in what is left, at the first of them. Line() and Column() are 0.
class ParseError : public Exception {
public:
    /// An error of XML text.
    ParseError(ErrorCode code, const std::string& utf8Message, int64_t offset, int64_t line,
               int64_t column);
    /// An error of a binary image.
    ParseError(ErrorCode code, const std::string& utf8Message, int64_t offset);

    /// The byte offset of the fault.
    int64_t Offset() const noexcept { return offset_; }
    /// The 1-based line of the fault in XML text; 0 for a binary image.
    int64_t Line() const noexcept { return line_; }
    /// The 1-based column in bytes of the fault in XML text; 0 for a binary image.
    int64_t Column() const noexcept { return column_; }
    /// The message with its line and column, or with its offset for a binary image.
    std::string Describe() const override;

private:
    int64_t offset_;
    int64_t line_;
    int64_t column_;
};

/// Describe() of a library exception, what() of any other.
std::string DescribeError(const std::exception& error);

/// Fills "%s", "%c" and "%d" placeholders of a UTF-8 format with the arguments in order
/// ("%%" gives "%"). Argument bytes that are valid UTF-8 are inserted as they are; any other
/// argument is read as windows-1251 and converted, so the result is always valid UTF-8.
std::string FormatMessage(std::string_view utf8Format,
                          std::initializer_list<std::string_view> args);

/// The platform layer's own messages. Each has its ErrorCode of the same name, in the same
/// order.
enum class PlatformMsg : unsigned char {
    StreamReadError,  // "Stream read error"
    StreamWriteError, // "Stream write error"
    CannotOpenFile,   // "Cannot open file \"%s\". %s"
    CannotCreateFile, // "Cannot create file \"%s\". %s"
    CannotWriteFile,  // "Cannot write file \"%s\". %s"
    InvalidInteger,   // "'%s' is not a valid integer value"
    InvalidFloat,     // "'%s' is not a valid floating point value"
    InvalidDateTime,  // "''%s'' is not a valid date and time"
    VariantTypeCast,  // "Could not convert variant of type (%s) into type (%s)"
    VariantOverflow,  // "Overflow while converting variant of type (%s) into type (%s)"
    InvalidCast,      // "Invalid class typecast"
    Count
};

/// The code of a platform message.
constexpr ErrorCode CodeOf(PlatformMsg id) noexcept {
    return static_cast<ErrorCode>(static_cast<uint16_t>(ErrorCode::Generic) + 1u +
                                  static_cast<uint16_t>(id));
}

/// The text of a platform message, UTF-8, with its placeholders.
std::string_view PlatformMessageText(PlatformMsg id) noexcept;

/// Raises Exception with a platform message formatted by FormatMessage.
[[noreturn]] void RaisePlatform(PlatformMsg id, std::initializer_list<std::string_view> args = {});

} // namespace lattica
