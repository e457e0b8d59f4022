/*
 * Renders a song offline and encodes it, block by block, into an audio file. exportSong first
 * settles whether the format, song and SoundFont can be used, each failure with its own outcome,
 * before the destination is touched. Then, inside the writeFileInPlace callback, the scheduler
 * fills one stereo float block through the synthesizer, and Encoder passes it to libsndfile, which
 * writes through FdAccess to the descriptor. Giving up half way means throwing out of that
 * callback; the handlers at the end turn the exception into an outcome. formatAvailable must come
 * first, as the encoding helpers take the library as loaded.
 */
#include "playback/export/song_export.h"

#include "files/ioerror.h"
#include "playback/export/sndfile_library.h"
#include "playback/song/scheduler.h"
#include "playback/synth/synthesizer.h"
#include "system/io.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sonvero {

namespace {

// Frames rendered and encoded at a time; the release tail is looked at in shorter blocks, so
// the file ends close after the sound does.
constexpr int blockFrames = 4096;
// At 44100 frames a second this is about 12 ms, against about 93 ms for a block of the song.
constexpr int tailBlockFrames = 512;
// Below half a step of 16-bit sound: nothing any of the formats would make audible.
constexpr float silentLevel = 1.0f / 65536;

// formatFromName takes the first match, so WAV 16-bit must stay ahead of WAV 24-bit. formatInfo
// needs an entry here for each AudioFormat.
const std::vector<AudioFormatInfo> formats = {
    {AudioFormat::Wav16, "WAV 16-bit", ".wav"}, {AudioFormat::Wav24, "WAV 24-bit", ".wav"},
    {AudioFormat::Flac, "FLAC", ".flac"},       {AudioFormat::OggVorbis, "Ogg Vorbis", ".ogg"},
    {AudioFormat::Opus, "Opus", ".opus"},
};

// Requires that sndfileLibrary() has been seen to return a table; formatAvailable is where that is
// checked.
const SndfileLibrary& sndfile() {
    return *sndfileLibrary();
}

// `large`: a WAV file that may outgrow the 4 GiB of plain WAV is written as RF64.
int sndfileFormat(AudioFormat format, bool large) {
    const int wav = large ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
    switch (format) {
    case AudioFormat::Wav16:
        return wav | SF_FORMAT_PCM_16;
    case AudioFormat::Wav24:
        return wav | SF_FORMAT_PCM_24;
    case AudioFormat::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFormat::OggVorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioFormat::Opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    }
    return 0;
}

// With `large` left out this describes plain WAV, which is what formatAvailable asks about; only
// Encoder passes the real choice.
SF_INFO sndfileInfo(AudioFormat format, bool large = false) {
    SF_INFO info{};
    info.samplerate = exportSampleRate(format);
    info.channels = 2;
    info.format = sndfileFormat(format, large);
    return info;
}

// The formats stored as integer samples, FLAC included, where a float past full scale has no value
// of its own. Vorbis and Opus are left out, so no clipping is set for them.
bool isPcm(AudioFormat format) {
    return format == AudioFormat::Wav16 || format == AudioFormat::Wav24 ||
           format == AudioFormat::Flac;
}

// These two leave the writing callback early. They do not derive from std::exception, so the
// handler for the encoder's errors cannot take them for one.
struct Cancelled {};
struct SongReadFailed {};

// The encoder's failure in its own words, when no system call failed.
class EncoderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// libsndfile's file access, on the temporary file's descriptor; keeps the errno of a failure,
// which libsndfile itself does not hand on.
struct FdAccess {
    int fd;
    int error = 0;

    // libsndfile passes back as `self` the pointer given to sf_open_virtual, here Encoder's
    // access_.
    static sf_count_t length(void* self) {
        struct stat st {};
        return ::fstat(static_cast<FdAccess*>(self)->fd, &st) == 0 ? st.st_size : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        return ::lseek(static_cast<FdAccess*>(self)->fd, offset, whence);
    }
    // Goes on after short reads and interrupted calls until `count` bytes are there. The end of
    // the file gives a smaller count and leaves `error` alone; only a failed read sets it.
    static sf_count_t read(void* data, sf_count_t count, void* self) {
        auto& access = *static_cast<FdAccess*>(self);
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t got = ::read(access.fd, static_cast<char*>(data) + done,
                                       static_cast<std::size_t>(count - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got < 0)
                    access.error = errno;
                break;
            }
            done += got;
        }
        return done;
    }
    static sf_count_t write(const void* data, sf_count_t count, void* self) {
        auto& access = *static_cast<FdAccess*>(self);
        std::size_t done = 0;
        if (const int error = writeAll(access.fd, data, static_cast<std::size_t>(count), &done);
            error != 0)
            access.error = error;
        // After a failure this is the part that was written, so libsndfile sees a short count
        // while `error` holds the cause.
        return static_cast<sf_count_t>(done);
    }
    static sf_count_t tell(void* self) {
        return ::lseek(static_cast<FdAccess*>(self)->fd, 0, SEEK_CUR);
    }
};

// One encoded file on a descriptor; close() must be called for the file to be complete.
class Encoder {
  public:
    Encoder(int fd, AudioFormat format, bool large, const std::string& destination)
        : access_{fd}, destination_(destination) {
        // This struct of callbacks may be a local, as libsndfile copies it, but it keeps the
        // address of access_. That address must hold until sf_close, one reason why an Encoder
        // cannot be copied.
        SF_VIRTUAL_IO io{&FdAccess::length, &FdAccess::seek, &FdAccess::read, &FdAccess::write,
                         &FdAccess::tell};
        SF_INFO info = sndfileInfo(format, large);
        file_ = sndfile().sf_open_virtual(&io, SFM_WRITE, &info, &access_);
        if (file_ == nullptr)
            fail();
        // Sound past full scale is held there, not wrapped round into a crack.
        if (isPcm(format))
            sndfile().sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    // Closes only what close() did not: the way out after a cancel or a failure. The result is
    // dropped, as the file is being given up and a destructor must not throw.
    ~Encoder() {
        if (file_ != nullptr)
            sndfile().sf_close(file_);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    void write(const float* frames, int count) {
        if (sndfile().sf_writef_float(file_, frames, count) != count)
            fail();
    }
    // Writes what the encoder still holds and the header.
    void close() {
        // file_ is emptied before anything can throw, so the destructor does not close it a second
        // time. Closing can still write, so access_.error is looked at afterwards, and first,
        // since it names the system's reason.
        const int closed = sndfile().sf_close(std::exchange(file_, nullptr));
        if (access_.error != 0)
            throwIoError(access_.error, destination_);
        if (closed != 0)
            throw EncoderError(sndfile().sf_error_number(closed));
    }

  private:
    // Also serves a failed open: file_ is null then, and sf_strerror(nullptr) gives the error of
    // the last open.
    [[noreturn]] void fail() {
        if (access_.error != 0)
            throwIoError(access_.error, destination_);
        throw EncoderError(sndfile().sf_strerror(file_));
    }

    FdAccess access_;
    std::string destination_;
    SNDFILE* file_ = nullptr;
};

// `count` is in samples, two for each stereo frame. One sample at or above the level, in either
// channel, makes the block sound.
bool silent(const float* samples, std::size_t count) {
    return std::all_of(samples, samples + count,
                       [](float sample) { return std::fabs(sample) < silentLevel; });
}

ExportResult ended(ExportResult::Outcome outcome) {
    ExportResult result;
    result.outcome = outcome;
    return result;
}

} // namespace

const std::vector<AudioFormatInfo>& audioFormats() {
    return formats;
}

const AudioFormatInfo& formatInfo(AudioFormat format) {
    return *std::find_if(formats.begin(), formats.end(),
                         [format](const AudioFormatInfo& info) { return info.format == format; });
}

bool formatAvailable(AudioFormat format) {
    if (sndfileLibrary() == nullptr)
        return false;
    SF_INFO info = sndfileInfo(format);
    return sndfile().sf_format_check(&info) == SF_TRUE;
}

std::optional<AudioFormat> formatFromName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: in "/music.d/tune" the dot is at 6 and the
    // slash at 8, so the name has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
    if (extension == ".oga")
        return AudioFormat::OggVorbis;
    // The first format of an extension is the one it asks for: WAV 16-bit for ".wav".
    for (const AudioFormatInfo& info : formats)
        if (extension == info.extension)
            return info.format;
    return std::nullopt;
}

int exportSampleRate(AudioFormat format) {
    return format == AudioFormat::Opus ? 48000 : 44100;
}

ExportResult exportSong(const ExportRequest& request, const std::atomic<bool>& cancel,
                        const ExportProgress& progress) {
    using Outcome = ExportResult::Outcome;
    if (!formatAvailable(request.format))
        return ended(Outcome::FormatUnavailable);
    const auto file = SongFile::open(request.song);
    if (file == nullptr)
        return ended(Outcome::NotASong);
    std::optional<SongLayout> layout;
    // The layout is read from the file's bytes under guardedRead, so a read that fails there ends
    // as SongUnreadable, while bytes that hold no layout end as NotASong.
    if (!guardedRead(*file, [&] { layout = readLayout(file->bytes()); }))
        return ended(Outcome::SongUnreadable);
    if (!layout)
        return ended(Outcome::NotASong);
    const auto summary = summarizeSong(*file, &cancel);
    // Asked before the summary is tested: a cancel may be why there is none, and must not be told
    // as an unreadable song. The synthesizer's load below keeps the same order.
    if (cancel)
        return ended(Outcome::Cancelled);
    if (!summary)
        return ended(Outcome::SongUnreadable);
    const int rate = exportSampleRate(request.format);
    // Built as playback builds its own, so the reverb and chorus are those of playback.
    Synthesizer::Settings settings{static_cast<double>(rate), true};
    settings.cancel = &cancel; // a load stops at its next read
    const auto synth = Synthesizer::load(request.soundFonts, settings);
    if (cancel)
        return ended(Outcome::Cancelled);
    if (synth == nullptr)
        return ended(Outcome::NoSoundFont);

    ExportResult result;
    result.outcome = Outcome::Written;
    // Offline rendering is never late: nothing is thinned.
    Scheduler scheduler(file, std::move(*layout), rate);
    // Frame counts need 64 bits: the default 24 hours at 44100 are 3,810,240,000 frames, more than
    // a 32-bit int holds.
    const auto longest = static_cast<std::int64_t>(request.longestSeconds * rate);
    const auto longestTail = static_cast<std::int64_t>(request.longestTailSeconds * rate);
    // The block holding the last event ends just after it, so the tail starts there.
    const std::int64_t songEnd = std::llround(summary->seconds * rate) + 1;
    // Plain WAV, which every reader takes, unless the sound may not fit its 4 GiB.
    const double mostBytes =
        (std::min(summary->seconds, request.longestSeconds) + request.longestTailSeconds + 1) *
        rate * 2 * (request.format == AudioFormat::Wav24 ? 3 : 2);
    // At 44100 frames a second WAV 16-bit takes 176,400 bytes a second and reaches this after
    // about 6.3 hours, WAV 24-bit after about 4.2. The limit stays below 4 GiB, and the sum above
    // counts the whole tail and a second more. Other formats ignore the flag.
    const bool large = mostBytes >= 4.0e9;
    std::vector<float> block(2 * blockFrames);
    std::int64_t written = 0;
    const auto report = [&] {
        if (progress)
            progress(static_cast<double>(written) / rate, summary->seconds);
    };
    try {
        writeFileInPlace(
            request.destination,
            [&](int fd) {
                Encoder encoder(fd, request.format, large, request.destination);
                while (!scheduler.finished() && written < longest) {
                    if (cancel)
                        throw Cancelled{};
                    // A song of 2 s at 44100 has songEnd 88201: after 21 full blocks (86016
                    // frames) the last one is 2185 frames long. Should the scheduler not be
                    // finished by then, full blocks follow until it is.
                    const std::int64_t left = songEnd > written ? songEnd - written : blockFrames;
                    const auto frames = static_cast<int>(std::min<std::int64_t>(
                        {blockFrames, left, std::max<std::int64_t>(1, longest - written)}));
                    scheduler.fill(*synth, block.data(), frames);
                    encoder.write(block.data(), frames);
                    written += frames;
                    report();
                }
                // Must come before the encoder is closed: a song whose reading failed would
                // otherwise be kept as a complete, shorter file.
                if (scheduler.failed())
                    throw SongReadFailed{};
                // Judged by the scheduler and not by the length, so a song that ends exactly at
                // the limit does not count as cut. A cut song gets no tail.
                result.cutAtLongest = !scheduler.finished();
                for (std::int64_t tail = 0; !result.cutAtLongest && tail < longestTail;
                     tail += tailBlockFrames) {
                    if (cancel)
                        throw Cancelled{};
                    // The last block is shortened to fit: 5 s at 44100 are 220500 frames, 430
                    // blocks of 512 and one of 340.
                    const auto frames = static_cast<int>(
                        std::min<std::int64_t>(tailBlockFrames, longestTail - tail));
                    synth->render(block.data(), frames);
                    // The first silent block ends the tail and is itself not written.
                    if (silent(block.data(), 2 * static_cast<std::size_t>(frames)))
                        break;
                    encoder.write(block.data(), frames);
                    written += frames;
                }
                // Has to happen inside the callback, while the descriptor is still there for the
                // last data and the header.
                encoder.close();
            },
            request.place);
    } catch (const Cancelled&) {
        return ended(Outcome::Cancelled);
    } catch (const SongReadFailed&) {
        return ended(Outcome::SongUnreadable);
    } catch (const NotTrashed& error) {
        result.outcome = Outcome::NotReplaced;
        result.message = error.what();
        return result;
    } catch (const IoError& error) {
        result.outcome = Outcome::FileError;
        result.ioCode = error.code();
        result.message = error.what();
        return result;
    } catch (const std::exception& error) {
        // The encoder's own refusal.
        result.outcome = Outcome::FileError;
        result.message = error.what();
        return result;
    }
    result.seconds = static_cast<double>(written) / rate;
    // The tail's blocks were not reported one by one; this call, made once the file is in place,
    // brings them in, so `rendered` may end above the song's length.
    report();
    return result;
}

} // namespace sonvero
