// A small DOM over pugixml: what the management console does with an XML
// settings file. Load with a parse-error reason and position, select nodes
// by XPath, read and replace texts, create, append and replace elements,
// and save the whole document atomically (AtomicFile_write, so the engine's
// writer and the console take turns on the same lock).
//
// A document loads only when the engine's own reader (expat) finds it
// well-formed too, so the console opens no settings file the engine would
// refuse to start with.
//
// Loading keeps comments, the XML declaration, processing instructions and
// the document type, and an element's text even when it is only blanks;
// the white space between elements is layout, not part of the DOM. A save
// writes the text the document was read from, changed only where the
// document changed (XMLDocumentLayout.h), so a person's or the engine's
// layout survives; a document that was not read from a text (or not from
// UTF-8 or ISO-8859-1) is written indented with tabs. Element names compare
// exactly.
//
// Control characters other than TAB, LF and CR cannot be written in XML
// 1.0 at all; setText and setAttribute leave them out, so a saved document
// always parses again.
//
// An XMLNode is a handle into its document: cheap to copy, valid while the
// node is in the document and the document lives. A null handle answers
// every read with nothing and ignores every change.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "XMLDocumentLayout.h"

class XMLNode {
public:
    XMLNode() = default;
    explicit XMLNode(pugi::xml_node n) : node_(n) {}

    bool isNull() const { return !node_; }
    explicit operator bool() const { return !isNull(); }
    bool operator==(const XMLNode& o) const { return node_ == o.node_; }
    bool isElement() const { return node_.type() == pugi::node_element; }

    std::string name() const { return node_.name(); }
    XMLNode parent() const { return XMLNode(node_.parent()); }

    // The text content: every text and CDATA piece below the node, in
    // document order ("" for none).
    std::string text() const;
    // Replaces everything below the node (comments included) by one text;
    // a node that holds just that text already is left as it is.
    void setText(std::string_view text);

    // Child elements, in document order: all of them, or those named name.
    std::vector<XMLNode> childElements() const;
    std::vector<XMLNode> childElements(std::string_view name) const;
    XMLNode firstChildElement(std::string_view name) const;
    XMLNode lastChild() const { return XMLNode(node_.last_child()); }
    XMLNode nextSibling() const { return XMLNode(node_.next_sibling()); }

    // Adding an element child to an element that holds only white space
    // drops that white space: it was the element's layout, and a parser
    // would not read it back beside an element.
    //
    // A new empty element as the last child; null when this is no element
    // or document.
    XMLNode appendElement(std::string_view name);
    // A new empty element before child before (as the last child when
    // before is null); null when before is no child of this node.
    XMLNode insertElementBefore(std::string_view name, const XMLNode& before);
    // A new empty element named name in this node's place (same parent, same
    // position); this node's content leaves the document, and this handle
    // must not be used afterwards. Null when there is no parent.
    XMLNode replaceWithElement(std::string_view name);
    // A copy of source (from any document) with everything below it, as the
    // last child, or in this node's place (this handle must not be used
    // afterwards). Null when this node cannot hold it. The replacement
    // reuses the nodes that equal the copy's, so what did not change keeps
    // its place in the text.
    XMLNode appendCopy(const XMLNode& source);
    XMLNode replaceWithCopy(const XMLNode& source);
    // Takes the child out of the document with everything below it.
    void removeChild(XMLNode child);

    // Attributes. attribute gives "" for a missing one.
    bool hasAttribute(std::string_view name) const;
    std::string attribute(std::string_view name) const;
    void setAttribute(std::string_view name, std::string_view value);
    std::vector<std::pair<std::string, std::string>> attributes() const;

    // XPath relative to this node. A malformed expression selects nothing.
    std::vector<XMLNode> selectNodes(const char* xpath) const;
    XMLNode selectSingleNode(const char* xpath) const;

    pugi::xml_node raw() const { return node_; }

private:
    pugi::xml_node node_;
};

// Why a load failed: the parser's reason and, for a parse error, the line
// and column (counting from 1) where it stopped; 0 when it has no position.
struct XMLParseError {
    std::string reason;
    int line = 0;
    int column = 0;
    // "reason" or "reason (line L, column C)".
    std::string text() const;
};

class XMLDocument {
public:
    XMLDocument() = default;
    XMLDocument(const XMLDocument&) = delete;
    XMLDocument& operator=(const XMLDocument&) = delete;

    // Replaces the document by the file's content. False on failure, with
    // parseError() telling why; the document is then empty.
    bool load(const std::string& path);
    bool loadText(std::string_view text);
    const XMLParseError& parseError() const { return error_; }

    // The root element (null when the document has none).
    XMLNode documentElement() const { return XMLNode(doc_.document_element()); }
    XMLNode node() const { return XMLNode(doc_); }

    // The document as it would be saved.
    std::string toText() const;
    // Writes the document over the file at path (AtomicFile_write). 0, or
    // the errno of the failing step.
    int save(const std::string& path) const;

private:
    bool finishLoad(const pugi::xml_parse_result& r, std::string_view source);

    pugi::xml_document doc_;
    // The text it was read from, which a save follows.
    XMLDocumentLayout layout_;
    XMLParseError error_;
    // How the parser read the loaded document; a save writes it so again.
    pugi::xml_encoding encoding_ = pugi::encoding_auto;
};
