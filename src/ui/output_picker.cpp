/*
 * Lets the user pick a MIDI output from a list and returns the choice without storing it.
 * outputRows builds the rows, the dialog keeps them in rows_ and adds one list item per row in the
 * same order, and chosen() uses the selected index to get back from the displayed text to the port
 * name. An empty name stands for the built-in synthesizer throughout, so a cancel needs a separate
 * result, nullopt.
 */
#include "ui/output_picker.h"

#include "language/language.h"
#include "ui/folder_picker.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

namespace sonvero {

std::vector<OutputRow> outputRows(const std::vector<std::string>& ports,
                                  const std::string& current) {
    // The inner braces make one default row, with an empty port and not absent: the built-in
    // synthesizer. With ports A and B and current C the result is "", A, B, C (absent).
    std::vector<OutputRow> rows = {{}};
    for (const auto& port : ports)
        rows.push_back({port, false});
    // An empty current needs no extra row, as the first row already stands for it.
    if (!current.empty() && std::find(ports.begin(), ports.end(), current) == ports.end())
        rows.push_back({current, true});
    return rows;
}

OutputPickerDialog::OutputPickerDialog(QWidget* parent, const std::vector<std::string>& ports,
                                       const std::string& current, const std::string& language)
    : QDialog(parent, pickerFlags), rows_(outputRows(ports, current)) {
    const OutputTexts& texts = outputTexts(language);
    setUpPicker(this, "outputPicker", texts.title, QSize(420, 260));

    lblOutputs = new QLabel(QString::fromUtf8(texts.outputs), this);
    lblOutputs->setObjectName(QStringLiteral("lblOutputs"));
    lblOutputs->setGeometry(12, 8, 396, 18);
    OutputList = new QListWidget(this);
    OutputList->setObjectName(QStringLiteral("OutputList"));
    OutputList->setGeometry(12, 28, 396, 190);
    lblOutputs->setBuddy(OutputList);
    for (const OutputRow& row : rows_) {
        // Port names are shown as the system gives them, UTF-8 on current systems.
        const QString name = QString::fromUtf8(row.port);
        OutputList->addItem(row.port.empty() ? QString::fromUtf8(texts.builtIn)
                            : row.absent     ? QString::fromUtf8(texts.absent).arg(name)
                                             : name);
    }
    // This search cannot fail: outputRows adds current when the ports lack it, and an empty
    // current matches row 0. If two ports share a name, the first is selected.
    const auto currentRow = std::find_if(rows_.begin(), rows_.end(),
                                         [&](const auto& row) { return row.port == current; });
    OutputList->setCurrentRow(static_cast<int>(currentRow - rows_.begin()));
    addOkCancel(this, cmdOk, cmdCancel, texts.ok, texts.cancel, QPoint(252, 228));
    setTabOrder(OutputList, cmdOk);
    setTabOrder(cmdOk, cmdCancel);
    connect(OutputList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    OutputList->setFocus(Qt::OtherFocusReason);
    centreOnScreen(this, parent);
}

std::string OutputPickerDialog::chosen() const {
    // currentRow is -1 when nothing is selected, which gives the same empty string as the built-in
    // synthesizer.
    const int row = OutputList->currentRow();
    return row >= 0 && row < static_cast<int>(rows_.size())
               ? rows_[static_cast<std::size_t>(row)].port
               : std::string();
}

std::optional<std::string> runOutputPicker(QWidget* parent, const std::vector<std::string>& ports,
                                           const std::string& current,
                                           const std::string& language) {
    OutputPickerDialog picker(parent, ports, current, language);
    if (picker.exec() != QDialog::Accepted)
        return std::nullopt;
    return picker.chosen();
}

} // namespace sonvero
