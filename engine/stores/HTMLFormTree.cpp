/*
 * Keeps issued forms in a VLStore as small FormView records that point to shared, deduplicated
 * bodies, and saves and reads them as text lines. A form is split into a FormShape (everything but
 * hidden values) and an HTMLFormBody (the shape plus the hidden values in field order). Each is
 * looked up by content hash in a process-wide table under that table's mutex and reused while any
 * holder lives; its destructor removes it again. Storing goes body_of, intern, new_view,
 * store_view; finding rebuilds a private HTMLForm from view, body and shape. Saving needs
 * write_header before write_record, which uses the body numbers it leaves in saveIndex; reading
 * needs read_header to fill loadBodies before read_record resolves body numbers against it.
 */
#include "HTMLFormTree.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CVLog.h"
#include "HTMLStoreLine.h"
#include "VLProcess.h"
#include "VLStore.h"

namespace {

// What forms are whatever their hidden values: a page that puts a fresh
// token in a hidden field on every view keeps this once, and each view only
// its values. Leaves the table of kept shapes when its last body goes.
struct FormShape : std::enable_shared_from_this<FormShape> {
    std::optional<std::string> name;
    std::optional<std::string> action;
    int method = HTMLFORM_UNKNOWN;
    std::optional<std::string> enctype;
    std::optional<std::string> target;
    std::optional<std::string> charset;
    HTMLFieldList fields;  // only the script-changed mark of their flags; hidden ones without a value
    // Content hash from shape_hash; it equals the hash of any form with this shape, which lets
    // shape_for look a shape up before building one.
    uint64_t hash = 0;
    // Estimated object and heap bytes, summed in fill.
    size_t bytes = 0;
    size_t counted = 0;   // what the table counts of it
    // Set only by intern once it is in the table; while false, unlist does nothing, so a fresh
    // shape dropped for an equal kept one leaves the table alone.
    bool listed = false;  // in the table

    FormShape() = default;
    // Not copyable: the table holds raw pointers, and the destructor removes exactly this address.
    FormShape(const FormShape&) = delete;
    FormShape& operator=(const FormShape&) = delete;
    // Removes the shape from the table after its last owner is gone; until then a lookup can still
    // meet it with no live owner.
    ~FormShape();
};

}  // namespace

// A body leaves the table of kept bodies when the last form issued with it
// goes.
struct HTMLFormBody : std::enable_shared_from_this<HTMLFormBody> {
    // Interned, so two bodies have the same shape exactly when these pointers are equal; same()
    // relies on this.
    std::shared_ptr<const FormShape> shape;
    std::vector<std::optional<std::string>> hidden;  // the hidden fields' values, in order
    // The shape's hash chained with each hidden value in order.
    uint64_t hash = 0;
    // Reported per record through shared_of and size_of; the tables count the body and shape parts
    // once each through counted.
    size_t bytes = 0;     // with its shape's
    size_t counted = 0;   // what the table counts of it: its own
    bool listed = false;  // in the table

    HTMLFormBody() = default;
    HTMLFormBody(const HTMLFormBody&) = delete;
    HTMLFormBody& operator=(const HTMLFormBody&) = delete;
    // Unlists the body first; dropping the shape reference afterwards may in turn unlist the
    // shape.
    ~HTMLFormBody();
};

namespace {

const char* const kModule = "HTMLFormTree";
// Version 2: one line per form with all its fields. Version 3: after the
// count line, the number of bodies and one line per body (method, action,
// name, enctype, target, field count, then seven items per field: name,
// type, maxlength, size, reserved, width, value); then one line per issued
// form: identifier, creation time, time last offered, document, client,
// body number. Version 4: the body's charset follows its target. Texts that
// may be absent are written "=text", or empty when absent.
const int kFileVersion = 4;
const size_t kFieldItems = 7;
// Items before the fields on a version 2 line: id, action, name, method, created, offered,
// document, enctype, target, field count.
const size_t kV2FormItems = 10;
// Items before the fields on a body line up to version 3; version 4 adds one for the charset.
const size_t kV3BodyItems = 6;
// Exact item count of a form line from version 3 on.
const size_t kViewItems = 6;
// Most fields one form keeps, and the longest line of the file.
const size_t kMaxLine = 8 * 1024 * 1024;

// What the store holds per issued form: a small record of its own (the
// identifiers in place) and the body it shares.
struct FormView {
    // The store's key for this record (key_of).
    VLStoreText id;
    VLStoreText doc_id;  // empty: none
    int64_t created = 0;
    // Client passed to the store's per-owner limits through owner_of; records read from version 2
    // lines keep 0.
    uint64_t owner = 0;
    // Shared with every view of equal content; store_view and read_record refuse a view without
    // one.
    HTMLFormBodyRef body;
};

// Every body (and shape) kept, by the hash of its content. It lives as long
// as the process: bodies may be let go of at any time, also at its end.
template <class T>
struct Table {
    std::mutex lock;
    // Several records may share a hash, so each match is confirmed with same(). Raw pointers keep
    // nothing alive.
    std::unordered_multimap<uint64_t, const T*> byHash;
    // Sum of counted over listed records; atomic so shared_total can read it without the lock.
    std::atomic<size_t> bytes{0};
};

template <class T>
Table<T>& table() {
    // Allocated once and never freed, so destructors running at process exit still find it; a
    // function-local static is initialised once even with several threads.
    static Table<T>* t = new Table<T>();
    return *t;
}

template <class T>
void unlist(const T* kept) {
    // A record never listed, such as a fresh one dropped for an equal kept one, touches neither
    // the table nor its lock.
    if (!kept->listed) return;
    Table<T>& t = table<T>();
    std::lock_guard<std::mutex> guard(t.lock);
    // Erases by address, not content: an equal newer record may be listed under the same hash
    // while this one dies.
    auto range = t.byHash.equal_range(kept->hash);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == kept) {
            t.byHash.erase(it);
            break;
        }
    t.bytes.fetch_sub(kept->counted, std::memory_order_relaxed);
}


// Each byte is xored in and then multiplied; the closing 0xff marker keeps adjacent texts apart,
// so ("ab","c") and ("a","bc") feed different byte sequences.
uint64_t mix(uint64_t h, std::string_view text) {
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return (h ^ 0xff) * 1099511628211ull;
}
uint64_t mix(uint64_t h, const std::optional<std::string>& text) {
    // Present and absent texts get different tags, so an absent value and an empty string hash
    // apart.
    return text ? mix((h ^ 1) * 1099511628211ull, std::string_view(*text)) : (h ^ 2) * 1099511628211ull;
}
uint64_t mix(uint64_t h, int64_t n) {
    // Hashes the number's in-memory bytes; the hash is used only inside the process and is never
    // written to the file.
    return mix(h, std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
}

// What a shape keeps of a field: the script-changed mark of its flags, and
// no value for a hidden field.
unsigned kept_flags(const HTMLField& f) { return f.flags & HTMLFIELD_SCRIPT_CHANGED; }
// Hidden fields get a reference to a static empty optional, so nothing is copied.
const std::optional<std::string>& kept_value(const HTMLField& f) {
    static const std::optional<std::string> none;
    return f.type == HTMLFIELD_HIDDEN ? none : f.value;
}

// The hash of what a shape keeps of a form (or of the shape itself).
template <class F>
uint64_t shape_hash(const F& b) {
    // Works on an HTMLForm or a FormShape. kept_value and kept_flags leave a shape's reduced
    // fields unchanged, so a form and its shape hash alike. Example: two forms differing only in a
    // hidden value, or in a flag other than the script-changed mark, get the same hash.
    uint64_t h = mix(mix(mix(mix(mix(mix(1469598103934665603ull, b.name), b.action), int64_t(b.method)), b.enctype),
                         b.target),
                     b.charset);
    for (const HTMLField& f : b.fields) {
        h = mix(mix(mix(h, f.name), kept_value(f)),
                (int64_t(f.type) << 48) ^ (int64_t(kept_flags(f)) << 40) ^ (int64_t(f.maxlength) << 8) ^ f.size);
        h = mix(h, (int64_t(f.reserved) << 32) ^ uint32_t(f.width));
    }
    return h;
}

// Whether a form (or shape) b has the shape a.
template <class F>
bool same_shape(const FormShape& a, const F& b) {
    // Cheap scalars and the field count come first, so the loop may index both lists alike.
    if (a.method != b.method || a.fields.size() != b.fields.size() || a.name != b.name || a.action != b.action ||
        a.enctype != b.enctype || a.target != b.target || a.charset != b.charset)
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i) {
        const HTMLField& x = a.fields[i];
        const HTMLField& y = b.fields[i];
        // a's fields are already reduced, so only b's go through kept_flags and kept_value.
        if (x.type != y.type || x.maxlength != y.maxlength || x.size != y.size || x.reserved != y.reserved ||
            x.width != y.width || x.flags != kept_flags(y) || x.name != y.name || x.value != kept_value(y))
            return false;
    }
    return true;
}

// Unequal hashes reject without the field walk.
bool same(const FormShape& a, const FormShape& b) { return a.hash == b.hash && same_shape(a, b); }

bool same(const HTMLFormBody& a, const HTMLFormBody& b) {
    // Comparing shape pointers is enough because shapes are interned.
    return a.hash == b.hash && a.shape == b.shape && a.hidden == b.hidden;
}

// The kept record equal to fresh, or fresh itself from now on.
template <class T>
std::shared_ptr<const T> intern(std::unique_ptr<T> fresh) {
    // Declared before guard, so when an equal record is kept the fresh one is destroyed after the
    // lock is released.
    std::shared_ptr<T> made;
    try {
        // Owning it by shared_ptr is what makes weak_from_this work later; if the control block
        // cannot be allocated, reset deletes the object before throwing.
        made.reset(fresh.release());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Table<T>& t = table<T>();
    std::lock_guard<std::mutex> guard(t.lock);
    auto range = t.byHash.equal_range(made->hash);
    for (auto it = range.first; it != range.second; ++it) {
        // One whose last user just went is still listed until it has left.
        if (!same(*it->second, *made)) continue;
        // A match whose owners are all gone fails to lock and is passed over; the fresh record is
        // then listed beside it.
        if (std::shared_ptr<const T> kept = it->second->weak_from_this().lock()) return kept;
    }
    try {
        // On failure made is destroyed unlisted and the caller gets null.
        t.byHash.emplace(made->hash, made.get());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Only a record actually entered is marked and counted, so unlist undoes exactly this.
    made->listed = true;
    t.bytes.fetch_add(made->counted, std::memory_order_relaxed);
    return made;
}

// Fills a new shape from form and sums up its bytes.
void fill(FormShape& b, const HTMLForm& form) {
    b.name = form.name;
    b.action = form.action;
    b.method = form.method;
    b.enctype = form.enctype;
    b.target = form.target;
    b.charset = form.charset;
    b.fields = form.fields;
    // Asks to drop spare capacity before capacity is counted below (a non-binding request).
    b.fields.shrink_to_fit();
    size_t bytes = sizeof(FormShape) + 32 + VLStore_heapBytes(b.name) + VLStore_heapBytes(b.action) + VLStore_heapBytes(b.enctype) +
                   VLStore_heapBytes(b.target) + VLStore_heapBytes(b.charset) + b.fields.capacity() * sizeof(HTMLField);
    // Reduces the fields to what a shape keeps, so same_shape can compare them directly with any
    // form's reduced fields.
    for (HTMLField& f : b.fields) {
        f.flags = kept_flags(f);
        if (f.type == HTMLFIELD_HIDDEN) f.value.reset();
        bytes += VLStore_heapBytes(f.name) + VLStore_heapBytes(f.value);
    }
    // Hashed after reduction; by shape_hash's construction this equals shape_hash(form).
    b.hash = shape_hash(b);
    b.bytes = bytes;
    // A shape counts all of its bytes in the shape table.
    b.counted = bytes;
}

// The kept shape of form; made only when none is kept yet, so a view of a
// known form copies none of its fields.
std::shared_ptr<const FormShape> shape_for(const HTMLForm& form) {
    // Checks the table first so a known shape costs no copy of the fields. The lock is dropped
    // before building, and intern checks again in case another thread listed an equal shape
    // meanwhile.
    const uint64_t h = shape_hash(form);
    {
        Table<FormShape>& t = table<FormShape>();
        std::lock_guard<std::mutex> guard(t.lock);
        auto range = t.byHash.equal_range(h);
        for (auto it = range.first; it != range.second; ++it)
            if (same_shape(*it->second, form))
                if (std::shared_ptr<const FormShape> kept = it->second->weak_from_this().lock()) return kept;
    }
    auto shape = std::make_unique<FormShape>();
    fill(*shape, form);
    return intern(std::move(shape));
}

void fill(HTMLFormBody& b, const HTMLForm& form) {
    b.shape = shape_for(form);
    // A null shape becomes bad_alloc, so body_of has one failure path.
    if (!b.shape) throw std::bad_alloc();
    b.hidden.clear();
    b.hidden.reserve(static_cast<size_t>(std::count_if(form.fields.begin(), form.fields.end(),
                                                       [](const HTMLField& f) { return f.type == HTMLFIELD_HIDDEN; })));
    uint64_t h = b.shape->hash;
    for (const HTMLField& f : form.fields) {
        if (f.type != HTMLFIELD_HIDDEN) continue;
        b.hidden.push_back(f.value);
        // Chaining from the shape hash makes equal hidden values under different shapes hash
        // apart.
        h = mix(h, f.value);
    }
    // own is the body's own memory: counted goes to the body table, while bytes adds the shape's
    // so a record is charged for the whole form.
    size_t own = sizeof(HTMLFormBody) + 32 + b.hidden.capacity() * sizeof(b.hidden[0]);
    for (const std::optional<std::string>& value : b.hidden) own += VLStore_heapBytes(value);
    b.hash = h;
    b.counted = own;
    b.bytes = own + b.shape->bytes;
}

// The fields of a body, hidden ones with their values.
void fill_fields(const HTMLFormBody& b, HTMLFieldList* fields) {
    *fields = b.shape->fields;
    // The k-th hidden field gets the k-th stored value; the bound keeps a short list from being
    // read past its end.
    size_t k = 0;
    for (HTMLField& f : *fields)
        if (f.type == HTMLFIELD_HIDDEN && k < b.hidden.size()) f.value = b.hidden[k++];
}

HTMLFormBodyRef body_of(const HTMLForm& form) {
    // nothrow new, plus the caught bad_alloc from fill, means any failure shows only as a null
    // reference.
    auto fresh = std::unique_ptr<HTMLFormBody>(new (std::nothrow) HTMLFormBody());
    if (!fresh) return nullptr;
    try {
        fill(*fresh, form);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Returns an equal kept body if there is one; the fresh body and its shape reference are then
    // dropped.
    return intern(std::move(fresh));
}

// ---- the record as the store sees it ----

void* copy_record(const void* r) {
    try {
        // The copy shares the body through the shared_ptr rather than duplicating it.
        return new FormView(*static_cast<const FormView*>(r));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void free_record(void* r) { delete static_cast<FormView*>(r); }
const char* key_of(const void* r) { return static_cast<const FormView*>(r)->id.c_str(); }
uint64_t owner_of(const void* r) { return static_cast<const FormView*>(r)->owner; }

size_t shared_of(const void* r) {
    const FormView* v = static_cast<const FormView*>(r);
    // The body's full bytes, shape included; 0 for a view without a body.
    return v->body ? v->body->bytes : 0;
}

size_t size_of(const void* r) {
    const FormView* v = static_cast<const FormView*>(r);
    // What this record would cost alone: its own object and identifiers plus its whole body.
    return sizeof(FormView) + v->id.heapBytes() + v->doc_id.heapBytes() + shared_of(r);
}

size_t shared_total() {
    // Each kept body and shape counted once however many records share them. Bodies taken by
    // HTMLFormTree_body are counted too, even if no record holds them.
    return table<HTMLFormBody>().bytes.load(std::memory_order_relaxed) +
           table<FormShape>().bytes.load(std::memory_order_relaxed);
}

// Body numbers of the save in progress (one save at a time: the store's),
// and the bodies of the file being read.
std::unordered_map<const HTMLFormBody*, size_t> saveIndex;
// Indexed by body number from the file; a body that failed to build stays as null so later numbers
// keep their place.
std::vector<HTMLFormBodyRef> loadBodies;

void write_body(const HTMLFormBody& b, std::string* out) {
    // The method first: a line never starts with an empty item.
    const FormShape& s = *b.shape;
    std::string line;
    HTMLStoreLine_text(&line, HTMLForm_method_name(s.method));
    HTMLStoreLine_optional(&line, s.action);
    HTMLStoreLine_optional(&line, s.name);
    HTMLStoreLine_optional(&line, s.enctype);
    HTMLStoreLine_optional(&line, s.target);
    HTMLStoreLine_optional(&line, s.charset);
    HTMLFieldList fields;
    // Rebuilds the full field list, so hidden fields are written with this body's values.
    fill_fields(b, &fields);
    HTMLStoreLine_number(&line, static_cast<int64_t>(fields.size()));
    for (const HTMLField& f : fields) {
        HTMLStoreLine_optional(&line, f.name);
        HTMLStoreLine_text(&line, HTMLField_type_name(&f));
        HTMLStoreLine_number(&line, f.maxlength);
        HTMLStoreLine_number(&line, f.size);
        HTMLStoreLine_number(&line, f.reserved);
        HTMLStoreLine_number(&line, f.width);
        HTMLStoreLine_optional(&line, f.value);
    }
    out->append(line).append("\n");
}

// "<forms>", "<bodies>" and the body lines after the version line: the
// bodies the stored forms refer to, each line once and in text order, so
// that a store read back saves the same file.
void write_header(VLStore* s, long count, long, std::string* out) {
    // Cleared at the start of every save so no number from an earlier save remains.
    saveIndex.clear();
    std::unordered_map<const HTMLFormBody*, std::string> lines;
    VLStore_walkHeld(
        s,
        [](const void* record, void* arg) {
            auto* found = static_cast<std::unordered_map<const HTMLFormBody*, std::string>*>(arg);
            const HTMLFormBody* body = static_cast<const FormView*>(record)->body.get();
            // Each distinct body held by a record is written once, keyed by address; a record
            // without a body is skipped, and write_record later writes nothing for it.
            if (body && found->find(body) == found->end()) write_body(*body, &(*found)[body]);
        },
        &lines);
    std::vector<const std::string*> order;
    order.reserve(lines.size());
    for (const auto& [body, line] : lines) order.push_back(&line);
    // Sorting by text makes numbering independent of hash-table order. Example: lines B, A and A
    // again (two bodies writing the same text) give order A, B; both A bodies get number 0 and the
    // B body 1.
    std::sort(order.begin(), order.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    order.erase(std::unique(order.begin(), order.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
                order.end());
    std::unordered_map<std::string_view, size_t> number;
    // Each line's number is its position in the sorted list; the keys view strings owned by lines,
    // which outlives number.
    for (const std::string* line : order) number.emplace(*line, number.size());
    for (const auto& [body, line] : lines) saveIndex.emplace(body, number[line]);
    // The forms count first, then the body count and the body lines; form lines follow from
    // write_record.
    out->append(std::to_string(count)).append("\n");
    out->append(std::to_string(order.size())).append("\n");
    for (const std::string* line : order) out->append(*line);
}

bool write_record(const void* record, int64_t offered, std::string* out) {
    const FormView* v = static_cast<const FormView*>(record);
    auto at = saveIndex.find(v->body.get());
    // No number means the header walk did not see this record's body; nothing is written and false
    // is returned.
    if (at == saveIndex.end()) return false;
    std::string line;
    HTMLStoreLine_text(&line, v->id.view());
    HTMLStoreLine_number(&line, v->created);
    HTMLStoreLine_number(&line, offered);
    // An empty document id is written as absent, matching new_view's "empty means none".
    HTMLStoreLine_optional(&line, v->doc_id.empty() ? std::nullopt : std::optional<std::string>(v->doc_id.view()));
    HTMLStoreLine_number(&line, static_cast<int64_t>(v->owner));
    HTMLStoreLine_number(&line, static_cast<int64_t>(at->second));
    out->append(line).append("\n");
    return true;
}

// Fields from their items (seven each). false when one is not sound.
bool read_fields(const std::string_view* it, size_t count, HTMLFieldList* fields) {
    // The caller has checked that count * kFieldItems items follow it.
    fields->resize(count);
    for (size_t i = 0; i < count; ++i, it += kFieldItems) {
        HTMLField& f = (*fields)[i];
        std::string type;
        long long maxlength = 0, size = 0, reserved = 0, width = 0;
        if (!HTMLStoreLine_getOptional(it[0], &f.name) || !HTMLStoreLine_get(it[1], &type) ||
            !VLStore_parseNumber(it[2], &maxlength) || !VLStore_parseNumber(it[3], &size) ||
            !VLStore_parseNumber(it[4], &reserved) || !VLStore_parseNumber(it[5], &width) ||
            !HTMLStoreLine_getOptional(it[6], &f.value))
            return false;
        f.type = HTMLField_type_code(type.c_str());
        // Out-of-range numbers are clamped, not rejected: 5000000000 becomes 2147483647.
        f.maxlength = HTMLStoreLine_int32(maxlength);
        f.size = HTMLStoreLine_int32(size);
        f.reserved = HTMLStoreLine_int32(reserved);
        f.width = HTMLStoreLine_int32(width);
    }
    return true;
}

bool valid_id(const std::string& id) { return !id.empty() && id.size() <= HTMLFORM_MAX_ID; }

// One line of a version 2 file: a whole form.
int read_v2_form(const std::vector<std::string_view>& items, HTMLForm* form, int64_t* offered, const char** why) {
    // Checked first so the ten fixed items can be indexed.
    if (items.size() < kV2FormItems) return VLStore_damaged(why, "too few items");
    long long created = 0, seen = 0, count = 0;
    std::string method;
    if (!HTMLStoreLine_get(items[0], &form->id) || !valid_id(form->id) ||
        !HTMLStoreLine_getOptional(items[1], &form->action) || !HTMLStoreLine_getOptional(items[2], &form->name) ||
        !HTMLStoreLine_get(items[3], &method) || !VLStore_parseNumber(items[4], &created) ||
        !VLStore_parseNumber(items[5], &seen) || !HTMLStoreLine_getOptional(items[6], &form->doc_id) ||
        !HTMLStoreLine_getOptional(items[7], &form->enctype) || !HTMLStoreLine_getOptional(items[8], &form->target) ||
        !VLStore_parseNumber(items[9], &count))
        return VLStore_damaged(why, "bad form item");
    // Exactly seven items per field must follow: a form with 2 fields has 10 + 14 = 24 items; any
    // other total is damage.
    if (count < 0 || items.size() != kV2FormItems + static_cast<size_t>(count) * kFieldItems)
        return VLStore_damaged(why, "field count does not match");
    form->method = HTMLForm_method_code(method.c_str());
    form->created = created;
    *offered = seen;
    if (!read_fields(&items[kV2FormItems], static_cast<size_t>(count), &form->fields))
        return VLStore_damaged(why, "bad field item");
    return VLSTORE_READ_RECORD;
}

int read_record(VLStoreLines* in, int version, void** record, int64_t* offered, const char** why) {
    std::string line;
    // 1 for a line, 0 at end of input, -1 for a last line with no line end, other negatives for a
    // line too long.
    int status = VLStoreLines_next(in, &line);
    if (status == 0) return VLSTORE_READ_END;
    if (status < 0) return VLStore_damaged(why, status == -1 ? "no line end" : "too long");
    // Owned here until the last line, so every damaged return frees it.
    auto view = std::unique_ptr<FormView>(new (std::nothrow) FormView());
    if (!view) return VLStore_damaged(why, "out of memory");
    try {
        std::vector<std::string_view> items = HTMLStoreLine_split(line);
        // A version 2 line carries a whole form, which becomes a body here; owner stays 0.
        if (version == 2) {
            HTMLForm form;
            int got = read_v2_form(items, &form, offered, why);
            if (got != VLSTORE_READ_RECORD) return got;
            view->id.assign(form.id);
            if (form.doc_id) view->doc_id.assign(*form.doc_id);
            view->created = form.created;
            view->body = body_of(form);
        } else {
            long long created = 0, seen = 0, owner = 0, body = 0;
            std::string id;
            std::optional<std::string> doc;
            // A form line has exactly six items; the document id gets the same length limit as the
            // identifier.
            if (items.size() != kViewItems || !HTMLStoreLine_get(items[0], &id) || !valid_id(id) ||
                !VLStore_parseNumber(items[1], &created) || !VLStore_parseNumber(items[2], &seen) ||
                !HTMLStoreLine_getOptional(items[3], &doc) || (doc && doc->size() > HTMLFORM_MAX_ID) ||
                !VLStore_parseNumber(items[4], &owner) || !VLStore_parseNumber(items[5], &body))
                return VLStore_damaged(why, "bad form item");
            view->id.assign(id);
            if (doc) view->doc_id.assign(*doc);
            // The number must name a body read_header built; a body that failed to build left a
            // null, and its forms are refused.
            if (body < 0 || static_cast<size_t>(body) >= loadBodies.size() || !loadBodies[static_cast<size_t>(body)])
                return VLStore_damaged(why, "no such body");
            view->created = created;
            view->owner = static_cast<uint64_t>(owner);
            view->body = loadBodies[static_cast<size_t>(body)];
            *offered = seen;
        }
    } catch (const std::bad_alloc&) {
        return VLStore_damaged(why, "out of memory");
    }
    // Reached for version 2 lines when body_of failed.
    if (!view->body) return VLStore_damaged(why, "out of memory");
    *record = view.release();
    return VLSTORE_READ_RECORD;
}

bool read_header(VLStore* store, VLStoreLines* in, int version, const char** why) {
    // Cleared first so each read starts from no bodies.
    loadBodies.clear();
    if (!VLStore_readCount(store, in, version, why)) return false;
    // Version 2 files have no body section.
    if (version == 2) return true;
    std::string line;
    long long count = 0;
    int got = VLStoreLines_next(in, &line);
    // A file ending right after the forms count is read as having no bodies.
    if (got == 0) return true;
    if (got != 1 || !VLStore_parseNumber(line, &count) || count < 0) {
        *why = "not a count";
        return false;
    }
    try {
        for (long long i = 0; i < count; ++i) {
            if (VLStoreLines_next(in, &line) != 1) {
                *why = "body cut short";
                return false;
            }
            std::vector<std::string_view> items = HTMLStoreLine_split(line);
            HTMLForm form;
            long long fields = 0;
            std::string method;
            // Version 4 puts the charset after target, moving the field count from item 5 to item
            // 6. Example: a version 4 body with 3 fields has 7 + 21 = 28 items.
            const size_t bodyItems = version >= 4 ? kV3BodyItems + 1 : kV3BodyItems;
            if (items.size() < bodyItems || !HTMLStoreLine_get(items[0], &method) ||
                !HTMLStoreLine_getOptional(items[1], &form.action) || !HTMLStoreLine_getOptional(items[2], &form.name) ||
                !HTMLStoreLine_getOptional(items[3], &form.enctype) ||
                !HTMLStoreLine_getOptional(items[4], &form.target) ||
                (version >= 4 && !HTMLStoreLine_getOptional(items[5], &form.charset)) ||
                !VLStore_parseNumber(items[bodyItems - 1], &fields) || fields < 0 ||
                items.size() != bodyItems + static_cast<size_t>(fields) * kFieldItems ||
                !read_fields(&items[bodyItems], static_cast<size_t>(fields), &form.fields)) {
                *why = "bad body";
                return false;
            }
            form.method = HTMLForm_method_code(method.c_str());
            // Every body goes through body_of, so bodies equal to kept ones, from the file or from
            // memory, share one; a null is still pushed to keep the numbering.
            loadBodies.push_back(body_of(form));
        }
    } catch (const std::bad_alloc&) {
        *why = "out of memory";
        return false;
    }
    return true;
}

// Binds the store's generic operations to the functions above. Files from version 2 through
// kFileVersion are accepted, which is why the readers branch on version.
const VLStoreType kFormType = {
    .module = kModule,
    .fileName = "sbmf.dat",
    .noun = "forms",
    .version = kFileVersion,
    .oldestVersion = 2,
    .maxKey = HTMLFORM_MAX_ID,
    .maxLine = kMaxLine,
    .skipDamaged = true,
    .copy = copy_record,
    .free = free_record,
    .key = key_of,
    .write = write_record,
    .read = read_record,
    .writeHeader = write_header,
    .readHeader = read_header,
    .size = size_of,
    .shared = shared_of,
    .sharedTotal = shared_total,
    .owner = owner_of,
    .dropped = nullptr,
    .shards = 1,
};

struct Settings {
    // Defaults taken by HTMLFormTree_new; 128u << 20 is 128 MiB and 16u << 20 is 16 MiB.
    long forms = 200000;
    size_t bytes = 128u << 20;
    long ownerForms = 25000;
    size_t ownerBytes = 16u << 20;
    unsigned saveInterval = 60;
};
Settings settings;
// Null until HTMLFormTree_new succeeds; every entry point checks it before use.
VLStore* store = nullptr;

// Stores the view (which the store takes over).
int store_view(std::unique_ptr<FormView> view, bool replace) {
    // -10 for no store, a view that could not be built, no identifier or no body.
    if (!store || !view || view->id.empty() || !view->body) return -10;
    if (vl_log_at(4)) CVLog_msg(kModule, "insert", "inserting id '%s'", CVLog_escape(view->id.c_str()).c_str());
    // In replace mode an existing record is updated; the view stays owned here and is freed on
    // return. If update does not return 0, the view is inserted instead.
    if (replace && VLStore_update(store, view.get()) == 0) return 0;
    int r = VLStore_insertTaken(store, view.release());
    // Only a refusal maps to -10; other results of the insert are returned as they are.
    return r == VLSTORE_REFUSED ? -10 : r;
}

std::unique_ptr<FormView> new_view(std::string_view id, std::string_view docID, int64_t created, uint64_t owner,
                                   HTMLFormBodyRef body) {
    // Null when memory runs out; a null body is passed along for store_view to refuse.
    auto view = std::unique_ptr<FormView>(new (std::nothrow) FormView());
    if (!view) return nullptr;
    try {
        view->id.assign(id);
        // An empty docID leaves doc_id empty, which stands for no document.
        view->doc_id.assign(docID);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    view->created = created;
    view->owner = owner;
    view->body = std::move(body);
    return view;
}

int store_form(const HTMLForm* form, bool replace) {
    if (!form || form->id.empty() || !store) return -10;
    // body_of runs before the store is asked, so an equal kept body is reused.
    return store_view(new_view(form->id, form->doc_id ? std::string_view(*form->doc_id) : std::string_view(),
                               form->created, form->owner, body_of(*form)),
                      replace);
}

void fill_form(const void* stored, void* arg) {
    // VLStore_visit's callback: rebuilds a full form from view, body and shape into arg.
    const FormView* v = static_cast<const FormView*>(stored);
    HTMLForm* form = static_cast<HTMLForm*>(arg);
    const HTMLFormBody& b = *v->body;
    const FormShape& s = *b.shape;
    form->id = v->id.view();
    // Set only when present; otherwise the fresh form's doc_id is left untouched.
    if (!v->doc_id.empty()) form->doc_id = std::string(v->doc_id.view());
    form->created = v->created;
    form->owner = v->owner;
    form->name = s.name;
    form->action = s.action;
    form->method = s.method;
    form->enctype = s.enctype;
    form->target = s.target;
    form->charset = s.charset;
    fill_fields(b, &form->fields);
}

}  // namespace

// Unlisting here keeps the table from holding a dangling pointer once the last reference goes.
HTMLFormBody::~HTMLFormBody() { unlist(this); }

FormShape::~FormShape() { unlist(this); }

int HTMLFormTree_new() {
    VLStoreLimits limits;
    limits.records = settings.forms;
    limits.bytes = settings.bytes;
    limits.ownerRecords = settings.ownerForms;
    limits.ownerBytes = settings.ownerBytes;
    // Limits are read from settings now; later setters also push them to a running store.
    int r = VLStore_start(&store, &kFormType, limits, settings.saveInterval);
    // Bodies read during start now live on only where a record took them; clearing frees the
    // others, and shrink_to_fit returns the list's memory.
    loadBodies.clear();
    loadBodies.shrink_to_fit();
    return r;
}

void HTMLFormTree_delete() {
    VLStore_stop(&store);
    // Drops the body addresses of the last save once the store has stopped.
    saveIndex.clear();
}

int HTMLFormTree_insert(const HTMLForm* form) { return store_form(form, false); }

int HTMLFormTree_replace(const HTMLForm* form) { return store_form(form, true); }

HTMLForm* HTMLFormTree_find(const char* id) {
    if (!id || !store) return nullptr;
    if (vl_log_at(4)) CVLog_msg(kModule, "find", "searching for key '%s'", CVLog_escape(id).c_str());
    // Allocated before the visit so fill_form can write into it; a nonzero visit result means the
    // identifier was found.
    HTMLForm* form = new (std::nothrow) HTMLForm();
    if (!form) return nullptr;
    try {
        if (VLStore_visit(store, id, fill_form, form)) return form;
    } catch (const std::bad_alloc&) {
        // A failed allocation while copying is logged and treated as not found.
        CVLog_error(kModule, "find", "allocation error");
    }
    delete form;
    return nullptr;
}

int HTMLFormTree_remove(const char* id) {
    if (!id || !store) return 0;
    if (vl_log_at(4)) CVLog_msg(kModule, "remove", "removing id '%s'", CVLog_escape(id).c_str());
    return VLStore_remove(store, id);
}

long HTMLFormTree_count() { return store ? VLStore_count(store) : 0; }

// Null for a null form or when memory runs out.
HTMLFormBodyRef HTMLFormTree_body(const HTMLForm* form) { return form ? body_of(*form) : nullptr; }

int HTMLFormTree_issue(const std::string& id, const std::string& docID, int64_t created, uint64_t owner,
                       const HTMLFormBodyRef& body) {
    // The view shares the caller's body rather than copying it.
    return store_view(new_view(id, docID, created, owner, body), false);
}

size_t HTMLFormTree_bodyBytes(const HTMLFormBodyRef& body) { return body ? body->bytes : 0; }

void HTMLFormTree_setLimit(long limit) {
    // Kept in settings for the next start as well as applied to a running store.
    settings.forms = limit;
    if (store) VLStore_setLimit(store, limit);
}

// Only recorded; HTMLFormTree_new reads it on its next call.
void HTMLFormTree_setSaveInterval(unsigned seconds) { settings.saveInterval = seconds; }

void HTMLFormTree_setOwnerLimits(long forms, size_t bytes) {
    settings.ownerForms = forms;
    settings.ownerBytes = bytes;
    if (store) VLStore_setOwnerLimits(store, forms, bytes);
}

size_t HTMLFormTree_bytes() { return store ? VLStore_bytes(store) : 0; }

int HTMLFormTree_save_tree() { return store ? VLStore_save(store) : 0; }
