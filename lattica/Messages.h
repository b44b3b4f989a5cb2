#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace lattica {

/// The library's message table; texts live in Messages.cpp.
enum class Msg : uint16_t {
    // Node lists and nodes
    ListIndexOutOfRange,    // "Ошибка получения элемента списка: индекс выходит за пределы"
    InsertIntoOwnSubtree,   // a node inserted under itself or one of its descendants
    NameIdOutOfRange,       // %s: the ID
    AttributeIndexOutOfRange,
    NodeMissing,            // a null node where a node must be given
    // Attributes
    AttributeNotSet,        // "Не задан атрибут \"%s\""
    AttributeNotFound,      // "Не найден атрибут \"%s\""
    BadChoiceValue,         // attribute, element, allowed values
    // Navigation and selection
    ChildElementNotFound,   // "Ошибка: не найден дочерний элемент \"%s\"."
    NotSupported,           // "Данная возможность не поддерживается Lattica"
    // Scanning and parsing
    NameMustStartWithLetter,
    NumberExpected,
    HexNumberExpected,
    ReferenceNameExpected,
    BadReferenceName,
    CharExpected,           // %c
    TextExpected,           // %s
    AttrLessThan,
    AttrValueExpected,
    StringConstantExpected,
    ElementNotFinished,
    BadCharInElementName,
    NestingTooDeep,         // %s: the bound
    // Text output
    NameNotWritable,        // %s: the name
    CommentNotWritable,
    InstructionNotWritable, // %s: the target
    // Binary XML
    DataReadError,          // "Ошибка чтения данных."
    ValueReadBadType,
    ValueWriteBadType,
    BinaryWriteBadNodeType,
    BinaryReadBadNodeType,
    BinaryBadLength,
    BinaryBadNameTable,
    BinaryBadNameId,
    // Values
    ByteArrayBadBounds,     // %s, %s: the low and the high bound
    Count
};

/// The text of a message, UTF-8, with its placeholders.
std::string_view MessageText(Msg id) noexcept;

/// Raises Exception with the message formatted with the arguments ("%s", "%c", "%d").
[[noreturn]] void Raise(Msg id, std::initializer_list<std::string_view> args = {});

} // namespace lattica
