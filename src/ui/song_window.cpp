/*
 * Shows the current song in a window of its own and passes the user's actions on to the player.
 * Control runs in a circle: widgets call the player, its listener calls back, and follow() and
 * showShaping() bring the widgets in line with the player's state. The track, length, details and
 * output last shown are kept, so follow() rewrites the panes only on a change. Lyrics are read off
 * the thread and stored with each syllable's text offset, which lets a timer move the highlight
 * during play. The controls must be built before any other method touches them.
 */
#include "ui/song_window.h"

#include "files/names.h"
#include "language/language.h"
#include "player/song_times.h"
#include "settings/settings.h"
#include "ui/off_thread.h"
#include "ui/song_details_text.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

namespace sonvero {

namespace {

// How often the place is shown again while the song plays: the lyrics' syllables need it often.
constexpr int positionMs = 100;

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

TfrmSong::TfrmSong(Player& player, std::filesystem::path settingsFile, const std::string& language,
                   QWidget* parent)
    : QWidget(parent, Qt::Window), player_(player), settingsFile_(std::move(settingsFile)),
      language_(language) {
    setObjectName(QStringLiteral("frmSong"));
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    setFont(font);
    buildControls();
    positionTimer_ = new QTimer(this);
    positionTimer_->setInterval(positionMs);
    connect(positionTimer_, &QTimer::timeout, this, &TfrmSong::showPosition);
    // follow() compares the player's whole state with what is shown, so one handler can serve four
    // events. The handlers are registered only after buildControls(), since they write to the
    // widgets.
    Player::Listener listener;
    listener.selectionChanged = listener.songChanged = listener.statusChanged =
        listener.seeked = [this] { follow(); };
    listener.shapingChanged = [this] { showShaping(); };
    listener.playModeChanged = [this] { showShaping(); };
    listener_ = player_.listen(std::move(listener));
    setLanguage(language);
    follow();
    // follow() gets to showShaping() only when it shows a new song; this call sets the play mode
    // when there is none.
    showShaping();
}

// The handlers hold a bare pointer to this window, so they must be withdrawn before it goes. The
// player is held by reference and has to outlive the window.
TfrmSong::~TfrmSong() {
    player_.unlisten(listener_);
}

// Builds the widgets without their words, which setLanguage() fills in. Starting values are set
// before the signals are connected: the first item added to cboMode becomes the current one, and
// with the connection in place that would change the player's mode.
void TfrmSong::buildControls() {
    auto* layout = new QVBoxLayout(this);

    lblSong = new QLabel(this);
    lblSong->setObjectName(QStringLiteral("lblSong"));
    lblSong->setTextFormat(Qt::PlainText);
    QFont bold = lblSong->font();
    bold.setBold(true);
    lblSong->setFont(bold);
    layout->addWidget(lblSong);

    auto* place = new QHBoxLayout;
    sldPosition = new QSlider(Qt::Horizontal, this);
    sldPosition->setObjectName(QStringLiteral("sldPosition"));
    sldPosition->setRange(0, 0);
    // Lets eventFilter() see the slider's keys first and turn them into seeks.
    sldPosition->installEventFilter(this);
    place->addWidget(sldPosition, 1);
    lblTimes = new QLabel(this);
    lblTimes->setObjectName(QStringLiteral("lblTimes"));
    place->addWidget(lblTimes);
    layout->addLayout(place);

    auto* transport = new QHBoxLayout;
    const auto button = [this, transport](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(true); // Enter clicks the focused button
        transport->addWidget(b);
        return b;
    };
    cmdPrevious = button("cmdPrevious");
    cmdPause = button("cmdPause");
    cmdNext = button("cmdNext");
    transport->addSpacing(12);
    lblMode = new QLabel(this);
    lblMode->setObjectName(QStringLiteral("lblMode"));
    transport->addWidget(lblMode);
    cboMode = new QComboBox(this);
    cboMode->setObjectName(QStringLiteral("cboMode"));
    // Empty places for the five modes. Their order must match both Player::PlayMode and
    // words.modes, because an index is cast straight to a mode.
    for (int i = 0; i < 5; ++i)
        cboMode->addItem(QString());
    lblMode->setBuddy(cboMode);
    transport->addWidget(cboMode, 1);
    layout->addLayout(transport);

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    txtDetails = new QPlainTextEdit(tabs);
    txtDetails->setObjectName(QStringLiteral("txtDetails"));
    txtDetails->setReadOnly(true);
    txtDetails->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    tabs->addTab(txtDetails, QString());
    txtLyrics = new QTextEdit(tabs);
    txtLyrics->setObjectName(QStringLiteral("txtLyrics"));
    txtLyrics->setReadOnly(true);
    txtLyrics->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    tabs->addTab(txtLyrics, QString());

    auto* shaping = new QWidget(tabs);
    shaping->setObjectName(QStringLiteral("shaping"));
    auto* grid = new QGridLayout(shaping);
    lblTempo = new QLabel(shaping);
    spnTempo = new QSpinBox(shaping);
    spnTempo->setObjectName(QStringLiteral("spnTempo"));
    spnTempo->setRange(25, 400);
    spnTempo->setValue(100);
    spnTempo->setSuffix(QStringLiteral(" %"));
    lblTempo->setBuddy(spnTempo);
    lblTranspose = new QLabel(shaping);
    spnTranspose = new QSpinBox(shaping);
    spnTranspose->setObjectName(QStringLiteral("spnTranspose"));
    spnTranspose->setRange(-12, 12);
    lblTranspose->setBuddy(spnTranspose);
    grid->addWidget(lblTempo, 0, 0);
    grid->addWidget(spnTempo, 0, 1);
    grid->addWidget(lblTranspose, 0, 2);
    grid->addWidget(spnTranspose, 0, 3);
    for (int channel = 0; channel < 16; ++channel) {
        lblChannel[channel] = new QLabel(shaping);
        lblChannel[channel]->setObjectName(QStringLiteral("lblChannel%1").arg(channel + 1));
        chkMute[channel] = new QCheckBox(shaping);
        chkMute[channel]->setObjectName(QStringLiteral("chkMute%1").arg(channel + 1));
        chkSolo[channel] = new QCheckBox(shaping);
        chkSolo[channel]->setObjectName(QStringLiteral("chkSolo%1").arg(channel + 1));
        // Two columns of eight channels.
        const int row = 1 + channel % 8, column = channel / 8 * 3;
        // Channel index 9 lands in row 1 + 9 % 8 = 2 and column 9 / 8 * 3 = 3, with its boxes in
        // columns 4 and 5. Row 0 holds tempo and transposition, row 9 the reset button.
        grid->addWidget(lblChannel[channel], row, column);
        grid->addWidget(chkMute[channel], row, column + 1);
        grid->addWidget(chkSolo[channel], row, column + 2);
    }
    cmdReset = new QPushButton(shaping);
    cmdReset->setObjectName(QStringLiteral("cmdReset"));
    cmdReset->setAutoDefault(true);
    grid->addWidget(cmdReset, 9, 0);
    tabs->addTab(shaping, QString());
    layout->addWidget(tabs, 1);

    // Without this chain Tab would follow the order of creation, which puts the slider and
    // cmdPrevious before cmdPause.
    setTabOrder(cmdPause, sldPosition);
    setTabOrder(sldPosition, cmdPrevious);
    setTabOrder(cmdPrevious, cmdNext);
    setTabOrder(cmdNext, cboMode);
    setTabOrder(cboMode, tabs);

    connect(cmdPause, &QPushButton::clicked, this, &TfrmSong::cmdPauseClick);
    connect(cmdPrevious, &QPushButton::clicked, this, [this] { player_.previous(); });
    connect(cmdNext, &QPushButton::clicked, this, [this] { player_.next(); });
    // A drag goes to its place when let go; a click beside the handle or the wheel at once.
    connect(sldPosition, &QSlider::sliderReleased, this,
            [this] { seekTo(double(sldPosition->value()) / positionUnits); });
    // Qt emits this signal after moving sliderPosition() but before updating value(), so the new
    // place is read from the former. Dragging triggers it too; the check leaves that to
    // sliderReleased.
    connect(sldPosition, &QSlider::actionTriggered, this, [this](int) {
        if (!sldPosition->isSliderDown())
            seekTo(double(sldPosition->sliderPosition()) / positionUnits);
    });
    // During a drag only the times follow the handle; the song plays on where it is.
    connect(sldPosition, &QSlider::sliderMoved, this,
            [this](int value) { showTimes(double(value) / positionUnits); });
    // A combo box reports -1 when nothing is selected, which is no mode to pass on.
    connect(cboMode, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            player_.setPlayMode(static_cast<Player::PlayMode>(index));
    });
    // Each change is heard at once and kept for the song.
    connect(spnTempo, &QSpinBox::valueChanged, this,
            [this](int value) { player_.setTempo(value); });
    connect(spnTranspose, &QSpinBox::valueChanged, this,
            [this](int value) { player_.setTranspose(value); });
    for (int channel = 0; channel < 16; ++channel) {
        connect(chkMute[channel], &QCheckBox::toggled, this,
                [this, channel](bool on) { player_.setMute(channel, on); });
        connect(chkSolo[channel], &QCheckBox::toggled, this,
                [this, channel](bool on) { player_.setSolo(channel, on); });
    }
    connect(cmdReset, &QPushButton::clicked, this, [this] { player_.resetShaping(); });

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    resize(460, 420);
}

// Puts every fixed word in the new language, then redraws the parts whose text is composed from
// song data. follow() alone would not do, as it leaves the details alone while the song is
// unchanged.
void TfrmSong::setLanguage(const std::string& language) {
    language_ = language;
    const SongTexts& words = songTexts(language);
    setWindowTitle(text(words.title));
    cmdPrevious->setText(text(words.previous));
    cmdNext->setText(text(words.next));
    lblMode->setText(text(words.mode));
    for (int i = 0; i < 5; ++i)
        cboMode->setItemText(i, text(words.modes[i]));
    // The ampersand marks the label's shortcut letter and would otherwise end up in the name given
    // to assistive tools.
    cboMode->setAccessibleName(QString(text(words.mode)).remove(QLatin1Char('&')));
    sldPosition->setAccessibleName(text(words.position));
    sldPosition->setAccessibleDescription(text(words.positionHelp));
    lblTimes->setAccessibleName(text(words.times));
    tabs->setTabText(0, text(words.detailsTab));
    tabs->setTabText(1, text(words.lyricsTab));
    tabs->setTabText(2, text(words.shapingTab));
    tabs->setAccessibleName(text(words.panes));
    txtDetails->setAccessibleName(text(words.details));
    txtLyrics->setAccessibleName(text(words.lyrics));
    lblTempo->setText(text(words.tempo));
    spnTempo->setAccessibleName(QString(text(words.tempo)).remove(QLatin1Char('&')));
    lblTranspose->setText(text(words.transpose));
    spnTranspose->setSuffix(text(words.semitones));
    spnTranspose->setAccessibleName(QString(text(words.transpose)).remove(QLatin1Char('&')));
    showChannels();
    cmdReset->setText(text(words.reset));
    follow();
    showDetails();
    // The argument is moved into showLyrics()'s by-value parameter before lyrics_ is assigned
    // again, so the words survive. The call renews the "no lyrics" text and the highlight.
    showLyrics(std::move(lyrics_));
}

// Brings the window in line with the player and can be called at any time. A new song is dealt
// with first, because songShown() resets the stored values that the later comparisons rely on.
void TfrmSong::follow() {
    const SongTexts& words = songTexts(language_);
    const std::optional<Player::Track> track = player_.track();
    if (track && (track->number != trackNumber_ || track->path != trackPath_))
        songShown(*track);
    else if (!track && !trackPath_.empty())
        songShown({});
    // The length and the details come together, after the song is shown.
    const std::shared_ptr<const SongDetails> details = track ? player_.details() : nullptr;
    // songShown() has just stored both values for a new song, so this catches a length or details
    // that arrive later. Details are compared by pointer: a new object counts as a change even if
    // its contents are equal.
    if (track && (track->seconds != trackSeconds_ || details != details_)) {
        trackSeconds_ = track->seconds;
        details_ = details;
        showDetails();
        showChannels();
    }
    lblSong->setText(track ? QString::fromUtf8(track->title) : text(words.noSong));
    lblSong->setAccessibleName(lblSong->text());

    const Player::Status status = player_.status();
    // No value means stopped, while an empty string is the built-in synthesizer in use. The two
    // must stay apart, since the details name an output only while the song is playing or paused.
    const std::optional<std::string> output =
        status == Player::Status::Stopped ? std::nullopt : std::optional(player_.outputInUse());
    if (output != output_) {
        output_ = output;
        showDetails();
    }
    cmdPause->setText(text(status == Player::Status::Playing  ? words.pause
                           : status == Player::Status::Paused ? words.resume
                                                              : words.play));
    // A song opened from outside the list can be started by its path even when the player has
    // nothing of its own to play; cmdPauseClick() handles that case.
    cmdPause->setEnabled(player_.canPlay() || (track && !track->path.empty()));
    cmdPrevious->setEnabled(player_.canGoPrevious());
    cmdNext->setEnabled(player_.canGoNext());
    const std::optional<double> seconds = length();
    // The slider counts positionUnits to the second. An unknown length gives a range of 0, which
    // also disables the slider below.
    const int units = seconds ? static_cast<int>(std::lround(*seconds * positionUnits)) : 0;
    if (sldPosition->maximum() != units)
        sldPosition->setRange(0, units);
    sldPosition->setSingleStep(static_cast<int>(positionKeySeconds * positionUnits));
    sldPosition->setPageStep(static_cast<int>(positionPageSeconds * positionUnits));
    sldPosition->setEnabled(player_.canSeek() && units > 0);
    // The timer is needed only while the place moves by itself; when paused or stopped, the single
    // showPosition() below is enough.
    if (status == Player::Status::Playing)
        positionTimer_->start();
    else
        positionTimer_->stop();
    showPosition();
}

std::optional<double> TfrmSong::length() const {
    return trackSeconds_;
}

// Runs on each timer tick and after each follow(). A stopped song has no position, which puts the
// slider at 0 and takes the highlight off the lyrics.
void TfrmSong::showPosition() {
    const std::optional<double> position =
        player_.status() == Player::Status::Stopped ? std::nullopt : player_.position();
    // While the user holds the handle, the slider and times belong to the drag and a tick must not
    // pull them back. The lyrics still follow the song itself.
    if (!sldPosition->isSliderDown()) {
        const QSignalBlocker quiet(sldPosition);
        sldPosition->setValue(position ? static_cast<int>(*position * positionUnits) : 0);
        showTimes(position);
    }
    showLyricPlace(position);
}

// Without a length the label stays empty. With one, a missing position counts as 0 and a position
// past the end is held at the length, so the first time never exceeds the second.
void TfrmSong::showTimes(std::optional<double> position) {
    const std::optional<double> seconds = length();
    QString shown;
    if (seconds)
        shown = QString::fromStdString(clockText(position ? std::min(*position, *seconds) : 0) +
                                       " / " + clockText(*seconds));
    lblTimes->setText(shown);
    // The times are put before the help text so that a screen reader on the slider gives the place
    // first; this replaces the plain help set by setLanguage().
    sldPosition->setAccessibleDescription(
        shown.isEmpty() ? text(songTexts(language_).positionHelp)
                        : shown + QStringLiteral(". ") + text(songTexts(language_).positionHelp));
}

void TfrmSong::cmdPauseClick() {
    switch (player_.status()) {
    case Player::Status::Playing:
        player_.pause();
        break;
    case Player::Status::Paused:
        player_.resume();
        break;
    // With nothing selected in the list but a song still shown here, play() would have no
    // selection to go by, so the shown path is played instead.
    case Player::Status::Stopped:
        // The song shown: the one selected, or one opened from outside the list.
        if (player_.selectedPath().empty() && !trackPath_.empty())
            player_.playFile(std::string(trackPath_)); // a copy: following it changes trackPath_
        else
            player_.play();
        break;
    }
}

void TfrmSong::seekTo(double seconds) {
    if (!player_.seek(seconds))
        showPosition(); // the slider goes back to where the song is
}

// Works from the player's own position, not the slider's, which can lag by a timer tick. Until the
// details are read there is no bar length, and positionAfterKey() is given none.
void TfrmSong::positionKey(PositionKey key) {
    if (!player_.canSeek())
        return;
    const double now = player_.position().value_or(0);
    // Bars from the meter and tempo where the song is, once its details are read.
    const std::optional<double> bar =
        details_ ? std::optional(barSecondsAt(*details_, now)) : std::nullopt;
    seekTo(positionAfterKey(key, now, length(), bar));
}

// Replaces the slider's own key handling. Returning true swallows the key, so the slider does not
// also move by its built-in step; anything else is passed on.
bool TfrmSong::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sldPosition && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys held with Ctrl, Shift or Alt are left alone. The keypad flag is masked out so that
        // the arrows and Home on the number pad work like the others.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return QWidget::eventFilter(watched, event);
        std::optional<PositionKey> move;
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down:
            move = PositionKey::Back;
            break;
        case Qt::Key_Right:
        case Qt::Key_Up:
            move = PositionKey::Forward;
            break;
        case Qt::Key_PageUp:
            move = PositionKey::BarBack;
            break;
        case Qt::Key_PageDown:
            move = PositionKey::BarForward;
            break;
        case Qt::Key_Home:
            move = PositionKey::Start;
            break;
        case Qt::Key_End:
            return true; // the end itself would only end the song
        default:
            break;
        }
        if (move) {
            positionKey(*move);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Switches the window to another song, or to none when given an empty track. The three stored
// values come first because the show methods read them.
void TfrmSong::songShown(const Player::Track& track) {
    trackNumber_ = track.number;
    trackPath_ = track.path;
    trackSeconds_ = track.seconds;
    details_ = player_.details();
    showDetails();
    showChannels();
    showShaping();
    showLyrics({});
    // Raised before the early return, so that clearing the window also makes an answer still under
    // way out of date.
    const std::uint64_t request = ++lyricsRequest_;
    if (track.path.empty())
        return;
    txtLyrics->setPlainText(text(songTexts(language_).reading));
    // The reader takes its own copy of the path and touches no member. The number captured with
    // the answer is compared with the latest one, so slow lyrics of an earlier song cannot replace
    // those of the present one.
    runOffThread<Lyrics>(
        this, windowPatience, [path = track.path] { return readLyrics(path); },
        [this, request](Answer<Lyrics> answer) {
            if (request != lyricsRequest_)
                return; // another song since
            Lyrics lyrics;
            try {
                lyrics = answer.take();
            } catch (const std::exception&) {
                // A song whose words cannot be read shows none.
            }
            showLyrics(std::move(lyrics));
        });
}

void TfrmSong::showDetails() {
    const SongTexts& words = songTexts(language_);
    if (trackPath_.empty()) {
        txtDetails->setPlainText(text(words.noSong));
        return;
    }
    QString shown = QString::fromUtf8(displayName(trackPath_)) + QStringLiteral("\n");
    if (output_)
        shown += QString::fromUtf8(songOutputText(*output_, language_));
    // The "reading" text stands only while neither details nor length are known; a length without
    // details adds nothing here.
    if (details_)
        shown += QString::fromUtf8(songDetailsText(*details_, language_));
    else if (!trackSeconds_)
        shown += text(words.reading);
    txtDetails->setPlainText(shown);
}

void TfrmSong::showShaping() {
    // Shown without writing back what is shown.
    const QSignalBlocker quietMode(cboMode);
    cboMode->setCurrentIndex(static_cast<int>(player_.playMode()));
    // Index 2 is the shaping tab, third in the order buildControls() adds them. The play mode sits
    // outside the tabs and stays usable without a song.
    tabs->widget(2)->setEnabled(!trackPath_.empty());
    const QSignalBlocker quietTempo(spnTempo);
    spnTempo->setValue(player_.tempo());
    const QSignalBlocker quietTranspose(spnTranspose);
    spnTranspose->setValue(player_.transpose());
    // Each blocker lasts until the end of its turn of the loop, so the boxes answer the user again
    // straight after being set.
    for (int channel = 0; channel < 16; ++channel) {
        const QSignalBlocker quietMute(chkMute[channel]);
        chkMute[channel]->setChecked(player_.muted(channel));
        const QSignalBlocker quietSolo(chkSolo[channel]);
        chkSolo[channel]->setChecked(player_.soloed(channel));
    }
}

void TfrmSong::showChannels() {
    const SongTexts& words = songTexts(language_);
    for (std::size_t channel = 0; channel < 16; ++channel) {
        // Its first instrument once the details are read; until then a dash.
        std::string instrument = "\u2013";
        if (details_) {
            // Relies on the details holding an entry for each of the 16 channels, as the index is
            // not checked.
            const SongDetails::Channel& held = details_->channels[channel];
            instrument = held.programs.empty() ? words.unused : held.programs.front().name;
        }
        const QString name =
            QString::fromUtf8(fillIn(words.channel, {std::to_string(channel + 1), instrument}));
        lblChannel[channel]->setText(name);
        chkMute[channel]->setText(text(words.mute));
        // The box's own text is the same on all rows, so its accessible name carries the channel
        // as well.
        chkMute[channel]->setAccessibleName(name + QStringLiteral(", ") + text(words.mute));
        chkSolo[channel]->setText(text(words.solo));
        chkSolo[channel]->setAccessibleName(name + QStringLiteral(", ") + text(words.solo));
    }
}

// Takes over the lyrics and rebuilds the pane with everything derived from them. The place is
// reset because showLyricPlace() does nothing when it is unchanged, and the new text would then
// get no highlight.
void TfrmSong::showLyrics(Lyrics lyrics) {
    lyrics_ = std::move(lyrics);
    lyricPlace_.reset();
    syllableStarts_.clear();
    txtLyrics->setExtraSelections({});
    if (lyrics_.empty()) {
        txtLyrics->setPlainText(trackPath_.empty() ? QString()
                                                   : text(songTexts(language_).noLyrics));
        return;
    }
    // Plain text, one line a block, a blank block before a paragraph; each syllable's place
    // kept for the highlight.
    QString all;
    syllableStarts_.reserve(lyrics_.lines.size());
    for (const LyricLine& line : lyrics_.lines) {
        if (!all.isEmpty())
            all += line.paragraph ? QStringLiteral("\n\n") : QStringLiteral("\n");
        // One entry a line, even for a line without syllables, so that indices match
        // lyrics_.lines. Offsets count QString units, as cursor positions do, and a line break
        // takes one. "Hel" and "lo" start at 0 and 3; the next line starts at 6, or at 7 when it
        // opens a paragraph.
        std::vector<int>& starts = syllableStarts_.emplace_back();
        for (const LyricSyllable& syllable : line.syllables) {
            starts.push_back(static_cast<int>(all.size()));
            all += QString::fromUtf8(syllable.text);
        }
    }
    txtLyrics->setPlainText(all);
    showLyricPlace(player_.status() == Player::Status::Stopped ? std::nullopt : player_.position());
}

// Called on each tick, so it returns early while the same syllable is being sung. That spares
// repainting, and lets the reader scroll away until the next syllable.
void TfrmSong::showLyricPlace(std::optional<double> position) {
    if (lyrics_.empty())
        return;
    const std::optional<LyricPlace> place = position ? lyricAt(lyrics_, *position) : std::nullopt;
    if (place == lyricPlace_)
        return;
    lyricPlace_ = place;
    if (!place) {
        txtLyrics->setExtraSelections({});
        return;
    }
    const std::vector<int>& starts = syllableStarts_[place->line];
    const int begin = starts[place->syllable];
    // A syllable ends where the next one starts, or after its own length when it is the last of
    // its line. With starts 0 and 3 for "Hel" and "lo", the spans are 0 to 3 and 3 to 5.
    const int end =
        place->syllable + 1 < starts.size()
            ? starts[place->syllable + 1]
            : begin +
                  static_cast<int>(
                      QString::fromUtf8(lyrics_.lines[place->line].syllables[place->syllable].text)
                          .size());
    QTextEdit::ExtraSelection line;
    line.cursor = QTextCursor(txtLyrics->document());
    line.cursor.setPosition(begin);
    line.format.setBackground(palette().alternateBase());
    // With a cursor that selects nothing, this property colours the full width of the row it
    // stands in. In a wrapped line that is the row where the syllable begins.
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    QTextEdit::ExtraSelection syllable;
    syllable.cursor = QTextCursor(txtLyrics->document());
    syllable.cursor.setPosition(begin);
    syllable.cursor.setPosition(end, QTextCursor::KeepAnchor);
    syllable.format.setBackground(palette().highlight());
    syllable.format.setForeground(palette().highlightedText());
    txtLyrics->setExtraSelections({line, syllable});
    // The line sung stays in view, without moving the reader's own cursor.
    const QRect shown = txtLyrics->cursorRect(line.cursor);
    if (!txtLyrics->viewport()->rect().contains(shown)) {
        // ensureCursorVisible() acts on the widget's own cursor, which is therefore lent to the
        // sung line and then put back together with the reader's selection.
        QTextCursor keep = txtLyrics->textCursor();
        txtLyrics->setTextCursor(line.cursor);
        txtLyrics->ensureCursorVisible();
        txtLyrics->setTextCursor(keep);
    }
}

// The place is chosen only the first time; later calls leave the window where the user has put it.
// With neither a usable stored place nor a screen, the window system decides.
void TfrmSong::showInFront() {
    if (!shownBefore_) {
        shownBefore_ = true;
        QScreen* screen = QGuiApplication::primaryScreen();
        const auto stored = readSongWindowPlace(settingsFile_);
        const QPoint storedPlace = stored ? QPoint(stored->first, stored->second) : QPoint();
        // A place on no screen of this session (a screen unplugged since) is not kept.
        const bool onScreen = stored && QGuiApplication::screenAt(storedPlace + QPoint(20, 20));
        if (onScreen)
            move(storedPlace);
        else if (screen)
            move(screen->availableGeometry().center() - rect().center());
    }
    showAgain();
    raise();
    activateWindow();
    cmdPause->setFocus();
}

void TfrmSong::showAgain() {
    // Clears only the minimized flag, so a maximized window comes back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
}

// pos() includes the window frame, as move() does, so the stored place can be restored without
// drifting by the height of the title bar.
void TfrmSong::keepPlace() {
    saveSongWindowPlace(settingsFile_, pos().x(), pos().y());
}

// The place is written on each close, the Escape shortcut included, since that goes through
// close() as well.
void TfrmSong::closeEvent(QCloseEvent* event) {
    keepPlace();
    QWidget::closeEvent(event);
}

} // namespace sonvero
