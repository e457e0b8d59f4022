#include "playback/synth/soundfont_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace sonvero {

namespace {

constexpr std::size_t chunkHeaderSize = 8; // four-letter id, little-endian 32-bit size
constexpr std::size_t listHeaderSize = 12; // a chunk header, then the list's four-letter kind
// Bag, generator and modulator indices are 16-bit words: no list may hold more records.
constexpr std::uint64_t maxIndexedRecords = 0x10000;

// One pdta sub-chunk as FluidSynth reads them, in this order. The minimum counts the terminal
// record; FluidSynth accepts generator and modulator lists without theirs, so we do too.
struct SubChunk {
    std::string_view id;
    std::uint32_t recordSize;
    std::uint64_t minRecords;
    std::uint64_t maxRecords;
};

// A file needs one preset, one instrument and one sample to sound at all.
constexpr std::array<SubChunk, 9> pdtaLayout{{
    {"phdr", 38, 2, maxSoundFontPresets + 1},
    {"pbag", 4, 1, maxIndexedRecords},
    {"pmod", 10, 0, maxIndexedRecords},
    {"pgen", 4, 0, maxIndexedRecords},
    {"inst", 22, 2, maxSoundFontInstruments + 1},
    {"ibag", 4, 1, maxIndexedRecords},
    {"imod", 10, 0, maxIndexedRecords},
    {"igen", 4, 0, maxIndexedRecords},
    {"shdr", 46, 2, maxSoundFontSamples + 1},
}};

// FluidSynth wants these three lists first, in this order; what follows them it ignores.
constexpr std::array<std::string_view, 3> listKinds{"INFO", "sdta", "pdta"};
constexpr std::string_view hydraKind = "pdta";

std::uint32_t littleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

bool isId(const std::uint8_t* p, std::string_view id) {
    return std::memcmp(p, id.data(), 4) == 0;
}

// Fills `out` from `offset` of the file; false when the file cannot give all of it.
class HeaderSource {
  public:
    virtual ~HeaderSource() = default;
    virtual std::uint64_t size() const = 0;
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class MemorySource : public HeaderSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> file) : file_(file) {}
    std::uint64_t size() const override { return file_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (offset > file_.size() || out.size() > file_.size() - offset)
            return false;
        std::memcpy(out.data(), file_.data() + offset, out.size());
        return true;
    }

  private:
    std::span<const std::uint8_t> file_;
};

class DescriptorSource : public HeaderSource {
  public:
    DescriptorSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done,
                                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false; // an error, or the file shrank under us
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

  private:
    int fd_;
    std::uint64_t size_;
};

std::uint16_t littleEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr std::uint16_t instrumentGenerator = 41;

// Where each pdta sub-chunk's records lie.
struct Records {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
};

// The 16-bit index at `at` of each of `list`'s records; false when a read fails or the indices
// run backwards or past `limit`.
bool readIndices(const HeaderSource& source, const Records& list, std::uint32_t recordSize,
                 std::uint32_t at, std::uint64_t limit, std::vector<std::uint32_t>& out) {
    std::vector<std::uint8_t> bytes(list.count * recordSize);
    if (!source.read(list.offset, bytes))
        return false;
    out.resize(list.count);
    for (std::uint64_t i = 0; i < list.count; ++i) {
        out[i] = littleEndian16(&bytes[i * recordSize + at]);
        if (out[i] > limit || (i > 0 && out[i] < out[i - 1]))
            return false;
    }
    return true;
}

// FluidSynth's load costs about the sum, over preset zones, of the square of the zone count of
// the instrument each one uses: its zones are appended to a list one by one. Within the bounds
// the weight stays under some 2e8 steps of that sum, well under a second.
bool zonesWithinBounds(const HeaderSource& source, const std::array<Records, 9>& lists) {
    const Records& phdr = lists[0];
    const Records& pbag = lists[1];
    const Records& pgen = lists[3];
    const Records& inst = lists[4];
    const Records& ibag = lists[5];
    if (pbag.count - 1 > maxSoundFontPresetZones || ibag.count - 1 > maxSoundFontInstrumentZones)
        return false;
    std::vector<std::uint32_t> presetBags;
    std::vector<std::uint32_t> instrumentBags;
    std::vector<std::uint32_t> presetGenerators;
    if (!readIndices(source, phdr, 38, 24, pbag.count - 1, presetBags) ||
        !readIndices(source, inst, 22, 20, ibag.count - 1, instrumentBags) ||
        !readIndices(source, pbag, 4, 0, pgen.count, presetGenerators))
        return false;
    std::vector<std::uint64_t> zonesOf(inst.count - 1);
    for (std::size_t i = 0; i + 1 < inst.count; ++i) {
        zonesOf[i] = instrumentBags[i + 1] - instrumentBags[i];
        if (zonesOf[i] > maxSoundFontZonesPerInstrument)
            return false;
    }
    std::vector<std::uint8_t> generators(pgen.count * 4);
    if (!source.read(pgen.offset, generators))
        return false;
    // Zones of presets (terminal record's bags excluded), each counted for every instrument
    // generator it holds.
    std::uint64_t weight = 0;
    const std::uint32_t lastBag = presetBags.back();
    for (std::uint32_t bag = presetBags.front(); bag < lastBag; ++bag)
        for (std::uint32_t g = presetGenerators[bag]; g < presetGenerators[bag + 1]; ++g) {
            const std::uint8_t* generator = &generators[std::size_t{g} * 4];
            const std::uint16_t instrument = littleEndian16(generator + 2);
            if (littleEndian16(generator) == instrumentGenerator && instrument < zonesOf.size())
                weight += zonesOf[instrument];
        }
    return weight <= maxSoundFontZoneWeight;
}

// The pdta sub-chunks between `begin` and `end`, each whole and counted against its bounds,
// then their zones weighed.
bool plausibleHydra(const HeaderSource& source, std::uint64_t begin, std::uint64_t end) {
    std::uint64_t pos = begin;
    std::array<Records, pdtaLayout.size()> lists{};
    for (std::size_t i = 0; i < pdtaLayout.size(); ++i) {
        const SubChunk& expected = pdtaLayout[i];
        std::array<std::uint8_t, chunkHeaderSize> header{};
        if (end - pos < chunkHeaderSize || !source.read(pos, header))
            return false;
        const std::uint64_t size = littleEndian32(&header[4]);
        if (!isId(header.data(), expected.id) || size % expected.recordSize != 0 ||
            size > end - pos - chunkHeaderSize)
            return false;
        const std::uint64_t records = size / expected.recordSize;
        if (records < expected.minRecords || records > expected.maxRecords)
            return false;
        lists[i] = {pos + chunkHeaderSize, records};
        pos += chunkHeaderSize + size;
    }
    return zonesWithinBounds(source, lists);
}

SoundFontVerdict check(const HeaderSource& source) {
    std::array<std::uint8_t, listHeaderSize> header{};
    if (!source.read(0, header) || !isId(&header[0], "RIFF") || !isId(&header[8], "sfbk"))
        return SoundFontVerdict::NotSoundFont;
    const std::uint64_t riffEnd = chunkHeaderSize + std::uint64_t{littleEndian32(&header[4])};
    if (riffEnd < listHeaderSize || riffEnd > source.size())
        return SoundFontVerdict::Implausible;
    // Chunks follow each other without the RIFF pad byte, as FluidSynth reads them and as
    // MuseScore's SF3 files (an odd sdta size) are written.
    std::uint64_t pos = listHeaderSize;
    for (std::string_view kind : listKinds) {
        if (riffEnd - pos < listHeaderSize || !source.read(pos, header))
            return SoundFontVerdict::Implausible;
        const std::uint64_t size = littleEndian32(&header[4]);
        if (!isId(&header[0], "LIST") || !isId(&header[8], kind) || size < 4 ||
            size > riffEnd - pos - chunkHeaderSize)
            return SoundFontVerdict::Implausible;
        const std::uint64_t listEnd = pos + chunkHeaderSize + size;
        if (kind == hydraKind && !plausibleHydra(source, pos + listHeaderSize, listEnd))
            return SoundFontVerdict::Implausible;
        pos = listEnd;
    }
    return SoundFontVerdict::Plausible;
}

} // namespace

SoundFontVerdict checkSoundFont(std::span<const std::uint8_t> file) {
    return check(MemorySource(file));
}

SoundFontVerdict checkSoundFontFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return SoundFontVerdict::NotSoundFont;
    struct stat status {};
    SoundFontVerdict verdict = SoundFontVerdict::NotSoundFont;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        verdict = check(DescriptorSource(fd, static_cast<std::uint64_t>(status.st_size)));
    ::close(fd);
    return verdict;
}

} // namespace sonvero
