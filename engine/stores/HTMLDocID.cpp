/*
 * Creates, copies and fills a page's form record. Running out of memory is reported as a null
 * result or 0 rather than as an exception. A new record is stamped with the current time, and
 * reset leaves that time alone.
 */
#include "HTMLDocID.h"

#include <cerrno>
#include <ctime>
#include <new>

#include "CVLog.h"

HTMLDocID* HTMLDocID_new() {
    HTMLDocID* rec = new (std::nothrow) HTMLDocID();
    if (!rec) {
        CVLog_osError(__LINE__, ENOMEM, "HTMLDocID", "new", "allocation error");
        return nullptr;
    }
    // Seconds since the epoch, as time() reports them.
    rec->created = static_cast<int64_t>(time(nullptr));
    return rec;
}

void HTMLDocID_delete(HTMLDocID* rec) { delete rec; }

HTMLDocID* HTMLDocID_copy(const HTMLDocID* src) {
    if (!src) return nullptr;
    try {
        // The copy carries the owner and every form identifier.
        return new HTMLDocID(*src);
    } catch (const std::bad_alloc&) {
        CVLog_error("HTMLDocID", "copy_formID_list", "allocation error");
        return nullptr;
    }
}

void HTMLDocID_reset(HTMLDocID* rec) {
    if (!rec) return;
    // Creation time and owner survive a reset; only the identifier and the forms are dropped.
    rec->id.reset();
    rec->form_ids.clear();
}

int HTMLDocID_setId(HTMLDocID* rec, const char* id) {
    if (!rec || !id) return 0;
    try {
        // A null id is refused with 0 and leaves any identifier already set.
        rec->id = id;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

void HTMLDocID_setCreated(HTMLDocID* rec, int64_t created) {
    if (rec) rec->created = created;
}

int HTMLDocID_addFormID(HTMLDocID* rec, const std::string& formID) {
    if (!rec) return 0;
    try {
        rec->form_ids.push_back(formID);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}
