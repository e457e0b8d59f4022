/*
 * Builds and runs the modal SoundFont dialog, where a file is picked from a folder's list or typed
 * as a path. When the pane signals refreshed, listFiles refills the list from choice_, and a
 * selected row writes its full path into edtFile, so the field alone decides what OK takes. accept
 * resolves the field's text and stores the result in chosen_ before it closes, while cmdDefault
 * closes with chosen_ empty. A cancel shows only in the result of exec, so that result has to be
 * read before chosen().
 */
#include "ui/soundfont_picker.h"

#include "files/browser.h"
#include "files/names.h"
#include "language/language.h"
#include "ui/folder_picker.h"
#include "ui/list_models.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <algorithm>

namespace sonvero {

SoundFontPickerDialog::SoundFontPickerDialog(QWidget* parent, std::vector<Drive> drives,
                                             std::string homeFolder, const std::string& current,
                                             const std::string& lookUpFolder,
                                             const std::string& language)
    : QDialog(parent, pickerFlags),
      choice_(std::move(drives), std::move(homeFolder), FolderChoice::Files::SoundFonts) {
    const SoundFontTexts& texts = soundFontTexts(language);
    setUpPicker(this, "soundFontPicker", texts.title, QSize(420, 320));

    pane_ = new FolderPane(this, choice_, language, QRect(12, 8, 396, 22), QRect(12, 36, 194, 196));
    DriveBox = pane_->driveBox;
    DirList = pane_->dirList;

    FileList = new QListView(this);
    FileList->setObjectName(QStringLiteral("FileList"));
    FileList->setGeometry(214, 36, 194, 196);
    files_ = new FileListModel(this);
    // setModel gives the view a new selection model, so it has to come before selectionChanged is
    // connected below.
    FileList->setModel(files_);
    setUpRowList(FileList);
    FileList->setAccessibleName(QString::fromUtf8(texts.files));

    edtFile = addPickerField(this, lblFile, texts.file, "lblFile", "edtFile", 396);
    field_ = PathField(edtFile);

    cmdDefault = new QPushButton(QString::fromUtf8(texts.standard), this);
    cmdDefault->setObjectName(QStringLiteral("cmdDefault"));
    cmdDefault->setGeometry(12, 287, 100, 25);
    // Push buttons in a QDialog are auto-default; left so, Enter could press this one and end the
    // dialog without a file.
    cmdDefault->setAutoDefault(false);
    addOkCancel(this, cmdOk, cmdCancel, texts.ok, texts.cancel, QPoint(252, 287));

    setTabOrder(DriveBox, DirList);
    setTabOrder(DirList, FileList);
    setTabOrder(FileList, edtFile);
    setTabOrder(edtFile, cmdDefault);
    setTabOrder(cmdDefault, cmdOk);
    setTabOrder(cmdOk, cmdCancel);

    // Calls QDialog::accept rather than this class's accept, so the field is not resolved and may
    // be empty or hold anything.
    connect(cmdDefault, &QPushButton::clicked, this, [this] {
        chosen_.clear();
        QDialog::accept();
    });
    connect(edtFile, &QLineEdit::textChanged, this,
            [this](const QString& text) { cmdOk->setEnabled(!text.trimmed().isEmpty()); });
    // Connected before readThen starts, so that the first refresh already reaches listFiles.
    connect(pane_, &FolderPane::refreshed, this, &SoundFontPickerDialog::listFiles);
    connect(FileList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList selected = FileList->selectionModel()->selectedRows();
        if (selected.size() == 1)
            field_.put(joinPath(
                choice_.folder(),
                std::string(files_->names()[static_cast<std::size_t>(selected.front().row())])));
    });
    connect(FileList, &QListView::doubleClicked, this, &SoundFontPickerDialog::accept);

    // A `current` without a slash, empty or a bare name, has no folder to offer and leaves the
    // first candidate empty.
    const std::string currentFolder =
        current.find('/') == std::string::npos ? std::string() : folderOf(current);
    // textChanged fires only on a change, and the field starts empty, so OK is disabled by hand
    // here.
    cmdOk->setEnabled(false);
    const std::string currentName = nameOf(current);
    // The candidates are in order of preference, with the root folder last. currentName is
    // captured by value, so the callback does not depend on the constructor's locals.
    pane_->readThen(
        {currentFolder, lookUpFolder, choice_.homeFolder(), "/"},
        [this, currentName](std::size_t tried) {
            pane_->refresh(false);
            cmdOk->setEnabled(false);
            if (tried != 0)
                return; // not in the current SoundFont's folder
            // Making the row current also selects it, and the selectionChanged handler then fills
            // the field, which enables OK.
            if (const auto row = files_->names().findSorted(currentName))
                FileList->setCurrentIndex(files_->index(static_cast<int>(*row), 0));
        },
        [this] { pane_->refresh(false); });

    centreOnScreen(this, parent);
}

// Clearing the field drops a path from the folder shown before, and through textChanged disables
// OK until a file is picked or typed.
void SoundFontPickerDialog::listFiles() {
    files_->setNames(choice_.files());
    edtFile->clear();
}

void SoundFontPickerDialog::accept() {
    // A copy of the choice: the look may outlive the picker on a drive that does not answer.
    field_.resolveThen(
        this, [choice = choice_](const std::string& typed) { return choice.typedFile(typed); },
        [this](std::string file) {
            chosen_ = std::move(file);
            QDialog::accept();
        });
}

void SoundFontPickerDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The list has the focus when it shows the current SoundFont; else the field.
    if (FileList->selectionModel()->hasSelection())
        FileList->setFocus(Qt::OtherFocusReason);
    else
        edtFile->setFocus(Qt::OtherFocusReason);
}

std::optional<std::string> runSoundFontPicker(QWidget* parent, const std::string& current,
                                              const std::string& language,
                                              const std::string& mountsFile,
                                              const std::string& homeFolder,
                                              const std::string& lookUpFolder) {
    SoundFontPickerDialog picker(parent, drivesAtOnce(mountsFile, homeFolder), homeFolder, current,
                                 lookUpFolder, language);
    if (picker.exec() != QDialog::Accepted)
        return std::nullopt;
    // chosen() refers into the picker; the returned optional takes its copy before the dialog is
    // destroyed.
    return picker.chosen();
}

} // namespace sonvero
