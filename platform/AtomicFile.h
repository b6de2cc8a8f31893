// Whole-file replacement shared by every writer of a settings file (the
// engine's properties writer and the management console's document).
//
// A writer takes flock(LOCK_EX) on the sidecar file "<path>.lock" (created
// when missing, never removed), writes the new content to a temporary file
// in the same folder, fsyncs it, renames it over the file and fsyncs the
// folder. Readers need no lock: the rename is atomic, so they always see the
// old or the new file whole. Two writers in different processes take turns
// on the sidecar lock.
#pragma once
#include <functional>
#include <string>
#include <string_view>

// Replaces the file at path with content under the sidecar lock. The file
// gets 0600 (FILEMODE_SETTINGS) whatever it had: settings hold secrets.
// Returns 0, or the errno of the step that failed; the old file is then
// left as it was and no temporary file remains. The caller is responsible for not holding the
// sidecar lock already in this process (flock on a second descriptor would
// wait for itself).
int AtomicFile_write(const char* path, std::string_view content);

// The same replacement without the sidecar lock, for a writer that already
// serialises its writers by a lock of its own (the registry hive, the
// learned-data stores). A new file gets the permission bits newMode.
int AtomicFile_replace(const char* path, std::string_view content, unsigned newMode = 0644);

// Read, change and replace under the sidecar lock, so no other writer's
// save falls between the read and the write. change gets the file's content
// ("" and exists false when there is none) and rewrites it in place; it
// answers 0 to have the result written, or an error number that ends the
// update with the file untouched. The file gets 0600 like AtomicFile_write.
// Returns 0, change's error number, or the errno of the step that failed
// (reading included).
int AtomicFile_update(const char* path, const std::function<int(std::string& content, bool exists)>& change);
