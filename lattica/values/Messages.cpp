/*
 * Keeps the texts of the library's messages and turns a Msg into a thrown exception. The number of
 * a Msg is both its index in kMessageTexts and, through CodeOf, the offset of its ErrorCode behind
 * the platform's codes, so the enum, the table and ErrorCode have to change together. The raising
 * functions fill the placeholders through FormatMessage and differ in the exception type and in
 * the position they attach.
 */
#include "Messages.h"

#include "lattica/platform/Exceptions.h"

#include <iterator>
#include <string>

namespace lattica {

namespace {

// Order must match enum Msg.
constexpr std::string_view kMessageTexts[] = {
    "Ошибка получения элемента списка: индекс выходит за пределы",
    "Ошибка вставки узла: узел не может стать потомком самого себя",
    "Ошибка получения имени: некорректный идентификатор имени %s",
    "Ошибка получения атрибута: индекс выходит за пределы",
    "Ошибка операции с узлом: узел не задан",
    "Не задан атрибут \"%s\"",
    "Не найден атрибут \"%s\"",
    "Неверное значение атрибута \"%s\" элемента \"%s\".\r\nДопустимые значения:\r\n%s",
    "Ошибка: не найден дочерний элемент \"%s\".",
    "Данная возможность не поддерживается Lattica",
    "Имя должно начинаться с буквы или \"_\"",
    "Ожидается число",
    "Ожидается шестнадцатеричное число",
    "Ожидается \"#\" или имя упрамляющего символа",
    "Некорректное имя управляющего символа",
    "Ожидается \"%c\"",
    "Ожидается \"%s\"",
    "Символ \"<\" не может использоваться в значениях атрибутов",
    "Ожидается значение атрибута",
    "Ожидается строковая константа",
    "Не завершено определение элемента",
    "Некорретный символ в имени элемента",
    "Превышена допустимая глубина вложенности элементов (%s)",
    "Имя \"%s\" не может быть записано в XML",
    "Комментарий не может быть записан в XML: текст содержит \"-->\"",
    // One message over two lines.
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
    "Инструкция \"%s\" не может быть записана в XML: данные содержат \"?>\" или "
    "начинаются с пробельного символа",
    "Ошибка чтения данных.",
    "Ошибка чтения значения: некорректный тип.",
    "Ошибка записи значения: некорректный тип.",
    "Ошибка записи двоичного XML: некорректный тип узла",
    "Ошибка чтения двоичного XML: некорректный тип узла",
    "Ошибка чтения двоичного XML: некорректная длина или количество",
    "Ошибка чтения двоичного XML: некорректная таблица имён",
    "Ошибка чтения двоичного XML: некорректный идентификатор имени",
    "Ошибка создания массива: некорректные границы %s..%s",
};

// Compares counts, so a forgotten or extra text stops the build, but two texts in the wrong order
// still pass. Neighbouring literals with no comma between them join, so the two-line instruction
// message counts as one entry.
static_assert(std::size(kMessageTexts) == static_cast<size_t>(Msg::Count),
              "kMessageTexts must match enum Msg");
// Every platform and library message has its ErrorCode: one missing or extra shifts these.
static_assert(CodeOf(Msg::ListIndexOutOfRange) == ErrorCode::ListIndexOutOfRange,
              "ErrorCode must list the platform's messages, then the library's");
// Msg::Count maps to the first code after the library's own, so XPathSyntax has to follow the last
// message directly.
static_assert(CodeOf(Msg::Count) == ErrorCode::XPathSyntax, "ErrorCode must match enum Msg");

} // namespace

// Indexes the table with no range check: id has to be below Msg::Count. The view refers to a
// string literal and stays valid for the whole run.
std::string_view MessageText(Msg id) noexcept {
    return kMessageTexts[static_cast<size_t>(id)];
}

void Raise(Msg id, std::initializer_list<std::string_view> args) {
    throw Exception(CodeOf(id), FormatMessage(MessageText(id), args));
}

void RaiseTextError(int64_t offset, int64_t line, int64_t column, Msg id,
                    std::initializer_list<std::string_view> args) {
    throw ParseError(CodeOf(id), FormatMessage(MessageText(id), args), offset, line, column);
}

// Takes the ParseError form without line and column, since a binary image is located by offset
// alone.
void RaiseImageError(int64_t offset, Msg id, std::initializer_list<std::string_view> args) {
    throw ParseError(CodeOf(id), FormatMessage(MessageText(id), args), offset);
}

} // namespace lattica
