/*
 * Answers what a folder browser asks of the disk: which drives to offer, what a folder holds, and
 * which rows a folder tree shows. normalizeFolder() brings paths to one absolute form so that
 * isOnWay() can compare them as text. Listing a folder goes through readFolder(), which has
 * scanFolder() walk the entries and sorts what it kept. Failures there are thrown, whereas an
 * unreadable mount table or label folder only leaves listDrives() with less to show.
 */
#include "files/browser.h"

#include "files/ioerror.h"
#include "files/names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvero {

std::string Drive::text() const {
    return label.empty() ? mountPoint : mountPoint + " [" + label + "]";
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle openFolder(const std::string& folder) {
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir)
        throwIoError(errno, folder);
    // Read but not entered (r without x) lists names whose files cannot be reached: such a
    // folder cannot be entered like any other. Looking up "." needs the right to enter.
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), ".", &st, 0) != 0)
        throwIoError(errno, folder);
    return dir;
}

// Calls `take(name, length, type, dirFd)` for each non-hidden entry, until it answers false;
// throws IoError on a read failure.
template <typename Take> void scanFolder(const std::string& folder, Take&& take) {
    const DirHandle dir = openFolder(folder);
    for (;;) {
        // readdir answers null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each round because `take` may have left a value there.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            break;
        if (entry->d_name[0] == '.') // hidden, and also "." and ".."
            continue;
        if (!take(entry->d_name, std::strlen(entry->d_name), entry->d_type, ::dirfd(dir.get())))
            return; // the caller wants no more
    }
    if (errno != 0)
        throwIoError(errno, folder);
}

bool endsInMid(const char* name, std::size_t length) {
    if (length < 4)
        return false;
    const char* ext = name + length - 4;
    // OR-ing 0x20 folds exactly 'M'/'m', 'I'/'i', 'D'/'d' onto the lower-case letter.
    return ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'i' &&
           (ext[3] | 0x20) == 'd';
}

bool endsInSoundFont(const char* name, std::size_t length) {
    if (length < 4)
        return false;
    const char* ext = name + length - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 's' && (ext[2] | 0x20) == 'f' &&
           (ext[3] == '2' || ext[3] == '3');
}

// The array size must match the list, as a spare slot would be an empty name. tmpfs is not among
// them, so a home folder on one still counts as a drive; listDrives() itself leaves it out under
// the media folders.
constexpr std::array<std::string_view, 24> pseudoTypes = {
    "autofs",     "binfmt_misc", "bpf",       "cgroup",   "cgroup2", "configfs",
    "debugfs",    "devpts",      "devtmpfs",  "efivarfs", "fusectl", "hugetlbfs",
    "mqueue",     "nsfs",        "proc",      "pstore",   "ramfs",   "rootfs",
    "rpc_pipefs", "securityfs",  "selinuxfs", "sysfs",    "tracefs", "fuse.gvfsd-fuse",
};

bool isPseudo(std::string_view type) {
    return std::find(pseudoTypes.begin(), pseudoTypes.end(), type) != pseudoTypes.end();
}

// The mount table writes blanks, tabs, line feeds and backslashes as \ooo.
std::string decodeOctal(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The first digit stops at 3 so that the value fits a byte: \377 is 3*64 + 7*8 + 7 = 255.
        // \040 gives 32, a blank. Anything that does not match in full is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// udev writes unsafe bytes of a label as \xHH.
std::string decodeHex(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            hexDigitValue(name[i + 2]) >= 0 && hexDigitValue(name[i + 3]) >= 0) {
            out += static_cast<char>(hexDigitValue(name[i + 2]) * 16 + hexDigitValue(name[i + 3]));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

struct MountEntry {
    std::string device;
    std::string mountPoint;
    std::string type;
};

std::vector<MountEntry> readMounts(const std::string& mountsFile) {
    std::vector<MountEntry> mounts;
    std::ifstream in(mountsFile);
    std::string line;
    while (std::getline(in, line)) {
        std::array<std::string_view, 3> fields;
        std::size_t count = 0;
        std::string_view rest(line);
        while (count < fields.size()) {
            const auto start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                break;
            rest.remove_prefix(start);
            const auto end = std::min(rest.find_first_of(" \t"), rest.size());
            fields[count++] = rest.substr(0, end);
            rest.remove_prefix(end);
        }
        if (count < fields.size())
            continue;
        // Decoding waits until the line is split, since a decoded blank would look like the end of
        // a field. The mount point is normalized because isOnWay() expects no slash at its end.
        mounts.push_back({decodeOctal(fields[0]), normalizeFolder(decodeOctal(fields[1])),
                          std::string(fields[2])});
    }
    return mounts;
}

bool isOnWay(const std::string& mountPoint, const std::string& folder) {
    if (mountPoint == "/")
        return !folder.empty() && folder[0] == '/';
    // The slash test keeps whole names apart: /media/usb is on the way to /media/usb/songs, but
    // not to /media/usb2. "/" is handled before, because the character after it is no slash.
    return folder.size() >= mountPoint.size() &&
           folder.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (folder.size() == mountPoint.size() || folder[mountPoint.size()] == '/');
}

bool isUnderMediaFolder(const std::string& mountPoint) {
    return isOnWay("/media", mountPoint) || isOnWay("/run/media", mountPoint) ||
           isOnWay("/mnt", mountPoint);
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

struct LabelLink {
    std::string label;
    std::string device; // the link's target, resolved
    dev_t blockDevice = 0;
};

std::vector<LabelLink> readLabels(const std::string& labelsFolder) {
    std::vector<LabelLink> labels;
    DirHandle dir(::opendir(labelsFolder.c_str()));
    if (!dir)
        return labels; // no labelled disks
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = labelsFolder + "/" + entry->d_name;
        LabelLink label{decodeHex(entry->d_name), resolved(link)};
        struct stat st {};
        if (::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            label.blockDevice = st.st_rdev;
        if (!label.device.empty())
            labels.push_back(std::move(label));
    }
    return labels;
}

// The label of the device mounted at `entry`: by the device's path, else by its device number.
std::string labelFor(const MountEntry& entry, const std::vector<LabelLink>& labels) {
    if (labels.empty())
        return {};
    if (!entry.device.empty() && entry.device[0] == '/') {
        const std::string device = resolved(entry.device);
        for (const LabelLink& label : labels)
            if (!device.empty() && label.device == device)
                return label.label;
    }
    // A second way: a disk's st_rdev is what files on it normally report as st_dev. Links that led
    // to no block device have 0 and are passed over.
    struct stat st {};
    if (::stat(entry.mountPoint.c_str(), &st) == 0)
        for (const LabelLink& label : labels)
            if (label.blockDevice != 0 && label.blockDevice == st.st_dev)
                return label.label;
    return {};
}

} // namespace

std::vector<Drive> listDrives(const std::string& mountsFile, const std::string& homeFolder,
                              const std::string& labelsFolder) {
    const std::vector<MountEntry> mounts = readMounts(mountsFile);
    const std::string home =
        normalizeFolder(homeFolder.empty() ? sonvero::homeFolder() : homeFolder);

    // A mount point listed twice shows its last mount, the one on top.
    std::vector<const MountEntry*> chosen;
    const MountEntry* root = nullptr;
    const MountEntry* homeMount = nullptr;
    for (const MountEntry& entry : mounts) {
        // Comes before the pseudo test, so that a root of such a type still gets its label looked
        // up. The last such line wins.
        if (entry.mountPoint == "/")
            root = &entry;
        if (isPseudo(entry.type))
            continue;
        // Finds the longest mount point on the way to home; >= lets a later mount on the same
        // point replace the earlier one.
        if (isOnWay(entry.mountPoint, home) &&
            (!homeMount || entry.mountPoint.size() >= homeMount->mountPoint.size()))
            homeMount = &entry;
        if (isUnderMediaFolder(entry.mountPoint) && entry.type != "tmpfs")
            chosen.push_back(&entry);
    }
    if (homeMount && homeMount->mountPoint != "/")
        chosen.push_back(homeMount);

    // Sorted by mount point, the last mount of each kept.
    std::stable_sort(chosen.begin(), chosen.end(), [](const MountEntry* a, const MountEntry* b) {
        // Comparing only mount points in a stable sort keeps the table's order among equals, so
        // the last of a run is the top mount.
        return a->mountPoint < b->mountPoint;
    });
    const std::vector<LabelLink> labels = readLabels(labelsFolder);
    std::vector<Drive> drives;
    // Offered first even if the table has no line for it, so driveIndexFor() has an entry to fall
    // back on.
    drives.push_back({"/", root ? labelFor(*root, labels) : std::string()});
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (i + 1 < chosen.size() && chosen[i + 1]->mountPoint == chosen[i]->mountPoint)
            continue;
        drives.push_back({chosen[i]->mountPoint, labelFor(*chosen[i], labels)});
    }
    return drives;
}

// The longest mount point on the way wins: for /media/usb/songs, /media/usb beats /. When none
// fits, or the list is empty, the answer is 0.
std::size_t driveIndexFor(const std::vector<Drive>& drives, const std::string& folder) {
    std::size_t best = 0;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const std::string& mountPoint = drives[i].mountPoint;
        if (isOnWay(mountPoint, folder) && mountPoint.size() > bestLength) {
            best = i;
            bestLength = mountPoint.size();
        }
    }
    return best;
}

std::vector<std::string> listMidiFiles(const std::string& folder) {
    return readFolder(folder, ListedFiles::Songs).files.toVector();
}

namespace {

// Non-hidden subfolders of `folder`, sorted with case ignored. Throws IoError.
std::vector<std::string> listSubfolders(const std::string& folder) {
    return readFolder(folder, ListedFiles::None).subfolders;
}

} // namespace

// Subfolders are collected whatever `listed` says; None gives only them. The clock and `dropped`
// are looked at once per 1024 visible entries, so a smaller folder is read through without an
// early list or a chance to stop.
FolderContents readFolder(const std::string& folder, ListedFiles listed,
                          const ReadOptions& options) {
    FolderContents contents;
    const auto wanted = [listed](const char* name, std::size_t length) {
        switch (listed) {
        case ListedFiles::Songs:
            return endsInMid(name, length);
        case ListedFiles::SoundFonts:
            return endsInSoundFont(name, length);
        case ListedFiles::None:
            break;
        }
        return false;
    };
    constexpr std::size_t earlyNames = 4096;
    const auto start = std::chrono::steady_clock::now();
    bool earlySent = options.early == nullptr;
    std::size_t seen = 0;
    scanFolder(folder, [&](const char* name, std::size_t length, unsigned char type, int dirFd) {
        // The clock is looked at now and then only: it costs more than an entry.
        const bool lookNow = (++seen & 1023) == 0;
        if (!earlySent && lookNow &&
            std::chrono::steady_clock::now() - start >= options.earlyAfter) {
            // Set once, so at most one early list goes out. It holds names in the order the disk
            // gave them, up to 4096, not the first of the alphabet.
            earlySent = true;
            // A few screenfuls: copying and sorting all found so far would slow the pass.
            NameList first = contents.files.first(earlyNames);
            first.sortIgnoringCase();
            (*options.early)(std::move(first));
        }
        // Stopping this way throws nothing: the part read so far is sorted and returned like a
        // full result, so the caller must look at the flag itself.
        if (options.dropped && lookNow && options.dropped->load())
            return false;
        // Links, and entries whose type the file system does not tell, are looked up: a link to a
        // folder counts as a folder, a broken one is skipped. Sockets, pipes and devices go into
        // neither list, whether met directly or through a link.
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dirFd, name, &st, 0) != 0)
                return true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR)
            contents.subfolders.emplace_back(name, length);
        else if (type == DT_REG && wanted(name, length))
            contents.files.push_back({name, length});
        return true;
    });
    contents.files.sortIgnoringCase();
    std::sort(contents.subfolders.begin(), contents.subfolders.end(), lessIgnoringCase);
    return contents;
}

std::vector<FolderRow> folderRows(const std::string& mountPoint, const std::string& folder) {
    return folderRows(mountPoint, folder, listSubfolders(normalizeFolder(folder)));
}

// For mount point /media/usb and folder /media/usb/a/b the rows are /media/usb at depth 0, a at 1,
// b at 2 marked as current, then the subfolders at 3. Their order is kept as given.
std::vector<FolderRow> folderRows(const std::string& mountPoint, const std::string& folder,
                                  const std::vector<std::string>& subfolders) {
    const std::string current = normalizeFolder(folder);
    std::string top = normalizeFolder(mountPoint);
    if (!isOnWay(top, current))
        top = "/";

    std::vector<FolderRow> rows;
    rows.reserve(subfolders.size() + 8);
    rows.push_back({top, top, 0, false});
    std::string path = top;
    int depth = 0;
    // The first character after the top's slash: 11 for /media/usb, which has 10 characters, but 1
    // for "/", which ends in its slash. If the folder is the top itself, this is at or past the
    // end and the loop does not run.
    std::size_t start = top.size() + (top == "/" ? 0 : 1);
    while (start < current.size()) {
        const std::size_t end = std::min(current.find('/', start), current.size());
        std::string name = current.substr(start, end - start);
        path = joinPath(path, name);
        rows.push_back({path, std::move(name), ++depth, false});
        start = end + 1;
    }
    rows.back().current = true;
    for (const std::string& name : subfolders)
        rows.push_back({joinPath(current, name), name, depth + 1, false});
    return rows;
}

// Works on the text without looking the path up on disk: /a/./b/../c/ becomes /a/c. A ".." after a
// symbolic link therefore drops the link's name instead of going to the parent of its target.
std::string normalizeFolder(const std::string& folder) {
    std::string full = folder;
    if (full.empty() || full[0] != '/') {
        char buffer[PATH_MAX];
        const std::string cwd = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
        full = full.empty() ? cwd : cwd + "/" + full;
    }
    std::vector<std::string_view> parts;
    // The parts point into `full`, which must stay unchanged until `out` is built.
    std::string_view rest(full);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('/'), rest.size());
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty())
        return "/";
    std::string out;
    out.reserve(full.size());
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

// A bare name lies in ".", and a file directly below the root in "/", where cutting at the slash
// would leave nothing.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a file gives the size of that file; folders, devices and
    // failures give none.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::string groupDigits(std::uint64_t value, const std::string& separator) {
    // Counted in characters: U+00A0 and U+202F take several bytes but are one character.
    const auto characters = std::count_if(separator.begin(), separator.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    // A separator of more than one character is replaced by a comma; an empty one leaves the
    // digits ungrouped.
    const std::string sep = characters > 1 ? std::string(",") : separator;
    const std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 * sep.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where the digits left are a multiple of three: in 1234567 before
        // index 1 and 4, giving 1,234,567. The i > 0 test keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += sep;
        out += digits[i];
    }
    return out;
}

std::string sizeLabelText(const std::string& txtSize, std::uint64_t size,
                          const std::string& separator, const std::string& txtBytes) {
    return txtSize + "\n" + groupDigits(size, separator) + txtBytes;
}

std::string homeFolder() {
    // HOME is taken only if absolute; otherwise the user database decides, then the root.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

} // namespace sonvero
