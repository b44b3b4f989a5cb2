#pragma once

#include "lattica/platform/Exceptions.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace lattica {

/// The library's message table; texts live in Messages.cpp. Each message has its ErrorCode of
/// the same name, in the same order.
enum class Msg : uint16_t {
    // Node lists and nodes
    ListIndexOutOfRange, // "Ошибка получения элемента списка: индекс выходит за пределы"
    InsertIntoOwnSubtree, // a node inserted under itself or one of its descendants
    NameIdOutOfRange,     // %s: the ID
    AttributeIndexOutOfRange,
    NodeMissing, // a null node where a node must be given
    // Attributes
    AttributeNotSet,   // "Не задан атрибут \"%s\""
    AttributeNotFound, // "Не найден атрибут \"%s\""
    BadChoiceValue,    // attribute, element, allowed values
    // Navigation and selection
    ChildElementNotFound, // "Ошибка: не найден дочерний элемент \"%s\"."
    NotSupported, // "Данная возможность не поддерживается Lattica"
    // Scanning and parsing
    NameMustStartWithLetter,
    NumberExpected,
    HexNumberExpected,
    ReferenceNameExpected,
    BadReferenceName,
    CharExpected, // %c
    TextExpected, // %s
    AttrLessThan,
    AttrValueExpected,
    StringConstantExpected,
    ElementNotFinished,
    BadCharInElementName,
    NestingTooDeep, // %s: the bound
    // Text output
    NameNotWritable, // %s: the name
    CommentNotWritable,
    InstructionNotWritable, // %s: the target
    // Binary XML
    DataReadError, // "Ошибка чтения данных."
    ValueReadBadType,
    ValueWriteBadType,
    BinaryWriteBadNodeType,
    BinaryReadBadNodeType,
    BinaryBadLength,
    BinaryBadNameTable,
    BinaryBadNameId,
    // Values
    ByteArrayBadBounds, // %s, %s: the low and the high bound
    Count
};

/// The text of a message, UTF-8, with its placeholders.
std::string_view MessageText(Msg id) noexcept;

/// The code of a library message: the library's codes follow the platform's.
constexpr ErrorCode CodeOf(Msg id) noexcept {
    return static_cast<ErrorCode>(static_cast<uint16_t>(CodeOf(PlatformMsg::Count)) +
                                  static_cast<uint16_t>(id));
}

/// Raises Exception with the message formatted with the arguments ("%s", "%c", "%d").
[[noreturn]] void Raise(Msg id, std::initializer_list<std::string_view> args = {});
/// Raises ParseError for XML text at offset, line and column.
[[noreturn]] void RaiseTextError(int64_t offset, int64_t line, int64_t column, Msg id,
                                 std::initializer_list<std::string_view> args = {});
/// Raises ParseError for a binary image at offset.
[[noreturn]] void RaiseImageError(int64_t offset, Msg id,
                                  std::initializer_list<std::string_view> args = {});

} // namespace lattica
