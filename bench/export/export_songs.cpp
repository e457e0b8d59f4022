// Writes the songs of the export benchmark into a folder: an ordinary song (eight tracks, three
// minutes, about sixty notes a second) and a dense one of ten million notes (eight minutes).
#include "support/song_writer.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool write(const std::string& path, const sonvero::test::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: export_songs FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Eight tracks of two-note chords every half beat.
    if (!write(folder + "/ordinary.mid", sonvero::test::denseSong(8, 180.0, 2, 240)))
        return 1;
    // 16 tracks of eight-note chords every 6 ticks: 20480 notes a second for 489 s.
    if (!write(folder + "/ten_million.mid", sonvero::test::denseSong(16, 489.0, 8, 6)))
        return 1;
    return 0;
}
