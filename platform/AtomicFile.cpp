/*
 * Replaces a whole file by writing a temporary sibling and renaming it over the target, so a
 * reader sees either the old or the new content. The two locked entry points first take an
 * exclusive flock on "<path>.lock" through an Fd, which closes the descriptor, and so drops the
 * lock, when the function returns. AtomicFile_update also reads the current file under that lock
 * before passing it to change. All three end in replace, which returns 0 or the errno of the first
 * step that failed.
 */
#include "AtomicFile.h"

#include "FileModes.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns a descriptor and closes it at scope exit; copying is deleted so no descriptor is closed
// twice, and fd -1 means there is nothing to close.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// write may take only part of the data, so the loop moves on by what each call took and retries on
// EINTR; any other failure returns false with errno set.
bool write_all(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The folder to fsync after the rename: "/etc/vl/a.xml" gives "/etc/vl", "/a.xml" gives "/", and a
// bare "a.xml" gives ".".
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writes content to a new temporary file beside path and renames it over
// path. The new file gets mode, or the bits of the file it replaces when
// keepMode is set. 0 or the failing step's errno.
int replace(const std::string& path, std::string_view content, mode_t mode, bool keepMode) {
    struct stat old;
    // When there is no old file, mode stays as passed.
    if (keepMode && stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;

    std::string tmp = path + ".XXXXXX";
    // The temporary lies in the target's folder because rename replaces atomically only within one
    // file system; mkostemp fills in the six X and creates the file exclusively.
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    {
        Fd guard(fd);
        if (fchmod(fd, mode) != 0 || !write_all(fd, content) || fsync(fd) != 0) {
            int rc = errno;
            unlink(tmp.c_str());
            return rc;
        }
        // Taking the descriptor back from the guard lets close run here, where its error can still
        // stop the rename.
        guard.fd = -1;
        if (close(fd) != 0) {
            int rc = errno;
            unlink(tmp.c_str());
            return rc;
        }
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int rc = errno;
        unlink(tmp.c_str());
        return rc;
    }
    Fd dir(open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // When this fsync fails the rename has already taken effect; the error only says it may not be
    // on disk yet.
    if (dir.fd >= 0 && fsync(dir.fd) != 0) return errno;
    return 0;
}

}  // namespace

int AtomicFile_write(const char* path, std::string_view content) {
    if (!path || !*path) return ENOENT;
    std::string target(path);
    std::string lockPath = target + ".lock";
    Fd lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock.fd < 0) return errno;
    while (flock(lock.fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    return replace(target, content, FILEMODE_SETTINGS, false);  // closing the lock descriptor releases the lock
}

int AtomicFile_update(const char* path, const std::function<int(std::string& content, bool exists)>& change) {
    if (!path || !*path) return ENOENT;
    std::string target(path);
    std::string lockPath = target + ".lock";
    Fd lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock.fd < 0) return errno;
    while (flock(lock.fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    std::string content;
    bool exists = true;
    Fd in(open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) {
        if (errno != ENOENT) return errno;
        exists = false;
    } else {
        char buf[65536];
        for (;;) {
            ssize_t n = read(in.fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) break;
            content.append(buf, static_cast<size_t>(n));
        }
    }
    if (int rc = change(content, exists)) return rc;
    return replace(target, content, FILEMODE_SETTINGS, false);
}

int AtomicFile_replace(const char* path, std::string_view content, unsigned newMode) {
    if (!path || !*path) return ENOENT;
    return replace(path, content, static_cast<mode_t>(newMode & 07777), true);
}
