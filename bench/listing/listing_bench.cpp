// Times the listing of a large folder: a bare readdir loop (the floor), listMidiFiles and
// QFileSystemModel with the "*.mid" filter; then the folder rows of a folder of many subfolders.
// Usage: listing_bench [runs] [model runs] [base folder]

#include "files/browser.h"

#include "app/list_models.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QListView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int totalEntries = 100000;
constexpr int midiEntries = 50000;
constexpr int subfolderCount = 20000;

double millisecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

// Names in a scattered order, unique even with case ignored, the extension in mixed case.
void fillFolder(const std::string& folder) {
    const char* words[] = {"Bach", "chopin", "DEBUSSY", "Satie", "ravel", "Mozart", "liszt"};
    const char* midiExt[] = {".mid", ".MID", ".Mid", ".mId"};
    const char* otherExt[] = {".txt", ".wav", ".midi", ".kar", ".mp3"};
    char name[96];
    std::uint32_t state = 2024;
    for (int i = 0; i < totalEntries; ++i) {
        state = state * 1664525u + 1013904223u;
        const unsigned pick = state >> 16;
        const char* word = words[pick % 7];
        if (i < midiEntries)
            std::snprintf(name, sizeof name, "%s - Opus %05u-%06d%s", word, pick % 99991, i,
                          midiExt[i % 4]);
        else if (i % 10 == 0) // hidden, some of them MIDI names
            std::snprintf(name, sizeof name, ".%s %06d%s", word, i, midiExt[i % 4]);
        else
            std::snprintf(name, sizeof name, "%s %06d%s", word, i, otherExt[i % 5]);
        touch(folder + "/" + name);
    }
}

// The floor: what any program must do to list the folder.
std::vector<std::string> bareListing(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (entry->d_name[0] != '.' && length > 4 && entry->d_type == DT_REG &&
            ::strcasecmp(entry->d_name + length - 4, ".mid") == 0)
            names.emplace_back(entry->d_name, length);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

std::vector<std::string> bareSubfolders(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.' && entry->d_type == DT_DIR)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

// A fresh model each time, so nothing is cached between runs; waits until every row is in.
int loadModel(const QString& folder) {
    QFileSystemModel model;
    model.setFilter(QDir::Files | QDir::NoDotAndDotDot);
    model.setNameFilters({QStringLiteral("*.mid")});
    model.setNameFilterDisables(false);
    bool loaded = false;
    QObject::connect(&model, &QFileSystemModel::directoryLoaded, [&](const QString& path) {
        if (path == folder)
            loaded = true;
    });
    const QModelIndex root = model.setRootPath(folder);
    QElapsedTimer limit;
    limit.start();
    while (!(loaded && model.rowCount(root) >= midiEntries) && limit.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return model.rowCount(root);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int modelRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string base = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
    std::string root = base + "/sonvero-listing-XXXXXX";
    if (!::mkdtemp(root.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) // a private folder keeps Qt quiet
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(root));
    QApplication app(argc, argv);

    const std::string files = root + "/files";
    const std::string many = root + "/many";
    ::mkdir(files.c_str(), 0755);
    ::mkdir(many.c_str(), 0755);
    std::printf("Filling %s: %d entries, %d of them MIDI files ...\n", files.c_str(), totalEntries,
                midiEntries);
    fillFolder(files);
    for (int i = 0; i < subfolderCount; ++i)
        ::mkdir((many + "/Folder " + std::to_string((i * 7919) % subfolderCount)).c_str(), 0755);

    // Both listings must agree before their times mean anything.
    const auto expected = bareListing(files);
    const auto ours = sonvero::listMidiFiles(files);
    if (ours != expected || ours.size() != midiEntries) {
        std::fprintf(stderr, "listings differ: bare %zu, ours %zu\n", expected.size(), ours.size());
        return 1;
    }

    // The window's file list, set up as the window sets it up.
    QListView view;
    view.setUniformItemSizes(true);
    view.setItemDelegate(new sonvero::FixedRowDelegate(16, &view));
    view.resize(153, 132);
    auto* listModel = new sonvero::FileListModel(&view);
    view.setModel(listModel);
    view.show();

    std::vector<double> bareTimes, ourTimes, modelTimes, rowTimes, bareRowTimes, shownTimes;
    std::size_t sink = 0;
    for (int i = 0; i <= runs; ++i) { // run 0 warms the caches and is not counted
        const double bare = millisecondsOf([&] { sink += bareListing(files).size(); });
        const double own = millisecondsOf([&] { sink += sonvero::listMidiFiles(files).size(); });
        const double bareRows = millisecondsOf([&] { sink += bareSubfolders(many).size(); });
        const double rows = millisecondsOf([&] { sink += sonvero::folderRows(root, many).size(); });
        // Listed, handed to the list and drawn: what the user waits for.
        const double shown = millisecondsOf([&] {
            listModel->setNames(sonvero::listMidiFiles(files));
            view.doItemsLayout();
            sink += static_cast<std::size_t>(view.grab().width());
        });
        if (i > 0) {
            bareTimes.push_back(bare);
            ourTimes.push_back(own);
            bareRowTimes.push_back(bareRows);
            rowTimes.push_back(rows);
            shownTimes.push_back(shown);
        }
    }
    const QString qfolder = QString::fromStdString(files);
    for (int i = 0; i < modelRuns; ++i) {
        int rows = 0;
        modelTimes.push_back(millisecondsOf([&] { rows = loadModel(qfolder); }));
        if (rows != midiEntries) {
            std::fprintf(stderr, "QFileSystemModel gave %d rows\n", rows);
            return 1;
        }
    }

    const double bare = median(bareTimes), own = median(ourTimes), model = median(modelTimes);
    std::printf("MIDI listing of %d entries (%d listed), median of %d runs:\n", totalEntries,
                midiEntries, runs);
    std::printf("  bare readdir + match + sort   %8.2f ms\n", bare);
    std::printf("  listMidiFiles                 %8.2f ms  (%.2fx bare)\n", own, own / bare);
    std::printf("  listed and drawn in the list  %8.2f ms  (%.2fx bare)\n", median(shownTimes),
                median(shownTimes) / bare);
    std::printf("  QFileSystemModel \"*.mid\"      %8.2f ms  (median of %d; %.0fx listMidiFiles)\n",
                model, modelRuns, model / own);
    std::printf("Folder rows of a folder of %d subfolders, median of %d runs:\n", subfolderCount,
                runs);
    std::printf("  bare readdir + sort           %8.2f ms\n", median(bareRowTimes));
    std::printf("  folderRows                    %8.2f ms  (%.2fx bare)\n", median(rowTimes),
                median(rowTimes) / median(bareRowTimes));
    std::printf("(entries seen: %zu)\n", sink);

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
