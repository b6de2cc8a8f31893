// Settings posted by the console's edit pages. A post names its page in the
// field "page"; every other field names one setting. The whole post is
// checked first (numbers and their ranges, addresses, control characters,
// fields that may not change from a browser) and applied only when every
// field passes, so a refused post changes nothing.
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
    VLADMIN_UPDATE_REFUSED = 1,  // a field failed its check; *error says which; nothing changed
    VLADMIN_UPDATE_NOMEM = -10,  // a change could not be made; fields before it are changed
};

// Applies the post to the record by the handler of its "page" field; a
// post without a known page changes nothing and gives VLADMIN_UPDATE_OK.
int VLAdminThread_update_page(VLProperties* p, const VLAdminFields& fields, std::string* error);

// The items of a comma-separated list value: each text between commas,
// blanks around it removed, empty items left out.
std::vector<std::string> VLAdmin_listItems(const std::string& value);
