// The console's record of one engine instance: its registry key's name and
// values, and its properties document. The record does not interpret its
// texts. Setting PropFile (re)loads the document from that file.
#pragma once
#include <memory>
#include <string>

#include "PropXMLObj.h"

struct InstanceNode {
    std::shared_ptr<::PropXMLObj> m_PropXMLObj = std::make_shared<::PropXMLObj>();
    std::string serverName;
    std::string ServiceName;
    std::string LogFile;
    std::string logLevel;
    std::string TruncateLog;
    std::string AlertLogFile;

    ::PropXMLObj& PropXMLObj() { return *m_PropXMLObj; }
    const std::string& PropFile() const { return propFile_; }
    // Stores the path, then loads the document from it; false when that
    // failed (shown by the document).
    bool setPropFile(const std::string& path);

private:
    std::string propFile_;
};
