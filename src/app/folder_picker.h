#pragma once

#include "files/folder_choice.h"

#include <QDialog>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace sonvero {

class FolderListModel;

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
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

  public slots:
    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // Runs a move of the list; a folder that cannot be shown gives the error box.
    template <typename F> void navigate(F&& move);
    void refresh(bool chooseShown);
    void putInField(const std::string& folder);
    void enterRow(int row);

    FolderChoice choice_;
    FolderListModel* model_;
    std::string fieldFolder_; // the raw folder whose shown name the field was given
    QString fieldText_;
    std::string chosen_;
};

// Runs the picker modally over `parent`: the chosen folder, or nullopt after a cancel.
std::optional<std::string> runFolderPicker(QWidget* parent, const std::string& preselect,
                                           const std::string& language,
                                           const std::string& mountsFile,
                                           const std::string& homeFolder);

} // namespace sonvero
