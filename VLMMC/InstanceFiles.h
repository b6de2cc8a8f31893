// What saving an instance's registry settings does, for the instance page
// and the instance's result-view control alike: the instance's missing
// files come from the templates first, and only then are the registry
// values written, so the engine never reads a path to a file that is not
// there.
#pragma once
#include <string>

// Copies each of the three files that does not exist yet from its template
// in the install folder's "samples" ("VLProperties.xml", "alert.xml",
// "activity.log"), in the order properties file, alert log, activity log,
// straight to its place (its folder made when missing) and never over a
// file. A missing template is shown through the model's dialogs under the
// application title ("Properties file not found", " File alert.xml not
// found", " File activity log not found") and answers false; a copy that
// fails throws RuntimeError (the system's error and the path). What was
// copied before a failure stays.
bool createNewFiles(const std::string& propFile, const std::string& alertLogFile, const std::string& logFile);

// Writes the instance's five values (plain strings) under the registry
// base, the key made when missing, in the order properties_file, log_file,
// log_level, alert_log_file, truncate_log. Throws RuntimeError with the
// registry's error when one cannot be written; the values before it stay.
void WriteInstanceRegistry(const std::string& serverName, const std::string& propFile, const std::string& logFile,
                           const std::string& logLevel, const std::string& alertLogFile,
                           const std::string& truncateLog);
