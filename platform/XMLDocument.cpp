#include "XMLDocument.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <strings.h>
#include <vector>

#include <expat.h>

#include "AtomicFile.h"

namespace {

constexpr unsigned kParseOptions = pugi::parse_full | pugi::parse_ws_pcdata_single;

bool is_text(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

void collect_text(pugi::xml_node n, std::string& out) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (is_text(c))
            out += c.value();
        else if (c.type() == pugi::node_element)
            collect_text(c, out);
    }
}

std::string as_string(std::string_view s) { return std::string(s); }

// XML 1.0 cannot hold the control characters other than TAB, LF and CR,
// not even as references: a document holding one could not be read back
// by a conforming parser, so they are left out of texts and attributes.
std::string xml_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.push_back(c);
    return out;
}

// The parser turns every CR it reads into LF, so a CR the document holds
// (it came from "&#13;" or a value set here) is written as a reference.
// Markup never holds one: only values do.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        std::string_view part(static_cast<const char*>(data), size);
        for (size_t cr; (cr = part.find('\r')) != std::string_view::npos; part.remove_prefix(cr + 1)) {
            out.append(part.substr(0, cr));
            out += "&#13;";
        }
        out.append(part);
    }
};

bool declares_latin1(pugi::xml_node declaration) {
    const char* enc = declaration.attribute("encoding").value();
    return strcasecmp(enc, "ISO-8859-1") == 0 || strcasecmp(enc, "latin1") == 0 || strcasecmp(enc, "ISO_8859-1") == 0;
}

pugi::xml_node declaration_of(const pugi::xml_document& doc) {
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_declaration) return n;
    return pugi::xml_node();
}

// Whether UTF-8 text holds a character beyond U+00FF (lead byte C4 or more).
bool beyond_latin1(std::string_view utf8) {
    return std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xC4; });
}

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 8);
    for (char c : latin1) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// UTF-8 text without characters beyond U+00FF in ISO-8859-1; bytes that
// are no such character are left out, as the parser's own writer does.
std::string utf8_to_latin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(utf8[i]);
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            out.push_back(static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
            ++i;
        }
    }
    return out;
}

// White space alone below an element is its layout: the parser keeps it
// only while the element holds nothing else.
bool holds_layout_only(pugi::xml_node n) {
    pugi::xml_node c = n.first_child();
    if (!c || c.next_sibling() || c.type() != pugi::node_pcdata) return false;
    for (const char* p = c.value(); *p; ++p)
        if (!strchr(" \t\r\n", *p)) return false;
    return true;
}

// Before an element child is added: the white space the element held
// alone would not read back beside it.
void drop_layout(pugi::xml_node n) {
    if (n.type() == pugi::node_element && holds_layout_only(n)) n.remove_child(n.first_child());
}

// A node and everything below it as one text, to compare nodes by.
std::string print_of(pugi::xml_node n) {
    std::ostringstream out;
    n.print(out, "", pugi::format_raw);
    return out.str();
}

bool same_kind(pugi::xml_node a, pugi::xml_node b) {
    return a.type() == b.type() && (a.type() != pugi::node_element || strcmp(a.name(), b.name()) == 0);
}

// Makes element target hold what element source holds, changing only what
// differs: children equal in both stay (the longest run of them in order),
// the others are paired in order by kind and made equal, or removed, or
// copied in. White space alone in source, with a line break, is layout:
// the target's own layout stands for it.
void make_equal(pugi::xml_node target, pugi::xml_node source) {
    if (strcmp(target.name(), source.name()) != 0) target.set_name(source.name());
    bool sameAttributes = true;
    {
        pugi::xml_attribute a = target.first_attribute();
        pugi::xml_attribute b = source.first_attribute();
        for (; a && b; a = a.next_attribute(), b = b.next_attribute())
            if (strcmp(a.name(), b.name()) != 0 || strcmp(a.value(), b.value()) != 0) sameAttributes = false;
        if (a || b) sameAttributes = false;
    }
    if (!sameAttributes) {
        while (target.first_attribute()) target.remove_attribute(target.first_attribute());
        for (pugi::xml_attribute b = source.first_attribute(); b; b = b.next_attribute())
            target.append_attribute(b.name()).set_value(b.value());
    }

    std::vector<pugi::xml_node> t, s;
    for (pugi::xml_node c = target.first_child(); c; c = c.next_sibling()) t.push_back(c);
    if (holds_layout_only(source) && strchr(source.first_child().value(), '\n') &&
        (holds_layout_only(target) || std::any_of(t.begin(), t.end(), [](pugi::xml_node c) {
             return c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata;
         }))) {
        if (!holds_layout_only(target))
            for (pugi::xml_node c : t) target.remove_child(c);
        return;
    }
    for (pugi::xml_node c = source.first_child(); c; c = c.next_sibling()) s.push_back(c);

    // Children equal in both: the longest common run, by their texts.
    std::vector<std::string> tp, sp;
    for (pugi::xml_node c : t) tp.push_back(print_of(c));
    for (pugi::xml_node c : s) sp.push_back(print_of(c));
    size_t n = t.size(), m = s.size();
    std::vector<long> pairOf(m, -1);  // source child -> target child
    if (n * m <= 1000000) {
        std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1, 0));
        for (size_t i = n; i-- > 0;)
            for (size_t j = m; j-- > 0;)
                lcs[i][j] = tp[i] == sp[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        for (size_t i = 0, j = 0; i < n && j < m;) {
            if (tp[i] == sp[j]) {
                pairOf[j] = static_cast<long>(i);
                ++i;
                ++j;
            } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    // Between equal ones, children of the same kind pair up in order.
    std::vector<bool> used(n, false);
    for (long p : pairOf)
        if (p >= 0) used[static_cast<size_t>(p)] = true;
    size_t cursor = 0;
    for (size_t j = 0; j < m; ++j) {
        if (pairOf[j] >= 0) {
            cursor = static_cast<size_t>(pairOf[j]) + 1;
            continue;
        }
        for (size_t i = cursor; i < n && !used[i]; ++i) {
            if (same_kind(t[i], s[j])) {
                pairOf[j] = static_cast<long>(i);
                used[i] = true;
                cursor = i + 1;
                break;
            }
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (!used[i]) target.remove_child(t[i]);
    pugi::xml_node previous;
    for (size_t j = 0; j < m; ++j) {
        if (pairOf[j] < 0) {
            if (s[j].type() != pugi::node_pcdata && s[j].type() != pugi::node_cdata) drop_layout(target);
            previous = previous ? target.insert_copy_after(s[j], previous) : target.prepend_copy(s[j]);
            continue;
        }
        pugi::xml_node c = t[static_cast<size_t>(pairOf[j])];
        if (c.type() == pugi::node_element)
            make_equal(c, s[j]);
        else if (tp[static_cast<size_t>(pairOf[j])] != sp[j]) {
            c.set_name(s[j].name());
            c.set_value(s[j].value());
        }
        previous = c;
    }
}

}  // namespace

std::string XMLNode::text() const {
    std::string out;
    if (is_text(node_))
        out = node_.value();
    else
        collect_text(node_, out);
    return out;
}

void XMLNode::setText(std::string_view text) {
    if (!node_ || node_.type() != pugi::node_element) return;
    std::string value = xml_text(text);
    pugi::xml_node only = node_.first_child();
    if (value.empty() ? !only : (only && !only.next_sibling() && is_text(only) && value == only.value())) return;
    while (node_.first_child()) node_.remove_child(node_.first_child());
    if (!value.empty()) node_.append_child(pugi::node_pcdata).set_value(value.c_str());
}

std::vector<XMLNode> XMLNode::childElements() const {
    std::vector<XMLNode> out;
    for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) out.emplace_back(c);
    return out;
}

std::vector<XMLNode> XMLNode::childElements(std::string_view name) const {
    std::vector<XMLNode> out;
    for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && name == c.name()) out.emplace_back(c);
    return out;
}

XMLNode XMLNode::firstChildElement(std::string_view name) const {
    for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && name == c.name()) return XMLNode(c);
    return XMLNode();
}

XMLNode XMLNode::appendElement(std::string_view name) {
    drop_layout(node_);
    return XMLNode(node_.append_child(as_string(name).c_str()));
}

XMLNode XMLNode::insertElementBefore(std::string_view name, const XMLNode& before) {
    if (!before.node_) return appendElement(name);
    if (before.node_.parent() != node_) return XMLNode();
    return XMLNode(node_.insert_child_before(as_string(name).c_str(), before.node_));
}

XMLNode XMLNode::replaceWithElement(std::string_view name) {
    pugi::xml_node parent = node_.parent();
    if (!parent) return XMLNode();
    if (node_.type() == pugi::node_element) {
        // The same node, emptied and renamed, keeps its place in the text.
        std::string n = as_string(name);
        if (!node_.set_name(n.c_str())) return XMLNode();
        while (node_.first_attribute()) node_.remove_attribute(node_.first_attribute());
        while (node_.first_child()) node_.remove_child(node_.first_child());
        return *this;
    }
    pugi::xml_node fresh = parent.insert_child_before(as_string(name).c_str(), node_);
    if (!fresh) return XMLNode();
    parent.remove_child(node_);
    node_ = pugi::xml_node();
    return XMLNode(fresh);
}

XMLNode XMLNode::appendCopy(const XMLNode& source) {
    if (!source.node_) return XMLNode();
    if (!is_text(source.node_)) drop_layout(node_);
    return XMLNode(node_.append_copy(source.node_));
}

XMLNode XMLNode::replaceWithCopy(const XMLNode& source) {
    pugi::xml_node parent = node_.parent();
    if (!parent || !source.node_) return XMLNode();
    if (node_.type() == pugi::node_element && source.node_.type() == pugi::node_element) {
        // Copied first: source may lie below this node.
        pugi::xml_document copy;
        make_equal(node_, copy.append_copy(source.node_));
        return *this;
    }
    pugi::xml_node fresh = parent.insert_copy_before(source.node_, node_);
    if (!fresh) return XMLNode();
    parent.remove_child(node_);
    node_ = pugi::xml_node();
    return XMLNode(fresh);
}

void XMLNode::removeChild(XMLNode child) {
    if (child.node_.parent() == node_) node_.remove_child(child.node_);
}

bool XMLNode::hasAttribute(std::string_view name) const {
    return !node_.attribute(as_string(name).c_str()).empty();
}

std::string XMLNode::attribute(std::string_view name) const {
    return node_.attribute(as_string(name).c_str()).value();
}

void XMLNode::setAttribute(std::string_view name, std::string_view value) {
    if (!node_ || node_.type() != pugi::node_element) return;
    std::string n = as_string(name);
    pugi::xml_attribute a = node_.attribute(n.c_str());
    if (!a) a = node_.append_attribute(n.c_str());
    a.set_value(xml_text(value).c_str());
}

std::vector<std::pair<std::string, std::string>> XMLNode::attributes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (pugi::xml_attribute a = node_.first_attribute(); a; a = a.next_attribute())
        out.emplace_back(a.name(), a.value());
    return out;
}

std::vector<XMLNode> XMLNode::selectNodes(const char* xpath) const {
    std::vector<XMLNode> out;
    if (!node_ || !xpath) return out;
    try {
        for (const pugi::xpath_node& x : node_.select_nodes(xpath))
            if (x.node()) out.emplace_back(x.node());
    } catch (const pugi::xpath_exception&) {
        out.clear();
    }
    return out;
}

XMLNode XMLNode::selectSingleNode(const char* xpath) const {
    std::vector<XMLNode> all = selectNodes(xpath);
    return all.empty() ? XMLNode() : all.front();
}

std::string XMLParseError::text() const {
    if (line <= 0) return reason;
    return reason + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

namespace {

// Line and column (from 1) of offset in source.
void position_of(std::string_view source, size_t offset, int* line, int* column) {
    *line = 1;
    *column = 1;
    for (size_t i = 0; i < std::min(offset, source.size()); ++i) {
        if (source[i] == '\n') {
            ++*line;
            *column = 1;
        } else {
            ++*column;
        }
    }
}

// Where a declaration stands anywhere but at the very start (after a UTF-8
// byte-order mark), or npos. The parser accepts bytes before it and then
// reads the document in UTF-8 whatever it declares, so the same file would
// read otherwise once saved; the engine's parser refuses it outright.
size_t misplaced_declaration(const pugi::xml_document& doc, std::string_view source) {
    if (!declaration_of(doc)) return std::string_view::npos;
    // A wide document (UTF-16 or UTF-32, with or without a byte-order mark)
    // was converted whole by the parser; its declaration was at its start.
    auto byte = [&](size_t i) { return i < source.size() ? static_cast<unsigned char>(source[i]) : 0x100u; };
    if ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE) || byte(0) == 0 ||
        (byte(0) == '<' && byte(1) == 0))
        return std::string_view::npos;
    std::string_view rest = source;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    // The parser takes the target "xml" in any case, followed by a space or
    // the end of the instruction, as the declaration.
    auto is_declaration_at = [&](size_t at) {
        return at + 6 <= source.size() && source.compare(at, 2, "<?") == 0 &&
               strncasecmp(source.data() + at + 2, "xml", 3) == 0 && strchr(" \t\r\n?", source[at + 5]) != nullptr &&
               source[at + 5] != '\0';
    };
    size_t start = source.size() - rest.size();
    if (is_declaration_at(start)) return std::string_view::npos;
    for (size_t at = source.find("<?"); at != std::string_view::npos; at = source.find("<?", at + 1))
        if (is_declaration_at(at)) return at;
    return 0;
}

// Whether the engine's reader finds text well-formed: expat as the engine
// runs it (default encoding, the whole text in one piece, final). Else its
// reason and the byte offset where it stopped.
bool engine_reads(std::string_view text, std::string* reason, size_t* offset) {
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    if (!parser) {
        *reason = XML_ErrorString(XML_ERROR_NO_MEMORY);
        *offset = 0;
        return false;
    }
    // One piece unless it is beyond what one call takes.
    for (;;) {
        size_t piece = std::min<size_t>(text.size(), INT_MAX);
        bool last = piece == text.size();
        if (XML_Parse(parser.get(), text.data(), static_cast<int>(piece), last) == XML_STATUS_ERROR) {
            *reason = XML_ErrorString(XML_GetErrorCode(parser.get()));
            XML_Index at = XML_GetCurrentByteIndex(parser.get());
            *offset = at > 0 ? static_cast<size_t>(at) : 0;
            return false;
        }
        if (last) return true;
        text.remove_prefix(piece);
    }
}

}  // namespace

bool XMLDocument::finishLoad(const pugi::xml_parse_result& r, std::string_view source) {
    encoding_ = pugi::encoding_auto;
    error_.line = error_.column = 0;
    layout_.clear();
    if (r && doc_.document_element()) {
        // The tree's parser takes more than the engine's reader does; what
        // that reader refuses is refused here too, so the console neither
        // opens nor rewrites a file the engine would not start with.
        size_t at = misplaced_declaration(doc_, source);
        if (at != std::string_view::npos) {
            error_.reason = "XML declaration not at the start of the document";
        } else if (engine_reads(source, &error_.reason, &at)) {
            encoding_ = r.encoding;
            // A document in another encoding is written anew (as UTF-8).
            if (encoding_ == pugi::encoding_utf8)
                layout_.read(doc_, source);
            else if (encoding_ == pugi::encoding_latin1)
                layout_.read(doc_, latin1_to_utf8(source));
            return true;
        }
        position_of(source, at, &error_.line, &error_.column);
    } else {
        error_.reason = r ? "No root element" : r.description();
        if (!r) position_of(source, static_cast<size_t>(r.offset > 0 ? r.offset : 0), &error_.line, &error_.column);
    }
    doc_.reset();
    return false;
}

bool XMLDocument::loadText(std::string_view text) {
    error_ = XMLParseError();
    pugi::xml_parse_result r = doc_.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
    return finishLoad(r, text);
}

bool XMLDocument::load(const std::string& path) {
    error_ = XMLParseError();
    encoding_ = pugi::encoding_auto;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int e = errno;
        doc_.reset();
        layout_.clear();
        error_.reason = std::string(strerror(e ? e : ENOENT)) + ": " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        doc_.reset();
        layout_.clear();
        error_.reason = "Read error: " + path;
        return false;
    }
    return loadText(ss.str());
}

std::string XMLDocument::toText() const {
    pugi::xml_node declaration = declaration_of(doc_);
    bool latin1 = encoding_ == pugi::encoding_auto ? declaration && declares_latin1(declaration)
                                                    : encoding_ == pugi::encoding_latin1;
    if (!layout_.empty()) {
        // A document read as Latin-1 that now holds a character Latin-1 has
        // not is written in UTF-8, under a declaration that says so.
        std::string text = layout_.write(doc_, false);
        bool utf8 = latin1 && beyond_latin1(text);
        if (utf8) text = layout_.write(doc_, true);
        // Trusted only when it reads back as this document; else the
        // document is written anew below.
        if (XMLDocumentLayout::matches(doc_, text, kParseOptions, utf8))
            return latin1 && !utf8 ? utf8_to_latin1(text) : text;
    }
    StringWriter w;
    doc_.save(w, "\t", pugi::format_default, pugi::encoding_utf8);
    if (!latin1) return w.out;
    // A document read as Latin-1 is written back in Latin-1, unless it now
    // holds a character Latin-1 has not: the writer would put "?" in its
    // place, so such a document is written in UTF-8 under a declaration
    // that says so (made anew: the parser finds the encoding in the raw
    // declaration, whatever else it holds).
    if (!beyond_latin1(w.out)) {
        w.out.clear();
        doc_.save(w, "\t", pugi::format_default, pugi::encoding_latin1);
        return w.out;
    }
    pugi::xml_document copy;
    copy.reset(doc_);
    pugi::xml_node old = declaration_of(copy);
    pugi::xml_node fresh = old ? copy.insert_child_before(pugi::node_declaration, old)
                               : copy.prepend_child(pugi::node_declaration);
    const char* version = old.attribute("version").value();
    fresh.append_attribute("version").set_value(*version ? version : "1.0");
    fresh.append_attribute("encoding").set_value("UTF-8");
    if (old.attribute("standalone")) fresh.append_attribute("standalone").set_value(old.attribute("standalone").value());
    copy.remove_child(old);
    w.out.clear();
    copy.save(w, "\t", pugi::format_default, pugi::encoding_utf8);
    return w.out;
}

int XMLDocument::save(const std::string& path) const {
    return AtomicFile_write(path.c_str(), toText());
}
