// Submitted forms on the request side: the form data of a GET form's query
// and of a body, checked against the learned form its identifier names.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include "CVLog.h"
#include "HTMLForm.h"
#include "HTMLFormData.h"
#include "HTMLDocID.h"
#include "HTMLDocIDTree.h"
#include "HTMLFormTree.h"
#include "HTTPHeader.h"
#include "HTTPResponse.h"
#include "HTTPClientPrivate.h"
#include "HTTPResource.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLStats.h"
#include "VLURL.h"

static const char* const MOD = "HTTPClient";

namespace {

struct FormDataDeleter {
    void operator()(HTMLFormData* fd) const { HTMLFormData_delete(fd); }
};
struct FormDeleter {
    void operator()(HTMLForm* f) const { HTMLForm_delete(f); }
};
using FormData = std::unique_ptr<HTMLFormData, FormDataDeleter>;
using Form = std::unique_ptr<HTMLForm, FormDeleter>;

FormData new_form_data(HTTPClient* c) {
    FormData fd(HTMLFormData_new());
    if (!fd) {
        CVLog_error(MOD, "get_client_body", "[%d:%s] new failed.", thread_of(c), ip_of(c));
        return fd;
    }
    HTMLFormData_setClientInfo(fd.get(), HTTPRequest_clientInfo(c->request));
    return fd;
}

bool validating() { return vl_properties && VLProperties_validateForms(vl_properties); }

// The request's path as learned forms name their targets: canonical,
// without the leading "/" and the query.
std::string path_key(HTTPClient* c) {
    std::string key;
    const char* path = VLURL_path(HTTPRequest_getURL(c->request));
    if (!HTTPResource_canonicalKey(path, &key)) return std::string();
    key.resize(std::min(key.find('?'), key.size()));
    return key;
}

// Checks parsed form data against the learned form: target, then fields.
// Writes the queued alerts and counts the refusal's reason.
int check_against(HTTPClient* c, HTMLFormData* fd, HTMLForm* form) {
    int r = HTMLFormData_check_target(fd, form, HTTPRequest_methodType(c->request), path_key(c).c_str());
    int v = HTMLFormData_validate(fd, form);
    HTTPClient_do_alert_msgs(c, HTMLFormData_alertMsgs(fd));
    if (v == HTTPOUTCOME_NO_MEMORY) return HTTPOUTCOME_NO_MEMORY;
    if (r == 0) r = v;
    // Field violations are counted only when they refuse; a form used
    // against another target or method is tampering in either mode.
    int reason = HTMLFormData_reason(fd);
    if (r == 400 && reason >= 0) HTTPClient_count(c, reason);
    return r;
}

// Parses the data in the charset its form was learned with: 0, NO_MEMORY, or the
// refusal of data that cannot be read unambiguously (400, or 0 in passive
// mode with *unread set: it goes on unchecked). Such data is parameter
// tampering in either mode.
int parse_data(HTTPClient* c, HTMLFormData* fd, const HTMLForm* form, const char* function, bool* unread) {
    *unread = false;
    if (form) HTMLFormData_setFormCharset(fd, form->charset ? form->charset->c_str() : nullptr);
    int r = HTMLFormData_parse(fd);
    if (r != 400) return r;
    *unread = true;
    return HTTPClient_refuse(c, function, 400, VLSTATS_PARAMETER_TAMPERING, HTTPCLIENT_LOGGED,
                             "form data refused: %s", HTMLFormData_refusal(fd));
}

// The form identifiers released by the latest submissions, so that a form
// sent again is told from a forged identifier. Bounded: the oldest go first.
constexpr size_t kReleasedMax = 16384;
struct Released {
    std::mutex lock;
    std::unordered_set<std::string> ids;
    std::deque<std::string> order;
};
Released& released() {
    static Released r;
    return r;
}

void remember_released(const std::vector<std::string>& ids) {
    Released& r = released();
    std::lock_guard<std::mutex> g(r.lock);
    for (const std::string& id : ids) {
        if (!r.ids.insert(id).second) continue;
        r.order.push_back(id);
        if (r.order.size() > kReleasedMax) {
            r.ids.erase(r.order.front());
            r.order.pop_front();
        }
    }
}

// The identifiers of the submissions with the web server now: a second
// submission of one of them is refused at once rather than sent twice.
struct Pending {
    std::mutex lock;
    std::unordered_set<std::string> ids;
};
Pending& pending() {
    static Pending p;
    return p;
}

bool releasing() { return vl_properties && VLProperties_releaseOnSubmit(vl_properties); }

// A form identifier naming no learned form: a form sent again after its
// release gets a page that says so, any other the plain refusal.
int unknown_form(HTTPClient* c, const char* function, const char* formID) {
    if (HTTPClient_was_released(formID))
        return HTTPClient_refuse(c, function, 409, -1, HTTPCLIENT_REFUSE, "form '%s' already sent", formID);
    CVLog_error(MOD, function, "[%d:%s] can't find form '%s'", thread_of(c), ip_of(c), CVLog_escape(formID).c_str());
    return 400;
}

}  // namespace

HTMLForm* HTTPClient_find_form(const char* formID) { return formID ? HTMLFormTree_find(formID) : nullptr; }

int HTTPClient_was_released(const char* formID) {
    if (!formID) return 0;
    Released& r = released();
    std::lock_guard<std::mutex> g(r.lock);
    return r.ids.count(formID) ? 1 : 0;
}

int HTTPClient_remove_form(HTTPClient* c) {
    // A GET submission is safe to repeat (reload, bookmark, back): it uses
    // up nothing.
    if (!c || !c->request || !releasing() || HTTPRequest_methodType(c->request) != METHOD_POST) return 0;
    const char* formID = HTTPRequest_formID(c->request);
    if (!formID || !*formID) return 0;
    Form form(HTTPClient_find_form(formID));
    if (!form || !form->doc_id) return 0;
    HTMLDocID* page = HTMLDocIDTree_find(form->doc_id->c_str());
    if (!page) {
        CVLog_error(MOD, "remove_form", "[%d:%s] find failed", thread_of(c), ip_of(c));
        return 0;
    }
    std::vector<std::string> gone;
    try {
        gone.assign(page->form_ids.begin(), page->form_ids.end());
        if (std::find(gone.begin(), gone.end(), formID) == gone.end()) gone.emplace_back(formID);
    } catch (const std::bad_alloc&) {
        HTMLDocID_delete(page);
        return HTTPOUTCOME_NO_MEMORY;
    }
    HTMLDocIDTree_remove(form->doc_id->c_str());
    HTMLDocID_delete(page);
    for (const std::string& id : gone)
        if (!HTMLFormTree_remove(id.c_str()))
            CVLog_error(MOD, "remove_form", "[%d:%s] find(2) failed", thread_of(c), ip_of(c));
    remember_released(gone);
    if (vl_log_at(3))
        CVLog_msg(MOD, "remove_form", "[%d:%s] released %zu form(s) of the submitted page", thread_of(c), ip_of(c),
                  gone.size());
    return 0;
}

int HTTPClient_claim_form(HTTPClient* c, const char* formID) {
    if (!c || !formID || !*formID || !c->pendingForm.empty()) return 1;
    Pending& p = pending();
    try {
        std::lock_guard<std::mutex> g(p.lock);
        if (!p.ids.insert(formID).second) return 0;
        c->pendingForm = formID;
    } catch (const std::bad_alloc&) {
        // Unclaimed, the submission is still checked and released as before.
        CVLog_osError(__LINE__, ENOMEM, MOD, "claim_form", "allocation error");
    }
    return 1;
}

void HTTPClient_end_request(HTTPClient* c) {
    if (!c || !c->request) return;
    if (!c->pendingForm.empty()) {
        Pending& p = pending();
        std::lock_guard<std::mutex> g(p.lock);
        p.ids.erase(c->pendingForm);
        c->pendingForm.clear();
    }
    HTTPRequest* req = c->request;
    int status = HTTPResponse_status(HTTPRequest_response(req));
    for (const std::string& text : c->droppedCookies) HTTPRequest_logAlert(req, status, "Dropped", "%s", text.c_str());
    c->droppedCookies.clear();
}

int HTTPClient_is_known_form(const char* formID) {
    Form form(HTTPClient_find_form(formID));
    return form ? 1 : 0;
}

int HTTPClient_check_query_form(HTTPClient* c) {
    HTTPRequest* req = c->request;
    const char* formID = HTTPRequest_formID(req);
    Form form(HTTPClient_find_form(formID));
    if (!form) {
        int r = unknown_form(c, "validate_request_line", formID);
        if (r == 400) HTTPClient_count(c, VLSTATS_PARAMETER_TAMPERING);
        return r;
    }
    FormData fd = new_form_data(c);
    if (!fd) return HTTPOUTCOME_NO_MEMORY;
    const char* query = HTTPRequest_queryString(req);
    if (!HTMLFormData_setData(fd.get(), query, strlen(query))) return HTTPOUTCOME_NO_MEMORY;
    bool unread = false;
    int r = parse_data(c, fd.get(), form.get(), "validate_request_line", &unread);
    if (r != 0 || unread) return r;
    r = check_against(c, fd.get(), form.get());
    if (r < 0) return r;
    // Filtering changed the query: the web server gets the filtered one.
    if (HTMLFormData_data(fd.get()) != std::string_view(query)) {
        VLURL* url = HTTPRequest_getURL(req);
        try {
            std::string target = std::string(VLURL_path(url)) + "?" + HTMLFormData_data(fd.get());
            VLURL* base = VLURL_base(url);
            VLURL_reset(url);
            VLURL_setBase(url, base);
            if (!VLURL_parse(url, target.data())) return HTTPOUTCOME_NO_MEMORY;
        } catch (const std::bad_alloc&) {
            return HTTPOUTCOME_NO_MEMORY;
        }
    }
    return r;
}

int HTTPClient_take_body_form(HTTPClient* c, std::string& body, bool* hasFormID) {
    HTTPRequest* req = c->request;
    *hasFormID = false;
    FormData fd = new_form_data(c);
    if (!fd) return HTTPOUTCOME_NO_MEMORY;
    const char* boundary = HTTPRequest_boundary(req);
    if (*boundary && !HTMLFormData_set_boundary(fd.get(), boundary)) return HTTPOUTCOME_NO_MEMORY;
    // A charset of another kind was refused before the body was read.
    HTMLFormData_setCharset(fd.get(), HTTPHeader_charset(HTTPHeader_contentType(HTTPRequest_header(req))).c_str());
    if (!HTMLFormData_setData(fd.get(), body.data(), body.size())) return HTTPOUTCOME_NO_MEMORY;
    std::string formID;
    if (!HTMLFormData_stripFormID(fd.get(), &formID)) return 0;
    *hasFormID = true;
    if (!HTTPRequest_setFormID(req, formID.c_str())) return HTTPOUTCOME_NO_MEMORY;

    int r = 0;
    Form form(HTTPClient_find_form(formID.c_str()));
    if (validating() && !form) {
        r = unknown_form(c, "process_form_data", formID.c_str());
    } else {
        bool unread = false;
        r = parse_data(c, fd.get(), form.get(), "process_form_data", &unread);
        if (r == 0 && !unread && validating()) r = check_against(c, fd.get(), form.get());
    }
    if (r < 0) return r;
    // One submission of a form at a time; released while this one was
    // checked, it was sent already.
    if (r == 0 && releasing() && HTTPRequest_methodType(req) == METHOD_POST &&
        (!HTTPClient_claim_form(c, formID.c_str()) || HTTPClient_was_released(formID.c_str()))) {
        r = HTTPClient_refuse(c, "process_form_data", 409, -1, HTTPCLIENT_REFUSE, "form '%s' already sent",
                              formID.c_str());
        if (r != 0) return r;
    }
    // What goes on is the data without the identifier, filtered.
    try {
        body.assign(HTMLFormData_data(fd.get()), HTMLFormData_length(fd.get()));
    } catch (const std::bad_alloc&) {
        return HTTPOUTCOME_NO_MEMORY;
    }
    return r;
}
