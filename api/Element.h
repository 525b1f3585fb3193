#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// How a leaf's text is written in JSON. Unicode writes every UTF-16 code unit as "%uxxxx",
// which the web interface decodes with unescape(); actions use it for file and folder names
// and paths, so no file name can ever break out of its string. XML ignores it.
enum class TextEscaping {
    Plain,
    Unicode,
};

// The two syntaxes a tree renders to; JSONP is JSON wrapped by the document.
enum class Syntax {
    Xml,
    Json,
};

// Whether the element being rendered is a member of a JSON array (its name is then left
// out) or of an object.
enum class ParentShape {
    Object,
    Array,
};

// One named node of an API answer. An element with children is a container and its text is
// ignored; one without children is a leaf. A parent owns its children.
class Element {
public:
    // A container, or a leaf with empty text.
    explicit Element(std::string name);
    // A leaf with a value.
    Element(std::string name, std::string text, TextEscaping escaping = TextEscaping::Plain);
    // A leaf holding the decimal form of a number ("-1", "200").
    Element(std::string name, std::int32_t number);

    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // Takes ownership, marks the child as nested and returns it so callers can fill it.
    Element& appendChild(std::unique_ptr<Element> child);

    // Builds the child in place: appendNew("size", 12), appendNew("name", n, TextEscaping::Unicode).
    template <typename... Arguments>
    Element& appendNew(Arguments&&... arguments)
    {
        return appendChild(std::make_unique<Element>(std::forward<Arguments>(arguments)...));
    }

    // JSON only: the children are written as an array, without their names. Set right after
    // construction, before any rendering.
    void makeArray() { m_isArray = true; }
    bool isArray() const { return m_isArray; }

    const std::string& name() const { return m_name; }
    const std::string& text() const { return m_text; }
    TextEscaping escaping() const { return m_escaping; }
    bool nested() const { return m_nested; }
    const std::vector<std::unique_ptr<Element>>& children() const { return m_children; }

    // The text of this element and its subtree. parent is the shape of the element this one
    // hangs under; a root is rendered with the default. Every member in JSON is followed by
    // a comma; the container strips the last one of its members and a root strips its own,
    // so the result of a root is ready to be wrapped.
    std::string serialize(Syntax syntax, ParentShape parent = ParentShape::Object) const;

private:
    std::string serializeContainer(Syntax syntax, ParentShape parent) const;
    std::string serializeLeaf(Syntax syntax) const;

    std::vector<std::unique_ptr<Element>> m_children;
    bool m_isArray = false;
    std::string m_name;
    std::string m_text;
    bool m_nested = false;
    TextEscaping m_escaping = TextEscaping::Plain;
};

}  // namespace velmora
