// Shared routines of the engine: identifiers and their names, the password
// digest, the wildcard matcher of the configured lists, learned-data paths,
// decoders for URL escapes and HTML character references, method codes and
// small text helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct CVBuffer;

// Method codes.
enum {
    METHOD_OTHER = 0,
    METHOD_GET = 1,
    METHOD_POST = 2,
    METHOD_PUT = 3,
    METHOD_HEAD = 4,
    METHOD_TRACE = 5,
    METHOD_OPTIONS = 6
};

// The words whose keys name the engine's form-identifier field, identifier
// cookie and resource-identifier parameter.
#define VL_FORM_ID_WORD "formID"
#define VL_COOKIE_ID_WORD "cookieID"
#define VL_RESOURCE_ID_WORD "resourceID"

// ---- Identifiers and digests ----

// A fresh unpredictable identifier: 16 lowercase hexadecimal digits drawn
// from the engine's random generator (VLRandom). The counter is not used:
// an identifier must not follow from a sequence. New text (free() it), or
// none when the generator fails.
char* generate_id(int32_t counter);

// The name derived from a fixed word: words of its MD5 digest printed as
// "%x-%X_%x%X=". New text (free() it), or none for a missing text.
char* generate_key(const char* text);

// The three names, computed once (never none after a successful start).
const char* VLCommon_formIDKey();
const char* VLCommon_cookieIDKey();
const char* VLCommon_resourceIDKey();

// 32 lowercase hexadecimal digits of MD5(text). New text (free() it), or none.
char* hashString(const char* text);

// The current time in seconds plus one: the seed of identifier counters.
int32_t next_time_id();

// Local time as "YYYYMMDDhhmmss" in a buffer of at least 15 bytes.
char* timestamp_text(char* buffer);

// ---- Matching ----

// Wildcard match of text against pattern, anchored at both ends:
//   "*"  any run of characters (digits only right after a "#")
//   "?"  any one character, "#" one digit, "\" makes the next one literal.
// Letter case counts. Wildcards never cover the query mark, the first "?" of
// the text, so a pattern about paths cannot be met by query text; only a
// literal "\?" in the pattern, or a "*" that ends it, reaches into the query.
// Returns 1 on match, 0 otherwise (also for a missing pattern or text).
int pattern_match(const char* pattern, const char* text);

// The entry-point rule: pattern_match.
int matches_pattern(const char* text, const char* pattern);

// The unprotected-directory rule: a wildcard match, or the text lies under the
// directory named by the pattern: it begins with the pattern and the next
// character of the text is "/", "?" or the end (or the pattern ends in "/").
int matches_pattern_or_prefix(const char* text, const char* pattern);

// ---- Paths ----

// The learned-data file path: program directory, then "<instance>/" unless the
// instance is the default one ("VL", any case), then "sbm/" and the file name.
// New buffer (CVBuffer_delete it), or none.
CVBuffer* buffer_with_prefix(const char* fileName);

// Appends program directory, folder and "/" (backslashes of the folder become
// slashes), then the file name; the install folder's folder when the program
// directory has none (see InstallLayout.h). The file name must be a plain name: one
// holding "/" or "\", or being "." or "..", is refused. The buffer or none.
CVBuffer* page_file_path(CVBuffer* buffer, const char* folder, const char* file);

// ---- Decoding ----

// Decodes %XX escapes and "+" (a blank) in place. A decoded "%" or "+" is
// written as "|%" or "|+", and a "|" protects a following "%" or "+", so that
// decoding twice changes nothing more. An escape that is not "%" plus two hex
// digits stays as it stands; when the characters decoded after such a "%"
// make it an escape after all, it gets the same mark ("%%341" gives "|%41").
// "%00" also stays literal and makes the result 0: the caller treats the text
// as a violation.
// Counted form: decodes *length bytes (NULs in the data are ordinary bytes),
// updates *length; the text is NUL-terminated when it shrank. 1, or 0 as above
// (or for a missing argument).
int url_decode_n(char* text, size_t* length);
// String form: 1, or 0 for an escaped NUL.
int url_decode_string(std::string& text);
// The value of a Content-Type's charset parameter (quotes removed, blanks
// around it dropped), or empty when it has none.
std::string_view VLCommon_charsetParam(std::string_view contentType);

// Whether text is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool VLCommon_isUTF8(const char* text, size_t length);
// Text form: the text, or none when it held "%00" (or was missing).
char* url_decode(char* text);
// Decoded as web servers decode form data and query text, without the marks
// above: "%XX" is that byte (NUL included), any other "%" stays as sent, and
// "+" is a blank when plusIsBlank.
std::string VLCommon_percentDecoded(std::string_view text, bool plusIsBlank);

// Replaces HTML character references in place: "&#N;", "&#xH;" and the named
// ones (the XML five, nbsp and the Latin-1 names) become the character, in
// UTF-8. Anything else, such as an unknown name or "Q&A;", stays literal, as
// does a reference to NUL, a surrogate or a value past U+10FFFF. Returns text.
char* decode_entities(char* text);
// The same as a new text; a NUL in text stays, and ends no reference.
std::string VLCommon_referencesDecoded(std::string_view text);

// The bytes a URL reader drops, one definition for what a page writes and
// what a request carried: C0 controls and the space at a URL's ends, and
// tabs and line breaks anywhere in it.
inline bool VLCommon_urlEdgeByte(char c) { return static_cast<unsigned char>(c) <= 0x20; }
inline bool VLCommon_urlInnerByte(char c) { return c == '\t' || c == '\n' || c == '\r'; }
// text without the bytes a URL reader drops at its ends.
std::string_view VLCommon_urlTrimmed(std::string_view text);

// The value of the (at most) two characters after an optional "%", read as a
// hexadecimal number; reading stops at the first non-hex character.
int hex_pair(const char* text);

// The integer after the first "-", or 0 when there is none.
long number_after_dash(const char* text);

// The text after the first "URL=", else after the first "url=", else none.
const char* find_refresh_url(const char* text);

// The method code of a method name (any letter case).
int method_kind(const char* method);

// 1 when the text holds a "?".
int has_query(const char* text);

// Lowers every ASCII letter in place; returns text.
char* to_lower(char* text);

// "True" or "False".
const char* bool_text(int flag);

// The console-page escape of one character into out (at least 8 bytes).
char* html_escape_char(int c, char* out);
