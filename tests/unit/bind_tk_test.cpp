// Item binding tables on a test-only widget whose left half is item A and
// right half item B, driven by sendevent: enter and leave between items,
// the deferred change while a button is held, key events to the focus
// item, binding configuration, and bindings that delete what is in use.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <tk.h>

#include "kez.h"
#include "kezBind.h"
#include "kezChain.h"
#include "kezTkTest.h"

namespace {

// Lets scripts drive a binding table and records which bindings fire. The table holds a pointer to
// this struct and reaches it from the pick and tag procedures, while the items command changes the
// same struct and table from Tcl, even from inside a running binding. Items and tags are Tk_Uid
// strings, so equal names are equal pointers wherever they are made. The fixture binds both items
// to scripts that append to ::got, and each test compares that list after sending events.
struct Widget {
    Kez_BindTable table = nullptr;
    int boundary = 50;          // x where item B starts
    int numExtraTags = 0;       // tags added by the tag procedure
};

// Maps a window position to an item by x alone: with the boundary at 50, x = 49 is A and x = 50 is
// B. A negative x hits no item. The context is always cleared, as these items have no parts.
ClientData
PickProc(ClientData clientData, int x, int, ClientData *contextPtr)
{
    auto *w = static_cast<Widget *>(clientData);
    *contextPtr = nullptr;
    if (x < 0) {
        return nullptr;
    }
    return const_cast<char *>(Tk_GetUid((x < w->boundary) ? "A" : "B"));
}

// Lists the extra tags t0, t1 and so on before the item itself. The order matters: bindings run in
// tag order, which is why ManyTags expects t99 ahead of A-Enter.
void
TagProc(Kez_BindTable table, ClientData item, ClientData, Kez_Chain *tags)
{
    auto *w = static_cast<Widget *>(table->clientData);
    for (int i = 0; i < w->numExtraTags; i++) {
        Kez_Chain_Append(tags, const_cast<char *>(
            Tk_GetUid(("t" + std::to_string(i)).c_str())));
    }
    Kez_Chain_Append(tags, item);
}

// Interning the name gives the same pointer that PickProc returns, so bindings made by a script
// match the picked item.
ClientData
Item(Tcl_Obj *objPtr)
{
    return const_cast<char *>(Tk_GetUid(Tcl_GetString(objPtr)));
}

// items bind ITEM ?seq? ?script?, items focus ITEM|"", items delete ITEM,
// items destroy, items pick, items move X, items tags N
int
ItemsCmd(ClientData clientData, Tcl_Interp *interp, int objc,
         Tcl_Obj *const *objv)
{
    auto *w = static_cast<Widget *>(clientData);
    std::string op = Tcl_GetString(objv[1]);
    // Tested before any operation is looked at, because a binding may have destroyed the table and
    // every branch below relies on it or on the widget still being in use.
    if (w->table == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("no table", -1));
        return TCL_ERROR;
    }
    if (op == "bind") {
        // What follows the item decides the action: nothing lists the sequences, a sequence alone
        // returns its script, and a sequence with a script sets it.
        return Kez_ConfigureBindingsFromObj(interp, w->table, Item(objv[2]),
                                            objc - 3, objv + 3);
    }
    if (op == "sbind") {
        const char *argv[2];
        for (int i = 3; i < objc; i++) argv[i - 3] = Tcl_GetString(objv[i]);
        return Kez_ConfigureBindings(interp, w->table, Item(objv[2]),
                                     objc - 3, argv);
    }
    if (op == "focus") {
        w->table->focusItem = (Tcl_GetString(objv[2])[0] == '\0')
                                  ? nullptr : Item(objv[2]);
        return TCL_OK;
    }
    if (op == "delete") {
        Kez_DeleteBindings(w->table, Item(objv[2]));
        return TCL_OK;
    }
    if (op == "destroy") {
        Kez_DestroyBindingTable(w->table);
        // Clearing the pointer makes later commands fail with "no table" and keeps TearDown from
        // destroying the table a second time.
        w->table = nullptr;
        return TCL_OK;
    }
    if (op == "current") {
        const char *item = static_cast<const char *>(w->table->currentItem);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(item ? item : "", -1));
        return TCL_OK;
    }
    if (op == "pick") {
        const char *item =
            static_cast<const char *>(Kez_PickCurrentItem(w->table));
        Tcl_SetObjResult(interp, Tcl_NewStringObj(item ? item : "", -1));
        return TCL_OK;
    }
    if (op == "move") {
        // Only the boundary changes here; the table is not told, so the current item stays as it
        // was until something makes it pick again.
        return Tcl_GetIntFromObj(interp, objv[2], &w->boundary);
    }
    if (op == "tags") {
        return Tcl_GetIntFromObj(interp, objv[2], &w->numExtraTags);
    }
    return TCL_ERROR;
}

class Bind : public KezTkTest {
  protected:
    void SetUp() override
    {
        // A fatal assertion inside the base SetUp returns only from that function; this wrapper
        // stops here as well, before the interpreter is used.
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TkInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Eval(interp, "frame .w -width 100 -height 100; pack .w; "
                               "update; set ::got {}"), "");
        Tk_Window w = Tk_NameToWindow(interp, ".w", tkwin);
        widget.table = Kez_CreateBindingTable(interp, w, &widget, PickProc,
                                              TagProc);
        // No delete procedure is given because the fixture, not the command, owns the widget.
        Tcl_CreateObjCommand(interp, "items", ItemsCmd, &widget, nullptr);
        for (const char *item : {"A", "B"}) {
            for (const char *seq : {"Enter", "Leave", "KeyPress", "ButtonPress",
                                    "ButtonRelease"}) {
                // Each of the ten bindings appends its own word, such as A-Enter, so the list
                // shows both which bindings ran and in what order.
                Run(std::string("items bind ") + item + " <" + seq +
                    "> {lappend ::got " + item + "-" + seq + "}");
            }
        }
    }
    void TearDown() override
    {
        // The table goes before the base class takes down what it was created with. It is already
        // null when a test's binding destroyed it.
        if (widget.table != nullptr) {
            Kez_DestroyBindingTable(widget.table);
        }
        KezTkTest::TearDown();
    }
    // Sends the events and returns what the bindings recorded.
    std::string Events(const std::string &script)
    {
        Run("set ::got {}");
        // The update lets pending events run their bindings before ::got is read, and the value of
        // the last command is what the whole script returns.
        std::string result = Run(script + "; update; set ::got");
        return result;
    }
    Widget widget;
};

TEST_F(Bind, EnterAndLeaveBetweenItems)
{
    EXPECT_EQ(Events("::kez::sendevent .w <Enter> -x 10 -y 10"), "A-Enter");
    EXPECT_EQ(Events("::kez::sendevent .w <Motion> -x 20 -y 10"), "");
    // Crossing x = 50 runs the leave of the old item before the enter of the new one.
    EXPECT_EQ(Events("::kez::sendevent .w <Motion> -x 70 -y 10"),
              "A-Leave B-Enter");
    EXPECT_EQ(Run("items current"), "B");
    // Leaving into a child window drops the current item; any other
    // leave keeps it.
    EXPECT_EQ(Events("::kez::sendevent .w <Leave> -detail NotifyAncestor"), "");
    EXPECT_EQ(Run("items current"), "B");
    EXPECT_EQ(Events("::kez::sendevent .w <Leave> -detail NotifyInferior"),
              "B-Leave");
    EXPECT_EQ(Run("items current"), "");
}

TEST_F(Bind, HeldButtonDefersTheChange)
{
    EXPECT_EQ(Events("::kez::sendevent .w <Enter> -x 10 -y 10; "
                     "::kez::sendevent .w <ButtonPress-1> -x 10 -y 10"),
              "A-Enter A-ButtonPress");
    // x = 80 lies over B, but while the button is held A stays current and no crossing is
    // reported.
    EXPECT_EQ(Events("::kez::sendevent .w <Motion> -x 80 -y 10 -state 256"), "");
    EXPECT_EQ(Run("items current"), "A");
    // The release still goes to A, the item that was pressed; only then does the delayed change
    // run as a leave and an enter.
    EXPECT_EQ(Events("::kez::sendevent .w <ButtonRelease-1> -x 80 -y 10 "
                     "-state 256"),
              "A-ButtonRelease A-Leave B-Enter");
}

TEST_F(Bind, KeysGoToTheFocusItem)
{
    // Tk hands key events to the window with the focus.
    Run("focus -force .w; ::kez::sendevent .w <Enter> -x 10 -y 10; update");
    // The pointer is over A, yet without a focus item the key reaches no binding.
    EXPECT_EQ(Events("::kez::sendevent .w <KeyPress> -keysym a -x 10 -y 10"), "");
    Run("items focus B");
    // The focus item gets the key although x = 10 lies over A.
    EXPECT_EQ(Events("::kez::sendevent .w <KeyPress> -keysym a -x 10 -y 10"), "B-KeyPress");
    Run("items delete B");
    // Deleting an item's bindings also clears it as focus item, so the table keeps no pointer to
    // it.
    EXPECT_EQ(widget.table->focusItem, nullptr);
    EXPECT_EQ(Events("::kez::sendevent .w <KeyPress> -keysym a -x 10 -y 10"), "");
}

TEST_F(Bind, ConfiguringBindings)
{
    EXPECT_EQ(Run("items bind A <Configure> {puts no}"),
              "ERROR: requested illegal events; only key, button, motion, "
              "enter, leave, and virtual events may be used");
    // Asking for the sequence again shows that the refused binding was not left in place.
    EXPECT_EQ(Run("items bind A <Configure>"),
              "ERROR: invalid binding event \"<Configure>\"");
    // Tk reports its own short names: KeyPress comes back as Key and ButtonPress as Button.
    EXPECT_EQ(Run("lsort [items bind A]"),
              "<Button> <ButtonRelease> <Enter> <Key> <Leave>");
    // A leading + adds to the existing script on a new line instead of replacing it, and both
    // parts then run on one event.
    EXPECT_EQ(Run("items bind A <Enter> {+lappend ::got again}; "
                  "items bind A <Enter>"),
              "lappend ::got A-Enter\nlappend ::got again");
    EXPECT_EQ(Events("::kez::sendevent .w <Enter> -x 10 -y 10"),
              "A-Enter again");
    // An empty script removes the binding, so the query after it fails.
    EXPECT_EQ(Run("items bind A <Enter> {}; items bind A <Enter>"),
              "ERROR: invalid binding event \"<Enter>\"");
    EXPECT_EQ(Run("items bind A <Nonsense> x"),
              "ERROR: bad event type or keysym \"Nonsense\"");
    EXPECT_EQ(Run("items bind A <B1-Motion> {lappend ::got drag}"), "");
    // The string form.
    EXPECT_EQ(Run("items sbind B <Motion>"), "ERROR: can't find event \"<Motion>\"");
    EXPECT_EQ(Run("items sbind B <Motion> {lappend ::got m}; items sbind B <Motion>"),
              "lappend ::got m");
    EXPECT_EQ(Run("items sbind B <Map> x"),
              "ERROR: requested illegal events; only key, button, motion, "
              "enter, leave, and virtual events may be used");
}

TEST_F(Bind, PickAgainAfterItemsMove)
{
    EXPECT_EQ(Run("items pick"), "");      // nothing recorded yet
    Run("::kez::sendevent .w <Enter> -x 60 -y 10; update; set ::got {}");
    EXPECT_EQ(Run("items current"), "B");
    Run("items move 80");
    // The remembered position, x = 60, is now left of the boundary at 80. Picking again runs the
    // crossing bindings without a new pointer event.
    EXPECT_EQ(Run("items pick; update; set ::got"), "B-Leave A-Enter");
    EXPECT_EQ(Run("items current"), "A");
}

TEST_F(Bind, ManyTags)
{
    Run("items tags 100");
    // The last of the hundred extra tags: its binding fires only if the whole list is kept.
    ClientData tag = const_cast<char *>(Tk_GetUid("t99"));
    Tcl_Obj *objv[2] = {Tcl_NewStringObj("<Enter>", -1),
                        Tcl_NewStringObj("lappend ::got t99", -1)};
    // New objects start without a reference, so the test holds one on each across the call.
    for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
    ASSERT_EQ(Kez_ConfigureBindingsFromObj(interp, widget.table, tag, 2, objv),
              TCL_OK);
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    EXPECT_EQ(Events("::kez::sendevent .w <Enter> -x 10 -y 10"), "t99 A-Enter");
}

TEST_F(Bind, BindingsThatDeleteWhatIsInUse)
{
    // The leave binding deletes the item that is about to become current.
    Run("::kez::sendevent .w <Enter> -x 10 -y 10; update");
    Run("items bind A <Leave> {lappend ::got A-Leave; items delete B}");
    // B's enter binding must not run, since B was deleted between the leave and the enter, and no
    // item is current afterwards.
    EXPECT_EQ(Events("::kez::sendevent .w <Motion> -x 70 -y 10"), "A-Leave");
    EXPECT_EQ(Run("items current"), "");
    // A binding that destroys the table while its event is dispatched.
    Run("items bind B <Enter> {lappend ::got gone; items destroy}");
    // B lost its bindings above and has only the new one. The table must survive until the
    // dispatch that destroyed it has unwound.
    EXPECT_EQ(Events("::kez::sendevent .w <Motion> -x 71 -y 10"), "gone");
    EXPECT_EQ(widget.table, nullptr);
    EXPECT_EQ(Events("::kez::sendevent .w <Motion> -x 10 -y 10"), "");
}

TEST_F(Bind, LeaveBindingDestroysTheTable)
{
    Run("::kez::sendevent .w <Enter> -x 10 -y 10; update");
    Run("items bind A <Leave> {lappend ::got A-Leave; items destroy}");
    // B's enter binding from SetUp must not run either, as the table is gone once the leave script
    // returns.
    EXPECT_EQ(Events("::kez::sendevent .w <Motion> -x 70 -y 10"), "A-Leave");
    EXPECT_EQ(widget.table, nullptr);
}

TEST_F(Bind, MovingTheTable)
{
    Run("frame .v -width 100 -height 100; pack .v; update");
    Kez_MoveBindingTable(widget.table,
                         Tk_NameToWindow(interp, ".v", Tk_MainWindow(interp)));
    // After the move the old window no longer feeds the table; the next line shows that the new
    // one does, with bindings intact.
    EXPECT_EQ(Events("::kez::sendevent .w <Enter> -x 10 -y 10"), "");
    EXPECT_EQ(Events("::kez::sendevent .v <Enter> -x 10 -y 10"), "A-Enter");
}

} // namespace
