// The form data one request submits, and its check against the form the
// engine learned when it relayed the page.
//
// Use by the request pipeline, per request:
//   fd = HTMLFormData_new(); HTMLFormData_setClientInfo(fd, info);
//   HTMLFormData_set_boundary(fd, b)   (multipart/form-data bodies)
//   HTMLFormData_setData(fd, bytes, n) (the body, or a GET form's query)
//   HTMLFormData_stripFormID(fd, &id)  (takes the engine's identifier out)
//   HTMLFormData_parse(fd); HTMLFormData_check_target(...); HTMLFormData_validate(fd, copyOfForm);
//   write HTMLFormData_alertMsgs(fd), count HTMLFormData_reason(fd), forward
//   HTMLFormData_data(fd) (changed only by the identifier's removal and by
//   filtering); HTMLFormData_delete(fd).
//
// What is checked is exactly what is forwarded: URL-encoded data is split at
// the first "=" of each pair and only well-formed escapes are decoded (a bad
// escape or an escaped NUL refuses the data); multipart data must be framed
// exactly as browsers frame it, and each part's whole body is its value.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct HTMLAttList;
struct HTMLForm;
struct HTTPClientInfo;
struct VLAlertMsgList;

// One submitted pair.
struct HTMLFormPair {
    std::string name;   // decoded
    std::string value;  // decoded (URL-encoded data) or the part's body as sent (multipart)
    bool file = false;  // a multipart part with a file name
    size_t part = 0;    // multipart: where the part's delimiter line starts
    size_t at = 0;      // where the value stands in the data as sent
    size_t len = 0;     // its length there
    bool changed = false;  // filtered: written back before forwarding
};

using HTMLFormPairList = std::vector<HTMLFormPair>;

struct HTMLFormData {
    HTMLFormPairList pairs;
    std::string data;  // what goes on to the web server
    std::string boundary;
    bool multipart = false;
    HTTPClientInfo* conn = nullptr;  // not owned
    VLAlertMsgList* alerts = nullptr;
    HTMLAttList* list = nullptr;  // the pairs as attributes, made on request
    int reason = -1;              // statistics reason of the first counted violation
    // High bytes must be well-formed UTF-8: the request declares UTF-8, or
    // declares nothing and its form's page is in UTF-8 (or undeclared).
    bool checkUTF8 = true;
    bool declared = false;        // the request declared its charset
    const char* refusal = "";     // why HTMLFormData_parse refused the data
};

HTMLFormData* HTMLFormData_new();
void HTMLFormData_delete(HTMLFormData* fd);
void HTMLFormData_setClientInfo(HTMLFormData* fd, HTTPClientInfo* conn);
// Copies n bytes. 1, or 0 without memory.
int HTMLFormData_setData(HTMLFormData* fd, const char* data, size_t n);
const char* HTMLFormData_data(const HTMLFormData* fd);
size_t HTMLFormData_length(const HTMLFormData* fd);
// The boundary parameter of a multipart/form-data Content-Type (the text
// after "boundary=", quoted or not, up to the next parameter). Marks the
// data as multipart. 1, or 0 without memory.
int HTMLFormData_set_boundary(HTMLFormData* fd, const char* text);
// What a charset the request declares for its form data reads as: 0 UTF-8
// (also "" or none), 1 a single-byte charset that keeps ASCII as it is
// (ISO-8859-1, windows-1252, US-ASCII), -1 any other: the web server would
// decode other characters than the ones checked here.
int HTMLFormData_charsetKind(const char* charset);
// Sets the charset the request declares ("" none): 1, or 0 for a charset of
// kind -1.
int HTMLFormData_setCharset(HTMLFormData* fd, const char* charset);
// Whether a browser submits a form of a page in this charset (lower case,
// "" or none undeclared) as UTF-8: UTF-8 and UTF-16 pages, and pages that
// declare none.
bool HTMLFormData_submitsUTF8(const char* charset);
// The charset of the learned form the data is checked against: unless the
// request declared one, the UTF-8 check applies only when a browser would
// have sent UTF-8.
void HTMLFormData_setFormCharset(HTMLFormData* fd, const char* charset);

// Takes the form-identifier pair (URL-encoded) or part (multipart) out of
// the data. 1 with *id set; 0 when there is none, or when its value is
// longer than HTMLFORM_MAX_ID ("id has been tampered with!" logged).
int HTMLFormData_stripFormID(HTMLFormData* fd, std::string* id);

// Fills the pairs from the data. 0, 400 for data that cannot be read
// unambiguously (the reason logged, and given by HTMLFormData_refusal), -10
// without memory.
int HTMLFormData_parse(HTMLFormData* fd);
const char* HTMLFormData_refusal(const HTMLFormData* fd);

// The pure parsers. 0 with the pairs appended, or 400 with *why set.
// URL-encoded escapes of high bytes must decode to well-formed UTF-8 unless
// utf8 is false (data in another charset).
int HTMLFormData_parse_urlencoded(std::string_view text, HTMLFormPairList* out, const char** why, bool utf8 = true);
int HTMLFormData_parse_multipart(std::string_view body, std::string_view boundary, HTMLFormPairList* out,
                                 const char** why);

// The submission's method code (1 GET, 2 POST, see VLCommon.h) and path
// key (the canonical request path without its leading "/" and query) must
// be the learned form's. 0, or 400 with the violation queued (reason 7).
int HTMLFormData_check_target(HTMLFormData* fd, const HTMLForm* form, int methodType, const char* pathKey);

// Checks the pairs against form, the caller's own copy (its fields' used
// marks change). 0 accept, 400 refuse, -10 when filtered data cannot be
// rebuilt. Every violation is queued; in passive mode the result is 0.
int HTMLFormData_validate(HTMLFormData* fd, HTMLForm* form);

VLAlertMsgList* HTMLFormData_alertMsgs(HTMLFormData* fd);
// Statistics reason of the violation that refused the request, or -1.
int HTMLFormData_reason(const HTMLFormData* fd);
// The pairs as a name/value list (the record owns it), or none.
HTMLAttList* HTMLFormData_get_list(HTMLFormData* fd);

// Appends value URL-encoded: space "+", letters, digits and "@*._" as they
// are, every other byte "%XX". 1, or 0 without memory.
int HTMLFormData_encode_string(std::string_view value, std::string* out);
// Length of a value as a browser counts it against maxlength (UTF-16 units
// of UTF-8 text).
size_t HTMLFormData_char_length(std::string_view value);
