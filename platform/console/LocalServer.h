// Objects served by a program of their own: the client starts the program
// registered for the class (ComponentRegistry's LocalServer32) on first use
// and talks to it over a local socket under $VL_ROOT/run/; the program
// serves calls by name until its last client has gone.
#pragma once
#include <QString>
#include <QStringList>
#include <memory>

class QLocalSocket;

class LocalServerObject {
public:
    ~LocalServerObject();
    // Connects to the class's server for this process, starting its program
    // when none runs; none with *error set when that fails.
    static std::unique_ptr<LocalServerObject> create(const QString& clsid, QString* error);
    // Calls member with text arguments and waits for the answer.
    bool call(const QString& member, const QStringList& args, QString* result, QString* error);

private:
    LocalServerObject() = default;
    std::unique_ptr<QLocalSocket> socket_;
};
