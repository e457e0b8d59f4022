#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <string>

namespace sonvero {

// A position or length in MPRIS microseconds, clamped to [0, just under INT64_MAX], NaN to 0.
std::int64_t mprisMicroseconds(double seconds);
// Where a Seek of `offset` microseconds from `now` seconds goes: never before the start. The
// player clamps it to the song's end, known or not.
double mprisSeekTarget(double now, std::int64_t offset);

// What the desktop's player controls can ask of the program and learn from it. UI thread only.
class PlayerControls {
  public:
    enum class Status { Stopped, Playing, Paused };
    // The song playing or paused, else the one selected.
    struct Track {
        std::string path;  // raw bytes
        std::string title; // UTF-8
        std::optional<double> seconds;
        // Counts the songs the controls have been shown, so that one song shown again later is
        // a new track.
        std::uint64_t number = 0;
    };

    virtual ~PlayerControls() = default;
    virtual Status status() = 0;
    // Goes on with a paused song, else plays the selected one as the Play button does.
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    // Selects the next or previous song of the list and plays it.
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual bool canGoNext() = 0;
    virtual bool canGoPrevious() = 0;
    virtual bool canPlay() = 0;
    virtual std::optional<Track> track() = 0;
    virtual std::optional<double> position() = 0;
    virtual bool canSeek() = 0;
    // Goes on from `seconds` of the song playing or paused.
    virtual void seek(double seconds) = 0;
    // 0 to 1, as the volume slider shows it; a write moves the slider as a drag would.
    virtual double volume() = 0;
    virtual void setVolume(double volume) = 0;
    // As a later start with this file does.
    virtual void openFile(const std::string& path) = 0;
    // To the front, also from minimized.
    virtual void raiseWindow() = 0;
    // As Exit does.
    virtual void quitProgram() = 0;
};

class MprisRoot;
class MprisPlayer;

// The program on the session bus as a media player (MPRIS 2.2): org.mpris.MediaPlayer2.sonvero
// at /org/mpris/MediaPlayer2. Call changed() whenever anything the controls show may have
// changed: it sends PropertiesChanged for what did.
class Mpris : public QObject {
    Q_OBJECT
  public:
    Mpris(PlayerControls& controls, QDBusConnection bus, QObject* parent = nullptr);
    ~Mpris() override;
    // False when the name or the object could not be had.
    bool registered() const { return registered_; }

    void changed();
    // The song went to another point than where playing would have taken it.
    void seeked();

    PlayerControls& controls() { return controls_; }
    QVariantMap metadata();
    QString playbackStatus();

  private:
    QVariantMap playerProperties();

    PlayerControls& controls_;
    QDBusConnection bus_;
    MprisRoot* root_;
    MprisPlayer* player_;
    QVariantMap sent_;
    bool registered_ = false;
};

} // namespace sonvero
