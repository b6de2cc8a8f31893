/*
 * Turns an alert log's XML into flat records with expat, with the file fed in piece by piece.
 * State's start, end and text handlers track element depth and gather the text of each known field
 * inside every alert element under the root. Each closed alert is appended to the AlertRecords
 * passed to the current feed. The first skip records are counted but not appended, so a reread can
 * resume after the ones already delivered. AlertRecords keeps all field texts in one string, with
 * their end offsets in bounds.
 */
#include "AlertLogParser.h"

#include <cstring>
#include <expat.h>
#include <limits>
#include <stdexcept>

namespace {

const char* const kFieldNames[ALERT_FIELDS] = {"date-time", "alert-msg", "ip",          "request",     "action",
                                                "request-URI", "method", "status-code", "content-type"};

// The byte offset of the character after the first n characters of s.
size_t offsetOfChar(std::string_view s, size_t n) {
    // Counts UTF-8 characters by stepping over continuation bytes (10xxxxxx), stopping at s.size()
    // when n runs past the end; for a two-byte character followed by "1", n = 1 gives 2.
    size_t i = 0;
    while (n > 0 && i < s.size()) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --n;
    }
    return i;
}

// Characters from (counted from 1), at most count of them.
std::string_view mid(std::string_view s, size_t from, size_t count) {
    // from counts from 1, so from 1 starts at byte 0; a from past the end yields an empty view.
    const size_t b = offsetOfChar(s, from - 1);
    const std::string_view rest = s.substr(b);
    return rest.substr(0, offsetOfChar(rest, count));
}

}  // namespace

const char* AlertField_name(int field) { return field >= 0 && field < ALERT_FIELDS ? kFieldNames[field] : ""; }

void AlertRecords::add(const std::string* fields) {
    for (int f = 0; f < ALERT_FIELDS; ++f) {
        // bounds holds 32-bit offsets, so the check comes before the text grows past what uint32_t
        // can hold.
        if (text.size() + fields[f].size() > std::numeric_limits<uint32_t>::max())
            throw std::length_error("alert records too large for one batch");
        text += fields[f];
        // Each record adds ALERT_FIELDS end offsets, one per field, in field order.
        bounds.push_back(static_cast<uint32_t>(text.size()));
    }
}

std::string AlertLog_datePart(std::string_view dateTime) {
    // The date is characters 1 to 11 plus everything from character 21 on; characters 12 to 19 go
    // to AlertLog_timePart.
    std::string out(mid(dateTime, 1, 11));
    out += mid(dateTime, 21, std::string_view::npos);
    return out;
}

std::string AlertLog_timePart(std::string_view dateTime) { return std::string(mid(dateTime, 12, 8)); }

struct AlertLogParser::State {
    XML_Parser parser = nullptr;
    size_t skip = 0;
    size_t records = 0;
    int depth = 0;
    bool inRecord = false;
    bool rootClosed = false;
    int field = -1;   // the field whose text is being read
    int fieldDepth = 0;
    std::string fields[ALERT_FIELDS];
    bool have[ALERT_FIELDS] = {};
    AlertRecords* out = nullptr;
    std::string error;

    static void start(void* data, const XML_Char* name, const XML_Char**) {
        auto* s = static_cast<State*>(data);
        ++s->depth;
        // Only alert elements directly under the root start a record, and each one clears the
        // field texts.
        if (s->depth == 2 && std::strcmp(name, "alert") == 0) {
            s->inRecord = true;
            for (int f = 0; f < ALERT_FIELDS; ++f) {
                s->fields[f].clear();
                s->have[f] = false;
            }
        } else if (s->depth == 3 && s->inRecord) {
            s->field = -1;
            for (int f = 0; f < ALERT_FIELDS; ++f)
                if (std::strcmp(name, kFieldNames[f]) == 0 && !s->have[f]) {
                    s->field = f;
                    s->have[f] = true;
                    s->fieldDepth = 3;
                }
        }
    }

    static void end(void* data, const XML_Char*) {
        auto* s = static_cast<State*>(data);
        // Closing any depth-3 element stops text collection.
        if (s->depth == 3) s->field = -1;
        if (s->depth == 2 && s->inRecord) {
            s->inRecord = false;
            // records counts every closed alert, skipped or not, so the count follows file order;
            // out is null outside feed, and then nothing is appended.
            if (s->records++ >= s->skip && s->out) s->out->add(s->fields);
        }
        // Closing the root is what complete() reports.
        if (s->depth == 1) s->rootClosed = true;
        --s->depth;
    }

    static void text(void* data, const XML_Char* chars, int len) {
        auto* s = static_cast<State*>(data);
        // Text in elements nested inside a field joins that field's text, since their depth stays
        // at or above fieldDepth.
        if (s->inRecord && s->field >= 0 && s->depth >= s->fieldDepth) s->fields[s->field].append(chars, len);
    }
};

AlertLogParser::AlertLogParser(size_t skip) : s_(std::make_unique<State>()) {
    s_->skip = skip;
    s_->parser = XML_ParserCreate(nullptr);
    if (!s_->parser) throw std::bad_alloc();
    XML_SetUserData(s_->parser, s_.get());
    XML_SetElementHandler(s_->parser, &State::start, &State::end);
    XML_SetCharacterDataHandler(s_->parser, &State::text);
}

AlertLogParser::~AlertLogParser() {
    if (s_->parser) XML_ParserFree(s_->parser);
}

bool AlertLogParser::feed(const char* data, size_t size, AlertRecords& out) {
    // After an error the parser stays failed, and every later feed returns false.
    if (!s_->error.empty()) return false;
    s_->out = &out;
    // Expat takes an int length.
    while (size > 0) {
        // Pieces of at most 2^30 bytes keep each length within int.
        const int piece = static_cast<int>(std::min<size_t>(size, 1 << 30));
        if (XML_Parse(s_->parser, data, piece, 0) != XML_STATUS_OK) {
            // Expat's column number starts at 0, so 1 is added.
            s_->error = "line " + std::to_string(XML_GetCurrentLineNumber(s_->parser)) + ", column " +
                        std::to_string(XML_GetCurrentColumnNumber(s_->parser) + 1) + ": " +
                        XML_ErrorString(XML_GetErrorCode(s_->parser));
            s_->out = nullptr;
            return false;
        }
        data += piece;
        size -= static_cast<size_t>(piece);
    }
    s_->out = nullptr;
    return true;
}

bool AlertLogParser::complete() const { return s_->rootClosed; }

size_t AlertLogParser::records() const { return s_->records; }

const std::string& AlertLogParser::error() const { return s_->error; }
