/*
 * Puts a Player on a D-Bus connection through two adaptors that hang off one exported object: one
 * for the program, one for the song. Calls and property writes from a client go through the
 * adaptors to the Player or the PlayerWindow. News travels the other way: the Player's listener
 * callbacks run changed(), which compares a fresh property map with sent_ and signals the
 * differences, or seeked(), which also announces the new position. The Player counts in seconds,
 * percent and volume steps, the bus in microseconds and fractions, so values are converted at this
 * border.
 */
#include "desktop/mpris.h"

#include "files/paths.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace sonvero {

namespace {

const QString serviceName = QStringLiteral("org.mpris.MediaPlayer2.sonvero");
const QString objectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Named in the protocol for "no track".
const QString noTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
constexpr double microseconds = 1e6;

// The number sets songs apart for clients. SetPosition compares ids built here, so both it and
// metadata() must use this one function.
QDBusObjectPath trackId(const Player::Track& track) {
    return QDBusObjectPath(QStringLiteral("/org/kelbrin/Sonvero/track/%1").arg(track.number));
}

} // namespace

std::int64_t mprisMicroseconds(double seconds) {
    constexpr double most = 9.2e18; // just under INT64_MAX, which a double cannot hold
    const double value = seconds * microseconds;
    // Written as a negated test so that NaN, which fails the comparison, also ends up as 0; 1.5
    // goes on to give 1500000.
    if (!(value > 0))
        return 0;
    return value < most ? std::llround(value) : static_cast<std::int64_t>(most);
}

// A negative offset goes back: 3 seconds with -5000000 gives -2, raised to 0. A sum that is no
// finite number also goes to 0.
double mprisSeekTarget(double now, std::int64_t offset) {
    const double target = now + static_cast<double>(offset) / microseconds;
    return std::isfinite(target) ? std::max(0.0, target) : 0.0;
}

// org.mpris.MediaPlayer2: the program itself.
class MprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

  public:
    // As a child of the Mpris object the adaptor is exported along with it and deleted through
    // Qt's parent ownership; nothing deletes it by hand.
    explicit MprisRoot(Mpris* mpris) : QDBusAbstractAdaptor(mpris), mpris_(mpris) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Sonvero"); }
    QString desktopEntry() const { return QStringLiteral("org.kelbrin.Sonvero"); }
    QStringList supportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList supportedMimeTypes() const {
        return {QStringLiteral("audio/midi"), QStringLiteral("audio/x-midi")};
    }

  public slots:
    void Raise() { mpris_->window().raiseWindow(); }
    void Quit() { mpris_->window().quitProgram(); }

  private:
    Mpris* mpris_;
};

// org.mpris.MediaPlayer2.Player: the song and what can be done with it.
class MprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

  public:
    explicit MprisPlayer(Mpris* mpris) : QDBusAbstractAdaptor(mpris), mpris_(mpris) {}

    QString playbackStatus() const { return mpris_->playbackStatus(); }
    // The tempo of the track.
    double rate() const { return mpris_->player().tempo() / 100.0; }
    double minimumRate() const { return SongShaping::minTempo / 100.0; }
    double maximumRate() const { return SongShaping::maxTempo / 100.0; }
    // As MPRIS asks, 0 pauses; a rate outside the range is brought into it, one that is no
    // number is refused.
    void setRate(double rate) {
        if (!std::isfinite(rate))
            return;
        if (rate <= 0) {
            mpris_->player().pause();
            return;
        }
        // Clamped as a fraction first, then rounded to whole percent: 1.254 becomes 125 if the
        // range allows it.
        mpris_->player().setTempo(
            static_cast<int>(std::lround(std::clamp(rate, minimumRate(), maximumRate()) * 100)));
    }
    QVariantMap metadata() const { return mpris_->metadata(); }
    double volume() const { return mpris_->player().volume() / double(Player::volumeSteps); }
    void setVolume(double volume) {
        // Anything not finite means silence, since clamp would let NaN through to the rounding.
        const double share = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
        mpris_->player().setVolume(static_cast<int>(std::lround(share * Player::volumeSteps)));
    }
    qlonglong position() const {
        return mprisMicroseconds(mpris_->player().position().value_or(0));
    }
    bool canGoNext() const { return mpris_->player().canGoNext(); }
    bool canGoPrevious() const { return mpris_->player().canGoPrevious(); }
    bool canPlay() const { return mpris_->player().canPlay(); }
    bool canPause() const { return mpris_->player().canPlay(); }
    bool canSeek() const { return mpris_->player().canSeek(); }
    bool canControl() const { return true; }

  public slots:
    // The player stays as it was, on the new song: playing, paused or stopped.
    void Next() {
        if (!mpris_->window().selectionHeld())
            mpris_->player().next();
    }
    void Previous() {
        if (!mpris_->window().selectionHeld())
            mpris_->player().previous();
    }
    void Pause() { mpris_->player().pause(); }
    void PlayPause() {
        if (mpris_->player().status() == Player::Status::Playing)
            mpris_->player().pause();
        else
            Play();
    }
    void Stop() { mpris_->player().stop(); }
    // Goes on with a paused song, else plays the selected one.
    void Play() {
        Player& p = mpris_->player();
        // The order matters: the selected song need not be the paused one, so resuming is tried
        // before play().
        if (!p.resume() && !p.selectedPath().empty())
            p.play();
    }
    void Seek(qlonglong offset) {
        Player& c = mpris_->player();
        const auto now = c.position();
        if (!now || !c.canSeek())
            return;
        const double target = mprisSeekTarget(*now, offset);
        // At 170 seconds into a song of 180, an offset of 20000000 targets 190 and so moves on.
        // Going through Next() keeps its check for a held selection; with an unknown length the
        // seek is left to the player.
        const auto track = c.track();
        // Past the end: as the next song would be.
        if (track && track->seconds && target > *track->seconds) {
            Next();
            return;
        }
        c.seek(std::max(0.0, target));
    }
    void SetPosition(const QDBusObjectPath& id, qlonglong position) {
        Player& c = mpris_->player();
        const auto track = c.track();
        // The id must be that of the current song: a client may still ask for a point in the song
        // before it, and that must not move this one. A target past a known end is dropped, not
        // turned into Next as in Seek.
        if (!track || id != trackId(*track) || position < 0 || !c.canSeek() || !c.position())
            return;
        const double target = static_cast<double>(position) / microseconds;
        if (track->seconds && target > *track->seconds)
            return;
        c.seek(target);
    }
    void OpenUri(const QString& uri) {
        if (const auto path = pathFromFileUri(uri.toStdString()))
            mpris_->window().openFile(*path);
    }

  signals:
    // Qt passes an exported adaptor's signals on to the bus, so emitting this from Mpris::seeked()
    // is all it takes.
    void Seeked(qlonglong position);

  private:
    Mpris* mpris_;
};

Mpris::Mpris(Player& player, PlayerWindow& window, QDBusConnection bus, QObject* parent)
    : QObject(parent), player_(player), window_(window), bus_(std::move(bus)),
      root_(new MprisRoot(this)), adaptor_(new MprisPlayer(this)) {
    const auto changes = [this] { changed(); };
    Player::Listener listener;
    listener.selectionChanged = listener.songChanged = listener.statusChanged =
        listener.volumeChanged = listener.shapingChanged = changes;
    listener.seeked = [this] { seeked(); };
    // Listening starts even without a bus, so the destructor can unlisten in either case;
    // changed() returns early while registered_ is false.
    listener_ = player_.listen(std::move(listener));
    if (!bus_.isConnected())
        return;
    // The object first, so that a client that sees the name finds it.
    registered_ = bus_.registerObject(objectPath, this, QDBusConnection::ExportAdaptors) &&
                  bus_.registerService(serviceName);
    // The starting point for comparison, so that the first signal carries only what has changed
    // since.
    sent_ = playerProperties();
}

Mpris::~Mpris() {
    // First, because the callbacks hold `this`. The name then goes before the object, the reverse
    // of the constructor, so the name is not seen without its object.
    player_.unlisten(listener_);
    if (registered_ && bus_.isConnected()) {
        bus_.unregisterService(serviceName);
        bus_.unregisterObject(objectPath);
    }
}

QString Mpris::playbackStatus() {
    switch (player_.status()) {
    case Player::Status::Playing:
        return QStringLiteral("Playing");
    case Player::Status::Paused:
        return QStringLiteral("Paused");
    case Player::Status::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap Mpris::metadata() {
    QVariantMap metadata;
    const auto track = player_.track();
    if (!track) {
        metadata.insert(QStringLiteral("mpris:trackid"),
                        QVariant::fromValue(QDBusObjectPath(noTrack)));
        return metadata;
    }
    metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId(*track)));
    // Left out while unknown, so clients do not take it for a length of 0. The cast matters:
    // int64_t can be plain long, which QVariant holds as another type than the qlonglong that
    // QtDBus sends as 64 bits.
    if (track->seconds)
        metadata.insert(QStringLiteral("mpris:length"), QVariant::fromValue(static_cast<qlonglong>(
                                                            mprisMicroseconds(*track->seconds))));
    metadata.insert(QStringLiteral("xesam:title"), QString::fromStdString(track->title));
    metadata.insert(QStringLiteral("xesam:url"), QString::fromStdString(fileUri(track->path)));
    return metadata;
}

// The properties worth signalling, worked out as the MprisPlayer getters do; a change to one
// formula must be made in both. Position is absent because it moves all the time a song plays, and
// each refresh would then report it.
QVariantMap Mpris::playerProperties() {
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("Volume"), player_.volume() / double(Player::volumeSteps)},
        {QStringLiteral("Rate"), player_.tempo() / 100.0},
        {QStringLiteral("CanGoNext"), player_.canGoNext()},
        {QStringLiteral("CanGoPrevious"), player_.canGoPrevious()},
        {QStringLiteral("CanPlay"), player_.canPlay()},
        {QStringLiteral("CanPause"), player_.canPlay()},
        {QStringLiteral("CanSeek"), player_.canSeek()},
    };
}

void Mpris::changed() {
    if (!registered_)
        return;
    const QVariantMap now = playerProperties();
    QVariantMap changes;
    for (auto it = now.begin(); it != now.end(); ++it)
        if (sent_.value(it.key()) != it.value())
            changes.insert(it.key(), it.value());
    sent_ = now;
    if (changes.isEmpty())
        return;
    // QtDBus does not send it by itself.
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << playerInterface << changes << QStringList();
    bus_.send(signal);
}

void Mpris::seeked() {
    // The jump needs its own signal, as no position is in the property map; changed() follows for
    // anything the seek altered besides.
    emit adaptor_->Seeked(mprisMicroseconds(player_.position().value_or(0)));
    changed();
}

} // namespace sonvero

#include "mpris.moc"
