#include "HTMLHelp.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QUrl>

#include <cstring>

#include "DialogService.h"
#include "Registry.h"

namespace {

const char* const kCaption = "HTML Help Class";
const char* const kHelpKey = "Software\\Microsoft\\Windows\\HTML Help";
constexpr uint32_t kNameBuffer = 2048;
constexpr uint32_t kDataBuffer = 2048;

// %NAME% replaced by the environment's value (empty when unset).
QString expandEnvironment(const QString& text) {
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

HTMLHelp::~HTMLHelp() { delete window_.data(); }

void HTMLHelp::warning(const QString& text) {
    dialogs_->messageBox(text, kCaption, DialogButtons::Ok, DialogIcon::None);
}

void HTMLHelp::information(const QString& text) {
    dialogs_->messageBox(text, kCaption, DialogButtons::Ok, DialogIcon::None);
}

// Warns about a name that does not end in "chm" and lets the caller go on.
void HTMLHelp::checkExtension(const QString& name) {
    if (!name.right(3).toLower().endsWith("chm")) warning(name + " is not a valid HTML Help file.");
}

void HTMLHelp::HHCheckRegistry(const QString& fileToCheck) {
    if (fileToCheck.isEmpty()) return;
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
        uint32_t nameSize = sizeof name, type = 0, dataSize = sizeof data;
        long rc = Registry_enumValue(key, i, name, &nameSize, &type, data, &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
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
        HHRegFileExists = EnsureFileExists(registered);
    }
}

bool HTMLHelp::EnsureFileExists(QString& fileToFind) {
    if (!fileToFind.contains('/')) {
        HHCheckRegistry(fileToFind);
        fileToFind = (HHRegFileName.isEmpty() ? programDir_ : HHRegFilePath) + "/" +
                     (HHRegFileName.isEmpty() ? fileToFind : HHRegFileName);
    }
    const QString folder = HTMLHelp_folderOf(fileToFind);
    if (QFileInfo(folder).isDir()) return true;
    warning("The file " + folder + " does not exist.\nPlease make sure the correct path and file name have been specified.");
    return false;
}

void HTMLHelp::HHDisplayTopicURL(QWidget* callingForm) {
    checkExtension(CHMFile);
    if (!EnsureFileExists(CHMFile)) return;
    QWidget* owner = HHShowOnTop ? callingForm : nullptr;
    if (window_ && window_->parentWidget() != owner) delete window_.data();
    if (!window_) {
        window_ = new QTextBrowser(owner);
        window_->setWindowFlag(Qt::Window);
        window_->setAttribute(Qt::WA_DeleteOnClose);
        window_->setOpenLinks(true);
        window_->resize(760, 560);
        ++windowsOpened_;
    }
    const QString page = HTMLHelp_folderOf(CHMFile) + "/" + HHTopicURL;
    if (QFileInfo(page).isFile()) {
        window_->setSource(QUrl::fromLocalFile(page));
    } else {
        window_->setHtml("<h2>Topic not found</h2><p>The help has no topic <tt>" + HHTopicURL.toHtmlEscaped() +
                         "</tt>.</p>");
    }
    const QString title = HHWindow.trimmed();
    window_->setWindowTitle(title.isEmpty() ? window_->documentTitle() : title);
    window_->show();
}

QWidget* HTMLHelp::HHWndHandle() {
    if (window_) return window_;
    information(windowsOpened_ == 0 ? "No HTML Help window handle to retrieve."
                                    : "The last HTML Help window opened has been closed.");
    return nullptr;
}

QString HTMLHelp::shownTopic() const {
    if (!window_) return {};
    const QString path = window_->source().toLocalFile();
    return path.isEmpty() ? QString() : QFileInfo(path).fileName();
}
