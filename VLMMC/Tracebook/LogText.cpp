#include "LogText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTabWidth = 8;
// Large reads, checked for cancellation between them.
constexpr size_t kReadPiece = size_t(4) << 20;

bool continuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

int advance(int column, char c) { return c == '\t' ? (column / kTabWidth + 1) * kTabWidth : column + 1; }

// The end of the line that starts at pos: its LF, or the end of the text.
int64_t lineEnd(std::string_view b, int64_t pos) {
    if (pos >= static_cast<int64_t>(b.size())) return static_cast<int64_t>(b.size());
    const void* lf = memchr(b.data() + pos, '\n', b.size() - static_cast<size_t>(pos));
    return lf ? static_cast<const char*>(lf) - b.data() : static_cast<int64_t>(b.size());
}

// The line's characters end before a CR that precedes its LF.
int64_t visibleEnd(std::string_view b, int64_t start, int64_t end) {
    if (end < static_cast<int64_t>(b.size()) && end > start && b[static_cast<size_t>(end - 1)] == '\r') return end - 1;
    return end;
}

// Appends the row starts of a line wider than columns (the first row's
// start is already there).
void cutLine(std::string_view b, int64_t start, int64_t end, int columns, std::vector<int64_t>& rows) {
    int column = 0;
    for (int64_t p = start; p < end; ++p) {
        const char c = b[static_cast<size_t>(p)];
        if (continuationByte(static_cast<unsigned char>(c))) continue;
        const int next = advance(column, c);
        if (next > columns && column > 0) {
            rows.push_back(p);
            column = advance(0, c);
        } else {
            column = next;
        }
    }
}

}  // namespace

void LogText_cut(LogText& text, int columns) {
    std::string_view b = text.bytes();
    text.columns = columns;
    text.rows.clear();
    text.rows.reserve(b.size() / 64 + 1);
    int64_t pos = 0;
    const int64_t size = static_cast<int64_t>(b.size());
    // A text that ends with a line break has an empty last row after it.
    for (;;) {
        text.rows.push_back(pos);
        const int64_t end = lineEnd(b, pos);
        const int64_t visible = visibleEnd(b, pos, end);
        // A line takes no more columns than it has bytes unless a tab
        // widens it, so most lines need no walk.
        if (columns > 0 && visible > pos && (visible - pos > columns || memchr(b.data() + pos, '\t', visible - pos)))
            cutLine(b, pos, visible, columns, text.rows);
        if (end >= size) break;
        pos = end + 1;
    }
}

int LogText_read(const std::string& path, int columns, const std::atomic<bool>* cancel, LogText* text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    LogText result;
    struct stat st {};
    size_t capacity = kReadPiece;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) capacity += static_cast<size_t>(st.st_size);
    result.data = std::make_unique_for_overwrite<char[]>(capacity);
    int rc = 0;
    // Read until the end as it is now: a log being written is shown as far
    // as it has been written.
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            rc = ECANCELED;
            break;
        }
        if (capacity - result.size < kReadPiece) {
            capacity = capacity * 2;
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            memcpy(grown.get(), result.data.get(), result.size);
            result.data = std::move(grown);
        }
        ssize_t n = ::read(fd, result.data.get() + result.size, kReadPiece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) rc = errno;
        if (n <= 0) break;
        result.size += static_cast<size_t>(n);
    }
    close(fd);
    if (rc != 0) return rc;
    LogText_cut(result, columns);
    if (cancel && cancel->load(std::memory_order_relaxed)) return ECANCELED;
    *text = std::move(result);
    return 0;
}

size_t LogText_rowCount(const LogText& text) { return text.rows.size(); }

int64_t LogText_rowStart(const LogText& text, size_t row) { return text.rows[row]; }

int64_t LogText_rowEnd(const LogText& text, size_t row) {
    std::string_view b = text.bytes();
    const int64_t start = text.rows[row];
    if (row + 1 < text.rows.size()) {
        const int64_t next = text.rows[row + 1];
        // A wrapped row runs to the next row; a line's last row stops at
        // its break.
        if (next > start && b[static_cast<size_t>(next - 1)] == '\n') return visibleEnd(b, start, next - 1);
        return next;
    }
    return visibleEnd(b, start, static_cast<int64_t>(b.size()));
}

size_t LogText_rowOf(const LogText& text, int64_t pos) {
    auto it = std::upper_bound(text.rows.begin(), text.rows.end(), pos);
    return it == text.rows.begin() ? 0 : static_cast<size_t>(it - text.rows.begin() - 1);
}

int LogText_columnOf(const LogText& text, size_t row, int64_t pos) {
    std::string_view b = text.bytes();
    const int64_t end = std::min(pos, LogText_rowEnd(text, row));
    int column = 0;
    for (int64_t p = text.rows[row]; p < end; ++p) {
        const char c = b[static_cast<size_t>(p)];
        if (!continuationByte(static_cast<unsigned char>(c))) column = advance(column, c);
    }
    return column;
}

int64_t LogText_positionAt(const LogText& text, size_t row, int column) {
    std::string_view b = text.bytes();
    const int64_t end = LogText_rowEnd(text, row);
    int at = 0;
    int64_t p = text.rows[row];
    while (p < end && at < column) {
        at = advance(at, b[static_cast<size_t>(p)]);
        ++p;
        while (p < end && continuationByte(static_cast<unsigned char>(b[static_cast<size_t>(p)]))) ++p;
    }
    return p;
}
