// Printing of the console's documents: a rich-text report template filled
// with values, laid out by the packaged RTF reader (unrtf, to HTML), and
// any text document printed with given margins on the system's default
// printer, or, when there is none, written as a PDF into the spool folder
// under the state root.
#pragma once
#include <QString>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QTextDocument;

// A text (UTF-8) as RTF text: backslashes and braces escaped, characters
// beyond ASCII as \uN? (surrogate pairs beyond the first plane), line
// breaks as \line, tabs as \tab; other control characters are left out.
std::string RTF_escape(std::string_view text);

// The template with each placeholder's first occurrence (found without
// regard to letter case) replaced by its value, escaped. The template is
// read once, so a value is never taken for a placeholder itself; a
// placeholder the template lacks is passed over.
std::string RTF_fill(std::string_view rtf, const std::vector<std::pair<std::string, std::string>>& values);

// Lays out the RTF file with unrtf into doc. False with *error set when
// the reader cannot be run or fails.
bool RTF_layOut(const QString& rtfPath, QTextDocument& doc, QString* error);

// Where a print went.
struct PrintOutcome {
    bool ok = false;
    bool pdf = false;   // written as a PDF, where says where
    QString where;      // the printer's name or the PDF's path
    QString error;
};

// Prints doc page by page with the margins given in twips (1440 an inch),
// on the default printer unless spoolOnly or there is none, else into a
// new PDF in $VL_ROOT/spool/print named after name.
PrintOutcome PrintRichText(const QTextDocument& doc, const QString& name, int left, int top, int right, int bottom,
                           bool spoolOnly);

// The folder PDFs go to.
std::string RTF_spoolFolder();
