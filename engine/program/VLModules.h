// Modules the engine run starts and stops: the administration console, the
// W3C log writer and the mail sender.
#pragma once

struct HTTPListener;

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

