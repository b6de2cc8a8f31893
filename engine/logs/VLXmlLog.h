// Shared routines of the engine's two XML logs ("alert.xml", "stats.xml"):
// a file holding one root element whose records are inserted in front of the
// closing root tag, so the file stays well-formed after every append.
#pragma once
#include <atomic>
#include <cstddef>
#include <ctime>
#include <string>

// Appends one record to the file at path. An empty (or blank) file first gets
// the XML declaration and the opening root tag. The record goes in front of
// the closing root tag, found by scanning the file's tail (both "\n" and
// "\r\n" line ends are accepted). When the closing tag is missing (a crash
// mid-write, a hand edit), a partial record after the last complete one
// (recordEnd, e.g. "</alert>") is cut off and the file is closed properly
// again. Returns 1 on success; 0 when the file can be neither opened nor
// created (not logged, errno kept for the caller's message); -1 when reading
// or writing it failed (logged under module/function, errno kept).
int VLXmlLog_append(const char* path, const char* root, const char* recordEnd,
                    const char* text, size_t length, const char* module, const char* function);

// Appends text to out with every character that would break the document
// replaced: "&" "<" ">" as entities, TAB/LF/CR as "&#9;" "&#10;" "&#13;",
// other control characters (not allowed in XML even as references) as a
// backslash and their decimal value, bytes that are not valid UTF-8 as a
// character reference of their Latin-1 reading. Valid UTF-8 passes as is.
// Never fails, so hostile text cannot suppress a record.
void VLXmlLog_escapeTo(std::string& out, const char* text);
std::string VLXmlLog_escape(const char* text);

// The 24-character calendar form of t in local time, e.g.
// "Wed Jun  5 09:04:01 2024", independent of the process locale.
std::string VLXmlLog_calendarTime(time_t t);

// Whether a log file's trouble was reported to the event log: a file that
// cannot be written is reported there once (the activity log may sit on the
// same full disk), and again only after it was written once more.
struct VLXmlLogHealth {
    std::atomic<bool> failing{false};
};
// Notes the result of VLXmlLog_append for the file at path (what names it,
// e.g. "alert log"); err is the errno of a failure.
void VLXmlLog_noteResult(VLXmlLogHealth* health, int result, int err, const char* what, const char* path);
