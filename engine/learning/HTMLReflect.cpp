#include "HTMLReflect.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "CVLog.h"
#include "HTMLFormData.h"
#include "VLCommon.h"

namespace {

const char* const kModule = "HTMLReflect";

// Browsers drop controls and blanks at both ends of a URL.
std::string_view trimmed(std::string_view v) {
    while (!v.empty() && static_cast<unsigned char>(v.front()) <= ' ') v.remove_prefix(1);
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= ' ') v.remove_suffix(1);
    return v;
}

// Whether a value, where a page shows it verbatim, can write markup or end
// the attribute the page put it in: an element, a quote, a ">" or a blank.
bool follows(std::string_view v) { return v.find_first_of("<>\"' \t\n\f\r") != std::string_view::npos; }

bool url_control(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Browsers drop ASCII tabs and line breaks anywhere in a URL.
std::string without_controls(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (char c : v)
        if (!url_control(c)) out.push_back(c);
    return out;
}

bool shorter(const std::string& a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : std::string_view(a) < b;
}

// Collects what a request carried; gives up (everything) past its bounds.
struct Collector {
    std::vector<std::string> values;
    std::vector<std::string> markupOnly;  // followed, never compared whole (the path)
    bool everything = false;

    void add(std::string value) {
        if (everything || value.empty()) return;
        // Repeated names come more than once: the bound holds before they are merged.
        if (values.size() >= 4 * HTMLREFLECT_MAX_VALUES) {
            everything = true;
            return;
        }
        values.push_back(std::move(value));
    }

    // name=value pairs separated by "&".
    void addPairs(std::string_view text) {
        while (!text.empty() && !everything) {
            size_t end = std::min(text.find('&'), text.size());
            std::string_view pair = text.substr(0, end);
            size_t eq = pair.find('=');
            add(VLCommon_percentDecoded(pair.substr(0, eq), true));
            if (eq != std::string_view::npos) add(VLCommon_percentDecoded(pair.substr(eq + 1), true));
            text.remove_prefix(std::min(end + 1, text.size()));
        }
    }

    // Multipart data by its parts (a file's content is no value a user
    // typed); data that is not framed as expected by its lines, which hold
    // whatever a lenient reader takes from it.
    void addParts(std::string_view body, std::string_view boundary) {
        HTMLFormPairList pairs;
        const char* why = "";
        if (HTMLFormData_parse_multipart(body, boundary, &pairs, &why) == 0) {
            for (HTMLFormPair& p : pairs) {
                add(std::move(p.name));
                if (!p.file) add(std::move(p.value));
            }
            return;
        }
        while (!body.empty() && !everything) {
            size_t end = std::min(body.find('\n'), body.size());
            std::string_view line = body.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            add(std::string(line));
            body.remove_prefix(std::min(end + 1, body.size()));
        }
    }
};

std::vector<uint32_t> borders(const std::string& t) {
    std::vector<uint32_t> b(t.size(), 0);
    uint32_t k = 0;
    for (size_t i = 1; i < t.size(); ++i) {
        while (k > 0 && t[i] != t[k]) k = b[k - 1];
        if (t[i] == t[k]) ++k;
        b[i] = k;
    }
    return b;
}

void build(HTMLReflect* r, Collector& c) {
    r->everything = c.everything;
    for (std::string& v : c.values) {
        std::string_view t = trimmed(v);
        if (t.size() != v.size()) v = std::string(t);
    }
    const auto by_length = [](const std::string& a, const std::string& b) { return shorter(a, b); };
    std::sort(c.values.begin(), c.values.end(), by_length);
    c.values.erase(std::unique(c.values.begin(), c.values.end()), c.values.end());
    if (!c.values.empty() && c.values.front().empty()) c.values.erase(c.values.begin());
    if (c.values.size() > HTMLREFLECT_MAX_VALUES) r->everything = true;
    if (r->everything) return;

    size_t bytes = 0;
    auto follow = [&](const std::string& v) {
        if (!follows(v)) return;
        if (r->markup.size() >= HTMLREFLECT_MAX_MARKUP || bytes + v.size() > HTMLREFLECT_MAX_MARKUP_BYTES) {
            r->everything = true;
            return;
        }
        bytes += v.size();
        r->markup.push_back({v, borders(v)});
        r->starts[static_cast<unsigned char>(v[0])] = true;
    };
    for (const std::string& v : c.values) follow(v);
    for (const std::string& v : c.markupOnly) follow(v);
    if (r->everything) {
        r->markup.clear();
        return;
    }
    // A page shows a value as a URL the way the engine learns one: its
    // references decoded, tabs and line breaks dropped, blanks at its ends
    // trimmed; compared whole in those forms too.
    std::vector<std::string> forms;
    for (const std::string& v : c.values) {
        if (v.find_first_of("&\t\n\r") == std::string::npos) continue;
        std::string plain = without_controls(v);
        std::string read = VLCommon_referencesDecoded(plain);
        for (std::string* form : {&plain, &read}) {
            std::string_view t = trimmed(*form);
            if (!t.empty() && t != v) forms.emplace_back(t);
        }
    }
    if (!forms.empty()) {
        c.values.insert(c.values.end(), std::make_move_iterator(forms.begin()), std::make_move_iterator(forms.end()));
        std::sort(c.values.begin(), c.values.end(), by_length);
        c.values.erase(std::unique(c.values.begin(), c.values.end()), c.values.end());
    }
    r->values = std::move(c.values);
}

}  // namespace

HTMLReflect* HTMLReflect_new(std::string_view query, std::string_view body, std::string_view boundary,
                             std::string_view path) {
    try {
        Collector c;
        c.addPairs(query);
        if (!body.empty()) {
            if (boundary.empty())
                c.addPairs(body);
            else
                c.addParts(body, boundary);
        }
        // Most pages are asked for by a plain path: nothing is made for them.
        if (path.find('%') == std::string_view::npos) {
            if (follows(path)) c.markupOnly.emplace_back(path);
        } else if (std::string decoded = VLCommon_percentDecoded(path, false); follows(decoded)) {
            c.markupOnly.push_back(std::move(decoded));
        }
        if (c.values.empty() && c.markupOnly.empty() && !c.everything) return nullptr;
        HTMLReflect* r = new HTMLReflect();
        build(r, c);
        if (r->values.empty() && r->markup.empty() && !r->everything) {
            delete r;
            return nullptr;
        }
        return r;
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
}

void HTMLReflect_delete(HTMLReflect* r) { delete r; }

bool HTMLReflect_isValue(const HTMLReflect* r, std::string_view text) {
    if (!r) return false;
    auto found = [r](std::string_view t) {
        t = trimmed(t);
        if (t.empty()) return false;
        auto it = std::lower_bound(r->values.begin(), r->values.end(), t, shorter);
        return it != r->values.end() && *it == t;
    };
    if (found(text)) return true;
    if (std::find_if(text.begin(), text.end(), url_control) == text.end()) return false;
    try {
        return found(without_controls(text));
    } catch (const std::bad_alloc&) {
        return true;  // cannot tell: taken as the request's, which teaches nothing
    }
}

void HTMLReflectScan_read(HTMLReflectScan* scan, const HTMLReflect* r, const char* bytes, size_t n, int64_t at) {
    if (!scan || !r || r->markup.empty()) return;
    const size_t count = r->markup.size();
    if (scan->tracks.size() != count) {
        try {
            scan->tracks.assign(count, HTMLReflectScan::Track());
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    if (at > scan->read) {
        for (HTMLReflectScan::Track& t : scan->tracks) t.matched = 0;
        scan->read = at;
    }
    const int64_t end = at + static_cast<int64_t>(n);
    if (end <= scan->read) return;
    size_t live = 0;
    for (const HTMLReflectScan::Track& t : scan->tracks) live += t.matched > 0;
    for (size_t i = static_cast<size_t>(scan->read - at); i < n; ++i) {
        if (live == 0) {
            // Nothing in progress: on to the next byte that starts a value.
            while (i < n && !r->starts[static_cast<unsigned char>(bytes[i])]) ++i;
            if (i == n) break;
        }
        const char c = bytes[i];
        const int64_t pos = at + static_cast<int64_t>(i);
        live = 0;
        for (size_t p = 0; p < count; ++p) {
            const HTMLReflectPattern& pattern = r->markup[p];
            HTMLReflectScan::Track& t = scan->tracks[p];
            uint32_t k = t.matched;
            while (k > 0 && pattern.text[k] != c) k = pattern.border[k - 1];
            if (pattern.text[k] == c) ++k;
            if (k == pattern.text.size()) {
                t.from = pos + 1 - k;
                t.to = pos + 1;
                if (t.from <= scan->watch && scan->watch < t.to) scan->watchHit = true;
                k = pattern.border[k - 1];
            }
            t.matched = k;
            live += k > 0;
        }
    }
    scan->read = end;
}

bool HTMLReflectScan_covers(const HTMLReflectScan* scan, const HTMLReflect* r, int64_t from, int64_t to) {
    if (!scan || !r || from < 0 || to <= from) return false;
    for (const HTMLReflectScan::Track& t : scan->tracks) {
        if (t.matched > 0 && scan->read - t.matched <= from && scan->read >= to) return true;
        if (t.from >= 0 && t.from <= from && t.to >= to) return true;
    }
    return false;
}

void HTMLReflectScan_watch(HTMLReflectScan* scan, int64_t at) {
    if (!scan) return;
    scan->watch = at;
    scan->watchHit = false;
    for (const HTMLReflectScan::Track& t : scan->tracks)
        if (t.from >= 0 && t.from <= at && at < t.to) scan->watchHit = true;
}

bool HTMLReflectScan_watched(const HTMLReflectScan* scan, const HTMLReflect* r) {
    if (!scan || !r || scan->watch < 0) return false;
    return r->everything || scan->watchHit || HTMLReflectScan_covers(scan, r, scan->watch, scan->watch + 1);
}
