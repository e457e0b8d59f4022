#include "ui/system_menu_texts.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <map>
#include <memory>

namespace sonvero {

QString systemMenuText(const char* english, const QLocale& desktop) {
    // Loaded once per language for the run; only the user-interface thread asks.
    static std::map<QString, std::unique_ptr<QTranslator>> translators;
    std::unique_ptr<QTranslator>& translator = translators[desktop.name()];
    if (!translator) {
        translator = std::make_unique<QTranslator>();
        (void)translator->load(desktop, QStringLiteral("qtbase"), QStringLiteral("_"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    }
    // Qt's sub-window menu holds the same two items, without access keys.
    const QString text = translator->translate("QMdiSubWindow", english);
    return text.isEmpty() ? QString::fromUtf8(english) : text;
}

} // namespace sonvero
