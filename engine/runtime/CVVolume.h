// Free room on the volume of a log file, and the stop a log makes when its
// volume fills: the activity and W3C logs stop while less than their
// reserve is free, so the alert log, which stops only at a smaller reserve
// of its own, keeps room for the alerts that come after a flood.
#pragma once
#include <chrono>

// Free room the activity and W3C logs leave on their volume.
constexpr unsigned long long CVVOLUME_LOG_RESERVE = 64ULL * 1024 * 1024;
// Free room the alert log leaves.
constexpr unsigned long long CVVOLUME_ALERT_RESERVE = 4ULL * 1024 * 1024;

// The free room (bytes, for an unprivileged writer) of the volume that holds
// path, or of its folder when the file does not exist yet; false when it
// cannot be known.
bool CVVolume_freeRoom(const char* path, unsigned long long* room);
// Replaces how free room is found (tests); none restores statvfs.
using CVVolumeRoomSource = bool (*)(const char* path, unsigned long long* room);
void CVVolume_setRoomSource(CVVolumeRoomSource source);

// One log's stop. Not locked: its writer serialises the calls.
struct CVVolumeGate {
    bool stopped = false;
    unsigned long long dropped = 0;  // writes refused while stopped
    std::chrono::steady_clock::time_point checked{};
    int sinceCheck = 0;
};
enum { CVVOLUME_OPEN, CVVOLUME_STOPPED, CVVOLUME_STOPS, CVVOLUME_RESUMES };
// Whether the log may write now: CVVOLUME_OPEN or CVVOLUME_RESUMES (room has
// returned; dropped says how many writes were lost) to write,
// CVVOLUME_STOPS (it stops now; say so) or CVVOLUME_STOPPED not to. The room
// is looked at every 64 writes or once a second; room is set when it was.
// reserve 0 never stops.
int CVVolumeGate_check(CVVolumeGate* g, const char* path, unsigned long long reserve, unsigned long long* room);
// Looks at the room at the next check.
void CVVolumeGate_recheck(CVVolumeGate* g);
