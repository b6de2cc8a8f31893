#include "HTTP.h"

#include "CVLog.h"
#include "HTTPIO.h"

int HTTP_init() {
    // Sockets need no start-up here; the web server's address is resolved once.
    int r = HTTPIO_new();
    if (r != 0) return r;
    return 0;
}

void HTTP_fini() { HTTPIO_delete(); }
