// The web-server connection: where the protected web server is, and how one
// request is carried to it (open or reuse the connection, optionally over
// SSL, send the rewritten request, read the status line). Also the line and
// block readers of the buffered socket.
#pragma once
#include "HTTPCache.h"

struct HTTPRequest;

enum {
    HTTPIO_STATUS_MAX = 511,                  // longest status line read
    HTTPIO_DEFAULT_BACKEND_TIMEOUT_MS = 120000,
};

// Prepares the module from the properties (web-server-name, web-server-port):
// 0, HTTPOUTCOME_BAD_PORT or HTTPOUTCOME_NO_ADDRESS.
int HTTPIO_new();
// The same from a name ("[http://]host[:port][/...]") and the port used when
// the name carries none.
int HTTPIO_init(const char* webServerName, unsigned short port);
void HTTPIO_delete();
// Splits the name into host and port of the module: 0 or HTTPOUTCOME_BAD_PORT.
int HTTPIO_parse_remote_URL(const char* webServerName, unsigned short port);
// The web server's host name as parsed (empty before HTTPIO_new) and port.
const char* HTTPIO_hostName();
unsigned short HTTPIO_port();
// The web server's resolved address as text ("" before it was resolved).
const char* HTTPIO_addressText();
// 1 when a URL's host (a name, an address, "[v6]") and port text (empty:
// the scheme's default) name the web server itself.
int HTTPIO_isServerAuthority(const char* scheme, const char* host, const char* portText);

// Longest wait for the web server on one read or write, separate from the
// browser's keep-alive time-out (a slow answer is not an idle browser).
void HTTPIO_setBackendTimeout(int ms);
int HTTPIO_backendTimeout();

// Sends the request and reads the status line: the status code (100-999),
// or a negative result code. A request is sent again, once, only when a
// reused connection turns out to be closed before any answer, and only for
// methods that may be repeated; a time-out never sends it again. waitMs
// above 0 bounds every wait and all reads of the answer (status line to
// body) to that long from the request's sending, in place of the backend
// time-out.
int HTTPIO_load(HTTPRequest* request, int waitMs = 0);
int HTTPIO_send_to_server(HTTPRequest* request);
// Closes the request's kept web-server connection when the web server has
// closed it (or sent what no request asked for): it can carry no request,
// and its socket would otherwise wait in CLOSE-WAIT for the next request of
// the thread that keeps it. 1 when it was closed.
int HTTPIO_closeIfDropped(HTTPRequest* request);
// Opens a new connection to the web server: 0 with the socket in *sock,
// HTTPOUTCOME_NO_SOCKET or HTTPOUTCOME_NO_CONNECTION.
int HTTPIO_connect2remote_server(HTTPRequest* request, int* sock);

// Answers "Expect: 100-continue" on the browser side: 1, or 0 when it could
// not be written.
int HTTPIO_sendContinue(HTTPCache* client);

// Socket modes: 1, or 0 after logging.
int HTTPIO_setNonBlocking(int sock);
int HTTPIO_setBlocking(int sock);
// Closing the socket then drops the connection at once: 0 or HTTPOUTCOME_SET_LINGER.
int HTTPIO_setLinger(int sock);

// Reads one line into buffer (room for max + 1 bytes) without its line end:
// its length, HTTPCACHE_EOF, or HTTPCACHE_FAILED. A line of max characters
// stops there; its rest is read by the next call.
int HTTPIO_readLine(HTTPCache* cache, char* buffer, int max);
// Reads exactly n bytes unless the data ends first; gives the number read.
long long HTTPIO_readBuffer(HTTPCache* cache, void* buffer, long long n);
