// The administration console's server: one thread on a listener of its own
// runs an event loop that answers one request per connection, serving every
// connection as its bytes arrive, so a slow or stalled client holds up no
// other.
//
// Who may use it: only addresses on the allow list (an empty list allows
// every address, and then start-up listens on 127.0.0.1 only, since the
// console speaks plain HTTP); only requests whose Host is an address or the
// site's host name; for pages behind the log-in, only a browser holding a
// session cookie issued to its address, used within the idle time; for every
// POST, only a page of the console itself (Origin or Referer). Failed
// log-ins from one address slow it down, and password checks from all
// addresses together are paced (a few a second, one waiting per address, in
// at most half the connections), so guessing from many addresses stays slow
// and takes no room from logged-in sessions. Requests are bounded: a short
// wait for the first byte, a deadline for the whole request, at most 100
// header lines, a body of at most 64 KiB; one connection per address may
// wait for its request (a new one replaces it), and the console holds at
// most 64: when it is full, the address holding the most gives way, a
// connection that sent nothing before one that sent part of its request.
#pragma once
#include <atomic>
#include <map>
#include <string>
#include <thread>

struct HTTPListener;
struct VLProperties;

enum {
    VLADMIN_REQUEST_DEADLINE_MS = 10000,
    VLADMIN_FIRST_BYTE_MS = 2000,
    // A browser opens a few connections at once: those of the last half
    // second from one address may wait side by side, up to four.
    VLADMIN_BURST_MS = 500,
    VLADMIN_BURST_MAX = 4,
    VLADMIN_CONNECTIONS_MAX = 64,
    VLADMIN_HEADER_LINES_MAX = 100,
    VLADMIN_LINE_MAX = 8190,
    VLADMIN_BODY_MAX = 64 * 1024,
    VLADMIN_SESSION_IDLE_S = 15 * 60,
    VLADMIN_SESSIONS_MAX = 64,
    VLADMIN_CLIENTS_MAX = 1024,
    // Password checks from every address together: this many a second, as
    // many at once after a quiet second; a check that would wait longer
    // than the bound is refused with a "try again" page.
    VLADMIN_CHECKS_PER_S = 10,
    VLADMIN_CHECKS_BURST = 10,
    VLADMIN_CHECK_WAIT_MAX_MS = 10000,
    // Checks waiting their turn hold at most this many connections, so the
    // rest is always there for everything else; when they are full, the
    // check of the address that failed least (then was turned away least)
    // keeps or takes a place.
    VLADMIN_CHECKS_WAITING_MAX = VLADMIN_CONNECTIONS_MAX / 2,
};

// One address that passed the allow list: its failed log-ins.
struct VLAdminClient {
    int failures = 0;
    long long blockedUntil = 0;  // monotonic milliseconds
    long long lastSeen = 0;
    long long checkAt = 0;  // monotonic milliseconds of its paced check, or 0
    int refused = 0;        // checks turned away for want of room since its last one
};

struct VLAdminSession {
    std::string ip;
    long long lastUsed = 0;  // monotonic seconds
    // What the page after a redirect says (a password change's outcome).
    std::string notice;
    bool noticeError = false;
};

struct VLAdminThread {
    std::thread thread;
    HTTPListener* listener = nullptr;  // owned by start-up
    std::atomic<bool> stopping{false};
    std::map<std::string, VLAdminClient> clients;    // by address
    std::map<std::string, VLAdminSession> sessions;  // by cookie value
    // The password checks' pace: milliseconds of checks in hand (each costs
    // 1000 / VLADMIN_CHECKS_PER_S), negative while checks wait their turn.
    long long checkCredit = 1000LL * VLADMIN_CHECKS_BURST / VLADMIN_CHECKS_PER_S;
    long long checkLast = 0;  // monotonic milliseconds
};

VLAdminThread* VLAdminThread_new();
// The caller stops the thread first.
void VLAdminThread_delete(VLAdminThread* t);
void VLAdminThread_setListener(VLAdminThread* t, HTTPListener* listener);
// 1 when the thread runs, else 0.
int VLAdminThread_start(VLAdminThread* t);
// Ends the loop after the request being served and joins the thread.
void VLAdminThread_stop(VLAdminThread* t);

// The address the console's listener binds: the configured one, but
// 127.0.0.1 when no client address is allowed by name (plain HTTP must not
// reach other machines unasked). None means every address.
const char* VLAdminThread_listenAddress(const VLProperties* p);

// Takes a turn for one password check at now (monotonic milliseconds): the
// time the check may run (now when a turn is in hand), or -1 when it would
// wait longer than VLADMIN_CHECK_WAIT_MAX_MS (nothing is taken then).
long long VLAdminThread_takeCheck(VLAdminThread* t, long long now);
// A turn taken for a check that will not run goes back to the next check.
void VLAdminThread_giveBackCheck(VLAdminThread* t);

// Serves one accepted connection from peer (dotted address); closes nothing.
// For tests that drive the console over a socket pair.
void VLAdminThread_serve(VLAdminThread* t, int fd, const char* peer);
