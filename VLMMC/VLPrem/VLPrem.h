// The snap-in: builds the scope tree of the engine's instances, keeps the
// console instance value, creates and deletes instances and starts and
// stops their services.
#pragma once
#include <QString>
#include <chrono>
#include <string>

#include "ConsoleWindow.h"
#include "ModelDialogs.h"

class DialogService;
class QAction;
struct InstanceNode;

// Item data of a scope item.
enum : int { VLRoleKind = Qt::UserRole + 1, VLRoleKey = Qt::UserRole + 2 };

class VLPrem : public ConsoleSnapIn, private ModelDialogs {
public:
    explicit VLPrem(DialogService& dialogs);
    ~VLPrem() override;

    // The engine program run for "-service create" and "-service delete";
    // empty: "vl" in the install folder.
    std::string enginePath;
    // Longest wait for a service to reach the state asked for.
    std::chrono::milliseconds waitLimit{60000};

    void load(ConsoleWindow& host) override;
    void expand(QStandardItem* item) override;
    void select(QStandardItem* item, bool selected) override;
    void terminate() override;

    // Menu commands on the selected node.
    void mnuNewInstance_Click();
    void mnuDeleteInstance_Click();
    void mnuStartInstance_Click();
    void mnuStopInstance_Click();

    bool startVL();
    bool stopVL();
    bool restartVL();

    const std::string& consoleId() const { return consoleId_; }
    const std::string& currentInstanceKey() const { return currentKey_; }
    QStandardItem* rootItem() const { return root_; }
    QStandardItem* findInstanceItem(const std::string& name) const;

private:
    void messageBox(const std::string& text, unsigned style, const std::string& title) override;
    void showRuntimeError(const std::string& method, long number, const std::string& description);
    void AddInstancesToScope();
    QStandardItem* AddInstance(const InstanceNode& inst, bool defaultCaption);
    std::string instanceKeyOf(QStandardItem* item) const;
    void writeConsoleValue(const std::string& key);
    void removeStaleConsoleValues();
    void StatusBarText(QStandardItem* item, const std::string& key);
    void showResult(QStandardItem* item);
    // --- Instances and services (VLPremInstances.cpp) ---
    bool saveNewInstance(const std::string& name, QString* why);
    bool runEngine(const QStringList& args, QString* output);
    bool confirm(const char* text);
    void showOutcome(const std::string& key);
    bool waitFor(const std::string& key, const std::string& wanted);
    void setHourGlass();
    void resetHourGlass();

    DialogService& dialogs_;
    ConsoleWindow* host_ = nullptr;
    QStandardItem* root_ = nullptr;
    bool expanded_ = false;
    bool hourGlass_ = false;
    std::string consoleId_;
    std::string currentKey_;
    std::string currentPropFile_;
    std::string serviceStatusText_;
    // The machine whose service manager is addressed; empty: the local one.
    std::string serviceHost_;
};

// The text in upper case (ASCII letters only).
std::string UpperCase(std::string s);
