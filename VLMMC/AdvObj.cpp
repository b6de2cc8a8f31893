/*
 * Gives the advanced section its own read and write of the http-methods element's http-method
 * entries, and adds or removes one entry by its text.
 */
#include "AdvObj.h"

#include "XMLProcedures.h"

// The methods are a list: by hand.
void AdvObj::readOwn(const XMLNode& r) { HTTPMethods = ReadList(r, "http-methods", "http-method"); }
void AdvObj::writeOwn() { WriteList(base_, "http-methods", "http-method", HTTPMethods); }

void AdvObj::removeHTTPMethod(const std::string& entry) { List_remove(HTTPMethods, entry); }
void AdvObj::addHTTPMethod(const std::string& entry) { List_add(HTTPMethods, entry, "HTTP Method "); }
