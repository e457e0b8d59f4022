#pragma once

#include "files/folder_choice.h"
#include "ui/folder_picker.h"

#include <QDialog>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace sonvero {

class FileListModel;

// The SoundFont picker: the folder picker's drive box and folders, the folder's SoundFonts, a
// path field, "Default" (the platform's look-up), OK and Cancel. It writes nothing anywhere.
class SoundFontPickerDialog : public QDialog {
    Q_OBJECT
  public:
    // Opens on the folder of `current` (raw bytes) with it highlighted; else, as for the
    // look-up, on `lookUpFolder`; else on the home folder. Texts follow `language`.
    SoundFontPickerDialog(QWidget* parent, std::vector<Drive> drives, std::string homeFolder,
                          const std::string& current, const std::string& lookUpFolder,
                          const std::string& language);

    // What OK chose (raw bytes), or empty after "Default".
    const std::string& chosen() const { return chosen_; }

    QComboBox* DriveBox;
    QListView* DirList;
    QListView* FileList;
    QLabel* lblFile;
    QLineEdit* edtFile;
    QPushButton* cmdDefault;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

  public slots:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void listFiles();

    FolderChoice choice_;
    FolderPane* pane_;
    FileListModel* files_;
    PathField field_;
    std::string chosen_;
};

// Runs the picker modally over `parent`: the chosen file, empty for the look-up, or nullopt
// after a cancel.
std::optional<std::string> runSoundFontPicker(QWidget* parent, const std::string& current,
                                              const std::string& language,
                                              const std::string& mountsFile,
                                              const std::string& homeFolder,
                                              const std::string& lookUpFolder);

} // namespace sonvero
