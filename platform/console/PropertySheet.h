// A property sheet: a dialog with one tab per page, and OK, Cancel, Apply
// and Help. The snap-in adds the pages when the sheet opens; the sheet
// initialises each once, enables Apply while a page is changed, and
// applies them together so a sheet is written whole or not at all:
//
// - OK and Apply first check every page that has something to apply, in
//   tab order. The first page whose check fails is shown and reports its
//   field (message, focus, selection); nothing of any page is applied, and
//   the sheet stays open.
// - Then every such page applies itself, and onApplied is raised once with
//   them (the snap-in saves there). When it answers false those pages are
//   marked changed again, applied again by the next OK or Apply, and the
//   sheet stays open, so nothing is lost;
//   otherwise every page reloads, so none shows a value older than the file.
// - OK closes the sheet once that worked; Cancel (and Escape, and the
//   window's close) closes it and writes nothing; what an earlier Apply
//   wrote stays written.
// - Help asks the shown page for its current topic.
#pragma once
#include <QDialog>
#include <QString>
#include <functional>
#include <set>
#include <vector>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;
class PropertySheet;

class SheetPage : public QWidget {
public:
    explicit SheetPage(QWidget* parent = nullptr) : QWidget(parent) {}

    // The tab's caption.
    virtual QString caption() const = 0;
    // Binds the page to what it edits and fills it; raised once, when the
    // sheet opens, in tab order.
    virtual void initialize() = 0;
    // True when Apply finds something of this page to write.
    virtual bool needsApply() = 0;
    // True when every check of the page passes; shows nothing.
    virtual bool inputValid() = 0;
    // Shows the first failing check's message and puts the focus in its
    // field; the page is then changed. The page is the shown one.
    virtual void reportInvalid() = 0;
    // Writes the page's values into what it edits; true when something was
    // written that the snap-in must save.
    virtual bool applyPage() = 0;
    // Shows the page's current help topic.
    virtual void help() = 0;
    // What the sheet applied was saved and read back: the page shows what
    // it edits as it is now (another writer may have changed it).
    virtual void reload() {}

    // The page's Changed flag: Apply is enabled while a page has it.
    bool changed() const { return changed_; }
    void setChanged(bool changed);

private:
    friend class PropertySheet;
    PropertySheet* sheet_ = nullptr;
    bool changed_ = false;
};

class PropertySheet : public QDialog {
public:
    PropertySheet(const QString& title, QWidget* parent);

    // Adds a page as the last tab; the sheet owns it.
    void addPage(SheetPage* page);
    int pageCount() const { return static_cast<int>(pages_.size()); }
    SheetPage* page(int index) const { return pages_.at(static_cast<size_t>(index)); }
    SheetPage* currentPage() const;
    void showPage(SheetPage* page);

    // Raised once per OK or Apply that applied pages; false when what they
    // applied could not be saved.
    std::function<bool(const std::vector<SheetPage*>& applied)> onApplied;

    // Initialises every page, in tab order, with Apply disabled.
    void initializePages();
    // What Apply does: true when every page that had something to apply
    // applied it and it was saved (or there was nothing to apply).
    bool apply();

    QTabWidget* tabs() const { return tabs_; }
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;
    QPushButton* applyButton() const;
    QPushButton* helpButton() const;

    void accept() override;

private:
    friend class SheetPage;
    void updateApply();

    QTabWidget* tabs_;
    QDialogButtonBox* buttons_;
    std::vector<SheetPage*> pages_;
    std::set<SheetPage*> unsaved_;
};
