#pragma once

#include <string>

namespace sonvero {

// File names are raw bytes. For display: valid UTF-8 stays as it is, anything else is read
// as Windows-1252 (old Windows disks), so every byte shows as some character. Returns UTF-8.
std::string displayName(const std::string& bytes);

// Upper-cases the ASCII letters a to z only.
std::string asciiUpper(std::string text);

// Case-ignoring order for listing: ASCII letters folded, then the raw bytes as tie-break.
bool lessIgnoringCase(const std::string& a, const std::string& b);

} // namespace sonvero
