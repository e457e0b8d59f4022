/*
 * Keeps a folder's names with an optional index into them, and moves that index one step at a
 * time. The index stays below the list's size, so selectedPath can use it unchecked.
 */
#include "files/song_list.h"

#include "files/browser.h"

namespace sonvero {

void SongList::setSongs(std::string folder, NameList names) {
    folder_ = std::move(folder);
    names_ = std::move(names);
    // The old index would point at an unrelated song in the new list.
    selected_.reset();
}

void SongList::select(std::optional<std::size_t> index) {
    selected_ = index && *index < names_.size() ? index : std::nullopt;
}

std::string SongList::selectedPath() const {
    return selected_ ? joinPath(folder_, std::string(names_[*selected_])) : std::string();
}

bool SongList::canGoNext() const {
    return selected_ ? *selected_ + 1 < names_.size() : !names_.empty();
}

bool SongList::canGoPrevious() const {
    return selected_ ? *selected_ > 0 : !names_.empty();
}

bool SongList::next() {
    if (!canGoNext())
        return false;
    selected_ = selected_ ? *selected_ + 1 : 0;
    return true;
}

bool SongList::previous() {
    if (!canGoPrevious())
        return false;
    selected_ = selected_ ? *selected_ - 1 : 0;
    return true;
}

} // namespace sonvero
