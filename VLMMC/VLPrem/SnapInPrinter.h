// Printing of the current instance's settings report and of its activity
// log, on the default printer or, without one, as a PDF in the spool
// folder; the status bar says where.
#pragma once
#include <string>

struct SnapInContext;
struct PrintOutcome;
class XMLDocument;
class XMLNode;

class SnapInPrinter {
public:
    explicit SnapInPrinter(SnapInContext& ctx) : ctx_(ctx) {}

    void PrintProperties();
    void PrintTracebook();
    // PDFs into the spool folder even when there is a default printer.
    bool toSpool = false;
    // Where the last settings report's filled copy went.
    const std::string& filledReport() const { return filledReport_; }

    // The settings as the report shows them. LoadProperties loads the
    // current properties file into doc (false when it cannot be read, with
    // nothing shown); getText gives one setting of node as text (tag: a
    // child's name, or "rollover-period" on that element, or "TEXT",
    // "TEXTAREA", "PASSWORD" on the character filters); LoadXMLValues joins
    // the texts of node's children at path, each after a line break, and
    // DisplayExtendedFields each after a line break and a tab. A null node
    // gives the empty text.
    bool LoadProperties(XMLDocument& doc, XMLNode& root);
    std::string getText(const XMLNode& node, const std::string& tag);
    static std::string LoadXMLValues(const XMLNode& node, const std::string& path);
    static std::string DisplayExtendedFields(const XMLNode& node, const std::string& path);

private:
    std::string writeFilledReport(const std::string& rtf);
    void showPrintOutcome(const PrintOutcome& outcome);

    SnapInContext& ctx_;
    std::string filledReport_;
};
