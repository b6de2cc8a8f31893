#include "HTTPCookieTree.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "CVLog.h"
#include "HTTPCookie.h"

namespace {

constexpr const char* kModule = "HTTPCookieTree";

struct Store {
    std::shared_mutex lock;
    std::map<std::string, std::unique_ptr<HTTPCookie>> sets;
    // The walk: the identifier of the set copied last; empty before the first.
    std::string walkAt;
    bool walkRestart = true;
};

// The store lives as long as the process, so a set learned before the
// module started (or after it ended) is never lost to a missing store.
Store* const g_store = new Store;

std::unique_ptr<HTTPCookie> clone(const HTTPCookie* set) {
    auto copy = std::make_unique<HTTPCookie>();
    if (!HTTPCookie_copy(copy.get(), set)) return nullptr;
    return copy;
}

}  // namespace

int HTTPCookieTree_init() { return 0; }

void HTTPCookieTree_fini() {
    std::unique_lock<std::shared_mutex> lk(g_store->lock);
    g_store->sets.clear();
    g_store->walkRestart = true;
}

int HTTPCookieTree_insert(const HTTPCookie* set) {
    if (!g_store || !set || set->ID.empty()) return -10;
    try {
        auto copy = clone(set);
        if (!copy) return -10;
        std::unique_lock<std::shared_mutex> lk(g_store->lock);
        auto& slot = g_store->sets[set->ID];
        if (slot) g_store->walkRestart = true;
        slot = std::move(copy);
    } catch (const std::bad_alloc&) {
        return -10;
    }
    return 0;
}

int HTTPCookieTree_update(const HTTPCookie* set) {
    if (!g_store || !set || set->ID.empty()) return -10;
    if (set->fields.items.empty()) return 0;
    const HTTPCookieField& last = *set->fields.items.back();
    try {
        std::unique_lock<std::shared_mutex> lk(g_store->lock);
        auto it = g_store->sets.find(set->ID);
        if (it == g_store->sets.end()) {
            lk.unlock();
            return HTTPCookieTree_insert(set);
        }
        HTTPCookie* stored = it->second.get();
        const char* name = HTTPCookieField_name(&last);
        HTTPCookieField* same = HTTPCookieFieldList_find(&stored->fields, name);
        if (same)
            *same = last;
        else
            stored->fields.items.push_back(std::make_unique<HTTPCookieField>(last));
    } catch (const std::bad_alloc&) {
        return -10;
    }
    return 0;
}

HTTPCookie* HTTPCookieTree_find(const char* ID) {
    if (!g_store || !ID) return nullptr;
    try {
        std::shared_lock<std::shared_mutex> lk(g_store->lock);
        auto it = g_store->sets.find(ID);
        if (it == g_store->sets.end()) return nullptr;
        return clone(it->second.get()).release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int HTTPCookieTree_remove(const HTTPCookie* set) {
    if (!g_store || !set) return 0;
    std::unique_lock<std::shared_mutex> lk(g_store->lock);
    if (g_store->sets.erase(set->ID) == 0) return 0;
    g_store->walkRestart = true;
    return 1;
}

int HTTPCookieTree_head(HTTPCookie* set) {
    if (!g_store || !set) return 0;
    {
        std::unique_lock<std::shared_mutex> lk(g_store->lock);
        g_store->walkRestart = true;
    }
    return HTTPCookieTree_next(set);
}

int HTTPCookieTree_next(HTTPCookie* set) {
    if (!g_store || !set) return 0;
    std::unique_lock<std::shared_mutex> lk(g_store->lock);
    auto it = g_store->walkRestart ? g_store->sets.begin() : g_store->sets.upper_bound(g_store->walkAt);
    g_store->walkRestart = false;
    if (it == g_store->sets.end()) return 0;
    if (!HTTPCookie_copy(set, it->second.get())) return 0;
    g_store->walkAt = it->first;
    return 1;
}

long HTTPCookieTree_count() {
    if (!g_store) return 0;
    std::shared_lock<std::shared_mutex> lk(g_store->lock);
    return static_cast<long>(g_store->sets.size());
}

long HTTPCookieTree_expire(int64_t now, uint32_t age, void (*removed)(const HTTPCookie* set)) {
    if (!g_store) return 0;
    long count = 0;
    std::unique_lock<std::shared_mutex> lk(g_store->lock);
    for (auto it = g_store->sets.begin(); it != g_store->sets.end();) {
        uint32_t elapsed = static_cast<uint32_t>(now - it->second->created);
        if (elapsed <= age) {
            ++it;
            continue;
        }
        if (removed) removed(it->second.get());
        it = g_store->sets.erase(it);
        ++count;
    }
    if (count) g_store->walkRestart = true;
    return count;
}
