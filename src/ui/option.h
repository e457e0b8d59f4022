#pragma once

#include <QDialog>
#include <QIcon>
#include <array>
#include <filesystem>
#include <functional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace sonvero {

// The options dialog: interface language and the two deletion choices. It talks to the main
// window only through the settings store; made anew for each showing.
class TfrmOpt : public QDialog {
    Q_OBJECT

  public:
    // `language` is the value the main window loaded last; `showError` shows a message box.
    TfrmOpt(QWidget* parent, std::filesystem::path settingsFile, std::string language,
            std::function<void(const std::string&)> showError);

    QPushButton* cmdCancel;
    QGroupBox* RadioGroup1;
    QCheckBox* chkConfir;
    QCheckBox* chkRecycle;
    QRadioButton* optFranc;
    QRadioButton* optAng;
    QPushButton* cmdSave;
    QLabel* Label1;

    // Stores the choices and closes; bound to Save's click and to Save receiving the focus.
    void cmdSaveClick();
    void cmdCancelClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void FormCreate();
    void ApplyLanguage();
    // The controls the arrow keys walk, in the tab order, the group box last.
    std::array<QWidget*, 7> arrowOrder() const;
    void moveFocusBy(QWidget* from, int step);

    std::filesystem::path settingsFile_;
    std::string language_;
    std::function<void(const std::string&)> showError_;
    bool saved_ = false; // focus-in and click can both arrive for one press
};

// The dialog's own window icon, drawn at 16, 32 and 48 pixels.
QIcon optionsIcon();

} // namespace sonvero
