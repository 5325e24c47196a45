// Points, sizes and rectangles of the kit, in pixels of a window's client
// area (the kit's windows have no frame, so client and window coordinates
// are the same), and the parsers of the attribute texts that carry them:
// "l,t,r,b", "w,h", colours "#AARRGGBB" / "#RRGGBB" and booleans.
#pragma once

#include <cstdint>
#include <string>

namespace uikit {

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int cx = 0;
    int cy = 0;
    bool operator==(const Size& o) const { return cx == o.cx && cy == o.cy; }
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    static Rect FromXywh(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    // Half-open: the right and bottom edges are outside.
    bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    Point Centre() const { return {left + Width() / 2, top + Height() / 2}; }
    Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    // The common part; empty (all zero) when there is none.
    Rect Intersect(const Rect& o) const;
    // The smallest rectangle holding both (an empty one adds nothing).
    Rect Union(const Rect& o) const;
    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

// `count` integers separated by commas (blanks allowed around them); false
// and nothing written unless the text holds exactly that many.
bool ParseInts(const std::wstring& text, int* out, int count);
bool ParseRect(const std::wstring& text, Rect* out);
bool ParseSize(const std::wstring& text, Size* out);
// "#AARRGGBB", "#RRGGBB" (opaque) or the same after "0x"; not premultiplied.
bool ParseColor(const std::wstring& text, uint32_t* argb);
// "true" or "1" (any letter case for "true").
bool ParseBool(const std::wstring& text);

}  // namespace uikit
