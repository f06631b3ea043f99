/*
 * kezBind.cpp --
 *
 *	Item binding tables (the item under the pointer, synthetic enter and
 *	leave events between items, key events to a focus item, dispatch by
 *	the item's tags through Tk's binding machinery) and the sendevent
 *	command, which builds an X event from a Tk-style event description
 *	and sends it to any X window.
 */

#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include <tkInt.h>

#include "kez.h"
#include "kezBind.h"
#include "kezChain.h"
#include "kezWindow.h"
#include "kezWindowInt.h"

namespace {

/* Pointer buttons 1 to 5 as state bits. */
constexpr unsigned int kAllButtonsMask =
    Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

/* The input events a table watches. */
constexpr long kTableEventMask = KeyPressMask | KeyReleaseMask |
                                 ButtonPressMask | ButtonReleaseMask |
                                 EnterWindowMask | LeaveWindowMask |
                                 PointerMotionMask;

/* Events a binding may name: anything else is no event of an item. */
constexpr unsigned long kItemEventMask =
    KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
    PointerMotionMask | Button1MotionMask | Button2MotionMask |
    Button3MotionMask | Button4MotionMask | Button5MotionMask |
    ButtonMotionMask | EnterWindowMask | LeaveWindowMask | VirtualEventMask;

/* X request codes of the requests sendevent makes on any window. */
constexpr int kDestroyWindowRequest = 4;
constexpr int kSendEventRequest = 25;

/* Tag lists this long use the stack. */
constexpr int kStaticTags = 63;

// The result is XORed into an X state word, so 0 for a button above 5 leaves that word as it was.
// Button 2 gives Button2Mask, which one XOR sets and a second clears again.
unsigned int
ButtonMask(unsigned int button)
{
    switch (button) {
    case Button1:
        return Button1Mask;
    case Button2:
        return Button2Mask;
    case Button3:
        return Button3Mask;
    case Button4:
        return Button4Mask;
    case Button5:
        return Button5Mask;
    default:
        return 0;
    }
}

// Has the signature that Tcl_EventuallyFree calls for. It runs at once when nobody holds the
// table, otherwise at the last Tcl_Release, so nothing else may free a table.
void
FreeTable(char *memPtr)
{
    Kez_Free(memPtr);
}

/* Sends EVENTPTR to the bindings of ITEM's tags; key events go to the
 * focus item instead. */
void
DoEvent(Kez_BindTable table, XEvent *eventPtr, ClientData item,
        ClientData context)
{
    // Both pointers become null in Kez_DestroyBindingTable. BindProc may get here after a leave
    // binding, run by its own pick, has destroyed the table, and this test then ends the dispatch.
    if ((table->tkwin == nullptr) || (table->bindingTable == nullptr)) {
        return;
    }
    // The item the caller passed is replaced for keys, so the item under the pointer has no say in
    // them. With no focus item the key event is dropped by the null test below.
    if ((eventPtr->type == KeyPress) || (eventPtr->type == KeyRelease)) {
        item = table->focusItem;
        context = table->focusContext;
    }
    if (item == nullptr) {
        return;
    }
    Kez_Chain *tags = Kez_Chain_Create();
    if (tags == nullptr) {
        return;
    }
    // Tk_BindEvent tries the objects in array order, so the order in which the chain is filled is
    // the order in which the bindings of the tags run.
    if (table->tagProc != nullptr) {
        (*table->tagProc)(table, item, context, tags);
    } else {
        // Tk looks bindings up by the pointer value and not by the text it points to, so the tag
        // must be the unique address Tk_GetUid returns. Without a tagProc, the "all" bindings run
        // before those of the item itself.
        Kez_Chain_Append(tags, const_cast<char *>(Tk_GetUid("all")));
        Kez_Chain_Append(tags, item);
    }
    int numTags = static_cast<int>(Kez_Chain_GetLength(tags));
    ClientData staticTags[kStaticTags];
    ClientData *tagArray = staticTags;
    // Up to 63 tags fit on the stack; with 64 or more a heap block is taken, which is given back
    // only after the bindings have run.
    if (numTags > kStaticTags) {
        tagArray = static_cast<ClientData *>(
            Kez_AssertMalloc(sizeof(ClientData) * numTags));
    }
    int i = 0;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(tags); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        tagArray[i++] = Kez_Chain_GetValue(link);
    }
    // The values are all in tagArray by now, so the chain can go before any script runs. A script
    // that changes the item's tags cannot alter the array that is being walked.
    Kez_Chain_Destroy(tags);
    // A binding may delete the very item it runs for. This hold delays a free that goes through
    // Tcl_EventuallyFree until the matching release below.
    Tcl_Preserve(item);
    Tk_BindEvent(table->bindingTable, eventPtr, table->tkwin, numTags,
                 tagArray);
    Tcl_Release(item);
    if (tagArray != staticTags) {
        Kez_Free(tagArray);
    }
}

/*
 * Finds the item under the pointer for EVENTPTR and, when it changed,
 * sends the old item a leave event and the new one an enter event.  While
 * a button is held the old item stays current until the release.
 */
ClientData
PickCurrentItem(Kez_BindTable table, XEvent *eventPtr)
{
    // table->state must already hold the button state that this pick is to see; BindProc sets it
    // before each call. A repick from Kez_PickCurrentItem uses the state left by the last event.
    bool buttonDown = (table->state & kAllButtonsMask) != 0;
    if (!buttonDown) {
        table->flags &= ~KEZ_BIND_LEFT_GRABBED_ITEM;
    }
    // Kez_PickCurrentItem passes the stored event itself, which is then used as it stands. Any
    // other event is first saved as the new pickEvent, so that a later repick has a pointer
    // position to work from.
    if (eventPtr != &table->pickEvent) {
        if ((eventPtr->type == MotionNotify) ||
            (eventPtr->type == ButtonRelease)) {
            // Both share the prefix of a crossing event.
            XEvent &pick = table->pickEvent;
            const XButtonEvent &b = eventPtr->xbutton;
            // The record still holds the previous pick event. Clearing it keeps old values out of
            // the fields that are not set below.
            memset(&pick, 0, sizeof(pick));
            // A motion or release is turned into an enter event because the leave and enter events
            // for items are made from copies of pickEvent, and their mode, detail, focus and state
            // lie elsewhere in a crossing event than in a button event.
            pick.xcrossing.type = EnterNotify;
            pick.xcrossing.serial = b.serial;
            pick.xcrossing.send_event = b.send_event;
            pick.xcrossing.display = b.display;
            pick.xcrossing.window = b.window;
            pick.xcrossing.root = b.root;
            pick.xcrossing.subwindow = None;
            pick.xcrossing.time = b.time;
            pick.xcrossing.x = b.x;
            pick.xcrossing.y = b.y;
            pick.xcrossing.x_root = b.x_root;
            pick.xcrossing.y_root = b.y_root;
            pick.xcrossing.mode = NotifyNormal;
            pick.xcrossing.detail = NotifyNonlinear;
            pick.xcrossing.same_screen = b.same_screen;
            pick.xcrossing.focus = False;
            pick.xcrossing.state = b.state;
        } else {
            // Crossing, key and button press events are copied whole. The x and y that the pick
            // reads through xcrossing are right for all of them, since these structures agree in
            // layout from type up to y_root.
            table->pickEvent = *eventPtr;
        }
        // From now on pickEvent holds a real event. Kez_PickCurrentItem answers null until this
        // has been set once.
        table->activePick = 1;
    }
    // Set while leave bindings run. An event handled inside such a binding still updates pickEvent
    // above but starts no second round of leave and enter events; the outer call finishes the
    // change of item.
    if (table->flags & KEZ_BIND_REPICK_IN_PROGRESS) {
        return table->currentItem;
    }
    if (table->tkwin == nullptr) {
        return nullptr;         // Destroyed by a binding: no widget to ask.
    }
    ClientData newItem = nullptr, newContext = nullptr;
    if (table->pickEvent.type == LeaveNotify) {
        if (table->pickEvent.xcrossing.detail != NotifyInferior) {
            newItem = table->currentItem;
            newContext = table->currentContext;
        }
    } else {
        newItem = (*table->pickProc)(table->clientData,
                                     table->pickEvent.xcrossing.x,
                                     table->pickEvent.xcrossing.y,
                                     &newContext);
    }
    // The item and its context are compared as a pair. Moving from one context to another within
    // the same item thus counts as a change and gives a leave and an enter.
    bool same = (newItem == table->currentItem) &&
                (newContext == table->currentContext);
    if (same && !(table->flags & KEZ_BIND_LEFT_GRABBED_ITEM)) {
        return table->currentItem;
    }
    // With a button down, a different item under the pointer only sets the flag: the current item
    // stays and no crossing event is sent. For example, press on A and drag to B, and motion
    // events still go to A; the pick after the release finds no button down, leaves A and enters
    // B.
    if (!same || !buttonDown) {
        if (buttonDown) {
            table->flags |= KEZ_BIND_LEFT_GRABBED_ITEM;
            return table->currentItem;
        }
        table->flags &= ~KEZ_BIND_LEFT_GRABBED_ITEM;
    }
    // The new pair is kept in the table and not just in locals, so that Kez_DeleteBindings can
    // clear it if a leave binding deletes the item about to be entered.
    table->newItem = newItem;
    table->newContext = newContext;
    if ((table->currentItem != nullptr) && !same &&
        !(table->flags & KEZ_BIND_LEFT_GRABBED_ITEM)) {
        // A copy is changed, since pickEvent must keep its own type and detail for later picks.
        XEvent event = table->pickEvent;
        event.type = LeaveNotify;
        event.xcrossing.detail = NotifyAncestor;
        // The flag covers just this one dispatch and must be cleared before the return below, or
        // every later pick would stop at the test for it.
        table->flags |= KEZ_BIND_REPICK_IN_PROGRESS;
        DoEvent(table, &event, table->currentItem, table->currentContext);
        table->flags &= ~KEZ_BIND_REPICK_IN_PROGRESS;
        // The leave binding may have destroyed the table or moved it to no window. No item is
        // entered then, and the caller gets null.
        if (table->tkwin == nullptr) {
            return nullptr;
        }
    }
    table->flags &= ~KEZ_BIND_LEFT_GRABBED_ITEM;
    // The leave bindings may have deleted the new item: take what is left.
    table->currentItem = table->newItem;
    table->currentContext = table->newContext;
    if (table->currentItem != nullptr) {
        // This is a fresh copy of pickEvent, so if an event was handled while the leave bindings
        // ran, the enter event carries the newer position.
        XEvent event = table->pickEvent;
        event.type = EnterNotify;
        event.xcrossing.detail = NotifyAncestor;
        DoEvent(table, &event, table->currentItem, table->currentContext);
    }
    // Read again from the table because the enter bindings may have deleted the item, in which
    // case Kez_DeleteBindings has set it to null.
    return table->currentItem;
}

/* The table's event handler.  The widget and the table stay allocated
 * while bindings run, even when a binding destroys them. */
void
BindProc(ClientData clientData, XEvent *eventPtr)
{
    auto *table = static_cast<Kez_BindTable>(clientData);
    // Kept in a local because the table may be freed by its own release at the end, and the widget
    // still has to be released after that.
    ClientData widget = table->clientData;

    Tcl_Preserve(widget);
    Tcl_Preserve(table);
    switch (eventPtr->type) {
    case EnterNotify:
    case LeaveNotify:
        // The state is stored before the pick, which reads table->state to learn whether a button
        // is down. The same order holds in the cases below.
        table->state = static_cast<int>(eventPtr->xcrossing.state);
        PickCurrentItem(table, eventPtr);
        break;
    case MotionNotify:
        table->state = static_cast<int>(eventPtr->xmotion.state);
        PickCurrentItem(table, eventPtr);
        // The pick comes first, so when the pointer has moved from A to B with no button down, A
        // gets its leave, B its enter, and then B gets this motion.
        DoEvent(table, eventPtr, table->currentItem, table->currentContext);
        break;
    case KeyPress:
    case KeyRelease:
        table->state = static_cast<int>(eventPtr->xkey.state);
        PickCurrentItem(table, eventPtr);
        // DoEvent swaps the item for the focus item. The pick before it only brings the item under
        // the pointer up to date.
        DoEvent(table, eventPtr, table->currentItem, table->currentContext);
        break;
    case ButtonPress: {
        table->state = static_cast<int>(eventPtr->xbutton.state);
        // X reports the state as it was before the press. A first press of button 1 therefore
        // picks with no button down and can still change the current item, which is the one that
        // gets the press.
        PickCurrentItem(table, eventPtr);
        // Now the button counts as held. With a state of 0, button 1 makes it Button1Mask, and
        // picks made from inside the press bindings already keep the current item.
        table->state ^= ButtonMask(eventPtr->xbutton.button);
        DoEvent(table, eventPtr, table->currentItem, table->currentContext);
        break;
    }
    case ButtonRelease: {
        unsigned int mask = ButtonMask(eventPtr->xbutton.button);
        // The release goes out before the pick, so the item that was current during the hold gets
        // it even when the pointer is now over another one.
        DoEvent(table, eventPtr, table->currentItem, table->currentContext);
        // X still reports the released button as down in this event. The XOR takes its bit out, so
        // Button1Mask becomes 0, and the pick below may move to the item now under the pointer.
        eventPtr->xbutton.state ^= mask;
        table->state = static_cast<int>(eventPtr->xbutton.state);
        PickCurrentItem(table, eventPtr);
        // The same XOR puts the bit back, because the event belongs to Tk and other handlers may
        // read it after this one.
        eventPtr->xbutton.state ^= mask;
        break;
    }
    default:
        break;
    }
    // If a binding destroyed the table, this release is what frees it, so the table must not be
    // touched from here on.
    Tcl_Release(table);
    Tcl_Release(widget);
}

} // namespace

// Makes a table and starts watching tkwin at once. pickProc is called without a null test and must
// be given; tagProc may be null, and DoEvent then uses "all" and the item. clientData is handed to
// pickProc and is held with Tcl_Preserve during each event, so its owner should free it through
// Tcl_EventuallyFree.
extern "C" Kez_BindTable
Kez_CreateBindingTable(Tcl_Interp *interp, Tk_Window tkwin,
                       ClientData clientData, Kez_BindPickProc *pickProc,
                       Kez_BindAppendTagsProc *tagProc)
{
    // The zeroed record is the starting state the other functions rely on: no current, new or
    // focus item, no flags, no button down and no pick event yet.
    auto *table = static_cast<Kez_BindTable>(
        Kez_AssertCalloc(1, sizeof(struct Kez_BindTableStruct)));
    table->bindingTable = Tk_CreateBindingTable(interp);
    table->clientData = clientData;
    table->tkwin = tkwin;
    table->pickProc = pickProc;
    table->tagProc = tagProc;
    Tk_CreateEventHandler(tkwin, kTableEventMask, BindProc, table);
    return table;
}

/* Deletes the bindings and stops watching; the record itself goes when no
 * event handler of it is running any more. */
extern "C" void
Kez_DestroyBindingTable(Kez_BindTable table)
{
    // The pointers are cleared as well as released because a handler further up the stack may go
    // on with this table; DoEvent and PickCurrentItem test them.
    if (table->bindingTable != nullptr) {
        Tk_DeleteBindingTable(table->bindingTable);
        table->bindingTable = nullptr;
    }
    if (table->tkwin != nullptr) {
        // Tk removes a handler only when mask, procedure and client data are the same as at its
        // creation, so this call has to match the ones that add BindProc.
        Tk_DeleteEventHandler(table->tkwin, kTableEventMask, BindProc, table);
        table->tkwin = nullptr;
    }
    // Inside one of the table's own bindings the memory lives on until BindProc releases it;
    // otherwise it goes right here. Call this function once for each table, since a second free
    // request for the same record is an error.
    Tcl_EventuallyFree(table, FreeTable);
}

// Moves the watching to another window and keeps the bindings, the current item and the last pick
// event. A null tkwin just stops the watching: DoEvent then does nothing and picks return null
// until a window is set again.
extern "C" void
Kez_MoveBindingTable(Kez_BindTable table, Tk_Window tkwin)
{
    if (table->tkwin != nullptr) {
        Tk_DeleteEventHandler(table->tkwin, kTableEventMask, BindProc, table);
    }
    table->tkwin = tkwin;
    if (tkwin != nullptr) {
        Tk_CreateEventHandler(tkwin, kTableEventMask, BindProc, table);
    }
}

/* Picks again with the last pick event, after the widget moved or
 * changed its items. */
extern "C" ClientData
Kez_PickCurrentItem(Kez_BindTable table)
{
    if (!table->activePick) {
        return nullptr;
    }
    // Passing the address of the stored event tells PickCurrentItem to use it without copying it.
    // Bindings may run inside this call, so the caller must expect its items to change.
    return PickCurrentItem(table, &table->pickEvent);
}

// To be called before an item goes away, since the table holds bare pointers to items. A tag may
// be passed as well: its bindings are deleted, and the item pointers stay because none of them
// equals the tag.
extern "C" void
Kez_DeleteBindings(Kez_BindTable table, ClientData object)
{
    if (table->bindingTable != nullptr) {
        Tk_DeleteAllBindings(table->bindingTable, object);
    }
    // Without this, the next change of item would send a leave event to an item that no longer
    // exists.
    if (table->currentItem == object) {
        table->currentItem = nullptr;
        table->currentContext = nullptr;
    }
    // This matters while leave bindings run: PickCurrentItem takes newItem after them, finds null
    // here and sends no enter event.
    if (table->newItem == object) {
        table->newItem = nullptr;
        table->newContext = nullptr;
    }
    // Key events are dropped from now on, until a focus item is set again.
    if (table->focusItem == object) {
        table->focusItem = nullptr;
        table->focusContext = nullptr;
    }
}

namespace {

// Replaces whatever Tk left in the result and returns TCL_ERROR, so that callers can return its
// value directly.
int
IllegalEvents(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(
        "requested illegal events; only key, button, motion, enter, leave, "
        "and virtual events may be used", -1));
    return TCL_ERROR;
}

} // namespace

/* The bind operation of an item or tag: list, query, delete, create or
 * append a binding. */
extern "C" int
Kez_ConfigureBindingsFromObj(Tcl_Interp *interp, Kez_BindTable table,
                             ClientData item, int objc, Tcl_Obj *const *objv)
{
    // A table that has been destroyed but is still held has no bindings; the request then succeeds
    // and changes nothing.
    if (table->bindingTable == nullptr) {
        return TCL_OK;
    }
    // The arguments start at the event sequence: none lists the bound sequences, one returns the
    // script of that sequence, and two set it.
    if (objc == 0) {
        Tk_GetAllBindings(interp, table->bindingTable, item);
        return TCL_OK;
    }
    const char *seq = Tcl_GetString(objv[0]);
    if (objc == 1) {
        const char *command =
            Tk_GetBinding(interp, table->bindingTable, item, seq);
        // Null means that the sequence is malformed or that nothing is bound to it. Both are
        // reported as an error, so a query for an unbound sequence does not return an empty
        // result.
        if (command == nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "invalid binding event \"%s\"", seq));
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(command, -1));
        return TCL_OK;
    }
    const char *script = Tcl_GetString(objv[1]);
    // An empty script removes the binding, as in Tk's own bind command.
    if (script[0] == '\0') {
        return Tk_DeleteBinding(interp, table->bindingTable, item, seq);
    }
    // A leading plus asks to append and is not part of the script: "+puts hi" adds "puts hi" to
    // what is bound already.
    int append = (script[0] == '+');
    if (append) {
        script++;
    }
    unsigned long mask =
        Tk_CreateBinding(interp, table->bindingTable, item, seq, script, append);
    // Tk could not make the binding and has left its message in the interpreter.
    if (mask == 0) {
        return TCL_ERROR;
    }
    // Tk tells which events a sequence needs only after it has made the binding, so a refused one
    // has to be taken out again. "<Expose>", for instance, gives ExposureMask, which is not in
    // kItemEventMask.
    if (mask & ~kItemEventMask) {
        Tk_DeleteBinding(interp, table->bindingTable, item, seq);
        return IllegalEvents(interp);
    }
    return TCL_OK;
}

/* As Kez_ConfigureBindingsFromObj, with string arguments. */
extern "C" int
Kez_ConfigureBindings(Tcl_Interp *interp, Kez_BindTable table,
                      ClientData item, int argc, const char **argv)
{
    // The steps and their order are those of the object version; the error texts for a failed
    // query and a failed creation differ, so a change to the rules has to be made in both
    // functions.
    if (table->bindingTable == nullptr) {
        return TCL_OK;
    }
    if (argc == 0) {
        Tk_GetAllBindings(interp, table->bindingTable, item);
        return TCL_OK;
    }
    if (argc == 1) {
        const char *command =
            Tk_GetBinding(interp, table->bindingTable, item, argv[0]);
        if (command == nullptr) {
            // Tk_GetBinding may have left a message of its own for a malformed sequence; it is
            // dropped so that the new text does not run on from it.
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "can't find event \"", argv[0], "\"",
                             (char *)nullptr);
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(command, -1));
        return TCL_OK;
    }
    const char *script = argv[1];
    if (script[0] == '\0') {
        return Tk_DeleteBinding(interp, table->bindingTable, item, argv[0]);
    }
    int append = (script[0] == '+');
    if (append) {
        script++;
    }
    unsigned long mask = Tk_CreateBinding(interp, table->bindingTable, item,
                                          argv[0], script, append);
    if (mask == 0) {
        // The object is an opaque word, so it is named by its value.
        Tcl_AppendObjToObj(Tcl_GetObjResult(interp), Tcl_ObjPrintf(
            "event mask can't be zero for \"%p\"", item));
        return TCL_ERROR;
    }
    if (mask & ~kItemEventMask) {
        Tk_DeleteBinding(interp, table->bindingTable, item, argv[0]);
        return IllegalEvents(interp);
    }
    return TCL_OK;
}

/*
 * The sendevent command.
 */
namespace {

// Groups the X event types by the member of XEvent that holds their fields. SendEventCmd decides
// from the category which options an event takes and where their values go.
enum Category {
    CAT_NONE,
    CAT_KEY,
    CAT_BUTTON,
    CAT_MOTION,
    CAT_CROSSING,
    CAT_FOCUS,
    CAT_EXPOSE,
    CAT_VISIBILITY,
    CAT_CREATE,
    CAT_DESTROY,
    CAT_UNMAP,
    CAT_MAP,
    CAT_REPARENT,
    CAT_CONFIGURE,
    CAT_GRAVITY,
    CAT_CIRCULATE,
    CAT_PROPERTY,
    CAT_COLORMAP,
    CAT_ACTIVATE,
    CAT_MAPREQUEST,
    CAT_CONFIGREQUEST,
    CAT_RESIZEREQUEST,
    CAT_VIRTUAL,
};

/* Modifier words: state mask and repeat count. */
struct Modifier {
    const char *name;
    unsigned int mask;
    int count;
};

// ParsePattern compares names exactly and takes the first match. Words may share a bit, as
// Command, M1 and Mod1 share 0x8, while Any adds none. Words with a count set no bits, and their
// count makes ParsePattern refuse the sequence.
const Modifier modifiers[] = {
    {"Alt", 0x20000, 0},      {"Any", 0, 0},
    {"B1", 0x100, 0},         {"B2", 0x200, 0},
    {"B3", 0x400, 0},         {"B4", 0x800, 0},
    {"B5", 0x1000, 0},        {"Button1", 0x100, 0},
    {"Button2", 0x200, 0},    {"Button3", 0x400, 0},
    {"Button4", 0x800, 0},    {"Button5", 0x1000, 0},
    {"Command", 0x8, 0},      {"Control", 0x4, 0},
    {"Double", 0, 2},         {"Lock", 0x2, 0},
    {"M", 0x10000, 0},        {"M1", 0x8, 0},
    {"M2", 0x10, 0},          {"M3", 0x20, 0},
    {"M4", 0x40, 0},          {"M5", 0x80, 0},
    {"Meta", 0x10000, 0},     {"Mod1", 0x8, 0},
    {"Mod2", 0x10, 0},        {"Mod3", 0x20, 0},
    {"Mod4", 0x40, 0},        {"Mod5", 0x80, 0},
    {"Option", 0x10, 0},      {"Quadruple", 0, 4},
    {"Shift", 0x1, 0},        {"Triple", 0, 3},
};

/* Event words: X event type and the mask XSendEvent is given. */
struct EventType {
    const char *name;
    int type;
    long mask;
};

// Short names stand beside the full ones: Button is ButtonPress and Key is KeyPress. XSendEvent
// delivers to clients that selected any bit of the mask, so ButtonRelease with 0xc, which is
// ButtonPressMask | ButtonReleaseMask, also reaches a client that asked for presses alone.
const EventType eventTypes[] = {
    {"Activate", 36, 0x20000000},     {"Button", 4, 0x4},
    {"ButtonPress", 4, 0x4},          {"ButtonRelease", 5, 0xc},
    {"Circulate", 26, 0x20000},       {"CirculateRequest", 27, 0x100000},
    {"Colormap", 32, 0x800000},       {"Configure", 22, 0x20000},
    {"ConfigureRequest", 23, 0x100000}, {"Create", 16, 0x80000},
    {"Deactivate", 37, 0x20000000},   {"Destroy", 17, 0x20000},
    {"Enter", 7, 0x10},               {"Expose", 12, 0x8000},
    {"FocusIn", 9, 0x200000},         {"FocusOut", 10, 0x200000},
    {"Gravity", 24, 0x20000},         {"Key", 2, 0x1},
    {"KeyPress", 2, 0x1},             {"KeyRelease", 3, 0x3},
    {"Leave", 8, 0x20},               {"Map", 19, 0x20000},
    {"MapRequest", 20, 0x100000},     {"Motion", 6, 0x44},
    {"MouseWheel", 38, 0x10000000},   {"Property", 28, 0x400000},
    {"Reparent", 21, 0x20000},        {"ResizeRequest", 25, 0x40000},
    {"Unmap", 18, 0x20000},           {"Visibility", 15, 0x10000},
};

// Wheel events count as key events because Tk keeps them in the key event structure. Code that
// must tell them apart tests the type too.
Category
CategoryOf(int type)
{
    switch (type) {
    case KeyPress:
    case KeyRelease:
    case MouseWheelEvent:
        return CAT_KEY;
    case ButtonPress:
    case ButtonRelease:
        return CAT_BUTTON;
    case MotionNotify:
        return CAT_MOTION;
    case EnterNotify:
    case LeaveNotify:
        return CAT_CROSSING;
    case FocusIn:
    case FocusOut:
        return CAT_FOCUS;
    case Expose:
        return CAT_EXPOSE;
    case VisibilityNotify:
        return CAT_VISIBILITY;
    case CreateNotify:
        return CAT_CREATE;
    case DestroyNotify:
        return CAT_DESTROY;
    case UnmapNotify:
        return CAT_UNMAP;
    case MapNotify:
        return CAT_MAP;
    case ReparentNotify:
        return CAT_REPARENT;
    case ConfigureNotify:
        return CAT_CONFIGURE;
    case GravityNotify:
        return CAT_GRAVITY;
    case CirculateNotify:
        return CAT_CIRCULATE;
    case PropertyNotify:
        return CAT_PROPERTY;
    case ColormapNotify:
        return CAT_COLORMAP;
    case ActivateNotify:
    case DeactivateNotify:
        return CAT_ACTIVATE;
    case MapRequest:
        return CAT_MAPREQUEST;
    case ConfigureRequest:
        return CAT_CONFIGREQUEST;
    case ResizeRequest:
        return CAT_RESIZEREQUEST;
    case VirtualEvent:
        return CAT_VIRTUAL;
    default:
        return CAT_NONE;
    }
}

/* What a parsed sequence asks for. */
struct Pattern {
    // Zero means that no type has been found yet. ParsePattern relies on this start value and
    // never returns TCL_OK with it still in place.
    int type = 0;
    long mask = 0;
    unsigned int state = 0;
    int count = 1;
    // Zero when the sequence names no button; the event then carries 0 unless -button sets it.
    unsigned int button = 0;
    KeySym keysym = NoSymbol;
};

constexpr size_t kFieldSize = 48;

/* Copies the next field (at most 47 characters) up to "-", white space
 * or ">". */
const char *
GetField(const char *p, std::string *fieldPtr)
{
    fieldPtr->clear();
    // An overlong word is cut to 47 characters but skipped to its end, so its tail is not read as
    // another field. At a separator, at ">" or at the end of the string the field comes back
    // empty.
    while ((*p != '\0') && !isspace(static_cast<unsigned char>(*p)) &&
           (*p != '>') && (*p != '-')) {
        if (fieldPtr->size() < kFieldSize - 1) {
            fieldPtr->push_back(*p);
        }
        p++;
    }
    return p;
}

// Runs of dashes and white space count as one separator, so "<Control-a>", "<Control a>" and
// "<Control - a>" read alike.
const char *
SkipSeparators(const char *p)
{
    while ((*p == '-') || isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    return p;
}

int
PatternError(Tcl_Interp *interp, const char *msg)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
    return TCL_ERROR;
}

// Fills a freshly constructed Pattern from one sequence, in the order modifiers, event type,
// detail. "<Control-Shift-Key-a>" gives state 0x4 | 0x1 = 0x5, type KeyPress and the keysym of
// "a". On an error the message is in the interpreter and the pattern may be half filled.
int
ParsePattern(Tcl_Interp *interp, const char *sequence, Pattern *patPtr)
{
    const char *p = sequence;
    std::string field;

    if (*p != '<') {
        // A single character: the keysym of that name, or the character.
        char name[2] = {*p, '\0'};
        if (*p == '\0') {
            return PatternError(interp, "no event type or button # or keysym");
        }
        KeySym keysym = XStringToKeysym(name);
        // Punctuation has keysym names of other spelling, such as "percent" for "%", so the lookup
        // by character fails. The character code then serves, as keysyms of printable ASCII equal
        // it: "%" gives 0x25.
        if (keysym == NoSymbol) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (!isprint(c)) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "bad ASCII character 0x%x", c));
                return TCL_ERROR;
            }
            keysym = c;
        }
        patPtr->type = KeyPress;
        patPtr->mask = KeyPressMask;
        patPtr->keysym = keysym;
        p++;
    } else {
        p++;
        // Each pass takes one modifier word. The loop ends at the first word that is no modifier,
        // or at the word right before ">", and sets p back so that this word is read again as type
        // or detail.
        for (;;) {
            p = SkipSeparators(p);
            const char *start = p;
            p = GetField(p, &field);
            if (*p == '>') {
                // So "<Control>" is looked up as a type and then as a keysym, and fails with "bad
                // event type or keysym".
                p = start;      // The last field is never a modifier.
                break;
            }
            const Modifier *modPtr = nullptr;
            for (const Modifier &m : modifiers) {
                if (field == m.name) {
                    modPtr = &m;
                    break;
                }
            }
            if (modPtr == nullptr) {
                p = start;
                break;
            }
            // Bits add up over several modifiers, whereas of several repeat words the last one
            // sets the count.
            patPtr->state |= modPtr->mask;
            if (modPtr->count > 0) {
                patPtr->count = modPtr->count;
            }
        }
        // This word may be a type or already the detail, as in "<1>" or "<a>". When no type
        // matches, the field is left as it is for the detail code below.
        p = GetField(p, &field);
        const EventType *typePtr = nullptr;
        for (const EventType &e : eventTypes) {
            if (field == e.name) {
                typePtr = &e;
                break;
            }
        }
        if (typePtr != nullptr) {
            // CirculateRequest names no event of its own here: a detail
            // after it decides, as after no type at all.
            if (typePtr->type != CirculateRequest) {
                patPtr->type = typePtr->type;
                patPtr->mask = typePtr->mask;
            }
            // The field is overwritten with the word after the type; in "<Enter>" there is none
            // and it becomes empty.
            p = SkipSeparators(p);
            p = GetField(p, &field);
        }
        if (!field.empty()) {
            // After a key event a digit is the keysym of that digit.
            bool keyEvent = (patPtr->type == KeyPress) ||
                            (patPtr->type == KeyRelease);
            // "<1>" becomes a ButtonPress of button 1, "<ButtonRelease-3>" keeps its type with
            // button 3, and "<Key-1>" goes on to the keysym lookup. Digits outside 1 to 5 are
            // taken as keysyms, so "<6>" is a key press and "<Button-6>" an error.
            if ((field.size() == 1) && (field[0] >= '1') && (field[0] <= '5') &&
                !keyEvent) {
                if (patPtr->type == 0) {
                    patPtr->type = ButtonPress;
                    patPtr->mask = ButtonPressMask;
                } else if ((patPtr->type != ButtonPress) &&
                           (patPtr->type != ButtonRelease)) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "specified button \"%s\" for non-button event",
                        field.c_str()));
                    return TCL_ERROR;
                }
                patPtr->button = static_cast<unsigned int>(field[0] - '0');
            } else {
                KeySym keysym = XStringToKeysym(field.c_str());
                if (keysym == NoSymbol) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "bad event type or keysym \"%s\"", field.c_str()));
                    return TCL_ERROR;
                }
                // A keysym alone implies a key press, so "<Return>" and "<Key-Return>" mean the
                // same.
                if (patPtr->type == 0) {
                    patPtr->type = KeyPress;
                    patPtr->mask = KeyPressMask;
                } else if ((patPtr->type != KeyPress) &&
                           (patPtr->type != KeyRelease)) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "specified keysym \"%s\" for non-key event",
                        field.c_str()));
                    return TCL_ERROR;
                }
                patPtr->keysym = keysym;
            }
        } else if (patPtr->type == 0) {
            return PatternError(interp, "no event type or button # or keysym");
        }
        p = SkipSeparators(p);
        if (*p != '>') {
            // Only chooses the message: a ">" further on means there is surplus text, as in
            // "<Key-a-b>", and none at all means the bracket was never closed.
            while (*p != '\0') {
                p++;
                if (*p == '>') {
                    return PatternError(
                        interp, "extra characters after detail in binding");
                }
            }
            return PatternError(interp, "missing \">\" in binding");
        }
        p++;
        // One call sends one event, so a repeated one such as "<Double-Button-1>" is refused after
        // it has been parsed in full.
        if (patPtr->count > 1) {
            return PatternError(interp, "Double or Triple modifier not allowed");
        }
    }
    // Both forms end up here with p behind what they used, so "ab" and "<a><b>" are refused alike.
    if (*p != '\0') {
        return PatternError(interp, "only one event specification allowed");
    }
    return TCL_OK;
}

// For a word it does not know, TkFindStateNumObj leaves a message and returns the number of the
// closing entry. That is why each of these tables ends in -1 and the callers test for a negative
// result.
const TkStateMap notifyDetails[] = {
    {NotifyAncestor, "NotifyAncestor"},
    {NotifyVirtual, "NotifyVirtual"},
    {NotifyInferior, "NotifyInferior"},
    {NotifyNonlinear, "NotifyNonlinear"},
    {NotifyNonlinearVirtual, "NotifyNonlinearVirtual"},
    {NotifyPointer, "NotifyPointer"},
    {NotifyPointerRoot, "NotifyPointerRoot"},
    {NotifyDetailNone, "NotifyDetailNone"},
    {-1, nullptr},
};
const TkStateMap notifyModes[] = {
    {NotifyNormal, "NotifyNormal"},
    {NotifyGrab, "NotifyGrab"},
    {NotifyUngrab, "NotifyUngrab"},
    {NotifyWhileGrabbed, "NotifyWhileGrabbed"},
    {-1, nullptr},
};
const TkStateMap circPlaces[] = {
    {PlaceOnTop, "PlaceOnTop"},
    {PlaceOnBottom, "PlaceOnBottom"},
    {-1, nullptr},
};
const TkStateMap visNotify[] = {
    {VisibilityUnobscured, "VisibilityUnobscured"},
    {VisibilityPartiallyObscured, "VisibilityPartiallyObscured"},
    {VisibilityFullyObscured, "VisibilityFullyObscured"},
    {-1, nullptr},
};

// Must keep the order of optionNames, because the index found in that table is cast straight to
// this type.
enum Option {
    OPT_WHEN, OPT_ABOVE, OPT_BORDERWIDTH, OPT_BUTTON, OPT_COUNT, OPT_DELTA,
    OPT_DETAIL, OPT_FOCUS, OPT_HEIGHT, OPT_KEYCODE, OPT_KEYSYM, OPT_MODE,
    OPT_OVERRIDE, OPT_PLACE, OPT_ROOT, OPT_ROOTX, OPT_ROOTY, OPT_SENDEVENT,
    OPT_SERIAL, OPT_STATE, OPT_SUBWINDOW, OPT_TIME, OPT_WARP, OPT_WIDTH,
    OPT_WINDOW, OPT_X, OPT_Y,
};

// Tcl_GetIndexFromObj caches the address of the table in the argument object, so the array has to
// be static and unchanging. The null pointer marks its end.
const char *const optionNames[] = {
    "-when", "-above", "-borderwidth", "-button", "-count", "-delta",
    "-detail", "-focus", "-height", "-keycode", "-keysym", "-mode",
    "-override", "-place", "-root", "-rootx", "-rooty", "-sendevent",
    "-serial", "-state", "-subwindow", "-time", "-warp", "-width",
    "-window", "-x", "-y", nullptr,
};

// Must be true before PointerFieldsOf is used, as that function treats every category it does not
// test for as a key event.
bool
IsPointerCategory(Category c)
{
    return (c == CAT_KEY) || (c == CAT_BUTTON) || (c == CAT_MOTION) ||
           (c == CAT_CROSSING) || (c == CAT_VIRTUAL);
}

/* The fields that key, button, motion and crossing events share, which
 * the crossing event keeps in another place than the others. */
struct PointerFields {
    Window *root, *subwindow;
    Time *time;
    int *x, *y, *xRoot, *yRoot;
    unsigned int *state;
};

PointerFields
PointerFieldsOf(XEvent *eventPtr, Category c)
{
    if (c == CAT_CROSSING) {
        XCrossingEvent &e = eventPtr->xcrossing;
        return {&e.root, &e.subwindow, &e.time, &e.x, &e.y, &e.x_root,
                &e.y_root, &e.state};
    }
    if (c == CAT_MOTION) {
        XMotionEvent &e = eventPtr->xmotion;
        return {&e.root, &e.subwindow, &e.time, &e.x, &e.y, &e.x_root,
                &e.y_root, &e.state};
    }
    if (c == CAT_BUTTON) {
        XButtonEvent &e = eventPtr->xbutton;
        return {&e.root, &e.subwindow, &e.time, &e.x, &e.y, &e.x_root,
                &e.y_root, &e.state};
    }
    // Key, wheel and virtual events come here; they share the layout of XKeyEvent for the fields
    // used.
    XKeyEvent &e = eventPtr->xkey;
    return {&e.root, &e.subwindow, &e.time, &e.x, &e.y, &e.x_root, &e.y_root,
            &e.state};
}

/* Destroys WINDOW: through Tk when it is one of this application's, so
 * that Tk's records stay right, else with XDestroyWindow. */
void
DestroyXWindow(Display *display, Tk_Window mainWin, Window window)
{
    // Null when the window is not one Tk knows in this process; the window is then destroyed by a
    // plain X request at the end.
    Tk_Window tkwin = Tk_IdToWindow(display, window);
    if ((tkwin != nullptr) &&
        (reinterpret_cast<TkWindow *>(tkwin)->flags & TK_WRAPPER)) {
        // Tk's wrapper of a top-level: destroy the top-level it holds.
        Tk_Window found = nullptr;
        // Walks the tree of Tk windows below the main window with a stack of its own, until it
        // meets the top-level whose X parent is the wrapper.
        std::vector<Tk_Window> stack = {mainWin};
        while (!stack.empty() && (found == nullptr)) {
            Tk_Window w = stack.back();
            stack.pop_back();
            // A top-level that has no X window yet cannot be the one sought, and there is no id to
            // ask the parent of.
            if (Tk_IsTopLevel(w) && (Tk_WindowId(w) != None) &&
                (Kez_GetParentWindow(display, Tk_WindowId(w)) == window)) {
                found = w;
                break;
            }
            for (Tk_Window c = Kez_FirstChild(w); c != nullptr;
                 c = Kez_NextChild(c)) {
                stack.push_back(c);
            }
        }
        tkwin = found;
        // The wrapper holds no top-level of this main window's tree, so nothing is destroyed.
        if (tkwin == nullptr) {
            return;
        }
    }
    if (tkwin != nullptr) {
        Tk_DestroyWindow(tkwin);
        return;
    }
    // The window belongs to someone else and may vanish at any moment, which would make the
    // request fail with an X error.
    KezErrorCatcher catcher(display, kDestroyWindowRequest);
    XDestroyWindow(display, window);
    // Xlib only queues the request. The sync makes the server answer now, while the catcher still
    // exists to receive an error.
    XSync(display, False);
}

/* The window field of the structure events that have one (the window
 * the event is about), or null. */
Window *
EventWindowField(XEvent *eventPtr, Category cat)
{
    // These structures begin with the window that receives the event and name the window it
    // concerns in a second field, so xany.window does not reach it.
    switch (cat) {
    case CAT_CREATE:
        return &eventPtr->xcreatewindow.window;
    case CAT_UNMAP:
        return &eventPtr->xunmap.window;
    case CAT_MAP:
        return &eventPtr->xmap.window;
    case CAT_REPARENT:
        return &eventPtr->xreparent.window;
    case CAT_CONFIGURE:
        return &eventPtr->xconfigure.window;
    case CAT_GRAVITY:
        return &eventPtr->xgravity.window;
    case CAT_CIRCULATE:
        return &eventPtr->xcirculate.window;
    default:
        return nullptr;
    }
}

int
OptionRefused(Tcl_Interp *interp, const char *sequence, const char *option)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "%s event doesn't accept \"%s\" option", sequence, option));
    return TCL_ERROR;
}

// Parses the window and the sequence, fills a zeroed event with defaults, lets the options
// overwrite fields from left to right and sends the result. A bad argument ends the command before
// anything is sent. The Destroy sequence is different: it really destroys the window.
int
SendEventCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv,
                         "window sequence ?option value ...?");
        return TCL_ERROR;
    }
    Tk_Window mainWin = Tk_MainWindow(interp);
    if (mainWin == nullptr) {
        return TCL_ERROR;
    }
    Display *display = Tk_Display(mainWin);
    Window window;
    if (Kez_GetWindowFromObj(interp, objv[1], &window) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *sequence = Tcl_GetString(objv[2]);
    Pattern pat;
    if (ParsePattern(interp, sequence, &pat) != TCL_OK) {
        return TCL_ERROR;
    }
    XEvent event;
    // Fields that neither the sequence nor an option sets are sent as zero.
    memset(&event, 0, sizeof(event));
    event.type = pat.type;
    event.xany.serial = NextRequest(display);
    event.xany.display = display;
    event.xany.window = window;

    Category cat = CategoryOf(pat.type);
    if (IsPointerCategory(cat)) {
        // The root position starts at -1, which stands for "not given"; the -x and -y options look
        // for that mark.
        PointerFields f = PointerFieldsOf(&event, cat);
        *f.state = pat.state;
        *f.xRoot = *f.yRoot = -1;
        if ((cat == CAT_KEY) && (pat.type != MouseWheelEvent) &&
            (pat.keysym != NoSymbol)) {
            // The call sets the keycode and adds modifiers that the keysym itself needs, such as
            // Shift for "A". The OR after it makes sure that the modifiers of the sequence are
            // present too.
            TkpSetKeycodeAndState(mainWin, pat.keysym, &event);
            event.xkey.state |= pat.state;
        } else if (cat == CAT_BUTTON) {
            event.xbutton.button = pat.button;
        }
    }
    // The event is about the window it is sent to unless -window names another one.
    if (Window *fieldPtr = EventWindowField(&event, cat)) {
        *fieldPtr = window;
    }
    // This returns before the option loop, so options after a Destroy sequence are not even
    // checked.
    if (cat == CAT_DESTROY) {
        DestroyXWindow(display, mainWin, window);
        return TCL_OK;
    }

    // Options come in pairs from argument 3 on, and a repeated option overwrites its earlier
    // value. TCL_EXACT below rules out abbreviations.
    for (int i = 3; i < objc; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], optionNames, "option",
                                TCL_EXACT, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        const char *option = optionNames[index];
        if (i + 1 >= objc) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "value for \"%s\" missing", option));
            return TCL_ERROR;
        }
        Tcl_Obj *valueObj = objv[i + 1];
        // Wheel events are in the key category but use the keycode field for their delta, so
        // -keycode and -keysym are refused for them.
        bool isKey = (cat == CAT_KEY) && (pat.type != MouseWheelEvent);
        int number;
        Window w;

        switch (static_cast<Option>(index)) {
        case OPT_WHEN:
            break;
        case OPT_ABOVE:
            if (cat != CAT_CONFIGURE) {
                return OptionRefused(interp, sequence, option);
            }
            if (Kez_GetWindowFromObj(interp, valueObj, &w) != TCL_OK) {
                return TCL_ERROR;
            }
            event.xconfigure.above = w;
            break;
        case OPT_BORDERWIDTH:
            if ((cat != CAT_CREATE) && (cat != CAT_CONFIGURE)) {
                return OptionRefused(interp, sequence, option);
            }
            // Sizes and positions may be given as Tk screen distances such as "2c"; the main
            // window supplies the screen used for the conversion.
            if (Tk_GetPixelsFromObj(interp, mainWin, valueObj, &number) !=
                TCL_OK) {
                return TCL_ERROR;
            }
            if (cat == CAT_CREATE) {
                event.xcreatewindow.border_width = number;
            } else {
                event.xconfigure.border_width = number;
            }
            break;
        case OPT_BUTTON:
            if (cat != CAT_BUTTON) {
                return OptionRefused(interp, sequence, option);
            }
            if (Tcl_GetIntFromObj(interp, valueObj, &number) != TCL_OK) {
                return TCL_ERROR;
            }
            event.xbutton.button = static_cast<unsigned int>(number);
            break;
        case OPT_COUNT:
            if (cat != CAT_EXPOSE) {
                return OptionRefused(interp, sequence, option);
            }
            if (Tcl_GetIntFromObj(interp, valueObj, &number) != TCL_OK) {
                return TCL_ERROR;
            }
            event.xexpose.count = number;
            break;
        case OPT_DELTA:
            if (pat.type != MouseWheelEvent) {
                return OptionRefused(interp, sequence, option);
            }
            if (Tcl_GetIntFromObj(interp, valueObj, &number) != TCL_OK) {
                return TCL_ERROR;
            }
            // A negative delta keeps its bit pattern in the unsigned field, so converting it back
            // to int gives the same number.
            event.xkey.keycode = static_cast<unsigned int>(number);
            break;
        case OPT_DETAIL:
        case OPT_MODE: {
            bool detail = (index == OPT_DETAIL);
            if ((cat != CAT_FOCUS) && (cat != CAT_CROSSING)) {
                return OptionRefused(interp, sequence, option);
            }
            // The option word is passed along so that the error message can name it.
            number = TkFindStateNumObj(interp, objv[i],
                                       detail ? notifyDetails : notifyModes,
                                       valueObj);
            if (number < 0) {
                return TCL_ERROR;
            }
            if (cat == CAT_FOCUS) {
                (detail ? event.xfocus.detail : event.xfocus.mode) = number;
            } else {
                (detail ? event.xcrossing.detail : event.xcrossing.mode) =
                    number;
            }
            break;
        }
        case OPT_FOCUS:
            if (cat != CAT_CROSSING) {
                return OptionRefused(interp, sequence, option);
            }
            if (Tcl_GetBooleanFromObj(interp, valueObj, &number) != TCL_OK) {
                return TCL_ERROR;
            }
            event.xcrossing.focus = number;
            break;
        case OPT_HEIGHT:
        case OPT_WIDTH: {
            bool height = (index == OPT_HEIGHT);
            if ((cat != CAT_EXPOSE) && (cat != CAT_CONFIGURE) &&
                (height || (cat != CAT_CREATE))) {
                return OptionRefused(interp, sequence, option);
            }
            if (Tk_GetPixelsFromObj(interp, mainWin, valueObj, &number) !=
                TCL_OK) {
                return TCL_ERROR;
            }
            if (cat == CAT_EXPOSE) {
                (height ? event.xexpose.height : event.xexpose.width) = number;
            } else if (cat == CAT_CONFIGURE) {
                (height ? event.xconfigure.height : event.xconfigure.width) =
                    number;
            } else {
                event.xcreatewindow.width = number;
            }
            break;
        }
        case OPT_KEYCODE:
            if (!isKey) {
                return OptionRefused(interp, sequence, option);
            }
            if (Tcl_GetIntFromObj(interp, valueObj, &number) != TCL_OK) {
                return TCL_ERROR;
            }
            event.xkey.keycode = static_cast<unsigned int>(number);
            break;
        case OPT_KEYSYM: {
            if (!isKey) {
                return OptionRefused(interp, sequence, option);
            }
            const char *name = Tcl_GetString(valueObj);
            KeySym keysym = TkStringToKeysym(name);
            if (keysym == NoSymbol) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "unknown keysym \"%s\"", name));
                return TCL_ERROR;
            }
            TkpSetKeycodeAndState(mainWin, keysym, &event);
            // Keycode 0 means that no key of the current keyboard mapping gives this keysym.
            if (event.xkey.keycode == 0) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "no keycode for keysym \"%s\"", name));
                return TCL_ERROR;
            }
            break;
        }
        case OPT_OVERRIDE:
            if ((cat != CAT_CREATE) && (cat != CAT_MAP) &&
                (cat != CAT_REPARENT) && (cat != CAT_CONFIGURE)) {
                return OptionRefused(interp, sequence, option);
            }
            if (Tcl_GetBooleanFromObj(interp, valueObj, &number) != TCL_OK) {
                return TCL_ERROR;
            }
            // The check above let only four categories through, so the default case is the
            // configure event.
            switch (cat) {
            case CAT_CREATE:
                event.xcreatewindow.override_redirect = number;
                break;
            case CAT_MAP:
                event.xmap.override_redirect = number;
                break;
            case CAT_REPARENT:
                event.xreparent.override_redirect = number;
                break;
            default:
                event.xconfigure.override_redirect = number;
                break;
            }
            break;
        case OPT_PLACE:
            if (cat != CAT_CIRCULATE) {
                return OptionRefused(interp, sequence, option);
            }
            number = TkFindStateNumObj(interp, objv[i], circPlaces, valueObj);
            if (number < 0) {
                return TCL_ERROR;
            }
            event.xcirculate.place = number;
            break;
        case OPT_ROOT:
        case OPT_SUBWINDOW:
            if (!IsPointerCategory(cat)) {
                return OptionRefused(interp, sequence, option);
            }
            if (Kez_GetWindowFromObj(interp, valueObj, &w) != TCL_OK) {
                return TCL_ERROR;
            }
            if (index == OPT_ROOT) {
                *PointerFieldsOf(&event, cat).root = w;
            } else {
                *PointerFieldsOf(&event, cat).subwindow = w;
            }
            break;
        case OPT_ROOTX:
        case OPT_ROOTY:
            if (!IsPointerCategory(cat)) {
                return OptionRefused(interp, sequence, option);
            }
            if (Tk_GetPixelsFromObj(interp, mainWin, valueObj, &number) !=
                TCL_OK) {
                return TCL_ERROR;
            }
            // -rootx and -rooty win over a root position worked out from -x or -y, whichever comes
            // first. A value of -1 still counts as not given.
            if (index == OPT_ROOTX) {
                *PointerFieldsOf(&event, cat).xRoot = number;
            } else {
                *PointerFieldsOf(&event, cat).yRoot = number;
            }
            break;
        case OPT_SENDEVENT: {
            const char *value = Tcl_GetString(valueObj);
            // A value that starts with a digit is stored as the number it is, so 2 stays 2; words
            // such as "yes" are read as booleans and become 1 or 0.
            if (isdigit(static_cast<unsigned char>(value[0]))) {
                if (Tcl_GetIntFromObj(interp, valueObj, &number) != TCL_OK) {
                    return TCL_ERROR;
                }
            } else if (Tcl_GetBooleanFromObj(interp, valueObj, &number) !=
                       TCL_OK) {
                return TCL_ERROR;
            }
            event.xany.send_event = number;
            break;
        }
        case OPT_SERIAL:
            if (Tcl_GetIntFromObj(interp, valueObj, &number) != TCL_OK) {
                return TCL_ERROR;
            }
            event.xany.serial = static_cast<unsigned long>(number);
            break;
        case OPT_STATE:
            // For pointer events the number replaces the whole state, including the modifiers of
            // the sequence: "<Control-a>" with -state 1 is sent with 0x1 and not 0x5. Visibility
            // events take one of the names in visNotify instead.
            if (IsPointerCategory(cat)) {
                if (Tcl_GetIntFromObj(interp, valueObj, &number) != TCL_OK) {
                    return TCL_ERROR;
                }
                *PointerFieldsOf(&event, cat).state =
                    static_cast<unsigned int>(number);
            } else if (cat == CAT_VISIBILITY) {
                number = TkFindStateNumObj(interp, objv[i], visNotify,
                                           valueObj);
                if (number < 0) {
                    return TCL_ERROR;
                }
                event.xvisibility.state = number;
            } else {
                return OptionRefused(interp, sequence, option);
            }
            break;
        case OPT_TIME:
            if (!IsPointerCategory(cat) && (cat != CAT_PROPERTY)) {
                return OptionRefused(interp, sequence, option);
            }
            if (Tcl_GetIntFromObj(interp, valueObj, &number) != TCL_OK) {
                return TCL_ERROR;
            }
            if (cat == CAT_PROPERTY) {
                event.xproperty.time = static_cast<Time>(number);
            } else {
                *PointerFieldsOf(&event, cat).time = static_cast<Time>(number);
            }
            break;
        case OPT_WARP:
            if ((cat != CAT_KEY) && (cat != CAT_BUTTON) &&
                (cat != CAT_MOTION) && (cat != CAT_VIRTUAL)) {
                return OptionRefused(interp, sequence, option);
            }
            if (Tcl_GetBooleanFromObj(interp, valueObj, &number) != TCL_OK) {
                return TCL_ERROR;
            }
            break;
        case OPT_WINDOW: {
            // Changes only the window the event speaks of. It is still delivered to the window
            // named as the command's first argument.
            Window *fieldPtr = EventWindowField(&event, cat);
            if (fieldPtr == nullptr) {
                return OptionRefused(interp, sequence, option);
            }
            if (Kez_GetWindowFromObj(interp, valueObj, &w) != TCL_OK) {
                return TCL_ERROR;
            }
            *fieldPtr = w;
            break;
        }
        case OPT_X:
        case OPT_Y: {
            bool isX = (index == OPT_X);
            if (!IsPointerCategory(cat) && (cat != CAT_EXPOSE) &&
                (cat != CAT_CREATE) && (cat != CAT_CONFIGURE) &&
                (cat != CAT_GRAVITY) && (cat != CAT_REPARENT)) {
                return OptionRefused(interp, sequence, option);
            }
            if (Tk_GetPixelsFromObj(interp, mainWin, valueObj, &number) !=
                TCL_OK) {
                return TCL_ERROR;
            }
            if (IsPointerCategory(cat)) {
                PointerFields f = PointerFieldsOf(&event, cat);
                int rootX, rootY;
                Tk_GetRootCoords(mainWin, &rootX, &rootY);
                *(isX ? f.x : f.y) = number;
                int *rootPtr = isX ? f.xRoot : f.yRoot;
                // Fills in the root coordinate that was not given, from the main window's place on
                // the screen. With that window at root x 100, "-x 10" sets x to 10 and the root x
                // to 110.
                if (*rootPtr == -1) {
                    *rootPtr = (isX ? rootX : rootY) + number;
                }
            } else if (cat == CAT_EXPOSE) {
                (isX ? event.xexpose.x : event.xexpose.y) = number;
            } else if (cat == CAT_CREATE) {
                (isX ? event.xcreatewindow.x : event.xcreatewindow.y) = number;
            } else if (cat == CAT_CONFIGURE) {
                (isX ? event.xconfigure.x : event.xconfigure.y) = number;
            } else if (cat == CAT_GRAVITY) {
                (isX ? event.xgravity.x : event.xgravity.y) = number;
            } else {
                (isX ? event.xreparent.x : event.xreparent.y) = number;
            }
            break;
        }
        }
    }
    int sent;
    {
        KezErrorCatcher catcher(display, kSendEventRequest);
        // The result is zero only when the event could not be put into its wire form. An error
        // from the server, such as a bad window, shows up after the sync, so Failed() has to be
        // asked as well.
        sent = XSendEvent(display, window, False, pat.mask, &event);
        XSync(display, False);
        if (catcher.Failed()) {
            sent = 0;
        }
    }
    // A failed send gives just a warning and the command still succeeds, so a script cannot learn
    // of it from the return code.
    if (!sent) {
        Kez_Warn("synthethic event failed\n");
    }
    // Clears what the calls above may have left in the interpreter, so the command returns an
    // empty result.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

// Hands SendEventCmd to Kez_InitCmd under the name sendevent in the ::kez namespace and passes its
// status back to the caller.
extern "C" int
Kez_SendEventCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"sendevent", SendEventCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
