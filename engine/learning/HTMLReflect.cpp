#include "HTMLReflect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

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

// What a byte of the read text is to a URL reader: one it may begin a URL
// right after (the start of a value, a quote, "(", "=", ",", ";", a blank
// (written "+" in the read text) or another byte it drops, ">"), one it
// stops before (a quote, ")", ";", "#" (the fragment), a blank or another
// byte it trims from a URL's end, ">"), or both. A backtick is a quote: a
// page script's template literal. A word of the index ends after either.
enum : uint8_t { START_AFTER = 1, STOP = 2 };
const struct ByteClass {
    uint8_t of[256] = {};
    ByteClass() {
        for (unsigned c = 0; c <= 0x20; ++c) of[c] = START_AFTER | STOP;
        for (unsigned char c : {'"', '\'', '`', '(', '=', ',', ';', '+', '>'}) of[c] |= START_AFTER;
        for (unsigned char c : {'"', '\'', '`', ')', ';', '#', '+', '>'}) of[c] |= STOP;
    }
    bool startsAfter(char c) const { return of[static_cast<unsigned char>(c)] & START_AFTER; }
    bool stops(char c) const { return of[static_cast<unsigned char>(c)] & STOP; }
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

std::vector<uint32_t> borders(std::string_view t) {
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

namespace {

// The record of a request whose record could not be made (memory ran
// out): every tag and every URL new to its view counts as the request's.
HTMLReflect& cannot_tell() {
    static HTMLReflect r;
    static const bool made = (r.unread = r.everything = r.unmade = true);
    (void)made;
    return r;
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
        auto r = std::make_unique<HTMLReflect>();
        r->large = query.size() + body.size() >= HTMLREFLECT_TRIM_BYTES;
        build(r.get(), c);
        if (r->values.empty() && r->markup.empty() && !r->everything && !r->unread) return nullptr;
        return r.release();
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        return &cannot_tell();
    }
}

void HTMLReflect_delete(HTMLReflect* r) {
    if (r != &cannot_tell()) delete r;
}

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
    // The record that cannot tell is shared without an owner (no allocation).
    const std::shared_ptr<const HTMLReflect> none(std::shared_ptr<const HTMLReflect>(), &cannot_tell());
    if (!r || r == &cannot_tell()) return r ? none : nullptr;
    try {
        return std::shared_ptr<const HTMLReflect>(r, HTMLReflect_delete);
    } catch (const std::bad_alloc&) {
        return none;  // the pointer frees the record when it cannot take it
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

// ---- the index: the read text as words ----
//
// A reader may begin a URL at an anchor: a "/", the byte after one it
// begins a URL after, or the place after "@import" (a style reader takes
// what follows, blanks or not, as a URL). The text is cut into words before
// every "/", after every byte a reader begins or stops a URL at (kBytes)
// and after every "@import". A word then holds a "/" only first and such a
// byte or "@import" only last, so a text that begins at an anchor covers
// whole words and a beginning of the next. Whole words are looked up in a
// hash table of the text's distinct words, which answers most comparisons
// (a word the text lacks). Words that end with a byte a reader stops at
// and differ only in it share one slot, filed under the bytes before it:
// the first of them sits in the table, the others hang from it, so that a
// text followed by any stop is one look-up and no text fills a walk with
// one stem's stops. A last, partial word is looked up among the distinct
// words in byte order; what remains, a plain search answers, within a
// budget.

struct HTMLReflectWord {
    uint32_t at, length;  // its first place in the read text
    uint32_t hash;
    uint32_t next;        // 1 + the number of the next word of its stem and another stop; 0 for none
    bool slash;           // ends before a "/"
    bool anchored;        // begins at an anchor somewhere
    bool hangs;           // from another word of its stem, not in the table
};

// A distinct word of the read text without the stop that ends it, by its
// first 8 bytes as a number (big-endian, zero-padded: a word holds no NUL
// but as a stop), then by the rest.
struct HTMLReflectBeginning {
    uint64_t key;
    uint32_t at, length;
};

struct HTMLReflectIndex {
    uint64_t secrets[5] = {};            // of its hashes, drawn from its key
    std::vector<HTMLReflectWord> words;  // distinct
    std::vector<uint32_t> table;         // 1 + a word's number; 0 for none
    size_t filed = 0;                    // words in the table
    bool collided = false;               // a look-up walked too far: nothing can be told
    std::once_flag beginningsOnce;
    std::vector<HTMLReflectBeginning> beginnings;  // sorted
    std::atomic<size_t> searched{0};     // bytes plain searches compared
    size_t sortSteps = 0;                // moves and bytes compared sorting the beginnings
};

namespace {

using Word = HTMLReflectWord;
using Index = HTMLReflectIndex;
using Beginning = HTMLReflectBeginning;

// Whether position i of t (i >= 1) follows "@import", in any case.
inline bool after_import(std::string_view t, size_t i) {
    if ((t[i - 1] | 0x20) != 't' || i < 7 || t[i - 7] != '@') return false;
    static const char kImport[] = "import";
    for (size_t k = 0; k < 6; ++k)
        if ((t[i - 6 + k] | 0x20) != kImport[k]) return false;
    return true;
}

// Whether a word of t ends before position i for a reason other than a "/".
inline bool cut_at(std::string_view t, size_t i) { return kBytes.cuts(t[i - 1]) || after_import(t, i); }

inline bool anchor_at(std::string_view t, size_t i) {
    return t[i] == '/' || kBytes.startsAfter(t[i - 1]) || after_import(t, i);
}

// Calls each(at, length, slash) for every word of t from position first on
// (a NUL comes before it); a last word without a cut after it is cut only
// when whole (t is a query, and what follows it is unknown).
template <typename Each>
void cut_words(std::string_view t, size_t first, bool whole, Each&& each) {
    size_t start = first;
    for (size_t i = first + 1; i < t.size(); ++i) {
        const bool cut = cut_at(t, i);
        if (t[i] != '/' && !cut) continue;
        if (!each(start, i - start, !cut)) return;
        start = i;
    }
    if (start < t.size() && (whole || cut_at(t, t.size()))) each(start, t.size() - start, false);
}

uint64_t mix(uint64_t a, uint64_t b) {
    const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

// The kinds of word hashed apart: a word, one that ends before a "/", one
// filed without the stop that ends it. Their numbers are those of the
// secrets each starts from; two more fold and spread the bytes.
enum Kind { PLAIN, SLASHED, STOPPED };
enum { FOLD = 3, SPREAD = 4 };

uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint64_t load4(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// n bytes at p, 0 < n <= 8, as a number (fixed-size loads: words are short).
uint64_t load_upto8(const char* p, size_t n) {
    if (n >= 4) return load4(p) << 32 | load4(p + n - 4);
    return static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
           static_cast<uint64_t>(static_cast<unsigned char>(p[n >> 1])) << 8 | static_cast<unsigned char>(p[n - 1]);
}

// The process's key, so that a request cannot choose words that collide.
uint64_t process_key() {
    static const uint64_t key = HTMLReflect_drawKey(VLRandom_bytes);
    return key;
}

// An index's secrets, each a mix of all of key's bits (none is 0 but by
// a chance of 2^-64, which a multiply by it would void).
void draw_secrets(Index& ix, uint64_t key) {
    for (uint64_t& s : ix.secrets) {
        key += 0x9E3779B97F4A7C15ull;
        uint64_t z = key;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        s = z ^ (z >> 31);
    }
}

// The bytes fold into two words with secrets, those into one, and a last
// multiply spreads every byte, the length and the key over every bit: the
// low bits the table takes would otherwise follow the last bytes of short
// words alike. A secret in each factor: no word a request chooses zeroes one.
uint32_t word_hash(const Index& ix, std::string_view w, Kind kind) {
    const uint64_t fold = ix.secrets[FOLD];
    uint64_t h = ix.secrets[kind];
    const char* p = w.data();
    size_t n = w.size();
    uint64_t a = 0, b = 0;
    if (n <= 8) {
        if (n) a = load_upto8(p, n);
    } else if (n <= 16) {
        a = load8(p);
        b = load8(p + n - 8);
    } else {
        for (; n > 16; p += 16, n -= 16) h = mix(load8(p) ^ fold, load8(p + 8) ^ h);
        a = load8(p + n - 16);
        b = load8(p + n - 8);
    }
    h = mix(a ^ fold, b ^ h);
    h = mix(h ^ w.size(), ix.secrets[SPREAD]);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

bool stopped_word(std::string_view w) { return !w.empty() && kBytes.stops(w.back()); }

// The hash a word is filed under: a stopped one's is its stem's.
uint32_t key_hash(const Index& ix, std::string_view w, bool slash) {
    if (stopped_word(w)) return word_hash(ix, w.substr(0, w.size() - 1), STOPPED);
    return word_hash(ix, w, slash ? SLASHED : PLAIN);
}

// A look-up that walks further than this cannot tell: the text was made to
// collide (or memory is short), and every URL counts as the request's. At
// half full, the longest run of filled slots of a table of 2^22 is about 80
// (a run of k comes about as often as e^(-k/5)): chance alone never walks
// this far.
constexpr size_t kMaxProbes = 256;
constexpr int64_t kNoWord = -1, kCannotTell = -2;

// Whether n bytes at a and b are alike; words are mostly short.
bool same(const char* a, const char* b, size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Walks the slots of hash until is(word) holds: the word's number,
// kNoWord, or kCannotTell; slot: where the walk ended (where a new word goes).
template <typename Is>
int64_t walk(const Index& ix, uint32_t hash, Is&& is, size_t* slot = nullptr) {
    const size_t mask = ix.table.size() - 1;
    size_t i = hash & mask;
    for (size_t probes = 0; probes < kMaxProbes; ++probes, i = (i + 1) & mask) {
        const uint32_t n = ix.table[i];
        if (!n) {
            if (slot) *slot = i;
            return kNoWord;
        }
        if (ix.words[n - 1].hash == hash && is(ix.words[n - 1])) return n - 1;
    }
    return kCannotTell;
}

// The first word of the table that is stem and a stop, kNoWord, or
// kCannotTell; slot as for walk.
int64_t find_stem(const Index& ix, std::string_view text, std::string_view stem, uint32_t hash,
                  size_t* slot = nullptr) {
    return walk(ix, hash, [&](const Word& word) {
        return word.length == stem.size() + 1 && kBytes.stops(text[word.at + stem.size()]) &&
               same(text.data() + word.at, stem.data(), stem.size());
    }, slot);
}

// The word of the table filed as w is (of its stem and any stop, for a
// stopped w), kNoWord, or kCannotTell; slot as for walk.
int64_t find_filed(const Index& ix, std::string_view text, std::string_view w, bool slash, uint32_t hash,
                   size_t* slot = nullptr) {
    if (stopped_word(w)) return find_stem(ix, text, w.substr(0, w.size() - 1), hash, slot);
    return walk(ix, hash, [&](const Word& word) {
        return word.length == w.size() && word.slash == slash && same(text.data() + word.at, w.data(), w.size());
    }, slot);
}

// The number of the word filed as n whose stop is stop, or kNoWord.
int64_t with_stop(const Index& ix, std::string_view text, int64_t n, char stop) {
    for (; n >= 0; n = static_cast<int64_t>(ix.words[n].next) - 1)
        if (text[ix.words[n].at + ix.words[n].length - 1] == stop) return n;
    return kNoWord;
}

// The number of the word w of text, kNoWord, or kCannotTell.
int64_t find_word(const Index& ix, std::string_view text, std::string_view w, bool slash) {
    const int64_t n = find_filed(ix, text, w, slash, key_hash(ix, w, slash));
    return n >= 0 && stopped_word(w) ? with_stop(ix, text, n, w.back()) : n;
}

// A word of text that is stem and a stop (anchored when asked), kNoWord or
// kCannotTell.
int64_t find_stopped(const Index& ix, std::string_view text, std::string_view stem, bool anchored) {
    int64_t n = find_stem(ix, text, stem, word_hash(ix, stem, STOPPED));
    if (anchored)
        while (n >= 0 && !ix.words[n].anchored) n = static_cast<int64_t>(ix.words[n].next) - 1;
    return n;
}

void grow(Index& ix) {
    std::vector<uint32_t> table(ix.table.empty() ? 1024 : ix.table.size() * 2, 0);
    const size_t mask = table.size() - 1;
    for (size_t n = 0; n < ix.words.size(); ++n) {
        if (ix.words[n].hangs) continue;
        size_t i = ix.words[n].hash & mask;
        while (table[i]) i = (i + 1) & mask;
        table[i] = static_cast<uint32_t>(n + 1);
    }
    ix.table = std::move(table);
}

// The words of a text met lately, with their numbers: short ones (at most
// 8 bytes) by their bytes, a longer one if it is the last long one met. A
// text that repeats itself meets them again soon, and then finds them
// without a look-up. Short words skip the last-word check: where two words
// alternate it mispredicts half the time.
template <unsigned Bits>
class WordMemo {
public:
    // The number of w met lately, or -1; then remember(n) keeps it.
    int64_t find(std::string_view w, bool slash) {
        slot_ = nullptr;
        if (w.size() > 8) {
            if (last_ >= 0 && w.size() == prev_.size() && slash == prevSlash_ && same(w.data(), prev_.data(), w.size()))
                return last_;
            prev_ = w;
            prevSlash_ = slash;
            last_ = -1;
            return -1;
        }
        const uint64_t bytes = load_upto8(w.data(), w.size());
        Slot& s = slots_[(bytes * 0x9E3779B97F4A7C15ull + w.size() * 2 + slash) >> (64 - Bits)];
        if (s.n && s.bytes == bytes && s.length == w.size() && s.slash == slash) return s.n - 1;
        s = {bytes, 0, static_cast<uint8_t>(w.size()), slash};
        slot_ = &s;
        return -1;
    }

    void remember(int64_t n) {
        if (slot_)
            slot_->n = static_cast<uint32_t>(n + 1);
        else
            last_ = n;
    }

private:
    struct Slot {
        uint64_t bytes = 0;
        uint32_t n = 0;  // 1 + the word's number; 0 for none
        uint8_t length = 0;
        bool slash = false;
    };
    std::array<Slot, size_t(1) << Bits> slots_{};
    std::string_view prev_;
    bool prevSlash_ = false;
    int64_t last_ = -1;
    Slot* slot_ = nullptr;
};

std::unique_ptr<Index> make_words(std::string_view text, uint64_t key) {
    auto ix = std::make_unique<Index>();
    draw_secrets(*ix, key);
    grow(*ix);
    WordMemo<10> memo;
    cut_words(text, 1, true, [&](size_t at, size_t length, bool slash) {
        const std::string_view w = text.substr(at, length);
        const bool anchored = anchor_at(text, at);
        int64_t n = memo.find(w, slash);
        if (n >= 0) {
            ix->words[n].anchored |= anchored;
            return true;
        }
        if (2 * (ix->filed + 1) > ix->table.size()) grow(*ix);
        const uint32_t hash = key_hash(*ix, w, slash);
        size_t slot = 0;
        const int64_t filed = find_filed(*ix, text, w, slash, hash, &slot);
        if (filed == kCannotTell) {
            ix->collided = true;
            return false;
        }
        n = filed >= 0 && stopped_word(w) ? with_stop(*ix, text, filed, w.back()) : filed;
        if (n >= 0) {
            ix->words[n].anchored |= anchored;
        } else {
            // A new word; one of a stem filed already hangs from it.
            const uint32_t number = static_cast<uint32_t>(ix->words.size());
            Word word{static_cast<uint32_t>(at), static_cast<uint32_t>(length), hash, 0, slash, anchored, filed >= 0};
            if (filed >= 0) {
                word.next = ix->words[filed].next;
                ix->words.push_back(word);
                ix->words[filed].next = number + 1;
            } else {
                ix->words.push_back(word);
                ix->table[slot] = number + 1;
                ++ix->filed;
            }
            n = number;
        }
        memo.remember(n);
        return true;
    });
    return ix;
}

// Up to 8 bytes at p as a number that orders as they do, zero-padded.
uint64_t beginning_key(const char* p, size_t n) {
    unsigned char b[8] = {};
    std::memcpy(b, p, std::min<size_t>(n, 8));
    uint64_t k = 0;
    for (unsigned char c : b) k = k << 8 | c;
    return k;
}

// The bytes of a beginning past its first 8.
std::string_view tail(std::string_view read, const Beginning& b) {
    return b.length > 8 ? read.substr(b.at + 8, b.length - 8) : std::string_view();
}

// Sorts beginnings by their keys a byte at a time from the last (a radix
// sort: a few passes over them, none for a byte all share), then those of
// one key by the rest of their bytes; steps counts the moves and the bytes
// compared.
void sort_beginnings(std::vector<Beginning>& all, std::string_view read, size_t& steps) {
    std::vector<Beginning> other(all.size());
    for (unsigned shift = 0; shift < 64 && all.size() > 1; shift += 8) {
        size_t count[257] = {};
        for (const Beginning& b : all) ++count[(b.key >> shift & 0xFF) + 1];
        steps += all.size();
        if (count[(all[0].key >> shift & 0xFF) + 1] == all.size()) continue;
        for (size_t i = 1; i < 257; ++i) count[i] += count[i - 1];
        for (const Beginning& b : all) other[count[b.key >> shift & 0xFF]++] = b;
        steps += all.size();
        all.swap(other);
    }
    // Those alike in their first 8 bytes, by the rest: a comparison reads
    // as far as the shorter rest.
    const auto before = [read, &steps](const Beginning& a, const Beginning& b) {
        const std::string_view x = tail(read, a), y = tail(read, b);
        steps += std::min(x.size(), y.size()) + 1;
        return x < y;
    };
    for (size_t i = 0; i < all.size();) {
        size_t j = i + 1;
        while (j < all.size() && all[j].key == all[i].key) ++j;
        if (j - i > 1)
            std::sort(all.begin() + static_cast<ptrdiff_t>(i), all.begin() + static_cast<ptrdiff_t>(j), before);
        i = j;
    }
}

// The distinct words of the table (the stopped ones without their stop),
// in byte order.
void note_beginnings(std::string_view read, Index& ix) {
    std::vector<Beginning>& all = ix.beginnings;
    all.reserve(ix.filed);
    for (const Word& w : ix.words) {
        if (w.hangs) continue;
        const uint32_t length = w.length - (stopped_word(read.substr(w.at, w.length)) ? 1 : 0);
        if (length) all.push_back({beginning_key(read.data() + w.at, length), w.at, length});
    }
    sort_beginnings(all, read, ix.sortSteps);
    all.erase(std::unique(all.begin(), all.end(),
                          [read](const Beginning& a, const Beginning& b) {
                              return a.key == b.key && tail(read, a) == tail(read, b);
                          }),
              all.end());
}

// Whether some word of the read text begins with part (not empty).
bool begins(const Index& ix, std::string_view read, std::string_view part) {
    const std::vector<Beginning>& all = ix.beginnings;
    const size_t k = std::min<size_t>(part.size(), 8);
    const uint64_t key = beginning_key(part.data(), k);
    auto it = std::lower_bound(all.begin(), all.end(), key, [](const Beginning& b, uint64_t v) { return b.key < v; });
    if (part.size() <= 8) {
        const uint64_t last = k == 8 ? key : key | (~uint64_t(0) >> (8 * k));
        return it != all.end() && it->key <= last;
    }
    const std::string_view rest = part.substr(8);
    it = std::lower_bound(it, all.end(), rest, [&](const Beginning& b, std::string_view r) {
        return b.key == key && tail(read, b) < r;
    });
    return it != all.end() && it->key == key && tail(read, *it).substr(0, rest.size()) == rest;
}

// Whether the length bytes at at count: they begin at an anchor and, when
// stopped, a reader stops right after them.
bool counts(std::string_view read, size_t at, size_t length, bool stopped) {
    return anchor_at(read, at) && (!stopped || (at + length < read.size() && kBytes.stops(read[at + length])));
}

enum class Search { FOUND, ABSENT, SPENT };

// Whether x lies in read where it counts, by a plain search that compares
// at most allowance bytes (SPENT once it would compare more); used: the
// bytes it compared. With no match in progress, memchr goes on to the next
// byte that begins x; a match in progress is followed a byte at a time
// with x's borders (as Knuth, Morris and Pratt do), so that however x and
// the text repeat, each byte of read is passed once and compared at most
// twice.
Search search(std::string_view read, std::string_view x, bool stopped, size_t allowance, size_t* used) {
    const size_t n = read.size(), m = x.size();
    const std::vector<uint32_t> border = borders(x);
    size_t pos = 1, k = 0, work = m;
    Search result = Search::ABSENT;
    while (true) {
        if (work >= allowance) {
            result = Search::SPENT;
            break;
        }
        if (k == 0) {
            const size_t limit = std::min(n, pos + (allowance - work));
            const void* hit = pos < limit ? std::memchr(read.data() + pos, x[0], limit - pos) : nullptr;
            if (!hit) {
                work += limit - pos;
                if (limit < n) result = Search::SPENT;
                break;
            }
            const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - read.data());
            work += at + 1 - pos;
            pos = at + 1;
            k = 1;
        } else {
            const size_t end = std::min(n, pos + (allowance - work) / 2);
            if (pos >= end) {
                if (end < n) result = Search::SPENT;
                break;
            }
            const size_t from = pos;
            while (pos < end) {
                const char c = read[pos++];
                while (k > 0 && x[k] != c) k = border[k - 1];
                if (x[k] == c) ++k;
                if (k == m || k == 0) break;
            }
            work += 2 * (pos - from);  // a step back for each step on, at most
        }
        if (k == m) {
            if (counts(read, pos - m, m, stopped)) {
                result = Search::FOUND;
                break;
            }
            k = border[m - 1];
        }
    }
    *used = work;
    return result;
}

Index& index_of(const HTMLReflect* r) {
    std::call_once(r->indexOnce, [r] { r->index = make_words(r->read, process_key()); });
    return *r->index;
}

// An answer of the index: no, yes, or taken as yes past its bounds.
enum Answer { NO, YES, GUESS };

// Whether a reader could begin reading text at an anchor of the read text
// (and, when stopped, stop right after it).
Answer at_anchor(const HTMLReflect* r, std::string_view text, bool stopped) {
    if (text.empty()) return NO;
    const std::string_view read = r->read;
    Index& ix = index_of(r);
    if (ix.collided) return GUESS;
    // Every whole word of text must be one of read's, its first at an anchor.
    size_t whole = 0, end = 0;
    int64_t n = 0;
    WordMemo<4> memo;
    cut_words(text, 0, false, [&](size_t at, size_t length, bool slash) {
        const std::string_view w = text.substr(at, length);
        n = memo.find(w, slash);
        if (n < 0) {
            n = find_word(ix, read, w, slash);
            if (n >= 0) memo.remember(n);
        }
        if (n >= 0 && at == 0 && !ix.words[n].anchored) n = kNoWord;
        ++whole;
        end = at + length;
        return n >= 0;
    });
    if (n == kCannotTell) return GUESS;
    if (n == kNoWord) return NO;
    if (stopped) {
        // Its last word, with a stop after it, too.
        n = find_stopped(ix, read, text.substr(end), whole == 0);
        if (n == kCannotTell) return GUESS;
        if (n == kNoWord) return NO;
        ++whole;
        end = text.size();
    }
    if (whole == 1 && end == text.size()) return YES;
    if (end < text.size()) {
        // Its last word, partial, must begin one of read's words.
        std::call_once(ix.beginningsOnce, note_beginnings, read, std::ref(ix));
        if (!begins(ix, read, text.substr(end))) return NO;
    }
    // Few comparisons come this far (mostly URLs the values do hold): a plain
    // search answers them until the record's searches have spent their
    // budget. Past it every one counts as the request's: the text was made
    // to be searched over and over.
    const size_t budget = HTMLREFLECT_SEARCH_ROUNDS * read.size() + HTMLREFLECT_SEARCH_FLOOR;
    const size_t spent = ix.searched.load(std::memory_order_relaxed);
    if (spent >= budget) return GUESS;
    size_t used = 0;
    const Search found = search(read, text, stopped, budget - spent, &used);
    ix.searched.fetch_add(used, std::memory_order_relaxed);
    return found == Search::FOUND ? YES : found == Search::ABSENT ? NO : GUESS;
}

}  // namespace

bool HTMLReflect_anchored(const HTMLReflect* r, std::string_view text, bool stopped) {
    return r && !r->read.empty() && at_anchor(r, text, stopped) != NO;
}

size_t HTMLReflect_searched(const HTMLReflect* r) {
    return r && r->index ? r->index->searched.load(std::memory_order_relaxed) : 0;
}

uint64_t HTMLReflect_drawKey(int (*draw)(void* out, size_t n)) {
    uint64_t k = 0;
    if (draw && draw(&k, sizeof k) == 1) return k;
    // Never 0, which anyone could read the secrets off the source with: the
    // system's generator, else what differs between processes and starts.
    if (getrandom(&k, sizeof k, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof k)) {
        CVLog_error(kModule, "key", "random bytes failed: the word table's key comes from the system's generator");
        return k;
    }
    CVLog_error(kModule, "key", "random bytes failed: the word table's key comes from the clock and the process");
    timespec real{}, mono{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const uint64_t parts[] = {static_cast<uint64_t>(real.tv_sec), static_cast<uint64_t>(real.tv_nsec),
                              static_cast<uint64_t>(mono.tv_nsec), static_cast<uint64_t>(getpid()),
                              reinterpret_cast<uintptr_t>(&k), reinterpret_cast<uintptr_t>(&process_key)};
    for (uint64_t part : parts) k = mix(k ^ part, 0x9E3779B97F4A7C15ull) + part;
    return k ? k : 0x9E3779B97F4A7C15ull;
}

HTMLReflectIndexWork HTMLReflect_indexWork(const HTMLReflect* r, uint64_t key, bool sorted) {
    HTMLReflectIndexWork work{};
    if (!r || r->read.empty()) return work;
    const std::unique_ptr<Index> ix = make_words(r->read, key);
    work.gaveUp = ix->collided;
    work.words = ix->filed;
    // A walk passes at most a run of filled slots, the table wrapping round.
    const std::vector<uint32_t>& t = ix->table;
    size_t start = 0;
    while (start < t.size() && t[start]) ++start;
    for (size_t i = 1, run = 0; i <= t.size(); ++i) {
        run = t[(start + i) % t.size()] ? run + 1 : 0;
        work.longestWalk = std::max(work.longestWalk, run + 1);
    }
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i]) work.placed = mix(work.placed ^ i, 0x9E3779B97F4A7C15ull) + t[i];
    if (sorted && !ix->collided) {
        note_beginnings(r->read, *ix);
        work.sortSteps = ix->sortSteps;
        const std::string_view read = r->read;
        for (const Beginning& b : ix->beginnings) work.beginnings.push_back(read.substr(b.at, b.length));
    }
    return work;
}

bool HTMLReflect_carries(const HTMLReflect* r, std::string_view written, std::string_view target, bool* guessed) {
    // Found in a form of the URL: not a guess, whatever another form answered.
    auto answer = [guessed](bool yes, bool guess) {
        if (guessed) *guessed = yes && guess;
        return yes;
    };
    if (!r) return answer(false, false);
    if (r->unread) return answer(true, true);
    if (r->read.empty()) return answer(false, false);
    bool guess = false;
    try {
        auto ask = [&](std::string_view text, bool stopped) {
            const Answer a = at_anchor(r, text, stopped);
            guess |= a == GUESS;
            return a == YES;
        };
        // The URL as learned lies anywhere inside a value: as sent, or
        // decoded as a value was.
        if (ask(target, false)) return answer(true, false);
        if (has_escape(target) && ask(as_read(VLCommon_percentDecoded(target, false)), false))
            return answer(true, false);
        // The URL as written lies where a reader may begin a URL, and ends
        // where one stops.
        const std::string text = as_read(written);
        if (text.find('\0') != std::string::npos) return answer(true, false);  // never learned anyway
        if (!text.empty() && ask(text, true)) return answer(true, false);
        return answer(guess, true);
    } catch (const std::bad_alloc&) {
        return answer(true, true);  // cannot tell: taken as the request's, which teaches nothing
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
