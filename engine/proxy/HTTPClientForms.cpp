// Submitted forms on the request side: the form data of a GET form's query
// and of a body, checked against the learned form its identifier names.
#include <cstring>
#include <memory>
#include <new>

#include "CVLog.h"
#include "HTMLForm.h"
#include "HTMLFormData.h"
#include "HTMLFormTree.h"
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
    if (v == -10) return -10;
    if (r == 0) r = v;
    // Field violations are counted only when they refuse; a form used
    // against another target or method is tampering in either mode.
    int reason = HTMLFormData_reason(fd);
    if (r == 400 && reason >= 0) HTTPClient_count(c, reason);
    return r;
}

}  // namespace

HTMLForm* HTTPClient_find_form(const char* formID) { return formID ? HTMLFormTree_find(formID) : nullptr; }

int HTTPClient_is_known_form(const char* formID) {
    Form form(HTTPClient_find_form(formID));
    return form ? 1 : 0;
}

int HTTPClient_check_query_form(HTTPClient* c) {
    HTTPRequest* req = c->request;
    const char* formID = HTTPRequest_formID(req);
    Form form(HTTPClient_find_form(formID));
    if (!form) {
        CVLog_error(MOD, "validate_request_line", "[%d:%s] can't find form '%s'", thread_of(c), ip_of(c),
                    CVLog_escape(formID).c_str());
        HTTPClient_count(c, VLSTATS_PARAMETER_TAMPERING);
        return 400;
    }
    FormData fd = new_form_data(c);
    if (!fd) return -10;
    const char* query = HTTPRequest_queryString(req);
    if (!HTMLFormData_setData(fd.get(), query, strlen(query))) return -10;
    int r = HTMLFormData_parse(fd.get());
    if (r != 0) {
        if (r == 400) HTTPClient_count(c, VLSTATS_PARAMETER_TAMPERING);
        return r;
    }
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
            if (!VLURL_parse(url, target.data())) return -10;
        } catch (const std::bad_alloc&) {
            return -10;
        }
    }
    return r;
}

int HTTPClient_take_body_form(HTTPClient* c, std::string& body, bool* hasFormID) {
    HTTPRequest* req = c->request;
    *hasFormID = false;
    FormData fd = new_form_data(c);
    if (!fd) return -10;
    const char* boundary = HTTPRequest_boundary(req);
    if (*boundary && !HTMLFormData_set_boundary(fd.get(), boundary)) return -10;
    if (!HTMLFormData_setData(fd.get(), body.data(), body.size())) return -10;
    std::string formID;
    if (!HTMLFormData_stripFormID(fd.get(), &formID)) return 0;
    *hasFormID = true;
    if (!HTTPRequest_setFormID(req, formID.c_str())) return -10;

    int r = 0;
    if (validating()) {
        Form form(HTTPClient_find_form(formID.c_str()));
        if (!form) {
            CVLog_error(MOD, "process_form_data", "[%d:%s] can't find form '%s'", thread_of(c), ip_of(c),
                        CVLog_escape(formID.c_str()).c_str());
            r = 400;
        } else {
            r = HTMLFormData_parse(fd.get());
            if (r == 0) r = check_against(c, fd.get(), form.get());
        }
    } else {
        r = HTMLFormData_parse(fd.get());
    }
    if (r < 0) return r;
    // What goes on is the data without the identifier, filtered.
    try {
        body.assign(HTMLFormData_data(fd.get()), HTMLFormData_length(fd.get()));
    } catch (const std::bad_alloc&) {
        return -10;
    }
    return r;
}
