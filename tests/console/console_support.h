// Helpers the console tests share.
#pragma once
#include <QApplication>
#include <QStandardItem>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "Registry.h"
#include "RegistryAccess.h"

// The console instance value named id, or "<none>".
inline std::string consoleValue(const std::string& id) {
    return GetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", id, "<none>");
}

// The captions of an item's children, in order.
inline QStringList captions(QStandardItem* item) {
    QStringList out;
    for (int i = 0; i < item->rowCount(); ++i) out << item->child(i)->text();
    return out;
}

// Gone, or a zombie nobody reaped yet whose other threads have ended too:
// until they have, its files (a listening socket among them) stay open.
inline bool processGone(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = s.rfind(')');
    if (close == std::string::npos) return true;
    if (close + 2 >= s.size() || s[close + 2] != 'Z') return false;
    std::error_code ec;
    size_t threads = 0;
    for (std::filesystem::directory_iterator it(proc + "/task", ec), end; !ec && it != end; it.increment(ec)) ++threads;
    return threads <= 1;
}

inline bool waitGone(pid_t pid, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!processGone(pid)) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(50);
    }
    return true;
}

// The whole file ("" when it cannot be read).
inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's content with text.
inline void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A TCP port that nothing listens on now, on any address. Taken below the
// range the system gives outgoing connections: tests that open thousands of
// client sockets would otherwise take it before the engine binds it.
inline int freePort() {
    std::random_device rd;
    for (int i = 0; i < 200; ++i) {
        const int port = 20000 + static_cast<int>(rd() % 12000);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free) return port;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The main() of a console test: the offscreen platform, and a state root of
// its own in a temporary folder that the file's g_root points to.
#define VL_CONSOLE_TEST_MAIN(TestClass)                \
    int main(int argc, char** argv) {                  \
        qputenv("QT_QPA_PLATFORM", "offscreen");       \
        QTemporaryDir root;                            \
        g_root = &root;                                \
        qputenv("VL_ROOT", root.path().toUtf8());      \
        QApplication app(argc, argv);                  \
        TestClass t;                                   \
        return QTest::qExec(&t, argc, argv);           \
    }
