/*
 * Learns the forms a page sends so that later submissions can be checked against them. The element
 * handlers call in through the exported HTMLDoc_ functions, which keep their state in the
 * HTMLDocForms record hung on the document. When a form starts, HTMLDoc_add_form_id makes an
 * HTMLForm and inserts a hidden id field into the page; HTMLDoc_add_form then reads its
 * attributes, and each field, select list and option adds an HTMLField to the last form.
 * HTMLDoc_store_last_form puts a finished form into the form tree and marks the page record as
 * changed, and HTMLDoc_store_doc_record then writes that record.
 */
#include "HTMLDocForms.h"

#include <algorithm>
#include <cctype>

#include <cstring>
#include <new>
#include <string_view>
#include <strings.h>

#include "CVLog.h"
#include "HTMLDoc.h"
#include "HTMLDocHooks.h"
#include "HTMLDocID.h"
#include "HTMLDocIDTree.h"
#include "HTMLElements.h"
#include "HTMLFormTree.h"
#include "HTTPClientInfo.h"
#include "HTTPResource.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLStore.h"
#include "VLURL.h"

namespace {

// The name options of a nameless select list are learned under.
const char* const kNoSelectName = "zXy53a";

// Makes the forms record on first use; it stays on the document until HTMLDoc_release_forms.
// Returns null when the document is null or the allocation fails.
HTMLDocForms* state(HTMLDoc* doc) {
    if (!doc) return nullptr;
    if (!doc->forms) doc->forms = new (std::nothrow) HTMLDocForms();
    return doc->forms;
}

// The form read last, which open-form checks and field additions work on; null before the page's
// first form.
HTMLForm* last_form(HTMLDoc* doc) {
    HTMLDocForms* s = doc ? doc->forms : nullptr;
    return s && !s->forms.empty() ? s->forms.back().get() : nullptr;
}

// Attribute values as a browser reads them: character references decoded.
std::string decoded(const char* raw) { return VLCommon_referencesDecoded(raw ? raw : ""); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// An option's text as its value: references decoded, blanks stripped at
// both ends and each inner run of them made one space.
std::string option_text(const std::string& raw) {
    std::string text = decoded(raw.c_str());
    std::string out;
    bool gap = false;
    for (char c : text) {
        if (is_blank(c)) {
            // A gap counts only after some text has been kept, and a space goes out only before
            // the next kept character. Leading and trailing blanks are therefore dropped: "  a \n
            // b  " becomes "a b".
            gap = !out.empty();
            continue;
        }
        if (gap) out.push_back(' ');
        gap = false;
        out.push_back(c);
    }
    return out;
}

// Input types a browser submits as typed text.
bool is_text_like(const char* type) {
    // Compared without regard to case. Other types keep the code HTMLField_type_code gives them.
    static const char* const kTypes[] = {"email", "search", "tel",  "url",  "number", "date",  "datetime-local",
                                         "month", "week",   "time", "color", "range", "datetime"};
    for (const char* t : kTypes)
        if (strcasecmp(type, t) == 0) return true;
    return false;
}

bool add_option(HTMLDoc* doc, const std::string& value) {
    HTMLDocForms* s = doc->forms;
    HTMLForm* form = last_form(doc);
    // With no forms record or no form there is nothing to learn, and that is not a failure.
    if (!s || !form) return true;
    HTMLField f;
    try {
        f.type = HTMLFIELD_SELECT;
        f.name = s->select_name;
        f.value = value;
        if (vl_log_at(4))
            HTMLDoc_log_msg(doc, "add_option_field", "'%s'='%s'", CVLog_escape(s->select_name.c_str()).c_str(),
                            CVLog_escape(value.c_str()).c_str());
    } catch (const std::bad_alloc&) {
        HTMLDoc_log_error(doc, "add_option_field", "new error");
        return false;
    }
    if (!HTMLForm_addField(form, f)) {
        HTMLDoc_log_error(doc, "add_option_field", "add failed");
        return false;
    }
    return true;
}

// Learns the option whose text was being read.
bool close_option(HTMLDoc* doc) {
    HTMLDocForms* s = doc->forms;
    // Does nothing unless an option's text is being gathered, so it can be called before any tag
    // that may end an option.
    if (!s || !s->collecting) return true;
    s->collecting = false;
    doc->tok.flags &= ~HTMLTOK_OPTION_TEXT;
    std::string text = std::move(doc->tok.text);
    // A moved-from string's content is unspecified, so it is cleared for the next option's text.
    doc->tok.text.clear();
    // Text gathered after the form closed is dropped but still ends the option.
    if (!HTMLDoc_has_open_form(doc)) return true;
    try {
        return add_option(doc, option_text(text));
    } catch (const std::bad_alloc&) {
        HTMLDoc_log_error(doc, "add_option_field", "new error");
        return false;
    }
}

// The form's target: its action (or the page) resolved, as the canonical
// path a submission carries, without the leading "/" and the query.
void set_target(HTMLDoc* doc, HTMLForm* form) {
    // An empty action submits to the page itself, so the page's URL is used. A non-empty one is
    // resolved against the page and must be local. Otherwise the target is left as it was.
    std::string action = form->action ? decoded(form->action->c_str()) : std::string();
    action = std::string(VLCommon_urlTrimmed(action));
    const char* composed = nullptr;
    if (action.empty()) {
        composed = doc->url ? VLURL_composed(doc->url) : nullptr;
    } else if (HTMLDoc_prepare_url(doc, doc->scratch, action.c_str()) && VLURL_isLocal(doc->scratch)) {
        composed = VLURL_composed(doc->scratch);
    }
    std::string key;
    if (!composed || !HTTPResource_canonicalKey(composed, &key)) return;
    // Cuts at the first "?", or keeps the whole key when it has none: "shop/cart?x=1" becomes
    // "shop/cart".
    key.resize(std::min(key.find('?'), key.size()));
    form->target = std::move(key);
}

// The client the page goes to, whose share of the form stores its forms count against.
uint64_t owner_of(const HTMLDoc* doc) { return VLStore_ownerOf(doc->conn ? doc->conn->clientIp.c_str() : nullptr); }

}  // namespace

int HTMLDoc_may_learn_form(HTMLDoc* doc) {
    // Returns 1 while the page has fewer than HTMLDOC_MAX_FORMS forms. The capLogged flag keeps
    // the notice to once per page.
    if (!doc || !doc->forms || doc->forms->forms.size() < HTMLDOC_MAX_FORMS) return 1;
    if (!doc->forms->capLogged && vl_log_at(1))
        HTMLDoc_log_msg(doc, "add_form_id", "forms beyond %d in a page not learned", static_cast<int>(HTMLDOC_MAX_FORMS));
    doc->forms->capLogged = true;
    return 0;
}

// Order matters here. The form is added and opened first, then its hidden id field goes into the
// output at the current position. After that the page record is created if needed and given the
// form's id, and at last the page flag is set.
int HTMLDoc_add_form_id(HTMLDoc* doc) {
    HTMLDocForms* s = state(doc);
    if (!s) {
        if (doc) HTMLDoc_log_error(doc, "add_form_id", "new failed");
        return 0;
    }
    HTMLForm* form = HTMLForm_new();
    if (!form) {
        HTMLDoc_log_error(doc, "create_new_form", "new failed");
        return 0;
    }
    form->owner = owner_of(doc);
    try {
        form->doc_id = doc->doc_id;
        s->forms.emplace_back(form);
    } catch (const std::bad_alloc&) {
        // The list did not take the form, so it is deleted here.
        HTMLForm_delete(form);
        HTMLDoc_log_error(doc, "create_new_form", "add failed");
        return 0;
    }
    s->open = true;
    s->collecting = false;
    // A new form starts with no select list, so options before the next select have no name.
    s->select_name.clear();

    const char* key = HTMLForm_get_id_name();
    std::string text;
    try {
        // The hidden field is named after the id name less its last character and carries the
        // form's id, so a browser submits that id with the form.
        text = "<input name=\"" + std::string(key, strlen(key) - 1) + "\" value=\"" + form->id + "\" type=\"hidden\"/>";
    } catch (const std::bad_alloc&) {
        HTMLDoc_log_error(doc, "add_form_id", "allocation error");
        return 0;
    }
    if (HTMLDoc_insert_text(doc, text, HTMLDOC_AT_HERE) != 1) {
        HTMLDoc_log_error(doc, "add_form_id", "append failed");
        return 0;
    }
    // One record per page, made with the page's first form and given that form's owner.
    if (!doc->doc_rec) {
        doc->doc_rec = HTMLDocID_new();
        if (!doc->doc_rec || !HTMLDocID_setId(doc->doc_rec, doc->doc_id.c_str())) {
            HTMLDoc_log_error(doc, "add_form_id", "new(4) failed");
            return 0;
        }
        doc->doc_rec->owner = form->owner;
    }
    if (!HTMLDocID_addFormID(doc->doc_rec, form->id)) {
        HTMLDoc_log_error(doc, "add_form_id", "add(2) failed");
        return 0;
    }
    return HTMLDoc_set_has_form_flag(doc);
}

int HTMLDoc_add_form(HTMLDoc* doc) {
    HTMLForm* form = last_form(doc);
    if (!form) return 0;
    try {
        // Name, charset label and target are decoded. The action and enctype are stored as
        // written; only the resource registration gets the decoded action. Attributes that have no
        // value are skipped.
        for (HTMLAtt* a = HTMLAttList_first(doc->atts); a; a = HTMLAttList_next(doc->atts)) {
            const char* name = HTMLAtt_getName(a);
            const char* value = HTMLAtt_getValue(a);
            if (!name || !value) continue;
            if (strcasecmp(name, "name") == 0) {
                form->name = decoded(value);
            } else if (strcasecmp(name, "action") == 0) {
                form->action = value;
                if (!HTMLDoc_add_form_resource(doc, decoded(value).c_str())) {
                    HTMLDoc_log_error(doc, "add_form", "add form resource failed");
                    return 0;
                }
            } else if (strcasecmp(name, "method") == 0) {
                form->method = HTMLForm_method_code(value);
            } else if (strcasecmp(name, "enctype") == 0) {
                form->enctype = value;
            } else if (strcasecmp(name, "accept-charset") == 0) {
                // A browser encodes the form in the first charset named.
                std::string_view v(value);
                size_t start = v.find_first_not_of(" \t\r\n\f,");
                // Only when something follows the leading separators and that rest is at most 256
                // bytes. Example: " UTF-8, latin1" gives "utf-8".
                if (start != std::string_view::npos && v.size() - start <= 256) {
                    v.remove_prefix(start);
                    v = v.substr(0, v.find_first_of(" \t\r\n\f,"));
                    std::string label(v);
                    for (char& ch : label) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
                    form->charset = std::move(label);
                }
            }
        }
        // A method left unknown becomes GET, the HTML default.
        if (form->method == HTMLFORM_UNKNOWN) form->method = HTMLFORM_GET;
        set_target(doc, form);
    } catch (const std::bad_alloc&) {
        HTMLDoc_log_error(doc, "add_form", "set name failed");
        return 0;
    }
    return 1;
}

int HTMLDoc_has_open_form(HTMLDoc* doc) { return doc && doc->forms && doc->forms->open && last_form(doc) ? 1 : 0; }

// Builds one field from the current tag's attributes and adds it to the last form, open or not.
// The tag name can override the type: a textarea is always HTMLFIELD_TEXTAREA, a button without a
// type is a submit, and any other untyped tag is text.
int HTMLDoc_add_field(HTMLDoc* doc) {
    HTMLForm* form = last_form(doc);
    if (!form) return 0;
    const char* tag = doc->tok.tag_name.c_str();
    const bool textarea = strcasecmp(tag, "textarea") == 0;
    const bool button = strcasecmp(tag, "button") == 0;
    HTMLField f;
    bool typed = false;
    try {
        for (HTMLAtt* a = HTMLAttList_first(doc->atts); a; a = HTMLAttList_next(doc->atts)) {
            const char* name = HTMLAtt_getName(a);
            const char* value = HTMLAtt_getValue(a);
            if (!name) continue;
            if (strcasecmp(name, "name") == 0) {
                f.name = decoded(value);
            } else if (strcasecmp(name, "type") == 0) {
                typed = true;
                const char* type = value ? value : "";
                // A type attribute with no value is read as "".
                f.type = is_text_like(type) ? HTMLFIELD_TEXT : HTMLField_type_code(type);
            } else if (strcasecmp(name, "maxlength") == 0) {
                f.maxlength = HTMLField_number(value);
            } else if (strcasecmp(name, "size") == 0) {
                f.size = HTMLField_number(value);
            } else if (strcasecmp(name, "width") == 0) {
                f.width = HTMLField_number(value);
            } else if (strcasecmp(name, "value") == 0) {
                f.value = decoded(value);
            }
        }
        if (textarea) {
            f.type = HTMLFIELD_TEXTAREA;
        } else if (button) {
            // A button submits its value (empty without one) unless it only resets or runs scripts.
            if (!typed) f.type = HTMLFIELD_SUBMIT;
            // A submit button with no value still submits, with an empty value.
            if (f.type == HTMLFIELD_SUBMIT && !f.value) f.value = "";
        } else if (!typed) {
            f.type = HTMLFIELD_TEXT;
        }
        // A check box or radio button without a value sends "on".
        if ((f.type == HTMLFIELD_CHECKBOX || f.type == HTMLFIELD_RADIO) && !f.value) f.value = "on";
    } catch (const std::bad_alloc&) {
        HTMLDoc_log_error(doc, "add_field", "set name failed");
        return 0;
    }
    if (!HTMLForm_addField(form, f)) {
        HTMLDoc_log_error(doc, "add_field", "add failed");
        return 0;
    }
    return 1;
}

// An option still gathering text is learned first, under the previous list's name. A nameless list
// falls back to kNoSelectName.
int HTMLDoc_set_select_list_name(HTMLDoc* doc) {
    HTMLDocForms* s = doc ? doc->forms : nullptr;
    if (!s) return 0;
    if (!close_option(doc)) return 0;
    const char* name = HTMLAttList_value(doc->atts, "name");
    try {
        if (name) {
            s->select_name = decoded(name);
        } else {
            s->select_name = kNoSelectName;
            HTMLDoc_log_error(doc, "set_select_list_name", "no name for select list");
        }
    } catch (const std::bad_alloc&) {
        HTMLDoc_log_error(doc, "set_select_list_name", "new failed");
        return 0;
    }
    return 1;
}

// An option with a value attribute is learned at once. Without one, its text is gathered under
// HTMLTOK_OPTION_TEXT until close_option learns it. Outside an open form nothing starts, though a
// pending option is still closed.
int HTMLDoc_option_start(HTMLDoc* doc) {
    HTMLDocForms* s = doc ? doc->forms : nullptr;
    if (!s) return 1;
    if (!close_option(doc)) return 0;
    if (!HTMLDoc_has_open_form(doc)) return 1;
    const char* value = HTMLAttList_value(doc->atts, "value");
    if (value) {
        try {
            return add_option(doc, decoded(value)) ? 1 : 0;
        } catch (const std::bad_alloc&) {
            HTMLDoc_log_error(doc, "add_option_field", "new error");
            return 0;
        }
    }
    s->collecting = true;
    doc->tok.text.clear();
    doc->tok.flags |= HTMLTOK_OPTION_TEXT;
    return 1;
}

int HTMLDoc_option_value(HTMLDoc* doc) {
    // Learned with the whole start tag, in HTMLDoc_option_start.
    if (doc) doc->tok.flags &= ~HTMLTOK_OPTION_TEXT;
    return 1;
}

int HTMLDoc_option_end(HTMLDoc* doc, const char* name) {
    if (!doc) return 0;
    if (!close_option(doc)) return 0;
    // The end of a select also forgets its name. Any end tag that reaches here closes a pending
    // option.
    if (name && strcasecmp(name, "select") == 0 && doc->forms) doc->forms->select_name.clear();
    return 1;
}

void HTMLDoc_option_resume(HTMLDoc* doc) {
    if (doc && doc->forms && doc->forms->collecting) doc->tok.flags |= HTMLTOK_OPTION_TEXT;
}

int HTMLDoc_option_collecting(const HTMLDoc* doc) { return doc && doc->forms && doc->forms->collecting ? 1 : 0; }

int HTMLDoc_store_last_form(HTMLDoc* doc) {
    HTMLForm* form = last_form(doc);
    // Nothing to do unless the last form is still open; closing it learns any pending option
    // first.
    if (!form || !doc->forms->open) return 1;
    if (!close_option(doc)) return 0;
    doc->forms->open = false;
    // A form stored before is only closed, never inserted again.
    if (HTMLForm_is_stored(form)) return 1;
    // A form without accept-charset is submitted in the page's charset, when the page has one.
    if (!form->charset && !doc->charset.empty()) {
        try {
            form->charset = doc->charset;
        } catch (const std::bad_alloc&) {
            HTMLDoc_log_error(doc, "store_last_form", "allocation error");
            return 0;
        }
    }
    if (HTMLFormTree_insert(form) != 0) {
        HTMLDoc_log_error(doc, "store_last_form", "insert failed");
        return 0;
    }
    HTMLForm_set_stored(form, 1);
    // The page's record follows before the piece leaves, so the forms of a
    // page are always found through it.
    doc->forms->docChanged = true;
    return 1;
}

int HTMLDoc_store_doc_record(HTMLDoc* doc) {
    // The flag is cleared before the insert, so a failed insert is not tried again by the next
    // call.
    if (!doc || !doc->forms || !doc->forms->docChanged || !doc->doc_rec) return 1;
    doc->forms->docChanged = false;
    if (HTMLDocIDTree_insert(doc->doc_rec) != 0) {
        HTMLDoc_log_error(doc, "store_last_form", "document insert failed");
        return 0;
    }
    return 1;
}

HTMLForm* HTMLDoc_current_form(HTMLDoc* doc) { return HTMLDoc_has_open_form(doc) ? last_form(doc) : nullptr; }

// Marks the fields named name as changed by a script: only the first one when all is 0, or every
// one. A stored form is replaced in the tree only when a field was newly marked.
int HTMLDoc_script_changed_field(HTMLDoc* doc, HTMLForm* form, const char* name, int all) {
    if (!doc || !form || !name) return 0;
    bool changed = false;
    for (HTMLField& f : form->fields) {
        if (!f.name || *f.name != name) continue;
        if (!(f.flags & HTMLFIELD_SCRIPT_CHANGED)) changed = true;
        f.flags |= HTMLFIELD_SCRIPT_CHANGED;
        if (!all) break;
    }
    // A form stored already is replaced in one step, so a submission never
    // finds it missing.
    if (changed && HTMLForm_is_stored(form) && HTMLFormTree_replace(form) != 0) {
        HTMLDoc_log_error(doc, "script_changed_field", "insert failed");
        return 0;
    }
    return 1;
}

HTMLFormList* HTMLDoc_get_forms(HTMLDoc* doc) { return doc && doc->forms ? &doc->forms->forms : nullptr; }

// Frees the forms state and the page record; HTMLForm objects go with their list.
void HTMLDoc_release_forms(HTMLDoc* doc) {
    if (!doc) return;
    delete doc->forms;
    doc->forms = nullptr;
    HTMLDocID_delete(doc->doc_rec);
    doc->doc_rec = nullptr;
}
