#include "HTMLFormTree.h"

#include <new>
#include <string_view>
#include <vector>

#include "CVLog.h"
#include "HTMLStoreLine.h"
#include "VLProcess.h"
#include "VLStore.h"

namespace {

const char* const kModule = "HTMLFormTree";
// One line per form: identifier, action, name, method, creation time, time
// last offered, document, enctype, target, field count, then seven items
// per field (name, type, maxlength, size, reserved, width, value). Texts
// that may be absent are written "=text", or empty when absent.
const int kFileVersion = 2;
const int kFieldItems = 7;
const int kFormItems = 10;
// Most fields one form keeps, and the longest line of the file.
const size_t kMaxLine = 8 * 1024 * 1024;

void* copy_record(const void* r) { return HTMLForm_copy(static_cast<const HTMLForm*>(r)); }
void free_record(void* r) { HTMLForm_delete(static_cast<HTMLForm*>(r)); }
const char* key_of(const void* r) { return static_cast<const HTMLForm*>(r)->id.c_str(); }

bool write_record(const void* record, int64_t offered, std::string* out) {
    const HTMLForm* form = static_cast<const HTMLForm*>(record);
    std::string line;
    HTMLStoreLine_text(&line, form->id);
    HTMLStoreLine_optional(&line, form->action);
    HTMLStoreLine_optional(&line, form->name);
    HTMLStoreLine_text(&line, HTMLForm_method_name(form->method));
    HTMLStoreLine_number(&line, form->created);
    HTMLStoreLine_number(&line, offered);
    HTMLStoreLine_optional(&line, form->doc_id);
    HTMLStoreLine_optional(&line, form->enctype);
    HTMLStoreLine_optional(&line, form->target);
    HTMLStoreLine_number(&line, static_cast<int64_t>(form->fields.size()));
    for (const HTMLField& f : form->fields) {
        HTMLStoreLine_optional(&line, f.name);
        HTMLStoreLine_text(&line, HTMLField_type_name(&f));
        HTMLStoreLine_number(&line, f.maxlength);
        HTMLStoreLine_number(&line, f.size);
        HTMLStoreLine_number(&line, f.reserved);
        HTMLStoreLine_number(&line, f.width);
        HTMLStoreLine_optional(&line, f.value);
    }
    if (line.size() + 1 > kMaxLine) {
        CVLog_error(kModule, "save_tree", "form '%s' is too large to be kept", form->id.c_str());
        return false;
    }
    out->append(line).append("\n");
    return true;
}

int read_record(VLStoreLines* in, int version, void** record, int64_t* offered, const char** why) {
    return VLStore_readInto<HTMLForm>(
        record, why, [&](HTMLForm* form) { return HTMLFormTree_read_form(in, version, form, why, offered); });
}

const VLStoreType kFormType = {
    .module = kModule,
    .fileName = "sbmf.dat",
    .noun = "forms",
    .version = kFileVersion,
    .oldestVersion = kFileVersion,
    .maxKey = HTMLFORM_MAX_ID,
    .maxLine = kMaxLine,
    .skipDamaged = true,
    .copy = copy_record,
    .free = free_record,
    .key = key_of,
    .write = write_record,
    .read = read_record,
    .writeHeader = VLStore_writeCount,
    .readHeader = VLStore_readCount,
    .size = nullptr,
    .shared = nullptr,
    .sharedTotal = nullptr,
    .owner = nullptr,
    .dropped = nullptr,
    .shards = 1,
};

long formLimit = 200000;
VLStore* store = nullptr;

VLStoreLimits limits() {
    VLStoreLimits l;
    l.records = formLimit;
    return l;
}

}  // namespace

void HTMLFormTree_write_form(const HTMLForm* form, int64_t offered, std::string* out) {
    if (form) write_record(form, offered, out);
}

int HTMLFormTree_read_form(VLStoreLines* in, int, HTMLForm* form, const char** why, int64_t* offered) {
    std::string line;
    int status = VLStoreLines_next(in, &line);
    if (status == 0) return 0;
    if (status < 0) return VLStore_damaged(why, status == -1 ? "no line end" : "too long");
    try {
        std::vector<std::string_view> items = HTMLStoreLine_split(line);
        if (items.size() < kFormItems) return VLStore_damaged(why, "too few items");
        long long created = 0, seen = 0, count = 0;
        std::string method;
        if (!HTMLStoreLine_get(items[0], &form->id) || form->id.empty() || form->id.size() > HTMLFORM_MAX_ID ||
            !HTMLStoreLine_getOptional(items[1], &form->action) || !HTMLStoreLine_getOptional(items[2], &form->name) ||
            !HTMLStoreLine_get(items[3], &method) || !VLStore_parseNumber(items[4], &created) ||
            !VLStore_parseNumber(items[5], &seen) || !HTMLStoreLine_getOptional(items[6], &form->doc_id) ||
            !HTMLStoreLine_getOptional(items[7], &form->enctype) ||
            !HTMLStoreLine_getOptional(items[8], &form->target) || !VLStore_parseNumber(items[9], &count))
            return VLStore_damaged(why, "bad form item");
        if (count < 0 || items.size() != kFormItems + static_cast<size_t>(count) * kFieldItems)
            return VLStore_damaged(why, "field count does not match");
        form->method = HTMLForm_method_code(method.c_str());
        form->created = created;
        if (offered) *offered = seen;
        form->fields.resize(static_cast<size_t>(count));
        for (long long i = 0; i < count; ++i) {
            HTMLField& f = form->fields[static_cast<size_t>(i)];
            const std::string_view* it = &items[kFormItems + static_cast<size_t>(i) * kFieldItems];
            std::string type;
            long long maxlength = 0, size = 0, reserved = 0, width = 0;
            if (!HTMLStoreLine_getOptional(it[0], &f.name) || !HTMLStoreLine_get(it[1], &type) ||
                !VLStore_parseNumber(it[2], &maxlength) || !VLStore_parseNumber(it[3], &size) ||
                !VLStore_parseNumber(it[4], &reserved) || !VLStore_parseNumber(it[5], &width) ||
                !HTMLStoreLine_getOptional(it[6], &f.value))
                return VLStore_damaged(why, "bad field item");
            f.type = HTMLField_type_code(type.c_str());
            f.maxlength = HTMLStoreLine_int32(maxlength);
            f.size = HTMLStoreLine_int32(size);
            f.reserved = HTMLStoreLine_int32(reserved);
            f.width = HTMLStoreLine_int32(width);
        }
    } catch (const std::bad_alloc&) {
        return VLStore_damaged(why, "out of memory");
    }
    return 1;
}

int HTMLFormTree_new() { return VLStore_start(&store, &kFormType, limits(), 60); }

void HTMLFormTree_delete() { VLStore_stop(&store); }

int HTMLFormTree_insert(const HTMLForm* form) {
    if (!form || form->id.empty() || !store) return -10;
    if (vl_log_at(4)) CVLog_msg(kModule, "insert", "inserting id '%s'", form->id.c_str());
    int r = VLStore_insert(store, form);
    return r == VLSTORE_REFUSED ? -10 : r;
}

int HTMLFormTree_replace(const HTMLForm* form) {
    if (!form || form->id.empty() || !store) return -10;
    if (VLStore_update(store, form) == 0) return 0;
    return HTMLFormTree_insert(form);
}

HTMLForm* HTMLFormTree_find(const char* id) {
    if (!id || !store) return nullptr;
    if (vl_log_at(4)) CVLog_msg(kModule, "find", "searching for key '%s'", CVLog_escape(id).c_str());
    return static_cast<HTMLForm*>(VLStore_find(store, id));
}

int HTMLFormTree_remove(const char* id) {
    if (!id || !store) return 0;
    if (vl_log_at(4)) CVLog_msg(kModule, "remove", "removing id '%s'", CVLog_escape(id).c_str());
    return VLStore_remove(store, id);
}

long HTMLFormTree_count() { return store ? VLStore_count(store) : 0; }

void HTMLFormTree_setLimit(long limit) {
    formLimit = limit;
    if (store) VLStore_setLimit(store, limit);
}

int HTMLFormTree_save_tree() { return store ? VLStore_save(store) : 0; }
