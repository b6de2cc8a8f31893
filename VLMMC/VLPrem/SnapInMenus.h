// The snap-in's context menus and its instance toolbar: which items and
// buttons a node offers, which of them can act (by the state of the
// instance's service), and the commands behind them, each confirmed first.
#pragma once
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "NodeKind.h"

class ConsoleWindow;
class InstanceService;
class QAction;
class QMenu;
class QObject;
class QStandardItem;
class QToolBar;
class SnapInPrinter;
struct SnapInContext;

class SnapInMenus {
public:
    // The actions are owned by owner; resultControl gives the control of
    // the current result view, or none.
    SnapInMenus(SnapInContext& ctx, InstanceService& instances, SnapInPrinter& printer, QObject* owner,
                std::function<QObject*()> resultControl)
        : ctx_(ctx),
          instances_(instances),
          printer_(printer),
          owner_(owner),
          resultControl_(std::move(resultControl)) {}

    // The declared items and the toolbar's buttons, made once at load.
    void createMenus(ConsoleWindow& host);
    void addMenuItems(QStandardItem* item, QMenu* menu);
    void setControlbar(QToolBar* bar);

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
    // Shows the toolbar's buttons that act on a node of this kind.
    void HandleToolBars(NodeKind kind);
    // Reads the service's state and gives the buttons their pictures.
    void UpdateServiceState(const std::string& service);
    // Grays the Find item (flag true) or not; answers false.
    bool HandleActivityMenu(bool flag);

    // The declared menu items by name ("mnuStartInstance"), the toolbar's
    // buttons by key and the picture each shows (ImageList1.h); none or 0
    // for a name or key that does not exist.
    QAction* menuItem(const QString& name) const;
    QAction* toolButton(int key) const;
    int buttonImage(int key) const;

private:
    QString menuOf(QStandardItem* item) const;
    void applyMenuStates();
    void setGrayed(const char* name, bool grayed);
    void setButtonImage(int key, int image);
    void ClearControlbar();
    void afterServiceCommand();
    void callFindText();

    struct MenuEntry {
        const char* name;
        const char* menu;  // the declared menu it belongs to
        QAction* action;
        bool grayed;
    };
    SnapInContext& ctx_;
    InstanceService& instances_;
    SnapInPrinter& printer_;
    QObject* owner_;
    std::function<QObject*()> resultControl_;
    std::vector<MenuEntry> menuEntries_;
    QAction* buttons_[5] = {};
    QToolBar* controlBar_ = nullptr;
};
