#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sonvero {

// File names are raw bytes. For display: valid UTF-8 stays as it is, anything else is read
// as Windows-1252 (old Windows disks), so every byte shows as some character. Returns UTF-8.
std::string displayName(std::string_view bytes);

// A song's own name as its file holds it: UTF-8 when valid, else Latin-1 (as MIDI files of
// old were written). Returns UTF-8.
std::string songTitle(const std::string& bytes);

// A file name without its ".mid" ending (any case).
std::string songStem(const std::string& name);

// Appends code point `cp` (at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, std::uint32_t cp);

// True for well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

// 0..15 for a hexadecimal digit of either case, -1 otherwise.
int hexDigitValue(char c);

// Upper-cases the ASCII letters a to z only.
std::string asciiUpper(std::string text);

// Equal but for the case of ASCII letters.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// Case-ignoring order for listing: ASCII letters folded, then the raw bytes as tie-break.
bool lessIgnoringCase(std::string_view a, std::string_view b);

} // namespace sonvero
