#include "foundation/xml_cursor.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>

#include "foundation/path.h"
#include "foundation/sys.h"
#include "foundation/text.h"

namespace {

// Collects what pugixml writes.
class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

// Added elements must keep the document well-formed when it is written out:
// a name is refused when it is empty, starts like no XML name can, or holds a
// character that would end it. Non-ASCII letters are accepted as they are.
bool IsUsableName(const std::string& name) {
    if (name.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if ((first >= '0' && first <= '9') || first == '-' || first == '.') return false;
    for (unsigned char c : name) {
        if (c <= ' ' || std::strchr("<>&\"'/=!?;[](){}\\,`^*+|~@#$%", c) != nullptr) return false;
    }
    return true;
}

bool IsElement(const pugi::xml_node& node) { return node.type() == pugi::node_element; }

}  // namespace

struct XmlCursor::State {
    pugi::xml_document doc;
    // The parent is the document itself at the top; `current` is empty when
    // there is no current element.
    pugi::xml_node parent;
    pugi::xml_node current;

    void Top() {
        parent = doc;
        current = pugi::xml_node();
    }
    bool AtTop() const { return parent == doc; }

    bool Parse(const char* data, size_t size) {
        const pugi::xml_parse_result result = doc.load_buffer(data, size, pugi::parse_default, pugi::encoding_utf8);
        if (!result) doc.reset();
        Top();
        return static_cast<bool>(result);
    }
};

XmlCursor::XmlCursor() : m_state(new State) { m_state->Top(); }

XmlCursor::~XmlCursor() = default;

bool XmlCursor::SetDoc(const std::wstring& text) {
    const std::string utf8 = WideToUtf8(text);
    if (utf8.empty()) {
        // Either an empty text or one that cannot be converted: no document.
        m_state->doc.reset();
        m_state->Top();
        return false;
    }
    return m_state->Parse(utf8.data(), utf8.size());
}

std::wstring XmlCursor::GetDoc() const {
    StringWriter writer;
    m_state->doc.save(writer, PUGIXML_TEXT("\t"), pugi::format_default, pugi::encoding_utf8);
    return Utf8ToWide(writer.text);
}

bool XmlCursor::Load(const std::wstring& path) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) bytes.clear();
    // Only well-formed UTF-8 is taken, so every text read later converts.
    if (bytes.empty() || Utf8ToWide(bytes).empty()) {
        m_state->doc.reset();
        m_state->Top();
        return false;
    }
    return m_state->Parse(bytes.data(), bytes.size());
}

bool XmlCursor::Save(const std::wstring& path) const {
    StringWriter writer;
    m_state->doc.save(writer, PUGIXML_TEXT("\t"), pugi::format_default, pugi::encoding_utf8);
    FILE* file = sys::OpenFile(path, "wb");
    if (file == nullptr) return false;
    const bool written = fwrite(writer.text.data(), 1, writer.text.size(), file) == writer.text.size();
    const bool closed = fclose(file) == 0;
    return written && closed;
}

bool XmlCursor::FindElem(const std::wstring& name) {
    std::string wanted;
    if (!name.empty()) {
        wanted = WideToUtf8(name);
        if (wanted.empty()) return false;
    }
    State& s = *m_state;
    pugi::xml_node node = s.current ? s.current.next_sibling() : s.parent.first_child();
    for (; node; node = node.next_sibling()) {
        if (IsElement(node) && (wanted.empty() || wanted == node.name())) {
            s.current = node;
            return true;
        }
    }
    return false;
}

void XmlCursor::ResetPos() { m_state->Top(); }

void XmlCursor::ResetMainPos() { m_state->current = pugi::xml_node(); }

bool XmlCursor::IntoElem() {
    State& s = *m_state;
    if (!s.current) return false;
    s.parent = s.current;
    s.current = pugi::xml_node();
    return true;
}

bool XmlCursor::OutOfElem() {
    State& s = *m_state;
    if (s.AtTop()) return false;
    s.current = s.parent;
    s.parent = s.parent.parent();
    return true;
}

std::wstring XmlCursor::GetData() const {
    const pugi::xml_node& current = m_state->current;
    if (!current) return std::wstring();
    // Plain text and CDATA sections directly inside the element, in order;
    // pugixml has already resolved the character and entity references.
    std::string text;
    for (pugi::xml_node child = current.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    }
    return Utf8ToWide(text);
}

std::wstring XmlCursor::GetTagName() const {
    const pugi::xml_node& current = m_state->current;
    if (!current) return std::wstring();
    return Utf8ToWide(current.name());
}

std::wstring XmlCursor::GetAttrib(const std::wstring& name) const {
    const pugi::xml_node& current = m_state->current;
    const std::string key = WideToUtf8(name);
    if (!current || key.empty()) return std::wstring();
    return Utf8ToWide(current.attribute(key.c_str()).value());
}

bool XmlCursor::SetAttrib(const std::wstring& name, const std::wstring& value) {
    pugi::xml_node& current = m_state->current;
    const std::string key = WideToUtf8(name);
    const std::string text = WideToUtf8(value);
    if (!current || !IsUsableName(key) || (text.empty() && !value.empty())) return false;
    pugi::xml_attribute attribute = current.attribute(key.c_str());
    if (!attribute) attribute = current.append_attribute(key.c_str());
    return attribute && attribute.set_value(text.c_str());
}

bool XmlCursor::AddElem(const std::wstring& name, const std::wstring& text) {
    State& s = *m_state;
    const std::string tag = WideToUtf8(name);
    const std::string data = WideToUtf8(text);
    if (!IsUsableName(tag) || (data.empty() && !text.empty())) return false;
    if (s.AtTop()) {
        // A document has one root element.
        for (pugi::xml_node node = s.doc.first_child(); node; node = node.next_sibling()) {
            if (IsElement(node)) return false;
        }
    }
    pugi::xml_node added = s.current ? s.parent.insert_child_after(pugi::node_element, s.current)
                                     : s.parent.append_child(pugi::node_element);
    if (!added) return false;
    added.set_name(tag.c_str());
    if (!data.empty()) added.append_child(pugi::node_pcdata).set_value(data.c_str());
    s.current = added;
    return true;
}
