/*
 * Binds a path list to its container element, reads its entries, and rebuilds the item elements
 * from them on apply.
 */
#include "PathListObj.h"

#include "XMLProcedures.h"

void PathListObj::init(const XMLNode& rootDoc) {
    EnsureChildElement(rootDoc, item_);
    entries = ReadListItems(rootDoc, item_);
    // Kept so that apply rebuilds the same container.
    base_ = rootDoc;
}

void PathListObj::apply() { RebuildList(base_, item_, entries); }

void PathListObj::removeEntry(const std::string& entry) { List_remove(entries, entry); }

void PathListObj::addEntry(const std::string& entry) { List_add(entries, entry, prefix_); }
