#pragma once

#include "files/name_list.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sonvero {

// The songs of the folder shown and the one selected, without a window: what Play takes and
// what Next and Previous move through, for the window and the desktop's player controls alike.
// Names stay raw bytes.
class SongList {
  public:
    // The folder's songs, in the order shown; nothing is selected afterwards.
    void setSongs(std::string folder, NameList names);
    const std::string& folder() const { return folder_; }
    const NameList& names() const { return names_; }

    // Selects the song at `index`, or none (also for an index past the end).
    void select(std::optional<std::size_t> index);
    std::optional<std::size_t> selected() const { return selected_; }
    // The selected song's full path; empty when none is selected.
    std::string selectedPath() const;

    // As the Down and Up keys move: to the next or previous song, or to the first when none is
    // selected; false, and nothing moves, at the list's end or start or when it is empty.
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool next();
    bool previous();

  private:
    std::string folder_;
    NameList names_;
    std::optional<std::size_t> selected_;
};

} // namespace sonvero
