// What became of a request, or of one step of it. 0: it goes on (or was
// served). 400 and up: refused, and the page of that status is the answer.
// Below 0: a fault that ends the connection without a page of the
// pipeline's own. The numbers are the ones the activity log and the
// callers have always seen.
#pragma once

enum HTTPOutcome : int {
    HTTPOUTCOME_OK = 0,

    // Refusals: the status of the answer.
    HTTPOUTCOME_BAD_REQUEST = 400,  // malformed, or not what the site's pages allow
    HTTPOUTCOME_FORBIDDEN = 403,    // another host, or a resource the site never offered
    HTTPOUTCOME_BAD_METHOD = 405,   // a method not on the list
    HTTPOUTCOME_CONFLICT = 409,     // a form sent again
    HTTPOUTCOME_TOO_LARGE = 413,    // form data above what is held to be checked
    HTTPOUTCOME_BAD_VERSION = 505,  // an HTTP version the engine does not speak

    // Faults.
    HTTPOUTCOME_NO_ADDRESS = -1,       // the web server's name could not be resolved
    HTTPOUTCOME_NO_SOCKET = -2,        // a socket could not be made
    HTTPOUTCOME_NO_CONNECTION = -3,    // connect (or its SSL handshake) failed
    HTTPOUTCOME_HEADER_WRITE = -4,     // short write of the header to the web server
    HTTPOUTCOME_WRITE_FAILED = -5,     // a write or flush to either side did not complete
    HTTPOUTCOME_READ_FAILED = -6,      // a line could not be read, or breaks the framing
    HTTPOUTCOME_NO_STATUS = -7,        // the status line has no status code
    HTTPOUTCOME_STATUS_TOO_LONG = -9,  // the status line is too long
    HTTPOUTCOME_NO_MEMORY = -10,       // no memory, or an internal fault
    HTTPOUTCOME_BODY_CUT = -11,        // a body ended before its length
    HTTPOUTCOME_BAD_PORT = -13,        // the port in the web server's name is not a number
    HTTPOUTCOME_BAD_LINE = -15,        // a request line too long, too many lines, or a bad Content-type
    HTTPOUTCOME_CLOSED = -16,          // the peer closed, reset, or sent nothing in time
    HTTPOUTCOME_SET_LINGER = -17,      // the web-server socket's linger could not be set
};
