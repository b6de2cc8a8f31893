/*
 * Lets a client start and call a server program of its own for each class and process over a local
 * socket, and lets that program serve the calls. LocalServerObject::create works out the socket
 * path and tries to connect; failing that, it starts the registered program detached and polls
 * until the program listens. call writes one frame and then blocks until exactly one answer frame
 * arrives. LocalServerHost accepts only peers of the same user, reads their frames, invokes the
 * named member on the served object and writes back a code and a text. While a call runs, other
 * sockets are queued, and onFinished runs once no client is left.
 */
#include "LocalServer.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QVariant>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ComponentRegistry.h"
#include "StateRoot.h"

namespace {

constexpr int kStartWaitMs = 10000;      // for a started program to listen
constexpr int kFirstClientWaitMs = 30000; // for a started server's first client
// A length header above 1 MiB makes takeFrame refuse the frame rather than wait for it.
constexpr quint32 kMaxFrame = 1 << 20;

QString stateRoot() { return QString::fromStdString(StateRoot_path()); }

// $VL_ROOT/run, made the user's own and closed to everyone else.
bool ensureRunDir(QString* error) {
    const QString root = stateRoot();
    if (!QDir().mkpath(root)) {
        *error = "Cannot create " + root;
        return false;
    }
    const QByteArray run = QFile::encodeName(root + "/run");
    // EEXIST lets an existing folder pass, but lstat (which does not follow links) then insists
    // that it is a real folder owned by this user.
    if (mkdir(run.constData(), 0700) != 0 && errno != EEXIST) {
        *error = "Cannot create " + root + "/run: " + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    struct stat st {};
    if (lstat(run.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        *error = root + "/run is not a folder of this user";
        return false;
    }
    // Example: mode 0755 & 077 = 055, which is not zero, so the folder is set to 0700.
    if ((st.st_mode & 077) != 0 && chmod(run.constData(), 0700) != 0) {
        *error = "Cannot restrict " + root + "/run: " + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

// The peer of a connected local socket runs as this user.
bool peerIsSameUser(const QLocalSocket& socket) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // If the peer's credentials cannot be read, the peer counts as another user.
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
}

QByteArray frame(const std::function<void(QDataStream&)>& fill) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    fill(out);
    QByteArray whole;
    QDataStream head(&whole, QIODevice::WriteOnly);
    // The length counts only the payload, not the four header bytes, and QDataStream writes it
    // big-endian by default.
    head << static_cast<quint32>(payload.size());
    return whole + payload;
}

// The payload of the next whole frame waiting on socket: 1 taken, 0 not all
// there yet, -1 a frame too large to be ours.
int takeFrame(QLocalSocket& socket, QByteArray* payload) {
    // peek leaves the header in the buffer, so a partial frame is read again in full once more
    // data arrives.
    if (socket.bytesAvailable() < 4) return 0;
    QByteArray head = socket.peek(4);
    quint32 len = 0;
    QDataStream(head) >> len;
    if (len > kMaxFrame) return -1;
    // Example: a length of 10 needs 14 bytes available before anything is consumed.
    if (socket.bytesAvailable() < 4 + static_cast<qint64>(len)) return 0;
    socket.read(4);
    *payload = socket.read(len);
    return 1;
}

bool connectTo(QLocalSocket& socket, const QString& path) {
    socket.connectToServer(path);
    if (socket.waitForConnected(1000)) return true;
    socket.abort();
    return false;
}

}  // namespace

QString LocalServer_socketPath(const QString& clsid, qint64 pid, QString* error) {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        "\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}"));
    // Anchored, so the whole string must be a braced identifier and nothing more.
    if (!form.match(clsid).hasMatch()) {
        *error = "\"" + clsid + "\" is not a class identifier";
        return {};
    }
    // mid(1, 36) drops the braces, and toUpper makes lower- and upper-case spellings of the same
    // identifier give the same path.
    const QString path = stateRoot() + "/run/" + clsid.mid(1, 36).toUpper() + "-" + QString::number(pid);
    // sun_path must also hold the terminating NUL, hence >=.
    if (QFile::encodeName(path).size() >= static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
        *error = "The socket path " + path + " is too long";
        return {};
    }
    return path;
}

LocalServerObject::~LocalServerObject() = default;

std::unique_ptr<LocalServerObject> LocalServerObject::create(const QString& clsid, QString* error) {
    const QString path = LocalServer_socketPath(clsid, QCoreApplication::applicationPid(), error);
    // An empty path means LocalServer_socketPath has already set *error.
    if (path.isEmpty() || !ensureRunDir(error)) return nullptr;

    std::unique_ptr<LocalServerObject> object(new LocalServerObject);
    object->socket_ = std::make_unique<QLocalSocket>();
    QLocalSocket& socket = *object->socket_;
    // A server already listening on this path is reused, and serverPid_ stays 0.
    if (!connectTo(socket, path)) {
        const QString program = ComponentRegistry_localServer(clsid);
        if (program.isEmpty()) {
            *error = ComponentRegistry_errorText(COMPONENT_E_CLASSNOTREG);
            return nullptr;
        }
        const QFileInfo info(program);
        if (!info.isAbsolute() || !info.isFile() || !info.isExecutable()) {
            *error = "The server program " + program + " of class " + clsid + " cannot be run";
            return nullptr;
        }
        qint64 pid = 0;
        if (!QProcess::startDetached(program, {"-Embedding", "--socket", path}, info.absolutePath(), &pid) ||
            pid <= 0) {
            *error = "The server program " + program + " could not be started";
            return nullptr;
        }
        object->serverPid_ = static_cast<pid_t>(pid);
        QElapsedTimer waited;
        waited.start();
        while (!connectTo(socket, path)) {
            // Signal 0 only probes the process. ESRCH means it no longer exists, so the wait stops
            // early instead of running out the clock.
            if (kill(object->serverPid_, 0) != 0 && errno == ESRCH) {
                *error = "The server program " + program + " ended before it served";
                return nullptr;
            }
            if (waited.elapsed() > kStartWaitMs) {
                *error = "The server program " + program + " did not answer within " +
                         QString::number(kStartWaitMs / 1000) + " seconds";
                return nullptr;
            }
            QThread::msleep(50);
        }
    }
    // Checked whether the server was found or freshly started.
    if (!peerIsSameUser(socket)) {
        socket.abort();
        *error = "The server on " + path + " runs as another user";
        return nullptr;
    }
    return object;
}

bool LocalServerObject::call(const QString& member, const QStringList& args, QString* result, QString* error) {
    QLocalSocket* socket = socket_.get();
    // gone_ is worked out again on every call.
    gone_ = !socket || socket->state() != QLocalSocket::ConnectedState;
    if (gone_) {
        *error = "The server has gone";
        return false;
    }
    socket->write(frame([&](QDataStream& out) { out << member << args; }));
    QElapsedTimer waited;
    waited.start();
    QByteArray payload;
    for (;;) {
        int got = takeFrame(*socket, &payload);
        if (got == 1) break;
        // left is what remains of one overall time-out shared by every wait in this call; it is
        // not counted per read.
        const qint64 left = callTimeoutMs_ - waited.elapsed();
        // gone_ is set only when the socket has really disconnected, not for a malformed frame or
        // a time-out.
        if (got < 0 || left <= 0 || !socket->waitForReadyRead(static_cast<int>(left))) {
            // A late answer would be taken for the next call's: this
            // connection is done.
            gone_ = got >= 0 && socket->state() != QLocalSocket::ConnectedState;
            *error = got < 0 ? "The server sent a malformed answer"
                     : gone_ ? "The server has gone"
                             : "The server did not answer " + member + " in time";
            socket->abort();
            return false;
        }
    }
    // The answer payload holds (qint32 code, QString text).
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_6_0);
    qint32 code = 0;
    QString text;
    in >> code >> text;
    if (in.status() != QDataStream::Ok) {
        *error = "The server sent a malformed answer";
        socket->abort();
        return false;
    }
    // A non-zero code is the member's own failure, with text as the reason. The frame was read
    // whole, so the connection stays usable.
    if (code != 0) {
        *error = text;
        return false;
    }
    // result may be null when the caller does not want the text.
    if (result) *result = text;
    return true;
}

LocalServerHost::LocalServerHost(QObject* served, std::function<void()> onFinished, QObject* parent)
    : QObject(parent), served_(served), onFinished_(std::move(onFinished)) {}

LocalServerHost::~LocalServerHost() = default;

bool LocalServerHost::listen(const QString& path, QString* error) {
    server_ = new QLocalServer(this);
    // UserAccessOption limits the socket file to the owner.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // listen fails while an old socket file is still at path, so that file is removed first.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        *error = "Cannot listen on " + path + ": " + server_->errorString();
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
    // A server nobody connects to would otherwise stay for good.
    QTimer::singleShot(kFirstClientWaitMs, this, [this] {
        // hadClient_ is set only by an accepted same-user peer; a rejected peer does not keep the
        // server alive.
        if (!hadClient_) finishWhenIdle();
    });
    return true;
}

void LocalServerHost::accept() {
    // The loop drains every pending connection, not just one.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsSameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        hadClient_ = true;
        ++clients_;
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { dropped(socket); });
        // Data that arrived before readyRead was connected would otherwise wait for the next
        // chunk.
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

void LocalServerHost::readFrom(QLocalSocket* socket) {
    if (busy_) {
        // A call is showing a dialog in a nested event loop; this one waits.
        pending_.insert(socket);
        return;
    }
    // invoke may run a nested event loop in which this socket disconnects and may be deleted;
    // guard then turns null and the loop stops.
    QPointer<QLocalSocket> guard(socket);
    QByteArray payload;
    int got;
    // got is 0 when no whole frame is left.
    while (guard && (got = takeFrame(*socket, &payload)) != 0) {
        if (got < 0) {
            socket->abort();
            return;
        }
        QDataStream in(payload);
        in.setVersion(QDataStream::Qt_6_0);
        QString member;
        QStringList args;
        in >> member >> args;
        qint32 code = 0;
        QString text;
        if (in.status() != QDataStream::Ok) {
            code = COMPONENT_E_NOTFOUND;
            text = "Malformed call";
        } else {
            // busy_ makes readFrom calls from other sockets during a nested loop queue up in
            // pending_ instead of running inside this call.
            busy_ = true;
            text = invoke(member, args, &code);
            busy_ = false;
        }
        // No answer is written to a client that has gone meanwhile.
        if (guard && guard->state() == QLocalSocket::ConnectedState)
            guard->write(frame([&](QDataStream& out) { out << code << text; }));
    }
    // Queued sockets are served from a zero timer, once control is back in the event loop.
    if (!pending_.empty()) QTimer::singleShot(0, this, [this] { serveNext(); });
    // dropped does not finish while busy_ is set, so a last client leaving during invoke is caught
    // here.
    if (clients_ == 0) finishWhenIdle();
}

void LocalServerHost::serveNext() {
    if (busy_ || pending_.empty()) return;
    // The set is ordered by pointer value, so sockets are not served in the order they arrived.
    QLocalSocket* socket = *pending_.begin();
    pending_.erase(pending_.begin());
    readFrom(socket);
}

void LocalServerHost::dropped(QLocalSocket* socket) {
    // A socket that has gone is no longer served from the queue.
    pending_.erase(socket);
    socket->deleteLater();
    --clients_;
    if (clients_ == 0 && !busy_) finishWhenIdle();
}

void LocalServerHost::finishWhenIdle() {
    // onFinished_ runs at most once: it is moved out and cleared before it is called.
    if (busy_ || clients_ > 0 || !onFinished_) return;
    auto done = std::move(onFinished_);
    onFinished_ = nullptr;
    if (server_) server_->close();
    // The server is closed before the callback, so no new client is accepted during it.
    done();
}

// Only members the served class declares itself: QObject's own slots (such
// as deleteLater) are no business of a client.
QString LocalServerHost::invoke(const QString& member, const QStringList& args, qint32* error) {
    const QMetaObject* meta = served_->metaObject();
    const QByteArray name = member.toUtf8();
    // indexOfProperty gives -1 for a missing name, which is below any offset.
    bool own = meta->indexOfProperty(name.constData()) >= meta->propertyOffset();
    // Only the name is compared, not the signature, so any overload with that name counts.
    for (int i = meta->methodOffset(); i < meta->methodCount() && !own; ++i) own = meta->method(i).name() == name;
    QVariant result;
    long code = COMPONENT_E_NOTFOUND;
    // Preset so that a member that is not the class's own reports not-found together with its
    // name.
    QString description = ComponentRegistry_errorText(code) + ": " + member;
    if (own && ComponentRegistry_call(served_, name.constData(), QVariantList(args.begin(), args.end()), &result,
                                      &code, &description))
        return result.toString();
    *error = static_cast<qint32>(code);
    return description;
}
