#include "HTTPIO.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "CVLog.h"
#include "VLProcess.h"
#include "VLProperties.h"

static const char* const MOD = "HTTPIO";

namespace {

// Written by HTTPIO_new before any client thread starts, read-only afterwards.
struct Server {
    std::string host;
    unsigned short port = 80;
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    bool resolved = false;
};
Server server;
std::atomic<int> backendTimeoutMs{HTTPIO_DEFAULT_BACKEND_TIMEOUT_MS};

}  // namespace

int HTTPIO_parse_remote_URL(const char* name, unsigned short port) {
    std::string text = name ? name : "";
    size_t pos = 0;
    if (strncasecmp(text.c_str(), "http://", 7) == 0) pos = 7;
    size_t end;
    std::string host;
    if (pos < text.size() && text[pos] == '[') {
        // A bracketed IPv6 address holds colons of its own.
        size_t close = text.find(']', pos);
        if (close == std::string::npos) close = text.size();
        host = text.substr(pos + 1, close - pos - 1);
        end = close < text.size() ? close + 1 : close;
    } else {
        end = text.find_first_of(":/", pos);
        if (end == std::string::npos) end = text.size();
        host = text.substr(pos, end - pos);
    }
    server.host = host;
    server.port = port;
    if (end < text.size() && text[end] == ':') {
        size_t d = end + 1;
        unsigned long value = 0;
        size_t digits = 0;
        while (d < text.size() && text[d] >= '0' && text[d] <= '9' && digits < 6) {
            value = value * 10 + (unsigned long)(text[d] - '0');
            d++;
            digits++;
        }
        bool ends = d == text.size() || text[d] == '/';
        if (digits == 0 || !ends || value == 0 || value > 65535) {
            CVLog_error(MOD, "parse_remote_URL", "invalid port in url: %d", (int)server.port);
            return HTTPIO_BAD_PORT;
        }
        server.port = (unsigned short)value;
    }
    return 0;
}

int HTTPIO_init(const char* name, unsigned short port) {
    server = Server();
    int r = HTTPIO_parse_remote_URL(name, port);
    if (r != 0) return r;
    if (vl_log_at(3)) CVLog_msg(MOD, "new", "web server name %s, port %d", server.host.c_str(), (int)server.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int e = getaddrinfo(server.host.c_str(), nullptr, &hints, &found);
    if (e != 0 || !found) {
        CVLog_error(MOD, "new", "get host by name failed: %d %s", e, gai_strerror(e));
        return HTTPIO_NO_ADDRESS;
    }
    memcpy(&server.address, found->ai_addr, found->ai_addrlen);
    server.addressLength = found->ai_addrlen;
    server.resolved = true;
    freeaddrinfo(found);
    return 0;
}

int HTTPIO_new() {
    const char* name = vl_properties ? VLProperties_webServerName(vl_properties) : nullptr;
    unsigned short port = vl_properties ? VLProperties_serverPort(vl_properties) : 80;
    return HTTPIO_init(name, port ? port : 80);
}

void HTTPIO_delete() {}

const char* HTTPIO_hostName() { return server.host.c_str(); }
unsigned short HTTPIO_port() { return server.port; }

void HTTPIO_setBackendTimeout(int ms) { backendTimeoutMs = ms > 0 ? ms : HTTPIO_DEFAULT_BACKEND_TIMEOUT_MS; }
int HTTPIO_backendTimeout() { return backendTimeoutMs; }

int HTTPIO_sendContinue(HTTPCache* client) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (HTTPCache_writeBuffer(client, kContinue, (long long)sizeof kContinue - 1) != (long long)sizeof kContinue - 1)
        return 0;
    return HTTPCache_flush(client);
}

static int set_mode(int sock, bool nonBlocking) {
    int flags = fcntl(sock, F_GETFL);
    if (flags >= 0) {
        int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (wanted == flags || fcntl(sock, F_SETFL, wanted) == 0) return 1;
    }
    CVLog_error(MOD, nonBlocking ? "setNonBlocking" : "setBlocking", "ioctlsocket failed %d %s", errno,
                strerror(errno));
    return 0;
}

int HTTPIO_setNonBlocking(int sock) { return set_mode(sock, true); }
int HTTPIO_setBlocking(int sock) { return set_mode(sock, false); }

int HTTPIO_setLinger(int sock) {
    linger l{1, 0};
    if (setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
        CVLog_error(MOD, "setLinger", "setsockopt failed %d %s", errno, strerror(errno));
        return HTTPIO_SET_LINGER;
    }
    return 0;
}
