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

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// A document declared as Latin-1 is written back in Latin-1.
pugi::xml_encoding encoding_of(const pugi::xml_document& doc) {
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_declaration) continue;
        const char* enc = n.attribute("encoding").value();
        if (strcasecmp(enc, "ISO-8859-1") == 0 || strcasecmp(enc, "latin1") == 0 ||
            strcasecmp(enc, "ISO_8859-1") == 0)
            return pugi::encoding_latin1;
    }
    return pugi::encoding_utf8;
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
    bool declared = false;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_declaration) declared = true;
    if (!declared) return std::string_view::npos;
    std::string_view rest = source;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    if (rest.empty() || rest[0] != '<') {
        // Other byte-order marks: a wide document the parser converted whole.
        if (!rest.empty() && (static_cast<unsigned char>(rest[0]) == 0xFE || static_cast<unsigned char>(rest[0]) == 0xFF ||
                              rest[0] == '\0'))
            return std::string_view::npos;
    } else if (rest.substr(0, 5) == "<?xml") {
        return std::string_view::npos;
    }
    size_t at = source.find("<?xml");
    return at == std::string_view::npos ? 0 : at;
}

}  // namespace

bool XMLDocument::finishLoad(const pugi::xml_parse_result& r, std::string_view source) {
    error_.line = error_.column = 0;
    if (r && doc_.document_element()) {
        size_t at = misplaced_declaration(doc_, source);
        if (at == std::string_view::npos) return true;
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
    doc_.save(w, "\t", pugi::format_default, encoding_of(doc_));
    return w.out;
}

int XMLDocument::save(const std::string& path) const {
    return AtomicFile_write(path.c_str(), toText());
}
