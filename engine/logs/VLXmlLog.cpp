#include "VLXmlLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CVApp.h"
#include "CVLog.h"
#include "FileModes.h"
#include "VLProcess.h"

namespace {

// The closing tag sits at the very end of a sound file: a small read finds it.
constexpr size_t kTailWindow = 4096;
// Looking for the last complete record after a bad ending reads further back.
constexpr size_t kRepairWindow = 256 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool read_at(int fd, std::string& buf, size_t n, off_t at) {
    buf.resize(n);
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, buf.data() + done, n - done, at + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool write_at(int fd, const std::string& buf, off_t at) {
    size_t done = 0;
    while (done < buf.size()) {
        ssize_t w = pwrite(fd, buf.data() + done, buf.size() - done, at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// Skips one line end ("\n" or "\r\n") at p.
size_t after_line_end(const std::string& s, size_t p, size_t end) {
    if (p < end && s[p] == '\r') ++p;
    if (p < end && s[p] == '\n') ++p;
    return p;
}

enum class Tail { Closed, Blank, Missing, Unreadable };

struct Insert {
    off_t pos = 0;
    bool header = false;     // the file needs the declaration and opening tag
    bool newline = false;    // the kept text does not end with a line end
};

// Looks at the last window bytes: is the file blank, or does it end with the
// closing tag (trailing white space allowed)?
Tail find_closing(int fd, off_t size, size_t window, const std::string& closing, Insert& at) {
    size_t n = static_cast<size_t>(size) < window ? static_cast<size_t>(size) : window;
    off_t base = size - static_cast<off_t>(n);
    std::string tail;
    if (!read_at(fd, tail, n, base)) return Tail::Unreadable;
    size_t e = n;
    while (e > 0 && is_blank(tail[e - 1])) --e;
    if (e == 0 && base == 0) {
        at.pos = 0;
        at.header = true;
        return Tail::Blank;
    }
    if (e >= closing.size() && tail.compare(e - closing.size(), closing.size(), closing) == 0) {
        at.pos = base + static_cast<off_t>(e - closing.size());
        return Tail::Closed;
    }
    return Tail::Missing;
}

// The closing tag is missing: keep everything up to the end of the last
// complete record (or the opening tag) and drop the broken rest.
bool find_repair_point(int fd, off_t size, const std::string& recordEnd, const std::string& opening,
                       Insert& at) {
    size_t n = static_cast<size_t>(size) < kRepairWindow ? static_cast<size_t>(size) : kRepairWindow;
    off_t base = size - static_cast<off_t>(n);
    std::string tail;
    if (!read_at(fd, tail, n, base)) return false;
    size_t p = tail.rfind(recordEnd);
    if (p != std::string::npos) {
        at.pos = base + static_cast<off_t>(after_line_end(tail, p + recordEnd.size(), n));
        return true;
    }
    p = tail.rfind(opening);
    if (p != std::string::npos) {
        at.pos = base + static_cast<off_t>(after_line_end(tail, p + opening.size(), n));
        return true;
    }
    // A header cut short by a crash (the first record was being written):
    // the file starts over.
    if (base == 0) {
        std::string bare;
        for (char c : tail)
            if (c != '\r') bare.push_back(c);
        const std::string header = "<?xml version=\"1.0\"?>\n" + opening + "\n";
        if (header.compare(0, bare.size(), bare) == 0) {
            at.pos = 0;
            at.header = true;
            return true;
        }
    }
    // Nothing of ours in reach: keep the content and close the file after it.
    at.pos = size;
    at.newline = n > 0 && tail[n - 1] != '\n';
    return true;
}

}  // namespace

int VLXmlLog_append(const char* path, const char* root, const char* recordEnd,
                    const char* text, size_t length, const char* module, const char* function) {
    if (!path || !*path || !root || !recordEnd) return 0;
    int fd = FileModes_openFd(path, O_RDWR | O_CREAT, FILEMODE_LOG);
    if (fd < 0) return 0;

    const std::string opening = std::string("<") + root + ">";
    const std::string closing = std::string("</") + root + ">";
    int ok = 1;
    struct stat st {};
    Insert at;
    if (fstat(fd, &st) != 0) {
        ok = -1;
    } else if (st.st_size == 0) {
        at.header = true;
    } else {
        switch (find_closing(fd, st.st_size, kTailWindow, closing, at)) {
        case Tail::Closed:
        case Tail::Blank:
            break;
        case Tail::Unreadable:
            ok = -1;
            break;
        case Tail::Missing:
            if (!find_repair_point(fd, st.st_size, recordEnd, opening, at)) {
                ok = -1;
            } else {
                CVLog_error(module, function, "closing tag missing in '%s', repaired", path);
            }
            break;
        }
    }

    if (ok == 1) {
        std::string out;
        out.reserve(length + 64);
        if (at.header) out.append("<?xml version=\"1.0\"?>\n").append(opening).append("\n");
        if (at.newline) out.push_back('\n');
        if (text) out.append(text, length);
        out.append(closing).append("\n");
        off_t end = at.pos + static_cast<off_t>(out.size());
        if (!write_at(fd, out, at.pos) || ftruncate(fd, end) != 0) ok = -1;
    }
    int err = 0;
    if (ok != 1) {
        err = errno;
        CVLog_error(module, function, "update of '%s' failed: %s", path, strerror(err));
    }
    if (close(fd) != 0 && ok == 1) {
        err = errno;
        CVLog_error(module, function, "close of '%s' failed: %s", path, strerror(err));
        ok = -1;
    }
    if (ok != 1) errno = err;  // for the caller's report
    return ok == 1 ? 1 : -1;
}

namespace {

void append_ref(std::string& out, unsigned value) {
    char ref[16];
    snprintf(ref, sizeof ref, "&#%u;", value);
    out.append(ref);
}

// Length of the valid UTF-8 sequence at s (of which only XML characters count),
// or 0 when the byte there does not start one.
size_t utf8_sequence(const unsigned char* s) {
    unsigned c = s[0];
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(s[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;  // no overlongs, no surrogates
        if (s[1] < lo || s[1] > hi || !cont(s[2])) return 0;
        if (c == 0xEF && s[1] == 0xBF && (s[2] == 0xBE || s[2] == 0xBF)) return 0;  // U+FFFE, U+FFFF
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        if (s[1] < lo || s[1] > hi || !cont(s[2]) || !cont(s[3])) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

void VLXmlLog_escapeTo(std::string& out, const char* text) {
    if (!text) return;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        unsigned c = *s;
        if (c < 0x80) {
            switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '\t': case '\n': case '\r': append_ref(out, c); break;
            default:
                if (c < 32) {
                    out.push_back('\\');
                    out.append(std::to_string(c));
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++s;
            continue;
        }
        // The NUL terminator fails every continuation test, so the look-ahead
        // never passes the end of the text.
        size_t n = utf8_sequence(s);
        if (n == 0) {
            append_ref(out, c);
            ++s;
        } else {
            out.append(reinterpret_cast<const char*>(s), n);
            s += n;
        }
    }
}

std::string VLXmlLog_escape(const char* text) {
    std::string out;
    VLXmlLog_escapeTo(out, text);
    return out;
}

std::string VLXmlLog_calendarTime(time_t t) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return std::string();
    char buf[64];
    snprintf(buf, sizeof buf, "%s %s %2d %.2d:%.2d:%.2d %d", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return buf;
}

void VLXmlLog_noteResult(VLXmlLogHealth* health, int result, int err, const char* what, const char* path) {
    if (!health) return;
    if (result == 1) {
        health->failing.store(false, std::memory_order_relaxed);
        return;
    }
    if (health->failing.exchange(true, std::memory_order_relaxed)) return;
    std::string text = std::string(what ? what : "log") + " '" + (path ? path : "") +
                       "' cannot be written; its records are lost until it can";
    report_event(vl_app ? CVApp_name(vl_app) : nullptr, text.c_str(), err, EVENT_TYPE_ERROR);
}
