// Modules the engine run starts and stops: the administration console, the
// W3C log writer, the mail sender, and the SSL context (not in this build
// yet: it says so plainly in the activity log).
#pragma once

struct HTTPListener;
struct HTTPSContext;

int VLAdmin_available();
// The console's listen address (logged when it is narrowed to loopback).
const char* VLAdmin_listenAddress();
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
