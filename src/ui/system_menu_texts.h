#pragma once

#include <QLocale>
#include <QString>

namespace sonvero {

// A window-system item of the window menu ("Minimize", "Close") in the desktop's language,
// through Qt's own translations; English where they lack the language. The program's own
// entries follow the Options language instead.
QString systemMenuText(const char* english, const QLocale& desktop = QLocale::system());

} // namespace sonvero
