// The activity-log viewer with a 100 MB log: the real control, loaded from
// its library as the console loads it, on the offscreen platform. Each
// figure is set against a reference measured in the same run:
//   open     time until the whole log shows / reading the file into memory
//   stall    longest pause of the window's event loop while it opens /
//            longest pause of an idle loop over the same time
//   find     a Find Next that crosses the whole log / memmem over the bytes
//   paint    drawing the view at the log's end / drawing it at its start
//   memory   resident memory the open log holds / the file's size
// Usage: tracebook_bench [megabytes]   (default 100)
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QAbstractScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "ComponentRegistry.h"
#include "Registry.h"
#include "RegistryAccess.h"

namespace {

long residentKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Log lines as the engine writes them, a long one now and then; the needle
// only in the last line.
std::string makeLog(size_t bytes) {
    std::string log;
    log.reserve(bytes + 256);
    char line[512];
    for (unsigned n = 0; log.size() < bytes; ++n) {
        int len = snprintf(line, sizeof line,
                           "2026-12-14 18:%02u:%02u INFO  HTTPClient\trelay [%u:10.0.%u.%u] GET /shop/item?id=%u "
                           "HTTP/1.1 200 %u bytes\n",
                           n / 60 % 60, n % 60, n % 64, n % 250, n % 199, n, 1000 + n % 9000);
        log.append(line, static_cast<size_t>(len));
        if (n % 5000 == 0) log.append(std::string(3000, 'q')).append("\n");
    }
    log.append("2026-12-14 23:59:59 INFO  the needle of the last line\n");
    return log;
}

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// Runs the event loop until done() or 120 s, with a 1 ms timer; answers
// the longest gap between its ticks in ms.
double longestStall(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), worst = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start();
    while (!done() && clock.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return static_cast<double>(worst) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    qputenv("VL_ROOT", root.path().toUtf8());
    QApplication app(argc, argv);
    const size_t megabytes = argc > 1 ? static_cast<size_t>(atol(argv[1])) : 100;

    const QString logPath = root.path() + "/activity.log";
    const std::string log = makeLog(megabytes << 20);
    {
        std::ofstream f(logPath.toStdString(), std::ios::binary);
        f << log;
    }
    // The reference holds the file in fresh memory with one read; the log is
    // in the page cache for both sides.
    QElapsedTimer t;
    double readMs = 0;
    for (int i = 0; i < 2; ++i) {
        t.start();
        auto copy = std::make_unique_for_overwrite<char[]>(log.size());
        int fd = open(logPath.toLocal8Bit().constData(), O_RDONLY);
        for (size_t have = 0; have < log.size();) {
            ssize_t n = read(fd, copy.get() + have, log.size() - have);
            if (n <= 0) break;
            have += static_cast<size_t>(n);
        }
        close(fd);
        readMs = ms(t);
    }

    ComponentRegistry_registerInproc("Tracebook.TracebookView", "{462751BA-B64F-4F7A-BB79-58B0D47F5C7D}",
                                     VL_TRACEBOOK_LIBRARY);
    const std::string id = std::to_string(getpid());
    SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", id, REG_SZ, "bench");
    SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\bench", "log_file", REG_SZ, logPath.toStdString());

    QWidget window;
    window.resize(1000, 700);
    auto* layout = new QVBoxLayout(&window);
    long error = 0;
    QString why;
    QObject* control = ComponentRegistry_create("Tracebook.TracebookView", &window, &error, &why);
    if (!control) {
        fprintf(stderr, "tracebook_bench: CANNOT MEASURE: the viewer does not load: %s\n", qPrintable(why));
        return 1;
    }
    layout->addWidget(qobject_cast<QWidget*>(control));
    QVariant result;
    ComponentRegistry_call(control, "setSnapIn", {QVariant::fromValue<QObject*>(nullptr), QString::fromStdString(id)},
                           &result, &error, &why);
    auto* view = control->findChild<QAbstractScrollArea*>("Tracebook");

    const long rssBefore = residentKb();
    t.start();
    window.show();
    const double stall = longestStall([&] { return !view->property("loading").toBool(); });
    const double openMs = ms(t);
    if (view->property("loading").toBool() || view->property("rowCount").toInt() < 1000) {
        fprintf(stderr, "tracebook_bench: CANNOT MEASURE: the log did not open within 120 s\n");
        return 1;
    }
    const double rssMb = static_cast<double>(residentKb() - rssBefore) / 1024.0;
    QElapsedTimer idle;
    idle.start();
    const double idleStall = longestStall([&] { return idle.elapsed() >= static_cast<qint64>(openMs) + 100; });

    // Find Next from the start down to the last line.
    QMetaObject::invokeMethod(control, "FindText");
    QWidget* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "FindDialog") dialog = w;
    dialog->findChild<QLineEdit*>("findWhat")->setText("needle");
    t.start();
    dialog->findChild<QPushButton*>("findNext")->click();
    const double findMs = ms(t);
    const bool found = view->property("selectionLength").toLongLong() == 6;
    t.start();
    const bool refFound = memmem(log.data(), log.size(), "needle", 6) != nullptr;
    const double memmemMs = ms(t);

    view->verticalScrollBar()->setValue(0);
    t.start();
    for (int i = 0; i < 20; ++i) view->viewport()->grab();
    const double paintTop = ms(t);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    t.start();
    for (int i = 0; i < 20; ++i) view->viewport()->grab();
    const double paintEnd = ms(t);

    printf("log: %zu MB, %d rows\n", log.size() >> 20, view->property("rowCount").toInt());
    printf("%-8s %10.1f ms  reference %8.1f ms  ratio %6.2f\n", "open", openMs, readMs, openMs / readMs);
    printf("%-8s %10.1f ms  reference %8.1f ms  ratio %6.2f\n", "stall", stall, idleStall, stall / idleStall);
    printf("%-8s %10.1f ms  reference %8.1f ms  ratio %6.2f%s\n", "find", findMs, memmemMs, findMs / memmemMs,
           found && refFound ? "" : "  (NOT FOUND)");
    printf("%-8s %10.1f ms  reference %8.1f ms  ratio %6.2f\n", "paint", paintEnd, paintTop, paintEnd / paintTop);
    printf("%-8s %10.1f MB  reference %8.1f MB  ratio %6.2f\n", "memory", rssMb,
           static_cast<double>(log.size()) / (1 << 20), rssMb / (static_cast<double>(log.size()) / (1 << 20)));
    DeleteRegValue(HKEY_LOCAL_MACHINE, id);
    return found ? 0 : 1;
}
