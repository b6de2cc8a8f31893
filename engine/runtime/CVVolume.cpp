/*
 * Reports the free room on a log file's volume and decides, per log, whether writing should stop
 * because that room has fallen below a reserve. CVVolume_freeRoom asks the room source a test has
 * installed, or else calls statvfs on the path or on its folder. CVVolumeGate_check counts writes
 * and elapsed time, and only measures the room when a check is due. It then flips the gate's
 * stopped state and reports each change exactly once. CVVolumeGate_recheck makes the next call
 * measure.
 */
#include "CVVolume.h"

#include <atomic>
#include <string>
#include <sys/statvfs.h>

namespace {

// A file that does not exist yet makes statvfs fail, so the folder is asked instead:
// "/var/log/a.log" gives "/var/log", "/a.log" gives "/" (slash at 0), and "a.log" gives ".".
bool statvfs_room(const char* path, unsigned long long* room) {
    struct statvfs vs;
    if (statvfs(path, &vs) != 0) {
        std::string dir(path);
        size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash ? slash : 1);
        if (statvfs(dir.c_str(), &vs) != 0) return false;
    }
    *room = (unsigned long long)vs.f_bavail * (unsigned long long)vs.f_frsize;
    return true;
}

// Atomic so a test can swap the source while writers read it; the release store pairs with the
// acquire load in CVVolume_freeRoom.
std::atomic<CVVolumeRoomSource> g_source{nullptr};

}  // namespace

bool CVVolume_freeRoom(const char* path, unsigned long long* room) {
    if (!path || !room) return false;
    CVVolumeRoomSource source = g_source.load(std::memory_order_acquire);
    return source ? source(path, room) : statvfs_room(path, room);
}

void CVVolume_setRoomSource(CVVolumeRoomSource source) { g_source.store(source, std::memory_order_release); }

int CVVolumeGate_check(CVVolumeGate* g, const char* path, unsigned long long reserve, unsigned long long* room) {
    if (!g) return CVVOLUME_OPEN;
    auto now = std::chrono::steady_clock::now();
    // The counter rises on every call, so a check is due on the 64th write since the last one, or
    // one second after it.
    bool due = ++g->sinceCheck >= 64 || now - g->checked >= std::chrono::seconds(1);
    // A zero reserve never stops the log, but a gate already stopped is checked at once so that it
    // resumes.
    if (reserve == 0) {
        if (!g->stopped) return CVVOLUME_OPEN;
        due = true;
    }
    // Between checks the last verdict stands, and each refused write is counted.
    if (!due) {
        if (g->stopped) ++g->dropped;
        return g->stopped ? CVVOLUME_STOPPED : CVVOLUME_OPEN;
    }
    g->checked = now;
    g->sinceCheck = 0;
    unsigned long long free = 0;
    // With a zero reserve no measurement is made, and room receives 0.
    bool known = reserve == 0 || CVVolume_freeRoom(path, &free);
    if (room) *room = free;
    bool enough = reserve == 0 || (known && free >= reserve);
    if (!known) enough = !g->stopped;  // unknown: stay as it is
    if (!g->stopped && !enough) {
        g->stopped = true;
        // The write that causes the stop is counted as the first one lost.
        g->dropped = 1;
        return CVVOLUME_STOPS;
    }
    if (g->stopped && enough) {
        // dropped is left as it was, so the caller can report how many writes were lost.
        g->stopped = false;
        return CVVOLUME_RESUMES;
    }
    if (g->stopped) ++g->dropped;
    return g->stopped ? CVVOLUME_STOPPED : CVVOLUME_OPEN;
}

void CVVolumeGate_recheck(CVVolumeGate* g) {
    // Resetting the check time to the clock's epoch makes the next call find the one-second
    // interval elapsed.
    if (g) g->checked = {};
}
