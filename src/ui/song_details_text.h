#pragma once

#include "playback/song/song_details.h"

#include <string>

namespace sonvero {

// The song window's details pane: one labelled line a detail, in `language`, as UTF-8.
std::string songDetailsText(const SongDetails& details, const std::string& language);

// The line naming what the song plays on: the MIDI port `port`, or the built-in synthesizer
// when it is empty.
std::string songOutputText(const std::string& port, const std::string& language);

// A key signature's name ("F sharp major", "ré mineur"); empty outside -7..7 sharps.
std::string keyName(int sharps, bool minor, const std::string& language);

} // namespace sonvero
