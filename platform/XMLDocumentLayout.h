// The text a document was read from, mapped onto its nodes, so that a save
// writes that text back byte for byte wherever the document is unchanged:
// white space between elements, blank lines, comments, the quoting and order
// of attributes, character references, line ends. Only what changed is
// written anew:
//
// - a changed value is written in place, escaped (& < > " and TAB, LF, CR as
//   references), the element's own tags as they were;
// - a new element goes on a line of its own, indented like its sibling
//   elements (or one step deeper than its parent when it has none), in the
//   file's line ends; an element holding only text stays on one line;
// - a removed node takes the white space before it along, so removing an
//   item removes its line;
// - a list emptied of its items keeps the line break before its end tag.
//
// A node is unchanged when its type, name, value, attributes and children
// are those it was read with (its children unchanged in turn), so whatever
// way a change was made, an equal node writes its text as read.
//
// write() gives the text; matches() tells whether a text reads back as the
// document, which XMLDocument checks before it trusts the text.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

class XMLDocumentLayout {
public:
    XMLDocumentLayout();
    ~XMLDocumentLayout();
    XMLDocumentLayout(const XMLDocumentLayout&) = delete;
    XMLDocumentLayout& operator=(const XMLDocumentLayout&) = delete;

    // Maps text, the UTF-8 text doc was parsed from (a byte-order mark
    // included), onto doc's nodes. False when the text does not match the
    // document; the layout is then empty.
    bool read(const pugi::xml_document& doc, std::string_view text);
    void clear();
    bool empty() const;

    // The document in this layout. utf8Declaration: the XML declaration is
    // written anew, saying UTF-8 (and made when the document has none).
    std::string write(const pugi::xml_document& doc, bool utf8Declaration) const;

    // Whether text, parsed as UTF-8 with the parse options given, gives doc
    // again (the declaration's attributes aside when utf8Declaration). An
    // element doc holds empty may read back holding white space with a line
    // break: the layout of an emptied list.
    static bool matches(const pugi::xml_document& doc, std::string_view text, unsigned parseOptions,
                        bool utf8Declaration);

    // Where each node's text lies (opaque outside the module).
    struct Map;

private:
    std::unique_ptr<Map> map_;
};
