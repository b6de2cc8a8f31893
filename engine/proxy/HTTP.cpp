#include "HTTP.h"

#include "CVLog.h"
#include "HTMLDoc.h"
#include "HTTPCookie.h"
#include "HTTPCookieTree.h"
#include "HTMLDocIDTree.h"
#include "HTMLForm.h"
#include "HTMLFormTree.h"
#include "HTTPIO.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "JVAScript.h"

int HTTP_init() {
    // Sockets need no start-up here; the web server's address is resolved once.
    int r = HTTPIO_new();
    if (r != 0) return r;
    if ((r = HTMLDoc_init()) != 0) return r;
    if ((r = HTMLForm_init()) != 0) return r;
    if ((r = JVAScript_init()) != 0) return r;
    if ((r = HTTPResource_init()) != 0) return r;
    if ((r = HTTPCookie_init()) != 0) return r;
    // Reads the learned resources and starts their periodic save.
    if ((r = HTTPResourceTree_init()) != 0) return r;
    // The learned cookie sets, with their file while cookie validation is on.
    if ((r = HTTPCookieTree_init()) != 0) return r;
    // Learned forms and the pages that issued them.
    if ((r = HTMLFormTree_new()) != 0) return r;
    if ((r = HTMLDocIDTree_new()) != 0) return r;
    return 0;
}

// Runs after every client thread has stopped; each step is safe after a
// partial start.
void HTTP_fini() {
    HTTPIO_delete();
    HTTPResourceTree_fini();
    HTTPCookieTree_fini();
    HTTPCookie_fini();
    HTMLDocIDTree_delete();
    HTMLFormTree_delete();
    HTMLForm_release();
    HTMLDoc_release();
    JVAScript_fini();
    HTTPResource_fini();
}
