// The application record: program name and directory, instance name,
// options, and the stop flag every thread polls.
#pragma once
#include <atomic>
#include <cstdint>

struct CVApp {
    char programPath[260];
    char programName[260];
    char programDir[260];
    char instance[260];
    std::atomic<uint16_t> stopping;
    char** options;  // names at even positions, values at odd ones
    int optionCount;
    int parsed;
};

CVApp* CVApp_new();
void CVApp_delete(CVApp* app);
int CVApp_parseArgv0(CVApp* app, const char* path);
int CVApp_parseOptions(CVApp* app, int argc, char** argv);
const char* CVApp_option(CVApp* app, const char* name);
const char* CVApp_name(CVApp* app);
const char* CVApp_path(CVApp* app);
// Sets the program directory (a trailing "/" is added); -path still wins.
void CVApp_setPath(CVApp* app, const char* dir);
const char* CVApp_instance(CVApp* app);
void CVApp_setInstance(CVApp* app, const char* name);
uint16_t CVApp_isStopping(CVApp* app);
void CVApp_setStopping(CVApp* app, uint16_t value);
