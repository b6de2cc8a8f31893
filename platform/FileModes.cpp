/*
 * Opens and copies files so that a file this process creates gets exactly the requested permission
 * bits, whatever the umask; an existing file keeps its own bits.
 */
#include "FileModes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

int FileModes_openFd(const char* path, int flags, unsigned mode) {
    if (!path) {
        errno = ENOENT;
        return -1;
    }
    int fd = open(path, (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
    // The first open leaves out O_CREAT and O_EXCL, so an existing file opens (and is truncated
    // when O_TRUNC is asked) with its mode untouched; only a missing file with O_CREAT asked goes
    // on to creation.
    if (fd >= 0 || errno != ENOENT || !(flags & O_CREAT)) return fd;
    // O_EXCL makes sure this call created the file before its bits are set below.
    fd = open(path, flags | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (fd < 0) {
        // Made by another writer meanwhile: take it as it is.
        if (errno == EEXIST && !(flags & O_EXCL)) return open(path, (flags & ~O_CREAT) | O_CLOEXEC);
        return -1;
    }
    // The umask took bits away at creation; give the ones meant.
    fchmod(fd, mode & 07777);
    return fd;
}

FILE* FileModes_open(const char* path, const char* how, unsigned mode) {
    if (!how || !*how) {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = strchr(how, '+') != nullptr;
    int flags = 0;
    switch (how[0]) {
        case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
        // For example "w+" gives O_RDWR | O_CREAT | O_TRUNC; any letters after the first are
        // passed on to fdopen as they are.
        case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: errno = EINVAL; return nullptr;
    }
    int fd = FileModes_openFd(path, flags, mode);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, how);
    if (!f) {
        // errno is saved because close may overwrite the error that fdopen left.
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

bool FileModes_copyNew(const fs::path& from, const fs::path& to, unsigned mode, std::error_code& ec) {
    // copy_options::none makes an existing target fail with ec set.
    if (!fs::copy_file(from, to, fs::copy_options::none, ec)) return false;
    fs::permissions(to, static_cast<fs::perms>(mode & 07777), fs::perm_options::replace, ec);
    return !ec;
}
