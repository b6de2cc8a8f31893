/*
 * Builds the window once: a splitter with the finding panes in a tab widget on the left and a text
 * browser on the right, over a HelpTopics read from the folder at construction. Every tree and
 * list item carries its page's file name under kPageRole, and each way of opening a topic ends in
 * showTopic with "html/" put in front. The browser's sourceChanged drives markContents, so the
 * tree also follows pages reached through links.
 */
#include "HelpWindow.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The item data role that holds a page's file name ("intro.html") on tree and list items.
constexpr int kPageRole = Qt::UserRole + 1;

}  // namespace

HelpWindow::HelpWindow(const QString& folder, QWidget* owner)
    : QWidget(owner, Qt::Window), folder_(folder), topics_(std::make_unique<HelpTopics>(folder)) {
    auto* split = new QSplitter(this);
    // The tabs are added in the order of Pane, whose values showPane and pane() use as tab
    // indices; reordering the tabs breaks both.
    tabs_ = new QTabWidget(split);

    contents_ = new QTreeWidget;
    contents_->setHeaderHidden(true);
    tabs_->addTab(contents_, tr("Contents"));

    auto* indexPane = new QWidget;
    auto* indexLayout = new QVBoxLayout(indexPane);
    indexLayout->addWidget(new QLabel(tr("Type in the keyword to find:")));
    indexBox_ = new QLineEdit;
    indexLayout->addWidget(indexBox_);
    indexList_ = new QListWidget;
    indexLayout->addWidget(indexList_);
    auto* display = new QPushButton(tr("Display"));
    indexLayout->addWidget(display, 0, Qt::AlignRight);
    tabs_->addTab(indexPane, tr("Index"));

    auto* searchPane = new QWidget;
    auto* searchLayout = new QVBoxLayout(searchPane);
    searchLayout->addWidget(new QLabel(tr("Type in the words to search for:")));
    auto* searchRow = new QHBoxLayout;
    searchBox_ = new QLineEdit;
    auto* list = new QPushButton(tr("List Topics"));
    searchRow->addWidget(searchBox_);
    searchRow->addWidget(list);
    searchLayout->addLayout(searchRow);
    results_ = new QListWidget;
    searchLayout->addWidget(results_);
    tabs_->addTab(searchPane, tr("Search"));

    browser_ = new QTextBrowser(split);
    browser_->setOpenLinks(true);
    // Extra width on resizing goes mostly to the browser, the splitter's second widget.
    split->setStretchFactor(1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
    resize(900, 600);
    split->setSizes({240, 660});

    // Filled before the signals are connected, so filling triggers no handlers.
    fillContents();
    fillIndex();
    connect(contents_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { showTopic("html/" + item->data(0, kPageRole).toString()); });
    connect(contents_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { showTopic("html/" + item->data(0, kPageRole).toString()); });
    connect(indexBox_, &QLineEdit::textEdited, this, &HelpWindow::indexTyped);
    connect(indexBox_, &QLineEdit::returnPressed, this, &HelpWindow::openIndexEntry);
    connect(indexList_, &QListWidget::itemActivated, this, &HelpWindow::openIndexEntry);
    connect(display, &QPushButton::clicked, this, &HelpWindow::openIndexEntry);
    connect(searchBox_, &QLineEdit::returnPressed, this, [this] { search(searchBox_->text()); });
    connect(list, &QPushButton::clicked, this, [this] { search(searchBox_->text()); });
    connect(results_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { showTopic("html/" + item->data(kPageRole).toString()); });
    connect(browser_, &QTextBrowser::sourceChanged, this, &HelpWindow::markContents);
}

void HelpWindow::fillContents() {
    std::vector<QTreeWidgetItem*> parents;
    for (const HelpTopic& t : topics_->contents()) {
        // parents holds the chain of items from the top down to the last one; cutting it to the
        // item's depth makes the item a child of the entry one level up. Depths 0, 1, 2, 1 put the
        // second under the first, the third under the second and the fourth under the first; a
        // jump from 0 to 3 lands at depth 1.
        parents.resize(std::min<size_t>(parents.size(), static_cast<size_t>(t.depth)));
        auto* item = parents.empty() ? new QTreeWidgetItem(contents_) : new QTreeWidgetItem(parents.back());
        item->setText(0, t.title);
        item->setData(0, kPageRole, t.page);
        parents.push_back(item);
    }
    contents_->expandAll();
}

void HelpWindow::fillIndex() {
    for (const auto& [keyword, pages] : topics_->index()) {
        auto* item = new QListWidgetItem(keyword, indexList_);
        // A keyword opens only its first page; every index entry has at least one.
        item->setData(kPageRole, pages.front());
    }
}

// Goes to the first keyword that begins with what was typed.
void HelpWindow::indexTyped(const QString& text) {
    // A linear scan in the index's case-blind order; empty text goes to the first keyword, and no
    // match leaves the selection as it was.
    for (int i = 0; i < indexList_->count(); ++i)
        if (indexList_->item(i)->text().startsWith(text, Qt::CaseInsensitive)) {
            indexList_->setCurrentRow(i);
            indexList_->scrollToItem(indexList_->item(i), QAbstractItemView::PositionAtTop);
            return;
        }
}

void HelpWindow::openIndexEntry() {
    if (QListWidgetItem* item = indexList_->currentItem()) showTopic("html/" + item->data(kPageRole).toString());
}

void HelpWindow::search(const QString& words) {
    showPane(Search);
    // Setting the box lets a search started elsewhere show its words.
    searchBox_->setText(words);
    results_->clear();
    const QStringList pages = topics_->search(words);
    for (const QString& page : pages) {
        auto* item = new QListWidgetItem(topics_->titleOf(page), results_);
        item->setData(kPageRole, page);
    }
    // A blank query lists nothing and shows no message.
    if (pages.isEmpty() && !words.trimmed().isEmpty()) new QListWidgetItem(tr("No topics found"), results_);
    else if (!pages.isEmpty()) results_->setCurrentRow(0);
}

void HelpWindow::showTopic(const QString& topicUrl) {
    const QString page = folder_ + "/" + topicUrl;
    if (QFileInfo(page).isFile()) {
        browser_->setSource(QUrl::fromLocalFile(page));
    } else {
        // The name is escaped so it shows as text rather than markup.
        browser_->setHtml("<h2>" + tr("Topic not found") + "</h2><p>" + tr("The help has no topic") + " <tt>" +
                          topicUrl.toHtmlEscaped() + "</tt>.</p>");
    }
}

QString HelpWindow::shownTopic() const {
    const QString path = browser_->source().toLocalFile();
    // Only the file name, so the page is reported as "intro.html" whatever its folder.
    return path.isEmpty() ? QString() : QFileInfo(path).fileName();
}

void HelpWindow::showPane(Pane pane) {
    tabs_->setCurrentIndex(pane);
    if (pane == Index) indexBox_->setFocus();
    else if (pane == Search) searchBox_->setFocus();
}

HelpWindow::Pane HelpWindow::pane() const { return static_cast<Pane>(tabs_->currentIndex()); }

// The contents follow the page shown.
void HelpWindow::markContents(const QUrl& source) {
    const QString page = QFileInfo(source.toLocalFile()).fileName();
    // The first item with the page's file name is selected; a page outside the contents leaves the
    // selection unchanged.
    for (QTreeWidgetItemIterator it(contents_); *it; ++it)
        if ((*it)->data(0, kPageRole).toString() == page) {
            contents_->setCurrentItem(*it);
            return;
        }
}
