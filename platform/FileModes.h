// The permission bits of the files the system writes, set explicitly so the
// umask of whoever starts a program never decides who may read them: the
// properties file holds the console's password hash, the logs hold client
// addresses, request lines and refused form values.
#pragma once
#include <cstdio>
#include <filesystem>
#include <system_error>

// Settings files (the properties file): the owner only.
constexpr unsigned FILEMODE_SETTINGS = 0600;
// Activity, alert and W3C logs: the owner, and the group for log readers.
constexpr unsigned FILEMODE_LOG = 0640;

// Opens path with the stdio mode how ("a", "w", "r+"...); a file that the
// call creates gets exactly the permission bits mode. None on failure, errno
// set.
FILE* FileModes_open(const char* path, const char* how, unsigned mode);
// open(2) with O_CREAT: a file that the call creates gets exactly mode.
// The descriptor, or -1 with errno set.
int FileModes_openFd(const char* path, int flags, unsigned mode);
// Copies a template file to a new path and gives the copy exactly mode.
// False with ec set on failure (an existing target is an error).
bool FileModes_copyNew(const std::filesystem::path& from, const std::filesystem::path& to, unsigned mode,
                       std::error_code& ec);
