// Reads the engine's alert log ("alert.xml": a root element holding one
// "alert" element per refused request) piece by piece, as it is read from
// disk, and collects the records into batches the alert list takes in.
//
// A record's nine fields are the texts of its child elements of those
// names, entities decoded; a missing field is empty, a second element of
// the same name and elements of any other name are passed over, as are the
// root's children that are no "alert". Whatever name the root has, its
// "alert" children are the records.
//
// The parser never needs the whole file: a file the engine is appending to,
// or one cut short by a crash, is a well-formed beginning whose complete
// records are all delivered (complete() stays false). A damaged file
// delivers the records before the damage, and error() says where it is.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum AlertField : int {
    ALERT_DATE_TIME,
    ALERT_MSG,
    ALERT_IP,
    ALERT_REQUEST,
    ALERT_ACTION,
    ALERT_REQUEST_URI,
    ALERT_METHOD,
    ALERT_STATUS_CODE,
    ALERT_CONTENT_TYPE,
    ALERT_FIELDS
};

// The element name of a field ("date-time", ...).
const char* AlertField_name(int field);

// Records packed in one text: field f of record r is
// text[bounds[r * ALERT_FIELDS + f], bounds[r * ALERT_FIELDS + f + 1]).
struct AlertRecords {
    std::string text;
    std::vector<uint32_t> bounds{0};

    size_t size() const { return (bounds.size() - 1) / ALERT_FIELDS; }
    std::string_view field(size_t record, int f) const {
        const size_t i = record * ALERT_FIELDS + f;
        return std::string_view(text).substr(bounds[i], bounds[i + 1] - bounds[i]);
    }
    void add(const std::string* fields);
};

// The date and the time a record's 24-character time stamp shows:
// "Mon Jan  1 12:00:00 2024" gives "Mon Jan  1 2024" (characters 1 to 11
// and 21 on) and "12:00:00" (8 characters from the 12th); a part that
// starts beyond a shorter text is empty.
std::string AlertLog_datePart(std::string_view dateTime);
std::string AlertLog_timePart(std::string_view dateTime);

class AlertLogParser {
public:
    // The first skip records are read but not delivered (a second reading
    // of a file whose beginning was delivered already).
    explicit AlertLogParser(size_t skip = 0);
    ~AlertLogParser();
    AlertLogParser(const AlertLogParser&) = delete;
    AlertLogParser& operator=(const AlertLogParser&) = delete;

    // Parses the next piece of the file, adding the records it completes to
    // out. False once the text is not well-formed (error() says where);
    // nothing after that point is read.
    bool feed(const char* data, size_t size, AlertRecords& out);
    // The root element was closed: the file is whole.
    bool complete() const;
    // Records completed so far, the skipped ones included.
    size_t records() const;
    // "line L, column C: reason" of the damage; empty while there is none.
    const std::string& error() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};
