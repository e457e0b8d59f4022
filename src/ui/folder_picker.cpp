/*
 * Provides the folder-choosing dialog and the pieces it shares with other pickers: layout helpers,
 * a drive box with a folder list, and a path field. FolderPane sends each move through go() and
 * readThen(), which read folders away from the window's thread, apply the answer to the shared
 * FolderChoice and then refresh the widgets from it. A selected row is announced by highlighted,
 * which the dialog puts into its PathField. Accepting and making folders also run off the thread,
 * so the dialog closes only from a later callback, after chosen_ is set.
 */
#include "ui/folder_picker.h"

#include "files/ioerror.h"
#include "files/names.h"
#include "language/language.h"
#include "ui/boxes.h"
#include "ui/list_models.h"
#include "ui/off_thread.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>

namespace sonvero {

// Call this before adding children: they inherit the font, and addPickerField() sizes its label by
// it. The fixed size and the pixel-sized font go with the children's absolute coordinates, as
// there is no layout to adapt them.
void setUpPicker(QDialog* dialog, const char* objectName, const char* title, QSize size) {
    dialog->setObjectName(QString::fromLatin1(objectName));
    dialog->setWindowTitle(QString::fromUtf8(title));
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    dialog->setFont(font);
    dialog->setFixedSize(size);
}

// The label is handed back through the reference and the field as the result; both belong to the
// dialog. The label's top at 240 leaves 8 pixels below a folder list placed at 36 with a height of
// 196, which ends at 232.
QLineEdit* addPickerField(QDialog* dialog, QLabel*& label, const char* text, const char* labelName,
                          const char* fieldName, int width) {
    label = new QLabel(QString::fromUtf8(text), dialog);
    label->setObjectName(QString::fromLatin1(labelName));
    label->move(12, 240);
    label->adjustSize();
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QString::fromLatin1(fieldName));
    field->setGeometry(12, 256, width, 22);
    label->setBuddy(field);
    return field;
}

// Cancel starts 81 pixels right of OK, a width of 75 and a gap of 6. With okAt.x() at 132 it ends
// at 132 + 81 + 75 = 288, leaving a margin of 12 in a dialog 300 wide.
void addOkCancel(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel, const char* okText,
                 const char* cancelText, QPoint okAt) {
    ok = new QPushButton(QString::fromUtf8(okText), dialog);
    ok->setObjectName(QStringLiteral("cmdOk"));
    ok->setGeometry(okAt.x(), okAt.y(), 75, 25);
    ok->setDefault(true);
    cancel = new QPushButton(QString::fromUtf8(cancelText), dialog);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    cancel->setGeometry(okAt.x() + 81, okAt.y(), 75, 25);
    // Without this, Cancel would become the default button on receiving the focus, and Enter would
    // no longer mean OK.
    cancel->setAutoDefault(false);
    // accept() is virtual, so a click runs the dialog's own override, which may refuse and keep
    // the dialog open.
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

// The dialog must have its final size by now, since half of it is subtracted from the centre of
// the screen's usable area. With no screen to be found, the dialog stays where it is.
void centreOnScreen(QWidget* dialog, QWidget* parent) {
    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        dialog->move(screen->availableGeometry().center() - dialog->rect().center());
}

// The pane keeps a reference to the dialog's FolderChoice, not a copy, so folders applied here are
// at once what the dialog sees in its own choice_.
FolderPane::FolderPane(QWidget* dialog, FolderChoice& choice, const std::string& language,
                       const QRect& driveBoxPlace, const QRect& dirListPlace)
    : QObject(dialog), choice_(choice) {
    driveBox = new QComboBox(dialog);
    driveBox->setObjectName(QStringLiteral("DriveBox"));
    driveBox->setGeometry(driveBoxPlace);
    refillDrives();

    dirList = new QListView(dialog);
    dirList->setObjectName(QStringLiteral("DirList"));
    dirList->setGeometry(dirListPlace);
    model = new FolderListModel(dialog);
    dirList->setModel(model);
    setUpRowList(dirList);

    // Screen readers on Linux name a combo box by its label; this one is never shown.
    driveLabel_ = new QLabel(dialog);
    driveLabel_->setObjectName(QStringLiteral("driveBoxLabel"));
    driveLabel_->setBuddy(driveBox);
    driveLabel_->hide();
    // Sets texts on the drive box, the list and the hidden label, so all three must exist first.
    setLanguage(language);

    // The filter sees the list's keys before the list does, which lets Enter open a folder instead
    // of reaching the dialog's default button.
    dirList->installEventFilter(this);
    connect(dirList, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { enterRow(index.row()); });
    // Connected after setModel(), because that call gives the view a new selection model and a
    // connection to the earlier one would be lost. A cleared selection has no rows and so
    // announces nothing.
    connect(dirList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList selected = dirList->selectionModel()->selectedRows();
        if (selected.size() == 1)
            emit highlighted(model->rows()[static_cast<std::size_t>(selected.front().row())].path);
    });
    // activated is also emitted when the user picks the drive already shown; the comparison avoids
    // reading it again.
    connect(driveBox, &QComboBox::activated, this, [this](int index) {
        if (static_cast<std::size_t>(index) != choice_.driveIndex())
            go(choice_.driveFolders(static_cast<std::size_t>(index)));
    });
}

// Clearing and filling the box changes its current index several times; the blocker hides these
// steps from listeners, and the last line restores the drive held by choice_.
void FolderPane::refillDrives() {
    const QSignalBlocker block(driveBox);
    driveBox->clear();
    for (const Drive& drive : choice_.drives())
        driveBox->addItem(QString::fromUtf8(displayName(drive.text())));
    driveBox->setCurrentIndex(static_cast<int>(choice_.driveIndex()));
}

void FolderPane::setLanguage(const std::string& language) {
    const AccessTexts& access = accessTexts(language);
    driveBox->setAccessibleName(QString::fromUtf8(access.driveBox));
    dirList->setAccessibleName(QString::fromUtf8(access.folders));
    driveLabel_->setText(QString::fromUtf8(access.driveBox));
}

// An empty list means there is nowhere to go, as at the top folder, and just selects the current
// row again. When mover is set it takes over the whole move and no read starts here; otherwise the
// folders are read and the result is shown with its row selected.
void FolderPane::go(std::vector<std::string> folders) {
    if (folders.empty())
        return refresh(true);
    if (mover)
        return mover(std::move(folders));
    readThen(std::move(folders), [this](std::size_t) { refresh(true); });
}

// Reads the candidate folders and calls shown once choice_ holds the answer, or failed when there
// is an IoError. Neither has run when this returns in the ordinary course of a background read, so
// callers put what comes next into the callbacks.
void FolderPane::readThen(std::vector<std::string> folders,
                          std::function<void(std::size_t tried)> shown,
                          std::function<void()> failed) {
    reads_.read(
        this, choice_, std::move(folders),
        [this, shown = std::move(shown), failed = std::move(failed)](Answer<FolderView> answer) {
            try {
                FolderView view = answer.take();
                // Copied out first, because view is moved from in the next step. apply() has to
                // precede shown(), whose refresh reads its rows from choice_.
                const std::size_t tried = view.tried;
                choice_.apply(std::move(view));
                shown(tried);
            } catch (const IoError& error) {
                // A caller with its own handler gets no error box. Either way choice_ has not
                // taken on a new folder when take() was what threw.
                if (failed)
                    return failed();
                showErrorBox(driveBox->window(), error.what());
                refresh(true); // back on the folder and drive shown
            }
        });
}

// Brings the widgets in line with choice_, including the drive box, which may still show a drive
// that could not be read. With chooseShown the current row is selected, and a changed selection
// goes out through highlighted; without it the path field is left alone.
void FolderPane::refresh(bool chooseShown) {
    {
        const QSignalBlocker block(driveBox);
        driveBox->setCurrentIndex(static_cast<int>(choice_.driveIndex()));
    }
    model->setRows(choice_.rows());
    const QModelIndex current = model->index(model->currentRow(), 0);
    if (chooseShown) {
        dirList->setCurrentIndex(current);
    } else {
        // NoUpdate moves the current row, where the arrow keys start, without selecting it. Any
        // selection left over is then cleared.
        dirList->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        dirList->selectionModel()->clearSelection();
    }
    dirList->scrollTo(current);
    emit refreshed();
}

// An invalid index has row -1, as when Enter is pressed in a list without a current row; it is
// ignored. The path is copied into the new vector, so it survives the model's rows being replaced.
void FolderPane::enterRow(int row) {
    const auto& rows = model->rows();
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    go({rows[static_cast<std::size_t>(row)].path});
}

bool FolderPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dirList && event->type() == QEvent::KeyPress) {
        switch (folderKeyAction(*static_cast<QKeyEvent*>(event))) {
        case FolderKey::Enter:
            enterRow(dirList->currentIndex().row());
            return true;
        case FolderKey::Parent: {
            // At the top there is no parent, and the empty list makes go() merely refresh.
            // Returning true ends the key's handling here, so neither the list nor the dialog acts
            // on it too.
            const auto parent = choice_.parentFolder();
            go(parent ? std::vector<std::string>{*parent} : std::vector<std::string>{});
            return true;
        }
        case FolderKey::None:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

FolderPickerDialog::FolderPickerDialog(QWidget* parent, std::vector<Drive> drives,
                                       std::string homeFolder, const std::string& preselect,
                                       const std::string& language)
    : QDialog(parent, pickerFlags), choice_(std::move(drives), std::move(homeFolder)),
      language_(language) {
    const PickerTexts& texts = pickerTexts(language);
    setUpPicker(this, "folderPicker", texts.title, QSize(300, 320));

    pane_ = new FolderPane(this, choice_, language, QRect(12, 8, 276, 22), QRect(12, 36, 276, 196));
    DriveBox = pane_->driveBox;
    DirList = pane_->dirList;

    edtFolder = addPickerField(this, lblFolder, texts.folder, "lblFolder", "edtFolder", 276);
    // The field object must be tied to edtFolder before the pane's highlighted signal can call
    // put() on it.
    field_ = PathField(edtFolder);
    addOkCancel(this, cmdOk, cmdCancel, texts.ok, texts.cancel, QPoint(132, 287));
    cmdNewFolder = new QPushButton(QString::fromUtf8(texts.newFolder), this);
    cmdNewFolder->setObjectName(QStringLiteral("cmdNewFolder"));
    cmdNewFolder->setGeometry(12, 287, 114, 25);
    cmdNewFolder->setAutoDefault(false); // Enter in the field stays OK's
    connect(cmdNewFolder, &QPushButton::clicked, this, &FolderPickerDialog::newFolder);

    setTabOrder(DriveBox, DirList);
    setTabOrder(DirList, edtFolder);
    setTabOrder(edtFolder, cmdNewFolder);
    setTabOrder(cmdNewFolder, cmdOk);
    setTabOrder(cmdOk, cmdCancel);

    connect(edtFolder, &QLineEdit::textChanged, this,
            [this](const QString& text) { cmdOk->setEnabled(!text.trimmed().isEmpty()); });
    connect(pane_, &FolderPane::highlighted, this,
            [this](const std::string& folder) { field_.put(folder); });

    // When nothing at all can be listed, a typed path still works.
    cmdOk->setEnabled(false);
    // A result of 0 for tried is taken to mean that preselect itself opened: its row is selected,
    // which fills the field, and OK is enabled. A folder reached as a fallback is shown unselected
    // with OK off, so it is not accepted without the user choosing it. A failure shows the pane
    // with no error box.
    pane_->readThen(
        {preselect, choice_.homeFolder(), "/"},
        [this](std::size_t tried) {
            pane_->refresh(tried == 0);
            cmdOk->setEnabled(tried == 0);
        },
        [this] { pane_->refresh(false); });

    centreOnScreen(this, parent);
}

// Keeps the raw path next to its displayed form, since the displayed one may not convert back to
// the same bytes. Both are stored before setText(), whose textChanged listeners may already ask
// for path().
void PathField::put(const std::string& path) {
    picked_ = path;
    shown_ = QString::fromUtf8(displayName(path));
    edit_->setText(shown_);
}

// Blank text gives an empty path, which callers take as nothing to do. Trimming serves only that
// test: spaces around a typed path are kept, as they can be part of a folder's name.
std::string PathField::path() const {
    const QString text = edit_->text();
    if (text.trimmed().isEmpty())
        return {};
    // The field still shows a path picked from the list: its raw name, not the shown one.
    return text == shown_ ? picked_ : text.toUtf8().toStdString();
}

void PathField::refuse(const std::string& message) {
    showErrorBox(edit_->window(), message);
    edit_->setFocus();
    edit_->selectAll();
}

// Runs find on the field's path off the thread and passes the result to done; an empty path does
// nothing. The reply uses this PathField by address, so the object has to stay in place meanwhile.
// done runs inside the try, so an IoError it throws is shown at the field as well.
void PathField::resolveThen(QObject* receiver, std::function<std::string(const std::string&)> find,
                            std::function<void(std::string)> done) {
    std::string path = this->path();
    if (path.empty())
        return;
    runOffThread<std::string>(
        receiver, windowPatience,
        [find = std::move(find), path = std::move(path)] { return find(path); },
        [this, done = std::move(done)](Answer<std::string> answer) {
            try {
                done(answer.take());
            } catch (const IoError& error) {
                refuse(error.what());
            }
        });
}

// replace() does not look again at what it has inserted, so a path that itself contains "%1" comes
// through unchanged.
QString FolderPickerDialog::withName(const char* text, const std::string& path) const {
    return QString::fromUtf8(text).replace(QLatin1String("%1"),
                                           QString::fromUtf8(displayName(path)));
}

// Starts a look at the typed path and returns with the dialog still open; the answer decides
// whether it closes. QDialog::accept() is called by name in the callbacks, because a plain
// accept() would start the look all over again.
void FolderPickerDialog::accept() {
    const std::string typed = field_.path();
    if (typed.empty())
        return;
    using Typed = FolderChoice::TypedFolder;
    // A copy of the choice: the look may outlive the picker on a drive that does not answer.
    runOffThread<Typed>(
        this, windowPatience, [choice = choice_, typed] { return choice.lookTypedFolder(typed); },
        [this](Answer<Typed> answer) {
            const PickerTexts& texts = pickerTexts(language_);
            try {
                const Typed found = answer.take();
                switch (found.kind) {
                case Typed::Kind::Folder:
                    chosen_ = found.path;
                    QDialog::accept();
                    break;
                case Typed::Kind::Missing:
                    if (!askYesNo(this, withName(texts.createMissing, found.path))) {
                        edtFolder->setFocus();
                        break;
                    }
                    // Only the last part is missing here, so one makeFolder() is enough: for
                    // "/music/new" the parent is "/music" and the name "new". The dialog closes
                    // only once the folder has been made; a failure leaves it open with the
                    // message.
                    makeFolderThen(folderOf(found.path), nameOf(found.path),
                                   [this](std::string made) {
                                       chosen_ = std::move(made);
                                       QDialog::accept();
                                   });
                    break;
                // A folder further up is missing too. No offer to create is made in this case; the
                // message names found.path and the user corrects the text.
                case Typed::Kind::MissingOnTheWay:
                    field_.refuse(
                        withName(texts.missingOnTheWay, found.path).toUtf8().toStdString());
                    break;
                }
            } catch (const IoError& error) {
                field_.refuse(error.what());
            }
        });
}

// The new folder goes into the one selected row or, without a selection, into the folder being
// shown. The path is copied before the question opens, so later changes to the list do not
// redirect it.
void FolderPickerDialog::newFolder() {
    const PickerTexts& texts = pickerTexts(language_);
    std::string parent = choice_.folder();
    const QModelIndexList selected = DirList->selectionModel()->selectedRows();
    if (selected.size() == 1)
        parent = pane_->model->rows()[static_cast<std::size_t>(selected.front().row())].path;
    if (parent.empty())
        return; // nothing could be listed: a typed path is offered to be made instead
    QInputDialog ask(this);
    ask.setObjectName(QStringLiteral("newFolderName"));
    ask.setWindowTitle(QString::fromUtf8(texts.newFolderTitle));
    ask.setLabelText(QString::fromUtf8(texts.newFolderName));
    ask.setOkButtonText(QString::fromUtf8(texts.ok));
    ask.setCancelButtonText(QString::fromUtf8(texts.cancel));
    ask.setInputMode(QInputDialog::TextInput);
    // Trimming only detects a blank answer; the name is passed on with its spaces as typed.
    if (ask.exec() != QDialog::Accepted || ask.textValue().trimmed().isEmpty())
        return;
    // Once made, the folder is read and shown with its row selected, which also puts its path into
    // the field, ready for OK.
    makeFolderThen(parent, ask.textValue().toUtf8().toStdString(), [this](std::string made) {
        pane_->readThen({made}, [this](std::size_t) { pane_->refresh(true); });
    });
}

// parent and name are copied into the job because the caller's strings may be gone before it runs.
// made is called on success only, from inside the try, so an IoError thrown by it is also reported
// at the field.
void FolderPickerDialog::makeFolderThen(const std::string& parent, const std::string& name,
                                        std::function<void(std::string)> made) {
    runOffThread<std::string>(
        this, windowPatience, [parent, name] { return makeFolder(parent, name); },
        [this, made = std::move(made)](Answer<std::string> answer) {
            try {
                made(answer.take());
            } catch (const NameTaken& taken) {
                // A taken name has its own handler, ahead of the general one, so that the message
                // comes in the user's language with the exception's text filled in as the name.
                field_.refuse(withName(pickerTexts(language_).nameTaken, taken.what())
                                  .toUtf8()
                                  .toStdString());
            } catch (const IoError& error) {
                field_.refuse(error.what());
            }
        });
}

// Selecting the whole text lets the user type a new path straight over the one shown.
void FolderPickerDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    edtFolder->setFocus(Qt::OtherFocusReason);
    edtFolder->selectAll();
}

std::optional<std::string> runFolderPicker(QWidget* parent, const std::string& preselect,
                                           const std::string& language,
                                           const std::string& mountsFile,
                                           const std::string& homeFolder) {
    FolderPickerDialog picker(parent, drivesAtOnce(mountsFile, homeFolder), homeFolder, preselect,
                              language);
    // Both routes to Accepted, an existing folder and one just made, set chosen_ before closing,
    // so it is filled when read here.
    if (picker.exec() != QDialog::Accepted)
        return std::nullopt;
    return picker.chosen();
}

} // namespace sonvero
