// The console host: a main window with the scope tree on the left, the
// result pane on the right, menus, a toolbar and a status bar. A snap-in
// fills the tree and answers the host's events (load, expand, select, end).
#pragma once
#include <QMainWindow>
#include <QStringList>
#include <vector>

class QLabel;
class QMenu;
class QStandardItem;
class QStandardItemModel;
class QToolBar;
class QTreeView;
class QTreeWidget;
class ConsoleWindow;

class ConsoleSnapIn {
public:
    virtual ~ConsoleSnapIn() = default;
    virtual void load(ConsoleWindow& host) = 0;
    virtual void expand(QStandardItem* item) = 0;
    // item none: the selection was cleared.
    virtual void select(QStandardItem* item) = 0;
    virtual void terminate() = 0;
};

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
    QToolBar* toolBar() const { return toolBar_; }

    // The selected scope item, or none.
    QStandardItem* selectedItem() const;
    void selectItem(QStandardItem* item);

    void setStatusText(const QString& text);
    QString statusText() const;

    // Shows a list in the result pane: headers with their widths, then rows.
    void showList(const QStringList& headers, const std::vector<int>& widths,
                  const std::vector<QStringList>& rows);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void endSnapIn();

    ConsoleSnapIn* snapIn_ = nullptr;
    QStandardItemModel* model_;
    QTreeView* tree_;
    QTreeWidget* list_;
    QMenu* actionMenu_;
    QToolBar* toolBar_;
    QLabel* status_;
};
