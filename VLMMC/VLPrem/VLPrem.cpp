/*
 * Implements the snap-in object the console host loads. On load it builds the View menu and the
 * scope tree; it then tracks the selected node and shows each node's result view, either as a
 * column list or as a hosted control. Most other work goes to members that share one
 * SnapInContext: the alert list, the printer, the scope tree, the instances, the menus and the
 * property sheets. load must come before any selection or result-view call, because it gives the
 * context and the dialog wrapper their host. One help program object is shared by every snap-in
 * object in the process and is dropped by unload.
 */
#include "VLPrem.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QToolBar>
#include <QTreeView>

#include "ComponentRegistry.h"
#include "DialogService.h"
#include "HostnameIP.h"
#include "InstallConstants.h"
#include "InstallLayout.h"
#include "InstanceNode.h"
#include "LocalServer.h"
#include "MainModule.h"
#include "NodeKind.h"
#include "RegistryAccess.h"
#include "RuntimeError.h"
#include "SettingsGroups.h"
#include "SnapInContext.h"

namespace {

// Used as the window title and as the title of the host-name error box in load.
const char* const kRootCaption = "Veltra LT";
// The class id getHelp passes to LocalServerObject::create to start the help program.
const char* const kHelpServiceClsid = "{2D851752-A258-49B1-BC60-26F4F07111CF}";

// The result views: a list with its columns (key, caption, width), or a
// control made from its ProgID.
struct Column {
    // showResult looks this up in each child's VLRoleSubItems map, keyed by its decimal text.
    int key;
    const char* caption;
    int width;
};
// A view with a null progId is a list built from columns; a view with a progId is shown as that
// control.
struct View {
    const char* name;
    const char* progId;
    std::vector<Column> columns;
};
const View kViews[] = {
    {"lvInstances", nullptr, {{1, "Instance Name", 250}, {2, "Description", 250}}},
    {"lvRegistry", nullptr, {{21, "Name", 200}, {22, "Value", 500}}},
    {"lvConfigSettings", nullptr, {{31, "Name", 300}, {32, "Description", 500}}},
    {"lvAlertLogFile",
     nullptr,
     {{41, "Date", 200},
      {42, "Time", 200},
      {43, "Alert Message", 500},
      {44, "IP", 150},
      {45, "Request", 300},
      {46, "Action", 100},
      {47, "Request URI", 400},
      {48, "Method", 100},
      {49, "Status Code", 100},
      {410, "Content-Type", 100}}},
    {"Refitnode", "Refitnode.RefitnodeProperties", {}},
    {"Tracebook", "Tracebook.TracebookView", {}},
};

// An instance has a second view: its registry values as a list.
const char* const kInstanceViews[2] = {"Refitnode", "lvRegistry"};
// Index i here, in kInstanceViews and in viewActions_ names the same View menu entry.
const char* const kInstanceViewTexts[2] = {"Instance Settings", "Registry Values"};

QString q(const std::string& s) { return QString::fromStdString(s); }

// The fixed views are searched first, so a settings group named like one of them is never reached.
// The returned pointer is to static storage and lives as long as the process.
const View* viewNamed(const QString& name) {
    for (const View& v : kViews)
        if (name == v.name) return &v;
    // A settings group's node shows the group's control, named by its type.
    static const std::vector<View> groupViews = [] {
        std::vector<View> views;
        for (const SettingsGroup& g : SettingsGroups()) views.push_back({g.kind, g.progId, {}});
        return views;
    }();
    for (const View& v : groupViews)
        if (name == v.name) return &v;
    return nullptr;
}

// The view an item shows: the one chosen for it, else its type's.
QString viewOf(const QStandardItem* item) {
    // VLRoleView is set by switchInstanceView, or by showResult when an instance falls back to its
    // registry list.
    QString v = item->data(VLRoleView).toString();
    if (!v.isEmpty()) return v;
    const NodeType* t = nodeTypeOf(item);
    // An empty name finds no view in viewNamed, so showResult shows an empty list.
    return t && t->view ? t->view : QString();
}

// The help object: one per process, shared by every snap-in object.
std::unique_ptr<LocalServerObject>& helpObject() {
    // Created on the first getHelp and kept until unload resets it.
    static std::unique_ptr<LocalServerObject> help;
    return help;
}

}  // namespace

namespace {

// Runs body; an error it raises goes to onError.
template <class F, class E>
void guard(F&& body, E&& onError) {
    // RuntimeError passes through unchanged, and any other std::exception is converted by
    // SnapIn_unexpected. Exceptions not derived from std::exception are not caught here.
    try {
        body();
    } catch (const RuntimeError& e) {
        onError(e);
    } catch (const std::exception& e) {
        onError(SnapIn_unexpected(e));
    }
}

}  // namespace

// --- Dialogs -------------------------------------------------------------

DialogAnswer VLPrem::Dialogs::messageBox(const QString& text, const QString& title, DialogButtons buttons,
                                         DialogIcon icon) {
    // The wrapper tries a given service first, then the host's. With neither, the box is only
    // logged and the answer is Cancel.
    if (given) return given->messageBox(text, title, buttons, icon);
    if (host) return host->dialogs().messageBox(text, title, buttons, icon);
    qWarning("%s: %s", qPrintable(title), qPrintable(text));
    return DialogAnswer::Cancel;
}

bool VLPrem::Dialogs::showForm(PromptForm& form) {
    if (given) return given->showForm(form);
    // False when there is no service at all.
    return host && host->dialogs().showForm(form);
}

QString VLPrem::Dialogs::browseFolder(const QString& title, const QString& start, QWidget* owner) {
    if (given) return given->browseFolder(title, start, owner);
    return host ? host->dialogs().browseFolder(title, start, owner) : QString();
}

QString VLPrem::Dialogs::openFile(const QString& title, const QString& preset, const QString& filter,
                                  QWidget* owner) {
    if (given) return given->openFile(title, preset, filter, owner);
    return host ? host->dialogs().openFile(title, preset, filter, owner) : QString();
}

VLPrem::VLPrem()
    : ctx_(dialogs_),
      alerts_(ctx_, this),
      printer_(ctx_),
      scope_(ctx_),
      instances_(ctx_, scope_),
      menus_(ctx_, instances_, printer_, this, [this] { return resultControl(); }),
      sheets_(ctx_, scope_, [this](const QString& topic) { displayHelp(topic); }),
      enginePath(instances_.enginePath),
      waitLimit(instances_.waitLimit),
      hostNameLookup(instances_.hostNameLookup),
      printToSpool(printer_.toSpool) {
    // load asks this function for the host name. A null lookup gives the empty name, which load
    // treats as no error.
    hostNameLookup = GetMachineHostName;
}

// Every box then goes through the given service rather than the host's.
VLPrem::VLPrem(DialogService& dialogs) : VLPrem() { dialogs_.given = &dialogs; }

VLPrem::~VLPrem() {
    // The module pointer is cleared only while it still names this object; a later load by another
    // snap-in object may have taken it.
    if (MainModule().dialogs == this) MainModule().dialogs = nullptr;
}

void VLPrem::messageBox(const std::string& text, unsigned style, const std::string& title) {
    // An empty title becomes AppTitle. Only VLMB_ICONSTOP gives the critical icon; any other style
    // gives none.
    dialogs_.messageBox(q(text), q(title.empty() ? MainModule().AppTitle : title), DialogButtons::Ok,
                        style == VLMB_ICONSTOP ? DialogIcon::Critical : DialogIcon::None);
}

// --- Load and end --------------------------------------------------------

void VLPrem::load(ConsoleWindow& host) {
    // selectView and showResult reach the host through ctx_.host, so these must be set before any
    // selection.
    ctx_.host = &host;
    dialogs_.host = &host;
    SettingsModel& m = MainModule();
    m.dialogs = this;
    host.setWindowTitle(kRootCaption);

    menus_.createMenus(host);

    auto* views = new QMenu("&View", &host);
    // The View menu goes just before the host's Help menu.
    host.menuBar()->insertMenu(host.helpMenu()->menuAction(), views);
    // A QActionGroup is exclusive by default, so checking one entry unchecks the other.
    auto* group = new QActionGroup(views);
    for (int i = 0; i < 2; ++i) {
        const char* view = kInstanceViews[i];
        viewActions_[i] = views->addAction(kInstanceViewTexts[i], [this, view] { switchInstanceView(view); });
        viewActions_[i]->setCheckable(true);
        // Both entries stay disabled until select enables them for an instance node.
        viewActions_[i]->setEnabled(false);
        group->addAction(viewActions_[i]);
    }

    QStandardItem* root = scope_.makeRoot(host.scopeModel());

    guard(
        [&] {
            m.RegistryBase = VLINSTALL_REGISTRY_ROOT "\\";
            // A folder already set by the plugin factory is kept.
            if (m.InstallFolder.empty()) m.InstallFolder = InstallLayout_folder();
            std::string hostName = hostNameLookup ? hostNameLookup() : std::string();
            // A name beginning with "Error: " is an error text from the lookup. It is shown as a
            // critical box, and the instances are not loaded.
            if (hostName.compare(0, 7, "Error: ") == 0) {
                dialogs_.messageBox(q(hostName), kRootCaption, DialogButtons::Ok, DialogIcon::Critical);
            } else {
                // A second snap-in object in one process must not list every
                // instance twice.
                m.InstanceList.clear();
                LoadInstancesFromRegistry();
            }
            // The console value is opened whether or not the instances were loaded.
            scope_.openConsoleValue();
        },
        [this](const RuntimeError& e) { ctx_.showRuntimeError("SnapIn_Load", e); });
    host.scopeTree()->expand(root->index());
}

void VLPrem::terminate() {
    // The context is marked as ending before its console value, alerts and hourglass are released.
    ctx_.ending = true;
    scope_.closeConsoleValue();
    if (MainModule().dialogs == this) MainModule().dialogs = nullptr;
    alerts_.clear();
    ctx_.resetHourGlass();
}

// The next getHelp after this starts a new help program.
void VLPrem::unload() { helpObject().reset(); }

// --- Scope tree ----------------------------------------------------------

void VLPrem::expand(QStandardItem* item) { scope_.expand(item); }
QStandardItem* VLPrem::rootItem() const { return scope_.root(); }
QStandardItem* VLPrem::findInstanceItem(const std::string& name) const { return scope_.findInstanceItem(name); }
std::shared_ptr<InstanceNode> VLPrem::GetInstanceNode(const std::string& name) {
    return ScopeTree::GetInstanceNode(name);
}
std::shared_ptr<InstanceNode> VLPrem::GetInstanceKeyOfNode(QStandardItem* item) {
    return ScopeTree::GetInstanceKeyOfNode(item);
}

// --- Selection, status bar and result views ------------------------------

void VLPrem::select(QStandardItem* item, bool selected) {
    if (!item) return;
    // The view state is updated on both select and deselect; only a selection goes on to show the
    // result and update the View menu.
    guard([&] { selectView(item, selected); },
          [this](const RuntimeError& e) { ctx_.showRuntimeError("Views_Select", e); });
    if (!selected) return;
    showResult(item);
    const bool instance = kindOf(item) == NodeKind::Instance;
    // Before load the actions are null, and the loop stops at the first one.
    for (int i = 0; i < 2 && viewActions_[i]; ++i) {
        viewActions_[i]->setEnabled(instance);
        viewActions_[i]->setChecked(instance && viewOf(item) == kInstanceViews[i]);
    }
}

void VLPrem::selectView(QStandardItem* item, bool selected) {
    if (selected) scope_.markExpanded(item);
    // The current key and properties file follow the item even when it is being deselected.
    ctx_.currentKey = scope_.WriteInstanceName_Views(item);
    ctx_.currentPropFile =
        GetRegistryValue(HKEY_LOCAL_MACHINE, InstallConstants_instanceKey(ctx_.currentKey), "properties_file", "");
    // Every verb from VerbOpen to VerbCut, in enum order, is turned off first; the switch below
    // turns some back on by node kind.
    for (int v = VerbOpen; v <= VerbCut; ++v) ctx_.host->setVerbEnabled(static_cast<ConsoleVerb>(v), false);
    // For the root node the verbs stay off and the status text is left as it is.
    if (kindOf(item) == NodeKind::Root) return;
    if (!selected) {
        ctx_.host->setStatusText({});
        return;
    }
    // Refresh is offered only once the node's VLRoleExpanded flag is set.
    const bool expanded = item->data(VLRoleExpanded).toBool();
    switch (kindOf(item)) {
    case NodeKind::Instance:
    case NodeKind::ConfigSettings:
        ctx_.host->setVerbEnabled(VerbProperties, true);
        ctx_.host->setVerbEnabled(VerbRefresh, expanded);
        break;
    case NodeKind::LogFile:
    case NodeKind::AlertLogFile: ctx_.host->setVerbEnabled(VerbRefresh, expanded); break;
    default:
        // A child of a ConfigSettings node offers Properties.
        if (kindOf(item->parent()) == NodeKind::ConfigSettings) ctx_.host->setVerbEnabled(VerbProperties, true);
    }
}

// Shows the item's view: a list of its children's texts under the view's
// columns, or the view's control.
void VLPrem::showResult(QStandardItem* item) {
    const View* view = viewNamed(viewOf(item));
    // The alert list holds its rows only while it shows.
    if (kindOf(item) != NodeKind::AlertLogFile) alerts_.clear();
    // False comes from HandleMenuBars or from an error caught in initializeResultView.
    if (!initializeResultView(item)) return;
    if (kindOf(item) == NodeKind::AlertLogFile) {
        showAlertList();
        return;
    }
    if (!view) {
        ctx_.host->showList({}, {}, {});
        return;
    }
    if (view->progId) {
        QString error;
        // The fallback applies only when no view was chosen. Setting "lvRegistry", whose progId is
        // null, sends the recursive call into the list branch, so the recursion ends after one
        // step.
        if (!ctx_.host->showControl(view->progId, &error) && kindOf(item) == NodeKind::Instance &&
            item->data(VLRoleView).toString().isEmpty()) {
            // Without the instance's settings control its registry values
            // are the view that works; chosen from the View menu, the
            // control's error shows instead.
            item->setData(QString(kInstanceViews[1]), VLRoleView);
            showResult(item);
        }
        return;
    }
    QStringList headers;
    std::vector<int> widths;
    for (const Column& c : view->columns) {
        headers << c.caption;
        widths.push_back(c.width);
    }
    std::vector<QStringList> rows;
    for (int i = 0; i < item->rowCount(); ++i) {
        QVariantMap sub = item->child(i)->data(VLRoleSubItems).toMap();
        QStringList row;
        // A child without a value for a column gets an empty cell.
        for (const Column& c : view->columns) row << sub.value(QString::number(c.key)).toString();
        rows.push_back(row);
    }
    ctx_.host->showList(headers, widths, rows);
}

// A result view is being made: its instance becomes the current one, and
// the menus and toolbar follow its node. False when the view is to show
// nothing more.
bool VLPrem::initializeResultView(QStandardItem* item) {
    // Stays false when the guard catches an error.
    bool go = false;
    guard(
        [&] {
            std::string key = scope_.WriteInstanceName_Views(item);
            ctx_.currentKey = key;
            ctx_.statusBarText(nodeTypeOf(item), key);
            ctx_.currentPropFile =
                GetRegistryValue(HKEY_LOCAL_MACHINE, InstallConstants_instanceKey(key), "properties_file", "");
            menus_.HandleToolBars(kindOf(item));
            go = menus_.HandleMenuBars(key, item->text());
        },
        [this](const RuntimeError& e) { ctx_.showRuntimeError("ResultViews_Initialize", e); });
    return go;
}

// The alert list with the view's columns, filled from the alert log.
void VLPrem::showAlertList() {
    std::vector<int> widths;
    // "lvAlertLogFile" is in kViews, so the lookup always finds it.
    for (const Column& c : viewNamed("lvAlertLogFile")->columns) widths.push_back(c.width);
    alerts_.show(widths);
}

void VLPrem::switchInstanceView(const char* view) {
    QStandardItem* item = ctx_.host->selectedItem();
    if (kindOf(item) != NodeKind::Instance || viewOf(item) == view) return;
    // Only a control view is asked whether it may be left; a list view is left freely. When the
    // control refuses, the group has already moved the check mark, so the marks are set back to
    // match the item.
    if (const View* old = viewNamed(viewOf(item)); old && old->progId && !deactivate(item, resultControl())) {
        // The person stays in the view: the menu shows it again.
        for (int i = 0; i < 2 && viewActions_[i]; ++i) viewActions_[i]->setChecked(viewOf(item) == kInstanceViews[i]);
        return;
    }
    item->setData(QString(view), VLRoleView);
    showResult(item);
}

// Null before load, when there is no host.
QObject* VLPrem::resultControl() const { return ctx_.host ? ctx_.host->currentControl() : nullptr; }

void VLPrem::initializeControl(QObject* control) {
    QVariant result;
    // These defaults are what the box shows when there is no control to call.
    long error = VLERR_NO_OBJECT;
    QString description = "Object variable or With block variable not set";
    bool ok = control && ComponentRegistry_call(control, "setSnapIn", {QVariant::fromValue<QObject*>(this), q(scope_.consoleId())},
                                                &result, &error, &description);
    // A missing (invalid) result counts as success. A result that cannot be read as a bool fails
    // with "Type mismatch".
    if (ok && result.isValid() && !result.canConvert<bool>()) {
        ok = false;
        description = "Type mismatch";
    }
    if (!ok) dialogs_.messageBox(description, q(MainModule().AppTitle), DialogButtons::Ok, DialogIcon::None);
}

// Settings and instance controls finish (and offer to save) when left; a
// control that answers false keeps the person in its view.
bool VLPrem::deactivate(QStandardItem* item, QObject* control) {
    const NodeKind kind = kindOf(item);
    // These kinds, and a missing control, always let the person leave.
    if (!control || kind == NodeKind::Root || kind == NodeKind::ConfigSettings || kind == NodeKind::LogFile ||
        kind == NodeKind::AlertLogFile)
        return true;
    QVariant result;
    long error = 0;
    QString description;
    // A Terminate call that fails lets the person leave.
    if (!ComponentRegistry_call(control, "Terminate", {}, &result, &error, &description)) return true;
    // Only an actual bool false keeps the view. For example, an int 0 has a different meta type,
    // so the person leaves.
    return !(result.metaType().id() == QMetaType::Bool && !result.toBool());
}

void VLPrem::refresh(QStandardItem* item) {
    if (kindOf(item) == NodeKind::AlertLogFile) {
        // The alert log is reloaded for the current key, with fromInitialize false.
        alerts_.load(ctx_.currentKey, false);
        return;
    }
    // Other nodes have nothing to refresh.
    if (kindOf(item) != NodeKind::LogFile) return;
    QObject* control = resultControl();
    QVariant result;
    long error = 0;
    QString description;
    // The result and error of the control's refresh are not used.
    if (control) ComponentRegistry_call(control, "RefreshTracebook", {}, &result, &error, &description);
}

// --- Help ----------------------------------------------------------------

void VLPrem::help(QStandardItem* item) {
    QString topic, error;
    if (QObject* control = resultControl()) {
        QVariant result;
        long number = 0;
        // The control's topic wins. When the call fails or returns empty, the node type's topic is
        // used, and without either nothing is shown.
        if (ComponentRegistry_call(control, "getHelpInfo", {}, &result, &number, &error)) topic = result.toString();
    }
    if (topic.isEmpty()) {
        const NodeType* t = nodeTypeOf(item);
        if (!t || !t->topic) return;
        topic = t->topic;
    }
    getHelp(topic, &error);
}

// Given to the property sheets as their help callback: the error text on failure, a null variant
// on success.
QVariant VLPrem::displayHelp(const QString& topic) {
    QString error;
    if (!getHelp(topic, &error)) return error;
    return {};
}

bool VLPrem::getHelp(const QString& topic, QString* error) {
    std::unique_ptr<LocalServerObject>& help = helpObject();
    QString result;
    // The loop runs at most twice: again is true on the first pass only.
    for (bool again = true;; again = false) {
        if (!help) help = LocalServerObject::create(kHelpServiceClsid, error);
        if (!help) return false;
        if (help->call("getHelp", {topic}, &result, error)) break;
        // A help program that has ended is started again for this request;
        // one that failed otherwise, on the next.
        const bool gone = help->serverGone();
        help.reset();
        if (!gone || !again) return false;
    }
    // The help program answers why it showed nothing (a name that is no topic).
    *error = result;
    return result.isEmpty();
}

// --- Forwarded to the jobs -------------------------------------------------

bool VLPrem::loadAlert(const std::string& key, bool fromInitialize) { return alerts_.load(key, fromInitialize); }
// The alert list holds the filter state; these members only pass calls through to it.
void VLPrem::FilterListView(const QString& filter, int column) { alerts_.FilterListView(filter, column); }
void VLPrem::filterButtonClick(int column) { alerts_.filterButtonClick(column); }
AlertLogModel* VLPrem::alertList() const { return alerts_.model(); }

// The printer reports through the shared context; the static XML helpers below need no printer
// object.
void VLPrem::PrintProperties() { printer_.PrintProperties(); }
void VLPrem::PrintTracebook() { printer_.PrintTracebook(); }
const std::string& VLPrem::filledReport() const { return printer_.filledReport(); }
bool VLPrem::LoadProperties(XMLDocument& doc, XMLNode& root) { return printer_.LoadProperties(doc, root); }
std::string VLPrem::getText(const XMLNode& node, const std::string& tag) { return printer_.getText(node, tag); }
std::string VLPrem::LoadXMLValues(const XMLNode& node, const std::string& path) {
    return SnapInPrinter::LoadXMLValues(node, path);
}
std::string VLPrem::DisplayExtendedFields(const XMLNode& node, const std::string& path) {
    return SnapInPrinter::DisplayExtendedFields(node, path);
}

// Creating, deleting, starting, stopping and restarting instances go to the instances member,
// which shares the scope tree.
void VLPrem::mnuNewInstance_Click() { instances_.newInstance(); }
void VLPrem::mnuDeleteInstance_Click() { instances_.deleteInstance(); }
bool VLPrem::startVL() { return instances_.startVL(); }
bool VLPrem::stopVL() { return instances_.stopVL(); }
bool VLPrem::restartVL() { return instances_.restartVL(); }

// Menu, toolbar and click handlers all live in the menus member, which was given the instances,
// the printer and the result-control getter.
void VLPrem::addMenuItems(QStandardItem* item, QMenu* menu) { menus_.addMenuItems(item, menu); }
void VLPrem::setControlbar(QToolBar* bar) { menus_.setControlbar(bar); }
void VLPrem::mnuStartInstance_Click() { menus_.mnuStartInstance_Click(); }
void VLPrem::mnuStopInstance_Click() { menus_.mnuStopInstance_Click(); }
void VLPrem::mnuRestartInstance_Click() { menus_.mnuRestartInstance_Click(); }
void VLPrem::mnuPrintProperties_Click() { menus_.mnuPrintProperties_Click(); }
void VLPrem::mnuPrint_Click() { menus_.mnuPrint_Click(); }
void VLPrem::mnuPrintTracebook_Click() { menus_.mnuPrintTracebook_Click(); }
void VLPrem::mnuFind_Click() { menus_.mnuFind_Click(); }
void VLPrem::tbrInstanceCtl_ButtonClick(int key) { menus_.tbrInstanceCtl_ButtonClick(key); }
bool VLPrem::HandleMenuBars(const std::string& service, const QString& caption) {
    return menus_.HandleMenuBars(service, caption);
}
void VLPrem::HandleToolBars(NodeKind kind) { menus_.HandleToolBars(kind); }
void VLPrem::UpdateServiceState(const std::string& service) { menus_.UpdateServiceState(service); }
bool VLPrem::HandleActivityMenu(bool flag) { return menus_.HandleActivityMenu(flag); }
QAction* VLPrem::menuItem(const QString& name) const { return menus_.menuItem(name); }
QAction* VLPrem::toolButton(int key) const { return menus_.toolButton(key); }
int VLPrem::buttonImage(int key) const { return menus_.buttonImage(key); }

// The property sheets were given the scope tree and displayHelp for their help requests.
bool VLPrem::queryPagesFor(QStandardItem* item) { return sheets_.queryPagesFor(item); }
void VLPrem::createPropertyPages(QStandardItem* item, PropertySheet& sheet) {
    sheets_.createPropertyPages(item, sheet);
}
