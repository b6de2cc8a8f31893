// The console's pages: the frame every page shares, the statistics and
// properties pages built here, and the edit pages filled from the template
// files of the program's "html" folder. Pages only read the properties and
// the statistics. Every text taken from the settings is HTML-escaped.
#pragma once
#include <string>
#include <utility>
#include <vector>

struct VLProperties;
struct VLStats;
struct VLAdminPostedForm;

// The nine edit pages, in the order of the navigation.
extern const char* const VLADMIN_PAGES[9];

// The page's canonical name when name is one of the nine (any letter case),
// else none.
const char* VLAdmin_pageName(const char* name);

// text with & < > " ' replaced by references; none gives "".
std::string VLAdmin_htmlEscape(const char* text);

// Appends one template line with its placeholder filled (a list code turns
// the whole line into the list's options). 1, or 0 when a list could not be
// copied.
int VLAdminThread_replace_placeholders(const VLProperties* p, const std::string& line, std::string& out);
// Fills a whole template: lines holding the tags the frame supplies (html,
// head, body, title, style) are dropped, the others filled and kept with
// their line ends, and shown as posted when posted is given. 1, or 0 as
// above.
int VLAdmin_fillTemplate(const VLProperties* p, const std::string& text, std::string& out,
                         const VLAdminPostedForm* posted = nullptr);

// Page frame: head, banner and, with nav, the navigation links; then a
// notice (none, or a text shown as an error when error is set).
void VLAdminThread_page_header(std::string& out, const char* title, bool nav, const std::string& notice = "",
                               bool error = false);
void VLAdminThread_page_footer(std::string& out);

// A post that was refused, shown again: the fields as posted and the names
// of those that failed. The edit page then shows the person's input in
// place of the settings and marks the failed fields.
struct VLAdminPostedForm {
    const std::vector<std::pair<std::string, std::string>>* fields = nullptr;
    std::vector<std::string> refused;
};

// Rewrites the form controls of one filled template line to show posted:
// text fields take the posted text, radio buttons and check boxes the posted
// choice, and refused fields are marked.
void VLAdmin_showPosted(std::string& line, const VLAdminPostedForm& posted);

// Whole pages into out. The edit page gives 0 when the page name is not one
// of the nine or its template cannot be read (the caller answers not found).
void VLAdminThread_show_stats(std::string& out, const VLStats* stats, const std::string& notice = "",
                              bool error = false);
int VLAdminThread_show_properties(std::string& out, const VLProperties* p);
int VLAdminThread_html(std::string& out, const VLProperties* p, const char* page, const std::string& notice = "",
                       bool error = false, const VLAdminPostedForm* posted = nullptr);
void VLAdminThread_log_in(std::string& out, const std::string& notice = "");
void VLAdminThread_change_password(std::string& out, const std::string& notice = "");
// The not-found page, in the console's frame with a way back (the
// navigation when logged in, else the log-in page).
void VLAdminThread_not_found(std::string& out, bool loggedIn);

// The content type of an image by its first bytes (JPEG, GIF, PNG, SVG),
// or none for anything else.
const char* VLAdmin_imageType(const std::string& bytes);
