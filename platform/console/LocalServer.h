// Objects served by a program of their own: the client starts the program
// registered for the class (ComponentRegistry's LocalServer32) on first use
// and talks to it over a local socket under $VL_ROOT/run/; the program
// serves calls by name until its last client has gone.
//
// One server per class and client process: its socket is
// $VL_ROOT/run/<class identifier>-<client pid>, so every object the process
// creates for the class reaches the same server, and no other process
// shares it. The folder is the user's own (0700) and both ends check that
// the peer runs as the same user.
//
// The program is started with an argument vector, never a shell:
//   <program> -Embedding --socket <path>
//
// Wire format: each message is one frame, a 32-bit big-endian length and a
// QDataStream (Qt 6.0 format) payload. A call is (QString member,
// QStringList args); its answer is (qint32 error, QString text): text is the
// member's result when error is 0, else the reason the call failed.
#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>
#include <sys/types.h>

class QLocalServer;
class QLocalSocket;

class LocalServerObject {
public:
    ~LocalServerObject();
    // Connects to the class's server for this process, starting its program
    // when none runs; none with *error set when that fails.
    static std::unique_ptr<LocalServerObject> create(const QString& clsid, QString* error);
    // Calls member with text arguments and waits for the answer.
    bool call(const QString& member, const QStringList& args, QString* result, QString* error);
    // The last call failed because the server had ended (not a time-out or
    // an error of the member): a new object starts it again.
    bool serverGone() const { return gone_; }
    // How long a call waits for its answer (milliseconds; 60 s unless set).
    void setCallTimeout(int ms) { callTimeoutMs_ = ms; }
    // The server program's process id as this process started it last; 0
    // when the server was already running.
    pid_t serverPid() const { return serverPid_; }

private:
    LocalServerObject() = default;
    std::unique_ptr<QLocalSocket> socket_;
    int callTimeoutMs_ = 60000;
    pid_t serverPid_ = 0;
    bool gone_ = false;
};

// The path of the class's socket for the client process pid; empty with
// *error set when the class identifier is not one or the path is too long
// for a local socket.
QString LocalServer_socketPath(const QString& clsid, qint64 pid, QString* error);

// The server side, used by the program: serves calls by name on served (its
// own invokable methods only, not those it inherits from QObject) and runs
// onFinished when its last client has disconnected, or when no client came
// within the first wait.
class LocalServerHost : public QObject {
public:
    LocalServerHost(QObject* served, std::function<void()> onFinished, QObject* parent = nullptr);
    ~LocalServerHost() override;
    // Listens on path (a stale socket file there is replaced); false with
    // *error set when that fails.
    bool listen(const QString& path, QString* error);

private:
    void accept();
    void readFrom(QLocalSocket* socket);
    void serveNext();
    void dropped(QLocalSocket* socket);
    QString invoke(const QString& member, const QStringList& args, qint32* error);

    void finishWhenIdle();

    QObject* served_;
    std::function<void()> onFinished_;
    QLocalServer* server_ = nullptr;
    bool hadClient_ = false;
    int clients_ = 0;
    bool busy_ = false;                 // a call is running (it may show a dialog)
    std::set<QLocalSocket*> pending_;   // sockets with a call waiting meanwhile
};
