/*
 * Loads a skin as text or from the resource source, parses it with pugixml and hands the root
 * element to a Builder. The Builder writes window attributes and fonts straight into the paint
 * manager and builds the controls depth first. Trouble takes one of two ways: Problem notes it and
 * the build goes on, Fail sets the error text and the false or null result unwinds the whole
 * build. The root is handed over last, so a failed build leaves the manager's root alone, though
 * attributes and fonts read by then stay set.
 */
#include "uikit/skin_builder.h"

#include <pugixml.hpp>

#include "foundation/kit_log.h"
#include "foundation/sys.h"
#include "foundation/text.h"
#include "uikit/controls.h"
#include "uikit/resource_source.h"

namespace uikit {
namespace {

int ThreadId() { return static_cast<int>(sys::CurrentThreadId()); }

void Trace(const char* step) { kitlog::KitTrace("[INFO] %d - CDialogBuilder::Create %s", ThreadId(), step); }

// The converted strings are temporaries that live until the call ends, so their pointers hold
// while the line is written.
void TraceArguments(const std::wstring& skin, const std::wstring& type) {
    kitlog::KitTrace("[INFO] %d - CDialogBuilder::Create:%s, %s", ThreadId(), WideToOem(skin).c_str(),
                     WideToOem(type).c_str());
}

std::wstring Wide(const char* utf8) { return Utf8ToWide(utf8); }

// Serves one build. It owns neither the manager nor the factory, and the factory may be null: then
// only the kit's own elements can be built.
class Builder {
public:
    Builder(PaintManager& manager, IControlFactory* factory) : m_manager(manager), m_factory(factory) {}

    bool Build(const pugi::xml_node& window, std::wstring* error) {
        // A null node has an empty name, so it is refused here too.
        if (std::string(window.name()) != "Window") return Fail(error, L"the root element is not Window");
        WindowAttributes& attributes = m_manager.Attributes();
        for (const pugi::xml_attribute& a : window.attributes()) {
            if (!SetWindowAttribute(attributes, Wide(a.name()), Wide(a.value()))) {
                Problem(L"Window", Wide(a.name()), Wide(a.value()));
            }
        }
        std::unique_ptr<Control> root;
        for (const pugi::xml_node& child : window.children()) {
            // Text between elements is a node of its own and is passed over.
            if (child.type() != pugi::node_element) continue;
            const std::wstring tag = Wide(child.name());
            if (tag == L"Font") {
                AddFont(child);
            } else if (root) {
                // The extra control is reported but never built, so even an unknown element in
                // this place does not fail the build.
                Problem(tag, L"", L"a second root control");
            } else {
                root = BuildControl(child, error);
                if (!root) return false;
            }
        }
        if (!root) return Fail(error, L"the window has no root control");
        m_manager.SetRoot(std::move(root));
        return true;
    }

private:
    // Returns false so that a caller can set the error and leave in one statement; a caller that
    // wants no text passes null.
    static bool Fail(std::wstring* error, const std::wstring& text) {
        if (error != nullptr) *error = text;
        return false;
    }

    // With the tag and control name as element, a bad position on a label named a reads: Label a:
    // pos='1,2'.
    void Problem(const std::wstring& element, const std::wstring& name, const std::wstring& value) {
        m_manager.Problems().push_back(element + L": " + name + L"='" + value + L"'");
    }

    // False means an unknown name or a value that does not parse, and the caller reports both
    // alike. The two switches, layered and showshadow, return true whatever their value is.
    static bool SetWindowAttribute(WindowAttributes& w, const std::wstring& name, const std::wstring& value) {
        if (name == L"size") return ParseSize(value, &w.size);
        if (name == L"caption") return ParseRect(value, &w.caption);
        if (name == L"bkcolor") return ParseColor(value, &w.bkColor);
        if (name == L"shadowcolor") return ParseColor(value, &w.shadowColor);
        if (name == L"layered") {
            w.layered = ParseBool(value);
            return true;
        }
        if (name == L"showshadow") {
            w.showShadow = ParseBool(value);
            return true;
        }
        if (name == L"shadowposition") {
            // Parsed into a local pair first, so a bad value leaves the position as it was.
            int v[2];
            if (!ParseInts(value, v, 2)) return false;
            w.shadowPosition = {v[0], v[1]};
            return true;
        }
        // The three plain numbers share one parse; an unknown name leaves the pointer null and
        // ends as false.
        int* number = name == L"opacity"          ? &w.opacity
                      : name == L"shadowsize"     ? &w.shadowSize
                      : name == L"shadowdarkness" ? &w.shadowDarkness
                                                  : nullptr;
        return number != nullptr && ParseInts(value, number, 1);
    }

    void AddFont(const pugi::xml_node& node) {
        FontSpec font;
        // Stays negative when the element has no id. Such a font is reported and dropped, since
        // controls refer to fonts by number; other bad attributes are reported but do not keep the
        // font out.
        int id = -1;
        bool isDefault = false;
        for (const pugi::xml_attribute& a : node.attributes()) {
            const std::wstring name = Wide(a.name()), value = Wide(a.value());
            bool ok = true;
            if (name == L"id") {
                ok = ParseInts(value, &id, 1);
            } else if (name == L"name") {
                font.face = value;
            } else if (name == L"size") {
                ok = ParseInts(value, &font.size, 1) && font.size > 0;
            } else if (name == L"bold") {
                font.bold = ParseBool(value);
            } else if (name == L"underline") {
                font.underline = ParseBool(value);
            } else if (name == L"italic") {
                font.italic = ParseBool(value);
            } else if (name == L"default") {
                isDefault = ParseBool(value);
            } else {
                ok = false;
            }
            if (!ok) Problem(L"Font", name, value);
        }
        if (id < 0) {
            Problem(L"Font", L"id", L"");
            return;
        }
        m_manager.AddFont(id, font, isDefault);
    }

    // Builds one element and everything below it. Null means the error is already set; the part
    // built so far is freed as the calls return.
    std::unique_ptr<Control> BuildControl(const pugi::xml_node& node, std::wstring* error) {
        const std::wstring tag = Wide(node.name());
        // The kit's own kinds come first, so a factory cannot replace them.
        std::unique_ptr<Control> control = CreateKitControl(tag);
        if (!control && m_factory != nullptr) control = m_factory->CreateControl(tag);
        if (!control) {
            Fail(error, L"unknown element " + tag);
            return nullptr;
        }
        for (const pugi::xml_attribute& a : node.attributes()) {
            const std::wstring name = Wide(a.name()), value = Wide(a.value());
            // The report carries the name the control has at this moment, so a name set by a later
            // attribute is not yet in it.
            if (!control->SetAttribute(name, value)) Problem(tag + L" " + control->GetName(), name, value);
        }
        auto* container = dynamic_cast<Container*>(control.get());
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            // Children of a plain control are reported and skipped with all they hold: a Button
            // inside a Label gives one problem and the build still succeeds.
            if (container == nullptr) {
                Problem(tag + L" " + control->GetName(), Wide(child.name()), L"a child of a control");
                continue;
            }
            std::unique_ptr<Control> built = BuildControl(child, error);
            if (!built) return nullptr;
            // The container takes ownership, and its children keep the order of the document.
            container->Add(std::move(built));
        }
        return control;
    }

    PaintManager& m_manager;
    IControlFactory* m_factory;
};

}  // namespace

// Names must match exactly, letter case included. Two names give a plain Container, and Edit and
// RichEdit share one class told apart by the constructor's flag.
std::unique_ptr<Control> CreateKitControl(const std::wstring& className) {
    if (className == L"VerticalLayout" || className == L"Container") return std::make_unique<Container>();
    if (className == L"Control") return std::make_unique<Control>();
    if (className == L"Label") return std::make_unique<Label>();
    if (className == L"Button") return std::make_unique<Button>();
    if (className == L"CheckBox") return std::make_unique<CheckBox>();
    if (className == L"Edit") return std::make_unique<EditControl>(false);
    if (className == L"RichEdit") return std::make_unique<EditControl>(true);
    if (className == L"Combo") return std::make_unique<Combo>();
    if (className == L"Progress") return std::make_unique<Progress>();
    return nullptr;
}

bool BuildSkin(const std::wstring& skin, const std::wstring& type, PaintManager& manager, IControlFactory* factory,
               std::wstring* error) {
    // The step numbers show the path taken: XML text logs 1, 4, 5, 7, 9 and a file name 1, 2, 4,
    // 6, 7, 9. A failed read ends after 6, a failed parse after 5 or 6.
    Trace("1");
    TraceArguments(skin, type);
    // Only the very first character decides, so text with a blank before the tag counts as a file
    // name, and so does an empty string.
    const bool isText = !skin.empty() && skin[0] == L'<';
    if (!isText) {
        // The kit keeps no table of named skins: the lookup finds nothing and
        // the name stays the file's.
        Trace("2");
        TraceArguments(std::wstring(), type);
    }
    Trace("4");
    std::string xml;
    if (isText) {
        Trace("5");
        // Brought to UTF-8 so that both paths meet the same parse call below.
        xml = WideToUtf8(skin);
    } else {
        Trace("6");
        if (!ReadResourceFile(skin, &xml)) {
            if (error != nullptr) *error = L"cannot read " + skin;
            return false;
        }
    }
    // Nodes are only handles into this document, so it has to live until Build returns.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        // Skin text is not quoted in the error; a file is named.
        if (error != nullptr) *error = L"cannot parse " + (isText ? std::wstring(L"the skin text") : skin);
        return false;
    }
    Trace("7");
    Trace("9");
    return Builder(manager, factory).Build(document.document_element(), error);
}

}  // namespace uikit
