#pragma once

#include "playback/song/lyrics.h"
#include "player/player.h"
#include "player/song_steps.h"

#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class QTimer;

namespace sonvero {

// The song window: the song playing, else the one selected, with its transport, details,
// lyrics and shaping. One instance for the run, a window of its own beside the main window,
// hidden when closed. It only binds its controls to the player it is given, which outlives it.
class TfrmSong : public QWidget {
    Q_OBJECT
  public:
    TfrmSong(Player& player, std::filesystem::path settingsFile, const std::string& language,
             QWidget* parent = nullptr);
    ~TfrmSong() override;

    // Every text again in `language`.
    void setLanguage(const std::string& language);
    // Visible, in front and active; the first time where it was left last run, else centred.
    void showInFront();
    // Visible again where it was, never minimized.
    void showAgain();
    // Stores where the window is, for the next run.
    void keepPlace();

    QLabel* lblSong;
    QPushButton* cmdPrevious;
    QPushButton* cmdPause; // Play while stopped, Pause while playing, Resume while paused
    QPushButton* cmdNext;
    QSlider* sldPosition; // tenths of a second
    QLabel* lblTimes;
    QLabel* lblMode;
    QComboBox* cboMode;
    QTabWidget* tabs;
    QPlainTextEdit* txtDetails;
    QTextEdit* txtLyrics;
    QLabel* lblTempo;
    QSpinBox* spnTempo;
    QLabel* lblTranspose;
    QSpinBox* spnTranspose;
    std::array<QLabel*, 16> lblChannel{};
    std::array<QCheckBox*, 16> chkMute{};
    std::array<QCheckBox*, 16> chkSolo{};
    QPushButton* cmdReset;

    // The slider's units in a second.
    static constexpr int positionUnits = 10;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildControls();
    // Everything shown again from the player: the song, its state, its place.
    void follow();
    void showPosition();
    void showTimes(std::optional<double> position);
    void cmdPauseClick();
    // Goes to `seconds` of the song, as the slider and its keys ask.
    void seekTo(double seconds);
    void positionKey(PositionKey key);
    // A new song shown: its details and lyrics are read anew.
    void songShown(const Player::Track& track);
    void showDetails();
    void showLyrics(Lyrics lyrics);
    // The channels' names, with their instruments once the song's details are known.
    void showChannels();
    // The play mode, and the track's tempo, transposition and channels, as the player has them.
    void showShaping();
    void showLyricPlace(std::optional<double> position);
    std::optional<double> length() const;

    Player& player_;
    int listener_ = 0;
    std::filesystem::path settingsFile_;
    std::string language_;
    QTimer* positionTimer_; // the place shown again while the song plays
    bool shownBefore_ = false;
    std::uint64_t trackNumber_ = 0; // the track shown
    std::string trackPath_;
    std::optional<double> trackSeconds_;
    std::uint64_t lyricsRequest_ = 0;
    Lyrics lyrics_;
    std::vector<std::vector<int>> syllableStarts_; // each syllable's place in the lyrics pane
    std::optional<LyricPlace> lyricPlace_;
    std::shared_ptr<const SongDetails> details_; // the song shown's, once read
    std::optional<std::string> output_;          // what the song plays on; none while stopped
};

} // namespace sonvero
