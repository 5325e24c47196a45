// The skin builder: turns a window skin (XML) into the window's control tree
// and its window attributes and font table.
//
//   <Window size="248,248" caption="0,0,0,0" bkcolor="#ff00ffff" layered="true" opacity="255"
//           showshadow="true" shadowsize="6" shadowdarkness="25" shadowposition="0,2" shadowcolor="#000000">
//     <Font id="1" name="Segoe UI" size="12" default="true"/>
//     <VerticalLayout name="lay_main" bkcolor="#ffffffff">
//       <Label name="lbl_title" float="true" pos="10,5,210,25" font="3" text="Install Error"/>
//       ...
//
// Elements: Window, Font, and the controls VerticalLayout (Container),
// Control, Label, Button, CheckBox, Edit, RichEdit, Combo and Progress; any
// other element is asked of the window's control factory (the web view).
// Attributes go to the controls in document order. What the builder does
// not know (an attribute, a bad value, a child of a control that is no
// container) is listed in the paint manager's Problems; an unknown element
// or a document that cannot be read or parsed fails the build.
//
// Each build writes the kit's trace lines into the kit log.
#pragma once

#include <memory>
#include <string>

#include "uikit/paint_manager.h"

namespace uikit {

class IControlFactory {
public:
    virtual ~IControlFactory() = default;
    // A control for an element the kit does not know, or null.
    virtual std::unique_ptr<Control> CreateControl(const std::wstring& className) = 0;
};

// `skin`: XML text (beginning with "<") or a file name of the resource
// source; `type`: the resource type, when the skin names one (shown in the
// trace lines only). The tree becomes the manager's root.
bool BuildSkin(const std::wstring& skin, const std::wstring& type, PaintManager& manager, IControlFactory* factory,
               std::wstring* error);

// A control of a kind the kit knows, by its element name; null for others.
std::unique_ptr<Control> CreateKitControl(const std::wstring& className);

}  // namespace uikit
