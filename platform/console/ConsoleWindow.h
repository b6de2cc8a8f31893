// The console host: a main window with the scope tree on the left, the
// result pane on the right, menus, a toolbar and a status bar. A snap-in
// fills the tree and answers the host's events (load, expand, select, end).
#pragma once
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

class FilterHeader;
class QAbstractItemModel;
class QAction;
class QLabel;
class QMenu;
class QModelIndex;
class QStandardItem;
class QStandardItemModel;
class QStackedWidget;
class QTableView;
class QToolBar;
class QTreeView;
class QTreeWidget;
class ConsoleWindow;
class DialogService;
class PropertySheet;

// The console's standard verbs, by their numbers.
enum ConsoleVerb : int {
    VerbOpen = 0x8000,
    VerbCopy = 0x8001,
    VerbPaste = 0x8002,
    VerbDelete = 0x8003,
    VerbProperties = 0x8004,
    VerbRename = 0x8005,
    VerbRefresh = 0x8006,
    VerbPrint = 0x8007,
    VerbCut = 0x8008,
};

// What a snap-in answers. The host raises these on its window's thread, one
// at a time, in this order on a change of selection: deactivate (when the
// old result view is a control), select(old, false), select(new, true); the
// snap-in shows the new result view from select (showList or showControl),
// and showControl raises initializeControl once the control exists. A
// deactivate that answers false keeps the old item selected (no select
// follows); closing the window deactivates the control's view first, and
// stays open when that answers false.
class ConsoleSnapIn {
public:
    virtual ~ConsoleSnapIn() = default;
    virtual void load(ConsoleWindow& host) = 0;
    // The first expansion of an item.
    virtual void expand(QStandardItem* item) = 0;
    virtual void select(QStandardItem* item, bool selected) = 0;
    // The Refresh verb on the selected item.
    virtual void refresh(QStandardItem*) {}
    virtual void initializeControl(QObject*) {}
    // The result view of item, a control, is being left: false keeps the
    // view (its control was asked and the person chose to stay).
    virtual bool deactivate(QStandardItem*, QObject*) { return true; }
    // Help asked for on an item.
    virtual void help(QStandardItem*) {}
    // The snap-in's items of item's context menu, added to menu. The Action
    // menu shows the same items for the selected item.
    virtual void addMenuItems(QStandardItem*, QMenu*) {}
    // The host's control bar, offered once the snap-in is loaded: the
    // snap-in attaches its toolbar's buttons to it.
    virtual void setControlbar(QToolBar*) {}
    // Whether item has a property sheet (asked before the Properties verb,
    // the Action menu's or a context menu's Properties item opens one).
    virtual bool queryPagesFor(QStandardItem*) { return false; }
    // Adds the pages of item's sheet; a sheet left without pages is not
    // shown.
    virtual void createPropertyPages(QStandardItem*, PropertySheet&) {}
    // The filter button of a column of the model list was pressed.
    virtual void filterButtonClick(int) {}
    // The snap-in ends: terminate while the window still exists, then unload.
    virtual void terminate() = 0;
    virtual void unload() {}
};
#define ConsoleSnapIn_iid "vl.ConsoleSnapIn/1"
Q_DECLARE_INTERFACE(ConsoleSnapIn, ConsoleSnapIn_iid)

class ConsoleWindow : public QMainWindow {
public:
    ConsoleWindow();
    ~ConsoleWindow() override;

    // Raises load; the snap-in is not owned and ends with terminate() when
    // the window closes.
    void setSnapIn(ConsoleSnapIn* snapIn);

    QStandardItemModel* scopeModel() const { return model_; }
    QTreeView* scopeTree() const { return tree_; }
    QTreeWidget* resultList() const { return list_; }
    QMenu* actionMenu() const { return actionMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }
    QAction* refreshAction() const { return refresh_; }
    QAction* propertiesAction() const { return properties_; }
    QToolBar* toolBar() const { return toolBar_; }
    // A new menu (the caller's) for item: the snap-in's items, then the
    // verbs Refresh and Properties and Help. The context menu of a scope
    // item and the Action menu are made by it.
    QMenu* contextMenu(QStandardItem* item);

    // Opens item's property sheet, "<caption> Properties", with the pages
    // its snap-in adds, window-modal and deleted when it closes: the sheet,
    // or none when item has no sheet. A sheet already open is raised.
    PropertySheet* openProperties(QStandardItem* item);
    // The property sheet open now, or none.
    PropertySheet* propertySheet() const;

    // The selected scope item, or none.
    QStandardItem* selectedItem() const;
    void selectItem(QStandardItem* item);
    // True once the item has been expanded (expand was raised for it).
    static bool expandedOnce(const QStandardItem* item);

    // Every message box and prompt of the snap-in goes through this; the
    // window's own Qt dialogs unless a test put a recorder in their place.
    DialogService& dialogs();
    void setDialogService(DialogService* dialogs);

    void setVerbEnabled(ConsoleVerb verb, bool enabled);
    bool verbEnabled(ConsoleVerb verb) const;

    void setStatusText(const QString& text);
    QString statusText() const;

    // Shows a list in the result pane: headers with their widths, then rows.
    void showList(const QStringList& headers, const std::vector<int>& widths,
                  const std::vector<QStringList>& rows);

    // Shows model (not owned) in the result pane as a list with the given
    // column widths; with filterBar each column gets a filter text box and a
    // filter button, whose click the snap-in receives (filterButtonClick).
    void showModelList(QAbstractItemModel* model, const std::vector<int>& widths, bool filterBar);
    QTableView* modelList() const { return modelList_; }
    FilterHeader* filterHeader() const { return filterHeader_; }

    // Makes the control of progId, raises initializeControl and then shows
    // it in the result pane; none with *error set when it cannot be made, and
    // the pane then says what is missing and what to reinstall. Controls
    // find the window's dialogs through DialogService_published.
    QObject* showControl(const QString& progId, QString* error);
    // The control of the current result view, or none for a list.
    QObject* currentControl() const;
    // What the result pane shows: the list, the control or the error text.
    QWidget* resultView() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void endSnapIn();
    void onCurrentChanged(const QModelIndex& cur, const QModelIndex& prev);
    void dropControl();
    void updateVerbs();
    void fillActionMenu();
    void showContextMenu(const QPoint& pos);

    ConsoleSnapIn* snapIn_ = nullptr;
    QStandardItemModel* model_;
    QTreeView* tree_;
    QTreeWidget* list_;
    QTableView* modelList_;
    FilterHeader* filterHeader_;
    QStackedWidget* pane_;
    QLabel* paneError_;
    QPointer<QWidget> control_;
    QMenu* actionMenu_;
    QMenu* helpMenu_;
    QAction* refresh_;
    QAction* properties_;
    QPointer<PropertySheet> sheet_;
    QAction* helpTopics_;
    QToolBar* toolBar_;
    QLabel* status_;
    DialogService* dialogs_ = nullptr;
    std::unique_ptr<DialogService> ownDialogs_;
    // What the window publishes for its controls: whatever dialogs() is.
    std::unique_ptr<DialogService> published_;
    std::map<int, bool> verbs_;
    // While the view being left may ask to save, a close waits for the
    // answer and follows it.
    bool leaving_ = false;
    bool closeAsked_ = false;
    // The selection goes back to the item whose control would not be left.
    bool restoring_ = false;
};
