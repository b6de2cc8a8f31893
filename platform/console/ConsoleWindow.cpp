#include "ConsoleWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>

#include "DialogService.h"

ConsoleWindow::ConsoleWindow() {
    setWindowTitle("Console");
    model_ = new QStandardItemModel(this);
    auto* split = new QSplitter(this);
    tree_ = new QTreeView(split);
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_ = new QTreeWidget(split);
    list_->setRootIsDecorated(false);
    list_->setColumnCount(0);
    split->setStretchFactor(1, 3);
    setCentralWidget(split);

    QMenu* file = menuBar()->addMenu("&File");
    file->addAction("E&xit", this, &QWidget::close);
    actionMenu_ = menuBar()->addMenu("&Action");
    toolBar_ = addToolBar("Toolbar");
    toolBar_->setMovable(false);
    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);
    resize(1000, 600);

    connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& idx) {
        if (snapIn_) snapIn_->expand(model_->itemFromIndex(idx));
    });
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& cur, const QModelIndex& prev) {
                if (!snapIn_) return;
                if (prev.isValid()) snapIn_->select(model_->itemFromIndex(prev), false);
                if (cur.isValid()) snapIn_->select(model_->itemFromIndex(cur), true);
            });
}

ConsoleWindow::~ConsoleWindow() { endSnapIn(); }

void ConsoleWindow::setSnapIn(ConsoleSnapIn* snapIn) {
    snapIn_ = snapIn;
    if (snapIn_) snapIn_->load(*this);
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

void ConsoleWindow::setVerbEnabled(ConsoleVerb verb, bool enabled) { verbs_[verb] = enabled; }

bool ConsoleWindow::verbEnabled(ConsoleVerb verb) const {
    auto it = verbs_.find(verb);
    return it != verbs_.end() && it->second;
}

QObject* ConsoleWindow::showControl(const QString& progId, QString* error) {
    *error = "No control is registered as " + progId;
    showList({}, {}, {});
    return nullptr;
}

QObject* ConsoleWindow::currentControl() const { return nullptr; }

void ConsoleWindow::closeEvent(QCloseEvent* event) {
    endSnapIn();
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

void ConsoleWindow::showList(const QStringList& headers, const std::vector<int>& widths,
                             const std::vector<QStringList>& rows) {
    list_->clear();
    list_->setColumnCount(static_cast<int>(headers.size()));
    list_->setHeaderLabels(headers);
    for (size_t i = 0; i < widths.size() && i < static_cast<size_t>(headers.size()); ++i)
        list_->setColumnWidth(static_cast<int>(i), widths[i]);
    for (const QStringList& r : rows) list_->addTopLevelItem(new QTreeWidgetItem(r));
}
