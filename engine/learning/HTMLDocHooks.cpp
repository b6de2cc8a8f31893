#include "HTMLDocHooks.h"

#include "HTMLDoc.h"

int HTMLDoc_add_form_id(HTMLDoc* doc) {
    if (doc) doc->form_open = true;
    return 1;
}

int HTMLDoc_add_form(HTMLDoc*) { return 1; }

int HTMLDoc_has_open_form(HTMLDoc* doc) { return doc && doc->form_open ? 1 : 0; }

int HTMLDoc_add_field(HTMLDoc*) { return 1; }

int HTMLDoc_set_select_list_name(HTMLDoc*) { return 1; }

int HTMLDoc_option_start(HTMLDoc*) { return 1; }

int HTMLDoc_option_value(HTMLDoc* doc) {
    // The option handling takes the value and clears the collect flag.
    if (doc) doc->tok.flags &= ~HTMLTOK_OPTION_TEXT;
    return 1;
}

int HTMLDoc_option_end(HTMLDoc*, const char*) { return 1; }

int HTMLDoc_store_last_form(HTMLDoc* doc) {
    if (doc) doc->form_open = false;
    return 1;
}

HTMLForm* HTMLDoc_current_form(HTMLDoc*) { return nullptr; }

int HTMLDoc_script_changed_field(HTMLDoc*, HTMLForm*, const char*, int) { return 1; }

void HTMLDoc_release_learning(HTMLDoc* doc) { HTMLDoc_release_scripts(doc); }
