// The XML procedures every section uses. Element names are matched
// without regard to ASCII letter case, as the engine reads them, so a
// hand-written <Enable> is the same setting as <enable> and is never
// doubled by a second element.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "XMLDocument.h"

// The node's first child element named name; null for none.
XMLNode ChildElement(const XMLNode& node, std::string_view name);
// Every child element named name, in document order.
std::vector<XMLNode> ChildElements(const XMLNode& node, std::string_view name);

// The text of the node's first child element named name; "" when missing.
std::string GetNodeText(const XMLNode& node, std::string_view name);
// EnsureChildElement, then the first child element named name holds text
// alone. Throws the no-object error on a null node.
void SetNodeText(const XMLNode& node, std::string_view name, std::string_view text);
// Appends an empty element named name as the node's last child when the
// node has no child element of that name. Throws on a null node.
void EnsureChildElement(const XMLNode& node, std::string_view name);

// The non-empty texts of the container's items named item, unchanged, in
// document order.
std::vector<std::string> ReadListItems(const XMLNode& container, std::string_view item);

// Makes the container's items hold the texts, in order, changing only what
// changed: a list whose non-empty items already hold the texts is left as
// it is; otherwise items whose text survives in order stay where they are
// with their attributes (start-page, image-dir), every other text gets a
// new item in its place, with the attributes of an old item of that text
// when there was one, and the remaining items (empty ones included) go.
// Comments and other children of the container stay, and so does the
// container itself. Throws the no-object error when container is null.
void RebuildList(XMLNode& container, std::string_view item, const std::vector<std::string>& texts);

// A list kept in a container below base: ReadList ensures the container and
// gives its non-empty items; WriteList rebuilds it (ensuring it first).
std::vector<std::string> ReadList(const XMLNode& base, std::string_view container, std::string_view item);
void WriteList(const XMLNode& base, std::string_view container, std::string_view item,
               const std::vector<std::string>& texts);

// The list operations of the sections. Remove takes out the first text
// equal to text (case-sensitive); add appends text unless it is there
// already, in which case it shows "<prefix><text> is already in the list"
// under the application's title and changes nothing.
void List_remove(std::vector<std::string>& list, const std::string& text);
void List_add(std::vector<std::string>& list, const std::string& text, std::string_view prefix);
