/*
 * Shared helpers of the snap-in: upper-casing, turning any exception into a runtime error, a wait
 * cursor pushed at most once onto Qt's override-cursor stack, the runtime-error box and the
 * status-bar text.
 */
#include "SnapInContext.h"

#include <QApplication>
#include <algorithm>

#include "ConsoleWindow.h"
#include "NodeKind.h"
#include "RuntimeError.h"
#include "ServiceControl.h"

std::string UpperCase(std::string s) {
    // Each char goes through unsigned char first, since toupper on a negative char value is
    // undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return s;
}

// Errors that are not the model's carry this source.
RuntimeError SnapIn_unexpected(const std::exception& e) {
    // A RuntimeError keeps its own number and source; any other exception becomes number 51 with
    // its what() text.
    if (auto* r = dynamic_cast<const RuntimeError*>(&e)) return *r;
    return RuntimeError(51, "VLPremier", e.what());
}

void SnapInContext::setHourGlass() {
    // The flag keeps pushes and pops paired, so repeated calls never stack a second wait cursor
    // that one reset would leave behind.
    if (hourGlass_) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    hourGlass_ = true;
}

void SnapInContext::resetHourGlass() {
    if (!hourGlass_) return;
    QApplication::restoreOverrideCursor();
    hourGlass_ = false;
}

void SnapInContext::showRuntimeError(const char* method, const RuntimeError& e) {
    dialogs.messageBox(QString::fromStdString(RuntimeError_boxText(method, e)), "VL LT Runtime Error",
                       DialogButtons::Ok, DialogIcon::Critical);
}

void SnapInContext::showRuntimeError(const std::string& method, long number, const std::string& description) {
    showRuntimeError(method.c_str(), RuntimeError(number, "VLPremier", description));
}

void SnapInContext::statusBarText(const NodeType* type, const std::string& key) try {
    QString text;
    if (type && type->kind == NodeKind::Instance) {
        // The state is stored for other jobs too; example: key "prod" with a running service gives
        // "Service 'PROD' has Started". A null type leaves the text empty, which clears the bar;
        // host is used unchecked, so it must be set.
        serviceStatusText = ServiceControl::ServiceStatus(serviceHost, key);
        text = QString::fromStdString("Service '" + UpperCase(key) + "' has " + serviceStatusText);
    } else if (type) {
        text = type->status;
    }
    host->setStatusText(text);
} catch (const std::exception& e) {
    showRuntimeError("StatusBarText", SnapIn_unexpected(e));
}
