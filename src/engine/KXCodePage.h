// Conversions between the program's UTF-8 and the 8-bit code pages of the stored formats.
#pragma once

#include <string>
#include <string_view>

// Windows-1252, the form of every string in the binary formats. All 256 bytes map to a code
// point (the five unassigned ones to the C1 control of the same value), so any stored string
// reads and writes back unchanged.
std::string Cp1252ToUtf8(std::string_view bytes);
// Characters without a Windows-1252 form, and bytes that are not UTF-8, become '?'.
std::string Utf8ToCp1252(std::string_view text);

// Code page 850 (OEM), the form of zip entry names without the UTF-8 flag.
std::string Cp850ToUtf8(std::string_view bytes);
