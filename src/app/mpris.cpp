/*
 * Puts the player on D-Bus through two adaptors hung on one Mpris object: calls and property reads
 * arrive at the adaptors, which pass them on to PlayerControls. A command that alters the player
 * ends in changed(), which compares a fresh snapshot of the properties with the last one in sent_
 * and signals just the differences. A jump within the song ends in seeked(), which emits Seeked
 * and then makes the same comparison. Position is not in the snapshot, so clients get it by
 * reading it or from Seeked. Times are seconds on the player's side and whole microseconds on the
 * bus.
 */
#include "app/mpris.h"

#include "app/command_line.h"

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

// Built from the number, not the path, so a file shown a second time gets a new id. Number 7 gives
// /org/kelbrin/Sonvero/track/7.
QDBusObjectPath trackId(const PlayerControls::Track& track) {
    return QDBusObjectPath(QStringLiteral("/org/kelbrin/Sonvero/track/%1").arg(track.number));
}

} // namespace

std::int64_t mprisMicroseconds(double seconds) {
    constexpr double most = 9.2e18; // just under INT64_MAX, which a double cannot hold
    const double value = seconds * microseconds;
    // Negated because a comparison with NaN is false: NaN lands here too, along with zero and
    // negative values.
    if (!(value > 0))
        return 0;
    // 2.5 s gives 2500000. From the bound up, infinity included, llround is not called, as its
    // result might not fit.
    return value < most ? std::llround(value) : static_cast<std::int64_t>(most);
}

double mprisSeekTarget(double now, std::int64_t offset) {
    const double target = now + static_cast<double>(offset) / microseconds;
    // At 3 s an offset of -5000000 gives -2, raised to 0; +5000000 gives 8.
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
    // As a child of the Mpris object the adaptor is found by ExportAdaptors and deleted with its
    // parent.
    explicit MprisRoot(Mpris* mpris) : QDBusAbstractAdaptor(mpris), mpris_(mpris) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    // No adaptor here serves the TrackList interface.
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Sonvero"); }
    QString desktopEntry() const { return QStringLiteral("org.kelbrin.Sonvero"); }
    // Must agree with OpenUri, which takes just what pathFromFileUri can turn into a path.
    QStringList supportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList supportedMimeTypes() const {
        return {QStringLiteral("audio/midi"), QStringLiteral("audio/x-midi")};
    }

  public slots:
    void Raise() { mpris_->controls().raiseWindow(); }
    void Quit() { mpris_->controls().quitProgram(); }

  private:
    Mpris* mpris_;
};

// org.mpris.MediaPlayer2.Player: the song and what can be done with it.
class MprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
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
    // Read for MinimumRate and MaximumRate as well, so the range clients see is this single value.
    double rate() const { return 1.0; }
    void setRate(double) {} // the one rate there is
    QVariantMap metadata() const { return mpris_->metadata(); }
    double volume() const { return mpris_->controls().volume(); }
    void setVolume(double volume) {
        // std::clamp would let NaN through, so values that are not finite become 0 first: 1.7
        // gives 1, but infinity gives 0.
        mpris_->controls().setVolume(std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0);
        mpris_->changed();
    }
    qlonglong position() const {
        return mprisMicroseconds(mpris_->controls().position().value_or(0));
    }
    bool canGoNext() const { return mpris_->controls().canGoNext(); }
    bool canGoPrevious() const { return mpris_->controls().canGoPrevious(); }
    bool canPlay() const { return mpris_->controls().canPlay(); }
    // The same answer as canPlay(). playerProperties() repeats this pairing, and the two must
    // agree, or a client would read one value and be signalled another.
    bool canPause() const { return mpris_->controls().canPlay(); }
    bool canSeek() const { return mpris_->controls().canSeek(); }
    bool canControl() const { return true; }

  public slots:
    void Next() {
        act([&](PlayerControls& c) { c.next(); });
    }
    void Previous() {
        act([&](PlayerControls& c) { c.previous(); });
    }
    void Pause() {
        act([&](PlayerControls& c) { c.pause(); });
    }
    void PlayPause() {
        // Paused and stopped both lead to play(), which resumes the song or starts the selected
        // one.
        act([&](PlayerControls& c) {
            if (c.status() == PlayerControls::Status::Playing)
                c.pause();
            else
                c.play();
        });
    }
    void Stop() {
        act([&](PlayerControls& c) { c.stop(); });
    }
    void Play() {
        act([&](PlayerControls& c) { c.play(); });
    }
    void Seek(qlonglong offset) {
        PlayerControls& c = mpris_->controls();
        const auto now = c.position();
        // Without a position there is nothing to add the offset to; the call is dropped with no
        // error to the client.
        if (!now || !c.canSeek())
            return;
        const double target = mprisSeekTarget(*now, offset);
        const auto track = c.track();
        // Past the end: as the next song would be.
        if (track && track->seconds && target > *track->seconds) {
            // Next() reports through changed(), so no Seeked goes out. In a 180 s song at 175 s,
            // an offset of 10000000 gives 185 and comes here, while 5000000 gives exactly 180 and
            // still seeks.
            Next();
            return;
        }
        c.seek(std::max(0.0, target));
        mpris_->seeked();
    }
    void SetPosition(const QDBusObjectPath& id, qlonglong position) {
        PlayerControls& c = mpris_->controls();
        const auto track = c.track();
        // The id must be that of the current track, so a request made for an earlier song cannot
        // move this one.
        if (!track || id != trackId(*track) || position < 0 || !c.canSeek() || !c.position())
            return;
        const double target = static_cast<double>(position) / microseconds;
        // Unlike Seek, a target past the end is ignored and does not go to the next song. With an
        // unknown length there is no upper check here.
        if (track->seconds && target > *track->seconds)
            return;
        c.seek(target);
        mpris_->seeked();
    }
    void OpenUri(const QString& uri) {
        if (const auto path = pathFromFileUri(uri.toStdString()))
            act([&](PlayerControls& c) { c.openFile(*path); });
    }

  signals:
    // QtDBus puts an exported adaptor's signals on the bus by itself, so emitting it is enough.
    void Seeked(qlonglong position);

  private:
    // The action runs first so that the snapshot taken by changed() shows its effect. Seek and
    // SetPosition do without this helper because seeked() calls changed() itself.
    template <typename F> void act(F&& action) {
        action(mpris_->controls());
        mpris_->changed();
    }

    Mpris* mpris_;
};

// Holds the controls by reference, so they must outlive this object, and asks them for their state
// right here, so they must be ready to answer. Without a connection registered_ stays false and
// changed() does nothing.
Mpris::Mpris(PlayerControls& controls, QDBusConnection bus, QObject* parent)
    : QObject(parent), controls_(controls), bus_(std::move(bus)), root_(new MprisRoot(this)),
      player_(new MprisPlayer(this)) {
    if (!bus_.isConnected())
        return;
    // The object first, so that a client that sees the name finds it.
    registered_ = bus_.registerObject(objectPath, this, QDBusConnection::ExportAdaptors) &&
                  bus_.registerService(serviceName);
    // The baseline for the first changed(): clients read the starting state themselves, and just
    // what differs from it is signalled.
    sent_ = playerProperties();
}

Mpris::~Mpris() {
    if (registered_ && bus_.isConnected()) {
        // The reverse of the constructor's order: the name goes first, so that no client finds it
        // with the object already gone.
        bus_.unregisterService(serviceName);
        bus_.unregisterObject(objectPath);
    }
}

QString Mpris::playbackStatus() {
    switch (controls_.status()) {
    case PlayerControls::Status::Playing:
        return QStringLiteral("Playing");
    case PlayerControls::Status::Paused:
        return QStringLiteral("Paused");
    case PlayerControls::Status::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap Mpris::metadata() {
    QVariantMap metadata;
    const auto track = controls_.track();
    if (!track) {
        // Wrapped as an object path, since a plain string would go out with another D-Bus type
        // than the protocol asks for.
        metadata.insert(QStringLiteral("mpris:trackid"),
                        QVariant::fromValue(QDBusObjectPath(noTrack)));
        return metadata;
    }
    metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId(*track)));
    // An unknown length is left out, so that clients do not take it for a length of zero.
    if (track->seconds)
        metadata.insert(QStringLiteral("mpris:length"), QVariant::fromValue(static_cast<qlonglong>(
                                                            mprisMicroseconds(*track->seconds))));
    metadata.insert(QStringLiteral("xesam:title"), QString::fromStdString(track->title));
    metadata.insert(QStringLiteral("xesam:url"), QString::fromStdString(fileUri(track->path)));
    return metadata;
}

// A property that can change must be listed here with the value its getter gives, or clients are
// not told of it. The rates and CanControl are constants and need no entry.
QVariantMap Mpris::playerProperties() {
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("Volume"), controls_.volume()},
        {QStringLiteral("CanGoNext"), controls_.canGoNext()},
        {QStringLiteral("CanGoPrevious"), controls_.canGoPrevious()},
        {QStringLiteral("CanPlay"), controls_.canPlay()},
        {QStringLiteral("CanPause"), controls_.canPlay()},
        {QStringLiteral("CanSeek"), controls_.canSeek()},
    };
}

void Mpris::changed() {
    if (!registered_)
        return;
    const QVariantMap now = playerProperties();
    QVariantMap changes;
    // With the volume going from 0.5 to 0.6 and all else equal, just Volume is sent. Metadata
    // counts as one entry: a new title sends the whole map.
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
    // The signal's signature wants a third argument, the properties that changed without their new
    // value being given; here there are none.
    signal << playerInterface << changes << QStringList();
    bus_.send(signal);
}

// Call it after the jump: the position sent is read from the controls here, with 0 for none.
void Mpris::seeked() {
    emit player_->Seeked(mprisMicroseconds(controls_.position().value_or(0)));
    changed();
}

} // namespace sonvero

#include "mpris.moc"
