/*
 * Finds an installation's folders from the running program's own path. The program folder comes
 * from /proc/self/exe, and the install folder is its parent only in the installed "bin" beside
 * "html" layout. The data folder follows an optional "instances" link. Every folder returned ends
 * in "/".
 */
#include "InstallLayout.h"

#include <climits>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string with_slash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

std::string InstallLayout_programFolder() {
    char path[PATH_MAX];
    // readlink adds no terminator, so n gives the length of the name.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string file(path, static_cast<size_t>(n));
    size_t cut = file.rfind('/');
    return cut == std::string::npos ? std::string() : file.substr(0, cut + 1);
}

std::string InstallLayout_installFolder(const std::string& programFolder) {
    if (programFolder.empty()) return programFolder;
    std::string dir = with_slash(programFolder);
    std::string trimmed = dir.substr(0, dir.size() - 1);
    size_t cut = trimmed.rfind('/');
    // For "/opt/vl/bin/", trimmed is "/opt/vl/bin" and cut is 7, so the last part is "bin" and
    // parent is "/opt/vl/"; that is the answer only when "/opt/vl/html" is a folder.
    if (cut == std::string::npos || trimmed.compare(cut + 1, std::string::npos, "bin") != 0) return dir;
    std::string parent = trimmed.substr(0, cut + 1);
    return is_folder(parent + "html") ? parent : dir;
}

std::string InstallLayout_folder() {
    // Worked out once, on the first call; later calls return the same text.
    static const std::string folder = InstallLayout_installFolder(InstallLayout_programFolder());
    return folder;
}

std::string InstallLayout_programsOf(const std::string& installFolder) {
    std::string dir = with_slash(installFolder);
    return is_file(dir + "bin/vl") ? dir + "bin/" : dir;
}

std::string InstallLayout_dataFolder(const std::string& installFolder) {
    if (installFolder.empty()) return installFolder;
    const std::string dir = with_slash(installFolder);
    // Only a link: an instance folder named "instances" is a real folder.
    struct stat st;
    // lstat looks at the link itself; stat would follow it and see only a folder.
    if (lstat((dir + "instances").c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return dir;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(dir + "instances", ec);
    if (ec || target.empty()) return dir;
    // The folder need not exist yet: the engine makes it when it saves.
    if (target.is_relative()) target = std::filesystem::path(dir) / target;
    // A relative target counts from the install folder and is normalised: "data" in "/opt/vl/"
    // gives "/opt/vl/data/".
    return with_slash(target.lexically_normal().string());
}
