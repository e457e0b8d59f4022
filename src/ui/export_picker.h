#pragma once

#include "files/folder_choice.h"
#include "playback/export/song_export.h"
#include "ui/folder_picker.h"

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace sonvero {

// The export's file picker: the folder picker's drive box and folders, a name field holding the
// song's name with the format's extension, the format choice, OK and Cancel. It writes nothing.
class ExportPickerDialog : public QDialog {
    Q_OBJECT
  public:
    // Opens on `folder`, else on the song's folder, else on the home folder; offers `formats`
    // (FLAC chosen when among them). Texts follow `language`.
    ExportPickerDialog(QWidget* parent, std::vector<Drive> drives, std::string homeFolder,
                       const std::string& song, const std::string& folder,
                       std::vector<AudioFormat> formats, const std::string& language);

    // What OK chose; empty until then.
    const std::optional<ExportChoice>& chosen() const { return chosen_; }

    QComboBox* DriveBox;
    QListView* DirList;
    QLabel* lblName;
    QLineEdit* edtName;
    QLabel* lblFormat;
    QComboBox* cboFormat;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

  public slots:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    AudioFormat format() const;
    void formatChosen();
    void nameTyped(const QString& text);

    FolderChoice choice_;
    FolderPane* pane_;
    std::vector<AudioFormat> formats_;
    std::string stem_;  // the song's name without its extension, raw bytes
    QString shownName_; // what the field shows while it holds stem_ and an extension
    std::optional<ExportChoice> chosen_;
};

// Runs the picker modally over `parent` for `song`: the file and format, or nullopt after a
// cancel.
std::optional<ExportChoice> runExportPicker(QWidget* parent, const std::string& song,
                                            const std::string& folder, const std::string& language,
                                            const std::string& mountsFile,
                                            const std::string& homeFolder);

} // namespace sonvero
