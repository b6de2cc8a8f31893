/*
 * Wraps one IPv4 listening TCP socket. HTTPListener_open makes a fresh socket with SO_REUSEADDR,
 * after closing any earlier one; the setters record port, backlog and address; and
 * HTTPListener_listen binds and listens with those values, so the setters must run before it. The
 * descriptor sits in an atomic so that close_socket takes it exactly once. HTTPListener_close only
 * shuts the socket down, to wake a blocked accept. HTTPListener_delete closes the descriptor and
 * frees the object.
 */
#include "HTTPListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "CVLog.h"

static const char* MOD = "HTTPListener";

HTTPListener* HTTPListener_new() {
    HTTPListener* l = new (std::nothrow) HTTPListener();
    if (!l) CVLog_osError(40, errno, MOD, "new", "allocation error");
    return l;
}

static void close_socket(HTTPListener* l) {
    // exchange(-1) takes the descriptor and leaves -1 in one step, so a close after a failed
    // listen, followed by delete, never closes the same number twice.
    int fd = l->socket.exchange(-1);
    if (fd >= 0) close(fd);
}

int HTTPListener_open(HTTPListener* l) {
    if (!l) return HTTPLISTENER_NONE;
    // Opening again drops any socket made earlier, so one listener never holds two descriptors.
    close_socket(l);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        CVLog_error(MOD, "open", "socket failed %d %s", errno, strerror(errno));
        return HTTPLISTENER_NO_SOCKET;
    }
    int one = 1;
    // SO_REUSEADDR lets a restarted process bind the port while connections from before are still
    // in TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        CVLog_error(MOD, "open", "set sock opt failed %d %s", errno, strerror(errno));
        close(fd);
        return HTTPLISTENER_NO_SOCKET;
    }
    l->socket = fd;
    l->shut = 0;
    return 0;
}

void HTTPListener_setBacklog(HTTPListener* l, int backlog) {
    if (l) l->backlog = backlog;
}

void HTTPListener_setPort(HTTPListener* l, uint16_t port) {
    if (l) l->port = port;
}

int HTTPListener_setIpAddress(HTTPListener* l, const char* text) {
    if (!l) return HTTPLISTENER_BAD_ADDRESS;
    // A null text means every local address (0).
    if (!text) {
        l->address = 0;
        return 0;
    }
    in_addr a{};
    // inet_pton accepts only dotted IPv4 text, and the all-ones INADDR_NONE address is refused as
    // well; the stored address stays unchanged on failure.
    if (inet_pton(AF_INET, text, &a) != 1 || a.s_addr == INADDR_NONE) {
        CVLog_error(MOD, "setIpAddress", "invalid ip address: %s ", CVLog_escape(text).c_str());
        return HTTPLISTENER_BAD_ADDRESS;
    }
    l->address = a.s_addr;
    return 0;
}

int HTTPListener_listen(HTTPListener* l) {
    if (!l) return HTTPLISTENER_NONE;
    int fd = l->socket.load();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(l->port);
    sa.sin_addr.s_addr = l->address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int err = errno;
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
        CVLog_error(MOD, "listen", "bind error %d %s on %s:%u", err, strerror(err), ip, static_cast<unsigned>(l->port));
        // On failure the socket is closed and -1 is stored, so HTTPListener_open must run again
        // before another listen.
        close_socket(l);
        return HTTPLISTENER_BIND_FAILED;
    }
    if (listen(fd, l->backlog) != 0) {
        CVLog_error(MOD, "listen", "listen error %d %s", errno, strerror(errno));
        close_socket(l);
        return HTTPLISTENER_LISTEN_FAILED;
    }
    return 0;
}

int HTTPListener_getSocket(HTTPListener* l) { return l ? l->socket.load() : -1; }

void HTTPListener_close(HTTPListener* l) {
    // shut.exchange(1) lets only the first call act; HTTPListener_open sets it back to 0.
    if (!l || l->shut.exchange(1)) return;
    int fd = l->socket.load();
    // shutdown wakes threads blocked in accept but keeps the descriptor number allocated, so it
    // cannot be handed to another socket while those threads still use it.
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void HTTPListener_delete(HTTPListener* l) {
    if (!l) return;
    close_socket(l);
    delete l;
}
