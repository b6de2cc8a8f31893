// One instance's properties file as a document with its eleven settings
// sections. SetXMLFile loads the file, ensures the section elements the
// console edits and initialises every section; a section's apply writes
// its values into the document, and save writes the whole document back
// (atomically, under the lock the engine's writer takes too). Elements,
// attributes and comments no section rewrites are kept, in their order.
// Failures are shown through the model's dialog service, as the console
// expects.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "AdvObj.h"
#include "DoorwaysObj.h"
#include "FarstewardObj.h"
#include "HostcardObj.h"
#include "InputValidationObj.h"
#include "LoggingObj.h"
#include "NetAlertObj.h"
#include "SMTPAlertObj.h"
#include "SSLObj.h"
#include "UnprotectedDirObj.h"
#include "W3CLoggingObj.h"
#include "XMLDocument.h"

// The sections of the document, each the group of elements one section
// object reads and writes.
enum class PropSection {
    Hostcard,
    Doorways,
    Freefolders,
    SMTPAlert,
    NetAlert,
    Logging,
    W3CLogging,
    Adv,
    SSL,
    InputValidation,
    Farsteward,
};

class PropXMLObj {
public:
    PropXMLObj() = default;
    PropXMLObj(const PropXMLObj&) = delete;
    PropXMLObj& operator=(const PropXMLObj&) = delete;

    // Writes the document to the path last given to SetXMLFile. False when
    // that failed ("Error saving file <path>" is shown); the document keeps
    // its changes.
    bool save();
    // Writes the given sections onto the file as it is now, so that what
    // another writer saved since the load survives: under the writers' lock
    // the file is read again, the elements these sections write replace its
    // own (or are added), and the result is written. Every other element,
    // comment and layout stays as the file has it. The document then holds
    // what was written and the sections read it again. False when the file
    // cannot be read, parsed or written ("Error saving file <path>" is shown);
    // the file is then unchanged and the document keeps its changes.
    bool saveSections(const std::vector<PropSection>& sections);
    // Loads xmlFile and initialises the sections. False when the file
    // cannot be loaded ("Properties file cannot be loaded. " and the
    // parser's reason; the sections keep what they held) or a section
    // cannot read its values (the runtime-error box; the sections before it
    // hold the new values). The path is kept either way.
    bool SetXMLFile(const std::string& xmlFile);

    HostcardObj& Hostcard() { return hostcard_; }
    DoorwaysObj& Doorways() { return doorways_; }
    UnprotectedDirObj& Freefolders() { return freefolders_; }
    SMTPAlertObj& SMTPAlert() { return smtpAlert_; }
    NetAlertObj& NetAlert() { return netAlert_; }
    LoggingObj& Logging() { return logging_; }
    W3CLoggingObj& W3CLogging() { return w3cLogging_; }
    AdvObj& Adv() { return adv_; }
    SSLObj& SSL() { return ssl_; }
    InputValidationObj& InputValidation() { return inputValidation_; }
    FarstewardObj& Farsteward() { return farsteward_; }

    const std::string& path() const { return path_; }
    const XMLDocument& document() const { return *doc_; }

private:
    // Makes loaded the document and lets every section read it; false (with
    // the runtime-error box) when a section cannot.
    bool adopt(std::unique_ptr<XMLDocument> loaded);
    void ShowError(const std::string& text, long number, const std::string& source,
                   const std::string& description);

    std::string path_;
    std::unique_ptr<XMLDocument> doc_ = std::make_unique<XMLDocument>();
    // Documents that sections may still refer to after a failed init; freed
    // once every section refers to the current one.
    std::vector<std::unique_ptr<XMLDocument>> retired_;
    XMLNode root_;
    HostcardObj hostcard_;
    DoorwaysObj doorways_;
    UnprotectedDirObj freefolders_;
    SMTPAlertObj smtpAlert_;
    NetAlertObj netAlert_;
    LoggingObj logging_;
    W3CLoggingObj w3cLogging_;
    AdvObj adv_;
    SSLObj ssl_;
    InputValidationObj inputValidation_;
    FarstewardObj farsteward_;
};
