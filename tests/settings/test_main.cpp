#include "settings_fixture.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The store tests start this program again as writer processes; those need no Qt.
    if (const int helper = sonvero::test::runHelper(argc, argv); helper >= 0)
        return helper;
    // Test discovery runs without CTest's environment, so the platform is set here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
