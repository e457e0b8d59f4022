#include "desktop/single_instance.h"
#include "support/window/modal_driver.h"
#include "support/window/private_bus.h"
#include "support/window/window_fixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace sonvero;
using Role = SingleInstance::Role;

namespace {

// The real program, started with raw-byte arguments (QProcess would re-encode them).
class Program {
  public:
    Program(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& folder) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> argv{SONVERO_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argvp, envp;
        for (auto& a : argv)
            argvp.push_back(a.data());
        argvp.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The program resolves relative paths against its own current folder.
        const std::string here = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        if (::posix_spawn(&pid_, argvp[0], nullptr, nullptr, argvp.data(), envp.data()) != 0)
            pid_ = -1;
        std::filesystem::current_path(here);
    }
    ~Program() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() {
        if (pid_ <= 0 || exited_)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }
    // Runs the test's event loop (the in-process window must answer) until the program ends.
    std::optional<int> waitForExit(int ms = 60000) {
        if (!waitFor([this] { return !running(); }, ms))
            return std::nullopt;
        return exitCode_;
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
};

class SingleInstanceTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon here to run a private session bus";
    }

    // What a second start of the real program needs: the private bus, no display, its own home.
    std::vector<std::string> programEnv() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + bus.address.toStdString(),
                "QT_QPA_PLATFORM=offscreen", "HOME=" + root + "/second",
                "XDG_CONFIG_HOME=" + root + "/second/config"};
    }

    PrivateBus bus;
};

TEST_F(SingleInstanceTest, SecondStartHandsItsFileToTheRunningWindow) {
    const std::string latin1 = "\xe9t\xe9.mid";
    writeFile(music + "/sub/" + latin1, tinyMidi());
    ModalDriver driver;
    auto window = makeWindow();
    window->show();
    SingleInstance first(bus.address);
    ASSERT_EQ(first.start({}), Role::Primary);
    first.setHandler(
        [&](const SingleInstance::Request& r) { return window->openFromOutside(r.path); });
    window->showMinimized();

    // A relative, non-UTF-8 name, resolved in the second program's own folder.
    Program second({latin1}, programEnv(), music + "/sub");
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(waitFor([&] { return window->MidiDeviceID() != 0u; }));
    EXPECT_EQ(window->currentFolder(), music + "/sub");
    EXPECT_EQ(window->SelectedFilePath(), music + "/sub/" + latin1);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(sounds());

    // Without a file: only the window comes forward.
    window->showMinimized();
    Program third({}, programEnv(), root);
    EXPECT_EQ(third.waitForExit(), 0);
    EXPECT_TRUE(waitFor([&] { return !window->isMinimized(); }));
    EXPECT_EQ(window->SelectedFilePath(), music + "/sub/" + latin1);

    // A missing file is reported by the running window, not by the one that ends.
    Program fourth({"gone.mid"}, programEnv(), music);
    EXPECT_EQ(fourth.waitForExit(), 0);
    EXPECT_TRUE(waitFor([&] { return !driver.seen.empty(); }));
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].text.toStdString(),
              "Cannot open " + music + "/gone.mid: no such file or folder.");
    EXPECT_TRUE(driver.seen.size() == 1);
}

TEST_F(SingleInstanceTest, ClosingOwnerGivesTheNameUp) {
    auto window = makeWindow();
    window->show();
    auto first = std::make_unique<SingleInstance>(bus.address);
    ASSERT_EQ(first->start({}), Role::Primary);
    int taken = 0;
    first->setHandler([&](const SingleInstance::Request&) {
        ++taken;
        return false; // closing
    });

    // A start while the owner refuses: after a few tries it runs on its own.
    Role role = Role::Primary;
    std::thread caller([&] {
        SingleInstance second(bus.address);
        role = second.start({std::string("/x.mid"), {}}, std::chrono::milliseconds(5000));
    });
    EXPECT_TRUE(waitFor([&] { return taken == 3; }));
    caller.join();
    EXPECT_EQ(role, Role::Alone);

    // Once released, the next start owns the name.
    first->release();
    SingleInstance next(bus.address);
    EXPECT_EQ(next.start({}), Role::Primary);
}

TEST_F(SingleInstanceTest, RequestsBeforeTheWindowExistsWaitForIt) {
    SingleInstance first(bus.address);
    ASSERT_EQ(first.start({}), Role::Primary);
    // Two starts while the owner is still building its window (no handler yet).
    for (const char* path : {"/music/a.mid", "/music/\xe9t\xe9.mid"}) {
        std::atomic<Role> role = Role::Alone;
        std::thread caller([&] {
            SingleInstance later(bus.address);
            role = later.start({std::string(path), "token-1"});
        });
        EXPECT_TRUE(waitFor([&] { return role.load() != Role::Alone; }));
        caller.join();
        EXPECT_EQ(role, Role::HandedOver);
    }
    std::vector<SingleInstance::Request> taken;
    first.setHandler([&](const SingleInstance::Request& r) {
        taken.push_back(r);
        return true;
    });
    ASSERT_EQ(taken.size(), 1u) << "only the latest wish is kept";
    EXPECT_EQ(taken[0].path, std::string("/music/\xe9t\xe9.mid"));
    EXPECT_EQ(taken[0].activationToken, "token-1");
}

TEST_F(SingleInstanceTest, HungOwnerIsLeftAloneAndItsLateRequestVoid) {
    SingleInstance first(bus.address);
    ASSERT_EQ(first.start({}), Role::Primary);
    int taken = 0;
    first.setHandler([&](const SingleInstance::Request&) {
        ++taken;
        return true;
    });
    // The owner's thread is blocked in this very call, as a hung program would be.
    SingleInstance second(bus.address);
    EXPECT_EQ(second.start({std::string("/x.mid"), {}}, std::chrono::milliseconds(300)),
              Role::Alone);
    // When the owner wakes up, the caller runs its own window: the request is not carried out.
    QTest::qWait(300); // the late request may not be carried out in this while
    EXPECT_EQ(taken, 0);

    // No bus at all: alone at once.
    SingleInstance nowhere(QStringLiteral("unix:path=/nonexistent/sonvero-bus"));
    EXPECT_EQ(nowhere.start({}), Role::Alone);
}

TEST_F(SingleInstanceTest, TwoStartsAtOnceLeaveOneProgram) {
    Program a({music}, programEnv(), root);
    Program b({other}, programEnv(), root);
    // One of them takes the name and stays; the other hands its folder over and ends with 0.
    EXPECT_TRUE(waitFor([&] { return !a.running() || !b.running(); }, 60000));
    Program& ended = a.running() ? b : a;
    Program& staying = a.running() ? a : b;
    EXPECT_EQ(ended.waitForExit(1000), 0);
    QTest::qWait(300); // the one that took the name stays through this while
    EXPECT_TRUE(staying.running());

    QDBusConnection probe = QDBusConnection::connectToBus(bus.address, QStringLiteral("probe"));
    const auto owner = probe.interface()->servicePid(QStringLiteral("org.kelbrin.Sonvero"));
    EXPECT_TRUE(owner.isValid());
    EXPECT_EQ(owner.value(), static_cast<uint>(staying.pid()));
    QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
}

} // namespace
