#pragma once

// The main window's controls, found by their object names as a user's tools find them.

#include "ui/link_label.h"
#include "ui/size_label.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <gtest/gtest.h>

class WindowControls {
    const QWidget& window_; // first, so that the controls below can be looked up

  public:
    explicit WindowControls(const QWidget& window) : window_(window) {}

    // The child named `name`; a test failure when the window has none of that kind.
    template <class T> T* named(const char* name) const {
        T* found = window_.findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr)
            ADD_FAILURE() << "no control named " << name;
        return found;
    }

    QListView* const FileList = named<QListView>("FileList");
    QListView* const DirList = named<QListView>("DirList");
    QComboBox* const DriveBox = named<QComboBox>("DriveBox");
    QLabel* const Label1 = named<QLabel>("Label1");
    QPushButton* const cmdPlay = named<QPushButton>("cmdPlay");
    QPushButton* const cmdStop = named<QPushButton>("cmdStop");
    QPushButton* const cmdExit = named<QPushButton>("cmdExit");
    sonvero::LinkLabel* const lblURL = named<sonvero::LinkLabel>("lblURL");
    QLabel* const lblVer = named<QLabel>("lblVer");
    QPushButton* const cmdOpt = named<QPushButton>("cmdOpt");
    QLabel* const lblSize = named<QLabel>("lblSize");
    QMenu* const PopupMenu = named<QMenu>("PopupMenu");
    QAction* const popCopy = named<QAction>("popCopy");
    QAction* const popMove = named<QAction>("popMove");
    QAction* const popDelete = named<QAction>("popDelete");
    QProgressBar* const PB = named<QProgressBar>("PB");
    QSlider* const sldvol = named<QSlider>("sldvol");
    QMenu* const windowMenu = named<QMenu>("windowMenu");
    QLabel* const lblLength = named<QLabel>("lblLength");
    QLabel* const lblExport = named<QLabel>("lblExport");
};

inline WindowControls ui(const QWidget& window) {
    return WindowControls(window);
}
