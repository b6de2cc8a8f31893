#include "HTMLReflect.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "CVLog.h"
#include "CVMemory.h"
#include "HTMLFormData.h"
#include "VLCommon.h"
#include "VLRandom.h"

namespace {

const char* const kModule = "HTMLReflect";

// What a value, where a page shows it verbatim, can do: write markup (it
// holds "<", ">" or a quote), only end an unquoted attribute (a blank), or
// neither.
enum Reach { NONE, BLANKS, MARKUP };
Reach reach(std::string_view v) {
    static const struct Table {
        unsigned char of[256] = {};
        Table() {
            for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) of[c] = BLANKS;
            for (unsigned char c : {'<', '>', '"', '\''}) of[c] = MARKUP;
        }
    } table;
    unsigned char most = NONE;
    for (char c : v) most = std::max(most, table.of[static_cast<unsigned char>(c)]);
    return static_cast<Reach>(most);
}

bool follows(std::string_view v) { return reach(v) != NONE; }

// Browsers drop ASCII tabs and line breaks anywhere in a URL.
std::string without_controls(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (char c : v)
        if (!VLCommon_urlInnerByte(c)) out.push_back(c);
    return out;
}

// ---- values as a URL reader reads them ----

// Where a reader stops reading a URL from text: a quote, ")" or ";" (style
// and refresh readers), "#" (the fragment), a blank (written as "+" in the
// read text), a form feed, ">" or NUL.
const char kReaderStops[] = {'\0', '"', '\'', ')', ';', '#', '+', '\f', '>'};

// What a byte of the read text is to a URL reader: one it may begin a URL
// right after (the start of a value, a quote, "(", "=", ",", ";", a blank
// or another byte it drops, ">"), one it stops before, or both. A word of
// the index ends after either.
enum : uint8_t { START_AFTER = 1, STOP = 2 };
const struct ByteClass {
    uint8_t of[256] = {};
    ByteClass() {
        for (unsigned c = 0; c <= 0x20; ++c) of[c] |= START_AFTER;
        for (unsigned char c : {'"', '\'', '(', '=', ',', ';', '+', '>'}) of[c] |= START_AFTER;
        for (char c : kReaderStops) of[static_cast<unsigned char>(c)] |= STOP;
    }
    bool startsAfter(char c) const { return of[static_cast<unsigned char>(c)] & START_AFTER; }
    bool cuts(char c) const { return of[static_cast<unsigned char>(c)] != 0; }
} kBytes;

// A text as the index holds it: without the bytes a URL reader drops (and
// the quotes a style or refresh reader drops before it), a blank as "+", so
// that one form stands for a "+" read as a blank and as itself. breaks:
// tabs and line breaks inside read as a blank (a URL may begin after one)
// instead of being left out (one that goes on across them).
std::string as_read(std::string_view v, bool breaks = false) {
    v = VLCommon_urlTrimmed(v);
    while (!v.empty() && (v.front() == '"' || v.front() == '\'' || VLCommon_urlEdgeByte(v.front()))) v.remove_prefix(1);
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        if (VLCommon_urlInnerByte(c)) {
            if (breaks) out.push_back('+');
            continue;
        }
        out.push_back(c == ' ' ? '+' : c);
    }
    return out;
}

// "\" read as "/" and dot segments removed from the path, a leading ".."
// kept: the text a resolved URL leaves of a value.
std::string dot_free(std::string_view v) {
    const size_t end = std::min(v.find_first_of("?#"), v.size());
    std::string path(v.substr(0, end));
    for (char& c : path)
        if (c == '\\') c = '/';
    std::vector<std::string_view> kept;
    std::string_view rest = path;
    while (true) {
        const size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (seg == "..") {
            if (!kept.empty() && kept.back() != ".." && !(kept.size() == 1 && kept.back().empty()))
                kept.pop_back();
            else
                kept.push_back(seg);
            if (last) kept.emplace_back();
        } else if (seg == ".") {
            if (last) kept.emplace_back();
        } else {
            kept.push_back(seg);
        }
        if (last) break;
        rest.remove_prefix(slash + 1);
    }
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out.push_back('/');
        out.append(kept[i]);
    }
    out.append(v.substr(end));
    return out;
}

bool has_escape(std::string_view v) {
    for (size_t i = v.find('%'); i != std::string_view::npos && i + 2 < v.size(); i = v.find('%', i + 1))
        if (isxdigit(static_cast<unsigned char>(v[i + 1])) && isxdigit(static_cast<unsigned char>(v[i + 2])))
            return true;
    return false;
}

// Appends to read each way a value may be read, once each, each followed
// by a NUL; decoded is the value as the web server decodes it. False, and
// read as it was, when they would take read past its bound.
bool add_reads(std::string& read, const std::string& decoded) {
    std::string forms[4];
    size_t n = 0;
    forms[n++] = decoded;
    if (decoded.find('&') != std::string::npos) {
        std::string refs = VLCommon_referencesDecoded(decoded);
        if (refs != decoded) forms[n++] = std::move(refs);
    }
    for (size_t i = 0, count = n; i < count; ++i)
        if (has_escape(forms[i])) forms[n++] = VLCommon_percentDecoded(forms[i], false);
    std::string out[12];
    size_t m = 0, bytes = 0;
    auto put = [&](std::string t) {
        if (t.empty()) return;
        for (size_t i = 0; i < m; ++i)
            if (out[i] == t) return;
        bytes += t.size() + 1;
        out[m++] = std::move(t);
    };
    for (size_t i = 0; i < n; ++i) {
        std::string t = as_read(forms[i]);
        if (t.find('\\') != std::string::npos || t.find('.') != std::string::npos) put(dot_free(t));
        const bool breaks = std::find_if(forms[i].begin(), forms[i].end(), VLCommon_urlInnerByte) != forms[i].end();
        put(std::move(t));
        if (breaks) put(as_read(forms[i], true));
    }
    if (read.size() + bytes > HTMLREFLECT_MAX_READ_BYTES) return false;
    for (size_t i = 0; i < m; ++i) {
        read.append(out[i]);
        read.push_back('\0');
    }
    return true;
}

// ---- the suffix array (induced sorting) ----

template <typename Text>
void induced_sort(const Text& s, size_t n, uint32_t upper, std::vector<uint32_t>& sa);

// Sorts the suffixes of s[0..n) (symbols 0..upper) into sa.
template <typename Text>
void suffix_sort(const Text& s, size_t n, uint32_t upper, std::vector<uint32_t>& sa) {
    sa.assign(n, 0);
    if (n < 2) return;
    if (n == 2) {
        const bool first = s[0] < s[1];
        sa[0] = first ? 0 : 1;
        sa[1] = first ? 1 : 0;
        return;
    }
    induced_sort(s, n, upper, sa);
}

template <typename Text>
void induced_sort(const Text& s, size_t n, uint32_t upper, std::vector<uint32_t>& sa) {
    constexpr uint32_t kNone = UINT32_MAX;
    // S-type (true): the suffix is smaller than the one after it.
    std::vector<uint8_t> ls(n, 0);
    for (size_t i = n - 1; i-- > 0;)
        ls[i] = s[i] == s[i + 1] ? ls[i + 1] : s[i] < s[i + 1];
    std::vector<uint32_t> sum_l(upper + 1, 0), sum_s(upper + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!ls[i])
            ++sum_s[s[i]];
        else
            ++sum_l[s[i] + 1];
    }
    for (uint32_t i = 0; i <= upper; ++i) {
        sum_s[i] += sum_l[i];
        if (i < upper) sum_l[i + 1] += sum_s[i];
    }
    std::vector<uint32_t> buf(upper + 1);
    auto induce = [&](const std::vector<uint32_t>& lms) {
        std::fill(sa.begin(), sa.end(), kNone);
        std::copy(sum_s.begin(), sum_s.end(), buf.begin());
        for (uint32_t d : lms)
            if (d != n) sa[buf[s[d]]++] = d;
        std::copy(sum_l.begin(), sum_l.end(), buf.begin());
        sa[buf[s[n - 1]]++] = static_cast<uint32_t>(n - 1);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = sa[i];
            if (v != kNone && v >= 1 && !ls[v - 1]) sa[buf[s[v - 1]]++] = v - 1;
        }
        std::copy(sum_l.begin(), sum_l.end(), buf.begin());
        for (size_t i = n; i-- > 0;) {
            const uint32_t v = sa[i];
            if (v != kNone && v >= 1 && ls[v - 1]) sa[--buf[s[v - 1] + 1]] = v - 1;
        }
    };
    std::vector<uint32_t> lms_map(n + 1, kNone);
    uint32_t m = 0;
    for (size_t i = 1; i < n; ++i)
        if (!ls[i - 1] && ls[i]) lms_map[i] = m++;
    std::vector<uint32_t> lms;
    lms.reserve(m);
    for (size_t i = 1; i < n; ++i)
        if (!ls[i - 1] && ls[i]) lms.push_back(static_cast<uint32_t>(i));
    induce(lms);
    if (m == 0) return;
    std::vector<uint32_t> sorted;
    sorted.reserve(m);
    for (uint32_t v : sa)
        if (lms_map[v] != kNone) sorted.push_back(v);
    // Names the LMS substrings in order; equal ones share a name.
    std::vector<uint32_t> rec(m);
    uint32_t rec_upper = 0;
    rec[lms_map[sorted[0]]] = 0;
    for (uint32_t i = 1; i < m; ++i) {
        size_t l = sorted[i - 1], r = sorted[i];
        const size_t end_l = lms_map[l] + 1 < m ? lms[lms_map[l] + 1] : n;
        const size_t end_r = lms_map[r] + 1 < m ? lms[lms_map[r] + 1] : n;
        bool same = true;
        if (end_l - l != end_r - r) {
            same = false;
        } else {
            while (l < end_l && s[l] == s[r]) {
                ++l;
                ++r;
            }
            if (l == n || s[l] != s[r]) same = false;
        }
        if (!same) ++rec_upper;
        rec[lms_map[sorted[i]]] = rec_upper;
    }
    std::vector<uint32_t> rec_sa;
    suffix_sort(rec, m, rec_upper, rec_sa);
    for (uint32_t i = 0; i < m; ++i) sorted[i] = lms[rec_sa[i]];
    induce(sorted);
}

struct Bytes {
    std::string_view text;
    uint32_t operator[](size_t i) const { return static_cast<unsigned char>(text[i]); }
};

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
        std::string_view t = VLCommon_urlTrimmed(v);
        if (t.size() != v.size()) v = std::string(t);
    }
    const auto by_length = [](const std::string& a, const std::string& b) { return shorter(a, b); };
    std::sort(c.values.begin(), c.values.end(), by_length);
    c.values.erase(std::unique(c.values.begin(), c.values.end()), c.values.end());
    if (!c.values.empty() && c.values.front().empty()) c.values.erase(c.values.begin());
    if (c.values.size() > HTMLREFLECT_MAX_VALUES) r->everything = true;
    if (r->everything) return;

    // Values that can write markup are all followed; those that can only
    // end an unquoted attribute (blanks) while there is room.
    size_t bytes = 0;
    auto follow = [&](const std::string& v, bool must) {
        if (reach(v) != (must ? MARKUP : BLANKS)) return;
        if (r->markup.size() >= HTMLREFLECT_MAX_MARKUP || bytes + v.size() > HTMLREFLECT_MAX_MARKUP_BYTES) {
            if (must) r->everything = true;
            return;
        }
        bytes += v.size();
        r->markup.push_back({v, borders(v)});
        r->starts[static_cast<unsigned char>(v[0])] = true;
    };
    for (bool must : {true, false}) {
        for (const std::string& v : c.values) follow(v, must);
        for (const std::string& v : c.markupOnly) follow(v, must);
    }
    if (r->everything) {
        r->markup.clear();
        return;
    }
    // Values longer than the bound as carried are not read at all; the
    // bound holds before a value's readings are added.
    size_t carried = 1;
    for (const std::string& v : c.values) carried += v.size() + 1;
    r->unread = carried > HTMLREFLECT_MAX_READ_BYTES;
    if (!r->unread && !c.values.empty()) {
        r->read.reserve(carried);
        r->read.push_back('\0');
        for (size_t i = 0; i < c.values.size() && !r->unread; ++i) r->unread = !add_reads(r->read, c.values[i]);
    }
    if (r->unread || r->read.size() < 2) std::string().swap(r->read);
    // A page shows a value as a URL the way the engine learns one: its
    // references decoded, tabs and line breaks dropped, blanks at its ends
    // trimmed; compared whole in those forms too.
    std::vector<std::string> forms;
    for (const std::string& v : c.values) {
        if (v.find_first_of("&\t\n\r") == std::string::npos) continue;
        std::string plain = without_controls(v);
        std::string read = VLCommon_referencesDecoded(plain);
        for (std::string* form : {&plain, &read}) {
            std::string_view t = VLCommon_urlTrimmed(*form);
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
        r->large = query.size() + body.size() >= HTMLREFLECT_TRIM_BYTES;
        build(r, c);
        if (r->values.empty() && r->markup.empty() && !r->everything && !r->unread) {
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

HTMLReflect::~HTMLReflect() {
    // A large form's values, readings and index, freed, would stay with the
    // thread's allocator arena (also when they were too long to be read).
    if (large) {
        std::string().swap(read);
        index.reset();
        CVMemory_giveBack();
    }
}

std::shared_ptr<const HTMLReflect> HTMLReflect_share(const char* query, const char* body, size_t bodyLength,
                                                     const char* boundary, const char* path) {
    HTMLReflect* r = HTMLReflect_new(query ? query : "", body ? std::string_view(body, bodyLength) : std::string_view(),
                                     boundary ? boundary : "", path ? path : "");
    if (!r) return nullptr;
    try {
        return std::shared_ptr<const HTMLReflect>(r);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the pointer frees the record when it cannot take it
    }
}

bool HTMLReflect_isValue(const HTMLReflect* r, std::string_view text) {
    if (!r) return false;
    auto found = [r](std::string_view t) {
        t = VLCommon_urlTrimmed(t);
        if (t.empty()) return false;
        auto it = std::lower_bound(r->values.begin(), r->values.end(), t, shorter);
        return it != r->values.end() && *it == t;
    };
    if (found(text)) return true;
    if (std::find_if(text.begin(), text.end(), VLCommon_urlInnerByte) == text.end()) return false;
    try {
        return found(without_controls(text));
    } catch (const std::bad_alloc&) {
        return true;  // cannot tell: taken as the request's, which teaches nothing
    }
}

std::vector<uint32_t> HTMLReflect_suffixArray(std::string_view text) {
    std::vector<uint32_t> sa;
    if (text.size() >= UINT32_MAX) return sa;
    suffix_sort(Bytes{text}, text.size(), 255, sa);
    return sa;
}

// ---- the index: the read text as words ----
//
// A reader may begin a URL at an anchor: a "/", or the byte after one it
// begins a URL after. The text is cut into words before every "/" and after
// every byte a reader begins or stops a URL at (kBytes). A word then holds
// a "/" only first and such a byte only last, so a text that begins at an
// anchor covers whole words and a beginning of the next: whole words are
// found in a hash table of the text's distinct words, which answers most
// comparisons (a word the text lacks), and the rest in a sorted array of
// the anchors. A word that ends before a "/" is told apart by that "/" (its
// key): no key then begins another, so the suffixes at word starts sort as
// their sequences of word ranks do, which is sorted with one symbol a word.

struct HTMLReflectWord {
    uint32_t at, length;  // its first place in the read text
    uint32_t hash;
    bool slash;           // ends before a "/"
    bool anchored;        // begins at an anchor somewhere
};

struct HTMLReflectIndex {
    std::vector<HTMLReflectWord> words;  // distinct
    std::vector<uint32_t> table;         // 1 + a word's number; 0 for none
    size_t count = 0;                    // words in the text
    bool collided = false;               // a look-up walked too far: nothing can be told
    std::once_flag sortedOnce, suffixesOnce;
    std::atomic<size_t> searched{0};     // bytes plain searches went through
    std::vector<uint32_t> sorted;        // the distinct words in key order
    std::vector<uint32_t> suffixes;      // the anchors, in the order of the text from there
    bool unsorted = false;               // they could not be: nothing can be told
};

namespace {

using Word = HTMLReflectWord;
using Index = HTMLReflectIndex;

bool anchor_at(std::string_view t, size_t i) { return t[i] == '/' || kBytes.startsAfter(t[i - 1]); }

// Calls each(at, length, slash) for every word of t from position first on
// (a NUL comes before it); a last word without a cut byte after it is cut
// only when whole (t is a query, and what follows it is unknown).
template <typename Each>
void cut_words(std::string_view t, size_t first, bool whole, Each&& each) {
    size_t start = first;
    for (size_t i = first + 1; i < t.size(); ++i) {
        const bool cut = kBytes.cuts(t[i - 1]);
        if (t[i] != '/' && !cut) continue;
        if (!each(start, i - start, !cut)) return;
        start = i;
    }
    if (start < t.size() && (whole || kBytes.cuts(t.back()))) each(start, t.size() - start, false);
}

uint64_t mix(uint64_t a, uint64_t b) {
    const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

// Keyed per process, so that a request cannot choose words that collide.
uint32_t word_hash(std::string_view w, bool slash) {
    static const uint64_t seed = [] {
        uint64_t s = 0;
        VLRandom_bytes(&s, sizeof s);
        return s | 1;
    }();
    constexpr uint64_t k1 = 0xA0761D6478BD642Full, k2 = 0xE7037ED1A0B428DBull;
    uint64_t h = seed ^ w.size() ^ (slash ? k2 : 0);
    const char* p = w.data();
    size_t n = w.size();
    uint64_t a = 0, b = 0;
    for (; n > 16; p += 16, n -= 16) {
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + 8, 8);
        h = mix(a ^ k1 ^ h, b ^ k2 ^ seed);
    }
    a = b = 0;
    std::memcpy(&a, p, std::min<size_t>(n, 8));
    if (n > 8) std::memcpy(&b, p + 8, n - 8);
    h = mix(a ^ k1 ^ h, b ^ k2 ^ seed);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// A look-up that walks further than this cannot tell: the text was made to
// collide (or memory is short), and every URL counts as the request's.
constexpr size_t kMaxProbes = 128;
constexpr int64_t kNoWord = -1, kCannotTell = -2;

// Whether n bytes at a and b are alike; words are mostly short.
bool same(const char* a, const char* b, size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Whether word is w, its bytes and the "/" it ends before.
bool is_word(std::string_view text, const Word& word, std::string_view w, bool slash) {
    return word.length == w.size() && word.slash == slash && same(text.data() + word.at, w.data(), w.size());
}

// The number of the word w of text, kNoWord, or kCannotTell; slot: where
// the walk ended (where a new word goes).
int64_t find_word(const Index& ix, std::string_view text, std::string_view w, bool slash, uint32_t hash,
                  size_t* slot = nullptr) {
    const size_t mask = ix.table.size() - 1;
    size_t i = hash & mask;
    for (size_t probes = 0; probes < kMaxProbes; ++probes, i = (i + 1) & mask) {
        const uint32_t n = ix.table[i];
        if (!n) {
            if (slot) *slot = i;
            return kNoWord;
        }
        const Word& word = ix.words[n - 1];
        if (word.hash == hash && is_word(text, word, w, slash)) return n - 1;
    }
    return kCannotTell;
}

void grow(Index& ix) {
    std::vector<uint32_t> table(ix.table.empty() ? 1024 : ix.table.size() * 2, 0);
    const size_t mask = table.size() - 1;
    for (size_t n = 0; n < ix.words.size(); ++n) {
        size_t i = ix.words[n].hash & mask;
        while (table[i]) i = (i + 1) & mask;
        table[i] = static_cast<uint32_t>(n + 1);
    }
    ix.table = std::move(table);
}

std::unique_ptr<Index> make_words(std::string_view text) {
    auto ix = std::make_unique<Index>();
    grow(*ix);
    int64_t last = -1;  // the word before: a repeat is found without a look-up
    cut_words(text, 1, true, [&](size_t at, size_t length, bool slash) {
        const std::string_view w = text.substr(at, length);
        const bool anchored = anchor_at(text, at);
        ++ix->count;
        if (last >= 0 && is_word(text, ix->words[last], w, slash)) {
            ix->words[last].anchored |= anchored;
            return true;
        }
        if (2 * (ix->words.size() + 1) > ix->table.size()) grow(*ix);
        const uint32_t hash = word_hash(w, slash);
        size_t slot = 0;
        last = find_word(*ix, text, w, slash, hash, &slot);
        if (last == kCannotTell) {
            ix->collided = true;
            return false;
        }
        if (last >= 0) {
            ix->words[last].anchored |= anchored;
            return true;
        }
        ix->words.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(length), hash, slash, anchored});
        ix->table[slot] = static_cast<uint32_t>(ix->words.size());
        last = static_cast<int64_t>(ix->words.size() - 1);
        return true;
    });
    return ix;
}

// Two keys (a word, and the "/" it ends before when slash) in byte order.
int compare_keys(std::string_view a, bool aSlash, std::string_view b, bool bSlash) {
    const size_t n = std::min(a.size(), b.size());
    if (int c = a.substr(0, n).compare(b.substr(0, n))) return c;
    auto at = [](std::string_view t, bool slash, size_t i) {
        return i < t.size() ? static_cast<unsigned char>(t[i]) : i == t.size() && slash ? '/' : -1;
    };
    for (size_t i = n;; ++i) {
        const int x = at(a, aSlash, i), y = at(b, bSlash, i);
        if (x != y) return x < y ? -1 : 1;
        if (x < 0) return 0;
    }
}

std::string_view bytes_of(std::string_view read, const Word& w) { return read.substr(w.at, w.length); }

void sort_words(std::string_view read, Index& ix) {
    std::vector<uint32_t> order(ix.words.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const Word &wa = ix.words[a], &wb = ix.words[b];
        return compare_keys(bytes_of(read, wa), wa.slash, bytes_of(read, wb), wb.slash) < 0;
    });
    ix.sorted = std::move(order);
}

// The anchors sorted: the text as a sequence of word ranks, suffix sorted,
// word starts at anchors kept.
void sort_suffixes(std::string_view read, Index& ix) {
    std::vector<uint32_t> rank(ix.words.size());
    for (size_t i = 0; i < ix.sorted.size(); ++i) rank[ix.sorted[i]] = static_cast<uint32_t>(i);
    std::vector<uint32_t> ranks, starts;
    ranks.reserve(ix.count);
    starts.reserve(ix.count);
    bool found = true;
    int64_t n = -1;
    cut_words(read, 1, true, [&](size_t at, size_t length, bool slash) {
        const std::string_view w = read.substr(at, length);
        if (n < 0 || !is_word(read, ix.words[n], w, slash)) n = find_word(ix, read, w, slash, word_hash(w, slash));
        found = n >= 0;
        if (found) ranks.push_back(rank[n]);
        starts.push_back(static_cast<uint32_t>(at));
        return found;
    });
    if (!found) {
        ix.unsorted = true;
        return;
    }
    std::vector<uint32_t>().swap(rank);
    std::vector<uint32_t> sa;
    suffix_sort(ranks, ranks.size(), static_cast<uint32_t>(ix.words.size()), sa);
    std::vector<uint32_t>().swap(ranks);
    size_t kept = 0;
    for (uint32_t w : sa)
        if (anchor_at(read, starts[w])) sa[kept++] = starts[w];
    sa.resize(kept);
    sa.shrink_to_fit();
    ix.suffixes = std::move(sa);
}

constexpr size_t kSearchRounds = 8;

// Whether text lies at an anchor of read, by a plain search; spent: the
// bytes it went through.
bool search(std::string_view read, std::string_view text, size_t* spent) {
    size_t from = 1;
    while (from < read.size()) {
        const void* hit = memmem(read.data() + from, read.size() - from, text.data(), text.size());
        if (!hit) break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - read.data());
        *spent += at - from + 1 + text.size();
        if (anchor_at(read, at)) return true;
        from = at + 1;
    }
    *spent += read.size() - std::min(from, read.size());
    return false;
}

Index& index_of(const HTMLReflect* r) {
    std::call_once(r->indexOnce, [r] { r->index = make_words(r->read); });
    return *r->index;
}

// Whether a reader could begin reading text at an anchor of the read text.
bool at_anchor(const HTMLReflect* r, std::string_view text) {
    if (text.empty()) return false;
    const std::string_view read = r->read;
    Index& ix = index_of(r);
    if (ix.collided) return true;
    // Every whole word of text must be one of read's, its first at an anchor.
    size_t whole = 0, end = 0;
    int64_t n = 0;
    cut_words(text, 0, false, [&](size_t at, size_t length, bool slash) {
        const std::string_view w = text.substr(at, length);
        n = find_word(ix, read, w, slash, word_hash(w, slash));
        if (n >= 0 && at == 0 && !ix.words[n].anchored) n = kNoWord;
        ++whole;
        end = at + length;
        return n >= 0;
    });
    if (n == kCannotTell) return true;
    if (n == kNoWord) return false;
    if (whole == 1 && end == text.size()) return true;
    std::call_once(ix.sortedOnce, sort_words, read, std::ref(ix));
    if (end < text.size()) {
        // Its last word, partial, must begin one of read's words.
        const std::string_view part = text.substr(end);
        auto it = std::lower_bound(ix.sorted.begin(), ix.sorted.end(), part, [&](uint32_t w, std::string_view t) {
            return compare_keys(bytes_of(read, ix.words[w]), ix.words[w].slash, t, false) < 0;
        });
        if (it == ix.sorted.end() || ix.words[*it].length < part.size() ||
            read.substr(ix.words[*it].at, part.size()) != part)
            return false;
        if (whole == 0 && text[0] == '/') return true;  // within one word, begun at a "/": an anchor
    }
    // Few comparisons come this far (mostly URLs the values do hold): a plain
    // search answers them until it has read the text a few times over, and
    // only then are the anchors sorted.
    if (ix.searched.load(std::memory_order_relaxed) < kSearchRounds * read.size()) {
        size_t spent = 0;
        const bool found = search(read, text, &spent);
        ix.searched.fetch_add(spent, std::memory_order_relaxed);
        return found;
    }
    std::call_once(ix.suffixesOnce, sort_suffixes, read, std::ref(ix));
    if (ix.unsorted) return true;
    auto it = std::lower_bound(ix.suffixes.begin(), ix.suffixes.end(), text, [read](uint32_t at, std::string_view t) {
        return read.substr(at, t.size()) < t;
    });
    return it != ix.suffixes.end() && read.substr(*it, text.size()) == text;
}

}  // namespace

bool HTMLReflect_anchored(const HTMLReflect* r, std::string_view text) {
    return r && !r->read.empty() && at_anchor(r, text);
}

bool HTMLReflect_carries(const HTMLReflect* r, std::string_view written, std::string_view target) {
    if (!r) return false;
    if (r->unread) return true;
    if (r->read.empty()) return false;
    try {
        // The URL as learned lies anywhere inside a value: as sent, or
        // decoded as a value was.
        if (at_anchor(r, target)) return true;
        if (has_escape(target) && at_anchor(r, as_read(VLCommon_percentDecoded(target, false)))) return true;
        // The URL as written lies where a reader may begin a URL, and ends
        // where one stops.
        std::string text = as_read(written);
        if (text.empty()) return false;
        if (text.find('\0') != std::string::npos) return true;  // never learned anyway
        text.push_back('\0');
        for (char stop : kReaderStops) {
            text.back() = stop;
            if (at_anchor(r, text)) return true;
        }
        return false;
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
