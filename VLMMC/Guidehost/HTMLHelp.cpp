/*
 * Finds a help folder and shows its topics, popups and registrations through one reusable help
 * window. Most display calls first check CHMFile's ending, then resolve it with EnsureFileExists,
 * which may call HHCheckRegistry and rewrite CHMFile into a full path. After that they reach
 * openWindow, which keeps the single window in a QPointer so a window the user closed is seen as
 * gone. HHCheckRegistry leaves its findings in the HHReg fields, which HHRegister and HHUnRegister
 * read to decide whether to act. Popups are built as styled HTML and shown at the pointer.
 */
#include "HTMLHelp.h"

#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QUrl>
#include <QWhatsThis>

#include <cstring>

#include "ComponentRegistry.h"
#include "DialogService.h"
#include "HelpService.h"
#include "HelpTopics.h"
#include "HelpWindow.h"
#include "Registry.h"

namespace {

const char* const kCaption = "HTML Help Class";
const char* const kHelpKey = "Software\\Microsoft\\Windows\\HTML Help";
constexpr uint32_t kNameBuffer = 2048;
constexpr uint32_t kDataBuffer = 2048;

// %NAME% replaced by the environment's value (empty when unset).
QString expandEnvironment(const QString& text) {
    // Example: "%HOME%/help" becomes the HOME value followed by "/help". A lone "%" matches
    // nothing and is kept as it stands.
    static const QRegularExpression var("%([^%]+)%");
    QString out;
    qsizetype at = 0;
    for (auto it = var.globalMatch(text); it.hasNext();) {
        auto m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        out += qEnvironmentVariable(m.captured(1).toLocal8Bit().constData());
        at = m.capturedEnd();
    }
    return out + text.mid(at);
}

}  // namespace

QString HTMLHelp_folderOf(const QString& file) {
    return file.endsWith(".chm", Qt::CaseInsensitive) ? file.left(file.size() - 4) : file;
}

HTMLHelp::HTMLHelp(DialogService* dialogs, QString programDir)
    : dialogs_(dialogs), programDir_(std::move(programDir)) {}

// The QPointer is null once the window has been deleted or closed, and deleting null does nothing.
HTMLHelp::~HTMLHelp() { delete window_.data(); }

void HTMLHelp::warning(const QString& text) {
    dialogs_->messageBox(text, kCaption, DialogButtons::Ok, DialogIcon::Exclamation);
}

void HTMLHelp::information(const QString& text) {
    dialogs_->messageBox(text, kCaption, DialogButtons::Ok, DialogIcon::Information);
}

// Warns about a name that does not end in "chm" and lets the caller go on.
void HTMLHelp::checkExtension(const QString& name) {
    // Only the last three letters are compared, in any case: "help.CHM" passes, "help.chmx" gets
    // the warning.
    if (!name.right(3).toLower().endsWith("chm")) warning(name + " is not a valid HTML Help file.");
}

void HTMLHelp::HHCheckRegistry(const QString& fileToCheck) {
    if (fileToCheck.isEmpty()) return;
    // The findings are reset before the lookup, so a failed key open leaves all three fields empty
    // and false.
    HHRegFileExists = false;
    checkExtension(fileToCheck);
    const QString component = fileToCheck.section('/', -1);
    HHRegFileName.clear();
    HHRegFilePath.clear();
    RegKey* key = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, kHelpKey, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (uint32_t i = 0;; ++i) {
        char name[kNameBuffer];
        unsigned char data[kDataBuffer];
        // The enumeration call overwrites the sizes, so they are reset to the full buffers on each
        // pass.
        uint32_t nameSize = sizeof name, type = 0, dataSize = sizeof data;
        long rc = Registry_enumValue(key, i, name, &nameSize, &type, data, &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // A failed read or a value that is not text is skipped, and the enumeration goes on with
        // the next index.
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        const QString valueName = QString::fromUtf8(name, nameSize);
        if (valueName.compare(component, Qt::CaseInsensitive) != 0) continue;
        QString folder = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                           strnlen(reinterpret_cast<const char*>(data), dataSize));
        if (type == REG_EXPAND_SZ) folder = expandEnvironment(folder);
        while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
        HHRegFileName = valueName;
        HHRegFilePath = folder;
        break;
    }
    Registry_closeKey(key);
    if (!HHRegFileName.isEmpty()) {
        QString registered = HHRegFilePath + "/" + HHRegFileName;
        // The joined path contains '/', so EnsureFileExists only checks the folder and does not
        // look the name up again.
        HHRegFileExists = EnsureFileExists(registered);
    }
}

bool HTMLHelp::EnsureFileExists(QString& fileToFind) {
    if (!fileToFind.contains('/')) {
        HHCheckRegistry(fileToFind);
        // Example: an unregistered "vlPremHelp.chm" becomes programDir_ + "/vlPremHelp.chm". One
        // registered as "VLPREMHELP.CHM" under "/opt/help" becomes "/opt/help/VLPREMHELP.CHM",
        // taking the registered name's case.
        fileToFind = (HHRegFileName.isEmpty() ? programDir_ : HHRegFilePath) + "/" +
                     (HHRegFileName.isEmpty() ? fileToFind : HHRegFileName);
    }
    const QString folder = HTMLHelp_folderOf(fileToFind);
    // Only the folder is checked: for ".../vlPremHelp.chm" that is ".../vlPremHelp".
    if (QFileInfo(folder).isDir()) return true;
    warning("The file " + folder + " does not exist.\nPlease make sure the correct path and file name have been specified.");
    return false;
}

HelpWindow* HTMLHelp::openHelp(QWidget* callingForm) {
    checkExtension(CHMFile);
    if (!EnsureFileExists(CHMFile)) return nullptr;
    return openWindow(callingForm);
}

// One window, reused while it is open and shows this help for this owner.
HelpWindow* HTMLHelp::openWindow(QWidget* callingForm) {
    QWidget* owner = HHShowOnTop ? callingForm : nullptr;
    const QString folder = HTMLHelp_folderOf(CHMFile);
    // The owner is fixed when the window is made, so a change of owner or of help folder means a
    // new window.
    if (window_ && (window_->parentWidget() != owner || window_->folder() != folder)) delete window_.data();
    if (!window_) {
        window_ = new HelpWindow(folder, owner);
        // With delete-on-close, a window the user closes is deleted and window_ becomes null. The
        // next display then makes a new window and counts it.
        window_->setAttribute(Qt::WA_DeleteOnClose);
        ++windowsOpened_;
    }
    const QString title = HHWindow.trimmed();
    if (!title.isEmpty()) window_->setWindowTitle(title);
    window_->show();
    return window_;
}

void HTMLHelp::showTopic(HelpWindow* w, const QString& topicUrl) {
    w->showTopic(topicUrl);
    // A blank window type takes the topic's own title.
    if (HHWindow.trimmed().isEmpty()) w->setWindowTitle(w->browser()->documentTitle());
}

void HTMLHelp::HHDisplayTopicURL(QWidget* callingForm) {
    if (HelpWindow* w = openHelp(callingForm)) showTopic(w, HHTopicURL);
}

void HTMLHelp::HHDisplayTopicID(QWidget* callingForm) {
    checkExtension(CHMFile);
    if (!EnsureFileExists(CHMFile)) return;
    // The lookup needs the resolved folder, so it runs after EnsureFileExists has rewritten
    // CHMFile.
    const QString page = HelpTopics_pageOfContext(HTMLHelp_folderOf(CHMFile), HHTopicID);
    if (page.isEmpty()) {
        warning(QString("The help context number %1 names no topic of %2.").arg(HHTopicID).arg(CHMFile));
        return;
    }
    showTopic(openWindow(callingForm), "html/" + page);
}

bool HTMLHelp::HHInstalled() {
    const QString program = ComponentRegistry_localServer(HelpService_CLSID);
    // All three must hold: the class's server program is known, that program is executable, and
    // the ProgID maps back to the same class (the class id compared without regard to case).
    return !program.isEmpty() && QFileInfo(program).isExecutable() &&
           ComponentRegistry_clsidOf(HelpService_PROGID).compare(HelpService_CLSID, Qt::CaseInsensitive) == 0;
}

void HTMLHelp::displayPane(QWidget* callingForm, int pane) {
    HelpWindow* w = openHelp(callingForm);
    if (!w) return;
    // Opening a pane on a new window first shows the first contents entry, so the topic area is
    // not left blank.
    if (w->shownTopic().isEmpty() && !w->topics().contents().empty())
        showTopic(w, "html/" + w->topics().contents().front().page);
    w->showPane(static_cast<HelpWindow::Pane>(pane));
}

void HTMLHelp::HHDisplayContents(QWidget* callingForm) { displayPane(callingForm, HelpWindow::Contents); }
void HTMLHelp::HHDisplayIndex(QWidget* callingForm) { displayPane(callingForm, HelpWindow::Index); }
void HTMLHelp::HHDisplaySearch(QWidget* callingForm) { displayPane(callingForm, HelpWindow::Search); }

void HTMLHelp::HHDisplayKeyword(QWidget* callingForm) {
    HelpWindow* w = openHelp(callingForm);
    if (!w) return;
    if (w->shownTopic().isEmpty() && !w->topics().contents().empty())
        showTopic(w, "html/" + w->topics().contents().front().page);
    // The window opens before the lookup, so it stays open even when no keyword is found and only
    // the message box appears.
    lookUpLinks(HHKeyword, callingForm);
}

void HTMLHelp::HHDisplayALink(QWidget* callingForm) {
    checkExtension(CHMFile);
    if (!EnsureFileExists(CHMFile)) return;
    lookUpLinks(HHALink, callingForm);
}

bool HTMLHelp::lookUpLinks(const QString& names, QWidget* callingForm) {
    const HelpTopics local(HTMLHelp_folderOf(CHMFile));
    // The open window's index is reused when it shows the same folder; otherwise the folder's
    // index is read into a local copy.
    const HelpTopics& topics =
        window_ && window_->folder() == HTMLHelp_folderOf(CHMFile) ? window_->topics() : local;
    // Empty names are skipped: "a;;b" looks up "a", then "b". The first name with any page wins,
    // and only its first page is shown.
    for (const QString& name : names.split(';', Qt::SkipEmptyParts)) {
        const QStringList pages = topics.lookUp(name);
        if (pages.isEmpty()) continue;
        showTopic(openWindow(callingForm), "html/" + pages.front());
        return true;
    }
    if (!HHDefaultURL.isEmpty()) {
        showTopic(openWindow(callingForm), HHDefaultURL);
    } else if (!HHMsgText.isEmpty()) {
        dialogs_->messageBox(HHMsgText, HHMsgTitle, DialogButtons::Ok, DialogIcon::None);
    }
    return false;
}

// The QPointer becomes null afterwards, so HHWndHandle then reports a closed window.
void HTMLHelp::HHClose() { delete window_.data(); }

void HTMLHelp::HHRegister(QString& fileToRegister) {
    if (fileToRegister.isEmpty()) return;
    checkExtension(fileToRegister);
    HHCheckRegistry(fileToRegister);
    if (!HHRegFileName.isEmpty()) {
        information("The file " + fileToRegister + " is already registered.  " +
                    "HHRegister will not be run as no action need be taken.");
        return;
    }
    checkExtension(fileToRegister);
    // EnsureFileExists may rewrite a bare name into the program folder's path, and the name
    // registered below is that resolved path.
    if (!EnsureFileExists(fileToRegister)) return;
    if (!fileToRegister.contains('/')) {
        warning("Cannot register " + fileToRegister + " without having a supplied path.\"");
        return;
    }
    const QString name = fileToRegister.section('/', -1);
    // Example: "/opt/help/x.chm" gives the name "x.chm" and the folder "/opt/help/" with its
    // slash. HHCheckRegistry later removes that slash when it reads the value.
    const QByteArray folder = fileToRegister.left(fileToRegister.size() - name.size()).toUtf8();
    RegKey* key = nullptr;
    long rc = Registry_createKey(HKEY_LOCAL_MACHINE, kHelpKey, KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key, nullptr);
    if (rc == ERROR_SUCCESS)
        rc = Registry_setValue(key, name.toUtf8().constData(), REG_SZ, folder.constData(),
                               static_cast<uint32_t>(folder.size() + 1));
    // The key is null when the create call failed, so there is nothing to close.
    if (key) Registry_closeKey(key);
    if (rc != ERROR_SUCCESS) {
        warning("HTML Help Class: HHRegister Error");
        // The check runs again after a failure, so the HHReg fields show what the registry now
        // holds.
        HHCheckRegistry(fileToRegister);
    }
}

void HTMLHelp::HHUnRegister(QString& fileToUnRegister) {
    if (fileToUnRegister.isEmpty()) return;
    checkExtension(fileToUnRegister);
    HHCheckRegistry(fileToUnRegister);
    if (HHRegFileName.isEmpty()) {
        information("The file " + fileToUnRegister + " is not registered.  " +
                    "HHUnRegister will not be run as no action need be taken.");
        return;
    }
    RegKey* key = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, kHelpKey, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        Registry_deleteValue(key, fileToUnRegister.section('/', -1).toUtf8().constData());
        Registry_closeKey(key);
    }
    // The check runs again so the HHReg fields show the result; they are empty after a successful
    // removal.
    HHCheckRegistry(fileToUnRegister);
}

QString HTMLHelp::HHSetHelpFile(int which) const {
    if (which == 1) return programDir_ + "/vlPremHelp.chm";
    if (which == 2) return "vlPremHelp.txt";
    return {};
}

void HTMLHelp::HHDisplayPopup(QWidget* callingForm) {
    // Other types return here, before the reset at the end, so their colours and font remain set
    // for the next call.
    if (HHPopupType != 1 && HHPopupType != 2 && HHPopupType != 4) return;
    QString text;
    if (HHPopupType == 1) {
        checkExtension(CHMFile);
        if (!EnsureFileExists(CHMFile)) return;
        if (!HHPopupFile.right(3).toLower().endsWith("txt"))
            warning("The file specified as the text popup source, '" + HHPopupFile + "', is not a valid popup file.");
        // ".topic N" starts the text numbered N, which runs to the next one.
        QFile f(HTMLHelp_folderOf(CHMFile) + "/" + HHPopupFile);
        if (f.open(QIODevice::ReadOnly)) {
            static const QRegularExpression topic("^\\.topic\\s+(\\S+)");
            bool in = false;
            // Each line is trimmed, so Windows line ends lose their '\r' and indentation is
            // dropped.
            for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
                auto m = topic.match(line);
                if (m.hasMatch()) {
                    // The next ".topic" line ends the wanted text, so only the first block with a
                    // matching number is read.
                    if (in) break;
                    in = m.captured(1).toInt() == HHPopupID && m.captured(1).toInt() != 0;
                } else if (in) {
                    text += (text.isEmpty() ? "" : "\n") + line.trimmed();
                }
            }
            text = text.trimmed();
        }
    } else if (HHPopupType == 4) {
        text = HHPopupText;
    }
    if (!text.isEmpty()) {
        const QColor fg = HHPopupCustomColors ? HHPopupCustomTextColor : HHPopupTextColor;
        const QColor bg = HHPopupCustomColors ? HHPopupCustomBackColor : HHPopupBackColor;
        QString style = "font-family:'" + (HHPopupTextFont.isEmpty() ? QString("Arial") : HHPopupTextFont) +
                        "'; font-size:" + (HHPopupTextSize.isEmpty() ? QString("10") : HHPopupTextSize) + "pt;";
        if (HHPopupTextBold) style += " font-weight:bold;";
        if (HHPopupTextItalic) style += " font-style:italic;";
        if (HHPopupTextUnderline) style += " text-decoration:underline;";
        if (fg.isValid()) style += " color:" + fg.name() + ";";
        if (bg.isValid()) style += " background-color:" + bg.name() + ";";
        // Escaping comes before the line breaks turn into <br>, so the text cannot add markup of
        // its own.
        lastPopup_ = "<p style=\"" + style + "\">" + text.toHtmlEscaped().replace('\n', "<br>") + "</p>";
        QWhatsThis::showText(QCursor::pos(), lastPopup_, callingForm);
    }
    // Type 2 reaches this point with no text, so it shows nothing but still resets.
    HHPopupTextColor = HHPopupBackColor = HHPopupCustomTextColor = HHPopupCustomBackColor = QColor();
    HHPopupTextFont = "Arial";
    HHPopupTextSize = "10";
    HHPopupTextBold = HHPopupTextItalic = HHPopupTextUnderline = false;
}

void HTMLHelp::HHInvokeWhatsThisHelp(QWidget*) { QWhatsThis::enterWhatsThisMode(); }

QWidget* HTMLHelp::HHWndHandle() {
    if (window_) return window_;
    // windowsOpened_ tells the two cases apart: zero means no window was ever opened, otherwise
    // the last one has been closed.
    information(windowsOpened_ == 0 ? "No HTML Help window handle to retrieve."
                                    : "The last HTML Help window opened has been closed.");
    return nullptr;
}

QString HTMLHelp::shownTopic() const { return window_ ? window_->shownTopic() : QString(); }

HelpWindow* HTMLHelp::window() const { return window_; }
