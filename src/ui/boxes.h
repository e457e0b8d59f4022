#pragma once

#include <QString>
#include <string>

class QWidget;

namespace sonvero {

// The error box's rule: a full stop is added when the message is not empty and its last
// byte is above '.'.
std::string withFullStop(const std::string& message);

// Modal boxes; titles and buttons are the same in both languages.
// Error box: title "Sonvero", stop icon, OK; `message` is UTF-8.
void showErrorBox(QWidget* parent, const std::string& message);
// Plain message box: title "Sonvero", no icon, OK (Enter and Escape).
void showPlainMessage(QWidget* parent, const QString& text);
// Question box: title "Warning", exclamation icon, "&Yes" (default) and "&No" (Escape).
// True only for Yes.
bool askYesNo(QWidget* parent, const QString& text);
// The deletion layer's own box, as a file manager shows a failed deletion.
void showRemoveFailure(QWidget* parent, const std::string& message);

} // namespace sonvero
