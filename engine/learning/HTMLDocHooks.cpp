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

void HTMLDoc_script_attached(HTMLDoc*) {}

int HTMLDoc_add_image(HTMLDoc*) { return 1; }

int HTMLDoc_add_link(HTMLDoc*) { return 1; }

int HTMLDoc_add_frame(HTMLDoc*) { return 1; }

int HTMLDoc_add_event_handlers(HTMLDoc*) { return 1; }

int HTMLDoc_script_put(HTMLDoc*, char) { return 1; }

int HTMLDoc_run_script(HTMLDoc*) { return 1; }

int HTMLDoc_load_script(HTMLDoc*) { return 1; }

int HTMLDoc_set_title(HTMLDoc*, const char*) { return 1; }

int HTMLDoc_add_element_id(HTMLDoc*) { return 1; }

int HTMLDoc_finish_scripts(HTMLDoc*) { return 1; }

int HTMLDoc_add_styleSheet(HTMLDoc*) { return 1; }

int HTMLDoc_style_put(HTMLDoc*, char) { return 1; }

int HTMLDoc_style_end(HTMLDoc*) { return 1; }

int HTMLDoc_style_attribute(HTMLDoc*, const char*) { return 1; }

void HTMLDoc_release_learning(HTMLDoc*) {}
