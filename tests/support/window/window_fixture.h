#pragma once

#include "playback/fluid_sequencer.h"
#include "playback/sequencer_probe.h"
#include "support/temp_folder.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// Runs the event loop until `condition` holds; false when `ms` went by first.
inline bool waitFor(const std::function<bool()>& condition, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// A main window on real services in a temporary home: real files, FluidSynth rendering offline
// with the test SoundFont, no sound device.
class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root = temp.path();
        music = root + "/music";
        other = root + "/other";
        std::filesystem::create_directories(music + "/sub");
        std::filesystem::create_directories(other);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        settingsFile = root + "/config/sonvero/settings.reg";
        auto sequencer = std::make_unique<sonvero::FluidSequencer>(
            sonvero::FluidOptions::offline(SONVERO_TEST_SOUNDFONT));
        fluid = sequencer.get();
        services.settingsFile = settingsFile;
        services.sequencer = std::move(sequencer);
        services.mixer = sonvero::makeAlsaMixer();
        services.remover = sonvero::makeFreedesktopRemover();
        services.startFolder = music;
        services.homeFolder = root;
    }

    std::unique_ptr<sonvero::TfrmMain> makeWindow() {
        auto window = std::make_unique<sonvero::TfrmMain>(services);
        QObject::connect(window.get(), &sonvero::TfrmMain::firstPainted,
                         [this] { services.sequencer->prepare(); });
        return window;
    }

    // True when the synthesizer sounds: rendered offline, a stretch holds a non-zero sample.
    // The player may be built on another thread, so this keeps rendering for a while.
    bool sounds() {
        std::int16_t buffer[2 * 4410];
        return waitFor([&] {
            sonvero::SequencerProbe(*fluid).render(4410, buffer);
            for (const std::int16_t sample : buffer)
                if (sample != 0)
                    return true;
            return false;
        });
    }

    static std::string tinyMidi() {
        const unsigned char bytes[] = {'M', 'T', 'h', 'd',  0,   0,   0, 6,    0,    0,  0, 1,
                                       0,   96,  'M', 'T',  'r', 'k', 0, 0,    0,    12, 0, 0x90,
                                       60,  100, 96,  0x80, 60,  0,   0, 0xFF, 0x2F, 0};
        return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }

    static void writeFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    // The first `bytes` bytes of a file (fewer when it is shorter; none when it is missing).
    static std::string head(const std::string& path, std::size_t bytes) {
        std::ifstream in(path, std::ios::binary);
        std::string out(bytes, '\0');
        in.read(out.data(), static_cast<std::streamsize>(bytes));
        out.resize(static_cast<std::size_t>(in.gcount()));
        return out;
    }

    sonvero::test::TempFolder temp{"open"};
    std::string root, music, other, settingsFile;
    sonvero::Services services;
    sonvero::FluidSequencer* fluid = nullptr;
};
