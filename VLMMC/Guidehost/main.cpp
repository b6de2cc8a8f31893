// Guidehost: the help program. Started on demand by the console's client
// (LocalServerObject) to serve HelpService on a local socket, and ends when
// its last client has gone.
//
//   Guidehost -Embedding --socket PATH   serve (as the client starts it)
//   Guidehost --regserver                register the class (this program's path)
//   Guidehost --unregserver              remove the registration
//
// GUIDEHOST_DIALOG_LOG=<file> answers every message box with OK at once and
// appends it to <file> as one line, "<title>\t<text>" with backslashes,
// tabs and line feeds written as \\, \t and \n: the form tests run.
#include <QApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <memory>

#include "ComponentRegistry.h"
#include "DialogService.h"
#include "HelpService.h"
#include "InstallLayout.h"
#include "LocalServer.h"
#include "Registry.h"

namespace {

int usage() {
    fputs("usage: Guidehost -Embedding --socket PATH\n"
          "       Guidehost --regserver | --unregserver\n"
          "The help program of the management console: the console starts it when help is asked for.\n",
          stderr);
    return 2;
}

QString escaped(QString text) {
    return text.replace('\\', "\\\\").replace('\t', "\\t").replace('\n', "\\n");
}

class DialogLog : public DialogService {
public:
    explicit DialogLog(QString path) : path_(std::move(path)) {}
    DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons, DialogIcon) override {
        QFile f(path_);
        if (f.open(QIODevice::Append | QIODevice::Text))
            f.write((escaped(title) + "\t" + escaped(text) + "\n").toUtf8());
        return DialogAnswer::Ok;
    }

private:
    QString path_;
};

}  // namespace

int main(int argc, char** argv) {
    bool reg = false, unreg = false;
    QString socketPath;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == "--regserver") reg = true;
        else if (a == "--unregserver") unreg = true;
        else if (a == "-Embedding") continue;
        else if (a == "--socket" && i + 1 < argc) socketPath = QString::fromLocal8Bit(argv[++i]);
        else return usage();
    }
    if (reg || unreg) {
        if (reg && unreg) return usage();
        QCoreApplication app(argc, argv);
        long rc = reg ? ComponentRegistry_registerLocalServer(HelpService_PROGID, HelpService_CLSID,
                                                              QCoreApplication::applicationFilePath())
                      : ComponentRegistry_unregister(HelpService_CLSID);
        if (rc != 0) {
            fprintf(stderr, "Guidehost: %s failed: %s\n", reg ? "registration" : "unregistration",
                    Registry_errorText(rc));
            return 1;
        }
        return 0;
    }
    if (socketPath.isEmpty()) return usage();

    QApplication app(argc, argv);
    QApplication::setApplicationName("Guidehost");
    QApplication::setQuitOnLastWindowClosed(false);  // the help window comes and goes
    std::unique_ptr<DialogService> dialogs;
    const QString log = qEnvironmentVariable("GUIDEHOST_DIALOG_LOG");
    if (!log.isEmpty()) dialogs = std::make_unique<DialogLog>(log);
    else dialogs = std::make_unique<QtDialogService>(nullptr);

    // The help folder lies in the install folder (above bin/ when installed).
    QString folder = QString::fromStdString(InstallLayout_folder());
    if (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    HelpService service(dialogs.get(), folder);
    LocalServerHost host(&service, [] { QCoreApplication::quit(); });
    QString error;
    if (!host.listen(socketPath, &error)) {
        fprintf(stderr, "Guidehost: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return QApplication::exec();
}
