// The console's alert list with a large alert log, as a user meets it: the
// console window shows the list while a log of RECORDS records (1,000,000
// unless given) is read, then a filter narrows it.
//
// Measured in the same run, each beside a reference over the same file:
//   load      the list filled, against the XML parser alone reading the file
//   first     the first rows on screen after the load began
//   stall     the longest the window went without handling its events while
//             loading (a timer ticks every 10 ms), the share of ticks that
//             came late by more than 100 ms, and the most processor time the
//             window's thread spent between two ticks (what our code kept it
//             busy with, whatever else runs on the machine)
//   filter    a filter over every record, against a plain loop that tests the
//             same cells for the same thing
//   memory    resident memory the list holds, per record and against the file
//
// Usage: alert_list_bench [RECORDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expat.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <time.h>
#include <unistd.h>

#include "AlertLogModel.h"
#include "ConsoleWindow.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
    fprintf(stderr, "alert_list_bench: CANNOT MEASURE: %s\n", why.c_str());
    exit(2);
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A log as the engine writes it: forceful browsing, tampered fields, bad
// methods, from a few hundred clients.
std::string writeLog(const std::string& path, long records) {
    std::ofstream out(path, std::ios::binary);
    if (!out) fail("cannot write " + path);
    static const char* const msgs[] = {"Forceful Browsing: resource was not offered by any page",
                                       "Hidden field 'price' tampered", "Method not allowed",
                                       "Cookie tampering: cookie 'cart' was not set by the server"};
    static const char* const methods[] = {"GET", "POST", "DELETE", "GET"};
    static const char* const statuses[] = {"403", "400", "405", "400"};
    out << "<?xml version=\"1.0\"?>\n<alerts>\n";
    char when[32];
    for (long i = 0; i < records; ++i) {
        const int k = static_cast<int>(i % 4);
        snprintf(when, sizeof when, "Mon Jan %2ld %02ld:%02ld:%02ld 2024", 1 + (i / 86400) % 28, (i / 3600) % 24,
                 (i / 60) % 60, i % 60);
        const std::string uri = "/shop/item" + std::to_string(i % 5000) + ".asp?id=" + std::to_string(i);
        out << "\t<alert>\n\t\t<date-time>" << when << "</date-time>\n\t\t<alert-msg>" << msgs[k]
            << "</alert-msg>\n\t\t<ip>10.1." << (i / 250) % 250 << "." << i % 250 << "</ip>\n\t\t<request>"
            << methods[k] << " " << uri << " HTTP/1.1</request>\n\t\t<action>Denied</action>\n\t\t<request-URI>"
            << uri << "</request-URI>\n\t\t<method>" << methods[k] << "</method>\n\t\t<status-code>" << statuses[k]
            << "</status-code>\n\t\t<content-type></content-type>\n\t</alert>\n";
    }
    out << "</alerts>\n";
    return path;
}

// Processor time of the calling thread, in seconds.
double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The reference: expat reading the file with no handlers at all.
double parseOnly(const std::string& path) {
    auto t0 = std::chrono::steady_clock::now();
    XML_Parser p = XML_ParserCreate(nullptr);
    FILE* f = fopen(path.c_str(), "rb");
    if (!p || !f) fail("reference parse");
    std::vector<char> buf(1 << 20);
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), f)) > 0;)
        if (XML_Parse(p, buf.data(), static_cast<int>(n), 0) != XML_STATUS_OK) fail("reference parse error");
    XML_Parse(p, nullptr, 0, 1);
    fclose(f);
    XML_ParserFree(p);
    return seconds(std::chrono::steady_clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const long records = argc > 1 ? atol(argv[1]) : 1000000;
    if (records <= 0) fail("RECORDS must be a positive number");
    QApplication app(argc, argv);

    char tmpl[] = "/tmp/vl-bench-alerts.XXXXXX";
    if (!mkdtemp(tmpl)) fail("cannot make a temporary folder");
    const std::string dir = tmpl;
    const std::string path = writeLog(dir + "/alert.xml", records);
    const double fileMiB = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    printf("alert log: %ld records, %.0f MiB\n", records, fileMiB);

    const double reference = parseOnly(path);

    ConsoleWindow window;
    window.show();
    AlertLogModel model;
    window.showModelList(&model, {200, 200, 500, 150, 300, 100, 400, 100, 100, 100}, true);
    const long before = residentKiB();

    // The window's pulse while the list fills.
    QElapsedTimer pulse;
    qint64 worst = 0, ticks = 0, late = 0;
    double busiest = 0, lastCpu = threadCpu();
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 gap = pulse.restart();
        worst = std::max(worst, gap);
        ++ticks;
        if (gap > 100) ++late;
        const double cpu = threadCpu();
        busiest = std::max(busiest, cpu - lastCpu);
        lastCpu = cpu;
    });
    double first = -1;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&, t0 = std::chrono::steady_clock::now()] {
        if (first < 0) first = seconds(std::chrono::steady_clock::now() - t0);
    });
    auto t0 = std::chrono::steady_clock::now();
    pulse.start();
    timer.start();
    model.load(path);
    QEventLoop loop;
    QObject::connect(&model, &AlertLogModel::finished, &loop, &QEventLoop::quit);
    if (model.loading()) loop.exec();
    const double load = seconds(std::chrono::steady_clock::now() - t0);
    timer.stop();
    if (model.outcome() != AlertLogModel::Outcome::Complete) fail("the load did not complete");
    if (static_cast<long>(model.rowCount()) != records) fail("the list does not hold every record");
    const long held = residentKiB() - before;

    // Filter: status codes 400 to 499; the reference tests the same cells,
    // taken out beforehand, with a plain loop.
    std::vector<std::string> cells;
    cells.reserve(static_cast<size_t>(records));
    for (int r = 0; r < model.rowCount(); ++r) cells.push_back(model.cell(r, 8).toStdString());
    auto f0 = std::chrono::steady_clock::now();
    model.filter(8, TextPattern("4##"));
    const double filter = seconds(std::chrono::steady_clock::now() - f0);
    const long kept = model.rowCount();
    auto r0 = std::chrono::steady_clock::now();
    long refKept = 0;
    for (const std::string& s : cells)
        refKept += s.size() == 3 && s[0] == '4' && isdigit(static_cast<unsigned char>(s[1])) &&
                   isdigit(static_cast<unsigned char>(s[2]));
    const double filterRef = seconds(std::chrono::steady_clock::now() - r0);
    if (refKept != kept) fail("the filter and its reference disagree");

    printf("%-34s %10s %10s %8s\n", "measure", "list", "reference", "ratio");
    printf("%-34s %9.2fs %9.2fs %8.2f\n", "load (vs parser alone)", load, reference, load / reference);
    printf("%-34s %9.3fs\n", "first rows on screen", first);
    printf("%-34s %8lldms\n", "longest stall of the window", static_cast<long long>(worst));
    printf("%-34s %9.1f%%\n", "ticks late by more than 100 ms", ticks ? 100.0 * late / ticks : 100.0);
    printf("%-34s %8.0fms\n", "most window-thread work per tick", busiest * 1000);
    printf("%-34s %9.2fs %9.2fs %8.2f\n", "filter 4## (vs plain loop)", filter, filterRef, filter / filterRef);
    printf("%-34s %7.0fMiB %7.0fMiB %8.2f\n", "memory held (vs file size)", held / 1024.0, fileMiB,
           held / 1024.0 / fileMiB);
    printf("%-34s %9.0fB\n", "memory per record", held * 1024.0 / static_cast<double>(records));
    std::filesystem::remove_all(dir);
    return 0;
}
