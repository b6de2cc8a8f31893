// A settings group's form: the fields of the group's sections of one
// properties document, laid out once and held by both of the group's
// hosts, its property page and its result-view control.
//
// The contract a host keeps (the page host, SettingsPage, is one; a
// result-view control, which holds a document of its own, is the other):
//
// - setRules and setDialogs before bind. Forms never ask which
//   host they sit in: where a page and a control differ, the host says so
//   through FormRules.
// - bind(doc) attaches the form to doc's section objects (doc is not
//   owned and must outlive the binding) and fills every field from them;
//   the form is then not edited. bind(nullptr) lets go of the document;
//   the fields keep what they show. A host that reloads its document
//   binds again.
// - The form marks itself edited as the person edits it and signals
//   editedChanged; the host shows that (Apply enabled). The host clears it
//   by setEdited(false) or by store().
// - Apply, in the host: differs() (nothing to do when false); validate()
//   (false: the first failing field's check message has been shown, the
//   field has the focus and its text is selected, and the form is edited;
//   nothing is stored); store() (fields into the sections, the form no
//   longer edited); applySections() (the sections into the document,
//   nothing written to disk); then the host saves the document, with
//   PropXMLObj::saveSections(group().sections) so that what another writer
//   saved meanwhile in other sections survives.
// - Help: helpTopic() is the topic of the field that had the focus last
//   (the group's first topic until one had it); focusTopic() is the same
//   but emptied when that field loses the focus. F1 anywhere in the form
//   signals helpRequested with helpTopic().
// - Boxes (check messages, questions) go to the host's dialog service with
//   the rules' title, and so do the folder and file pickers.
#pragma once
#include "FieldForm.h"
#include "PropXMLObj.h"
#include "SettingsGroups.h"

class SettingsForm : public FieldForm {
    Q_OBJECT
public:
    const SettingsGroup& group() const { return group_; }

    void bind(PropXMLObj* doc);
    PropXMLObj* document() const { return doc_; }
    bool isBound() const { return doc_ != nullptr; }

    // True when any field differs from what the sections hold.
    virtual bool differs() const = 0;
    // Every field into its section's property; the form is then not edited.
    virtual void store() = 0;
    // Writes the sections into the document, in the group's order.
    virtual void applySections() = 0;

protected:
    SettingsForm(const SettingsGroup& group, QWidget* parent);

    // Fills every field from the bound sections (edits it makes are not
    // the person's and mark nothing).
    virtual void fill() = 0;
    bool hasStored() const override { return isBound(); }

    // The document's section objects (the form must be bound).
    PropXMLObj& doc() const { return *doc_; }

private:
    const SettingsGroup& group_;
    PropXMLObj* doc_ = nullptr;
};

// How a page or a control asks about settings the person changed that the
// file changed too since they were shown: Yes writes the person's values,
// No keeps the file's (the rest is saved), Cancel saves nothing. Without
// dialogs the person's values are written.
ClashQuestion SettingsForm_clashQuestion(DialogService* dialogs, const QString& title);
