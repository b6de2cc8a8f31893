/*
 * Shows one path list, either the entry points or the unprotected directories, in a ListEditor
 * with the path rule on, and copies it to and from the matching PathListObj. The group's first
 * section decides which list it is, both when the constructor picks names and topics and again on
 * each call to section().
 */
#include "PathListForm.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "ListEditor.h"

namespace {

// The group's first section decides the list, so its sections must not be empty.
bool entryPoints(const SettingsGroup& g) { return g.sections.front() == PropSection::Doorways; }

}  // namespace

PathListForm::PathListForm(const SettingsGroup& group, QWidget* parent) : SettingsForm(group, parent) {
    const bool doorways = entryPoints(group);
    const QString name = doorways ? "cboDoorways" : "cboFreefolders";
    auto* frame = new QGroupBox(this);
    auto* box = new QVBoxLayout(frame);
    editor_ = new ListEditor(name, doorways ? "cmdDoorways" : "cmdFreefolders", frame);
    // A text that does not begin with "/" is refused when added.
    editor_->setPathRule(true);
    box->addWidget(editor_);
    setCaption(editor_->edit(), group.caption);
    // The entry-point list keeps the page's first topic; the directory list
    // has one of its own.
    if (!doorways) {
        setTopic(editor_->edit(), "unprotected-dir.html");
        setTopic(editor_->list(), "unprotected-dir.html");
    }
    connect(editor_, &ListEditor::edited, this, [this] { markEdited(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
}

PathListObj& PathListForm::section() const {
    // Worked out again from the group on each call rather than kept.
    if (entryPoints(group())) return doc().Doorways();
    return doc().Freefolders();
}

void PathListForm::fill() { editor_->fill(section().entries); }

bool PathListForm::differs() const { return !editor_->equals(section().entries); }

void PathListForm::store() {
    // Replaces the entries with the editor's items in list order, duplicates included.
    section().entries = editor_->items();
    setEdited(false);
}

void PathListForm::applySections() { section().apply(); }
