#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sonvero {

// How the texts of a song are written; songs say nothing of it, so it is guessed.
enum class TextEncoding { Utf8, Windows1252, ShiftJis };

// Guesses one encoding for a set of texts from their bytes: UTF-8 when every text is valid
// UTF-8, else Shift-JIS when every text decodes cleanly as Shift-JIS and Windows-1252 would give
// undefined bytes or mostly runs of accented letters, else Windows-1252.
class EncodingGuess {
  public:
    void add(std::string_view bytes);
    TextEncoding encoding() const;

  private:
    bool utf8_ = true;
    bool shiftJis_ = true;
    bool undefinedIn1252_ = false;
    std::size_t highBytes_ = 0;
    std::size_t shiftJisPairs_ = 0; // two-byte letters, were it Shift-JIS
    // High bytes that sit next to another high byte, as Shift-JIS's two-byte letters do.
    std::size_t pairedHighBytes_ = 0;
};

bool isValidUtf8Text(std::string_view bytes);
// True when every byte decodes as Shift-JIS (Microsoft's code page 932).
bool isValidShiftJis(std::string_view bytes);
// UTF-8 text of `bytes` in `encoding`; bytes that do not decode become U+FFFD. Control bytes
// other than tab, CR and LF are dropped.
std::string toUtf8(std::string_view bytes, TextEncoding encoding);
// One text decoded on its own guess.
std::string decodeText(std::string_view bytes);

} // namespace sonvero
