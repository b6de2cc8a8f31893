#include "HTMLDocVersions.h"

#include <cstring>
#include <ctime>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "HTMLDoc.h"
#include "HTMLDocForms.h"
#include "HTMLDocID.h"
#include "HTMLDocIDTree.h"
#include "HTMLFormTree.h"
#include "HTTPClientInfo.h"
#include "HTTPResourceTree.h"
#include "JVAScript.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLStore.h"
#include "VLURL.h"

namespace {

// How long a version is replayed before the page is learned again.
constexpr int64_t kFreshMs = 10 * 60 * 1000;

// A URL whose page differed on this many views in a row (a token, a time)
// has its next kSkipViews views learned without keying or remembering them:
// their versions would never be replayed, and remembering each costs a
// digest, a copy of its layout and the map's write lock.
constexpr uint32_t kMissesToSkip = 4;
constexpr uint32_t kSkipViews = 32;
// Slots of that count per URL, shared by URLs whose hashes meet.
constexpr size_t kUrlSlots = 1024;

using Key = std::array<unsigned char, 16>;

struct KeyHash {
    size_t operator()(const Key& k) const {
        size_t h;
        memcpy(&h, k.data(), sizeof h);
        return h;
    }
};

// A stretch of the rewritten page: bytes of the page, engine text, or the
// identifier input of one of its forms.
struct Segment {
    enum Kind : uint8_t { PAGE, TEXT, FORM } kind;
    uint32_t at;      // PAGE: offset in the page; TEXT: index of the text; FORM: index of the form
    uint32_t length;  // PAGE only
};

struct Version {
    size_t length = 0;  // of the page
    std::vector<Segment> segments;
    std::vector<std::string> texts;
    // Each form the page issued an identifier for, in order; stored ones
    // with their body.
    std::vector<HTMLFormBodyRef> forms;
    std::vector<std::string> cookies;
    uint64_t generation = 0;
    int64_t learnedMs = 0;
    size_t bytes = 0;
    mutable std::atomic<int64_t> usedMs{0};
};

struct Versions {
    std::shared_mutex lock;
    std::unordered_map<Key, std::shared_ptr<const Version>, KeyHash> byKey;
    size_t bytes = 0;  // under lock
    std::atomic<size_t> maxVersions{4096};
    std::atomic<size_t> maxBytes{32u << 20};
    std::atomic<uint64_t> replayed{0};
    // Per URL slot: views left to skip (high bits) and misses in a row (low 8).
    std::array<std::atomic<uint32_t>, kUrlSlots> changing{};
};

Versions& versions() {
    static Versions* v = new Versions();
    return *v;
}

int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The key of the process's page digests, drawn once: without it nobody can
// make two pages share a digest.
const unsigned char* digest_key() {
    static unsigned char key[16];
    static const bool drawn = RAND_bytes(key, sizeof key) == 1;
    return drawn ? key : nullptr;
}

// The digest is a GMAC (AES-GCM over the text as additional data only, the
// tag being the digest): keyed, and fast enough to run over every page. Each
// thread keeps a context ready with key and nonce set, and works on a copy.
bool page_key(const HTMLDoc* doc, Key* key) {
    struct Free {
        void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    };
    static const unsigned char iv[12] = {};
    thread_local std::unique_ptr<EVP_CIPHER_CTX, Free> ready, work;
    if (!ready) {
        const unsigned char* secret = digest_key();
        std::unique_ptr<EVP_CIPHER_CTX, Free> made(EVP_CIPHER_CTX_new());
        work.reset(EVP_CIPHER_CTX_new());
        if (!secret || !made || !work || EVP_EncryptInit_ex(made.get(), EVP_aes_128_gcm(), nullptr, secret, iv) != 1)
            return false;
        ready = std::move(made);
    }
    EVP_CIPHER_CTX* c = work.get();
    const char* host = vl_properties ? VLProperties_hostName(vl_properties) : nullptr;
    const char* url = doc->url ? VLURL_composed(doc->url) : nullptr;
    if (!host) host = "";
    if (!url) url = "";
    const unsigned char flags = doc->script ? 1 : 0;
    int n = 0;
    unsigned char none[16];
    auto aad = [&](const void* data, size_t length) {
        return EVP_EncryptUpdate(c, nullptr, &n, static_cast<const unsigned char*>(data), static_cast<int>(length)) == 1;
    };
    // The charset of the answer's header goes with the page's forms.
    return EVP_CIPHER_CTX_copy(c, ready.get()) == 1 && aad(host, strlen(host) + 1) && aad(url, strlen(url) + 1) &&
           aad(&flags, 1) && aad(doc->charset.c_str(), doc->charset.size() + 1) && aad(doc->data, doc->length) &&
           EVP_EncryptFinal_ex(c, none, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(key->size()), key->data()) == 1;
}

std::atomic<uint32_t>& url_slot(const HTMLDoc* doc) {
    const char* url = doc->url ? VLURL_composed(doc->url) : nullptr;
    size_t h = std::hash<std::string_view>()(url ? url : "");
    if (doc->script) h = ~h;
    return versions().changing[h % kUrlSlots];
}

// Whether this view of the page is learned without a version: the URL's
// page changed on its last views and is skipped for a while.
bool skip_view(std::atomic<uint32_t>& slot) {
    uint32_t state = slot.load(std::memory_order_relaxed);
    if (state >> 8 == 0) return false;
    slot.store(state - (1u << 8), std::memory_order_relaxed);
    return true;
}

// The view was keyed: found, or a new version.
void count_view(std::atomic<uint32_t>& slot, bool found) {
    if (found) {
        slot.store(0, std::memory_order_relaxed);
        return;
    }
    uint32_t misses = std::min<uint32_t>((slot.load(std::memory_order_relaxed) & 0xFF) + 1, kMissesToSkip);
    slot.store(misses == kMissesToSkip ? (kSkipViews << 8) | misses : misses, std::memory_order_relaxed);
}

std::shared_ptr<const Version> find(const Key& key) {
    Versions& all = versions();
    std::shared_lock<std::shared_mutex> guard(all.lock);
    auto it = all.byKey.find(key);
    return it == all.byKey.end() ? nullptr : it->second;
}

void forget(const Key& key) {
    Versions& all = versions();
    std::unique_lock<std::shared_mutex> guard(all.lock);
    auto it = all.byKey.find(key);
    if (it == all.byKey.end()) return;
    all.bytes -= it->second->bytes;
    all.byKey.erase(it);
}

// Makes room for a version of `bytes`: the least recently used go, an
// eighth of the limits at a time. Under the write lock.
void make_room(Versions& all, size_t bytes) {
    const size_t maxVersions = all.maxVersions.load();
    const size_t maxBytes = all.maxBytes.load();
    if (all.byKey.size() < maxVersions && all.bytes + bytes <= maxBytes) return;
    std::vector<std::pair<int64_t, Key>> order;
    order.reserve(all.byKey.size());
    for (const auto& [key, v] : all.byKey) order.emplace_back(v->usedMs.load(std::memory_order_relaxed), key);
    std::sort(order.begin(), order.end());
    const size_t keepVersions = maxVersions - maxVersions / 8;
    const size_t keepBytes = maxBytes - maxBytes / 8;
    for (const auto& [used, key] : order) {
        if (all.byKey.size() < keepVersions && all.bytes + bytes <= keepBytes) break;
        auto it = all.byKey.find(key);
        all.bytes -= it->second->bytes;
        all.byKey.erase(it);
    }
}

void remember(const Key& key, std::shared_ptr<const Version> v) {
    Versions& all = versions();
    std::unique_lock<std::shared_mutex> guard(all.lock);
    if (all.maxVersions.load() == 0 || v->bytes > all.maxBytes.load()) return;
    auto it = all.byKey.find(key);
    if (it != all.byKey.end()) {
        all.bytes -= it->second->bytes;
        all.byKey.erase(it);
    }
    make_room(all, v->bytes);
    all.bytes += v->bytes;
    all.byKey.emplace(key, std::move(v));
}

// The identifier input of a form, as HTMLDoc_add_form_id inserts it.
std::string id_input(const std::string& id) {
    static const std::string head = [] {
        const char* name = HTMLForm_get_id_name();
        return "<input name=\"" + std::string(name, strlen(name) - 1) + "\" value=\"";
    }();
    static const char tail[] = "\" type=\"hidden\"/>";
    std::string text;
    text.reserve(head.size() + id.size() + sizeof tail);
    return text.append(head).append(id).append(tail);
}

bool add_block(HTMLDoc* doc, HTMLBlock* b) {
    if (!b) return false;
    if (HTMLBlockList_add(doc->blocks, b)) return true;
    HTMLBlock_delete(b);
    return false;
}

bool replay(HTMLDoc* doc, const Version& v) {
    const size_t forms = v.forms.size();
    std::vector<std::string> ids(forms);
    for (std::string& id : ids) {
        id = HTMLForm_generate_id();
        if (id.empty()) return false;
    }
    for (const Segment& s : v.segments) {
        HTMLBlock* b = nullptr;
        if (s.kind == Segment::PAGE) {
            b = HTMLBlock_new();
            if (!b) return false;
            b->data = doc->data + s.at;
            b->length = s.length;
            b->offset = static_cast<int64_t>(s.at);
        } else if (s.kind == Segment::TEXT) {
            const std::string& text = v.texts[s.at];
            b = HTMLBlock_new_text(text.data(), text.size());
        } else {
            std::string text = id_input(ids[s.at]);
            b = HTMLBlock_new_text(text.data(), text.size());
        }
        if (!add_block(doc, b)) return false;
    }
    doc->meta_cookies = v.cookies;
    if (forms == 0) return true;

    const uint64_t owner = VLStore_ownerOf(doc->conn ? doc->conn->clientIp.c_str() : nullptr);
    const int64_t now = static_cast<int64_t>(time(nullptr));
    for (size_t k = 0; k < forms; ++k)
        if (v.forms[k] && HTMLFormTree_issue(ids[k], doc->doc_id, now, owner, v.forms[k]) != 0)
            HTMLDoc_log_error(doc, "store_last_form", "insert failed");
    doc->doc_rec = HTMLDocID_new();
    if (!doc->doc_rec || !HTMLDocID_setId(doc->doc_rec, doc->doc_id.c_str())) return false;
    doc->doc_rec->owner = owner;
    doc->doc_rec->form_ids = std::move(ids);
    if (HTMLDocIDTree_insert(doc->doc_rec) != 0) HTMLDoc_log_error(doc, "store_last_form", "document insert failed");
    return true;
}

}  // namespace

int HTMLDoc_replay_version(HTMLDoc* doc) {
    if (!doc || !doc->whole || doc->stream_base != 0 || !(doc->page_flags & HTMLDOC_ACTIVE) ||
        (doc->page_flags & HTMLDOC_WRITTEN) || versions().maxVersions.load() == 0)
        return 0;
    // What the stores hold now: a version learned from here on is replayed
    // only while none of it has left them.
    std::atomic<uint32_t>& slot = url_slot(doc);
    if (skip_view(slot)) return 0;
    doc->versionGeneration = HTTPResourceTree_generation();
    Key key;
    if (!page_key(doc, &key)) return 0;
    memcpy(doc->versionKey, key.data(), key.size());
    doc->versionKeyed = true;
    std::shared_ptr<const Version> v = find(key);
    count_view(slot, v && v->length == doc->length);
    if (!v || v->length != doc->length) return 0;
    const int64_t now = now_ms();
    if (v->generation != doc->versionGeneration || now - v->learnedMs > kFreshMs) {
        forget(key);
        return 0;
    }
    v->usedMs.store(now, std::memory_order_relaxed);
    try {
        if (!replay(doc, *v)) {
            HTMLDoc_log_error(doc, "parse", "replay failed");
            return -1;
        }
    } catch (const std::bad_alloc&) {
        HTMLDoc_log_error(doc, "parse", "replay failed");
        return -1;
    }
    doc->replayed = true;
    versions().replayed.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

void HTMLDoc_remember_version(HTMLDoc* doc) {
    if (!doc || !doc->versionKeyed || doc->replayed || doc->parses != 1 || !(doc->page_flags & HTMLDOC_ACTIVE) ||
        (doc->page_flags & HTMLDOC_WRITTEN))
        return;
    // Something learned may have left the stores while the page was learned.
    if (HTTPResourceTree_generation() != doc->versionGeneration) return;
    // What the page taught depended on what its request carried, which the
    // version's key does not hold (a body): the next view learns afresh.
    if (doc->reflect && doc->reflect->acted.load(std::memory_order_relaxed)) return;
    try {
        auto v = std::make_shared<Version>();
        v->length = doc->length;
        std::unordered_map<std::string, uint32_t> inputs;
        if (HTMLFormList* forms = HTMLDoc_get_forms(doc)) {
            for (const auto& form : *forms) {
                inputs.emplace(id_input(form->id), static_cast<uint32_t>(v->forms.size()));
                v->forms.push_back(HTMLForm_is_stored(form.get()) ? HTMLFormTree_body(form.get()) : nullptr);
                if (HTMLForm_is_stored(form.get()) && !v->forms.back()) return;
            }
        }
        // Every byte of the page, in order, between what the engine inserted.
        size_t next = 0;
        for (const HTMLBlock* b : doc->blocks->items) {
            if (!b->data || b->length == 0) continue;
            if (b->offset >= 0) {
                if (static_cast<size_t>(b->offset) != next) return;
                v->segments.push_back({Segment::PAGE, static_cast<uint32_t>(b->offset), b->length});
                next += b->length;
                continue;
            }
            std::string text(b->data, b->length);
            auto form = inputs.find(text);
            if (form != inputs.end()) {
                v->segments.push_back({Segment::FORM, form->second, 0});
                continue;
            }
            v->segments.push_back({Segment::TEXT, static_cast<uint32_t>(v->texts.size()), 0});
            v->bytes += text.size();
            v->texts.push_back(std::move(text));
        }
        if (next != doc->length) return;
        for (const std::string& c : doc->meta_cookies) v->cookies.push_back(c);
        if (doc->script)
            for (const char* c = JVAScript_first_cookie(doc->script); c; c = JVAScript_next_cookie(doc->script))
                v->cookies.emplace_back(c);
        v->bytes += sizeof(Version) + 64 + v->segments.size() * sizeof(Segment) + v->texts.size() * sizeof(std::string);
        for (const std::string& c : v->cookies) v->bytes += sizeof(std::string) + c.size();
        for (const HTMLFormBodyRef& body : v->forms) v->bytes += sizeof(HTMLFormBodyRef) + HTMLFormTree_bodyBytes(body);
        v->generation = doc->versionGeneration;
        v->learnedMs = now_ms();
        v->usedMs = v->learnedMs;
        Key key;
        memcpy(key.data(), doc->versionKey, key.size());
        remember(key, std::move(v));
    } catch (const std::bad_alloc&) {
        // Not remembered: the page is learned again next time.
    }
}

void HTMLDocVersions_setLimits(size_t versionCount, size_t bytes) {
    Versions& all = versions();
    all.maxVersions = versionCount;
    all.maxBytes = bytes;
    if (versionCount == 0) HTMLDocVersions_clear();
}

size_t HTMLDocVersions_count() {
    Versions& all = versions();
    std::shared_lock<std::shared_mutex> guard(all.lock);
    return all.byKey.size();
}

uint64_t HTMLDocVersions_replayed() { return versions().replayed.load(); }

void HTMLDocVersions_clear() {
    Versions& all = versions();
    std::unique_lock<std::shared_mutex> guard(all.lock);
    all.byKey.clear();
    all.bytes = 0;
    for (auto& slot : all.changing) slot.store(0);
}
