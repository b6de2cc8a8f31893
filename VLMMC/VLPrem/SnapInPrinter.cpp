// Printing of an instance's settings report and of its activity log.
//
// The report is the rich-text template "VLProperties.rtf" of the install
// folder with its placeholders filled from the properties file. The filled
// copy, "VLProperties_Current.rtf", goes beside the template when the
// console may write there, else into the state root's "print" folder.
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFontDatabase>
#include <QLocale>
#include <QScopeGuard>
#include <QTextDocument>
#include <QTextOption>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AtomicFile.h"
#include "Conversions.h"
#include "ConsoleWindow.h"
#include "InstallConstants.h"
#include "MainModule.h"
#include "RTFPrinting.h"
#include "RegistryAccess.h"
#include "RuntimeError.h"
#include "SettingFields.h"
#include "StateRoot.h"
#include "SnapInContext.h"
#include "SnapInPrinter.h"
#include "XMLDocument.h"
#include "XMLProcedures.h"

namespace {

// Texts are translated in the "VLPrem" context.
QString tr(const char* text) { return QCoreApplication::translate("VLPrem", text); }

// 1440 twips make one inch, so each print passes one-inch margins on all four sides.
constexpr int kInch = 1440;  // twips
// The console password is never printed, not even as its digest.
const char* const kPasswordMask = "********";
// Prefix of the error text for a file that cannot be opened.
const char* const kFileNotFound = "File not found";

// The whole file, or a run-time error that names it.
std::string readWhole(const std::string& path) {
    // Binary mode keeps the bytes unchanged, line ends included.
    std::ifstream in(path, std::ios::binary);
    // Error 53 when the file cannot be opened; 57 when reading fails partway.
    if (!in) throw RuntimeError(53, "VLPremier", std::string(kFileNotFound) + ": " + path);
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw RuntimeError(57, "VLPremier", "Device I/O error: " + path);
    return s.str();
}

// "Dec 5 2026 03:07 PM": month, day, year, then the time on a 12-hour
// clock with the locale's AM/PM text.
std::string reportDateTime() {
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    return (locale.toString(now.date(), "MMM d yyyy") + " " + locale.toString(now.time(), "hh:mm AP")).toStdString();
}

}  // namespace

void SnapInPrinter::PrintProperties() try {
    XMLDocument doc;
    XMLNode root;
    // Without a properties file, or when it does not parse or has no root element, a box gives the
    // reason and nothing is printed.
    if (!LoadProperties(doc, root)) {
        ctx_.dialogs.messageBox(tr("The properties file %1 cannot be loaded: %2")
                                .arg(QString::fromStdString(ctx_.currentPropFile),
                                     QString::fromStdString(ctx_.currentPropFile.empty() ? "the instance has none"
                                                                                      : doc.parseError().text())),
                            QString::fromStdString(MainModule().AppTitle), DialogButtons::Ok, DialogIcon::None);
        return;
    }
    ctx_.setHourGlass();
    // The guard resets the cursor on every exit, a thrown error included.
    auto cursor = qScopeGuard([this] { ctx_.resetHourGlass(); });
    // A missing template throws error 53 here, shown by the catch below.
    const std::string rtf = readWhole(MainModule().InstallFolder + "VLProperties.rtf");

    // setting reads a setting through its descriptor, text reads a child element under the root or
    // under parent, and list joins the repeated elements of a list, each preceded by a line break.
    auto setting = [&](VLSettingId id) { return SettingText(root, VLSetting_get(id), 0); };
    auto text = [&](const char* parent, const char* tag) { return getText(parent ? ChildElement(root, parent) : root, tag); };
    auto list = [&](const char* parent, const char* item) { return LoadXMLValues(ChildElement(root, parent), item); };
    const XMLNode w3c = ChildElement(root, "w3c-extended-log-file");
    const XMLNode filters = ChildElement(root, "special-character-filters");
    // Each pair is a placeholder of the template and the text RTF_fill puts in its place.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"<date-time>", reportDateTime()},
        {"<web-server-name>", setting(VLS_WEB_SERVER_NAME)},
        {"<web-server-port>", setting(VLS_WEB_SERVER_PORT)},
        {"<listen-ip>", setting(VLS_LISTEN_IP)},
        {"<listen-port>", setting(VLS_LISTEN_PORT)},
        {"<internet-host-name>", setting(VLS_HOST_NAME)},
        {"<site-test>", setting(VLS_SITE_TEST)},
        {"<entry-points>", list("entry-points", "entry-point")},
        {"<unprotected-dirs>", list("unprotected-dirs", "unprotected-dir")},
        {"<enable-smtp>", setting(VLS_SMTP_ALERT_ENABLE)},
        {"<smtp-server-name>", setting(VLS_SMTP_ALERT_SERVER)},
        {"<smtp-server-port>", setting(VLS_SMTP_ALERT_PORT)},
        {"<smtp-subject>", setting(VLS_SMTP_ALERT_SUBJECT)},
        {"<smtp-from>", setting(VLS_SMTP_ALERT_FROM)},
        {"<smtp-recipients>", LoadXMLValues(ChildElement(ChildElement(root, "smtp-alert"), "recipients"), "recipient")},
        {"<enable-net>", setting(VLS_NET_ALERT_ENABLE)},
        {"<net-recipients>", LoadXMLValues(ChildElement(ChildElement(root, "net-alert"), "recipients"), "recipient")},
        {"<syslog>", text(nullptr, "syslog")},
        {"<activity-flush-count>", setting(VLS_ACTIVITY_FLUSH_COUNT)},
        {"<log-request-headers>", list("log-request-headers", "log-request-header")},
        {"<log-response-headers>", list("log-response-headers", "log-response-header")},
        {"<enable-w3c-extended-log>", setting(VLS_W3C_EXTENDED_LOG_FILE_ENABLE)},
        {"<log-file-directory>", text("w3c-extended-log-file", "log-file-directory")},
        {"<truncate-at-startup>", setting(VLS_W3C_EXTENDED_LOG_FILE_TRUNCATE)},
        {"<rollover-period>", getText(ChildElement(w3c, "rollover-period"), "rollover-period")},
        {"<extended-logging-fields>", DisplayExtendedFields(ChildElement(w3c, "fields"), "field")},
        {"<hide-server-identity>", setting(VLS_HIDE_SERVER_IDENTITY)},
        {"<passive-mode>", setting(VLS_PASSIVE_MODE)},
        {"<max-connections>", setting(VLS_MAX_CONNECTIONS)},
        {"<max-listen-queue>", setting(VLS_MAX_LISTEN_QUEUE)},
        {"<keep-alive-timeout>", setting(VLS_KEEP_ALIVE_TIMEOUT)},
        {"<http-methods>", list("http-methods", "http-method")},
        {"<enable-ssl>", setting(VLS_SSL_ENABLE)},
        {"<ssl-listen-ip>", setting(VLS_SSL_LISTEN_IP)},
        {"<ssl-listen-port>", setting(VLS_SSL_LISTEN_PORT)},
        {"<encrypt-to-web-server>", setting(VLS_SSL_ENCRYPT_TO_WEB_SERVER)},
        {"<ssl-web-server-port>", setting(VLS_SSL_WEB_SERVER_PORT)},
        {"<passphrase-prompt>", setting(VLS_SSL_PROMPT_PASSPHRASE)},
        {"<certificate-file>", setting(VLS_SSL_CERT_FILE)},
        {"<certificate-key-file>", setting(VLS_SSL_CERT_KEY_FILE)},
        {"<enable-form-validation>", setting(VLS_FORM_VALIDATION_ENABLE)},
        {"<release-on-submit>", setting(VLS_FORM_VALIDATION_RELEASE_ON_SUBMIT)},
        {"<action-required>", setting(VLS_FORM_VALIDATION_ACTION_REQUIRED)},
        {"<enable-cookie-validation>", setting(VLS_COOKIE_VALIDATION_ENABLE)},
        {"<strict>", setting(VLS_COOKIE_VALIDATION_STRICT)},
        {"<text-field-type>", getText(filters, "TEXT")},
        {"<textarea-field-type>", getText(filters, "TEXTAREA")},
        {"<password-field-type>", getText(filters, "PASSWORD")},
        {"<enable-remote-administration>", setting(VLS_REMOTE_ADMIN_ENABLE)},
        {"<remote-client-ips>", LoadXMLValues(ChildElement(ChildElement(root, "remote-admin"), "client-ips"), "client-ip")},
        {"<remote-listen-ip>", setting(VLS_REMOTE_ADMIN_LISTEN_IP)},
        {"<remote-listen-port>", setting(VLS_REMOTE_ADMIN_LISTEN_PORT)},
        {"<remote-password>", kPasswordMask},
    };
    // filledReport_ keeps the path of the written copy, and that path is what RTF_layOut receives.
    filledReport_ = writeFilledReport(RTF_fill(rtf, values));

    QTextDocument report;
    QString error;
    if (!RTF_layOut(QString::fromStdString(filledReport_), report, &error))
        throw RuntimeError(VLERR_NO_OBJECT, "VLPremier", error.toStdString());
    showPrintOutcome(PrintRichText(report, "Veltra properties " + QString::fromStdString(ctx_.currentKey), kInch, kInch,
                                   kInch, kInch, toSpool));
} catch (const std::exception& e) {
    // A RuntimeError is shown as it came; any other exception is shown as number 51.
    if (auto* r = dynamic_cast<const RuntimeError*>(&e)) ctx_.showRuntimeError("PrintProperties", *r);
    else ctx_.showRuntimeError("PrintProperties", 51, e.what());
}

// Beside the template when the console may write there; else (a read-only
// install folder, or anything else in the way) under the state root.
std::string SnapInPrinter::writeFilledReport(const std::string& rtf) {
    std::string path = MainModule().InstallFolder + "VLProperties_Current.rtf";
    // AtomicFile_replace answers 0 on success, else an error number read with the generic category
    // below.
    int rc = AtomicFile_replace(path.c_str(), rtf);
    if (rc != 0) {
        const std::string folder = StateRoot_path() + "/print";
        std::error_code ec;
        // A failure to make the folder is not reported here; the second write fails and reports
        // it.
        std::filesystem::create_directories(folder, ec);
        path = folder + "/VLProperties_Current.rtf";
        rc = AtomicFile_replace(path.c_str(), rtf);
    }
    // Error 75 names the last path tried with the system text of its error number.
    if (rc != 0)
        throw RuntimeError(75, "VLPremier", "The report cannot be written to " + path + ": " +
                                                std::generic_category().message(rc));
    return path;
}

void SnapInPrinter::showPrintOutcome(const PrintOutcome& outcome) {
    // A failed print throws 482 with the printer's error text, which the caller's catch shows.
    if (!outcome.ok) throw RuntimeError(482, "VLPremier", outcome.error.toStdString());
    if (ctx_.host)
        ctx_.host->setStatusText(outcome.pdf ? tr("Printed to %1").arg(outcome.where)
                                         : tr("Sent to the printer %1").arg(outcome.where));
}

void SnapInPrinter::PrintTracebook() try {
    // The log's path is the "log_file" value of the instance's key under HKEY_LOCAL_MACHINE; a
    // missing value gives the empty default.
    const std::string path =
        GetRegistryValue(HKEY_LOCAL_MACHINE, InstallConstants_instanceKey(ctx_.currentKey), "log_file", "");
    if (path.empty())
        throw RuntimeError(53, "VLPremier", "The instance '" + ctx_.currentKey + "' names no activity log");
    // The log is read before the wait cursor shows, so a missing file fails without it.
    const std::string log = readWhole(path);
    ctx_.setHourGlass();
    auto cursor = qScopeGuard([this] { ctx_.resetHourGlass(); });
    QTextDocument doc;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    doc.setDefaultFont(font);
    QTextOption wrap = doc.defaultTextOption();
    // Lines with no blanks still break at the page edge instead of running off it.
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc.setDefaultTextOption(wrap);
    // The bytes are decoded with the local 8-bit encoding.
    doc.setPlainText(QString::fromLocal8Bit(log.data(), static_cast<qsizetype>(log.size())));
    showPrintOutcome(PrintRichText(doc, "Activity log " + QString::fromStdString(ctx_.currentKey), kInch, kInch, kInch,
                                   kInch, toSpool));
} catch (const std::exception& e) {
    if (auto* r = dynamic_cast<const RuntimeError*>(&e)) ctx_.showRuntimeError("PrintTracebook", *r);
    else ctx_.showRuntimeError("PrintTracebook", 51, e.what());
}

// --- The settings as the report shows them ------------------------------
// Element names match without regard to letter case, as the engine and the
// console's settings read them.

namespace {

// The element at a child path ("a/b") below node; null when a step is
// missing.
XMLNode childAt(XMLNode node, const std::string& path) {
    // Example: "a/b" takes the child "a" of node, then its child "b"; a missing step gives null
    // and the loop stops.
    size_t from = 0;
    while (node && from <= path.size()) {
        const size_t slash = path.find('/', from);
        const std::string step = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        node = ChildElement(node, step);
        // The last step has no slash after it, which ends the walk.
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return node;
}

std::vector<XMLNode> childrenAt(const XMLNode& node, const std::string& path) {
    // Example: "recipients/recipient" gives the "recipient" children of the "recipients" child; a
    // path without a slash gives the direct children of node.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ChildElements(node, path);
    return ChildElements(childAt(node, path.substr(0, slash)), path.substr(slash + 1));
}

}  // namespace

bool SnapInPrinter::LoadProperties(XMLDocument& doc, XMLNode& root) {
    // false when the instance has no properties file, the load fails, or the document has no root
    // element.
    if (ctx_.currentPropFile.empty() || !doc.load(ctx_.currentPropFile)) return false;
    root = doc.documentElement();
    return !root.isNull();
}

std::string SnapInPrinter::getText(const XMLNode& node, const std::string& tag) try {
    // A null node gives empty text with no error.
    if (node.isNull()) return {};
    if (tag == "rollover-period") {
        // The first period whose element is true wins; example: Hourly false and Daily true give
        // "Daily". A missing period element raises a no-object error, and no true one gives empty.
        for (const char* period : {"Hourly", "Daily", "Weekly", "Monthly"}) {
            XMLNode child = ChildElement(node, period);
            if (child.isNull()) throw RuntimeError_noObject();
            if (VarToBoolean(child.text())) return period;
        }
        return {};
    }
    if (tag == "TEXT" || tag == "TEXTAREA" || tag == "PASSWORD") {
        std::string found;
        // When several char-set elements carry the same field type, the last one's text wins; one
        // without the attribute raises an invalid-null error.
        for (const XMLNode& set : ChildElements(node, "char-set")) {
            if (!set.hasAttribute("field-type")) throw RuntimeError_invalidNull();
            if (set.attribute("field-type") == tag) found = set.text();
        }
        return found;
    }
    // Any other tag is a child path, read as text.
    return childAt(node, tag).text();
} catch (const RuntimeError& e) {
    // Only run-time errors are caught: the box shows and the placeholder gets empty text, so the
    // report still goes on.
    ctx_.showRuntimeError("getText", e);
    return {};
}

std::string SnapInPrinter::LoadXMLValues(const XMLNode& node, const std::string& path) {
    std::string out;
    // Example: values "a" and "b" give "\r\na\r\nb"; no elements give empty text.
    for (const XMLNode& n : childrenAt(node, path)) out += "\r\n" + n.text();
    return out;
}

std::string SnapInPrinter::DisplayExtendedFields(const XMLNode& node, const std::string& path) {
    std::string out;
    // As LoadXMLValues, with a tab after each line break so each field starts indented.
    for (const XMLNode& n : childrenAt(node, path)) out += "\r\n\t" + n.text();
    return out;
}
