/*
 * Plays sound through a PulseAudio server, with libpulse loaded at run time rather than linked.
 * The factory connects a context and makes a paused stream; after that, blocks are pulled from the
 * render callback straight into the server's buffers. Two triggers reach the same writing loop,
 * the server's request for data and an eventfd signalled when new blocks are rendered, and both
 * run on the main loop's thread, so the render callback has one consumer. Control calls from other
 * threads take the main loop's lock, which keeps that thread's callbacks out meanwhile. Nothing
 * but destruction may follow a failed connect().
 */
#include "playback/output/audio_output.h"
#include "system/shared_library.h"

#include <pulse/pulseaudio.h>

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace sonvero {

namespace {

// This one list makes both the pointer fields and their lookups, so a libpulse function called
// through the table has to be named here first.
#define SONVERO_PULSE_FUNCTIONS(X)                                                                 \
    X(pa_threaded_mainloop_new)                                                                    \
    X(pa_threaded_mainloop_free)                                                                   \
    X(pa_threaded_mainloop_start)                                                                  \
    X(pa_threaded_mainloop_stop)                                                                   \
    X(pa_threaded_mainloop_lock)                                                                   \
    X(pa_threaded_mainloop_unlock)                                                                 \
    X(pa_threaded_mainloop_wait)                                                                   \
    X(pa_threaded_mainloop_signal)                                                                 \
    X(pa_threaded_mainloop_get_api)                                                                \
    X(pa_proplist_new)                                                                             \
    X(pa_proplist_sets)                                                                            \
    X(pa_proplist_free)                                                                            \
    X(pa_context_new_with_proplist)                                                                \
    X(pa_context_set_state_callback)                                                               \
    X(pa_context_connect)                                                                          \
    X(pa_context_get_state)                                                                        \
    X(pa_context_disconnect)                                                                       \
    X(pa_context_unref)                                                                            \
    X(pa_context_rttime_new)                                                                       \
    X(pa_rtclock_now)                                                                              \
    X(pa_stream_new_with_proplist)                                                                 \
    X(pa_stream_set_state_callback)                                                                \
    X(pa_stream_set_write_callback)                                                                \
    X(pa_stream_connect_playback)                                                                  \
    X(pa_stream_get_state)                                                                         \
    X(pa_stream_writable_size)                                                                     \
    X(pa_stream_begin_write)                                                                       \
    X(pa_stream_cancel_write)                                                                      \
    X(pa_stream_write)                                                                             \
    X(pa_stream_cork)                                                                              \
    X(pa_stream_flush)                                                                             \
    X(pa_stream_disconnect)                                                                        \
    X(pa_stream_unref)                                                                             \
    X(pa_operation_unref)

// libpulse, opened at the first stream like FluidSynth (which brings it anyway), so that it
// does not delay the window.
struct PulseLibrary {
// decltype takes the type from the header's declaration without using the function itself, so each
// pointer matches its signature and no link to libpulse is needed.
#define SONVERO_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    SONVERO_PULSE_FUNCTIONS(SONVERO_PULSE_POINTER)
#undef SONVERO_PULSE_POINTER
};

// The outcome is kept for the life of the process, a failure too: once this gave null, later calls
// give null without trying again.
const PulseLibrary* pulseLibrary() {
    // Opened by the first caller, whichever thread that is.
    static const PulseLibrary* library =
        openLibrary<PulseLibrary>({"libpulse.so.0"}, [](SymbolFinder& find, PulseLibrary& table) {
#define SONVERO_PULSE_RESOLVE(name) find(table.name, #name);
            SONVERO_PULSE_FUNCTIONS(SONVERO_PULSE_RESOLVE)
#undef SONVERO_PULSE_RESOLVE
        });
    return library;
}

// A server that does not answer within this time counts as none.
constexpr pa_usec_t connectTimeoutUs = 3'000'000;
// One stereo frame is 8 bytes. The server counts in bytes and the renderer in frames, so a request
// of 4096 bytes is 512 frames.
constexpr std::size_t frameBytes = 2 * sizeof(float);
// The rendering thread's real-time priority where the system grants one, as FluidSynth asks.
constexpr int realtimePriority = 60;

// The object's address is handed to libpulse as the callbacks' user data, so it must stay in place
// and outlive the main loop's thread.
class PulseOutput final : public AudioOutput {
  public:
    PulseOutput(const PulseLibrary& pa, const OutputFormat& format, Render render)
        : pa_(pa), format_(format), render_(std::move(render)) {}

    // Also runs after a connect() that stopped halfway, which is why each piece is tested before
    // it is released.
    ~PulseOutput() override {
        if (mainloop_ == nullptr)
            return;
        // With the lock held no callback is running while the stream and the context are taken
        // apart.
        pa_.pa_threaded_mainloop_lock(mainloop_);
        if (wakeEvent_ != nullptr)
            pa_.pa_threaded_mainloop_get_api(mainloop_)->io_free(wakeEvent_);
        if (stream_ != nullptr) {
            // The callbacks go first: disconnecting changes the state, which would otherwise call
            // back into an object being destroyed.
            pa_.pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_.pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_.pa_stream_disconnect(stream_);
            pa_.pa_stream_unref(stream_);
        }
        if (context_ != nullptr) {
            pa_.pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_.pa_context_disconnect(context_);
            pa_.pa_context_unref(context_);
        }
        // The lock must be given up before the stop, which waits for the loop's thread to end;
        // that thread needs the lock to get there.
        pa_.pa_threaded_mainloop_unlock(mainloop_);
        pa_.pa_threaded_mainloop_stop(mainloop_);
        pa_.pa_threaded_mainloop_free(mainloop_);
        // Closed last, when no thread is left that could poll or read it.
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
    }

    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Connects and makes the stream, paused; false when no server answers.
    bool connect() {
        mainloop_ = pa_.pa_threaded_mainloop_new();
        if (mainloop_ == nullptr)
            return false;
        // Used for the context and again for the stream, so it is freed only at the end, or on the
        // early return below.
        pa_proplist* names = pa_.pa_proplist_new();
        pa_.pa_proplist_sets(names, PA_PROP_APPLICATION_NAME, "Sonvero");
        pa_.pa_proplist_sets(names, PA_PROP_APPLICATION_ID, "org.kelbrin.Sonvero");
        pa_.pa_proplist_sets(names, PA_PROP_APPLICATION_ICON_NAME, "org.kelbrin.Sonvero");
        pa_.pa_proplist_sets(names, PA_PROP_MEDIA_ROLE, "music");
        context_ = pa_.pa_context_new_with_proplist(pa_.pa_threaded_mainloop_get_api(mainloop_),
                                                    "Sonvero", names);
        if (context_ == nullptr) {
            pa_.pa_proplist_free(names);
            return false;
        }
        pa_.pa_context_set_state_callback(context_, &PulseOutput::stateChanged, this);
        // Held from before the thread starts until the setup is over. Only the waits below let it
        // go, so no state change slips by between a test and its wait.
        pa_.pa_threaded_mainloop_lock(mainloop_);
        // NOAUTOSPAWN keeps libpulse from launching a server where none runs; the next output in
        // the list gets its turn instead.
        bool ready =
            pa_.pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            pa_.pa_threaded_mainloop_start(mainloop_) >= 0;
        // One timer covers both waits below: if the context takes two of the three seconds, the
        // stream has one left.
        pa_time_event* timeout =
            ready ? pa_.pa_context_rttime_new(context_, pa_.pa_rtclock_now() + connectTimeoutUs,
                                              &PulseOutput::timedOut, this)
                  : nullptr;
        // The wait ends on success and on failure alike, so that a refused connection does not sit
        // out the timeout; the state is then read again to tell which it was.
        ready = ready && waitFor([this] {
                    const pa_context_state_t state = pa_.pa_context_get_state(context_);
                    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                }) &&
                pa_.pa_context_get_state(context_) == PA_CONTEXT_READY;
        if (ready) {
            // Has to match what the render callback writes: interleaved native floats, two
            // channels.
            const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE,
                                              static_cast<std::uint32_t>(format_.rate), 2};
            stream_ =
                pa_.pa_stream_new_with_proplist(context_, "Sonvero", &sampleFormat, nullptr, names);
            ready = stream_ != nullptr;
        }
        if (ready) {
            pa_.pa_stream_set_state_callback(stream_, &PulseOutput::stateChanged, this);
            pa_.pa_stream_set_write_callback(stream_, &PulseOutput::writeWanted, this);
            // The whole queue rides out a loaded machine; playing starts after one period.
            const auto period = static_cast<std::uint32_t>(format_.periodFrames * frameBytes);
            // With periods of 256 frames and 16 of them, a period is 2048 bytes and the queue aims
            // at 32768. The fields set to -1 are left to the server; fragsize matters only for
            // recording.
            pa_buffer_attr buffer{};
            buffer.maxlength = static_cast<std::uint32_t>(-1);
            buffer.tlength = period * static_cast<std::uint32_t>(format_.periods);
            buffer.prebuf = period;
            buffer.minreq = period;
            buffer.fragsize = static_cast<std::uint32_t>(-1);
            ready = pa_.pa_stream_connect_playback(stream_, nullptr, &buffer,
                                                   PA_STREAM_START_CORKED, nullptr, nullptr) >= 0 &&
                    waitFor([this] {
                        const pa_stream_state_t state = pa_.pa_stream_get_state(stream_);
                        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                    }) &&
                    pa_.pa_stream_get_state(stream_) == PA_STREAM_READY;
        }
        if (ready) {
            // The renderer's wake-ups reach the main loop's thread through this, without its lock.
            wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            pa_mainloop_api* api = pa_.pa_threaded_mainloop_get_api(mainloop_);
            // Without the eventfd no event is made and the connection counts as failed: blocks
            // rendered after an unmet request would have no way to announce themselves.
            if (wakeFd_ >= 0)
                wakeEvent_ =
                    api->io_new(api, wakeFd_, PA_IO_EVENT_INPUT, &PulseOutput::woken, this);
            ready = wakeEvent_ != nullptr;
        }
        // Freed while still locked, so it cannot fire later on an output in use.
        if (timeout != nullptr)
            pa_.pa_threaded_mainloop_get_api(mainloop_)->time_free(timeout);
        pa_.pa_threaded_mainloop_unlock(mainloop_);
        pa_.pa_proplist_free(names);
        return ready;
    }

    // The lock spans flush, `start` and uncork, so no block is taken in between. `start` runs even
    // when the stream is no longer good; the result then tells the caller to try another output.
    bool resume(const std::function<void()>& start) override {
        pa_.pa_threaded_mainloop_lock(mainloop_);
        const bool ok = streamGood();
        if (ok)
            done(pa_.pa_stream_flush(stream_, nullptr, nullptr));
        // The server asks for new sound only once this returns: it begins with what `start` set.
        if (start)
            start();
        if (ok)
            done(pa_.pa_stream_cork(stream_, 0, nullptr, nullptr));
        pa_.pa_threaded_mainloop_unlock(mainloop_);
        return ok;
    }

    // Corking stops the playing and flushing drops what was queued, so the next song does not
    // begin with the rest of this one. Neither waits for the server's answer.
    void pause() override {
        pa_.pa_threaded_mainloop_lock(mainloop_);
        if (streamGood()) {
            done(pa_.pa_stream_cork(stream_, 1, nullptr, nullptr));
            done(pa_.pa_stream_flush(stream_, nullptr, nullptr));
        }
        pa_.pa_threaded_mainloop_unlock(mainloop_);
    }

    // Tells what libpulse knows of the connection without asking the server, so one that hangs
    // still counts as alive; OutputKeeper::check() notices that by the time of the last take.
    bool alive() override {
        pa_.pa_threaded_mainloop_lock(mainloop_);
        const bool good = streamGood();
        pa_.pa_threaded_mainloop_unlock(mainloop_);
        return good;
    }

    // Must not take the main loop's lock. The renderer calls this holding its own mutex, while
    // resume() holds the main loop's lock and, through `start`, waits for that mutex: each would
    // wait for the other.
    void wake() override {
        const std::uint64_t one = 1;
        if (wakeFd_ >= 0)
            (void)!::write(wakeFd_, &one, sizeof one);
    }

  private:
    // With the main loop locked.
    bool streamGood() {
        // The stream is tested first; it is made after the context, so a stream implies a context
        // to ask.
        return stream_ != nullptr && pa_.pa_context_get_state(context_) == PA_CONTEXT_READY &&
               pa_.pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    // Call with the lock held, and not from the loop's thread. Waiting releases the lock so that
    // callbacks can run, and a signal may announce some other change, hence the loop. The
    // condition is tested before the timeout, so an answer arriving together with it still counts.
    template <typename Condition> bool waitFor(Condition condition) {
        while (!condition()) {
            if (timedOut_)
                return false;
            pa_.pa_threaded_mainloop_wait(mainloop_);
        }
        return true;
    }

    // Gives up our reference only; the operation itself goes on. Null means the request could not
    // be made.
    void done(pa_operation* operation) {
        if (operation != nullptr)
            pa_.pa_operation_unref(operation);
    }

    // Rouses waitFor(), which then looks at the states itself.
    static void wake(void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        output->pa_.pa_threaded_mainloop_signal(output->mainloop_, 0);
    }
    static void stateChanged(pa_context*, void* self) { wake(self); }
    static void stateChanged(pa_stream*, void* self) { wake(self); }

    // Runs on the loop's thread with the lock held, so the flag needs no atomic.
    static void timedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<PulseOutput*>(self)->timedOut_ = true;
        wake(self);
    }

    // The server wants `bytes` more: what is rendered goes now, the rest once rendered. Sound
    // starts as soon as the first period is in, not once the whole queue is.
    static void writeWanted(pa_stream* stream, std::size_t bytes, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        // Asked for here because this callback runs on the thread that is to have the priority. It
        // is tried once; if refused, playing goes on at normal priority.
        if (output->format_.realtime && !output->priorityAsked_) {
            output->priorityAsked_ = true;
            sched_param priority{};
            priority.sched_priority = realtimePriority;
            ::pthread_setschedparam(::pthread_self(), SCHED_RR, &priority);
        }
        output->write(stream, bytes);
    }

    static void woken(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
        // Reading sets the counter back to zero; left unread, the event would fire again and
        // again. Several wake-ups before this point add up to one read.
        std::uint64_t count = 0;
        (void)!::read(fd, &count, sizeof count);
        auto* output = static_cast<PulseOutput*>(self);
        // The writable size is what the server still wants, including what an earlier request
        // could not be given, so writing resumes where it ran dry.
        if (output->streamGood())
            output->write(output->stream_, output->pa_.pa_stream_writable_size(output->stream_));
    }

    // Runs on the loop's thread. Goes on a period at most at a time until the request is met or
    // the renderer has no more.
    void write(pa_stream* stream, std::size_t bytes) {
        const PulseLibrary& pa = pa_;
        while (bytes >= frameBytes) {
            void* data = nullptr;
            // Goes in as the size wanted and comes back as the size of the buffer granted, which
            // may be smaller.
            std::size_t size =
                std::min(bytes, static_cast<std::size_t>(format_.periodFrames) * frameBytes);
            if (pa.pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr)
                return;
            // Only whole frames are rendered: 4100 bytes become 4096.
            size -= size % frameBytes;
            // Fresh for each block, so a seek's replacement applies to its first block and the
            // following ones are appended.
            Placement placement;
            const int given = size == 0 ? 0
                                        : render_(static_cast<float*>(data),
                                                  static_cast<int>(size / frameBytes), placement);
            // The granted buffer is handed back unused. The request stays open on the server's
            // side and is taken up at the next wake-up.
            if (given <= 0) {
                pa.pa_stream_cancel_write(stream);
                return;
            }
            // The renderer may give fewer frames than asked; only those are sent.
            size = static_cast<std::size_t>(given) * frameBytes;
            // A seek's new place is written over what the server holds, from where it plays
            // (and what is kept): heard at once, not after the queue.
            const auto kept = static_cast<std::int64_t>(placement.keepFrames) *
                              static_cast<std::int64_t>(frameBytes);
            // An offset from the read position writes over queued sound, while a relative offset
            // of 0 appends. Keeping 1024 frames puts the new block 8192 bytes past the point being
            // played.
            if (pa.pa_stream_write(stream, data, size, nullptr, placement.replacesQueued ? kept : 0,
                                   placement.replacesQueued ? PA_SEEK_RELATIVE_ON_READ
                                                            : PA_SEEK_RELATIVE) < 0)
                return;
            // Limited to what is left, as an unsigned count would wrap round to a huge request.
            bytes -= std::min(bytes, size);
        }
    }

    // Refers to the table in pulseLibrary(), which is never freed.
    const PulseLibrary& pa_;
    OutputFormat format_;
    Render render_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // -1 until connect() makes it; wake() does nothing before that.
    int wakeFd_ = -1;
    pa_io_event* wakeEvent_ = nullptr;
    // Set once by the timer and not reset: an output that timed out is thrown away, not connected
    // again.
    bool timedOut_ = false;
    // Touched only on the loop's thread.
    bool priorityAsked_ = false;
};

} // namespace

std::unique_ptr<AudioOutput> makePulseOutput(const OutputFormat& format,
                                             AudioOutput::Render render) {
    const PulseLibrary* library = pulseLibrary();
    if (library == nullptr)
        return nullptr;
    auto output = std::make_unique<PulseOutput>(*library, format, std::move(render));
    // A failed connection destroys the half-made output here, and the render callback with it; a
    // caller trying again has to supply a new one.
    if (!output->connect())
        return nullptr;
    return output;
}

} // namespace sonvero
