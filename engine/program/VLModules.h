// Modules the engine run starts and stops: the administration console and
// the SSL context (not in this build yet: each call says plainly, in the
// activity log, what is missing), the W3C log writer and the mail sender.
#pragma once

struct HTTPListener;
struct HTTPSContext;

int VLAdmin_available();
int VLAdmin_start(HTTPListener* listener);
void VLAdmin_stop();
void VLAdmin_closeListener(HTTPListener* listener);

int VLW3C_create();
void VLW3C_start();
void VLW3C_stop();

void VLMail_start();
void VLMail_stop();

int HTTPSContext_load(HTTPSContext* ctx, const char* passphrase);

// Says once, at start, for every setting that is on, which of the parts it
// asks for are not in this build yet.
void VLModules_reportMissing();
