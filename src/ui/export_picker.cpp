/*
 * Lets the user choose a folder, a file name and an audio format for a song's export, and returns
 * them as one path with its format. A FolderPane reads folders in the background and updates
 * choice_, which accept() uses for the folder part. The name field and the format box are kept in
 * step both ways: picking a format rewrites the extension, and typing a known extension picks the
 * format. While the field still equals shownName_, the raw bytes in stem_ are used instead of the
 * displayed text.
 */
#include "ui/export_picker.h"

#include "files/browser.h"
#include "files/ioerror.h"
#include "files/names.h"
#include "language/language.h"
#include "ui/boxes.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <algorithm>

namespace sonvero {

namespace {

std::string stemOf(const std::string& path) {
    std::string name = nameOf(path);
    const auto dot = name.find_last_of('.');
    // A dot in first place starts a hidden file's name, not an extension: "a.b.mid" gives "a.b",
    // while ".mid" stays ".mid".
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// `name` with its extension, if any, replaced by `extension`.
QString withExtension(QString name, const char* extension) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name + QLatin1String(extension);
}

} // namespace

ExportPickerDialog::ExportPickerDialog(QWidget* parent, std::vector<Drive> drives,
                                       std::string homeFolder, const std::string& song,
                                       const std::string& folder, std::vector<AudioFormat> formats,
                                       const std::string& language)
    : QDialog(parent, pickerFlags), choice_(std::move(drives), std::move(homeFolder)),
      formats_(std::move(formats)), stem_(stemOf(song)) {
    const ExportTexts& texts = exportTexts(language);
    setUpPicker(this, "exportPicker", texts.title, QSize(300, 360));

    pane_ = new FolderPane(this, choice_, language, QRect(12, 8, 276, 22), QRect(12, 36, 276, 196));
    DriveBox = pane_->driveBox;
    DirList = pane_->dirList;

    edtName = addPickerField(this, lblName, texts.name, "lblName", "edtName", 276);

    lblFormat = new QLabel(QString::fromUtf8(texts.format), this);
    lblFormat->setObjectName(QStringLiteral("lblFormat"));
    lblFormat->move(12, 290);
    lblFormat->adjustSize();
    cboFormat = new QComboBox(this);
    cboFormat->setObjectName(QStringLiteral("cboFormat"));
    cboFormat->setGeometry(96, 286, 192, 22);
    lblFormat->setBuddy(cboFormat);
    for (const AudioFormat format : formats_)
        cboFormat->addItem(QString::fromUtf8(formatInfo(format).name));
    // Without FLAC the first offered format is chosen. The position in formats_ doubles as the
    // box's index because the items were added in that order.
    const auto flac = std::find(formats_.begin(), formats_.end(), AudioFormat::Flac);
    cboFormat->setCurrentIndex(flac == formats_.end() ? 0
                                                      : static_cast<int>(flac - formats_.begin()));

    addOkCancel(this, cmdOk, cmdCancel, texts.ok, texts.cancel, QPoint(132, 327));

    setTabOrder(DriveBox, DirList);
    setTabOrder(DirList, edtName);
    setTabOrder(edtName, cboFormat);
    setTabOrder(cboFormat, cmdOk);
    setTabOrder(cmdOk, cmdCancel);

    connect(edtName, &QLineEdit::textEdited, this, &ExportPickerDialog::nameTyped);
    connect(edtName, &QLineEdit::textChanged, this,
            [this](const QString& text) { cmdOk->setEnabled(!text.trimmed().isEmpty()); });
    connect(cboFormat, &QComboBox::activated, this, &ExportPickerDialog::formatChosen);

    // OK starts disabled, and setText() below enables it through the textChanged connection, so
    // the connections have to be made first. setText() does not emit textEdited, so nameTyped()
    // stays out of it.
    cmdOk->setEnabled(false);
    if (!formats_.empty()) {
        shownName_ = QString::fromUtf8(displayName(stem_ + formatInfo(format()).extension));
        edtName->setText(shownName_);
    }
    // The same handler serves success and failure: passing one for failure keeps readThen() from
    // raising an error box while the picker is still opening. No folder row is selected in either
    // case.
    const auto shown = [this] { pane_->refresh(false); };
    pane_->readThen(
        {folder, folderOf(song), choice_.homeFolder(), "/"}, [shown](std::size_t) { shown(); },
        shown);

    centreOnScreen(this, parent);
}

// An index of -1, a box with no current item, counts as 0. The caller must make sure that formats_
// is not empty, since at() throws otherwise.
AudioFormat ExportPickerDialog::format() const {
    return formats_.at(static_cast<std::size_t>(std::max(0, cboFormat->currentIndex())));
}

// Runs when the user picks a format, by which time format() already returns the new one. The
// comparison with shownName_ must come before the field changes: "tune.flac" still being the
// song's own name, it becomes "tune.wav" and shownName_ follows, so accept() goes on using stem_.
void ExportPickerDialog::formatChosen() {
    const bool ours = edtName->text() == shownName_;
    const QString name = withExtension(edtName->text(), formatInfo(format()).extension);
    if (ours)
        shownName_ = name; // still the song's own name, raw bytes behind it
    edtName->setText(name);
}

void ExportPickerDialog::nameTyped(const QString& text) {
    // A typed extension chooses its format; ".wav" keeps the WAV chosen.
    const auto typed = formatFromName(text.toStdString());
    if (!typed || formatInfo(*typed).extension == std::string(formatInfo(format()).extension))
        return;
    // A known format that is not on offer leaves the box alone. setCurrentIndex() does not emit
    // activated, so formatChosen() does not rewrite the text while it is being typed.
    const auto found = std::find(formats_.begin(), formats_.end(), *typed);
    if (found != formats_.end())
        cboFormat->setCurrentIndex(static_cast<int>(found - formats_.begin()));
}

void ExportPickerDialog::accept() {
    const QString text = edtName->text().trimmed();
    if (text.isEmpty() || formats_.empty())
        return;
    // An untouched name is rebuilt from stem_, so a file name that is not valid UTF-8 keeps its
    // bytes instead of taking on the replacement characters shown in the field.
    std::string name =
        text == shownName_ ? stem_ + formatInfo(format()).extension : text.toUtf8().toStdString();
    // The name has to be a single entry in the chosen folder, so a slash, "." and ".." are turned
    // down, as is any name while no folder could be listed. The dialog stays open for another try.
    if (name.find('/') != std::string::npos || name == "." || name == ".." ||
        choice_.folder().empty()) {
        showErrorBox(this, ioErrorMessage(3));
        edtName->setFocus();
        return;
    }
    // A name without the format's extension gets it.
    const std::string extension = formatInfo(format()).extension;
    // Case is ignored, so "Tune.WAV" stays as it is for ".wav". With <=, a name that is nothing
    // but the extension counts as having none: ".wav" becomes ".wav.wav". The size test also has
    // to come first, as substr() needs a start inside the name.
    if (name.size() <= extension.size() ||
        !equalIgnoringCase(std::string_view(name).substr(name.size() - extension.size()),
                           extension))
        name += extension;
    chosen_ = ExportChoice{joinPath(choice_.folder(), name), format()};
    QDialog::accept();
}

// For "tune.flac" the first four characters are selected. Without a dot lastIndexOf() gives -1,
// which max() turns into a length of 0, so nothing is selected.
void ExportPickerDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    edtName->setFocus(Qt::OtherFocusReason);
    // The song's name is selected without its extension, ready to be typed over.
    edtName->setSelection(
        0, std::max(0, static_cast<int>(edtName->text().lastIndexOf(QLatin1Char('.')))));
}

std::optional<ExportChoice> runExportPicker(QWidget* parent, const std::string& song,
                                            const std::string& folder, const std::string& language,
                                            const std::string& mountsFile,
                                            const std::string& homeFolder) {
    std::vector<AudioFormat> formats;
    for (const AudioFormatInfo& info : audioFormats())
        if (formatAvailable(info.format))
            formats.push_back(info.format);
    // The order of formats becomes the order of the box's items. The picker lives on this stack
    // frame, so the choice is copied out before it goes.
    ExportPickerDialog picker(parent, drivesAtOnce(mountsFile, homeFolder), homeFolder, song,
                              folder, std::move(formats), language);
    if (picker.exec() != QDialog::Accepted)
        return std::nullopt;
    return picker.chosen();
}

} // namespace sonvero
