/*
 * Fills RTF report templates with escaped values, turns an RTF file into HTML by running the
 * external unrtf program, and loads that HTML into a QTextDocument. It then prints the document on
 * the default printer or into a new PDF in the spool folder. RTF_layOut reads from a path, so a
 * filled template has to be on disk before it is laid out. PrintOutcome tells the caller where the
 * output went or why it failed.
 */
#include "RTFPrinting.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QTextDocument>
#include <QTextFrame>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "StateRoot.h"

namespace {

// Margins come in twips, for example 720 twips at 96 dpi is 720 / 1440 * 96 = 48 pixels.
constexpr double kTwipsPerInch = 1440.0;

std::string lower(std::string_view s) {
    std::string out(s);
    // Case folding maps each byte to exactly one byte, so the folded string has the input's length
    // and offsets found in it index the original.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return out;
}

// A file name of letters, digits, "-" and "_" only.
QString fileNamePart(const QString& name) {
    QString out;
    // Each character outside letters, digits, "-" and "_" becomes "_", so "Alert log" gives
    // "Alert_log"; isLetterOrNumber also accepts non-ASCII letters.
    for (QChar c : name) out += c.isLetterOrNumber() || c == '-' || c == '_' ? c : QChar('_');
    // An empty name, or one that became empty, gives "print".
    return out.isEmpty() ? QString("print") : out;
}

}  // namespace

std::string RTF_escape(std::string_view text) {
    // Decoded to UTF-16 so each code unit can be tested and written on its own.
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::string out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\r' || c == '\n') {
            // A CR followed by an LF makes a single break; a lone CR or LF makes one break each.
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += "\\line ";
        } else if (c == '\t') {
            out += "\\tab ";
        } else if (c < 0x20 || c == 0x7F) {
            continue;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A 16-bit signed number, one fallback character after it; a
            // character beyond the first plane comes as its two halves.
            out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
        }
    }
    return out;
}

std::string RTF_fill(std::string_view rtf, const std::vector<std::pair<std::string, std::string>>& values) {
    struct Hit {
        size_t at, length;
        const std::string* value;
    };
    // The search runs over the folded template, while text is copied from the unfolded one at the
    // same offsets.
    const std::string folded = lower(rtf);
    std::vector<Hit> hits;
    for (const auto& [placeholder, value] : values) {
        const std::string key = lower(placeholder);
        // An empty placeholder would match at every offset, so it is skipped.
        if (key.empty()) continue;
        // The loop takes the first occurrence that does not overlap an earlier placeholder's hit,
        // using half-open spans, and tries later occurrences after a clash; when every occurrence
        // clashes the placeholder is passed over.
        for (size_t at = folded.find(key); at != std::string::npos; at = folded.find(key, at + 1)) {
            const bool overlaps = std::any_of(hits.begin(), hits.end(), [&](const Hit& h) {
                return at < h.at + h.length && h.at < at + key.size();
            });
            if (!overlaps) {
                hits.push_back({at, key.size(), &value});
                break;
            }
        }
    }
    // Sorting by position lets the copy walk left to right; because hits never overlap, from never
    // passes h.at.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.at < b.at; });
    std::string out;
    out.reserve(rtf.size() + 1024);
    size_t from = 0;
    for (const Hit& h : hits) {
        out.append(rtf.substr(from, h.at - from));
        // Only values are escaped; template text between hits is copied as it is.
        out += RTF_escape(*h.value);
        from = h.at + h.length;
    }
    out.append(rtf.substr(from));
    return out;
}

bool RTF_layOut(const QString& rtfPath, QTextDocument& doc, QString* error) {
    QProcess unrtf;
    // unrtf is looked up on PATH, and the path is passed as its own argument with no shell
    // involved.
    unrtf.start("unrtf", {"--html", rtfPath});
    if (!unrtf.waitForStarted(10000)) {
        *error = "The rich-text reader unrtf could not be run (" + unrtf.errorString() +
                 "); install the unrtf package";
        return false;
    }
    // Closing stdin means unrtf never waits for input.
    unrtf.closeWriteChannel();
    // After a 60-second limit the process is killed and reaped for up to 5 seconds before the
    // error is set.
    if (!unrtf.waitForFinished(60000)) {
        unrtf.kill();
        unrtf.waitForFinished(5000);
        *error = "The rich-text reader unrtf did not finish with " + rtfPath;
        return false;
    }
    const QByteArray html = unrtf.readAllStandardOutput();
    // A crash, a nonzero exit code or empty output counts as failure; the message adds unrtf's
    // trimmed stderr.
    if (unrtf.exitStatus() != QProcess::NormalExit || unrtf.exitCode() != 0 || html.isEmpty()) {
        *error = "The rich-text reader unrtf could not read " + rtfPath + ": " +
                 QString::fromLocal8Bit(unrtf.readAllStandardError()).trimmed();
        return false;
    }
    // unrtf's output is read as UTF-8.
    doc.setHtml(QString::fromUtf8(html));
    return true;
}

std::string RTF_spoolFolder() { return StateRoot_path() + "/spool/print"; }

PrintOutcome PrintRichText(const QTextDocument& doc, const QString& name, int left, int top, int right, int bottom,
                           bool spoolOnly) {
    PrintOutcome outcome;
    QPrinter printer(QPrinter::HighResolution);
    // A null QPrinterInfo sends spoolOnly into the PDF branch, just as having no default printer
    // does.
    const QPrinterInfo defaultPrinter = spoolOnly ? QPrinterInfo() : QPrinterInfo::defaultPrinter();
    if (!defaultPrinter.isNull()) {
        printer.setPrinterName(defaultPrinter.printerName());
        outcome.where = defaultPrinter.printerName();
    } else {
        const std::string folder = RTF_spoolFolder();
        std::error_code ec;
        // The error_code overload reports failure through ec instead of throwing.
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            outcome.error = QString::fromStdString("The spool folder " + folder + " cannot be made: " + ec.message());
            return outcome;
        }
        const QString base = QString::fromStdString(folder) + "/" + fileNamePart(name) + "-" +
                             QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
        QString path = base + ".pdf";
        // When base.pdf exists, -2.pdf, -3.pdf and so on are tried until a free name is found.
        for (int n = 2; QFileInfo::exists(path); ++n) path = base + "-" + QString::number(n) + ".pdf";
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        outcome.pdf = true;
        outcome.where = path;
    }
    printer.setDocName(name);
    // The whole sheet is the page; the margins are the document's own, so
    // every page keeps them and no line runs into them.
    printer.setFullPage(true);
    // Without a valid printer nothing is printed and outcome.where names the target that failed.
    if (!printer.isValid()) {
        outcome.error = "The printer " + outcome.where + " cannot be used";
        return outcome;
    }
    // The document's points become pixels at the screen's resolution; the
    // print scales them to the printer's.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen, for example when running offscreen, 96 dpi is assumed.
    const qreal dpiX = screen ? screen->logicalDotsPerInchX() : 96.0;
    const qreal dpiY = screen ? screen->logicalDotsPerInchY() : 96.0;
    // The clone takes the page size and margins, so the caller's const document keeps its own
    // layout.
    std::unique_ptr<QTextDocument> copy(doc.clone());
    // The printer's device pixels become screen pixels, for example a 4960-pixel width at 600 dpi
    // with a 96 dpi screen gives 4960 * 96 / 600 = 793.6.
    copy->setPageSize(QSizeF(printer.width() * dpiX / printer.logicalDpiX(), printer.height() * dpiY / printer.logicalDpiY()));
    QTextFrameFormat frame = copy->rootFrame()->frameFormat();
    // Margins are set on the root frame, so every page has them; a left of 1440 twips at 96 dpi
    // gives 96 pixels.
    frame.setLeftMargin(left / kTwipsPerInch * dpiX);
    frame.setRightMargin(right / kTwipsPerInch * dpiX);
    frame.setTopMargin(top / kTwipsPerInch * dpiY);
    frame.setBottomMargin(bottom / kTwipsPerInch * dpiY);
    copy->rootFrame()->setFrameFormat(frame);
    copy->print(&printer);
    // An Error or Aborted state after printing counts as failure.
    if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted) {
        outcome.error = "Printing on " + outcome.where + " failed";
        return outcome;
    }
    // A PDF counts as written only when the file exists afterwards.
    if (outcome.pdf && !QFileInfo(outcome.where).isFile()) {
        outcome.error = "The PDF " + outcome.where + " was not written";
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}
