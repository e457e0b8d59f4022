#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace sonvero {

// One row of the output choice: a port's name, or empty for the built-in synthesizer.
struct OutputRow {
    std::string port;
    bool absent = false; // stored, but the system does not show it now
};

// The built-in synthesizer first, then the ports in the system's order; a `current` port the
// system does not show comes last, marked absent, so the choice stays visible.
std::vector<OutputRow> outputRows(const std::vector<std::string>& ports,
                                  const std::string& current);

// The output choice: the built-in synthesizer and the MIDI output ports, the current one
// selected, OK and Cancel. It writes nothing anywhere.
class OutputPickerDialog : public QDialog {
    Q_OBJECT
  public:
    OutputPickerDialog(QWidget* parent, const std::vector<std::string>& ports,
                       const std::string& current, const std::string& language);

    // The port OK chose, empty for the built-in synthesizer.
    std::string chosen() const;

    QLabel* lblOutputs;
    QListWidget* OutputList;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

  private:
    std::vector<OutputRow> rows_;
};

// Runs the choice modally over `parent`: the port chosen, empty for the built-in synthesizer,
// or nullopt after a cancel.
std::optional<std::string> runOutputPicker(QWidget* parent, const std::vector<std::string>& ports,
                                           const std::string& current, const std::string& language);

} // namespace sonvero
