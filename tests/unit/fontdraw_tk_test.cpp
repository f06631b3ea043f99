// Text of the Xft class drawn into a pixmap whose id X handed out again.

#include <gtest/gtest.h>

#include <tk.h>
#include <X11/Xlibint.h>
#undef min
#undef max

#include "kez.h"
#include "kezFont.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"

namespace {

using FontDraw = KezTkTest;

// Armed by the test just before it creates the second pixmap. None means no id is waiting, and
// requests then go to allocId, so the display's own allocator must be saved there before
// AllocReused is installed.
XID reusedId = None;
XID (*allocId)(Display *) = nullptr;

// Hands out REUSEDID once, as Xlib does with freed ids once its range is
// used up.
XID AllocReused(Display *display)
{
    if (reusedId != None) {
        XID id = reusedId;
        reusedId = None;
        return id;
    }
    return allocId(display);
}

int CountInk(Display *display, Pixmap pixmap, int w, int h)
{
    XImage *image = XGetImage(display, pixmap, 0, 0, w, h, AllPlanes, ZPixmap);
    int count = 0;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // The mask leaves out the bits above 24, which may hold alpha or padding and would
            // make black pixels count as ink.
            count += ((XGetPixel(image, x, y) & 0xffffff) != 0);
        }
    }
    XDestroyImage(image);
    return count;
}

TEST_F(FontDraw, XftTextReachesAPixmapThatReusedAFreedId)
{
    Kez_Font font = Kez_GetFont(interp, tkwin, "{DejaVu Sans} 16");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->fontClass->type, KEZ_FONT_XFT);
    Display *display = Tk_Display(tkwin);
    Screen *screen = Tk_Screen(tkwin);
    Window root = RootWindowOfScreen(screen);
    const int size = 100;
    GC gc = XCreateGC(display, root, 0, nullptr);
    // Paints the pixmap black first, because a new pixmap has undefined contents; what CountInk
    // finds afterwards is then the white text.
    auto drawOn = [&](Pixmap pixmap) {
        XSetForeground(display, gc, BlackPixelOfScreen(screen));
        XFillRectangle(display, pixmap, gc, 0, 0, size, size);
        XSetForeground(display, gc, WhitePixelOfScreen(screen));
        font->fontClass->draw(display, pixmap, gc, font, Tk_Depth(tkwin),
                              0.0f, "MMM", 3, 10, 50);
        return CountInk(display, pixmap, size, size);
    };

    Pixmap first = Tk_GetPixmap(display, root, size, size, Tk_Depth(tkwin));
    EXPECT_GT(drawOn(first), 0);
    Tk_FreePixmap(display, first);
    reusedId = first;
    allocId = display->resource_alloc;
    // Installed for this one request, so that other resources keep getting ids from the display's
    // own allocator.
    display->resource_alloc = AllocReused;
    Pixmap second = Tk_GetPixmap(display, root, size, size, Tk_Depth(tkwin));
    display->resource_alloc = allocId;
    // The case needs the same id: with a fresh one the last check would say nothing about reuse.
    ASSERT_EQ(second, first);
    // The redraw comes in a later pass of the event loop.
    while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
    }
    EXPECT_GT(drawOn(second), 0);

    Tk_FreePixmap(display, second);
    XFreeGC(display, gc);
    Kez_Font_Free(font);
}

} // namespace
