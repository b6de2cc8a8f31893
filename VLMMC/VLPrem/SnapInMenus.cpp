// The snap-in's context menus and its instance toolbar: which items and
// buttons a node offers, which of them can act (by the state of the
// instance's service), and the commands behind them, each confirmed first.
//
// An item that cannot act is grayed (disabled), so its key does nothing
// either; a toolbar button that cannot act shows its grey picture and does
// nothing when pressed.
#include "SnapInMenus.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QStandardItem>
#include <QToolBar>
#include <QTreeView>

#include "ComponentRegistry.h"
#include "ImageList1.h"
#include "MainModule.h"
#include "RuntimeError.h"
#include "ServiceControl.h"
#include "ConsoleWindow.h"
#include "InstanceService.h"
#include "NodeKind.h"
#include "SnapInContext.h"
#include "SnapInPrinter.h"

namespace {

// Texts are translated in the "VLPrem" context.
QString tr(const char* text) { return QCoreApplication::translate("VLPrem", text); }

// An instance whose scope caption equals this text keeps Delete Instance grayed.
const char* const kDefaultCaption = "vl(Default)";

// The declared menus: each item with the menu it belongs to, its caption
// (with its accelerator), whether it starts grayed, and its key.
struct DeclaredItem {
    const char* name;
    const char* menu;
    const char* text;
    bool grayed;
    // UnknownKey means no shortcut is set.
    QKeySequence::StandardKey key;  // made once the application runs
};
// The order here is the order items are added to each context menu; each name must match an entry
// of the handlers table in createMenus, or its action does nothing.
const DeclaredItem kItems[] = {
    {"mnuNewInstance", "mnuNew", "&Create Instance", false, QKeySequence::New},
    {"mnuStartInstance", "mnuInstances", "&Start Instance", false, QKeySequence::UnknownKey},
    {"mnuStopInstance", "mnuInstances", "S&top Instance", true, QKeySequence::UnknownKey},
    {"mnuRestartInstance", "mnuInstances", "&Restart Instance", true, QKeySequence::UnknownKey},
    {"mnuDeleteInstance", "mnuInstances", "&Delete Instance", true, QKeySequence::Delete},
    {"mnuPrintProperties", "mnuInstances", "&Print Properties", false, QKeySequence::Print},
    {"mnuPrint", "mnuConfigSettings", "&Print Properties", false, QKeySequence::Print},
    {"mnuPrintTracebook", "mnuTracebook", "&Print Activity Log", false, QKeySequence::Print},
    {"mnuFind", "mnuTracebook", "&Find ", false, QKeySequence::Find},
};

// The toolbar's buttons by key: picture at first and tooltip.
struct DeclaredButton {
    int image;
    const char* tip;
};
// Index k is button key k+1; the image is its first picture, replaced once UpdateServiceState
// runs.
const DeclaredButton kButtons[5] = {
    {IMAGE_START, "Start Server Instance"},
    {IMAGE_STOP, "Stop Server Instance"},
    {IMAGE_RESTART, "Restart Server Instance"},
    {IMAGE_PRINT, ""},
    {IMAGE_FIND, "Find Text"},
};

const char* const kStartText = "                Start server         ";
const char* const kStopText = "                Stop server         ";
const char* const kRestartText = "                Restart server         ";
const char* const kRestartButtonText = "          Restart server         ";
const char* const kPrintPropertiesText = "Do you want to print Veltra properties?";
const char* const kPrintLogText = "Do you want to print activity log?";

// Only the three service pictures count here; the grey print picture is checked separately by its
// callers.
bool unavailable(int image) {
    return image == IMAGE_START_OFF || image == IMAGE_STOP_OFF || image == IMAGE_RESTART_OFF;
}

}  // namespace

// Makes one action per declared item, finds its handler by name, and records it with its starting
// grayed state; then five hidden toolbar buttons. applyMenuStates at the end gives every item its
// first enabled state.
void SnapInMenus::createMenus(ConsoleWindow& host) {
    using Handler = void (SnapInMenus::*)();
    const std::pair<const char*, Handler> handlers[] = {
        {"mnuNewInstance", &SnapInMenus::mnuNewInstance_Click},
        {"mnuStartInstance", &SnapInMenus::mnuStartInstance_Click},
        {"mnuStopInstance", &SnapInMenus::mnuStopInstance_Click},
        {"mnuRestartInstance", &SnapInMenus::mnuRestartInstance_Click},
        {"mnuDeleteInstance", &SnapInMenus::mnuDeleteInstance_Click},
        {"mnuPrintProperties", &SnapInMenus::mnuPrintProperties_Click},
        {"mnuPrint", &SnapInMenus::mnuPrint_Click},
        {"mnuPrintTracebook", &SnapInMenus::mnuPrintTracebook_Click},
        {"mnuFind", &SnapInMenus::mnuFind_Click},
    };
    for (const DeclaredItem& d : kItems) {
        auto* a = new QAction(tr(d.text), owner_);
        a->setObjectName(d.name);
        if (d.key != QKeySequence::UnknownKey) a->setShortcut(d.key);
        for (const auto& [name, handler] : handlers)
            if (qstrcmp(name, d.name) == 0)
                QObject::connect(a, &QAction::triggered, owner_, [this, handler = handler] { (this->*handler)(); });
        // Delete acts on the tree's selection only, never on a field being
        // edited in the result pane.
        if (qstrcmp(d.name, "mnuDeleteInstance") == 0) {
            a->setShortcutContext(Qt::WidgetShortcut);
            host.scopeTree()->addAction(a);
        } else {
            host.addAction(a);
        }
        // The entry keeps the declared name and menu pointers, which live in kItems for the whole
        // program.
        menuEntries_.push_back({d.name, d.menu, a, d.grayed});
    }
    for (int k = 0; k < 5; ++k) {
        auto* b = new QAction(owner_);
        // Object names run tbrInstanceCtl1 to tbrInstanceCtl5, matching the key passed to the
        // click handler.
        b->setObjectName(QString("tbrInstanceCtl%1").arg(k + 1));
        b->setToolTip(tr(kButtons[k].tip));
        // Screen readers announce a button by its text; the bar shows icons only.
        b->setText(*kButtons[k].tip ? tr(kButtons[k].tip) : tr("Print"));
        QObject::connect(b, &QAction::triggered, owner_, [this, k] { tbrInstanceCtl_ButtonClick(k + 1); });
        buttons_[k] = b;
        // This also sets whether the button is enabled from its picture.
        setButtonImage(k + 1, kButtons[k].image);
        // Buttons stay hidden until HandleToolBars shows those that fit the selected node.
        b->setVisible(false);
    }
    applyMenuStates();
}

QAction* SnapInMenus::menuItem(const QString& name) const {
    // Linear search by name; a name not declared gives null.
    for (const MenuEntry& e : menuEntries_)
        if (name == e.name) return e.action;
    return nullptr;
}

// Keys 1 to 5 map to indexes 0 to 4; for example key 5 is buttons_[4], while 0 or 6 give null.
QAction* SnapInMenus::toolButton(int key) const { return key >= 1 && key <= 5 ? buttons_[key - 1] : nullptr; }

int SnapInMenus::buttonImage(int key) const {
    QAction* b = toolButton(key);
    // The picture is kept in the action's data by setButtonImage; 0 when the key has no button.
    return b ? b->data().toInt() : 0;
}

void SnapInMenus::setButtonImage(int key, int image) {
    if (QAction* b = toolButton(key)) {
        // Storing the picture in data is what lets buttonImage and the click handler read the
        // state back.
        b->setData(image);
        b->setIcon(ImageList1_image(image));
        // A grey picture is a button that cannot act, and says so.
        b->setEnabled(!unavailable(image) && image != IMAGE_PRINT_OFF);
    }
}

// The declared menu a node offers; none for the alert-log node.
QString SnapInMenus::menuOf(QStandardItem* item) const {
    // No selection gives an empty menu name, which matches no entry, so only Create Instance stays
    // enabled.
    if (!item) return {};
    switch (kindOf(item)) {
    case NodeKind::Root: return "mnuNew";
    case NodeKind::Instance: return "mnuInstances";
    case NodeKind::LogFile: return "mnuTracebook";
    case NodeKind::AlertLogFile: return {};
    // Every other kind, the settings nodes, shares the configuration-settings menu.
    default: return "mnuConfigSettings";
    }
}

// An item can act when it is not grayed and belongs to the selected node's
// menu; Create Instance can act anywhere.
void SnapInMenus::applyMenuStates() {
    // Example: with an instance selected and Stop grayed, Stop is disabled, Print Properties of
    // that menu is enabled, and mnuPrint of the settings menu is disabled.
    const QString menu = menuOf(ctx_.host ? ctx_.host->selectedItem() : nullptr);
    for (const MenuEntry& e : menuEntries_)
        e.action->setEnabled(!e.grayed && (menu == e.menu || qstrcmp(e.name, "mnuNewInstance") == 0));
}

void SnapInMenus::setGrayed(const char* name, bool grayed) {
    // Only the recorded state changes; applyMenuStates must run for the actions to follow.
    for (MenuEntry& e : menuEntries_)
        if (qstrcmp(e.name, name) == 0) e.grayed = grayed;
}

// --- The console's events ----------------------------------------------

void SnapInMenus::addMenuItems(QStandardItem* item, QMenu* menu) try {
    if (!item || !menu) return;
    // For an instance node the status bar and the grayed states are refreshed from the service
    // first; the service key is ctx_.currentKey and the caption is the item's text.
    if (kindOf(item) == NodeKind::Instance) {
        ctx_.statusBarText(NodeType_of(NodeKind::Instance), ctx_.currentKey);
        // When HandleMenuBars failed it has shown its own box, and the menu gets no items.
        if (!HandleMenuBars(ctx_.currentKey, item->text())) return;
    }
    const QString name = menuOf(item);
    for (const MenuEntry& e : menuEntries_)
        if (name == e.menu) menu->addAction(e.action);
    applyMenuStates();
} catch (const std::exception& e) {
    ctx_.showRuntimeError("Views_AddNewMenuItems", SnapIn_unexpected(e));
}

void SnapInMenus::setControlbar(QToolBar* bar) try {
    // The bar is kept for ClearControlbar and UpdateServiceState; with none they leave the buttons
    // unplaced.
    controlBar_ = bar;
    if (!bar) return;
    // Buttons are added in key order, which is their order on the bar.
    for (QAction* b : buttons_) bar->addAction(b);
} catch (const std::exception& e) {
    ctx_.showRuntimeError("Views_SetControlbar", SnapIn_unexpected(e));
}

// The buttons come off the control bar and go on again, so that it shows
// what changed.
void SnapInMenus::ClearControlbar() {
    if (!controlBar_) return;
    // All five come off and go back in key order, so the order on the bar stays the same.
    for (QAction* b : buttons_) controlBar_->removeAction(b);
    for (QAction* b : buttons_) controlBar_->addAction(b);
}

// --- Grayed states, buttons and pictures --------------------------------

bool SnapInMenus::HandleMenuBars(const std::string& service, const QString& caption) try {
    // Example: "Started" leaves Start grayed and Stop and Restart active; "Stopped" grays Stop
    // only; any other text, empty included, grays all three.
    const std::string status = ServiceControl::ServiceStatus(ctx_.serviceHost, service);
    const bool started = status == "Started", stopped = status == "Stopped";
    setGrayed("mnuStartInstance", !stopped);
    setGrayed("mnuStopInstance", !started);
    setGrayed("mnuRestartInstance", !started && !stopped);
    // Delete is grayed only for the default instance's caption, whatever the service's state.
    setGrayed("mnuDeleteInstance", caption == kDefaultCaption);
    applyMenuStates();
    return true;
} catch (const std::exception& e) {
    ctx_.showRuntimeError("HandleMenuBars", SnapIn_unexpected(e));
    // false only when an exception was caught and shown.
    return false;
}

void SnapInMenus::HandleToolBars(NodeKind kind) try {
    // Start, Stop, Restart, Print, Find.
    bool shown[5] = {false, false, false, true, false};
    const char* tip = "Print Veltra properties ";
    switch (kind) {
    case NodeKind::Root:
    case NodeKind::AlertLogFile:
        shown[3] = false;
        // The root and the alert log offer no print, and the Print button keeps its tooltip and
        // text.
        tip = nullptr;
        break;
    case NodeKind::LogFile:
        shown[4] = true;
        tip = "Print activity log ";
        break;
    case NodeKind::Instance:
        shown[0] = shown[1] = shown[2] = true;
        // The pictures follow the service's current state, which also sets which of the three can
        // act.
        UpdateServiceState(ctx_.currentKey);
        break;
    default: break;
    }
    for (int k = 0; k < 5; ++k) buttons_[k]->setVisible(shown[k]);
    if (tip) {
        buttons_[3]->setToolTip(tr(tip));
        // The button text is the tooltip without its trailing blank.
        buttons_[3]->setText(tr(tip).trimmed());
    }
    ClearControlbar();
} catch (const std::exception& e) {
    ctx_.showRuntimeError("HandleToolBars", SnapIn_unexpected(e));
}

void SnapInMenus::UpdateServiceState(const std::string& service) {
    // The state text is stored even with no control bar; without one the pictures are left as they
    // are.
    ctx_.serviceStatusText = ServiceControl::ServiceStatus(ctx_.serviceHost, service);
    if (!controlBar_) return;
    if (ctx_.serviceStatusText == "Stopped") {
        setButtonImage(1, IMAGE_START);
        setButtonImage(2, IMAGE_STOP_OFF);
        setButtonImage(3, IMAGE_RESTART);
        setButtonImage(4, IMAGE_PRINT);
    } else if (ctx_.serviceStatusText == "Started") {
        setButtonImage(1, IMAGE_START_OFF);
        setButtonImage(2, IMAGE_STOP);
        setButtonImage(3, IMAGE_RESTART);
        setButtonImage(4, IMAGE_PRINT);
    } else {
        setButtonImage(1, IMAGE_START_OFF);
        setButtonImage(2, IMAGE_STOP_OFF);
        setButtonImage(3, IMAGE_RESTART_OFF);
        // Any state other than stopped or started, empty included, greys all four buttons, Print
        // among them.
        setButtonImage(4, IMAGE_PRINT_OFF);
    }
    ClearControlbar();
}

bool SnapInMenus::HandleActivityMenu(bool flag) {
    setGrayed("mnuFind", flag);
    applyMenuStates();
    // Always false, whatever flag is.
    return false;
}

// After a start, stop or restart the items and buttons show the state the
// service reached.
void SnapInMenus::afterServiceCommand() {
    // Nothing is refreshed while the console closes or has no host.
    if (ctx_.ending || !ctx_.host) return;
    QStandardItem* item = ctx_.host->selectedItem();
    if (kindOf(item) != NodeKind::Instance) return;
    UpdateServiceState(ctx_.currentKey);
    // Buttons first, then the menu items, both from a fresh read of the service's state.
    HandleMenuBars(ctx_.currentKey, item->text());
}

// --- Commands ------------------------------------------------------------

void SnapInMenus::mnuStartInstance_Click() try {
    if (instances_.confirm(kStartText)) instances_.startVL();
    // Runs whether or not the start was confirmed.
    afterServiceCommand();
} catch (const std::exception& e) {
    ctx_.showRuntimeError("mnuStartInstance_click", SnapIn_unexpected(e));
}

void SnapInMenus::mnuStopInstance_Click() try {
    if (!instances_.confirm(kStopText)) return;
    // The key is copied before stopVL runs, and the message names that copy.
    const std::string key = ctx_.currentKey;
    // No box while the console is ending, since the wait was cut short and the stop goes on by
    // itself.
    if (!instances_.stopVL() && !ctx_.ending)
        ctx_.showRuntimeError("mnuStopInstance_click", 0, "The service '" + UpperCase(key) + "' did not stop");
    afterServiceCommand();
} catch (const std::exception& e) {
    ctx_.showRuntimeError("mnuStopInstance_click", SnapIn_unexpected(e));
}

void SnapInMenus::mnuRestartInstance_Click() try {
    if (!instances_.confirm(kRestartText)) return;
    const std::string key = ctx_.currentKey;
    if (!instances_.restartVL() && !ctx_.ending)
        ctx_.showRuntimeError("mnuRestartInstance_click", 0, "The service '" + UpperCase(key) + "' was not restarted");
    afterServiceCommand();
} catch (const std::exception& e) {
    ctx_.showRuntimeError("mnuRestartInstance_click", SnapIn_unexpected(e));
}

void SnapInMenus::mnuPrintProperties_Click() try {
    if (instances_.confirm(kPrintPropertiesText)) printer_.PrintProperties();
} catch (const std::exception& e) {
    ctx_.showRuntimeError("mnuPrintProperties", SnapIn_unexpected(e));
}

void SnapInMenus::mnuPrint_Click() try {
    // Does what mnuPrintProperties_Click does; only the name in the error box differs.
    if (instances_.confirm(kPrintPropertiesText)) printer_.PrintProperties();
} catch (const std::exception& e) {
    ctx_.showRuntimeError("mnuPrint_Click", SnapIn_unexpected(e));
}

void SnapInMenus::mnuPrintTracebook_Click() try {
    if (instances_.confirm(kPrintLogText)) printer_.PrintTracebook();
} catch (const std::exception& e) {
    ctx_.showRuntimeError("mnuPrintTracebook", SnapIn_unexpected(e));
}

void SnapInMenus::mnuNewInstance_Click() { instances_.newInstance(); }
void SnapInMenus::mnuDeleteInstance_Click() { instances_.deleteInstance(); }
void SnapInMenus::mnuFind_Click() { callFindText(); }

// The activity-log view searches its own text; a view without it (or no
// view) is passed over in silence.
void SnapInMenus::callFindText() {
    // The control is asked for afresh each time, since the result view can change.
    QObject* control = resultControl_ ? resultControl_() : nullptr;
    if (!control) return;
    QVariant result;
    long error = 0;
    QString description;
    // The result, error number and description are not read, so a failed call shows nothing.
    ComponentRegistry_call(control, "FindText", {}, &result, &error, &description);
}

void SnapInMenus::tbrInstanceCtl_ButtonClick(int key) try {
    QStandardItem* item = ctx_.host ? ctx_.host->selectedItem() : nullptr;
    const NodeKind kind = kindOf(item);
    // No selection or the root node: no button acts.
    if (!item || kind == NodeKind::Root) return;
    const int image = buttonImage(key);
    const std::string service = ctx_.currentKey;
    // A service button acts only when its picture is not the grey one, matching its disabled state
    // even if the click arrives another way.
    if (key == 1 && !unavailable(image)) {
        if (instances_.confirm(kStartText)) instances_.startVL();
        afterServiceCommand();
    } else if (key == 2 && !unavailable(image)) {
        if (!instances_.confirm(kStopText)) return;
        if (!instances_.stopVL() && !ctx_.ending)
            ctx_.showRuntimeError("tbrInstanceCtl_ButtonClick", 0, "The service '" + UpperCase(service) + "' did not stop");
        afterServiceCommand();
    } else if (key == 3 && !unavailable(image)) {
        if (!instances_.confirm(kRestartButtonText)) return;
        if (!instances_.restartVL() && !ctx_.ending)
            ctx_.showRuntimeError("tbrInstanceCtl_ButtonClick", 0,
                             "The service '" + UpperCase(service) + "' was not restarted");
        afterServiceCommand();
    } else if (key == 5) {
        callFindText();
    } else if (key == 4 && image != IMAGE_PRINT_OFF) {
        // On the activity-log node Print prints the log; on any other node it prints the
        // properties.
        if (kind == NodeKind::LogFile) {
            if (instances_.confirm(kPrintLogText)) printer_.PrintTracebook();
        } else if (instances_.confirm(kPrintPropertiesText)) {
            printer_.PrintProperties();
        }
    }
} catch (const std::exception&) {
    // Every error of a button is passed over.
}
