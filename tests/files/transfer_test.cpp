/*
 * Runs Transfer's copy, move and delete on real files and compares the questions asked, the
 * messages shown and the files left behind with what is expected. ScriptedUser stands in for the
 * window: it gives preset answers, records the calls and runs the copy on a second thread.
 * TransferTest crosses the states of the destination with the deletion settings and with copy or
 * move, working out the expected result from those three values. TransferFlowTest covers the paths
 * that end early and plain deletion.
 */
#include "files/transfer.h"

#include "fileops_support.h"
#include "files/ioerror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <tuple>

namespace sonvero {
namespace {

using testing::entries;
using testing::exists;
using testing::patternBytes;
using testing::readBytes;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::writeBytes;

// Answers every question as scripted and records what the window would have shown.
struct ScriptedUser : TransferUser {
    // Left empty, it plays a picker that was cancelled.
    std::optional<std::string> folder;
    bool overwriteAnswer = true;
    bool deleteAnswer = true;
    std::vector<std::string> asked; // "overwrite NAME", "delete PATH", "choose a file"
    std::vector<std::string> errors;
    std::vector<std::string> removeFailures;
    int rereads = 0;
    int copies = 0;

    void showChooseFile() override { asked.push_back("choose a file"); }
    std::optional<std::string> chooseFolder() override { return folder; }
    bool askOverwrite(const std::string& source) override {
        asked.push_back("overwrite " + source);
        return overwriteAnswer;
    }
    bool askDelete(const std::string& path) override {
        asked.push_back("delete " + path);
        return deleteAnswer;
    }
    void showError(const std::string& message) override { errors.push_back(message); }
    void showRemoveFailure(const std::string& message) override {
        removeFailures.push_back(message);
    }
    void rereadFileList() override { ++rereads; }
    // Off the calling thread, as the window runs it.
    void runCopy(std::function<void(CopyProgress&)> copy,
                 std::function<void(std::exception_ptr)> done) override {
        struct Quiet : CopyProgress {
            void begin(std::uint64_t) override {}
            void advance(std::uint64_t) override {}
            void end() override {}
        } quiet;
        ++copies;
        // An exception that leaves a thread's function ends the program, so it is caught in the
        // worker and carried over to done as a pointer.
        std::exception_ptr failure;
        std::thread worker([&] {
            try {
                copy(quiet);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        // Joining first makes failure readable without a race and keeps the captured references
        // alive. As done then runs before runCopy returns, a test can check results right after
        // the Transfer call.
        worker.join();
        done(failure);
    }
};

// What sits at the destination name when Copy or Move starts.
enum class Kind {
    Absent,
    Regular,
    // Here and in the next two kinds the destination name leads to the source file itself, so
    // writing to it could destroy the only copy.
    HardLinkToSource,
    LinkToSource,
    BindMountOfSourceFolder,
    LinkElsewhere,
    Fifo,
    Folder,
    FullDisk,
    ReadOnlyFile,
    ReadOnlyFolder,
    VanishedSource,
    NoTrashOnItsDrive,
};

// The result becomes part of a test name, where GoogleTest accepts only letters, digits and
// underscores and needs each name to be unique. A new Kind needs a case here and an entry in the
// instantiation below.
const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Absent:
        return "Absent";
    case Kind::Regular:
        return "Regular";
    case Kind::HardLinkToSource:
        return "HardLinkToSource";
    case Kind::LinkToSource:
        return "LinkToSource";
    case Kind::BindMountOfSourceFolder:
        return "BindMountOfSourceFolder";
    case Kind::LinkElsewhere:
        return "LinkElsewhere";
    case Kind::Fifo:
        return "Fifo";
    case Kind::Folder:
        return "Folder";
    case Kind::FullDisk:
        return "FullDisk";
    case Kind::ReadOnlyFile:
        return "ReadOnlyFile";
    case Kind::ReadOnlyFolder:
        return "ReadOnlyFolder";
    case Kind::VanishedSource:
        return "VanishedSource";
    case Kind::NoTrashOnItsDrive:
        return "NoTrashOnItsDrive";
    }
    return "?";
}

struct Setting {
    const char* name;
    DeletionChoices choices;
    bool deleteAnswer;
};

// In each inner pair the first value is askConfirmation and the second useRecycleBin. ForGood and
// Trash never ask, so their answer is not used.
const Setting settings[] = {
    {"ForGood", {false, false}, true},      {"Trash", {false, true}, true},
    {"AskForGoodYes", {true, false}, true}, {"AskTrashYes", {true, true}, true},
    {"AskForGoodNo", {true, false}, false}, {"AskTrashNo", {true, true}, false},
};

// GoogleTest finds PrintTo through the argument's namespace, so it has to stay in the same one as
// Kind.
void PrintTo(Kind kind, std::ostream* out) {
    *out << kindName(kind);
}

void PrintTo(const Setting& setting, std::ostream* out) {
    *out << setting.name;
}

using Param = std::tuple<Kind, Setting, bool>; // kind, setting, move

const std::string oldBytes = "old destination";

class TransferTest : public ::testing::TestWithParam<Param> {
  protected:
    void SetUp() override {
        ::mkdir(src().c_str(), 0755);
        ::mkdir(dst().c_str(), 0755);
    }
    // Entries of a folder without write permission cannot be unlinked, so the 0555 set for
    // ReadOnlyFolder is undone here, before tmp is destroyed.
    void TearDown() override { ::chmod(dst().c_str(), 0755); }

    std::string src() const { return tmp / "src"; }
    std::string dst() const { return tmp / "dst"; }
    std::string source() const { return src() + "/song.mid"; }
    std::string destination() const { return dst() + "/song.mid"; }
    std::string elsewhere() const { return tmp / "elsewhere.mid"; }
    // Gathers the contents from both places a trashed file can go: the Trash under XDG_DATA_HOME
    // and the one at the top of dst when that is a drive of its own. They are sorted because
    // neither the folder nor the order of entries is part of the expectation.
    std::vector<std::string> trashed() const {
        std::vector<std::string> contents;
        for (const std::string& folder :
             {tmp / "data/Trash/files", dst() + "/.Trash-" + std::to_string(::getuid()) + "/files"})
            for (const auto& name : entries(folder))
                contents.push_back(readBytes(folder + "/" + name));
        std::sort(contents.begin(), contents.end());
        return contents;
    }

    // Puts `kind` in place; the reason to skip when the system does not allow it.
    std::optional<std::string> prepare(Kind kind, const std::string& content) {
        // A refused mount does not stop the steps after it; the test skips once this returns.
        std::optional<std::string> skip;
        switch (kind) {
        case Kind::Absent:
            break;
        case Kind::Regular:
        case Kind::VanishedSource:
            writeBytes(destination(), oldBytes);
            break;
        case Kind::HardLinkToSource:
            ::link(source().c_str(), destination().c_str());
            break;
        case Kind::LinkToSource:
            ::symlink(source().c_str(), destination().c_str());
            break;
        case Kind::BindMountOfSourceFolder:
            skip = tmp.bindMount(src(), dst());
            break;
        case Kind::LinkElsewhere:
            // The old bytes live outside dst, behind a link, so a copy that wrote through the link
            // would change them.
            writeBytes(elsewhere(), oldBytes);
            ::symlink(elsewhere().c_str(), destination().c_str());
            break;
        case Kind::Fifo:
            ::mkfifo(destination().c_str(), 0644);
            break;
        case Kind::Folder:
            ::mkdir(destination().c_str(), 0755);
            break;
        case Kind::FullDisk:
            // The mount hides what dst held, so the old file is written after it. The source is 3
            // MiB and the drive 1 MiB, so the copy cannot fit.
            skip = tmp.mountTmpfs(dst(), "size=1m");
            writeBytes(destination(), oldBytes);
            break;
        case Kind::ReadOnlyFile:
            writeBytes(destination(), oldBytes);
            ::chmod(destination().c_str(), 0444);
            break;
        case Kind::ReadOnlyFolder:
            // Written before the permissions are taken away, since no file can be created in a
            // 0555 folder afterwards.
            writeBytes(destination(), oldBytes);
            ::chmod(dst().c_str(), 0555);
            break;
        case Kind::NoTrashOnItsDrive:
            // Another drive, whose trash folder name is taken by a file.
            skip = tmp.mountTmpfs(dst(), "size=1m");
            writeBytes(destination(), oldBytes);
            // A plain file with this name keeps a folder of the same name from being created,
            // which makes trashing on this drive fail.
            writeBytes(dst() + "/.Trash-" + std::to_string(::getuid()), "");
            break;
        }
        if (kind == Kind::VanishedSource)
            ::unlink(source().c_str());
        (void)content;
        return skip;
    }

    // The order matters: both variables are built from tmp and set before the remover is made,
    // which keeps the tests away from the user's own Trash.
    TempFolder tmp;
    ScopedEnv dataHome{"XDG_DATA_HOME", tmp / "data"};
    ScopedEnv home{"HOME", tmp / "home"};
    std::unique_ptr<FileRemover> remover = makeFreedesktopRemover();
    ScriptedUser user;
};

// Gives names such as Move_FullDisk_Trash, which can be used to run a single combination.
std::string paramName(const ::testing::TestParamInfo<Param>& info) {
    const auto& [kind, setting, move] = info.param;
    return std::string(move ? "Move" : "Copy") + "_" + kindName(kind) + "_" + setting.name;
}

TEST_P(TransferTest, BothFilesAfterwards) {
    const auto& [kind, setting, move] = GetParam();
    const std::string content = patternBytes(kind == Kind::FullDisk ? 3 * 1024 * 1024 : 5000);
    // Has to come before prepare, which links to the source or, for VanishedSource, unlinks it.
    writeBytes(source(), content);
    if (auto skip = prepare(kind, content))
        GTEST_SKIP() << *skip;
    user.folder = dst();
    user.deleteAnswer = setting.deleteAnswer;

    // Moves speak French: the remover's messages and the sentence added to them follow its
    // language.
    if (move)
        remover->setLanguage("Francais");
    Transfer transfer(user, *remover);
    if (move)
        transfer.moveFile(source(), setting.choices);
    else
        transfer.copyFile(source(), setting.choices);

    const bool sameFile = kind == Kind::HardLinkToSource || kind == Kind::LinkToSource ||
                          kind == Kind::BindMountOfSourceFolder;
    // True when a different file already holds the destination name, which is when the overwrite
    // question is due. A fifo or a folder there is an error without a question.
    const bool oldFile =
        kind != Kind::Absent && kind != Kind::Fifo && kind != Kind::Folder && !sameFile;
    // Answering No to the delete question does not stop the copy. The destination is still
    // replaced, but its old contents do not go to the Trash, and a Move keeps its source.
    const bool removesOld = !setting.choices.askConfirmation || setting.deleteAnswer;
    // Deleting for good needs no trash folder, so with ForGood the same drive gives a normal copy.
    const bool trashFails =
        kind == Kind::NoTrashOnItsDrive && setting.choices.useRecycleBin && removesOld;
    std::optional<std::string> error;
    // These errors do not depend on the deletion setting. The kinds not named here end without
    // one, including those where both names are the same file.
    switch (kind) {
    case Kind::Fifo:
    case Kind::Folder:
    case Kind::ReadOnlyFile:
    case Kind::ReadOnlyFolder:
        error = ioErrorMessage(5);
        break;
    case Kind::FullDisk:
        error = ioErrorMessage(101);
        break;
    case Kind::VanishedSource:
        error = ioErrorMessage(2);
        break;
    default:
        break;
    }
    const bool copied = !sameFile && !error && !trashFails;

    // The questions, in their order.
    std::vector<std::string> asked;
    // Questions come before the copy, so they are expected even for kinds that then fail, such as
    // FullDisk. A Move onto Regular with AskTrashYes asks three: overwrite the source's name,
    // delete the destination, delete the source.
    if (oldFile) {
        asked.push_back("overwrite " + source());
        if (setting.choices.askConfirmation)
            asked.push_back("delete " + destination());
    }
    // The source is only asked about once its copy exists; after a failure it must stay without a
    // question.
    if (move && copied && setting.choices.askConfirmation)
        asked.push_back("delete " + source());
    EXPECT_EQ(user.asked, asked);
    EXPECT_EQ(user.errors, error ? std::vector<std::string>{*error} : std::vector<std::string>{});
    // An ASSERT, because element 0 is read below and must exist. Only the ending is compared, as
    // the remover's own message comes before it.
    ASSERT_EQ(user.removeFailures.size(), trashFails ? 1u : 0u);
    if (trashFails) {
        const std::string ending = move ? "Le fichier n'a pas \xc3\xa9t\xc3\xa9 effac\xc3\xa9. "
                                          "Il n'a pas \xc3\xa9t\xc3\xa9 remplac\xc3\xa9."
                                        : "The file was not deleted. It was not replaced.";
        EXPECT_TRUE(user.removeFailures[0].ends_with(ending)) << user.removeFailures[0];
    }
    // The list is read again unless an error ended the operation.
    EXPECT_EQ(user.rereads > 0, !error);

    // The source.
    const bool sourceGoes = move && copied && removesOld;
    if (kind != Kind::VanishedSource) {
        if (sourceGoes)
            EXPECT_FALSE(exists(source()));
        else
            EXPECT_EQ(readBytes(source()), content);
    }

    // The destination.
    struct stat st {};
    // lstat looks at the name itself. With stat, a link left in place would pass as a regular
    // file, and LinkElsewhere could not show that the link was replaced.
    const bool present = ::lstat(destination().c_str(), &st) == 0;
    if (copied) {
        ASSERT_TRUE(present);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readBytes(destination()), content);
    } else if (sameFile) {
        EXPECT_EQ(readBytes(destination()), content);
    } else if (kind == Kind::Fifo) {
        EXPECT_TRUE(present && S_ISFIFO(st.st_mode));
    } else if (kind == Kind::Folder) {
        EXPECT_TRUE(present && S_ISDIR(st.st_mode));
    } else if (oldFile) {
        // Reached when the copy did not happen, so running out of space, a missing source or a
        // failed trashing must each leave the old file whole.
        EXPECT_EQ(readBytes(destination()), oldBytes);
    }
    if (kind == Kind::LinkElsewhere) {
        EXPECT_EQ(readBytes(elsewhere()), oldBytes) << "written through the link";
    }

    // The Trash: the old destination when it gave way to a copy, the source of a Move.
    std::vector<std::string> inTrash;
    // The old file counts as trashed only if the copy succeeded: FullDisk with Trash expects an
    // empty Trash. A successful Move onto Regular with Trash expects two entries, the old bytes
    // and the source's.
    if (setting.choices.useRecycleBin && removesOld) {
        if (copied && oldFile)
            inTrash.push_back(oldBytes);
        if (sourceGoes)
            inTrash.push_back(content);
    }
    std::sort(inTrash.begin(), inTrash.end());
    EXPECT_EQ(trashed(), inTrash);

    // rfind with position 0 can match only at the start, so this tests for a prefix.
    for (const auto& name : entries(dst()))
        EXPECT_EQ(name.rfind(".sonvero-", 0), std::string::npos) << "temporary file left";
}

// Thirteen kinds, six settings and two operations make 156 tests.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TransferTest,
    ::testing::Combine(::testing::Values(Kind::Absent, Kind::Regular, Kind::HardLinkToSource,
                                         Kind::LinkToSource, Kind::BindMountOfSourceFolder,
                                         Kind::LinkElsewhere, Kind::Fifo, Kind::Folder,
                                         Kind::FullDisk, Kind::ReadOnlyFile, Kind::ReadOnlyFolder,
                                         Kind::VanishedSource, Kind::NoTrashOnItsDrive),
                       ::testing::ValuesIn(settings), ::testing::Bool()),
    paramName);

class TransferFlowTest : public ::testing::Test {
  protected:
    TempFolder tmp;
    ScopedEnv dataHome{"XDG_DATA_HOME", tmp / "data"};
    std::unique_ptr<FileRemover> remover = makeFreedesktopRemover();
    ScriptedUser user;
    // Declared last because it is built from user and the remover. The tests change user's answers
    // between calls on this one object.
    Transfer transfer{user, *remover};
};

TEST_F(TransferFlowTest, NothingSelectedCancelledOrDeclined) {
    // Nothing selected: the message, no picker, no list read again.
    transfer.copyFile("", {});
    transfer.moveFile("", {});
    EXPECT_EQ(user.asked, (std::vector<std::string>{"choose a file", "choose a file"}));
    EXPECT_EQ(user.rereads, 0);

    // A cancelled picker: nothing at all.
    writeBytes(tmp / "song.mid", "new");
    ::mkdir((tmp / "b").c_str(), 0755);
    user.asked.clear();
    user.folder.reset();
    // Asking is switched on, so an empty record shows that the cancelled picker ended the move
    // before the questions.
    transfer.moveFile(tmp / "song.mid", {true, true});
    EXPECT_TRUE(user.asked.empty());
    EXPECT_EQ(user.rereads, 0);
    EXPECT_EQ(readBytes(tmp / "song.mid"), "new");

    // The overwrite question answered No: nothing removed or copied, the list read again.
    writeBytes(tmp / "b/song.mid", oldBytes);
    user.folder = tmp / "b";
    user.overwriteAnswer = false;
    transfer.moveFile(tmp / "song.mid", {true, true});
    EXPECT_EQ(user.asked, std::vector<std::string>{"overwrite " + tmp / "song.mid"});
    EXPECT_EQ(user.rereads, 1);
    EXPECT_EQ(user.copies, 0);
    EXPECT_EQ(readBytes(tmp / "b/song.mid"), oldBytes);
    EXPECT_EQ(readBytes(tmp / "song.mid"), "new");
}

TEST_F(TransferFlowTest, DeleteAsksAndReportsTheTrashLayersFailure) {
    writeBytes(tmp / "song.mid", "x");
    user.deleteAnswer = false;
    // A declined deletion changes nothing and does not read the list again, unlike the declined
    // overwrite above.
    transfer.removeFile(tmp / "song.mid", {true, true});
    EXPECT_TRUE(exists(tmp / "song.mid"));
    EXPECT_EQ(user.rereads, 0);

    user.deleteAnswer = true;
    transfer.removeFile(tmp / "song.mid", {true, false});
    EXPECT_FALSE(exists(tmp / "song.mid"));
    EXPECT_EQ(user.rereads, 1);

    // Gone meanwhile: the layer's message, and the list read again.
    transfer.removeFile(tmp / "song.mid", {false, false});
    EXPECT_EQ(user.removeFailures.size(), 1u);
    EXPECT_EQ(user.rereads, 2);

    // The count stays at the two deletions that asked: {false, false} put no question, and an
    // empty path returns without even the "choose a file" message that copy and move show.
    transfer.removeFile("", {true, true});
    EXPECT_EQ(user.asked.size(), 2u);
}

} // namespace
} // namespace sonvero
