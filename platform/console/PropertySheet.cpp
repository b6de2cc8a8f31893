/*
 * Holds tab pages and enables Apply while any page reports a change. Applying takes the due pages
 * in passes: all of them are checked for valid input first, then each is applied, then onApplied
 * saves the applied ones together. A failed save marks those pages changed and keeps them in
 * unsaved_, so the next apply takes them again. A successful save clears that set and reloads
 * every page.
 */
#include "PropertySheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

void SheetPage::setChanged(bool changed) {
    changed_ = changed;
    // A page not yet added to a sheet only updates its own flag.
    if (sheet_) sheet_->updateApply();
}

PropertySheet::PropertySheet(const QString& title, QWidget* parent)
    : QDialog(parent), tabs_(new QTabWidget(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply |
                                        QDialogButtonBox::Help,
                                    this)) {
    setWindowTitle(title);
    setObjectName("PropertySheet");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons_);
    okButton()->setDefault(true);
    applyButton()->setEnabled(false);
    // accepted goes to the overriding accept, so OK applies first and closes only if that
    // succeeds.
    connect(buttons_, &QDialogButtonBox::accepted, this, &PropertySheet::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &PropertySheet::reject);
    connect(applyButton(), &QPushButton::clicked, this, [this] { apply(); });
    connect(helpButton(), &QPushButton::clicked, this, [this] {
        // Help goes only to the page on the current tab.
        if (SheetPage* p = currentPage()) p->help();
    });
}

QPushButton* PropertySheet::okButton() const { return buttons_->button(QDialogButtonBox::Ok); }
QPushButton* PropertySheet::cancelButton() const { return buttons_->button(QDialogButtonBox::Cancel); }
QPushButton* PropertySheet::applyButton() const { return buttons_->button(QDialogButtonBox::Apply); }
QPushButton* PropertySheet::helpButton() const { return buttons_->button(QDialogButtonBox::Help); }

void PropertySheet::addPage(SheetPage* page) {
    // addTab puts the page under the tab widget as a child.
    page->sheet_ = this;
    pages_.push_back(page);
    tabs_->addTab(page, page->caption());
}

// The static_cast depends on every tab having been added through addPage.
SheetPage* PropertySheet::currentPage() const { return static_cast<SheetPage*>(tabs_->currentWidget()); }

void PropertySheet::showPage(SheetPage* page) { tabs_->setCurrentWidget(page); }

void PropertySheet::initializePages() {
    for (SheetPage* p : pages_) p->initialize();
    updateApply();
    // Wide enough to show every tab when the screen allows.
    int wanted = tabs_->tabBar()->sizeHint().width() + 2 * layout()->contentsMargins().left() + 8;
    if (QScreen* screen = this->screen()) wanted = std::min(wanted, screen->availableGeometry().width() * 9 / 10);
    if (wanted > width()) resize(wanted, height());
}

void PropertySheet::updateApply() {
    bool any = false;
    for (SheetPage* p : pages_) any = any || p->changed();
    applyButton()->setEnabled(any);
}

bool PropertySheet::apply() {
    // A page whose last apply could not be saved is due again, though its
    // fields no longer differ from what it applied.
    std::vector<SheetPage*> due;
    for (SheetPage* p : pages_)
        if (p->needsApply() || unsaved_.count(p)) due.push_back(p);
    // Every page is checked before any is applied.
    for (SheetPage* p : due) {
        if (p->inputValid()) continue;
        showPage(p);
        // The first invalid page is shown and reported, and no page has been applied yet.
        p->reportInvalid();
        updateApply();
        return false;
    }
    std::vector<SheetPage*> applied;
    for (SheetPage* p : due)
        if (p->applyPage()) applied.push_back(p);
    // Without onApplied, apply succeeds with no save or reload, and unsaved_ is left untouched.
    if (!applied.empty() && onApplied) {
        if (!onApplied(applied)) {
            for (SheetPage* p : applied) {
                // setChanged also refreshes Apply, which stays enabled.
                p->setChanged(true);
                unsaved_.insert(p);
            }
            return false;
        }
        unsaved_.clear();
        // Pages reload only after a successful save.
        for (SheetPage* p : pages_) p->reload();
    }
    updateApply();
    return true;
}

void PropertySheet::accept() {
    // If apply fails, the dialog stays open.
    if (apply()) QDialog::accept();
}
