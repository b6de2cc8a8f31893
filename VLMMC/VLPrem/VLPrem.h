// The snap-in: builds the scope tree of the engine's instances, keeps the
// console instance value, shows each node's result view, routes help to the
// help program, creates and deletes instances and starts and stops their
// services. The host loads it from a plugin; the result-view controls call
// it back by name (displayHelp).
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
#include "InstanceService.h"
#include "DialogService.h"
#include "ModelDialogs.h"
#include "NodeKind.h"
#include "ScopeTree.h"
#include "SnapInContext.h"
#include "SnapInMenus.h"
#include "SnapInPrinter.h"

class InstancePage;
class SheetPage;
class frmCreateInstance;
class frmPassphrasePrompt;
class QAction;
class AlertLogModel;
class XMLDocument;
struct PrintOutcome;
class XMLNode;
class QMenu;
class QToolBar;
struct InstanceNode;
struct RuntimeError;
struct ServiceStartMark;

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

public:
    // Dialogs from the host at load.
    VLPrem();
    // Dialogs from the given service (not owned).
    explicit VLPrem(DialogService& dialogs);
    ~VLPrem() override;

    // The engine program run for "-service create" and "-service delete";
    // empty: "vl" in the install folder.
    std::string& enginePath;
    // Longest wait for a service to reach the state asked for.
    std::chrono::milliseconds& waitLimit;
    // The local host name lookup of load and start: "Error: ..." when it
    // fails.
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
    // Property sheets (VLPremSheets.cpp): an instance node has the instance
    // page, the configuration node the nine settings pages, a settings
    // group its own. The sheet reloads the instance's properties document
    // first; its Apply saves once (ScopeItems_PropertyChanged).
    bool queryPagesFor(QStandardItem* item) override;
    void createPropertyPages(QStandardItem* item, PropertySheet& sheet) override;
    // A filter button of the alert list: narrows it by the column's filter
    // text, or lists the whole log again for "*".
    void filterButtonClick(int column) override;

    // Shows a help topic (a bare file name such as "intro.html") in the help
    // program, which is started on first use. An empty answer when it was
    // shown, otherwise the reason it was not.
    Q_INVOKABLE QVariant displayHelp(const QString& topic);

    // Menu commands on the selected node.
    void mnuNewInstance_Click();
    void mnuDeleteInstance_Click();
    void mnuStartInstance_Click();
    void mnuStopInstance_Click();
    void mnuRestartInstance_Click();
    void mnuPrintProperties_Click();
    void mnuPrint_Click();
    void mnuPrintTracebook_Click();
    void mnuFind_Click();
    // A button of the instance toolbar, by its key (1 to 5).
    void tbrInstanceCtl_ButtonClick(int key);

    // Grays the instance items by the service's state; false only when it
    // failed (the box was shown).
    bool HandleMenuBars(const std::string& service, const QString& caption);
    // Shows the toolbar's buttons that act on a node of this type.
    void HandleToolBars(NodeKind kind);
    // Reads the service's state and gives the buttons their pictures.
    void UpdateServiceState(const std::string& service);
    // Grays the Find item (flag true) or not; answers false.
    Q_INVOKABLE bool HandleActivityMenu(bool flag);

    // The declared menu items by name ("mnuStartInstance"), the toolbar's
    // buttons by key and the picture each shows (ImageList1.h); none or 0
    // for a name or key that does not exist.
    QAction* menuItem(const QString& name) const;
    QAction* toolButton(int key) const;
    int buttonImage(int key) const;

    Q_INVOKABLE bool startVL();
    Q_INVOKABLE bool stopVL();
    bool restartVL();

    // Reads the instance's alert log into the alert list afresh; the rows
    // come in while the window stays live. False when there is no such
    // instance.
    bool loadAlert(const std::string& key, bool fromInitialize = false);
    // Keeps the alert list's rows whose cell in column matches filter; a
    // filter that is no pattern is reported once and changes nothing.
    void FilterListView(const QString& filter, int column);
    AlertLogModel* alertList() const;

    // Prints the current instance's settings report and its activity log,
    // on the default printer or, without one, as a PDF in the spool folder;
    // the status bar says where.
    Q_INVOKABLE void PrintProperties();
    void PrintTracebook();
    // PDFs into the spool folder even when there is a default printer.
    bool& printToSpool;
    // Where the last settings report's filled copy went.
    const std::string& filledReport() const;

    // The settings as the report shows them. LoadProperties loads the
    // current properties file into doc (false when it cannot be read, with
    // nothing shown); getText gives one setting of node as text (tag: a
    // child's name, or "rollover-period" on that element, or "TEXT",
    // "TEXTAREA", "PASSWORD" on the character filters); LoadXMLValues joins
    // the texts of node's children at path, each after a line break, and
    // DisplayExtendedFields each after a line break and a tab. A null node
    // gives the empty text.
    bool LoadProperties(XMLDocument& doc, XMLNode& root);
    std::string getText(const XMLNode& node, const std::string& tag);
    static std::string LoadXMLValues(const XMLNode& node, const std::string& path);
    static std::string DisplayExtendedFields(const XMLNode& node, const std::string& path);

    const std::string& consoleId() const { return scope_.consoleId(); }
    const std::string& currentInstanceKey() const { return ctx_.currentKey; }
    const std::string& currentPropertiesFile() const { return ctx_.currentPropFile; }
    QStandardItem* rootItem() const;
    QStandardItem* findInstanceItem(const std::string& name) const;

    // The first instance of the instances list named name (with case), or
    // none.
    static std::shared_ptr<InstanceNode> GetInstanceNode(const std::string& name);
    // The instance a node at or below an instance node belongs to.
    static std::shared_ptr<InstanceNode> GetInstanceKeyOfNode(QStandardItem* item);

protected:
    // The control of the current result view, or none.
    virtual QObject* resultControl() const;
    // Asks the help program to show topic; false with *error set on failure.
    virtual bool getHelp(const QString& topic, QString* error);

private:

    // --- Property sheets (VLPremSheets.cpp) ---
    // Loads the instance's properties document again from the file its
    // registry names; false when it cannot be loaded (the box was shown).
    bool ReloadPropertiesFile(QStandardItem* item);
    // Adds the page of this class name for the instance; false for a name
    // the snap-in does not know.
    bool addPage(PropertySheet& sheet, const QString& pageClass, const std::shared_ptr<InstanceNode>& inst);
    // What an Apply of the sheet of a node of this kind wrote: a settings
    // sheet saves the sections its pages applied, the instance sheet
    // provides missing files and then writes the registry. False when that
    // failed (reported).
    bool ScopeItems_PropertyChanged(NodeKind kind, const std::shared_ptr<InstanceNode>& inst,
                                    const std::vector<SheetPage*>& applied);
    bool saveInstancePage(const std::shared_ptr<InstanceNode>& inst, InstancePage& page);
    // Copies each missing instance file from its template in "samples";
    // false (with the template's message or the error) when one could not
    // be provided.
    bool createNewFiles(const std::string& propFile, const std::string& alertLogFile, const std::string& logFile);
    // The five registry values of the instance; false on a failure (shown).
    bool WriteInstanceRegistry(const std::string& serverName, const std::string& propFile, const std::string& logFile,
                               const std::string& logLevel, const std::string& alertLogFile,
                               const std::string& truncateLog);

    void messageBox(const std::string& text, unsigned style, const std::string& title) override;
    void selectView(QStandardItem* item, bool selected);
    void setVerbs(QStandardItem* item);
    void showResult(QStandardItem* item);
    bool initializeResultView(QStandardItem* item);
    void switchInstanceView(const char* view);
    // The alert list with the view's columns, filled from the alert log.
    void showAlertList();
    QAction* viewActions_[2] = {};
};
