#include "foundation/xml_cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/test_support.h"

namespace {

const wchar_t kConfig[] =
    L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    L"<!-- product -->\n"
    L"<config>\n"
    L"  <item id=\"1\">one</item>\n"
    L"  <!-- between -->\n"
    L"  <other>x</other>\n"
    L"  <item id=\"2\">two</item>\n"
    L"  <item id=\"3\"><![CDATA[<b>&amp;</b>]]></item>\n"
    L"  <group name=\"g\"><item id=\"4\">in&#x4E2D;&#233;&lt;&amp;&gt;</item><leaf/></group>\n"
    L"  <item id=\"5\">a<![CDATA[b]]>c</item>\n"
    L"</config>\n";

// One step of a walk over kConfig and what the cursor shows after it.
enum class Op { Find, FindAny, Into, Out, Reset, ResetMain };
struct Step {
    Op op;
    const wchar_t* name;  // for Find
    bool result;
    const wchar_t* tag;   // GetTagName afterwards
    const wchar_t* id;    // GetAttrib("id") afterwards
    const wchar_t* data;  // GetData afterwards
};

bool Apply(XmlCursor& xml, const Step& step) {
    switch (step.op) {
        case Op::Find:
            return xml.FindElem(step.name);
        case Op::FindAny:
            return xml.FindElem();
        case Op::Into:
            return xml.IntoElem();
        case Op::Out:
            return xml.OutOfElem();
        case Op::Reset:
            xml.ResetPos();
            return true;
        case Op::ResetMain:
            xml.ResetMainPos();
            return true;
    }
    return false;
}

TEST(XmlCursor, WalksByTable) {
    const std::vector<Step> steps = {
        // Top level: without a current element nothing is shown.
        {Op::Out, nullptr, false, L"", L"", L""},
        {Op::Into, nullptr, false, L"", L"", L""},
        {Op::Find, L"item", false, L"", L"", L""},
        {Op::Find, L"config", true, L"config", L"", L""},
        {Op::Find, L"config", false, L"config", L"", L""},  // a failed search keeps the position
        {Op::Into, nullptr, true, L"", L"", L""},
        // Searches continue after the current child and skip other names.
        {Op::Find, L"item", true, L"item", L"1", L"one"},
        {Op::Find, L"item", true, L"item", L"2", L"two"},
        {Op::Find, L"item", true, L"item", L"3", L"<b>&amp;</b>"},
        {Op::Find, L"item", true, L"item", L"5", L"abc"},
        {Op::Find, L"item", false, L"item", L"5", L"abc"},
        {Op::ResetMain, nullptr, true, L"", L"", L""},
        {Op::FindAny, nullptr, true, L"item", L"1", L"one"},
        {Op::FindAny, nullptr, true, L"other", L"", L"x"},
        {Op::Find, L"group", true, L"group", L"", L""},
        {Op::Into, nullptr, true, L"", L"", L""},
        {Op::Find, L"item", true, L"item", L"4", L"in\u4E2D\u00E9<&>"},
        {Op::Into, nullptr, true, L"", L"", L""},  // into an element with text only
        {Op::FindAny, nullptr, false, L"", L"", L""},
        {Op::Out, nullptr, true, L"item", L"4", L"in\u4E2D\u00E9<&>"},
        {Op::FindAny, nullptr, true, L"leaf", L"", L""},
        {Op::Out, nullptr, true, L"group", L"", L""},  // the old parent is current again
        {Op::Find, L"item", true, L"item", L"5", L"abc"},
        {Op::Out, nullptr, true, L"config", L"", L""},
        {Op::Out, nullptr, false, L"config", L"", L""},
        {Op::Reset, nullptr, true, L"", L"", L""},
        {Op::FindAny, nullptr, true, L"config", L"", L""},
        {Op::Find, L"Config", false, L"config", L"", L""},  // names are case-sensitive
    };
    XmlCursor xml;
    ASSERT_TRUE(xml.SetDoc(kConfig));
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(step.result, Apply(xml, step));
        EXPECT_EQ(step.tag, xml.GetTagName());
        EXPECT_EQ(step.id, xml.GetAttrib(L"id"));
        EXPECT_EQ(step.data, xml.GetData());
    }
}

TEST(XmlCursor, RefusesMalformedDocuments) {
    const std::vector<std::wstring> bad = {
        L"",
        L"   ",
        L"<a>",
        L"<a></b>",
        L"<a x=\"1/>",
        L"text only",
        L"<a><!-- open</a>",
        L"<a><![CDATA[open</a>",
        std::wstring(1, static_cast<wchar_t>(0xD800)) + L"<a/>",  // no UTF-8 form
    };
    for (const std::wstring& text : bad) {
        SCOPED_TRACE(testing::PrintToString(text));
        XmlCursor xml;
        ASSERT_TRUE(xml.SetDoc(L"<old/>"));
        EXPECT_FALSE(xml.SetDoc(text));
        // Nothing of the old document is left, and nothing breaks.
        EXPECT_FALSE(xml.FindElem());
        EXPECT_FALSE(xml.IntoElem());
        EXPECT_FALSE(xml.OutOfElem());
        EXPECT_EQ(L"", xml.GetData());
        EXPECT_EQ(std::wstring::npos, xml.GetDoc().find(L"old"));
    }
}

TEST(XmlCursor, WithoutCurrentElementNothingHappens) {
    XmlCursor xml;  // no document at all
    EXPECT_FALSE(xml.FindElem());
    EXPECT_FALSE(xml.SetAttrib(L"a", L"b"));
    EXPECT_EQ(L"", xml.GetTagName());
    EXPECT_EQ(L"", xml.GetAttrib(L"a"));
    EXPECT_FALSE(xml.OutOfElem());

    ASSERT_TRUE(xml.SetDoc(L"<root a=\"1\"><c/></root>"));
    EXPECT_FALSE(xml.SetAttrib(L"a", L"2"));  // at the top, before any FindElem
    EXPECT_FALSE(xml.AddElem(L"second"));     // a document keeps its one root
    ASSERT_TRUE(xml.FindElem(L"root"));
    ASSERT_TRUE(xml.IntoElem());
    EXPECT_FALSE(xml.SetAttrib(L"a", L"3"));
    EXPECT_EQ(L"", xml.GetAttrib(L"a"));
    ASSERT_TRUE(xml.OutOfElem());
    EXPECT_EQ(L"1", xml.GetAttrib(L"a"));
}

TEST(XmlCursor, SetsAttributes) {
    XmlCursor xml;
    ASSERT_TRUE(xml.SetDoc(L"<root a=\"1\"/>"));
    ASSERT_TRUE(xml.FindElem());
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        bool result;
    };
    const Case cases[] = {
        {L"a", L"changed", true},   {L"b", L"quote \" amp & lt < \u00FC", true},
        {L"c", L"", true},          {L"", L"x", false},
        {L"bad name", L"x", false}, {L"x>", L"x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(c.result, xml.SetAttrib(c.name, c.value));
        if (c.result) {
            EXPECT_EQ(c.value, xml.GetAttrib(c.name));
        }
    }
    // They survive a text round trip.
    XmlCursor copy;
    ASSERT_TRUE(copy.SetDoc(xml.GetDoc()));
    ASSERT_TRUE(copy.FindElem(L"root"));
    for (const Case& c : cases) {
        if (c.result) {
            EXPECT_EQ(c.value, copy.GetAttrib(c.name));
        }
    }
}

TEST(XmlCursor, AddsElements) {
    XmlCursor xml;
    EXPECT_TRUE(xml.AddElem(L"root"));  // an empty document takes a root
    EXPECT_EQ(L"root", xml.GetTagName());
    ASSERT_TRUE(xml.IntoElem());
    EXPECT_TRUE(xml.AddElem(L"b", L"2"));
    xml.ResetMainPos();
    EXPECT_TRUE(xml.AddElem(L"d", L"4"));  // no current element: at the end
    xml.ResetMainPos();
    ASSERT_TRUE(xml.FindElem(L"b"));
    EXPECT_TRUE(xml.AddElem(L"c", L"<3 & \"more\">"));  // after the current element
    EXPECT_EQ(L"c", xml.GetTagName());
    EXPECT_FALSE(xml.AddElem(L""));
    EXPECT_FALSE(xml.AddElem(L"two words"));
    EXPECT_FALSE(xml.AddElem(L"1st"));
    EXPECT_EQ(L"c", xml.GetTagName());

    XmlCursor copy;
    ASSERT_TRUE(copy.SetDoc(xml.GetDoc())) << testing::PrintToString(xml.GetDoc());
    ASSERT_TRUE(copy.FindElem(L"root"));
    ASSERT_TRUE(copy.IntoElem());
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"b", L"2"}, {L"c", L"<3 & \"more\">"}, {L"d", L"4"}};
    for (const auto& [tag, data] : expected) {
        ASSERT_TRUE(copy.FindElem());
        EXPECT_EQ(tag, copy.GetTagName());
        EXPECT_EQ(data, copy.GetData());
    }
    EXPECT_FALSE(copy.FindElem());
}

TEST(XmlCursor, SavesAndLoadsUtf8Files) {
    testing_support::ScratchDir dir(L"pymxml");
    const std::wstring path = dir.Path() + L"conf \u00E9\u4E2D.xml";
    const std::wstring text = L"Gr\u00FC\u00DFe \u4E2D\u6587 \U0001F600 <&>";

    XmlCursor xml;
    ASSERT_TRUE(xml.AddElem(L"root"));
    ASSERT_TRUE(xml.SetAttrib(L"lang", L"\u0440\u0443\u0441"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.AddElem(L"text", text));
    ASSERT_TRUE(xml.AddElem(L"\u540D", L"name"));  // a non-ASCII element name
    ASSERT_TRUE(xml.Save(path));

    // The file is UTF-8 without a byte order mark.
    const std::string bytes = testing_support::ReadFileBytes(path);
    EXPECT_NE(std::string::npos, bytes.find("Gr\xC3\xBC\xC3\x9F"
                                            "e \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"));
    EXPECT_NE(0, bytes.compare(0, 3, "\xEF\xBB\xBF"));

    XmlCursor loaded;
    ASSERT_TRUE(loaded.Load(path));
    ASSERT_TRUE(loaded.FindElem(L"root"));
    EXPECT_EQ(L"\u0440\u0443\u0441", loaded.GetAttrib(L"lang"));
    ASSERT_TRUE(loaded.IntoElem());
    ASSERT_TRUE(loaded.FindElem(L"text"));
    EXPECT_EQ(text, loaded.GetData());
    ASSERT_TRUE(loaded.FindElem(L"\u540D"));
    EXPECT_EQ(L"name", loaded.GetData());
    EXPECT_EQ(xml.GetDoc(), loaded.GetDoc());
}

TEST(XmlCursor, LoadRefusesUnreadableFiles) {
    testing_support::ScratchDir dir(L"pymxml");
    struct Case {
        const char* name;
        const char* bytes;  // null: no file
        bool result;
    };
    const Case cases[] = {
        {"missing.xml", nullptr, false},
        {"empty.xml", "", false},
        {"truncated.xml", "<a><b>text</b>", false},
        {"latin1.xml", "<a>\xE9t\xE9</a>", false},  // not UTF-8
        {"bom.xml", "\xEF\xBB\xBF<a>\xC3\xA9</a>", true},
        {"plain.xml", "<a>\xC3\xA9</a>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = dir.Path() + std::wstring(c.name, c.name + strlen(c.name));
        if (c.bytes != nullptr) {
            ASSERT_TRUE(testing_support::WriteFileBytes(path, c.bytes));
        }
        XmlCursor xml;
        EXPECT_EQ(c.result, xml.Load(path));
        EXPECT_EQ(c.result, xml.FindElem(L"a"));
        EXPECT_EQ(c.result ? L"\u00E9" : L"", xml.GetData());
    }
    // A folder that does not exist cannot be written to.
    XmlCursor xml;
    ASSERT_TRUE(xml.SetDoc(L"<a/>"));
    EXPECT_FALSE(xml.Save(dir.Path() + L"no such folder\\x.xml"));
}

}  // namespace
