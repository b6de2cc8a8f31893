// The shape shared by the engine's configured lists: entries in the order
// they were added, owned by the list, a lock that one thread may enter again,
// and one cursor for walks. Every operation, walks included, holds the lock
// while it touches the entries, so a console thread adding or removing
// entries never corrupts a lookup on a client thread. An entry that a walker
// or a finder holds stays valid until its remover frees it.
#pragma once
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

template <class T, void (*FreeEntry)(T*)>
struct CVLockedList {
    std::vector<T*> items;
    long cursor = -1;  // index of the current entry; -1 before the first
    mutable std::recursive_mutex lock;

    CVLockedList() = default;
    CVLockedList(const CVLockedList&) = delete;
    CVLockedList& operator=(const CVLockedList&) = delete;
    ~CVLockedList() { clear(); }

    void clear() {
        std::lock_guard<std::recursive_mutex> g(lock);
        for (T* e : items) FreeEntry(e);
        items.clear();
        cursor = -1;
    }

    int add(T* e) {
        if (!e) return 0;
        std::lock_guard<std::recursive_mutex> g(lock);
        try {
            items.push_back(e);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return 1;
    }

    // Unlinks that very entry (not an equal one) and gives it back.
    T* remove(T* e) {
        if (!e) return e;
        std::lock_guard<std::recursive_mutex> g(lock);
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i] != e) continue;
            items.erase(items.begin() + static_cast<long>(i));
            // A walk standing on or after the removed entry goes on with the
            // entry that followed it.
            if (static_cast<long>(i) <= cursor) --cursor;
            break;
        }
        return e;
    }

    template <class Pred>
    T* find(Pred match) const {
        std::lock_guard<std::recursive_mutex> g(lock);
        for (T* e : items)
            if (match(e)) return e;
        return nullptr;
    }

    // Fills target with copies of every entry, in order: each a new entry
    // from newEntry() filled by copyEntry(copy, entry), which gives null when
    // it fails. On failure target is left with what was copied so far and 0
    // is returned.
    template <class New, class Copy>
    int copyInto(CVLockedList& target, New newEntry, Copy copyEntry) const {
        std::lock_guard<std::recursive_mutex> g(lock);
        for (T* e : items) {
            T* c = newEntry();
            if (!c) return 0;
            if (!copyEntry(c, e)) {
                FreeEntry(c);
                return 0;
            }
            if (!target.add(c)) {
                FreeEntry(c);
                return 0;
            }
        }
        return 1;
    }

    T* first() {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (items.empty()) {
            cursor = -1;
            return nullptr;
        }
        cursor = 0;
        return items[0];
    }

    T* next() {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (cursor + 1 >= static_cast<long>(items.size())) {
            cursor = static_cast<long>(items.size());
            return nullptr;
        }
        return items[static_cast<size_t>(++cursor)];
    }

    T* last() {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (items.empty()) {
            cursor = -1;
            return nullptr;
        }
        cursor = static_cast<long>(items.size()) - 1;
        return items.back();
    }

    int count() const {
        std::lock_guard<std::recursive_mutex> g(lock);
        return static_cast<int>(items.size());
    }
};
