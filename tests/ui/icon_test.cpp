#include "ui/pictures.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace sonvero {
namespace {

std::string themeIcon(int size) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    return (std::filesystem::path(__FILE__).parent_path() / "../../data/icons/hicolor" / folder /
            "apps/org.kelbrin.Sonvero.png")
        .lexically_normal()
        .string();
}

// The desktop shows the installed theme icon where the window shows its own: at 32 pixels they
// are the same picture. SONVERO_WRITE_ICON=1 writes the file after a change of the drawing.
TEST(ProgramIcon, ThemeIconAt32PixelsIsTheWindowIcon) {
    const QImage drawn = programIcon().convertToFormat(QImage::Format_ARGB32);
    const QString path = QString::fromStdString(themeIcon(32));
    if (std::getenv("SONVERO_WRITE_ICON") != nullptr) {
        ASSERT_TRUE(programIcon().save(path, "PNG"));
    }
    const QImage installed = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(installed.isNull()) << path.toStdString();
    EXPECT_EQ(installed, drawn) << path.toStdString() << " differs from programIcon()";
}

} // namespace
} // namespace sonvero
