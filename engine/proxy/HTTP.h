// Start-up and end of the proxy and page modules as a whole.
#pragma once

int HTTP_init();
void HTTP_fini();
