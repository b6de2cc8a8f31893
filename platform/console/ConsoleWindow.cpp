#include "ConsoleWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include "ComponentRegistry.h"
#include "DialogService.h"
#include "FilterHeader.h"
#include "PropertySheet.h"

namespace {

// Item data the host keeps on scope items.
constexpr int kExpandedOnceRole = Qt::UserRole + 0x100;

// The window's dialogs as its controls see them: whichever service is in
// use when they ask.
class WindowDialogs : public DialogService {
public:
    explicit WindowDialogs(ConsoleWindow* window) : window_(window) {}
    DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                            DialogIcon icon) override {
        return window_->dialogs().messageBox(text, title, buttons, icon);
    }
    bool showForm(PromptForm& form) override { return window_->dialogs().showForm(form); }
    QString browseFolder(const QString& title, const QString& start, QWidget* owner) override {
        return window_->dialogs().browseFolder(title, start, owner);
    }
    QString openFile(const QString& title, const QString& preset, const QString& filter, QWidget* owner) override {
        return window_->dialogs().openFile(title, preset, filter, owner);
    }

private:
    ConsoleWindow* window_;
};

// What the result pane says when a view's control cannot be made: which
// component is missing and how to get it back. A control's library is
// named after the first part of its ProgID and sits beside the console.
QString unavailableText(const QString& progId, long error, const QString& why) {
    const QString library = progId.section('.', 0, 0) + ".so";
    const QString folder = QCoreApplication::applicationDirPath();
    QString text;
    if (error == COMPONENT_E_CLASSNOTREG) {
        text = QString("This view cannot be shown: its component %1 is not installed.\n\n"
                       "Reinstall the management console, or register the library with\n"
                       "vlregsvr %2/%3")
                   .arg(progId, folder, library);
    } else {
        text = QString("This view cannot be shown: its component %1 is damaged or does not match this "
                       "console.\n\nReinstall the management console to restore %2.")
                   .arg(progId, library);
    }
    return text + "\n\n(" + why + ")";
}

}  // namespace

ConsoleWindow::ConsoleWindow() {
    setWindowTitle("Console");
    model_ = new QStandardItemModel(this);
    auto* split = new QSplitter(this);
    tree_ = new QTreeView(split);
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pane_ = new QStackedWidget(split);
    list_ = new QTreeWidget(pane_);
    list_->setRootIsDecorated(false);
    list_->setColumnCount(0);
    pane_->addWidget(list_);
    // Long lists (an alert log of a million records) live in a model of
    // the snap-in's; the view asks only for the rows it shows.
    // A table view keeps nothing per row, so rows coming in cost the same
    // however many are there already.
    modelList_ = new QTableView(pane_);
    modelList_->setShowGrid(false);
    modelList_->setWordWrap(false);
    modelList_->setAlternatingRowColors(true);
    modelList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    modelList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    modelList_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    modelList_->verticalHeader()->hide();
    modelList_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    modelList_->verticalHeader()->setDefaultSectionSize(modelList_->fontMetrics().height() + 6);
    filterHeader_ = new FilterHeader(modelList_);
    filterHeader_->setHighlightSections(false);
    modelList_->setHorizontalHeader(filterHeader_);
    connect(modelList_->horizontalScrollBar(), &QScrollBar::valueChanged, filterHeader_, &FilterHeader::placeBoxes);
    connect(filterHeader_, &FilterHeader::filterButtonClicked, this, [this](int column) {
        if (snapIn_) snapIn_->filterButtonClick(column);
    });
    pane_->addWidget(modelList_);
    paneError_ = new QLabel(pane_);
    paneError_->setAlignment(Qt::AlignCenter);
    paneError_->setWordWrap(true);
    pane_->addWidget(paneError_);
    published_ = std::make_unique<WindowDialogs>(this);
    DialogService_publish(this, published_.get());
    split->setStretchFactor(1, 3);
    setCentralWidget(split);

    QMenu* file = menuBar()->addMenu("&File");
    file->addAction("E&xit", this, &QWidget::close);
    // The verbs live in the window, so their keys work whatever menu shows.
    refresh_ = new QAction(style()->standardIcon(QStyle::SP_BrowserReload), "Refresh", this);
    refresh_->setShortcut(QKeySequence(Qt::Key_F5));
    connect(refresh_, &QAction::triggered, this, [this] {
        if (snapIn_ && verbEnabled(VerbRefresh)) snapIn_->refresh(selectedItem());
    });
    properties_ = new QAction("Properties", this);
    properties_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
    connect(properties_, &QAction::triggered, this, [this] {
        if (verbEnabled(VerbProperties)) openProperties(selectedItem());
    });
    helpTopics_ = new QAction("Help Topics", this);
    helpTopics_->setShortcut(QKeySequence(Qt::Key_F1));
    connect(helpTopics_, &QAction::triggered, this, [this] {
        if (QStandardItem* item = selectedItem(); snapIn_ && item) snapIn_->help(item);
    });
    addActions({refresh_, properties_, helpTopics_});
    // The Action menu is the selected item's context menu.
    actionMenu_ = menuBar()->addMenu("&Action");
    connect(actionMenu_, &QMenu::aboutToShow, this, &ConsoleWindow::fillActionMenu);
    fillActionMenu();
    helpMenu_ = menuBar()->addMenu("&Help");
    helpMenu_->addAction(helpTopics_);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this, &ConsoleWindow::showContextMenu);
    toolBar_ = addToolBar("Toolbar");
    toolBar_->setMovable(false);
    toolBar_->addAction(refresh_);
    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);
    resize(1000, 600);
    updateVerbs();

    connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& idx) {
        QStandardItem* item = model_->itemFromIndex(idx);
        if (!item || expandedOnce(item)) return;
        item->setData(true, kExpandedOnceRole);
        if (snapIn_) snapIn_->expand(item);
    });
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, &ConsoleWindow::onCurrentChanged);
}

bool ConsoleWindow::expandedOnce(const QStandardItem* item) {
    return item && item->data(kExpandedOnceRole).toBool();
}

void ConsoleWindow::onCurrentChanged(const QModelIndex& cur, const QModelIndex& prev) {
    if (!snapIn_ || restoring_) return;
    QStandardItem* old = prev.isValid() ? model_->itemFromIndex(prev) : nullptr;
    leaving_ = true;
    const bool left = !(old && control_) || snapIn_->deactivate(old, control_);
    leaving_ = false;
    if (closeAsked_) {
        // File > Exit while the save question waited: close once it is
        // answered (a view still changed asks again).
        closeAsked_ = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
    if (!left) {
        restoring_ = true;
        tree_->setCurrentIndex(prev);
        restoring_ = false;
        return;
    }
    if (old) snapIn_->select(old, false);
    if (cur.isValid()) snapIn_->select(model_->itemFromIndex(cur), true);
}

ConsoleWindow::~ConsoleWindow() {
    endSnapIn();
    DialogService_publish(this, nullptr);
}

void ConsoleWindow::setSnapIn(ConsoleSnapIn* snapIn) {
    snapIn_ = snapIn;
    if (!snapIn_) return;
    snapIn_->load(*this);
    if (snapIn_) snapIn_->setControlbar(toolBar_);
}

PropertySheet* ConsoleWindow::openProperties(QStandardItem* item) {
    // A sheet that closed is on its way out and is not the open one.
    if (sheet_ && sheet_->isVisible()) {
        sheet_->raise();
        sheet_->activateWindow();
        return sheet_;
    }
    if (!snapIn_ || !item || !snapIn_->queryPagesFor(item)) return nullptr;
    auto* sheet = new PropertySheet(item->text() + " Properties", this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    snapIn_->createPropertyPages(item, *sheet);
    if (sheet->pageCount() == 0) {
        delete sheet;
        return nullptr;
    }
    sheet->initializePages();
    sheet_ = sheet;
    sheet->open();
    return sheet;
}

PropertySheet* ConsoleWindow::propertySheet() const {
    return sheet_ && sheet_->isVisible() ? sheet_.data() : nullptr;
}

QMenu* ConsoleWindow::contextMenu(QStandardItem* item) {
    auto* menu = new QMenu(this);
    if (snapIn_ && item) snapIn_->addMenuItems(item, menu);
    menu->addSeparator();
    menu->addAction(refresh_);
    menu->addAction(properties_);
    menu->addSeparator();
    menu->addAction(helpTopics_);
    return menu;
}

// Rebuilt each time it opens, for the item selected then.
void ConsoleWindow::fillActionMenu() {
    actionMenu_->clear();
    QMenu* items = contextMenu(selectedItem());
    for (QAction* a : items->actions()) actionMenu_->addAction(a);
    // The separators belong to the menu that goes; the others are shared.
    for (QAction* a : items->actions())
        if (a->parent() == items) a->setParent(actionMenu_);
    items->deleteLater();
}

// A right click selects the item first, so the commands act on the item
// that was clicked.
void ConsoleWindow::showContextMenu(const QPoint& pos) {
    QModelIndex idx = tree_->indexAt(pos);
    if (!idx.isValid()) return;
    QStandardItem* item = model_->itemFromIndex(idx);
    if (item != selectedItem()) selectItem(item);
    // The selection may have been refused or the item gone meanwhile.
    if (selectedItem() != item) return;
    QMenu* menu = contextMenu(item);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(tree_->viewport()->mapToGlobal(pos));
}

void ConsoleWindow::endSnapIn() {
    if (!snapIn_) return;
    ConsoleSnapIn* s = snapIn_;
    snapIn_ = nullptr;
    s->terminate();
    s->unload();
}

DialogService& ConsoleWindow::dialogs() {
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<QtDialogService>(this);
        dialogs_ = ownDialogs_.get();
    }
    return *dialogs_;
}

void ConsoleWindow::setDialogService(DialogService* dialogs) { dialogs_ = dialogs; }

void ConsoleWindow::setVerbEnabled(ConsoleVerb verb, bool enabled) {
    verbs_[verb] = enabled;
    updateVerbs();
}

void ConsoleWindow::updateVerbs() {
    refresh_->setEnabled(verbEnabled(VerbRefresh));
    properties_->setEnabled(verbEnabled(VerbProperties));
    refresh_->setVisible(verbEnabled(VerbRefresh));
    properties_->setVisible(verbEnabled(VerbProperties));
}

bool ConsoleWindow::verbEnabled(ConsoleVerb verb) const {
    auto it = verbs_.find(verb);
    return it != verbs_.end() && it->second;
}

QObject* ConsoleWindow::showControl(const QString& progId, QString* error) {
    dropControl();
    long number = 0;
    QString why;
    QObject* object = ComponentRegistry_create(progId, pane_, &number, &why);
    auto* widget = qobject_cast<QWidget*>(object);
    if (object && !widget) {
        delete object;
        number = COMPONENT_E_CANTCREATE;
        why = progId + " is not a control";
    }
    if (!widget) {
        if (error) *error = why;
        paneError_->setText(unavailableText(progId, number, why));
        pane_->setCurrentWidget(paneError_);
        return nullptr;
    }
    control_ = widget;
    pane_->addWidget(widget);
    if (error) error->clear();
    // The control learns whom it serves before it first shows (and loads).
    if (snapIn_) snapIn_->initializeControl(widget);
    if (control_ == widget) pane_->setCurrentWidget(widget);
    return widget;
}

QObject* ConsoleWindow::currentControl() const { return control_.data(); }

QWidget* ConsoleWindow::resultView() const { return pane_->currentWidget(); }

// The control of the view being left goes; it may still be on the stack of
// the call that left it, so it is deleted once that call has returned.
void ConsoleWindow::dropControl() {
    if (!control_) return;
    QWidget* w = control_;
    control_ = nullptr;
    pane_->removeWidget(w);
    w->hide();
    w->deleteLater();
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
    if (leaving_) {
        closeAsked_ = true;
        event->ignore();
        return;
    }
    // Closing leaves the view too: its control may ask to save.
    if (QStandardItem* item = selectedItem(); snapIn_ && control_ && item && !snapIn_->deactivate(item, control_)) {
        event->ignore();
        return;
    }
    endSnapIn();
    dropControl();
    event->accept();
}

QStandardItem* ConsoleWindow::selectedItem() const {
    QModelIndex cur = tree_->currentIndex();
    return cur.isValid() ? model_->itemFromIndex(cur) : nullptr;
}

void ConsoleWindow::selectItem(QStandardItem* item) {
    if (!item) return;
    QModelIndex idx = item->index();
    tree_->setCurrentIndex(idx);
    tree_->scrollTo(idx);
}

void ConsoleWindow::setStatusText(const QString& text) { status_->setText(text); }
QString ConsoleWindow::statusText() const { return status_->text(); }

void ConsoleWindow::showModelList(QAbstractItemModel* model, const std::vector<int>& widths, bool filterBar) {
    dropControl();
    modelList_->setModel(model);
    const int columns = model ? model->columnCount() : 0;
    filterHeader_->setFilterBoxes(filterBar ? columns : 0);
    for (size_t i = 0; i < widths.size() && i < static_cast<size_t>(columns); ++i)
        modelList_->setColumnWidth(static_cast<int>(i), widths[i]);
    pane_->setCurrentWidget(modelList_);
}

void ConsoleWindow::showList(const QStringList& headers, const std::vector<int>& widths,
                             const std::vector<QStringList>& rows) {
    dropControl();
    pane_->setCurrentWidget(list_);
    list_->clear();
    list_->setColumnCount(static_cast<int>(headers.size()));
    list_->setHeaderLabels(headers);
    for (size_t i = 0; i < widths.size() && i < static_cast<size_t>(headers.size()); ++i)
        list_->setColumnWidth(static_cast<int>(i), widths[i]);
    for (const QStringList& r : rows) list_->addTopLevelItem(new QTreeWidgetItem(r));
}
