#pragma once

#include "desktop/mpris.h"
#include "ui/main_window.h"

#include <string>

namespace sonvero {

// What the desktop's player controls ask of the main window beyond its player.
class MainWindowControls : public PlayerWindow {
  public:
    explicit MainWindowControls(TfrmMain& window) : window_(window) {}

    void openFile(const std::string& path) override { window_.openFromOutside(path); }
    void raiseWindow() override { window_.bringToFront(); }
    void quitProgram() override { window_.cmdExitClick(); }
    bool selectionHeld() override { return window_.busy(); }

  private:
    TfrmMain& window_;
};

} // namespace sonvero
