/*
 * Runs the test program again as a child process, so that the settings store can be used by other
 * processes or without root's rights. startHelper launches the same executable with a mode as its
 * first argument, and runHelper carries that mode out in the child. runUnprivileged joins the two
 * with a pipe and hands back what the child printed.
 */
#include "settings/settings.h"
#include "settings_fixture.h"

#include <csignal>
#include <cstring>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sonvero::test {

pid_t startHelper(const std::vector<std::string>& arguments, int stdoutFd) {
    // These pointers lead into the strings of `arguments`, which the child has its own copy of
    // until execv replaces it.
    std::vector<char*> argv;
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // After a failed execv the child leaves by _exit, which neither runs the parent's exit
    // handlers nor flushes its copied output buffers.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (stdoutFd >= 0)
            ::dup2(stdoutFd, STDOUT_FILENO);
        ::execv(self, argv.data());
        ::_exit(127);
    }
    return pid;
}

std::string runUnprivileged(const std::string& routine, const std::filesystem::path& file) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "<no pipe>";
    const pid_t pid = startHelper({"--unprivileged", routine, file.string()}, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    // The read ends only when no write end is open, hence the close of the parent's copy first.
    // Waiting before reading could block both sides once the pipe is full.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This is the raw wait status, not the exit code: a child returning 4 shows as "<exit 1024>"
    // on Linux.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        output += "<exit " + std::to_string(status) + ">";
    return output;
}

int runHelper(int argc, char** argv) {
    // The user id goes last, since changing the groups needs the rights it gives up.
    if (argc == 4 && std::strcmp(argv[1], "--unprivileged") == 0) {
        // Root gives up its rights, so that folder permissions apply as they do to users.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 4;
        const std::string routine = argv[2];
        const std::filesystem::path file(argv[3]);
        std::string output;
        try {
            if (routine == "load") {
                MemorySettings settings;
                for (const std::string& error : loadStoredSettings(file, settings).errors)
                    output += error + "\n";
                output += settings.useRecycleBin ? "recycle\n" : "no recycle\n";
            } else if (routine == "save-options") {
                output += "saved" + saveOptionChoices(file, {}) + "\n";
            } else if (routine == "save-folder") {
                output += "saved" + saveDirectory(file, "/m") + "\n";
            }
        } catch (const StoreError& error) {
            output += std::string(error.what()) + "\n";
        }
        return ::write(STDOUT_FILENO, output.data(), output.size()) ==
                       static_cast<ssize_t>(output.size())
                   ? 0
                   : 3;
    }
    if (argc == 5 && std::strcmp(argv[1], "--writer") == 0) {
        // Each round stores a value of its own name.
        const int count = std::atoi(argv[4]);
        // With the name "a" and a count of 3, this stores a_0 = 0, a_1 = 1 and a_2 = 2, opening
        // and closing the key each time.
        for (int i = 0; i < count; ++i) {
            SettingsKey key{std::filesystem::path(argv[2])};
            if (!key.create())
                return 2;
            key.writeString(std::string(argv[3]) + "_" + std::to_string(i), std::to_string(i));
            key.close();
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--saver") == 0) {
        // Counts a pair of equal numbers up, save after save, with filler to make each save last.
        const std::string filler(200000, 'x');
        bool announced = false;
        while (true) {
            SettingsKey key{std::filesystem::path(argv[2])};
            if (!key.create())
                return 2;
            // The leading "0" lets an empty value count as 0, where stol would throw; "41" becomes
            // "041", still read as decimal, and gives 42.
            const long n = std::stol("0" + key.readString("first")) + 1;
            key.writeString("first", std::to_string(n));
            key.writeString("filler", filler + std::to_string(n));
            key.writeString("second", std::to_string(n));
            key.close();
            // The single "r" goes out after the first close, so whoever reads it knows one round
            // is done. The loop then runs until a failure or a signal ends it.
            if (!announced) {
                announced = true;
                if (::write(STDOUT_FILENO, "r", 1) != 1)
                    return 3;
            }
        }
    }
    // No helper mode matched the arguments.
    return -1;
}

} // namespace sonvero::test
