// Times the listing of a large folder: a bare readdir loop (the floor), listMidiFiles and
// QFileSystemModel with the "*.mid" filter; then the folder rows of a folder of many subfolders.
// With --window, enters a folder of ENTRIES "*.mid" files in the real main window instead: the
// list complete against the floor, the first rows shown, the longest wait between turns of the
// event loop or paints, and the memory the listed names take above the idle window.
// Usage: listing_bench [runs] [model runs] [base folder]
//        listing_bench --window ENTRIES [runs] [base folder]

#include "files/browser.h"

#include "files/trash.h"
#include "playback/sequencer.h"
#include "system/mixer.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/services.h"
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QListView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Of these, the first midiEntries are visible MIDI files. The other 50000 split into 5000 hidden
// names and 45000 with an extension that must not be listed.
constexpr int totalEntries = 100000;
// Also the exact count that the bare loop, listMidiFiles and QFileSystemModel must each reach, so
// a change here changes what main accepts. It may not exceed totalEntries.
constexpr int midiEntries = 50000;
// Has to share no factor with the 7919 used in main, or some subfolder names would come up twice
// and others not at all.
constexpr int subfolderCount = 20000;

// The work hands its result out through its captures; only the elapsed time is returned. The
// steady clock is not moved by changes to the system time.
double millisecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Takes a copy because sorting reorders it. The list must not be empty; callers ensure this by
// running at least once. An even count gives the mean of the middle two: {4, 1, 3, 2} gives (2 +
// 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Leaves an empty file, which is enough since the listings here go by name and entry type. A
// failure ends the program, because one missing entry would upset the counts checked later.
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
    // A fixed seed, so each run of the benchmark fills the folder with the same names and figures
    // can be compared.
    std::uint32_t state = 2024;
    for (int i = 0; i < totalEntries; ++i) {
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits: in a generator that wraps at a power of two, the low bits repeat
        // after a short cycle.
        const unsigned pick = state >> 16;
        const char* word = words[pick % 7];
        // Entry 50000 becomes hidden with ".mid", 50001 gets ".wav" and 50002 ".midi". The last
        // ends in "midi", not ".mid", so it tests that the extension is matched exactly.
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
    // A folder that cannot be opened gives an empty list; callers notice by the count.
    if (!dir)
        return names;
    // The entry is valid only until the next readdir call, so a matching name is copied into the
    // list at once.
    while (const dirent* entry = ::readdir(dir)) {
        const std::size_t length = std::strlen(entry->d_name);
        // The length test must come before the comparison, which steps back four characters from
        // the end. d_type saves a stat call per file, but the filesystem has to fill it in: an
        // entry reported as DT_UNKNOWN is left out.
        if (entry->d_name[0] != '.' && length > 4 && entry->d_type == DT_REG &&
            ::strcasecmp(entry->d_name + length - 4, ".mid") == 0)
            names.emplace_back(entry->d_name, length);
    }
    ::closedir(dir);
    // main compares this list with that of listMidiFiles element by element, so the order matters
    // as much as the names. No two names are equal with case ignored, so the result does not
    // depend on how the sort treats ties.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

// The floor for folderRows: the same loop as bareListing, but it keeps visible directories and
// needs no test of the extension.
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
    // By default the model keeps files that fail the name filter and shows them disabled. Hiding
    // them makes rowCount the number of matches.
    model.setNameFilterDisables(false);
    bool loaded = false;
    // Connected before setRootPath starts the reading, so the signal cannot be missed.
    QObject::connect(&model, &QFileSystemModel::directoryLoaded, [&](const QString& path) {
        if (path == folder)
            loaded = true;
    });
    const QModelIndex root = model.setRootPath(folder);
    QElapsedTimer limit;
    limit.start();
    // The signal alone is not enough: the rows have to be in the model too. After five minutes the
    // wait is given up and the short count returned, which main reports as an error.
    while (!(loaded && model.rowCount(root) >= midiEntries) && limit.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return model.rowCount(root);
}

// Resident memory of the process, in bytes; the peak since the last resetPeak() with `peak`.
std::uint64_t residentBytes(bool peak = false) {
    // Looks for a line such as "VmRSS: 1234 kB"; strtoull skips the blanks and stops at the unit,
    // so this gives 1234 * 1024 = 1263616 bytes. The result is 0 when the file or the line is
    // missing.
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    std::uint64_t kib = 0;
    const char* key = peak ? "VmHWM:" : "VmRSS:";
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, key, std::strlen(key)) == 0)
            kib = std::strtoull(line + std::strlen(key), nullptr, 10);
    if (status)
        std::fclose(status);
    return kib * 1024;
}

// Writing 5 to clear_refs makes Linux set the peak (VmHWM) back to the present resident size. If
// the file cannot be opened, the peak still covers the whole life of the process.
void resetPeak() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Names as a collection has them ("Artist - Title"), in a scattered order, every one a MIDI
// name, the extension in mixed case.
std::size_t fillSongFolder(const std::string& folder, int entries) {
    const char* words[] = {"Bach", "chopin", "DEBUSSY", "Satie", "ravel", "Mozart", "liszt"};
    const char* midiExt[] = {".mid", ".MID", ".Mid", ".mId"};
    char name[96];
    std::uint32_t state = 1999;
    std::size_t bytes = 0;
    for (int i = 0; i < entries; ++i) {
        state = state * 1664525u + 1013904223u;
        const unsigned pick = state >> 16;
        const int length = std::snprintf(name, sizeof name, "%s - Opus %05u-%07d%s",
                                         words[pick % 7], pick % 99991, i, midiExt[i % 4]);
        // snprintf returns the length without the final zero, and the longest name is far below
        // the buffer's 96 bytes, so this is the true size of the name.
        bytes += static_cast<std::size_t>(length);
        touch(folder + "/" + name);
    }
    return bytes;
}

// One entry of the window into the folder: times from the call, in ms.
struct WindowRun {
    // -1 means not reached yet. The paint watch in enterFolder tests for it to keep only the first
    // paint after each step, and its wait loop runs until drawn is set.
    double firstRows = -1;   // the first rows are in the list
    double firstShown = -1;  // ... and painted
    double complete = -1;    // every row is in the list
    double drawn = -1;       // ... and painted
    double longestTurn = 0;  // longest wait between two turns of the event loop
    double longestPaint = 0; // longest wait between two paints of the window
};

// Opens the folder in the window and runs the event loop until all rows are listed and painted.
// The list must be empty beforehand, so that the first reset with rows belongs to this folder, and
// `rows` must be the exact number of files.
WindowRun enterFolder(sonvero::TfrmMain& window, const std::string& folder, std::size_t rows) {
    using Clock = std::chrono::steady_clock;
    WindowRun run;
    const auto start = Clock::now();
    // Milliseconds from the start of the entry. The difference of two such values gives the length
    // of a wait.
    const auto since = [&](Clock::time_point when) {
        return std::chrono::duration<double, std::milli>(when - start).count();
    };
    // Both begin at the start, so the wait for the very first turn or paint counts as well.
    auto lastTurn = start;
    auto lastPaint = start;
    // Set when the model is reset and read by the paint watch, so a paint of the old, empty list
    // is not taken for the first rows.
    bool firstIn = false, allIn = false;

    // Paints of any of the window's widgets; the ticker below asks for one every turn.
    struct PaintWatch : QObject {
        std::function<void()> painted;
        // An application-wide filter runs before the widget gets the event, so the time noted is
        // when a paint begins. Returning false lets the event go on to the widget.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                painted();
            return false;
        }
    } watch;
    watch.painted = [&] {
        const auto now = Clock::now();
        run.longestPaint = std::max(run.longestPaint, since(now) - since(lastPaint));
        lastPaint = now;
        if (firstIn && run.firstShown < 0)
            run.firstShown = since(now);
        if (allIn && run.drawn < 0)
            run.drawn = since(now);
    };
    // Installed on the application rather than the window, because the list and other child
    // widgets get paint events of their own.
    qApp->installEventFilter(&watch);

    QAbstractItemModel* model = window.FileList->model();
    // Progress is read from model resets, so rows announced in another way would go unnoticed. A
    // reset with 500 of 1000000 rows sets only firstRows; one that brings all rows at once sets
    // both times to the same value.
    const auto connection = QObject::connect(model, &QAbstractItemModel::modelReset, [&] {
        const auto count = static_cast<std::size_t>(model->rowCount());
        const auto now = Clock::now();
        if (count > 0 && !firstIn) {
            firstIn = true;
            run.firstRows = since(now);
        }
        if (count == rows && !allIn) {
            allIn = true;
            run.complete = since(now);
        }
    });
    QTimer ticker;
    // The default coarse timer may be off by some percent and be grouped with others; the precise
    // type keeps to the millisecond.
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        run.longestTurn = std::max(run.longestTurn, since(now) - since(lastTurn));
        lastTurn = now;
        // Without a paint request on each tick, a long gap between paints could just mean that
        // nothing had changed.
        window.update();
    });
    // With a tick every 5 ms, an undisturbed event loop still shows a longest turn of about 5 ms.
    ticker.start(5);

    window.setFolder(folder);
    // There is no time limit: if the list never has exactly `rows` rows, drawn stays -1 and the
    // loop does not end.
    while (run.drawn < 0 || window.folderPending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The turn and the paint that ended the wait count too.
    const auto end = Clock::now();
    // If the last tick came at 100 ms and the loop ended at 180 ms, those 80 ms would be lost
    // without this, since the ticker had no chance to fire again.
    run.longestTurn = std::max(run.longestTurn, since(end) - since(lastTurn));
    ticker.stop();
    // The handler refers to locals of this call while the model lives on. Left connected, the
    // reset for the next folder would write to variables that no longer exist.
    QObject::disconnect(connection);
    qApp->removeEventFilter(&watch);
    if (window.fileNames().size() != rows) {
        std::fprintf(stderr, "the window lists %zu names, not %zu\n", window.fileNames().size(),
                     rows);
        std::exit(1);
    }
    return run;
}

// Keeps the event loop turning for a fixed time, so that work the window has put off is done
// before memory is read or a run begins.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

int windowBench(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and max raises that to 1, so there is always a
    // file to list and a run to take the median of.
    const int entries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::string base = argc > 4 ? argv[4] : std::filesystem::temp_directory_path().string();
    // mkdtemp replaces the X characters in place, so root holds the real folder name after the
    // call.
    std::string root = base + "/sonvero-listing-XXXXXX";
    if (!::mkdtemp(root.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string songs = root + "/songs";
    const std::string empty = root + "/empty";
    ::mkdir(songs.c_str(), 0755);
    ::mkdir(empty.c_str(), 0755);
    std::printf("Filling %s with %d MIDI files ...\n", songs.c_str(), entries);
    // Filling can take long, and buffered output would not show the message until later.
    std::fflush(stdout);
    const std::size_t nameBytes = fillSongFolder(songs, entries);

    // A home of its own: the window's settings stay out of the user's.
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    // A platform chosen by the user is kept; otherwise Qt's offscreen platform lets the benchmark
    // run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(root));
    // Built after the environment is set, because Qt picks its platform plugin here.
    QApplication app(argc, argv);

    std::vector<double> floorTimes;
    for (int i = 0; i <= runs; ++i) { // run 0 warms the caches and is not counted
        std::size_t found = 0;
        const double time = millisecondsOf([&] { found = bareListing(songs).size(); });
        // A time for an incomplete list would make the window look slow against it, so a wrong
        // count ends the benchmark.
        if (found != static_cast<std::size_t>(entries)) {
            std::fprintf(stderr, "the bare loop found %zu names\n", found);
            return 1;
        }
        if (i > 0)
            floorTimes.push_back(time);
    }
    ::malloc_trim(0); // the floor's names are handed back: the idle figure is the window's own

    sonvero::Services services;
    services.settingsFile = root + "/config/sonvero/settings.reg";
    services.sequencer = sonvero::makeNullSequencer();
    services.mixer = sonvero::makeNullMixer();
    services.remover = sonvero::makeFreedesktopRemover();
    // Starting in an empty folder keeps song names out of the idle figure and gives the first
    // measured entry an empty list to start from.
    services.startFolder = empty;
    services.homeFolder = root;
    auto window = std::make_unique<sonvero::TfrmMain>(services);
    window->show();
    settle(300);
    window->setFolder(empty);
    settle(300);
    const std::uint64_t idle = residentBytes();
    // Done after the idle reading, so that the peak covers the first listing and not the start of
    // the program.
    resetPeak();

    std::vector<WindowRun> measured;
    std::uint64_t afterFirst = 0, peakFirst = 0, afterLast = 0;
    for (int i = 0; i <= runs; ++i) { // the first entry's memory is the one reported
        measured.push_back(enterFolder(*window, songs, static_cast<std::size_t>(entries)));
        settle(200);
        // Read while the songs are still listed; the folder is left only further down.
        if (i == 0) {
            afterFirst = residentBytes();
            peakFirst = residentBytes(true);
        }
        afterLast = residentBytes();
        // Each entry must start from an empty list, and a read still pending would mix its resets
        // with those of the next entry.
        window->setFolder(empty);
        while (window->folderPending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Only its times are dropped; its memory was stored above. One entry more than `runs` was
    // made, so at least one remains.
    measured.erase(measured.begin()); // the warm-up entry

    // The pointer to member picks the figure, so one function serves all fields of WindowRun.
    const auto medianOf = [&](double WindowRun::*field) {
        std::vector<double> values;
        for (const WindowRun& run : measured)
            values.push_back(run.*field);
        return median(values);
    };
    const auto worstOf = [&](double WindowRun::*field) {
        double worst = 0;
        for (const WindowRun& run : measured)
            worst = std::max(worst, run.*field);
        return worst;
    };
    const double floor = median(floorTimes);
    const double complete = medianOf(&WindowRun::complete);
    const double drawn = medianOf(&WindowRun::drawn);
    std::printf("The main window entering a folder of %d MIDI files (names of %.1f bytes on "
                "average), median of %d runs:\n",
                entries, static_cast<double>(nameBytes) / entries, runs);
    std::printf("  bare readdir + match + sort     %8.1f ms\n", floor);
    std::printf("  every row in the list           %8.1f ms  (%.2fx bare)\n", complete,
                complete / floor);
    std::printf("  ... and painted                 %8.1f ms  (%.2fx bare)\n", drawn, drawn / floor);
    std::printf("  first rows in the list          %8.1f ms\n", medianOf(&WindowRun::firstRows));
    std::printf("  ... and painted                 %8.1f ms  (worst %.1f ms)\n",
                medianOf(&WindowRun::firstShown), worstOf(&WindowRun::firstShown));
    std::printf("  longest event-loop wait         %8.1f ms  (worst %.1f ms)\n",
                medianOf(&WindowRun::longestTurn), worstOf(&WindowRun::longestTurn));
    std::printf("  longest wait between paints     %8.1f ms  (worst %.1f ms)\n",
                medianOf(&WindowRun::longestPaint), worstOf(&WindowRun::longestPaint));
    std::printf("Memory (resident): idle window %.1f MiB; listed, above idle %.1f MiB (peak while "
                "listing %.1f MiB); after %d more entries %.1f MiB\n",
                mib(idle), mib(afterFirst - idle), mib(peakFirst - idle), runs,
                mib(afterLast - idle));
    std::printf("  (the names' own bytes: %.1f MiB)\n", mib(nameBytes));

    // The window is destroyed while the application object and its folders still exist.
    window.reset();
    std::error_code ec;
    // With an error code, a failed removal does not throw, and the figures already printed stand.
    std::filesystem::remove_all(root, ec);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The option counts only as the first argument; otherwise the arguments are read by position.
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0)
        return windowBench(argc, argv);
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
    // Multiplying by 7919 scatters the order of creation yet uses each number once: i = 1, 2, 3
    // give 7919, 15838 and 3757.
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
    // Lets the view measure one row and use that size for all, instead of asking for 50000 of
    // them.
    view.setUniformItemSizes(true);
    // setItemDelegate and setModel do not take ownership, which is why the view is passed to both
    // objects.
    view.setItemDelegate(new sonvero::FixedRowDelegate(16, &view));
    view.resize(153, 132);
    auto* listModel = new sonvero::FileListModel(&view);
    view.setModel(listModel);
    view.show();

    std::vector<double> bareTimes, ourTimes, modelTimes, rowTimes, bareRowTimes, shownTimes;
    // Adds up the results and is printed at the end, so the compiler cannot drop the timed work as
    // unused.
    std::size_t sink = 0;
    // The five tasks take turns within each pass, so a slow spell of the machine touches them all
    // instead of spoiling one median.
    for (int i = 0; i <= runs; ++i) { // run 0 warms the caches and is not counted
        const double bare = millisecondsOf([&] { sink += bareListing(files).size(); });
        const double own = millisecondsOf([&] { sink += sonvero::listMidiFiles(files).size(); });
        const double bareRows = millisecondsOf([&] { sink += bareSubfolders(many).size(); });
        const double rows = millisecondsOf([&] { sink += sonvero::folderRows(root, many).size(); });
        // Listed, handed to the list and drawn: what the user waits for.
        const double shown = millisecondsOf([&] {
            listModel->setNames(sonvero::readFolder(files, sonvero::ListedFiles::Songs).files);
            // Forces the layout now; the view would otherwise put it off to the event loop,
            // outside the timed part.
            view.doItemsLayout();
            // grab draws the view into a pixmap before it returns, so the drawing falls within the
            // measured time.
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
    // No warm-up pass is needed, since the runs above have already read this folder many times.
    for (int i = 0; i < modelRuns; ++i) {
        int rows = 0;
        modelTimes.push_back(millisecondsOf([&] { rows = loadModel(qfolder); }));
        // Fewer rows mean that loadModel ran into its time limit, so its time says nothing about a
        // full listing.
        if (rows != midiEntries) {
            std::fprintf(stderr, "QFileSystemModel gave %d rows\n", rows);
            return 1;
        }
    }

    // Ratios are taken between medians, not run by run: 30 ms against a bare 20 ms prints as
    // 1.50x.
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
