// One listening TCP socket (the HTTP and HTTPS listeners, the console's).
#pragma once
#include <atomic>
#include <cstdint>

struct HTTPListener {
    std::atomic<int> socket{-1};
    uint16_t port = 80;
    int backlog = 0;
    uint32_t address = 0;  // network order; 0 = every local address
    std::atomic<int> shut{0};
};

// Results of opening and binding a listener (0 when done).
enum {
    HTTPLISTENER_NONE = -10,         // no listener given
    HTTPLISTENER_NO_SOCKET = -2,     // the socket could not be made or set up
    HTTPLISTENER_BAD_ADDRESS = -17,  // not an IPv4 address
    HTTPLISTENER_BIND_FAILED = -18,
    HTTPLISTENER_LISTEN_FAILED = -19,
};

HTTPListener* HTTPListener_new();
int HTTPListener_open(HTTPListener* l);
void HTTPListener_setBacklog(HTTPListener* l, int backlog);
void HTTPListener_setPort(HTTPListener* l, uint16_t port);
int HTTPListener_setIpAddress(HTTPListener* l, const char* text);
int HTTPListener_listen(HTTPListener* l);
int HTTPListener_getSocket(HTTPListener* l);
// Wakes a blocked accept: shuts the socket down; the descriptor itself is
// closed only by HTTPListener_delete.
void HTTPListener_close(HTTPListener* l);
void HTTPListener_delete(HTTPListener* l);
