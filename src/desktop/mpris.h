#pragma once

#include "player/player.h"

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

// What the desktop's player controls ask of the window itself. UI thread only.
class PlayerWindow {
  public:
    virtual ~PlayerWindow() = default;
    // As a later start with this file does.
    virtual void openFile(const std::string& path) = 0;
    // To the front, also from minimized.
    virtual void raiseWindow() = 0;
    // As Exit does.
    virtual void quitProgram() = 0;
    // A dialog, a menu or a copy holds the selection: Next and Previous do nothing meanwhile.
    virtual bool selectionHeld() = 0;
};

class MprisRoot;
class MprisPlayer;

// The program on the session bus as a media player (MPRIS 2.2): org.mpris.MediaPlayer2.sonvero
// at /org/mpris/MediaPlayer2. It follows the player's notifications and sends
// PropertiesChanged for what changed. It must go before the player.
class Mpris : public QObject {
    Q_OBJECT
  public:
    Mpris(Player& player, PlayerWindow& window, QDBusConnection bus, QObject* parent = nullptr);
    ~Mpris() override;
    // False when the name or the object could not be had.
    bool registered() const { return registered_; }

    void changed();
    // The song went to another point than where playing would have taken it.
    void seeked();

    Player& player() { return player_; }
    PlayerWindow& window() { return window_; }
    QVariantMap metadata();
    QString playbackStatus();

  private:
    QVariantMap playerProperties();

    Player& player_;
    PlayerWindow& window_;
    int listener_ = 0;
    QDBusConnection bus_;
    MprisRoot* root_;
    MprisPlayer* adaptor_;
    QVariantMap sent_;
    bool registered_ = false;
};

} // namespace sonvero
