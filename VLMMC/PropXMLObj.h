// One instance's properties file as a document with its eleven settings
// sections. SetXMLFile loads the file, ensures the section elements the
// console edits and initialises every section; a section's apply writes
// its values into the document, and save writes the whole document back
// (atomically, under the lock the engine's writer takes too). Elements,
// attributes and comments no section rewrites are kept, in their order.
// Failures are shown through the model's dialog service, as the console
// expects.
#pragma once
#include <functional>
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

// What a save does with settings the person changed that the file changed
// too, to another value, since the document read it: writes the person's,
// keeps the file's, or saves nothing.
enum class ClashChoice { Overwrite, KeepFile, Cancel };
// Asked with those settings' paths below the root element (ssl/listen-port).
using ClashQuestion = std::function<ClashChoice(const std::vector<std::string>& settings)>;

class PropXMLObj {
public:
    PropXMLObj() = default;
    PropXMLObj(const PropXMLObj&) = delete;
    PropXMLObj& operator=(const PropXMLObj&) = delete;

    // Writes the document to the path last given to SetXMLFile. False when
    // that failed ("Error saving file <path>" is shown); the document keeps
    // its changes.
    bool save();
    // Writes the settings of the given sections that this document changed
    // since it read the file onto the file as it is now, so that what
    // another writer saved since the load survives, in other sections and
    // in the unchanged settings of these: under the writers' lock the file
    // is read again, each changed element replaces the file's own (or is
    // added), and the result is written. Settings compare by the values the
    // sections read ("false" is "False"); an unchanged setting whose value
    // the file still holds is written in the sections' own form. A setting the file changed too,
    // to another value, is a clash: ask decides (asked outside the lock,
    // and again should the clashes differ by the time the lock is held);
    // without ask the document's value is written. Every other element,
    // comment and layout stays as the file has it. The document then holds
    // what was written and the sections read it again. False when ask
    // answered Cancel (nothing is written) or the file cannot be read,
    // parsed or written ("Error saving file <path>" is shown); the file is
    // then unchanged and the document keeps its changes.
    bool saveSections(const std::vector<PropSection>& sections, const ClashQuestion& ask = {});
    // True when the file no longer holds what the document last read from
    // it (loaded or not) or wrote to it; a file gone or unreadable reads as
    // empty.
    bool fileChanged() const;
    // Loads xmlFile and initialises the sections. False when the file
    // cannot be loaded ("Properties file cannot be loaded. " and the
    // parser's reason; the sections keep what they held) or a section
    // cannot read its values (the runtime-error box; the sections before it
    // hold the new values). The path is kept either way. quiet: a file
    // that cannot be loaded (one a writer is rewriting in place) is not
    // reported; fileParsed() tells it apart.
    bool SetXMLFile(const std::string& xmlFile, bool quiet = false);
    // Whether the last SetXMLFile read and parsed its file.
    bool fileParsed() const { return fileParsed_; }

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
    bool adopt(std::unique_ptr<XMLDocument> loaded, std::string fileText);
    // Every section reads the document (throws RuntimeError when one
    // cannot), and every section writes its values back.
    void initSections();
    void applySections();
    // text with every section read and written back, so that settings
    // compare by value; text as it parses when a section cannot read it;
    // null when it does not parse.
    static std::unique_ptr<XMLDocument> canonical(const std::string& text);
    void ShowError(const std::string& text, long number, const std::string& source,
                   const std::string& description);

    std::string path_;
    bool fileParsed_ = false;
    // The file as the document last read or wrote it, and the document's
    // text right after reading it: the base a save compares with.
    std::string fileText_;
    std::string baseText_;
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
