// A small cursor over an XML document (pugixml underneath), for the product
// configuration, the server runtime configuration, the run configuration and
// the UI texts.
//
// The cursor has a parent element (at first: the document itself) and a
// current element among its children (at first: none). FindElem moves the
// current element forward among the parent's children; IntoElem makes the
// current element the parent; OutOfElem goes back up, the old parent
// becoming the current element again. Texts are wide; documents are read and
// written as UTF-8.
#pragma once

#include <memory>
#include <string>

class XmlCursor {
public:
    XmlCursor();
    ~XmlCursor();
    XmlCursor(const XmlCursor&) = delete;
    XmlCursor& operator=(const XmlCursor&) = delete;

    // Parses a document; false (and an empty document) when it is not
    // well-formed. The position goes back to the top.
    bool SetDoc(const std::wstring& text);
    // The document as text.
    std::wstring GetDoc() const;
    // Reads a file as UTF-8 text and parses it.
    bool Load(const std::wstring& path);
    // Writes the document as UTF-8 text.
    bool Save(const std::wstring& path) const;

    // The next child of the parent after the current element whose name is
    // `name` (any element when empty); it becomes the current element.
    bool FindElem(const std::wstring& name = std::wstring());
    // Back to the top: the document is the parent, no current element.
    void ResetPos();
    // No current element: the next FindElem starts at the parent's first child.
    void ResetMainPos();
    // The current element becomes the parent, with no current element.
    bool IntoElem();
    // The parent becomes the current element again (false at the top).
    bool OutOfElem();

    // Text of the current element (CDATA and character references resolved);
    // empty without a current element.
    std::wstring GetData() const;
    std::wstring GetTagName() const;
    std::wstring GetAttrib(const std::wstring& name) const;
    bool SetAttrib(const std::wstring& name, const std::wstring& value);

    // Adds an element with text after the current element (at the end of the
    // parent's children when there is none); it becomes the current element.
    bool AddElem(const std::wstring& name, const std::wstring& text = std::wstring());

private:
    struct State;
    std::unique_ptr<State> m_state;
};
