#include "XMLDocument.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>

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
    while (node_.first_child()) node_.remove_child(node_.first_child());
    std::string value = xml_text(text);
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
    return XMLNode(node_.append_child(as_string(name).c_str()));
}

XMLNode XMLNode::replaceWithElement(std::string_view name) {
    pugi::xml_node parent = node_.parent();
    if (!parent) return XMLNode();
    pugi::xml_node fresh = parent.insert_child_before(as_string(name).c_str(), node_);
    if (!fresh) return XMLNode();
    parent.remove_child(node_);
    node_ = pugi::xml_node();
    return XMLNode(fresh);
}

XMLNode XMLNode::appendCopy(const XMLNode& source) {
    if (!source.node_) return XMLNode();
    return XMLNode(node_.append_copy(source.node_));
}

XMLNode XMLNode::replaceWithCopy(const XMLNode& source) {
    pugi::xml_node parent = node_.parent();
    if (!parent || !source.node_) return XMLNode();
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

}  // namespace

bool XMLDocument::finishLoad(const pugi::xml_parse_result& r, std::string_view source) {
    encoding_ = pugi::encoding_auto;
    error_.line = error_.column = 0;
    if (r && doc_.document_element()) {
        size_t at = misplaced_declaration(doc_, source);
        if (at == std::string_view::npos) {
            encoding_ = r.encoding;
            return true;
        }
        error_.reason = "XML declaration not at the start of the document";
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
        error_.reason = std::string(strerror(e ? e : ENOENT)) + ": " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        doc_.reset();
        error_.reason = "Read error: " + path;
        return false;
    }
    return loadText(ss.str());
}

std::string XMLDocument::toText() const {
    StringWriter w;
    pugi::xml_node declaration = declaration_of(doc_);
    bool latin1 = encoding_ == pugi::encoding_auto ? declaration && declares_latin1(declaration)
                                                    : encoding_ == pugi::encoding_latin1;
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
