// The forms of the page being relayed: each form the engine learns gets a
// fresh identifier, inserted into the page as a hidden input right after the
// form's start tag; its fields are learned as the tags come, and the form is
// stored in the learned-form store when it ends (or the page does). The
// page's record of issued identifiers goes to the document store with it.
#pragma once
#include "HTMLForm.h"

struct HTMLDoc;

// Most forms learned from one page: forms beyond are treated as forms that
// post elsewhere (no identifier, not learned), so one view cannot fill a
// client's share of the form store at once.
enum { HTMLDOC_MAX_FORMS = 1024 };

// Page-side state of form learning, owned by the page.
struct HTMLDocForms {
    HTMLFormList forms;
    bool open = false;        // the last form is not stored yet
    std::string select_name;  // of the select list being read
    bool collecting = false;  // an option's text is being read
    bool capLogged = false;
    bool docChanged = false;  // the page's record holds forms the document store has not seen
};

// 1 when the page may learn one more form (logs once when it may not).
int HTMLDoc_may_learn_form(HTMLDoc* doc);

// Start tag of a form the engine learns: make the form record and insert its
// identifier input right after the tag (then HTMLDoc_set_has_form_flag).
int HTMLDoc_add_form_id(HTMLDoc* doc);
// The form's attributes (name, action through HTMLDoc_add_form_resource,
// method, enctype).
int HTMLDoc_add_form(HTMLDoc* doc);
// 1 while the page's last learned form is not yet stored.
int HTMLDoc_has_open_form(HTMLDoc* doc);
// input, textarea and button inside an open learned form.
int HTMLDoc_add_field(HTMLDoc* doc);
// select inside an open learned form.
int HTMLDoc_set_select_list_name(HTMLDoc* doc);
// option start tag inside a learned form.
int HTMLDoc_option_start(HTMLDoc* doc);
// value attribute of an option inside an open learned form.
int HTMLDoc_option_value(HTMLDoc* doc);
// End tag of option or select inside a learned form.
int HTMLDoc_option_end(HTMLDoc* doc, const char* name);
// Any other tag while an option's text is read: its text goes on after it.
void HTMLDoc_option_resume(HTMLDoc* doc);
// 1 while an option's text is being read.
int HTMLDoc_option_collecting(const HTMLDoc* doc);
// End of form, body or html inside a learned form: store the last form.
int HTMLDoc_store_last_form(HTMLDoc* doc);

// Stores the page's record of issued identifiers when forms were stored
// since it was last stored: at the end of each piece (before the piece goes
// to the browser) and of the page. 1, or 0 when the store refuses it.
int HTMLDoc_store_doc_record(HTMLDoc* doc);

// The page's forms (none before the first).
HTMLFormList* HTMLDoc_get_forms(HTMLDoc* doc);
// Frees the page's form state.
void HTMLDoc_release_forms(HTMLDoc* doc);
