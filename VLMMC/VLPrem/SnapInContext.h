// What the snap-in's jobs share: the console host, the dialogs, the
// current instance (key, properties file and the service's state), whether
// a command that waits runs or the console is closing, the wait cursor and
// the runtime-error box.
#pragma once
#include <QString>
#include <exception>
#include <string>

#include "RuntimeError.h"

#include "DialogService.h"

class ConsoleWindow;
struct NodeType;

// An unexpected error as the runtime-error box shows it.
RuntimeError SnapIn_unexpected(const std::exception& e);

struct SnapInContext {
    explicit SnapInContext(DialogService& d) : dialogs(d) {}
    SnapInContext(const SnapInContext&) = delete;
    SnapInContext& operator=(const SnapInContext&) = delete;

    DialogService& dialogs;
    ConsoleWindow* host = nullptr;
    std::string currentKey;
    std::string currentPropFile;
    std::string serviceStatusText;
    // The machine whose service manager is addressed; empty: the local one.
    std::string serviceHost;
    // A command that waits for the service manager or the engine program
    // runs; others are refused meanwhile.
    bool busy = false;
    // The console is closing: a wait ends at once (the service manager goes
    // on with the start or stop by itself).
    bool ending = false;

    void setHourGlass();
    void resetHourGlass();
    void showRuntimeError(const char* method, const RuntimeError& e);
    void showRuntimeError(const std::string& method, long number, const std::string& description);
    // Runs body; an error it raises shows in the runtime-error box, naming
    // method.
    template <class F>
    void guard(const char* method, F&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            showRuntimeError(method, SnapIn_unexpected(e));
        }
    }
    // The status bar's text for a node of this type; an instance node's
    // names its service's state, read afresh.
    void statusBarText(const NodeType* type, const std::string& key);

private:
    bool hourGlass_ = false;
};

// A command that waits: the wait cursor shows and the other instance
// commands are refused until it ends.
class SnapInBusy {
public:
    explicit SnapInBusy(SnapInContext& c) : c_(c) {
        c_.busy = true;
        c_.setHourGlass();
    }
    ~SnapInBusy() {
        c_.resetHourGlass();
        c_.busy = false;
    }
    SnapInBusy(const SnapInBusy&) = delete;
    SnapInBusy& operator=(const SnapInBusy&) = delete;

private:
    SnapInContext& c_;
};

// The text in upper case (ASCII letters only).
std::string UpperCase(std::string s);
