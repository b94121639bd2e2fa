#pragma once

#include <string>
#include <string_view>

// Percent-encoding of URL pieces, as the WebDAV paths and the sync settings use it. Pure; any thread.
namespace varnel {

// 0-15 for a hexadecimal digit of either case, else -1.
int hex_value(char c);
// Every byte but letters, digits and "-._~" as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view piece);
// Every "%XX" with two hexadecimal digits as its byte; anything else, a lone "%" included, as it stands.
std::string percent_decode(std::string_view text);

}  // namespace varnel
