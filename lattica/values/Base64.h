#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lattica {

/// RFC 4648 Base64 of size bytes. With lineLength > 0 a "\r\n" follows every lineLength
/// characters except at the very end. A size of 0 or less gives the empty text.
std::string Base64Encode(const void* buffer, int32_t size, int32_t lineLength);

/// Decodes Base64 text, ignoring every character with a code of 32 or less. Never raises:
/// characters outside the alphabet count as 0, padding shortens only its own group, and
/// output positions no group reaches hold '*'. Fewer than 4 characters give nothing.
std::string Base64Decode(std::string_view text);

} // namespace lattica
