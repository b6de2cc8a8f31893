/*
 * Records where each node of a parsed pugixml document lay in its source text, so a save can copy
 * every unchanged node byte for byte and write only the changed ones anew. read strips a UTF-8
 * byte-order mark, takes the newline style from the first line break, and runs Reader, which walks
 * the text alongside the tree and stores one NodeSource per node, keyed by pugixml's internal node
 * pointer; any disagreement between text and tree makes read fail and leaves the layout empty.
 * write runs Writer over the current tree: a node equal to its record is copied from the text, and
 * any other is rebuilt, taking white space and indentation from the nodes read around it. matches
 * parses a written text again and compares trees, so a caller can tell whether that text may be
 * saved.
 */
#include "XMLDocumentLayout.h"

#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;
using NodeKey = const pugi::xml_node_struct*;

// Records follow the node object, not its place in the tree, so a node added after reading has no
// record even where an old node stood.
NodeKey key(pugi::xml_node n) { return n.internal_object(); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_space(std::string_view s) {
    for (char c : s)
        if (!is_space(c)) return false;
    return true;
}

bool is_text(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

Attributes attributes_of(pugi::xml_node n) {
    Attributes out;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) out.emplace_back(a.name(), a.value());
    return out;
}

// Order counts: the same attributes in another order make the tag differ, and so does a missing or
// an extra one.
bool same_attributes(pugi::xml_node n, const Attributes& read) {
    size_t i = 0;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute(), ++i)
        if (i >= read.size() || read[i].first != a.name() || read[i].second != a.value()) return false;
    return i == read.size();
}

// What follows the last line break of white space ("" without one).
std::string_view after_last_break(std::string_view s) {
    // Example: "\n\t\t" gives "\t\t"; "  " with no line break gives "".
    size_t nl = s.rfind('\n');
    return nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
}

// Escapes a value for an element's text or a quoted attribute: the markup
// characters, and the white space a parser would fold or drop, as
// references. Control characters cannot be written otherwise.
void escape(std::string& out, std::string_view value) {
    // Every control byte below 0x20, TAB, LF and CR included, becomes a decimal reference, so a CR
    // is written "&#13;" and a TAB "&#9;". The apostrophe is left as it is because
    // write_attributes always quotes values with double quotes.
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "&#";
                    out += std::to_string(static_cast<unsigned char>(c));
                    out += ';';
                } else {
                    out += c;
                }
        }
    }
}

// Attributes written anew go in the node's current order, each after one space and inside double
// quotes.
void write_attributes(std::string& out, pugi::xml_node n) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        escape(out, a.value());
        out += '"';
    }
}

}  // namespace

// One node as read: what it held then, and where its text lies.
struct NodeSource {
    pugi::xml_node_type type = pugi::node_null;
    std::string name;
    std::string value;
    Attributes attributes;
    // Keys of the children in order as read; Writer::unchanged compares them one by one with the
    // current children.
    std::vector<NodeKey> children;
    NodeKey parent = nullptr;
    // The white space before the node starts at gap; the node is
    // [begin, end). An element's start tag ends at startEnd and its end tag
    // starts at endBegin; the white space after its last child starts at
    // tail. A self-closed element has startEnd == endBegin == end.
    size_t gap = 0;
    size_t begin = 0;
    size_t startEnd = 0;
    size_t tail = 0;
    size_t endBegin = 0;
    size_t end = 0;
    bool selfClosed = false;
    // Decides in Writer::children whether the white space before the end tag, as read, is written
    // again.
    bool heldMarkup = false;  // it had a child that is no text
    std::string indent;       // the white space that starts its line
};

struct XMLDocumentLayout::Map {
    std::string text;  // without the byte-order mark
    std::string head;  // the byte-order mark
    std::unordered_map<NodeKey, NodeSource> nodes;
    std::string newline = "\n";
    // Learned once, from the first element that qualifies in learn_step; while it stays empty,
    // Writer indents new nodes by one tab.
    std::string step;  // one level of indentation

    const NodeSource* find(pugi::xml_node n) const {
        auto it = nodes.find(key(n));
        return it == nodes.end() ? nullptr : &it->second;
    }
    // Offsets count in text, after the byte-order mark.
    std::string_view span(size_t from, size_t to) const { return std::string_view(text).substr(from, to - from); }
};

namespace {

// Walks the text along the document's nodes, recording where each lies.
class Reader {
public:
    explicit Reader(XMLDocumentLayout::Map& map) : m_(map), s_(map.text) {}

    // The document's record has no parent, and its content runs to the end of the text rather than
    // to an end tag.
    bool document(pugi::xml_node doc) {
        NodeSource& d = record(doc, pugi::xml_node());
        size_t pos = 0;
        return content(doc, d, pos, true);
    }

private:
    bool starts(size_t pos, const char* prefix) const { return s_.compare(pos, strlen(prefix), prefix) == 0; }

    // The end of a construct closed by terminator, or npos.
    size_t closed_by(size_t from, const char* terminator) const {
        // The result is the offset just past the terminator, so the construct occupies [start,
        // result).
        size_t at = s_.find(terminator, from);
        return at == std::string_view::npos ? at : at + strlen(terminator);
    }

    // The end of a document type declaration, found as the parser finds
    // it: every "<!" opens a group that a ">" closes (sections "<![" end at
    // "]]>"); quoted texts, comments and processing instructions are
    // skipped whole; the first ">" outside any group ends it.
    size_t doctype_end(size_t pos) const {
        // Scanning starts past "<!DOCTYPE" (9 bytes). Example: in <!DOCTYPE a [<!ENTITY x "y>">]>,
        // the quoted "y>" is skipped whole, <!ENTITY raises depth to 1, its ">" lowers it to 0,
        // "]" is passed over, and the last ">" ends the declaration.
        const size_t npos = std::string_view::npos;
        int depth = 0;
        for (size_t i = pos + 9; i < s_.size();) {
            if (starts(i, "<![")) {
                int nested = 0;
                for (i += 3;; ) {
                    if (i >= s_.size()) return npos;
                    if (starts(i, "<![")) {
                        ++nested;
                        i += 3;
                    } else if (starts(i, "]]>")) {
                        i += 3;
                        // Only the "]]>" that matches the outermost "<![" leaves the section;
                        // inner ones just lower the count.
                        if (nested-- == 0) break;
                    } else {
                        ++i;
                    }
                }
            } else if (starts(i, "<!--")) {
                i = closed_by(i + 4, "-->");
                if (i == npos) return npos;
            } else if (starts(i, "<!")) {
                ++depth;
                i += 2;
            } else if (starts(i, "<?")) {
                i = closed_by(i + 2, "?>");
                if (i == npos) return npos;
            } else if (s_[i] == '"' || s_[i] == '\'') {
                i = s_.find(s_[i], i + 1);
                if (i == npos) return npos;
                ++i;
            } else if (s_[i] == '<') {
                // A "<" that opens no known construct means the text is not the declaration this
                // scan expects, so reading fails.
                return npos;  // no tag can stand here
            } else if (s_[i] == '>') {
                if (depth == 0) return i + 1;
                --depth;
                ++i;
            } else {
                ++i;
            }
        }
        return npos;
    }

    std::string indent_at(size_t pos) const {
        // The indent is the run of spaces and tabs that starts the line holding pos, not pos's
        // column. Example: in "\t<a><b/>" the indent at "<b" is "\t". Position 0 gives "".
        size_t line = s_.rfind('\n', pos == 0 ? 0 : pos - 1);
        line = (line == std::string_view::npos || pos == 0) ? 0 : line + 1;
        size_t i = line;
        while (i < pos && (s_[i] == ' ' || s_[i] == '\t')) ++i;
        return std::string(s_.substr(line, i - line));
    }

    NodeSource& record(pugi::xml_node n, pugi::xml_node parent) {
        // The entry is created here on first sight; each node is recorded only once, so its
        // children list is never filled twice.
        NodeSource& r = m_.nodes[key(n)];
        r.type = n.type();
        r.name = n.name();
        r.value = n.value();
        r.attributes = attributes_of(n);
        r.parent = parent ? key(parent) : nullptr;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            r.children.push_back(key(c));
            // Elements, comments and processing instructions all count as markup; only text and
            // CDATA do not.
            if (!is_text(c)) r.heldMarkup = true;
        }
        return r;
    }

    // An element's start tag at pos: its name must be the node's. Sets
    // startEnd (and end when self-closed).
    bool start_tag(pugi::xml_node n, NodeSource& r, size_t pos) const {
        // Only the name is checked against the node. Attributes are stepped over by their shape
        // alone (name, "=", quoted value), since the parser has already read their values.
        size_t i = pos + 1;
        size_t nameEnd = i;
        while (nameEnd < s_.size() && !is_space(s_[nameEnd]) && s_[nameEnd] != '>' && s_[nameEnd] != '/') ++nameEnd;
        if (s_.substr(i, nameEnd - i) != n.name()) return false;
        i = nameEnd;
        for (;;) {
            while (i < s_.size() && is_space(s_[i])) ++i;
            if (i >= s_.size()) return false;
            if (s_[i] == '>') {
                r.startEnd = i + 1;
                return true;
            }
            if (s_[i] == '/') {
                if (i + 1 >= s_.size() || s_[i + 1] != '>') return false;
                // A self-closed element's offsets all meet just past "/>", so its whole span is
                // its start tag.
                r.startEnd = r.endBegin = r.tail = r.end = i + 2;
                r.selfClosed = true;
                return true;
            }
            while (i < s_.size() && s_[i] != '=' && !is_space(s_[i]) && s_[i] != '>' && s_[i] != '/') ++i;
            while (i < s_.size() && is_space(s_[i])) ++i;
            if (i >= s_.size() || s_[i] != '=') return false;
            ++i;
            while (i < s_.size() && is_space(s_[i])) ++i;
            if (i >= s_.size() || (s_[i] != '"' && s_[i] != '\'')) return false;
            size_t close = s_.find(s_[i], i + 1);
            if (close == std::string_view::npos) return false;
            i = close + 1;
        }
    }

    // The children of parent from pos to its end tag (to the end of the
    // text for the document), white space between them included.
    bool content(pugi::xml_node parent, NodeSource& p, size_t& pos, bool document) {
        // gap marks where the white space before the next child starts: at pos at first, then at
        // the end of each child read.
        pugi::xml_node child = parent.first_child();
        size_t gap = pos;
        for (;;) {
            if (pos >= s_.size()) {
                if (!document || child) return false;
                p.tail = gap;
                p.endBegin = p.end = pos;
                return true;
            }
            if (s_[pos] != '<') {
                size_t runEnd = s_.find('<', pos);
                if (runEnd == std::string_view::npos) runEnd = s_.size();
                // Within an element, a run of characters belongs to the current child when that
                // child is text. Otherwise the run must be white space between nodes, which the
                // parser kept as no node. At document level any run is passed over.
                if (!document && child && child.type() == pugi::node_pcdata) {
                    NodeSource& r = record(child, parent);
                    // A text node has no white space of its own before it: gap equals begin.
                    r.gap = r.begin = pos;
                    r.startEnd = r.tail = r.endBegin = r.end = runEnd;
                    child = child.next_sibling();
                    gap = runEnd;
                } else if (!document && !all_space(s_.substr(pos, runEnd - pos))) {
                    return false;  // (the parser passes over text outside the root)
                }
                pos = runEnd;
                continue;
            }
            // An end tag is accepted only below the root and after every child has been matched,
            // and its name, trimmed of trailing white space, must be the parent's. tail then marks
            // the white space after the last child.
            if (starts(pos, "</")) {
                if (document || child) return false;
                size_t close = s_.find('>', pos);
                if (close == std::string_view::npos) return false;
                std::string_view name = s_.substr(pos + 2, close - pos - 2);
                while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
                if (name != parent.name()) return false;
                p.tail = gap;
                p.endBegin = pos;
                p.end = pos = close + 1;
                return true;
            }
            // Markup with no node left to match means the text and the tree disagree.
            if (!child) return false;
            NodeSource& r = record(child, parent);
            r.gap = gap;
            r.begin = pos;
            r.indent = indent_at(pos);
            size_t end;
            pugi::xml_node_type type = child.type();
            if (starts(pos, "<!--")) {
                if (type != pugi::node_comment) return false;
                end = closed_by(pos + 4, "-->");
            } else if (starts(pos, "<![CDATA[")) {
                if (type != pugi::node_cdata) return false;
                end = closed_by(pos + 9, "]]>");
            } else if (starts(pos, "<!DOCTYPE")) {
                if (type != pugi::node_doctype) return false;
                end = doctype_end(pos);
            } else if (starts(pos, "<?")) {
                if (type != pugi::node_pi && type != pugi::node_declaration) return false;
                end = closed_by(pos + 2, "?>");
            } else {
                if (type != pugi::node_element || !start_tag(child, r, pos)) return false;
                if (!r.selfClosed) {
                    size_t inner = r.startEnd;
                    if (!content(child, r, inner, false)) return false;
                }
                end = r.end;
                // Called after the child's content has been read, and only for elements.
                learn_step(r, p, document);
            }
            // npos here means an unterminated comment, CDATA, processing instruction or document
            // type.
            if (end == std::string_view::npos) return false;
            // For nodes other than elements the inner offsets collapse to end, so [begin, end) is
            // the whole construct.
            if (type != pugi::node_element) r.startEnd = r.tail = r.endBegin = r.end = end;
            child = child.next_sibling();
            gap = pos = end;
        }
    }

    // One level of indentation: how much deeper than its parent the first
    // element on a line of its own stands.
    void learn_step(const NodeSource& r, const NodeSource& parent, bool document) {
        // Example: a parent indented "\t" whose child starts a new line indented "\t\t" teaches a
        // step of "\t". A child on the same line as the white space before it teaches nothing, nor
        // does one whose indent does not extend its parent's.
        if (!m_.step.empty() || document) return;
        if (s_.substr(r.gap, r.begin - r.gap).find('\n') == std::string_view::npos) return;
        if (r.indent.size() > parent.indent.size() && r.indent.compare(0, parent.indent.size(), parent.indent) == 0)
            m_.step = r.indent.substr(parent.indent.size());
    }

    XMLDocumentLayout::Map& m_;
    std::string_view s_;
};

// Writes a document: the text as read for every unchanged node, the rest
// anew in the same layout.
class Writer {
public:
    // With utf8Declaration every declaration is written anew with encoding UTF-8, and one is added
    // when the document has none.
    Writer(const XMLDocumentLayout::Map& map, bool utf8Declaration) : m_(map), utf8Declaration_(utf8Declaration) {}

    std::string document(const pugi::xml_document& doc) {
        out_ = m_.head;
        const NodeSource* d = m_.find(doc);
        bool first = true;
        // The added declaration comes first; first is then cleared, so the next node goes on a new
        // line.
        if (utf8Declaration_ && !has_declaration(doc)) {
            declaration(pugi::xml_node());
            first = false;
        }
        for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
            const NodeSource* r = m_.find(c);
            // A top-level node read at this level keeps the white space before it and its indent.
            // A new one gets a newline, unless it is the first node, and no indent.
            if (r && d && r->parent == key(doc))
                out_ += m_.span(r->gap, r->begin);
            else if (!first)
                out_ += m_.newline;
            node(c, r && d && r->parent == key(doc) ? r->indent : std::string());
            first = false;
        }
        // Whatever followed the last top-level node as read, or one newline when the document
        // itself was not read.
        if (d)
            out_ += m_.span(d->tail, d->end);
        else
            out_ += m_.newline;
        return std::move(out_);
    }

private:
    static bool has_declaration(const pugi::xml_document& doc) {
        for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_declaration) return true;
        return false;
    }

    // A node is unchanged when its record matches its type, name, value and attributes, and its
    // children are the very nodes read, in the same order, each unchanged in turn. A declaration
    // being rewritten as UTF-8 always counts as changed. The memo keeps this recursive check from
    // being repeated at every level of node().
    bool unchanged(pugi::xml_node n) {
        auto memo = unchanged_.find(key(n));
        if (memo != unchanged_.end()) return memo->second;
        bool same = false;
        if (const NodeSource* r = m_.find(n)) {
            same = r->type == n.type() && r->name == n.name() && r->value == n.value() &&
                   same_attributes(n, r->attributes) &&
                   !(utf8Declaration_ && n.type() == pugi::node_declaration);
            size_t i = 0;
            for (pugi::xml_node c = n.first_child(); same && c; c = c.next_sibling(), ++i)
                same = i < r->children.size() && r->children[i] == key(c) && unchanged(c);
            same = same && i == r->children.size();
        }
        unchanged_[key(n)] = same;
        return same;
    }

    void declaration(pugi::xml_node old) {
        // old may be a null handle; in pugixml its attributes are then empty, so the version
        // becomes "1.0" and no standalone is written.
        const char* version = old.attribute("version").value();
        out_ += "<?xml version=\"";
        escape(out_, *version ? version : "1.0");
        out_ += "\" encoding=\"UTF-8\"";
        if (pugi::xml_attribute standalone = old.attribute("standalone")) {
            out_ += " standalone=\"";
            escape(out_, standalone.value());
            out_ += '"';
        }
        out_ += "?>";
    }

    // The node itself, its own white space before it aside; indent: the
    // white space its line starts with.
    void node(pugi::xml_node n, const std::string& indent) {
        if (unchanged(n)) {
            const NodeSource* r = m_.find(n);
            // The whole text as read: start tag, children and end tag, or the whole construct.
            out_ += m_.span(r->begin, r->end);
            return;
        }
        switch (n.type()) {
            case pugi::node_pcdata: escape(out_, n.value()); return;
            case pugi::node_cdata: {
                out_ += "<![CDATA[";
                std::string_view v = n.value();
                // A "]]>" inside the value splits the section. Example: "a]]>b" becomes
                // <![CDATA[a]]]]><![CDATA[>b]]>.
                for (size_t at; (at = v.find("]]>")) != std::string_view::npos; v.remove_prefix(at + 2)) {
                    out_.append(v.substr(0, at + 2));
                    out_ += "]]><![CDATA[";
                }
                out_.append(v);
                out_ += "]]>";
                return;
            }
            case pugi::node_comment:
                out_ += "<!--";
                out_ += n.value();
                out_ += "-->";
                return;
            case pugi::node_pi:
                out_ += "<?";
                out_ += n.name();
                if (*n.value()) {
                    out_ += ' ';
                    out_ += n.value();
                }
                out_ += "?>";
                return;
            case pugi::node_declaration:
                if (utf8Declaration_) {
                    declaration(n);
                } else {
                    out_ += "<?";
                    out_ += n.name();
                    write_attributes(out_, n);
                    out_ += "?>";
                }
                return;
            case pugi::node_doctype:
                out_ += "<!DOCTYPE ";
                out_ += n.value();
                out_ += '>';
                return;
            case pugi::node_element: element(n, indent); return;
            default: return;
        }
    }

    void element(pugi::xml_node n, const std::string& indent) {
        const NodeSource* r = m_.find(n);
        bool sameTag = r && r->name == n.name() && same_attributes(n, r->attributes);
        // An element self-closed when read and empty now stays self-closed. It is copied as read
        // when its name and attributes are unchanged.
        if (!n.first_child() && r && r->selfClosed) {
            // It stays self-closed.
            if (sameTag) {
                out_ += m_.span(r->begin, r->end);
            } else {
                out_ += '<';
                out_ += n.name();
                write_attributes(out_, n);
                out_ += "/>";
            }
            return;
        }
        // An unchanged start tag is copied as read.
        if (sameTag && !r->selfClosed) {
            out_ += m_.span(r->begin, r->startEnd);
        } else if (sameTag) {
            // A self-closed tag that now has children loses its "/>" and any blanks before it.
            // Example: <a x="1" /> becomes <a x="1">.
            std::string_view tag = m_.span(r->begin, r->end - 2);
            while (!tag.empty() && is_space(tag.back())) tag.remove_suffix(1);
            out_.append(tag);
            out_ += '>';
        } else {
            out_ += '<';
            out_ += n.name();
            write_attributes(out_, n);
            out_ += '>';
        }
        // A read element gives its children its own indent as read; a new one uses the indent it
        // was placed with.
        children(n, r, r ? r->indent : indent);
        // The end tag as read is reused only when the name is unchanged and there was one.
        if (r && !r->selfClosed && r->name == n.name()) {
            out_ += m_.span(r->endBegin, r->end);
        } else {
            out_ += "</";
            out_ += n.name();
            out_ += '>';
        }
    }

    // The white space before child c of element e, and the indentation of
    // the line it puts c on.
    std::string gap(pugi::xml_node e, pugi::xml_node c, const std::string& indent, std::string& childIndent) const {
        // A child read under this same element keeps its own white space and indent.
        const NodeSource* r = m_.find(c);
        if (r && r->parent == key(e)) {
            childIndent = r->indent;
            return std::string(m_.span(r->gap, r->begin));
        }
        // A node new here stands like the nearest element that was read
        // here: before it, else after it.
        const NodeSource* like = nullptr;
        for (pugi::xml_node s = c.previous_sibling(); s && !like; s = s.previous_sibling())
            if (s.type() == pugi::node_element && (r = m_.find(s)) && r->parent == key(e)) like = r;
        for (pugi::xml_node s = c.next_sibling(); s && !like; s = s.next_sibling())
            if (s.type() == pugi::node_element && (r = m_.find(s)) && r->parent == key(e)) like = r;
        // Without a line break, the neighbour's gap is copied, keeping the node on the same line.
        // With one, only the last line is used: before a neighbour gapped "\n\n\t\t", a new node
        // gets newline plus "\t\t".
        if (like) {
            std::string_view g = m_.span(like->gap, like->begin);
            if (g.find('\n') == std::string_view::npos) {
                childIndent = like->indent;
                return std::string(g);
            }
            childIndent = std::string(after_last_break(g));
            return m_.newline + childIndent;
        }
        // With no read element among the siblings, the child goes one step deeper than the parent.
        childIndent = indent + (m_.step.empty() ? std::string("\t") : m_.step);
        return m_.newline + childIndent;
    }

    // The children of element e (r: as read, or null) and the white space
    // before its end tag. Text is never given white space around it, which
    // would become part of it.
    void children(pugi::xml_node e, const NodeSource* r, const std::string& indent) {
        bool any = false;
        bool lastText = false;
        bool onLines = false;
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
            std::string childIndent;
            std::string before = gap(e, c, indent, childIndent);
            // White space goes before neither text nor a node right after text, since a reader
            // would take it as part of that text.
            if (!is_text(c) && !lastText) {
                out_ += before;
                onLines = onLines || before.find('\n') != std::string::npos;
            }
            node(c, childIndent);
            any = true;
            lastText = is_text(c);
        }
        // Ending in text means nothing may stand between it and the end tag.
        if (lastText) return;
        // An element that held markup keeps its white space before the end tag as read. Once
        // emptied, it keeps that white space only when it holds a line break, so the tags stay on
        // separate lines. same_tree accepts that white space as an empty element.
        if (r && r->heldMarkup) {
            std::string_view tail = m_.span(r->tail, r->endBegin);
            // An emptied list keeps its end tag on a line of its own.
            if (any || tail.find('\n') != std::string_view::npos) out_.append(tail);
        } else if (onLines) {
            out_ += m_.newline + indent;
        }
    }

    const XMLDocumentLayout::Map& m_;
    bool utf8Declaration_;
    std::string out_;
    // Memo for unchanged, valid for one write only.
    std::unordered_map<NodeKey, bool> unchanged_;
};

// n, or the first node after it that is compared: with a declaration
// written anew, the declarations are left out (one may have been added).
pugi::xml_node compared(pugi::xml_node n, bool utf8Declaration) {
    while (n && utf8Declaration && n.type() == pugi::node_declaration) n = n.next_sibling();
    return n;
}

bool same_tree(pugi::xml_node a, pugi::xml_node b, bool utf8Declaration) {
    // Attributes are compared with their order, as written.
    if (a.type() != b.type() || strcmp(a.name(), b.name()) != 0 || strcmp(a.value(), b.value()) != 0) return false;
    if (attributes_of(a) != attributes_of(b)) return false;
    pugi::xml_node ca = compared(a.first_child(), utf8Declaration);
    pugi::xml_node cb = compared(b.first_child(), utf8Declaration);
    // An empty element in the document matches a read-back element whose only child is white space
    // with a line break; Writer::children writes that for an emptied list.
    if (!ca && cb && !cb.next_sibling() && cb.type() == pugi::node_pcdata && all_space(cb.value()) &&
        strchr(cb.value(), '\n'))
        return a.type() == pugi::node_element;
    for (; ca && cb; ca = compared(ca.next_sibling(), utf8Declaration), cb = compared(cb.next_sibling(), utf8Declaration))
        if (!same_tree(ca, cb, utf8Declaration)) return false;
    return !ca && !cb;
}

}  // namespace

XMLDocumentLayout::XMLDocumentLayout() = default;
XMLDocumentLayout::~XMLDocumentLayout() = default;

void XMLDocumentLayout::clear() { map_.reset(); }

bool XMLDocumentLayout::empty() const { return !map_; }

bool XMLDocumentLayout::read(const pugi::xml_document& doc, std::string_view text) {
    auto map = std::make_unique<Map>();
    // The byte-order mark is kept aside in head, so every offset counts from after it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        map->head = std::string(text.substr(0, 3));
        text.remove_prefix(3);
    }
    map->text = std::string(text);
    size_t nl = map->text.find('\n');
    // Only the first line break is looked at: "\r\n" when a CR precedes it, else "\n".
    if (nl != std::string::npos && nl > 0 && map->text[nl - 1] == '\r') map->newline = "\r\n";
    // Cleared first, so a failed read leaves the layout empty and write then gives "".
    map_.reset();
    if (!Reader(*map).document(doc)) return false;
    map_ = std::move(map);
    return true;
}

std::string XMLDocumentLayout::write(const pugi::xml_document& doc, bool utf8Declaration) const {
    if (!map_) return std::string();
    return Writer(*map_, utf8Declaration).document(doc);
}

bool XMLDocumentLayout::matches(const pugi::xml_document& doc, std::string_view text, unsigned parseOptions,
                                bool utf8Declaration) {
    pugi::xml_document back;
    // The text is parsed back as UTF-8 with the caller's options; a text that does not parse never
    // matches.
    if (!back.load_buffer(text.data(), text.size(), parseOptions, pugi::encoding_utf8)) return false;
    return same_tree(doc, back, utf8Declaration);
}
