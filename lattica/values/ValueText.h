#pragma once

#include <string>
#include <string_view>

namespace lattica {

class Variant;

/// The text of a value as it stands in XML: numbers with a decimal point whatever the locale,
/// Booleans "0"/"1", Null "{{null}}", byte arrays as Base64 on one line. Codes without an
/// XML form raise the general conversion's type-cast error.
std::string VariantToXmlText(const Variant& value);
/// Appends VariantToXmlText(value) to out.
void AppendVariantXmlText(std::string& out, const Variant& value);

/// The general format at 15 significant digits with "." as decimal separator.
std::string FloatToXmlText(double value);
/// Reads a float written with either "," or "." as decimal separator; raises
/// "'%s' is not a valid floating point value".
double XmlTextToFloat(std::string_view text);

/// "yyyy-mm-ddThh-nn-ss" (milliseconds dropped).
std::string DateTimeToXmlText(double value);
/// Reads the form DateTimeToXmlText writes; missing fields count as 0, so a date alone is
/// midnight. Raises the integer error for a field beyond 32 bits and the date-time error for
/// fields that make no date and time.
double XmlTextToDateTime(std::string_view text);

} // namespace lattica
