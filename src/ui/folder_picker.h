#pragma once

#include "files/folder_choice.h"
#include "ui/folder_reads.h"
#include "ui/off_thread.h"

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace sonvero {

class FolderListModel;

// A picker's drive box and folder list over its FolderChoice: the keys that walk the folders
// and the error box of a folder that cannot be shown. Its controls are children of `dialog`.
class FolderPane : public QObject {
    Q_OBJECT
  public:
    FolderPane(QWidget* dialog, FolderChoice& choice, const std::string& language,
               const QRect& driveBoxPlace, const QRect& dirListPlace);

    // Reads the first of `folders` that can be read off the window's thread, shows it in the
    // choice and calls `shown` with its index; when none can be, `failed` (unset: the error box,
    // the pane left as it was). A newer read drops an older one that has not answered.
    void readThen(std::vector<std::string> folders, std::function<void(std::size_t tried)> shown,
                  std::function<void()> failed = {});
    // Shows what the choice shows; `chooseShown` highlights the folder shown.
    void refresh(bool chooseShown);
    // Lists the choice's drives again in the drive box.
    void refillDrives();
    // The names screen readers give the two controls, in `language`.
    void setLanguage(const std::string& language);
    // Where the pane's own moves (drive box, double-click, folder keys) go: the folders to try
    // in order, the first that can be read to be shown. Unset: read at once, here.
    std::function<void(std::vector<std::string> folders)> mover;

    QComboBox* driveBox;
    QListView* dirList;
    FolderListModel* model;

  signals:
    // The user highlighted a folder (raw bytes).
    void highlighted(const std::string& folder);
    // The folder shown may have changed.
    void refreshed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void enterRow(int row);
    void go(std::vector<std::string> folders);

    FolderChoice& choice_;
    QLabel* driveLabel_;
    FolderReads reads_;
};

// A picker's path field: it shows a path picked from a list by its shown name and keeps the
// raw bytes behind it; anything else in it is what the user typed.
class PathField {
  public:
    explicit PathField(QLineEdit* edit = nullptr) : edit_(edit) {}
    // Shows `path` (raw bytes).
    void put(const std::string& path);
    // `find` applied, off the window's thread, to the path the field names (the picked one while
    // it still shows it, else the typed UTF-8 text), then `done` with what it found unless
    // `receiver` has gone; an IoError shows the error box over the field and gives it the focus
    // back instead. Nothing happens for an empty field. `find` must own what it uses.
    void resolveThen(QObject* receiver, std::function<std::string(const std::string&)> find,
                     std::function<void(std::string)> done);
    // The path the field names: the picked one while it still shows it, else the typed text
    // (UTF-8); empty for an empty field.
    std::string path() const;
    // Shows `message` in the error box over the field and gives the field the focus back.
    void refuse(const std::string& message);

  private:
    QLineEdit* edit_;
    std::string picked_;
    QString shown_;
};

// The folder picker: the drive box and folder list of the main window over the program's own
// raw-byte listing, and a path field that has the focus. It writes nothing anywhere.
class FolderPickerDialog : public QDialog {
    Q_OBJECT
  public:
    // `preselect` (raw bytes) is shown and chosen at the start when it can be shown; when empty
    // the home folder is shown with nothing chosen. Texts follow `language`.
    FolderPickerDialog(QWidget* parent, std::vector<Drive> drives, std::string homeFolder,
                       const std::string& preselect, const std::string& language);

    // The folder OK chose (raw bytes); empty until then.
    const std::string& chosen() const { return chosen_; }

    QComboBox* DriveBox;
    QListView* DirList;
    QLabel* lblFolder;
    QLineEdit* edtFolder;
    QPushButton* cmdNewFolder;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

  public slots:
    void accept() override;
    // Asks for a name and makes that folder in the highlighted folder (else the one shown),
    // then shows it highlighted, so that OK chooses it.
    void newFolder();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Makes `name` in `parent` off the window's thread, then hands `made` its path; a failure
    // shows the error box over the field instead.
    void makeFolderThen(const std::string& parent, const std::string& name,
                        std::function<void(std::string)> made);
    QString withName(const char* text, const std::string& path) const;

    FolderChoice choice_;
    FolderPane* pane_;
    PathField field_;
    std::string chosen_;
    std::string language_;
};

// Places a picker at the centre of the screen `parent` is on (the primary one without parent).
void centreOnScreen(QWidget* dialog, QWidget* parent);

// What the pickers share. Their window buttons: a close box only.
inline constexpr Qt::WindowFlags pickerFlags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
// The program's font, a fixed size and the title.
void setUpPicker(QDialog* dialog, const char* objectName, const char* title, QSize size);
// A label with a field under it, the field `width` wide, both below the folder list.
QLineEdit* addPickerField(QDialog* dialog, QLabel*& label, const char* text, const char* labelName,
                          const char* fieldName, int width);
// OK (the default button) at `okAt` and Cancel beside it, wired to accept and reject.
void addOkCancel(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel, const char* okText,
                 const char* cancelText, QPoint okAt);

// Runs the picker modally over `parent`: the chosen folder, or nullopt after a cancel.
std::optional<std::string> runFolderPicker(QWidget* parent, const std::string& preselect,
                                           const std::string& language,
                                           const std::string& mountsFile,
                                           const std::string& homeFolder);

} // namespace sonvero
