#include "settings_fixture.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace sonvero::test {

pid_t startHelper(const std::vector<std::string>& arguments, int stdoutFd) {
    std::vector<char*> argv;
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (stdoutFd >= 0)
            ::dup2(stdoutFd, STDOUT_FILENO);
        ::execv(self, argv.data());
        ::_exit(127);
    }
    return pid;
}

int runHelper(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--writer") == 0) {
        // Each round stores a value of its own name.
        const int count = std::atoi(argv[4]);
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
            const long n = std::stol("0" + key.readString("first")) + 1;
            key.writeString("first", std::to_string(n));
            key.writeString("filler", filler + std::to_string(n));
            key.writeString("second", std::to_string(n));
            key.close();
            if (!announced) {
                announced = true;
                if (::write(STDOUT_FILENO, "r", 1) != 1)
                    return 3;
            }
        }
    }
    return -1;
}

} // namespace sonvero::test
