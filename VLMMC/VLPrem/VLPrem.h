// The snap-in: the console's events routed to its jobs (the scope tree,
// the instance service, menus and toolbar, property sheets, the alert list
// and printing, each an object of its own that shares the context), each
// node's result view, and help through the help program. The host loads it
// from a plugin; the result-view controls call it back by name
// (displayHelp, HandleActivityMenu, PrintProperties, startVL, stopVL).
#pragma once
#include <QObject>
#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AlertList.h"
#include "ConsoleWindow.h"
#include "DialogService.h"
#include "InstanceService.h"
#include "ModelDialogs.h"
#include "NodeKind.h"
#include "PropertySheets.h"
#include "ScopeTree.h"
#include "SnapInContext.h"
#include "SnapInMenus.h"
#include "SnapInPrinter.h"

class AlertLogModel;
class QAction;
class QMenu;
class QToolBar;
class XMLDocument;
class XMLNode;
struct InstanceNode;

class VLPrem : public QObject, public ConsoleSnapIn, private ModelDialogs {
    Q_OBJECT
    Q_INTERFACES(ConsoleSnapIn)

    // The dialogs given at construction, else the host's.
    class Dialogs : public DialogService {
    public:
        DialogService* given = nullptr;
        ConsoleWindow* host = nullptr;
        DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                                DialogIcon icon) override;
        bool showForm(PromptForm& form) override;
        QString browseFolder(const QString& title, const QString& start, QWidget* owner) override;
        QString openFile(const QString& title, const QString& preset, const QString& filter,
                         QWidget* owner) override;
    };
    // The jobs, and what they share; made before the members below that
    // refer into them.
    Dialogs dialogs_;
    SnapInContext ctx_;
    AlertList alerts_;
    SnapInPrinter printer_;
    ScopeTree scope_;
    InstanceService instances_;
    SnapInMenus menus_;
    PropertySheets sheets_;

public:
    // Dialogs from the host at load.
    VLPrem();
    // Dialogs from the given service (not owned).
    explicit VLPrem(DialogService& dialogs);
    ~VLPrem() override;

    // The instance service's (InstanceService.h); the host name lookup
    // serves load too.
    std::string& enginePath;
    std::chrono::milliseconds& waitLimit;
    std::function<std::string()>& hostNameLookup;

    void load(ConsoleWindow& host) override;
    void expand(QStandardItem* item) override;
    void select(QStandardItem* item, bool selected) override;
    void refresh(QStandardItem* item) override;
    void initializeControl(QObject* control) override;
    bool deactivate(QStandardItem* item, QObject* control) override;
    void help(QStandardItem* item) override;
    void terminate() override;
    void unload() override;
    // The context menu's items by node (the Part's insertion point of the
    // console's own menu) and the control bar that receives the instance
    // toolbar.
    void addMenuItems(QStandardItem* item, QMenu* menu) override;
    void setControlbar(QToolBar* bar) override;
    // Property sheets (PropertySheets.h).
    bool queryPagesFor(QStandardItem* item) override;
    void createPropertyPages(QStandardItem* item, PropertySheet& sheet) override;
    // A filter button of the alert list (AlertList.h).
    void filterButtonClick(int column) override;

    // Shows a help topic (a bare file name such as "intro.html") in the help
    // program, which is started on first use. An empty answer when it was
    // shown, otherwise the reason it was not.
    Q_INVOKABLE QVariant displayHelp(const QString& topic);

    // Menus and toolbar (SnapInMenus.h).
    void mnuNewInstance_Click();
    void mnuDeleteInstance_Click();
    void mnuStartInstance_Click();
    void mnuStopInstance_Click();
    void mnuRestartInstance_Click();
    void mnuPrintProperties_Click();
    void mnuPrint_Click();
    void mnuPrintTracebook_Click();
    void mnuFind_Click();
    void tbrInstanceCtl_ButtonClick(int key);
    bool HandleMenuBars(const std::string& service, const QString& caption);
    void HandleToolBars(NodeKind kind);
    void UpdateServiceState(const std::string& service);
    Q_INVOKABLE bool HandleActivityMenu(bool flag);
    QAction* menuItem(const QString& name) const;
    QAction* toolButton(int key) const;
    int buttonImage(int key) const;

    // The current instance's service (InstanceService.h).
    Q_INVOKABLE bool startVL();
    Q_INVOKABLE bool stopVL();
    bool restartVL();

    // The alert list (AlertList.h).
    bool loadAlert(const std::string& key, bool fromInitialize = false);
    void FilterListView(const QString& filter, int column);
    AlertLogModel* alertList() const;

    // Printing (SnapInPrinter.h).
    Q_INVOKABLE void PrintProperties();
    void PrintTracebook();
    bool& printToSpool;
    const std::string& filledReport() const;
    bool LoadProperties(XMLDocument& doc, XMLNode& root);
    std::string getText(const XMLNode& node, const std::string& tag);
    static std::string LoadXMLValues(const XMLNode& node, const std::string& path);
    static std::string DisplayExtendedFields(const XMLNode& node, const std::string& path);

    // The scope tree (ScopeTree.h).
    const std::string& consoleId() const { return scope_.consoleId(); }
    const std::string& currentInstanceKey() const { return ctx_.currentKey; }
    const std::string& currentPropertiesFile() const { return ctx_.currentPropFile; }
    QStandardItem* rootItem() const;
    QStandardItem* findInstanceItem(const std::string& name) const;

    static std::shared_ptr<InstanceNode> GetInstanceNode(const std::string& name);
    static std::shared_ptr<InstanceNode> GetInstanceKeyOfNode(QStandardItem* item);

protected:
    // The control of the current result view, or none.
    virtual QObject* resultControl() const;
    // Asks the help program to show topic; false with *error set on failure.
    virtual bool getHelp(const QString& topic, QString* error);

private:
    void messageBox(const std::string& text, unsigned style, const std::string& title) override;
    void selectView(QStandardItem* item, bool selected);
    void showResult(QStandardItem* item);
    bool initializeResultView(QStandardItem* item);
    void switchInstanceView(const char* view);
    // The alert list with the view's columns, filled from the alert log.
    void showAlertList();
    QAction* viewActions_[2] = {};
};
