/*
 * Gives each test a window whose home, settings and music folders lie in a fresh temporary folder.
 * SetUp fills in services, which makeWindow hands to the window, so a test can replace a service
 * between the two. Links are collected in opened instead of reaching a browser.
 */
#pragma once

// A main window on real temporary folders, with the null sequencer and mixer: no sound at all.

#include "support/temp_folder.h"
#include "ui/main_window.h"

#include <QAbstractItemModel>
#include <QListView>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

class QuietWindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root = temp.path();
        music = root + "/music";
        std::filesystem::create_directories(music + "/sub");
        // Saved before the override, because the environment belongs to the whole process and
        // would carry over into later tests.
        oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", root.c_str(), 1);
        services.settingsFile = root + "/config/sonvero/settings.reg";
        services.sequencer = sonvero::makeNullSequencer();
        services.mixer = sonvero::makeNullMixer();
        services.remover = sonvero::makeFreedesktopRemover();
        // Captures the fixture, so this callback must not be called after the fixture is gone.
        services.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        services.startFolder = music;
        services.homeFolder = root;
    }
    void TearDown() override { ::setenv("HOME", oldHome.c_str(), 1); }

    std::unique_ptr<sonvero::TfrmMain> makeWindow() {
        auto window = std::make_unique<sonvero::TfrmMain>(services);
        window->show();
        return window;
    }

    static void writeFile(const std::string& path, const std::string& content = "x") {
        std::ofstream(path, std::ios::binary) << content;
    }

    // Highlights the row whose accessible or shown text is `name`.
    static bool highlight(QListView* list, const QString& name) {
        QAbstractItemModel* model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            // The accessible text wins when there is one; the shown text is compared only when it
            // is empty. The first matching row is taken, and without a match the current row stays
            // as it was.
            const QString read = index.data(Qt::AccessibleTextRole).toString();
            if ((read.isEmpty() ? index.data().toString() : read) == name) {
                list->setCurrentIndex(index);
                return true;
            }
        }
        return false;
    }

    // Declared first, so it is destroyed last and the folder outlives services.
    sonvero::test::TempFolder temp{"window"};
    std::string root, music, oldHome;
    sonvero::Services services;
    std::vector<QUrl> opened;
};
