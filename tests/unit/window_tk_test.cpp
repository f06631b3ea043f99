// Window helpers: window values, child walks, root coordinates, instance
// data, drawable attributes, names, reparenting, input-only windows and
// the image accessors.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <tk.h>

#include "kez.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"
#include "kezWindow.h"

namespace {

// Inside this fixture the name Window means the class itself and hides the X typedef, so X ids
// have to be written ::Window in the helpers and in each test body.
class Window : public KezTkTest {
  protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp only returns from that function; the macro makes this
        // one return too, before tkwin is used to fetch the display.
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        display = Tk_Display(tkwin);
    }
    // Looks the path up in the main window's application. An unknown path gives a null Tk_Window
    // and leaves the error in the interpreter result.
    Tk_Window Win(const char *path)
    {
        return Tk_NameToWindow(interp, path, tkwin);
    }
    ::Window Id(const char *value, std::string *message = nullptr)
    {
        Tcl_Obj *objPtr = Tcl_NewStringObj(value, -1);
        // The reference keeps the value alive through the conversion; the matching decrement then
        // frees it. The error text can still be read afterwards because it lives in the
        // interpreter, not in the value.
        Tcl_IncrRefCount(objPtr);
        ::Window id = 0;
        int code = Kez_GetWindowFromObj(interp, objPtr, &id);
        Tcl_DecrRefCount(objPtr);
        // An empty message means success, so a test can tell a failed conversion from an id that
        // is really 0.
        if (message != nullptr) {
            *message = (code == TCL_OK) ? "" : Tcl_GetStringResult(interp);
        }
        return id;
    }
    Display *display = nullptr;
};

TEST_F(Window, WindowValues)
{
    // The update maps .t, so its X window and the wrapper around it exist before their ids are
    // compared.
    Eval(interp, "frame .f; toplevel .t -width 50 -height 40; update");
    std::string message;
    EXPECT_EQ(Id("root"), RootWindow(display, Tk_ScreenNumber(tkwin)));
    EXPECT_EQ(Id(".f"), Tk_WindowId(Win(".f")));
    // A plain number is taken as the id as it stands; no window 1234 has to exist.
    EXPECT_EQ(Id("1234"), static_cast<::Window>(1234));
    Id("roots", &message);
    EXPECT_EQ(message, "expected integer but got \"roots\"");
    Id(".nowhere", &message);
    EXPECT_EQ(message, "bad window path name \".nowhere\"");
    // Tk keeps each top-level in a wrapper of its own: that is the id.
    ::Window inner = Tk_WindowId(Win(".t"));
    ::Window wrapper = Kez_GetParentWindow(display, inner);
    // Without this check the comparisons below could pass with both ids naming the same window.
    EXPECT_NE(wrapper, inner);
    EXPECT_EQ(Id(".t"), wrapper);
    EXPECT_EQ(Kez_GetWindowId(Win(".t")), wrapper);
    // This holds only while no window manager puts a frame of its own between the wrapper and the
    // root.
    EXPECT_EQ(Kez_GetParentWindow(display, wrapper), Id("root"));
    // Vanished windows fail quietly.
    EXPECT_EQ(Kez_GetParentWindow(display, 0x7fffff0),
              static_cast<::Window>(None));
    EXPECT_EQ(Kez_ReparentWindow(display, 0x7fffff0, Id("root"), 0, 0),
              TCL_ERROR);
}

TEST_F(Window, ChildWalksAndToplevels)
{
    // Siblings are listed in creation order, so .a comes before .b. The toplevel .a.top is a child
    // of .a by path but starts a new top-level for .a.top.d.
    Eval(interp, "frame .a; frame .b; frame .a.c; toplevel .a.top; frame .a.top.d");
    EXPECT_EQ(Kez_FindChild(tkwin, "b"), Win(".b"));
    EXPECT_EQ(Kez_FindChild(tkwin, "zz"), nullptr);
    EXPECT_EQ(Kez_FirstChild(tkwin), Win(".a"));
    EXPECT_EQ(Kez_NextChild(Win(".a")), Win(".b"));
    EXPECT_EQ(Kez_NextChild(nullptr), nullptr);
    // The walk goes up until it meets a top-level window: from .a.c it passes .a and ends at the
    // main window, while from .a.top.d it stops one step up.
    EXPECT_EQ(Kez_Toplevel(Win(".a.c")), tkwin);
    EXPECT_EQ(Kez_Toplevel(Win(".a.top.d")), Win(".a.top"));
}

TEST_F(Window, RootX)
{
    Eval(interp, "toplevel .t -bd 0; frame .t.f -width 20 -height 20; "
                 "place .t.f -x 10 -y 5; wm geometry .t +100+50; update");
    Tk_Window top = Win(".t");
    // The window's own X border counts towards its root position: with the top-level at x 100 the
    // result is 100 + 10 + 1 = 111.
    Tk_SetWindowBorderWidth(Win(".t.f"), 1);
    // Tk records the top-level's position as the window manager left it.
    EXPECT_EQ(Kez_RootX(Win(".t.f")), Tk_X(top) + 10 + 1);
    EXPECT_EQ(Kez_RootY(Win(".t.f")), Tk_Y(top) + 5 + 1);
    EXPECT_EQ(Kez_RootX(nullptr), 0);
    int rx, ry, tx, ty;
    Kez_RootCoordinates(Win(".t.f"), 3, 4, &rx, &ry);
    // Tk's own answer for the window's origin serves as the reference; the offsets 3 and 4 must
    // simply be added to it.
    Tk_GetRootCoords(Win(".t.f"), &tx, &ty);
    EXPECT_EQ(rx, tx + 3);
    EXPECT_EQ(ry, ty + 4);
}

TEST_F(Window, InstanceDataIsInherited)
{
    // Plain windows: frames keep their own records in the slot.
    Tk_Window a = Tk_CreateWindowFromPath(interp, tkwin, ".a", nullptr);
    Tk_Window b = Tk_CreateWindowFromPath(interp, tkwin, ".a.b", nullptr);
    Tk_Window c = Tk_CreateWindowFromPath(interp, tkwin, ".a.b.c", nullptr);
    ASSERT_TRUE(a && b && c);
    // Only the address matters: it is a marker that no widget record can share.
    int data = 0;
    // The main window is a widget: its record is the nearest data.
    ClientData top = Kez_GetWindowInstanceData(tkwin);
    EXPECT_NE(top, nullptr);
    // Neither c nor its ancestors .a.b and .a have data yet, so the lookup climbs to the main
    // window.
    EXPECT_EQ(Kez_GetWindowInstanceData(c), top);
    Kez_SetWindowInstanceData(Win(".a"), &data);
    EXPECT_EQ(Kez_GetWindowInstanceData(Win(".a.b.c")), &data);
    // Deleting does not empty the window's slot: the lookup below still finds the same pointer.
    Kez_DeleteWindowInstanceData(Win(".a"));
    EXPECT_EQ(Kez_GetWindowInstanceData(Win(".a")), &data);
    EXPECT_EQ(Kez_GetWindowInstanceData(nullptr), nullptr);
    // The slot is cleared because data is a local variable, and the window would otherwise keep a
    // pointer to it after the test returns.
    Kez_SetWindowInstanceData(Win(".a"), nullptr);
}

TEST_F(Window, DrawableAttributesAreCounted)
{
    // The id serves as a lookup key here, so no real pixmap or window has to stand behind it.
    Drawable d = 0x4242;
    EXPECT_EQ(Kez_GetDrawableAttributes(display, d), nullptr);
    Kez_SetDrawableAttributes(display, d, 30, 20, 24, 0, nullptr);
    // A second set for the same key replaces the size and raises the count to 2, so the entry
    // survives the first free and goes with the second.
    Kez_SetDrawableAttributes(display, d, 31, 21, 24, 0, nullptr);
    Kez_DrawableAttributes *attrPtr = Kez_GetDrawableAttributes(display, d);
    ASSERT_NE(attrPtr, nullptr);
    EXPECT_EQ(attrPtr->width, 31);
    EXPECT_EQ(attrPtr->height, 21);
    EXPECT_EQ(attrPtr->refCount, 2);
    Kez_FreeDrawableAttributes(display, d);
    EXPECT_NE(Kez_GetDrawableAttributes(display, d), nullptr);
    Kez_FreeDrawableAttributes(display, d);
    EXPECT_EQ(Kez_GetDrawableAttributes(display, d), nullptr);
    Kez_FreeDrawableAttributes(display, d);      // unknown: ignored
    // Drawable 0 is not recorded, so there is nothing to free for it.
    Kez_SetDrawableAttributes(display, 0, 1, 1, 1, 0, nullptr);
    EXPECT_EQ(Kez_GetDrawableAttributes(display, 0), nullptr);
    // Another display is another key.
    Kez_SetDrawableAttributesFromWindow(tkwin, d);
    EXPECT_EQ(Kez_GetDrawableAttributes(reinterpret_cast<Display *>(0x10), d),
              nullptr);
    Kez_FreeDrawableAttributes(display, d);
}

TEST_F(Window, NamesAndChildren)
{
    // The title is longer than the 200 characters that the name lookup returns, and has no spaces,
    // so it needs no quoting in the Tcl command.
    std::string title(250, 'n');
    Eval(interp, "toplevel .t; wm title .t " + title + "; frame .t.a; "
                 "frame .t.b; update");
    const char *name = Kez_GetWindowName(display, Kez_GetWindowId(Win(".t")));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), title.substr(0, 200));
    // The frames have no geometry manager, so update creates no X windows for them; the X queries
    // below need real ids.
    Tk_MakeWindowExist(Win(".t.a"));
    Tk_MakeWindowExist(Win(".t.b"));
    EXPECT_EQ(Kez_GetWindowName(display, Tk_WindowId(Win(".t.a"))), nullptr);
    EXPECT_EQ(Kez_GetWindowName(display, 0x7fffff0), nullptr);
    int sw0, sh0;
    EXPECT_EQ(Kez_GetRootWindowSize(display, 0x7fffff0, &sw0, &sh0), 0);
    EXPECT_EQ(sw0, 0);

    Kez_Chain *chainPtr = Kez_GetChildrenFromWindow(display, Tk_WindowId(Win(".t")));
    ASSERT_NE(chainPtr, nullptr);
    ASSERT_EQ(Kez_Chain_GetLength(chainPtr), 2);
    // Top-most first: .t.b was created last, so it lies on top.
    EXPECT_EQ(reinterpret_cast<::Window>(
                  Kez_Chain_GetValue(Kez_Chain_FirstLink(chainPtr))),
              Tk_WindowId(Win(".t.b")));
    // The caller owns the returned chain and has to destroy it. A window without children gives
    // null, not an empty chain.
    Kez_Chain_Destroy(chainPtr);
    EXPECT_EQ(Kez_GetChildrenFromWindow(display, Tk_WindowId(Win(".t.a"))),
              nullptr);
    EXPECT_EQ(Kez_GetChildrenFromWindow(display, 0x7fffff0), nullptr);

    int x, y, w, h;
    ASSERT_EQ(Kez_GetWindowRegion(display, Tk_WindowId(Win(".t")), &x, &y, &w, &h),
              TCL_OK);
    EXPECT_EQ(w, Tk_Width(Win(".t")));
    EXPECT_EQ(h, Tk_Height(Win(".t")));
    // Capturing has to start before the failing call, which reports its error on stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Kez_GetWindowRegion(display, 0x7fffff0, &x, nullptr, nullptr,
                                  nullptr),
              TCL_ERROR);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("failed to get window region"));
    int sw, sh;
    // Any window will do for this query: the size returned is that of its screen's root, not of
    // the window passed in.
    EXPECT_EQ(Kez_GetRootWindowSize(display, Tk_WindowId(tkwin), &sw, &sh), 1);
    int qw, qh;
    Kez_SizeOfScreen(tkwin, &qw, &qh);
    EXPECT_EQ(sw, qw);
    EXPECT_EQ(sh, qh);
}

TEST_F(Window, RelinkMovesAWindowToANewParent)
{
    Eval(interp, "frame .a; frame .b; frame .a.x; frame .a.y; pack .a .b; "
                 "pack .a.x .a.y; update");
    Tk_Window x = Win(".a.x");
    ASSERT_EQ(Kez_RelinkWindow(x, Win(".b"), 2, 3), TCL_OK);
    EXPECT_EQ(Tk_Parent(x), Win(".b"));
    // Moving the first child must make .a.y the new head of the old parent's list.
    EXPECT_EQ(Kez_FirstChild(Win(".a")), Win(".a.y"));
    EXPECT_EQ(Kez_NextChild(Win(".a.y")), nullptr);
    EXPECT_EQ(Kez_FirstChild(Win(".b")), x);
    // The move has to reach the X server as well as Tk's own tree, or the two would disagree about
    // the parent.
    EXPECT_EQ(Kez_GetParentWindow(display, Tk_WindowId(x)),
              Tk_WindowId(Win(".b")));
    // The last child moves too: the old parent's list ends right.
    ASSERT_EQ(Kez_RelinkWindow(Win(".a.y"), Win(".b"), 0, 0), TCL_OK);
    EXPECT_EQ(Kez_FirstChild(Win(".a")), nullptr);
    EXPECT_EQ(Kez_NextChild(x), Win(".a.y"));
    // Tk appends a new child after the parent's recorded last child. Were that still the moved
    // .a.y, .a.z would be linked behind it and .a would seem to have no children.
    Eval(interp, "frame .a.z");
    EXPECT_EQ(Kez_FirstChild(Win(".a")), Win(".a.z"));
}

TEST_F(Window, TransparentWindowsTakeInput)
{
    Eval(interp, "frame .host -width 50 -height 50; pack .host; update");
    Tk_Window busy = Tk_CreateWindowFromPath(interp, tkwin, ".busy", nullptr);
    ASSERT_NE(busy, nullptr);
    // No X window exists yet, so Tk only records this geometry for when one is created.
    Tk_MoveResizeWindow(busy, 0, 0, 50, 50);
    Kez_MakeTransparentWindowExist(busy, Tk_WindowId(Win(".host")), 1);
    ::Window id = Tk_WindowId(busy);
    ASSERT_NE(id, static_cast<::Window>(None));
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(display, id, &attrs));
    EXPECT_EQ(attrs.c_class, InputOnly);
    EXPECT_EQ(attrs.do_not_propagate_mask, 0x4f);
    // A repeated call must keep the existing X window; a new id would orphan the first one.
    Kez_MakeTransparentWindowExist(busy, Tk_WindowId(Win(".host")), 1);
    EXPECT_EQ(Tk_WindowId(busy), id);
    // Tk finds the Tk window by its X id.
    EXPECT_EQ(Tk_IdToWindow(display, id), busy);
    Tk_DestroyWindow(busy);
}

TEST_F(Window, ImageAccessors)
{
    Eval(interp, "image create photo pic -width 4 -height 3");
    // The lambda captures nothing, so it converts to the plain function pointer Tk expects. It
    // ignores change notices, as nothing is drawn.
    auto changed = [](ClientData, int, int, int, int, int, int) {};
    Tk_Image image = Tk_GetImage(interp, tkwin, "pic", changed, nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Kez_Image_IsDeleted(image), 0);
    EXPECT_STREQ(Kez_Image_Name(image), "pic");
    EXPECT_STREQ(Kez_Image_NameOfType(image), "photo");
    EXPECT_STREQ(Kez_Image_GetType(image)->name, "photo");
    EXPECT_NE(Kez_Image_GetInstanceData(image), nullptr);
    EXPECT_NE(Kez_Image_GetMaster(image), nullptr);
    // Deleting the image by name does not release the instance held here: the token can still be
    // queried until Tk_FreeImage.
    Eval(interp, "image delete pic");
    EXPECT_EQ(Kez_Image_IsDeleted(image), 1);
    Tk_FreeImage(image);
}

TEST_F(Window, ScreenChangeHandlerLeavesEventsToTk)
{
    Kez_InitXRandrConfig(interp);
    // A configure event of the root goes on to Tk and bindings still run.
    Eval(interp, "frame .f -width 20 -height 20; pack .f -fill both -expand 1; "
                 "update; bind .f <Configure> {set ::seen 1}; "
                 "wm geometry . 200x150; update");
    // The binding is set after the first update, and .f fills the main window, so the resize to
    // 200x150 is what sets the variable.
    EXPECT_EQ(Eval(interp, "info exists ::seen"), "1");
}

} // namespace
