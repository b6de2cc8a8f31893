// An activity log as the viewer shows it: the file's bytes, read whole and
// as far as they are written, cut into visual rows. A row is a line, or a
// piece of a line that is wider than the wrap width; lines break at LF,
// and a CR before the LF belongs to the break. Columns count characters
// (UTF-8 sequences), a tab advancing to the next multiple of eight.
//
// Positions are byte offsets into the text. Reading and cutting run on a
// worker thread; the result is then only read.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct LogText {
    // The file's bytes (never zero-filled first: a large log is touched
    // once, by the read).
    std::unique_ptr<char[]> data;
    size_t size = 0;
    std::string_view bytes() const { return {data.get(), size}; }
    // The offset at which each row starts; the first is 0, also for an
    // empty text.
    std::vector<int64_t> rows;
    // The wrap width in columns; 0: lines are not wrapped.
    int columns = 0;
};

// Reads the whole file at path into text and cuts it into rows of at most
// columns. 0, or the errno of the failing step (ECANCELED when cancel was
// set meanwhile); text is then left as it was.
int LogText_read(const std::string& path, int columns, const std::atomic<bool>* cancel, LogText* text);
// Cuts the text's bytes into rows of at most columns (0: one row per line).
void LogText_cut(LogText& text, int columns);

size_t LogText_rowCount(const LogText& text);
// Where the row's characters start and end (its line break left out).
int64_t LogText_rowStart(const LogText& text, size_t row);
int64_t LogText_rowEnd(const LogText& text, size_t row);
// The row that holds pos (the last row for the end of the text).
size_t LogText_rowOf(const LogText& text, int64_t pos);
// The column at which pos stands in its row; the first character boundary
// of a row at or after a column (the row's end beyond its last character).
int LogText_columnOf(const LogText& text, size_t row, int64_t pos);
int64_t LogText_positionAt(const LogText& text, size_t row, int column);
