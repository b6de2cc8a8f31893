// The management console: the host window with a snap-in loaded by its
// ProgID from the component registry.
//
//   vlconsole [PROGID]     (default VLLT.VLPrem)
//
// Exit status 1 when the snap-in cannot be loaded. SIGTERM, SIGINT and
// SIGHUP close the window as File > Exit does, so the snap-in ends normally.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "ComponentRegistry.h"
#include "ConsoleWindow.h"
#include "DialogService.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    char c = 1;
    ssize_t n = write(g_signalPipe[1], &c, 1);
    (void)n;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString progId = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("VLLT.VLPrem");
    ConsoleWindow window;

    long error = 0;
    QString why;
    QObject* object = ComponentRegistry_create(progId, nullptr, &error, &why);
    auto* snapIn = qobject_cast<ConsoleSnapIn*>(object);
    if (!snapIn) {
        if (object) why = progId + " is not a snap-in";
        const QString text = "The snap-in " + progId + " cannot be loaded.\n" + why;
        fprintf(stderr, "vlconsole: %s\n", qPrintable(text));
        window.dialogs().messageBox(text, "Console", DialogButtons::Ok, DialogIcon::Critical);
        delete object;
        return 1;
    }

    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
            char c;
            ssize_t n = read(g_signalPipe[0], &c, 1);
            (void)n;
            window.close();
        });
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
    }

    window.setSnapIn(snapIn);
    window.show();
    int rc = app.exec();
    window.close();  // ends the snap-in while the window still exists
    delete object;
    return rc;
}
