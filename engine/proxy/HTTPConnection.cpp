/*
 * Creates, frees and trims the record of one browser connection. Its statistics are allocated and
 * started before the socket and address are stored, so a record that exists has statistics.
 * Deleting frees the statistics and the TLS handle but leaves the socket open.
 */
#include "HTTPConnection.h"

#include <cstring>
#include <new>
#include <openssl/ssl.h>

#include "HTTPStats.h"

HTTPConnection* HTTPConnection_new(int fd, const char* ip, VLStatsLog* statsLog) {
    HTTPConnection* conn = new (std::nothrow) HTTPConnection();
    if (!conn) return nullptr;
    conn->stats = HTTPStats_new();
    if (!conn->stats) {
        delete conn;
        return nullptr;
    }
    HTTPStats_setStatsLog(conn->stats, statsLog);
    HTTPStats_start(conn->stats);
    conn->fd = fd;
    // A null address leaves the empty string. A longer one is cut to fit, and the forced
    // terminator keeps it a string.
    if (ip) {
        strncpy(conn->ip, ip, sizeof conn->ip - 1);
        conn->ip[sizeof conn->ip - 1] = '\0';
    }
    return conn;
}

void HTTPConnection_delete(HTTPConnection* conn) {
    if (!conn) return;
    HTTPStats_delete(conn->stats);
    if (conn->ssl) SSL_free(conn->ssl);
    delete conn;
}

void HTTPConnection_clearInput(HTTPConnection* conn) {
    if (!conn) return;
    // A small buffer is kept for the next request; a large one would cost
    // every idle connection that much.
    if (conn->input.capacity() > 1024) std::string().swap(conn->input);
    else conn->input.clear();
}
