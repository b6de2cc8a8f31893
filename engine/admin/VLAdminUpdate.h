// Settings posted by the console's edit pages. A post names its page in the
// field "page"; every other field names one setting. The whole post is
// checked first (numbers and their ranges, addresses, paths, control
// characters, fields that may not change from a browser) and applied only
// when every field passes, so a refused post changes nothing; every field
// that fails is named.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VLProperties;

using VLAdminFields = std::vector<std::pair<std::string, std::string>>;

// Splits a URL-encoded body into decoded name/value pairs, in order.
VLAdminFields VLAdmin_parseForm(std::string_view body);

// The value of the first field named name (any letter case), or none.
const std::string* VLAdmin_field(const VLAdminFields& fields, const char* name);

enum {
    VLADMIN_UPDATE_OK = 0,
    VLADMIN_UPDATE_REFUSED = 1,  // fields failed their checks; *refused names them; nothing changed
    VLADMIN_UPDATE_NOMEM = -10,  // a change could not be made; fields before it are changed
};

// A posted field that failed its check: its name as posted, and why.
struct VLAdminRefusal {
    std::string field;
    std::string why;
};

// Applies the post to the record by the handler of its "page" field; a
// post without a known page changes nothing and gives VLADMIN_UPDATE_OK.
// A refused post fills *refused with each failing field once, in order.
int VLAdminThread_update_page(VLProperties* p, const VLAdminFields& fields, std::vector<VLAdminRefusal>* refused);

// Writes a post that the record took into the properties file, on top of
// the file as it is now: under the settings lock the same page handler
// applies the post to a record read from the file, so settings another
// writer saved since stay as that writer left them. 1 when written; 0 when
// not, with the activity log saying why (a file that no longer reads, a post
// the file as it is now refuses, a failed write).
int VLAdminThread_save_page(VLProperties* p, const VLAdminFields& fields);
// The same for a new console password (its stored hash).
int VLAdminThread_save_password(VLProperties* p, const char* hash);

// The items of a comma-separated list value: each text between commas,
// blanks around it removed, empty items left out.
std::vector<std::string> VLAdmin_listItems(const std::string& value);
