/*
 * Builds SoundFont files in memory, byte by byte, and compares the verdicts of checkSoundFont and
 * checkSoundFontFile with the expected ones. Small writers append numbers and text, chunk and list
 * wrap them in RIFF headers, hydra and zonedHydra make the preset tables, and soundFont joins
 * these with samples into a whole file. Cases sit at a limit or one step past it, or damage one
 * detail of a good font. FluidSynth then loads the largest accepted fonts, which shows that the
 * crafted bytes are real SoundFonts. The last tests cover paths that are not regular files, and
 * fonts installed on the machine.
 */
#include "playback/synth/soundfont_check.h"

#include "song_support.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace sonvero {

// Found by GoogleTest through the enum's namespace: failures name the verdict.
void PrintTo(SoundFontVerdict verdict, std::ostream* out) {
    // Indexed by the enumerator's value, so the names must stay in the enum's order, starting at
    // 0. A new verdict needs its name here, or the lookup below would read past the array.
    constexpr const char* names[] = {"Plausible", "NotSoundFont", "Implausible"};
    *out << names[static_cast<int>(verdict)];
}

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t nameSize = 20;
// The 20-byte name and a 16-bit index of the instrument's first bag.
constexpr std::size_t instrumentRecordSize = 22;
// The 20-byte name, five 32-bit values (start, end, loop start, loop end, rate) and 6 bytes of
// pitch, correction, link and type: 20 + 20 + 6 = 46.
constexpr std::size_t sampleRecordSize = 46;
// Bag indices are stored in 16 bits, so hydra stops counting here instead of wrapping round to 0.
constexpr std::uint16_t maxBagIndex = 0xFFFF;
constexpr std::uint16_t sampleIdGenerator = 53;
constexpr std::uint32_t sampleFrames = 64;
constexpr std::uint32_t sampleGuardFrames = 46; // the zeros the format wants after a sample
constexpr std::uint32_t sampleRate = 44100;
constexpr std::size_t cutBytes = 10;
// More presets than 16-bit bag indices can number, so this case also takes hydra through its cap.
constexpr std::size_t floodOfPresets = 100000;

// RIFF numbers are little-endian: 0x1234 is written as 0x34, 0x12. Bits above the 16th are
// dropped, so callers must keep their values within range.
void put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Fills a field of exactly `size` bytes: shorter text is padded with zeros, longer text is cut.
// Chunk ids use it with 4, names with 20, and hydra writes the whole terminal sample record with
// it.
void putText(Bytes& out, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// A sub-chunk without its 8-byte header, so that tests can change the body first; the size is
// worked out later, in chunk().
struct Chunk {
    std::string id;
    Bytes body;
};

// The size written counts the body alone, without the id and the size field. No pad byte follows
// an odd body, which is what the odd sdta case relies on.
Bytes chunk(const std::string& id, const Bytes& body) {
    Bytes out;
    putText(out, id, 4);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The kind is part of the body and counts in the LIST size: an sdta list around 220 bytes of
// samples has the size 4 + 8 + 220 = 232.
Bytes list(const std::string& kind, const std::vector<Chunk>& chunks) {
    Bytes body;
    putText(body, kind, 4);
    for (const Chunk& sub : chunks) {
        const Bytes bytes = chunk(sub.id, sub.body);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    return chunk("LIST", body);
}

// The nine pdta sub-chunks of a font of `presets` empty presets (one bag each while the 16-bit
// bag indices last), one instrument and one sample; every list ends in its terminal record.
std::vector<Chunk> hydra(std::size_t presets) {
    Chunk phdr{"phdr", {}};
    std::uint32_t bags = 0;
    for (std::size_t p = 0; p < presets; ++p) {
        putText(phdr.body, "P" + std::to_string(p), nameSize);
        // Program, then bank, so that no two presets share a pair: preset 130 becomes program 2 of
        // bank 1.
        put16(phdr.body, p % 128);
        put16(phdr.body, static_cast<std::uint32_t>(p / 128));
        put16(phdr.body, bags);
        phdr.body.insert(phdr.body.end(), 12, 0); // library, genre, morphology
        // With 100,000 presets, those from number 65,535 on all get index 65,535, as does the
        // terminal record. Indices therefore never run backwards, and the later presets have no
        // bag of their own.
        bags = std::min<std::uint32_t>(bags + 1, maxBagIndex);
    }
    putText(phdr.body, "EOP", nameSize);
    put16(phdr.body, 0);
    put16(phdr.body, 0);
    put16(phdr.body, bags);
    phdr.body.insert(phdr.body.end(), 12, 0);
    Chunk pbag{"pbag", {}};
    // One record more than there are bags in use, because a preset's zones end where the next
    // record's begin. Three presets have bags 0, 1 and 2, and the terminal record points at bag 3,
    // so four are written.
    for (std::uint32_t b = 0; b <= bags; ++b)
        put32(pbag.body, 0); // no generators, no modulators
    Chunk inst{"inst", {}};
    putText(inst.body, "I0", nameSize);
    put16(inst.body, 0);
    putText(inst.body, "EOI", nameSize);
    put16(inst.body, 1);
    Chunk ibag{"ibag", {}};
    put32(ibag.body, 0);
    // The terminal bag starts at generator 1, which leaves generator 0, the link to sample 0, to
    // the instrument's only zone.
    put16(ibag.body, 1);
    put16(ibag.body, 0);
    Chunk igen{"igen", {}};
    put16(igen.body, sampleIdGenerator);
    put16(igen.body, 0);
    put32(igen.body, 0);
    Chunk shdr{"shdr", {}};
    putText(shdr.body, "S0", nameSize);
    // Start, end, loop start, loop end and rate: the loop runs from frame 8 to frame 56 of the 64.
    for (std::uint32_t value : {0u, sampleFrames, 8u, sampleFrames - 8, sampleRate})
        put32(shdr.body, value);
    shdr.body.insert(shdr.body.end(), {60, 0, 0, 0, 1, 0}); // pitch, correction, link, mono
    putText(shdr.body, "EOS", sampleRecordSize);
    // Callers replace sub-chunks by their position in this list, such as 1 for pbag and 4 for
    // inst, so the order must not change. The pmod, pgen and imod bodies hold just their blank
    // terminal record.
    return {phdr, pbag, {"pmod", Bytes(10, 0)}, {"pgen", Bytes(4, 0)},
            inst, ibag, {"imod", Bytes(10, 0)}, igen,
            shdr};
}

// The pdta sub-chunks of a font of one preset of `presetZones` zones, each using the one
// instrument, of `instrumentZones` zones, each playing the one sample.
std::vector<Chunk> zonedHydra(std::uint32_t presetZones, std::uint32_t instrumentZones) {
    constexpr std::uint16_t instrumentGenerator = 41;
    Chunk phdr{"phdr", {}};
    // The preset starts at bag 0 and the terminal record at bag `presetZones`, which gives P0 the
    // bags from 0 to presetZones - 1.
    for (const auto& [name, bag] : {std::pair{"P0", 0u}, std::pair{"EOP", presetZones}}) {
        putText(phdr.body, name, nameSize);
        put16(phdr.body, 0);
        put16(phdr.body, 0);
        put16(phdr.body, bag);
        phdr.body.insert(phdr.body.end(), 12, 0);
    }
    Chunk pbag{"pbag", {}};
    Chunk pgen{"pgen", {}};
    // The extra round writes the terminal bag and a blank terminal generator. The amount 0 in the
    // other generators means instrument 0, the only one.
    for (std::uint32_t zone = 0; zone <= presetZones; ++zone) {
        put16(pbag.body, zone); // one generator a zone
        put16(pbag.body, 0);
        put16(pgen.body, zone < presetZones ? instrumentGenerator : 0);
        put16(pgen.body, 0);
    }
    Chunk inst{"inst", {}};
    putText(inst.body, "I0", nameSize);
    put16(inst.body, 0);
    putText(inst.body, "EOI", nameSize);
    // Stored in 16 bits, so `instrumentZones` must not exceed 65,535; the largest used here is
    // 32,000.
    put16(inst.body, instrumentZones);
    Chunk ibag{"ibag", {}};
    Chunk igen{"igen", {}};
    for (std::uint32_t zone = 0; zone <= instrumentZones; ++zone) {
        put16(ibag.body, zone);
        put16(ibag.body, 0);
        put16(igen.body, zone < instrumentZones ? sampleIdGenerator : 0);
        put16(igen.body, 0);
    }
    // Supplies the sub-chunks that do not depend on the zones: pmod, imod and the sample headers.
    std::vector<Chunk> pdta = hydra(1);
    pdta[0] = phdr;
    pdta[1] = pbag;
    pdta[3] = pgen;
    pdta[4] = inst;
    pdta[5] = ibag;
    pdta[7] = igen;
    return pdta;
}

// A whole file around `pdta`; `oddSampleByte` leaves sdta an odd size with no pad byte after
// it, as MuseScore writes its SF3 files.
Bytes soundFont(const std::vector<Chunk>& pdta, bool oddSampleByte = false) {
    Bytes info;
    Bytes version;
    put16(version, 2);
    put16(version, 1);
    // (64 + 46) * 2 = 220 bytes, or 221 with the odd byte, after which the pdta list starts at an
    // odd offset.
    Bytes samples((sampleFrames + sampleGuardFrames) * 2 + (oddSampleByte ? 1 : 0), 0);
    // Only the high byte of each 16-bit frame is set. Frame 31 is 0x7C00 and frame 32 is 0x8000,
    // the lowest signed value, so the wave wraps once halfway. The guard frames stay zero.
    for (std::uint32_t frame = 0; frame < sampleFrames; ++frame)
        samples[2 * frame + 1] = static_cast<std::uint8_t>(frame * 4); // a rising saw
    Bytes body;
    putText(body, "sfbk", 4);
    for (const Bytes& part : {list("INFO", {{"ifil", version}, {"INAM", {'x', 0}}}),
                              list("sdta", {{"smpl", samples}}), list("pdta", pdta)})
        body.insert(body.end(), part.begin(), part.end());
    return chunk("RIFF", body);
}

// `pdta` with `count` more blank records of `recordSize` bytes in its sub-chunk `id`.
std::vector<Chunk> grown(std::vector<Chunk> pdta, const std::string& id, std::size_t recordSize,
                         std::size_t count) {
    // The records go in at the front, so the terminal record stays last. Their bag index is 0, so
    // the indices still start at 0 and never fall.
    for (Chunk& sub : pdta)
        if (sub.id == id)
            sub.body.insert(sub.body.begin(), recordSize * count, 0);
    return pdta;
}

std::vector<Chunk> without(std::vector<Chunk> pdta, const std::string& id) {
    std::erase_if(pdta, [&id](const Chunk& sub) { return sub.id == id; });
    return pdta;
}

struct CraftedCase {
    const char* name;
    std::function<Bytes()> make;
    SoundFontVerdict expected;
};

TEST(SoundFontCheck, CraftedFilesGetTheirVerdict) {
    // The RIFF size leaves out its own 8-byte header, so writing the full file size there claims 8
    // bytes more than follow.
    const auto raiseRiffSize = [] {
        Bytes file = soundFont(hydra(3));
        Bytes size;
        put32(size, static_cast<std::uint32_t>(file.size()));
        std::copy(size.begin(), size.end(), file.begin() + 4);
        return file;
    };
    // Four records of 4 bytes make 16; two more bytes make 18, which is no multiple of the record
    // size.
    const auto longPbag = [] {
        std::vector<Chunk> pdta = hydra(3);
        pdta[1].body.resize(pdta[1].body.size() + 2); // pbag
        return soundFont(pdta);
    };
    // For zones, the expected verdicts turn on preset zones times instrument zones: 250 * 1000
    // passes, 251 * 1000 does not. A single preset zone over 1001 instrument zones is refused
    // despite its small product, so the zones of an instrument have a limit of their own.
    const CraftedCase cases[] = {
        {"three presets", [] { return soundFont(hydra(3)); }, SoundFontVerdict::Plausible},
        {"odd sdta without pad", [] { return soundFont(hydra(3), true); },
         SoundFontVerdict::Plausible},
        {"most presets", [] { return soundFont(hydra(maxSoundFontPresets)); },
         SoundFontVerdict::Plausible},
        {"one preset too many", [] { return soundFont(hydra(maxSoundFontPresets + 1)); },
         SoundFontVerdict::Implausible},
        {"flood of presets", [] { return soundFont(hydra(floodOfPresets)); },
         SoundFontVerdict::Implausible},
        {"most instruments",
         [] {
             // hydra already holds one instrument, so adding the limit less one lands exactly on
             // it; the terminal record is not counted.
             return soundFont(
                 grown(hydra(3), "inst", instrumentRecordSize, maxSoundFontInstruments - 1));
         },
         SoundFontVerdict::Plausible},
        {"one instrument too many",
         [] {
             return soundFont(
                 grown(hydra(3), "inst", instrumentRecordSize, maxSoundFontInstruments));
         },
         SoundFontVerdict::Implausible},
        {"most samples",
         [] {
             return soundFont(grown(hydra(3), "shdr", sampleRecordSize, maxSoundFontSamples - 1));
         },
         SoundFontVerdict::Plausible},
        {"one sample too many",
         [] { return soundFont(grown(hydra(3), "shdr", sampleRecordSize, maxSoundFontSamples)); },
         SoundFontVerdict::Implausible},
        {"no preset", [] { return soundFont(hydra(0)); }, SoundFontVerdict::Implausible},
        {"heaviest zones", [] { return soundFont(zonedHydra(250, 1000)); },
         SoundFontVerdict::Plausible},
        {"one preset zone too heavy", [] { return soundFont(zonedHydra(251, 1000)); },
         SoundFontVerdict::Implausible},
        {"200 preset zones over 32,000 instrument zones",
         [] { return soundFont(zonedHydra(200, 32000)); }, SoundFontVerdict::Implausible},
        {"2,000 over 2,000", [] { return soundFont(zonedHydra(2000, 2000)); },
         SoundFontVerdict::Implausible},
        {"one instrument zone too many", [] { return soundFont(zonedHydra(1, 1001)); },
         SoundFontVerdict::Implausible},
        {"most preset zones", [] { return soundFont(zonedHydra(maxSoundFontPresetZones, 1)); },
         SoundFontVerdict::Plausible},
        {"one preset zone too many",
         [] { return soundFont(zonedHydra(maxSoundFontPresetZones + 1, 1)); },
         SoundFontVerdict::Implausible},
        {"bag indices running backwards",
         [] {
             std::vector<Chunk> pdta = zonedHydra(4, 4);
             // Byte 20 follows the 20-byte name and is the low byte of the bag index: 9, against 4
             // in the terminal record.
             pdta[4].body[20] = 9; // the first instrument's bag after the terminal's
             return soundFont(pdta);
         },
         SoundFontVerdict::Implausible},
        {"truncated",
         [] {
             // The sizes in the headers stay as they were, so they promise 10 bytes that the file
             // no longer has.
             Bytes file = soundFont(hydra(3));
             file.resize(file.size() - cutBytes);
             return file;
         },
         SoundFontVerdict::Implausible},
        {"RIFF size past end", raiseRiffSize, SoundFontVerdict::Implausible},
        {"no imod", [] { return soundFont(without(hydra(3), "imod")); },
         SoundFontVerdict::Implausible},
        {"pbag not whole records", longPbag, SoundFontVerdict::Implausible},
        {"empty", [] { return Bytes{}; }, SoundFontVerdict::NotSoundFont},
        {"MIDI song", [] { return test::noteSong(0, 1, 1); }, SoundFontVerdict::NotSoundFont},
        {"RIFF WAVE",
         [] {
             // Bytes 8 to 11 hold the form type, after "RIFF" and the size. The rest stays a good
             // font, so the type alone must decide the verdict.
             Bytes file = soundFont(hydra(3));
             std::copy_n("WAVE", 4, file.begin() + 8);
             return file;
         },
         SoundFontVerdict::NotSoundFont},
    };
    test::TempFolder folder;
    for (const CraftedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.make();
        const std::filesystem::path path = folder / "font.sf2";
        test::writeFile(path, file);
        // The same bytes must get the same verdict from memory and from disk.
        EXPECT_EQ(checkSoundFont(file), c.expected);
        EXPECT_EQ(checkSoundFontFile(path), c.expected);
    }
}

// The crafted fonts are real SoundFonts: FluidSynth loads the largest one we let through whole.
TEST(SoundFontCheck, FluidSynthLoadsTheLargestPlausibleFont) {
    const struct {
        const char* name;
        Bytes file;
        std::size_t presets;
    } fonts[] = {{"most presets", soundFont(hydra(maxSoundFontPresets)), maxSoundFontPresets},
                 {"heaviest zones", soundFont(zonedHydra(250, 1000)), 1}};
    test::TempFolder folder;
    for (const auto& font : fonts) {
        SCOPED_TRACE(font.name);
        const std::filesystem::path path = folder / "font.sf2";
        test::writeFile(path, font.file);
        ASSERT_EQ(checkSoundFontFile(path), SoundFontVerdict::Plausible);
        fluid_settings_t* settings = new_fluid_settings();
        fluid_synth_t* synth = new_fluid_synth(settings);
        const int id = fluid_synth_sfload(synth, path.c_str(), 0);
        ASSERT_NE(id, FLUID_FAILED);
        // The synthesizer owns this font, so the presets are counted before it is deleted.
        fluid_sfont_t* loaded = fluid_synth_get_sfont_by_id(synth, id);
        std::size_t presets = 0;
        fluid_sfont_iteration_start(loaded);
        while (fluid_sfont_iteration_next(loaded) != nullptr)
            ++presets;
        EXPECT_EQ(presets, font.presets);
        // The synthesizer goes first because it uses the settings it was made with.
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
}

TEST(SoundFontCheck, OnlyRegularFilesAreRead) {
    test::TempFolder folder;
    const std::filesystem::path fifo = folder / "fifo.sf2";
    // Opening a FIFO for reading normally blocks until a writer opens it, and none does here, so a
    // check that simply opened it would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(checkSoundFontFile(fifo), SoundFontVerdict::NotSoundFont); // must not wait
    EXPECT_EQ(checkSoundFontFile(folder.path()), SoundFontVerdict::NotSoundFont);
    EXPECT_EQ(checkSoundFontFile(folder / "missing.sf2"), SoundFontVerdict::NotSoundFont);
}

class InstalledSoundFont : public testing::TestWithParam<const char*> {};

TEST_P(InstalledSoundFont, IsPlausible) {
    // Each path is a test of its own, so a missing font skips only its own test.
    if (!std::filesystem::exists(GetParam()))
        GTEST_SKIP() << GetParam() << " is not installed";
    EXPECT_EQ(checkSoundFontFile(GetParam()), SoundFontVerdict::Plausible);
}

// The SF3 files hold compressed samples, so the check must accept those as well as plain SF2.
INSTANTIATE_TEST_SUITE_P(GeneralMidi, InstalledSoundFont,
                         testing::Values("/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                         "/usr/share/sounds/sf2/TimGM6mb.sf2",
                                         "/usr/share/sounds/sf3/MuseScore_General.sf3",
                                         "/usr/share/sounds/sf3/MuseScore_General_Full.sf3",
                                         "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"));

} // namespace
} // namespace sonvero
