/*
 * Lets the user choose a folder from a drive box, a folder list or a typed path. choice_ holds the
 * place being shown; a move by the user goes through navigate, which changes choice_ and then has
 * refresh copy its state into the box and the list. Selecting a row puts its folder into the
 * field, and the field alone decides what accept takes. The raw folder name is kept beside its
 * shown form, because bytes that are not valid UTF-8 cannot be recovered from the text.
 * runFolderPicker wraps it all in one modal call.
 */
#include "app/folder_picker.h"

#include "app/boxes.h"
#include "app/list_models.h"
#include "files/ioerror.h"
#include "files/names.h"
#include "settings/language.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>

namespace sonvero {

// Builds the widgets, connects them, and only then shows the first folder, so that the opening
// selection already fills the field through the same connection as a later click.
FolderPickerDialog::FolderPickerDialog(QWidget* parent, std::vector<Drive> drives,
                                       std::string homeFolder, const std::string& preselect,
                                       const std::string& language)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      choice_(std::move(drives), std::move(homeFolder)) {
    const PickerTexts& texts = pickerTexts(language);
    setObjectName(QStringLiteral("folderPicker"));
    setWindowTitle(QString::fromUtf8(texts.title));
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    setFont(font);
    // The layout is in fixed pixels: 12 on each side leaves 276 of the 300 for the box, list and
    // field, and Cancel ends at 213 + 75 = 288, flush with them.
    setFixedSize(300, 320);

    DriveBox = new QComboBox(this);
    DriveBox->setObjectName(QStringLiteral("DriveBox"));
    DriveBox->setGeometry(12, 8, 276, 22);
    // Items follow the order of choice_.drives(), so an item's index is also the drive's index, as
    // showDrive and driveIndex use it.
    for (const Drive& drive : choice_.drives())
        DriveBox->addItem(QString::fromUtf8(displayName(drive.text())));

    DirList = new QListView(this);
    DirList->setObjectName(QStringLiteral("DirList"));
    DirList->setGeometry(12, 36, 276, 196);
    model_ = new FolderListModel(this);
    // Must come before the selectionChanged connection below: setModel gives the view a new
    // selection model, and a connection to the earlier one would stay silent.
    DirList->setModel(model_);
    DirList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DirList->setSelectionMode(QAbstractItemView::SingleSelection);
    DirList->setUniformItemSizes(true);
    DirList->setItemDelegate(new FixedRowDelegate(16, DirList));
    DirList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DirList->setTextElideMode(Qt::ElideRight);

    lblFolder = new QLabel(QString::fromUtf8(texts.folder), this);
    lblFolder->setObjectName(QStringLiteral("lblFolder"));
    lblFolder->move(12, 240);
    lblFolder->adjustSize();
    edtFolder = new QLineEdit(this);
    edtFolder->setObjectName(QStringLiteral("edtFolder"));
    edtFolder->setGeometry(12, 256, 276, 22);
    lblFolder->setBuddy(edtFolder);

    cmdOk = new QPushButton(QString::fromUtf8(texts.ok), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setGeometry(132, 287, 75, 25);
    cmdOk->setDefault(true);
    cmdCancel = new QPushButton(QString::fromUtf8(texts.cancel), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(213, 287, 75, 25);
    // Keeps OK the default button even while Cancel has the focus.
    cmdCancel->setAutoDefault(false);

    const AccessTexts& access = accessTexts(language);
    DriveBox->setAccessibleName(QString::fromUtf8(access.driveBox));
    DirList->setAccessibleName(QString::fromUtf8(access.folders));
    // Screen readers on Linux name a combo box by its label; this one is never shown.
    auto* driveLabel = new QLabel(QString::fromUtf8(access.driveBox), this);
    driveLabel->setBuddy(DriveBox);
    driveLabel->hide();

    // Each pair begins with the widget that ended the pair before, which chains the calls into one
    // order.
    setTabOrder(DriveBox, DirList);
    setTabOrder(DirList, edtFolder);
    setTabOrder(edtFolder, cmdOk);
    setTabOrder(cmdOk, cmdCancel);
    DirList->installEventFilter(this);

    connect(cmdOk, &QPushButton::clicked, this, &FolderPickerDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &FolderPickerDialog::reject);
    // Blank text disables OK. This runs only when the text changes, so the constructor sets the
    // first state itself.
    connect(edtFolder, &QLineEdit::textChanged, this,
            [this](const QString& text) { cmdOk->setEnabled(!text.trimmed().isEmpty()); });
    connect(DirList, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { enterRow(index.row()); });
    // An emptied selection is ignored, so clearing it leaves the field as it is.
    connect(DirList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList selected = DirList->selectionModel()->selectedRows();
        if (selected.size() == 1)
            putInField(model_->rows()[static_cast<std::size_t>(selected.front().row())].path);
    });
    // activated comes from the user's choice only, not from setCurrentIndex in refresh, and also
    // when the same drive is picked again.
    connect(DriveBox, &QComboBox::activated, this, [this](int index) {
        navigate([&] { choice_.showDrive(static_cast<std::size_t>(index)); });
    });

    // Tries the preselected folder, then the home folder, then "/". These call choice_ directly
    // and not through navigate, which would put up an error box before the picker is visible.
    bool preselected = false;
    if (!preselect.empty()) {
        try {
            choice_.show(preselect);
            preselected = true;
        } catch (const IoError&) {
            // gone since it was chosen: nothing is preselected
        }
    }
    if (!preselected) {
        try {
            // The homeFolder parameter was moved into choice_ above, so it has to be asked for
            // there.
            choice_.show(choice_.homeFolder());
        } catch (const IoError&) {
            try {
                choice_.show("/");
            } catch (const IoError&) {
                // nothing can be listed; a typed path still works
            }
        }
    }
    refresh(preselected);
    cmdOk->setEnabled(preselected);

    // Relies on the size fixed above. On a free area of 1920 x 1080 at the origin the centres are
    // (959, 539) and (149, 159), so the dialog goes to (810, 380). There may be no primary screen,
    // and then it is not moved.
    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Refreshes after a failure as well: the drive box may already show the drive the user picked, and
// is set back to the one choice_ holds.
template <typename F> void FolderPickerDialog::navigate(F&& move) {
    try {
        move();
    } catch (const IoError& error) {
        showErrorBox(this, error.what());
    }
    refresh(true);
}

void FolderPickerDialog::refresh(bool chooseShown) {
    {
        // Silences the box for this one change; the inner scope ends the block before the list is
        // touched.
        const QSignalBlocker block(DriveBox);
        DriveBox->setCurrentIndex(static_cast<int>(choice_.driveIndex()));
    }
    model_->setRows(choice_.rows());
    // Taken after setRows, so that the index belongs to the new rows.
    const QModelIndex current = model_->index(model_->currentRow(), 0);
    if (chooseShown) {
        // Selects the row as well, which fills the field by way of selectionChanged.
        DirList->setCurrentIndex(current);
    } else {
        // Makes the row current without selecting it: the arrow keys start from there, while the
        // field stays untouched. clearSelection then drops a selection but keeps the current row.
        DirList->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        DirList->selectionModel()->clearSelection();
    }
    DirList->scrollTo(current);
}

// The raw name and its shown text are stored as a pair; accept compares the field with the text to
// learn whether the raw name still applies.
void FolderPickerDialog::putInField(const std::string& folder) {
    fieldFolder_ = folder;
    fieldText_ = QString::fromUtf8(displayName(folder));
    edtFolder->setText(fieldText_);
}

void FolderPickerDialog::enterRow(int row) {
    const auto& rows = model_->rows();
    // The row is -1 when the list has no current index, as can happen on a key press.
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    // A copy, so that it does not depend on the model's rows, which refresh replaces.
    const std::string path = rows[static_cast<std::size_t>(row)].path;
    navigate([&] { choice_.show(path); });
}

void FolderPickerDialog::accept() {
    const QString text = edtFolder->text();
    if (text.trimmed().isEmpty())
        return;
    // The field still shows a folder picked from the list: its raw name, not the shown one.
    const std::string typed = text == fieldText_ ? fieldFolder_ : text.toUtf8().toStdString();
    try {
        // If this throws, chosen_ keeps its value and the dialog stays open with the text selected
        // for another try.
        chosen_ = choice_.typedFolder(typed);
    } catch (const IoError& error) {
        showErrorBox(this, error.what());
        edtFolder->setFocus();
        edtFolder->selectAll();
        return;
    }
    QDialog::accept();
}

// Sees the list's keys before the list does. Returning true ends the event there, so that neither
// the list nor the dialog's default button acts on the same key.
bool FolderPickerDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DirList && event->type() == QEvent::KeyPress) {
        switch (folderKeyAction(*static_cast<QKeyEvent*>(event))) {
        case FolderKey::Enter:
            enterRow(DirList->currentIndex().row());
            return true;
        case FolderKey::Parent:
            navigate([&] { choice_.showParent(); });
            return true;
        case FolderKey::None:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FolderPickerDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The selected text is replaced by the first character typed, so a proposed folder need not be
    // deleted first.
    edtFolder->setFocus(Qt::OtherFocusReason);
    edtFolder->selectAll();
}

std::optional<std::string> runFolderPicker(QWidget* parent, const std::string& preselect,
                                           const std::string& language,
                                           const std::string& mountsFile,
                                           const std::string& homeFolder) {
    FolderPickerDialog picker(parent, listDrives(mountsFile, homeFolder), homeFolder, preselect,
                              language);
    // Closing the window rejects the dialog like Cancel does, so both give nullopt.
    if (picker.exec() != QDialog::Accepted)
        return std::nullopt;
    // The string is copied into the result before the picker, which owns it, is destroyed.
    return picker.chosen();
}

} // namespace sonvero
