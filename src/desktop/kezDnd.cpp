/*
 * kezDnd.cpp --
 *
 *	Drag and drop between applications on one X display (::kez::dnd):
 *	registered widgets become sources and targets that exchange data of
 *	named formats.  The two ends talk only through client messages and
 *	three window properties; the data travels in chunks through a
 *	property, each acknowledged, with a time-out on either side.  The
 *	unit also holds the drag token, the window that follows the pointer
 *	during a drag, and drives the source widget's cursor.
 *
 *	Anything read from another client (its windows, properties and
 *	atoms) is untrusted: every such request runs under an X error
 *	handler, and property bytes are decoded as UTF-8 before they become
 *	Tcl strings.
 */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <algorithm>
#include <cstdlib>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tk.h>

#include "kez.h"
#include "kezConfig.h"
#include "kezDesktop.h"
#include "kezDndInt.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezText.h"
#include "kezWindow.h"

/* ------------------------------------------------------------------ */
/* The display-free half: bytes from a peer.                          */
/* ------------------------------------------------------------------ */

void KezDnd_InitTransfer(KezDndTransfer *tPtr, long packetSize)
{
    // Zeroing the record gives a null timer token, a zero offset and a clear pullFailed, which
    // ArmTimer, KezDnd_NextChunk and HandleDropEvent rely on. The DString needs its own
    // initialisation after that, since its string pointer has to aim at its inner buffer and not
    // at null. Whoever owns the record frees dString later.
    memset(tPtr, 0, sizeof(*tPtr));
    Tcl_DStringInit(&tPtr->dString);
    // A chunk size below 1 is raised to 1. With a size of zero KezDnd_NextChunk would hand out
    // empty chunks, and the source would take its data as sent before a byte had gone out.
    tPtr->packetSize = (packetSize < 1) ? 1 : packetSize;
    tPtr->status = KEZ_DND_WAITING;
}

static Tcl_Encoding Utf8Encoding()
{
    // Held for the process: looking it up for every property is wasteful.
    static Tcl_Encoding encoding = nullptr;
    // Looked up on the first call and kept in the static variable; the reference is not given
    // back, so callers must not free what they receive.
    if (encoding == nullptr) {
        encoding = Tcl_GetEncoding(nullptr, "utf-8");
    }
    return encoding;
}

// Turns the bytes of a property into a Tcl string. The text ends at the first NUL, or at numBytes
// when there is none, so an unterminated value is not read past its end. A value that is not a
// format-8 string gives 0. TextPtr is initialised before that test, so the caller can free it
// after either outcome.
int KezDnd_PropertyText(int isString, int format, const unsigned char *bytes,
                        unsigned long numBytes, Tcl_DString *textPtr)
{
    Tcl_DStringInit(textPtr);
    if (!isString || format != 8 || bytes == nullptr) {
        return 0;
    }
    const void *nul = memchr(bytes, '\0', numBytes);
    size_t length = (nul != nullptr)
                        ? static_cast<size_t>(
                              static_cast<const unsigned char *>(nul) - bytes)
                        : numBytes;
    // Tcl's conversion takes the length as an int, so a longer value is cut here before the cast
    // below could turn it negative.
    if (length > INT32_MAX) {
        length = INT32_MAX;
    }
    Tcl_ExternalToUtfDString(Utf8Encoding(),
                             reinterpret_cast<const char *>(bytes),
                             static_cast<int>(length), textPtr);
    return 1;
}

// Matches a target's property text against what the source can give. The text is a Tcl list of a
// flags number followed by format names: "0x5 text color" with allowFormats holding just "text"
// sets the flags to 5, appends "text" to matchPtr and returns 1. Matches keep the target's order.
// Returns -1 with a message in the interpreter when the list or its number can't be parsed.
int KezDnd_MatchTargetText(Tcl_Interp *interp, const char *text,
                           char **allowFormats, Kez_HashTable *getDataTable,
                           int *flagsPtr, Tcl_DString *matchPtr)
{
    int argc;
    const char **argv;
    if (Tcl_SplitList(interp, text, &argc, &argv) != TCL_OK) {
        return -1;
    }
    // An empty text splits without error into no words, so it has to be refused here before
    // argv[0] is read as the flags.
    if (argc < 1) {
        Tcl_Free(reinterpret_cast<char *>(argv));
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("Malformed property \"%s\"", text));
        return -1;
    }
    if (Tcl_GetInt(interp, argv[0], flagsPtr) != TCL_OK) {
        Tcl_Free(reinterpret_cast<char *>(argv));
        return -1;
    }
    int count = 0;
    for (int i = 1; i < argc; i++) {
        // A non-null allowFormats takes the place of the getdata table and is not combined with
        // it. A name that stands twice in allowFormats is appended and counted twice, as the inner
        // loop runs on after a match.
        if (allowFormats != nullptr) {
            for (char **p = allowFormats; *p != nullptr; p++) {
                if (strcmp(*p, argv[i]) == 0) {
                    Tcl_DStringAppendElement(matchPtr, argv[i]);
                    count++;
                }
            }
        } else if (getDataTable != nullptr &&
                   Kez_FindHashEntry(getDataTable, argv[i]) != nullptr) {
            Tcl_DStringAppendElement(matchPtr, argv[i]);
            count++;
        }
    }
    // Tcl_SplitList puts the pointers and the words in one block, so this single call frees both.
    // The matches were copied into matchPtr before.
    Tcl_Free(reinterpret_cast<char *>(argv));
    return count;
}

// Adds one chunk to the target's buffer and decides whether it was the last. With a packetSize of
// 1000, a value of 2500 bytes arrives as 1000, 1000 and 500, and the 500 completes it. A value of
// 2000 bytes needs a further empty chunk, because its second chunk is still a full one. Once the
// status has left waiting, later chunks change nothing.
int KezDnd_TargetChunk(KezDndTransfer *tPtr, int isString, int format,
                       const unsigned char *bytes, unsigned long numBytes)
{
    if (tPtr->status != KEZ_DND_WAITING) {
        return tPtr->status;
    }
    if (!isString || format != 8 || (bytes == nullptr && numBytes > 0)) {
        tPtr->status = KEZ_DND_FAILED;
        return tPtr->status;
    }
    // A value past what a Tcl string can hold ends the transfer instead of
    // wrapping the buffer's length.
    if (numBytes > static_cast<unsigned long>(INT32_MAX) -
                       static_cast<unsigned long>(
                           Tcl_DStringLength(&tPtr->dString))) {
        tPtr->status = KEZ_DND_FAILED;
        return tPtr->status;
    }
    if (numBytes > 0) {
        Tcl_DStringAppend(&tPtr->dString,
                          reinterpret_cast<const char *>(bytes),
                          static_cast<int>(numBytes));
    }
    // A chunk of another length than packetSize ends the transfer. The two ends work out their
    // packetSize separately, so this test depends on both getting the same number.
    if (static_cast<long>(numBytes) != tPtr->packetSize) {
        tPtr->status = KEZ_DND_COMPLETE;
    }
    return tPtr->status;
}

// Decodes the joined bytes in one go. A UTF-8 sequence cut in two by a chunk boundary is whole
// again by now, while decoding chunk by chunk would spoil it. The Tcl call initialises valuePtr,
// and the caller has to free it or hand it on.
void KezDnd_TransferValue(KezDndTransfer *tPtr, Tcl_DString *valuePtr)
{
    Tcl_ExternalToUtfDString(Utf8Encoding(), Tcl_DStringValue(&tPtr->dString),
                             Tcl_DStringLength(&tPtr->dString), valuePtr);
}

// Hands out the next piece of the buffer and moves the offset past it. For 2500 bytes and a
// packetSize of 1000 the calls give 1000, 1000, 500 and then 0 bytes. The pointer goes into
// dString's own storage, so it holds just until that string is changed or freed.
void KezDnd_NextChunk(KezDndTransfer *tPtr, const char **bytesPtr,
                      size_t *numBytesPtr)
{
    size_t length = static_cast<size_t>(Tcl_DStringLength(&tPtr->dString));
    size_t offset = (tPtr->offset > length) ? length : tPtr->offset;
    size_t n = length - offset;
    if (n > static_cast<size_t>(tPtr->packetSize)) {
        n = static_cast<size_t>(tPtr->packetSize);
    }
    *bytesPtr = Tcl_DStringValue(&tPtr->dString) + offset;
    *numBytesPtr = n;
    tPtr->offset = offset + n;
}

// Advances the source by one step after an acknowledgement. An empty string property means "go
// on", and a non-empty one is a refusal. When no data is left the status becomes complete, yet the
// empty chunk is still handed back for the caller to write: a target whose last chunk was a full
// one needs it to see the end.
int KezDnd_SourceAck(KezDndTransfer *tPtr, int isString, int format,
                     const unsigned char *bytes, unsigned long numBytes,
                     const char **chunkPtr, size_t *chunkLenPtr)
{
    *chunkPtr = nullptr;
    *chunkLenPtr = 0;
    // A late acknowledgement of a finished transfer leaves chunkPtr null and the length zero, and
    // the data and offset stay as they are.
    if (tPtr->status != KEZ_DND_WAITING) {
        return tPtr->status;
    }
    if (!isString || format != 8) {
        tPtr->status = KEZ_DND_FAILED;
        return tPtr->status;
    }
    if (numBytes > 0) {
        // The target refused: its text replaces the data.
        Tcl_DStringSetLength(&tPtr->dString, 0);
        if (bytes != nullptr && numBytes <= INT32_MAX) {
            Tcl_DStringAppend(&tPtr->dString,
                              reinterpret_cast<const char *>(bytes),
                              static_cast<int>(numBytes));
        }
        tPtr->status = KEZ_DND_FAILED;
        return tPtr->status;
    }
    KezDnd_NextChunk(tPtr, chunkPtr, chunkLenPtr);
    if (*chunkLenPtr == 0) {
        tPtr->status = KEZ_DND_COMPLETE;
    }
    return tPtr->status;
}

/* ------------------------------------------------------------------ */
/* Records.                                                           */
/* ------------------------------------------------------------------ */

namespace {

// The key under which the interpreter's registry is stored; Kez_DndCmdInitProc uses it both to
// look for the registry and to set it.
constexpr const char *kAssocKey = "KEZ Dnd Data";

// Client message codes.
constexpr long ENTER_MSG = 0x1001;
// The codes must stay contiguous, because DndEventProc accepts a message by the range from
// ENTER_MSG to RESULT_MSG before it switches on the code. Enter, leave, motion and drop travel
// from the source to the target.
constexpr long LEAVE_MSG = 0x1002;
constexpr long MOTION_MSG = 0x1003;
constexpr long DROP_MSG = 0x1004;
// Status, pull and result travel the other way, from the target to the source.
constexpr long STATUS_MSG = 0x1005;
constexpr long PULL_MSG = 0x1006;
constexpr long RESULT_MSG = 0x1007;

// Event-flag bits of a target.
constexpr int WANT_ENTER = 0x1;
// These bits go into the target's property as a hexadecimal word and are read by sources in other
// processes, so their values are part of the protocol.
constexpr int WANT_LEAVE = 0x2;
constexpr int WANT_MOTION = 0x4;

// Registration flags.
constexpr unsigned DND_SELECTED = 0x1;
constexpr unsigned DND_DRAGGING = 0x2;
constexpr unsigned DND_PACKAGING = 0x4;
// SelectOp ignores a new press while one of these three is set, and DragInit asserts that of the
// three just the selected bit is on.
constexpr unsigned DND_ACTIVE = DND_SELECTED | DND_DRAGGING | DND_PACKAGING;
// Marks a record that DestroyDnd has taken out of use but that a caller may still hold. Code that
// has run a script tests it before it goes on with the record.
constexpr unsigned DND_DELETED = 0x10;

// Set while DisplayToken waits as an idle call, so that several changes in a row lead to one
// redraw.
constexpr unsigned TOKEN_REDRAW = 0x1;

// X keeps a window's width and height in 16 bits: a larger request is
// held there before the token's arithmetic uses it.
constexpr int kMaxWindowSize = 65535;

// Token and transfer timings, in milliseconds.
constexpr int TRANSFER_TIMEOUT = 2000;
constexpr int REJECT_DISPLAY = 1000;
constexpr int ANIMATE_STEP = 10;
// The first change of the drag cursor comes after this delay, and the later ones follow at
// CURSOR_STEP.
constexpr int CURSOR_FIRST = 125;
constexpr int CURSOR_STEP = 100;

// The X event mask of every protocol message: the receiving Tk window
// selects both, so the message reaches its client.
constexpr long MESSAGE_MASK = KeyPressMask | LeaveWindowMask;

// One registry per interpreter, created by Kez_DndCmdInitProc and kept both as the interpreter's
// associated data and as the command's client data. It is released through Tcl_EventuallyFree, so
// a dnd operation whose script deletes the interpreter can still finish with it.
struct DndInterpData {
    Kez_HashTable table;        // Tk window -> DndWindow.
    Tk_Window tkMain;
    Display *display;
    // mesgAtom is the type of the client messages. The formats property lies on the source's
    // window and names what matched; the target property lies on a target's window with its flags
    // and formats. The comm property carries chunks when written on the target's window and
    // acknowledgements when written on the source's.
    Atom mesgAtom, formatsAtom, targetAtom, commAtom;
    // Tk's own wm command, taken at initialisation: the token's size is
    // given back through it without evaluating a script, which could
    // re-enter the drag that is under way.
    Tcl_ObjCmdProc *wmProc;
    ClientData wmClientData;
};

typedef KezDndWinInfo WinInfo;

struct DndWindow;

// The small toplevel that follows the pointer, at most one per registration. It has its own
// lifetime: the destroy event of its window releases the options and the GCs, and the memory
// follows through Tcl_EventuallyFree.
struct DndToken {
    Tk_Window tkwin;            // Null once destroyed.
    int borderWidth;
    int relief;
    unsigned flags;
    // The position on the root window that RaiseToken moves the token to, with the anchor already
    // applied and the result held on the screen by GetTokenPosition.
    int x, y;
    // Where the token stood at the button press; SnapTokenProc brings it back to this point.
    int startX, startY;
    // 1 means over a target, -1 rejected and -2 normal. DisplayToken chooses the border, the
    // relief and the cursor from it.
    int status;
    // The status DisplayToken drew last. The drag code compares it with the new status and asks
    // for a redraw just when the two differ.
    int lastStatus;
    // Shared by the snap, the fade and the hiding after a reject, so one of them runs at a time.
    // Stop it with StopTokenTimer before starting another.
    Tcl_TimerToken timerToken;
    GC fillGC, outlineGC;
    // The size set by the latest fade step. A width of zero means the token has its natural size,
    // and RestoreTokenSize then has nothing to do.
    int width, height;
    int anchor;
    Tk_3DBorder normalBorder;
    Tk_3DBorder activeBorder;
    int activeRelief;
    int activeBorderWidth;
    XColor *fillColor;
    XColor *outlineColor;
    Pixmap rejectStipple;
    // The size asked for by the options. It counts when both values are positive; otherwise the
    // size requested by the token's children is used.
    int reqWidth, reqHeight;
    int nSteps;
    // The owning registration, or null after DestroyToken has cut the link, in which case the
    // destroy event must not reach for the owner.
    DndWindow *dndPtr;
};

// One record per registered widget, which may be a source, a target or both at once. Scripts and
// nested event loops can delete the registration at many points, so code that runs them holds the
// record with Tcl_Preserve and looks at DND_DELETED and tkwin afterwards.
struct DndWindow {
    Tcl_Interp *interp;
    Tk_Window tkwin;            // Null once the widget is destroyed.
    Display *display;
    Window window;              // The widget's X window, kept past its end.
    int isSource;
    int isTarget;
    int targetPropertyWritten;
    unsigned flags;
    // The time given to select. It goes out with the drag's messages and comes back in the
    // answers, and a target uses it to tell one drag from the next.
    unsigned int timestamp;
    int x, y;
    Kez_HashEntry *hashPtr;
    DndInterpData *dataPtr;
    Kez_HashTable getDataTable;
    // The button asked for with -button, which goes to the binding script. The button field below
    // holds the one seen in the latest button event.
    int reqButton;
    int button, keyState;
    Tk_Cursor cursor;           // Remembered widget cursor, or null.
    int cursorShown;            // The drag cursors are on the widget.
    int selfTarget;
    char **allowFormats;
    // The window tree seen by the current drag. It is filled in as the pointer moves and reused
    // until the drag ends, so windows are not queried again at each motion.
    WinInfo *rootPtr;
    // Points into the tree under rootPtr and therefore has to be cleared whenever that tree is
    // freed; FreeWindowTree does both.
    WinInfo *lastTargetPtr;
    char **packageCmd;
    char **resultCmd;
    char **siteCmd;
    DndToken *tokenPtr;
    Tcl_TimerToken cursorTimerToken;
    // A null-terminated array. Entry 0 is shown away from a target, and the entries from 1 on are
    // cycled over a target.
    Tk_Cursor *cursors;
    int cursorPos;
    int dragStart;
    Kez_HashTable setDataTable;
    char **enterCmd;
    char **leaveCmd;
    char **motionCmd;
    char **dropCmd;
    char *matchingFormats;      // Cached formats text of the source.
    unsigned int lastId;        // Time stamp it was read for.
    int haveLastId;
    KezDndTransfer *pendingPtr; // Drop being handled.
    KezDndTransfer *pullPtr;    // Pull being answered (source side).
    KezDndTransfer *waitPtr;    // Transfer whose chunks we wait for.
    int skipEmptyChunks;        // Trailing empty chunks still to come.
    // The drop point relative to the widget, kept from the drop message for the setdata command
    // that a pull runs later.
    short dropX, dropY;
    // The press point in root coordinates. The package and getdata commands receive it relative to
    // the widget.
    short selectX, selectY;
};

/* X errors of requests on a peer's resources mark the request as failed. */
class ErrorCatcher {
  public:
    // The -1 values match errors of whatever code, request and minor code on this display. The
    // handler writes through a pointer to failed_, which is why the class can't be copied.
    explicit ErrorCatcher(Display *display)
        : display_(display),
          handler_(Tk_CreateErrorHandler(display, -1, -1, -1, Record,
                                         &failed_))
    {
    }
    ~ErrorCatcher() { Tk_DeleteErrorHandler(handler_); }
    // Waits for the server's replies so that every error is seen.
    bool Failed()
    {
        // X requests are buffered and answered late. Without this round trip an error of a one-way
        // request such as XChangeProperty would arrive after the flag had been read.
        XSync(display_, False);
        return failed_ != 0;
    }
    ErrorCatcher(const ErrorCatcher &) = delete;
    ErrorCatcher &operator=(const ErrorCatcher &) = delete;

  private:
    static int Record(ClientData clientData, XErrorEvent *)
    {
        *static_cast<int *>(clientData) = 1;
        // Returning 0 tells Tk that the error has been dealt with, so it doesn't reach the default
        // handler, which would end the process.
        return 0;
    }
    Display *display_;
    int failed_ = 0;
    Tk_ErrorHandler handler_;
};

/* A property read; the bytes are freed with the record. */
struct PropertyBytes {
    unsigned char *data = nullptr;
    unsigned long numItems = 0;
    Atom type = None;
    int format = 0;
    ~PropertyBytes()
    {
        if (data != nullptr) {
            XFree(data);
        }
    }
};

// Reads a string property and reports whether the request itself worked. A property that is
// missing or of another type also counts as success and leaves no bytes, so callers have to look
// at propPtr's type. Xlib counts length in 32-bit units: passing the packet size in bytes asks for
// up to four times that many bytes, enough for a whole chunk.
bool ReadProperty(Display *display, Window window, Atom atom, long length,
                  bool deleteIt, PropertyBytes *propPtr)
{
    ErrorCatcher catcher(display);
    unsigned long bytesAfter;
    int result = XGetWindowProperty(
        display, window, atom, 0, length, deleteIt ? True : False, XA_STRING,
        &propPtr->type, &propPtr->format, &propPtr->numItems, &bytesAfter,
        &propPtr->data);
    if (catcher.Failed() || result != Success) {
        return false;
    }
    return true;
}

// Replaces the property and waits for the server, so when this returns true the value is in place
// before a message sent afterwards can lead the peer to read it. Writing zero bytes is meaningful
// too: it still raises a PropertyNotify, which the protocol uses as an acknowledgement or as the
// end of the data.
bool WriteProperty(Display *display, Window window, Atom atom,
                   const char *bytes, size_t numBytes)
{
    ErrorCatcher catcher(display);
    XChangeProperty(display, window, atom, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(bytes),
                    static_cast<int>(numBytes));
    return !catcher.Failed();
}

// Source and target each call this for their own display, and the target takes a chunk of a
// different length as the last. Both ends therefore have to arrive at the same number.
long PacketSize(Display *display)
{
    return Kez_MaxRequestSize(display, 1) - 32;
}

} // namespace

KezDndWinInfo *KezDnd_NewWinInfo(Window window, KezDndWinInfo *parent)
{
    auto *infoPtr = static_cast<KezDndWinInfo *>(
        Kez_AssertCalloc(1, sizeof(KezDndWinInfo)));
    infoPtr->window = window;
    infoPtr->parent = parent;
    return infoPtr;
}

void KezDnd_FreeWinInfo(KezDndWinInfo *infoPtr)
{
    // Siblings are walked in a loop and children by recursion, so the depth of the calls follows
    // the nesting of windows and not their number. A null pointer is accepted, which lets callers
    // free a tree that was not built.
    while (infoPtr != nullptr) {
        KezDndWinInfo *next = infoPtr->next;
        KezDnd_FreeWinInfo(infoPtr->firstChild);
        Kez_Free(infoPtr->matches);
        if (infoPtr->listObj != nullptr) {
            Tcl_DecrRefCount(infoPtr->listObj);
        }
        Kez_Free(infoPtr);
        infoPtr = next;
    }
}

// Fetches the geometry and the children of one window. Coordinates from X are relative to the
// parent, so the parent's corner is added: a child at x 20 and 50 wide in a parent at 100 covers
// 120 to 169. The parent has to be filled in first, as the descent in KezDnd_WindowAt ensures.
static void FillWinInfo(Display *display, KezDndWinInfo *infoPtr)
{
    // Marked before the queries, so a window that has vanished or isn't viewable is asked about
    // once. It keeps the corners of -1, which Contains refuses, and gets no children.
    infoPtr->initialized = true;
    infoPtr->x1 = infoPtr->y1 = infoPtr->x2 = infoPtr->y2 = -1;
    XWindowAttributes attrs;
    bool ok;
    {
        ErrorCatcher catcher(display);
        Status status = XGetWindowAttributes(display, infoPtr->window, &attrs);
        ok = !catcher.Failed() && status != 0;
    }
    if (!ok || attrs.map_state != IsViewable) {
        return;
    }
    int px = 0, py = 0;
    if (infoPtr->parent != nullptr) {
        px = infoPtr->parent->x1;
        py = infoPtr->parent->y1;
    }
    infoPtr->x1 = attrs.x + px;
    infoPtr->y1 = attrs.y + py;
    infoPtr->x2 = infoPtr->x1 + attrs.width - 1;
    infoPtr->y2 = infoPtr->y1 + attrs.height - 1;
    Window root, parent, *children = nullptr;
    unsigned int numChildren = 0;
    {
        ErrorCatcher catcher(display);
        Status status = XQueryTree(display, infoPtr->window, &root, &parent,
                                   &children, &numChildren);
        ok = !catcher.Failed() && status != 0;
    }
    if (ok) {
        // XQueryTree lists bottom-most first: chaining each at the front
        // puts the topmost first.
        for (unsigned int i = 0; i < numChildren; i++) {
            KezDndWinInfo *childPtr = KezDnd_NewWinInfo(children[i], infoPtr);
            childPtr->next = infoPtr->firstChild;
            infoPtr->firstChild = childPtr;
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
}

static bool Contains(const KezDndWinInfo *infoPtr, int x, int y)
{
    return infoPtr->x2 >= 0 && x >= infoPtr->x1 && x <= infoPtr->x2 &&
           y >= infoPtr->y1 && y <= infoPtr->y2;
}

// Finds the deepest window under the point, reading the tree from the server as it descends.
// Children are listed topmost first, so the first that contains the point is the one the user
// sees. The two skipped windows are passed over with everything below them. Returns null when the
// point is outside the root, and the parent itself when no child holds the point.
KezDndWinInfo *KezDnd_WindowAt(Display *display, KezDndWinInfo *rootPtr,
                               int x, int y, Window skip1, Window skip2)
{
    KezDndWinInfo *infoPtr = rootPtr;
    if (!infoPtr->initialized) {
        FillWinInfo(display, infoPtr);
    }
    if (!Contains(infoPtr, x, y)) {
        return nullptr;
    }
    for (;;) {
        KezDndWinInfo *found = nullptr;
        for (KezDndWinInfo *c = infoPtr->firstChild; c != nullptr;
             c = c->next) {
            if (c->window == skip1 || c->window == skip2) {
                continue;
            }
            if (!c->initialized) {
                FillWinInfo(display, c);
            }
            if (Contains(c, x, y)) {
                found = c;
                break;
            }
        }
        if (found == nullptr) {
            return infoPtr;
        }
        infoPtr = found;
    }
}

// Like ReadProperty but with plain pointers and without deleting the property. On success the
// caller has to XFree the data, which may be null for a missing property; on failure it has been
// freed and set to null here.
int KezDnd_ReadWindowProperty(Display *display, Window window, Atom atom,
                              long length, Atom *typePtr, int *formatPtr,
                              unsigned char **dataPtr,
                              unsigned long *numItemsPtr)
{
    ErrorCatcher catcher(display);
    unsigned long bytesAfter;
    *dataPtr = nullptr;
    int result = XGetWindowProperty(display, window, atom, 0, length, False,
                                    XA_STRING, typePtr, formatPtr,
                                    numItemsPtr, &bytesAfter, dataPtr);
    if (catcher.Failed() || result != Success) {
        if (*dataPtr != nullptr) {
            XFree(*dataPtr);
            *dataPtr = nullptr;
        }
        return 0;
    }
    return 1;
}

namespace {

/* ------------------------------------------------------------------ */
/* Option tables.                                                     */
/* ------------------------------------------------------------------ */

int CursorsParseProc(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                     Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto **cursorsPtr = reinterpret_cast<Tk_Cursor **>(record + offset);
    Tcl_Obj **objv;
    int objc;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 0) {
        return TCL_OK;
    }
    // The zeroed extra entry is the terminator that the loops over the cursors stop at.
    auto *cursors = static_cast<Tk_Cursor *>(
        Kez_AssertCalloc(static_cast<size_t>(objc) + 1, sizeof(Tk_Cursor)));
    for (int i = 0; i < objc; i++) {
        cursors[i] = Tk_AllocCursorFromObj(interp, tkwin, objv[i]);
        if (cursors[i] == nullptr) {
            // A bad name gives back the cursors already allocated and leaves the record untouched.
            // The old array is released further down, once the whole new list has been accepted.
            for (int j = 0; j < i; j++) {
                Tk_FreeCursor(Tk_Display(tkwin), cursors[j]);
            }
            Kez_Free(cursors);
            return TCL_ERROR;
        }
    }
    if (*cursorsPtr != nullptr) {
        for (Tk_Cursor *c = *cursorsPtr; *c != nullptr; c++) {
            Tk_FreeCursor(Tk_Display(tkwin), *c);
        }
        Kez_Free(*cursorsPtr);
    }
    *cursorsPtr = cursors;
    return TCL_OK;
}

Tcl_Obj *CursorsPrintProc(ClientData, Tcl_Interp *, Tk_Window tkwin,
                          char *record, int offset, int)
{
    Tk_Cursor *cursors = *reinterpret_cast<Tk_Cursor **>(record + offset);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (Tk_Cursor *c = cursors; c != nullptr && *c != nullptr; c++) {
        Tcl_ListObjAppendElement(
            nullptr, listObj,
            Tcl_NewStringObj(Tk_NameOfCursor(Tk_Display(tkwin), *c), -1));
    }
    return listObj;
}

void CursorsFreeProc(ClientData, Display *display, char *record, int offset)
{
    auto **cursorsPtr = reinterpret_cast<Tk_Cursor **>(record + offset);
    if (*cursorsPtr == nullptr) {
        return;
    }
    for (Tk_Cursor *c = *cursorsPtr; *c != nullptr; c++) {
        Tk_FreeCursor(display, *c);
    }
    Kez_Free(*cursorsPtr);
    *cursorsPtr = nullptr;
}

Kez_CustomOption cursorsOption = {CursorsParseProc, CursorsPrintProc,
                                  CursorsFreeProc, nullptr};

#define OFF(f) static_cast<int>(offsetof(DndWindow, f))

// The LIST options hold null-terminated word arrays, to which NewCallback later adds arguments. A
// null command means that event isn't wanted, and for enter, leave and motion this also decides
// the flags in the target property. The default -dragthreshold of 0 starts the drag at the button
// press itself.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_LIST, "-allowformats", "allowFormats", "AllowFormats", nullptr,
     OFF(allowFormats), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_INT, "-button", "buttonNumber", "ButtonNumber", "3",
     OFF(reqButton), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-dragthreshold", "dragThreshold", "DragThreshold",
     "0", OFF(dragStart), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-cursors", "cursors", "cursors", "top_left_arrow",
     OFF(cursors), KEZ_OPT_F_NULL_OK, &cursorsOption},
    {KEZ_OPT_LIST, "-onenter", "onEnter", "OnEnter", nullptr, OFF(enterCmd),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_LIST, "-onmotion", "onMotion", "OnMotion", nullptr,
     OFF(motionCmd), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_LIST, "-onleave", "onLeave", "OnLeave", nullptr, OFF(leaveCmd),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_LIST, "-ondrop", "onDrop", "OnDrop", nullptr, OFF(dropCmd),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_LIST, "-package", "packageCommand", "PackageCommand", nullptr,
     OFF(packageCmd), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_LIST, "-result", "result", "Result", nullptr, OFF(resultCmd),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BOOLEAN, "-selftarget", "selfTarget", "SelfTarget", "no",
     OFF(selfTarget), 0, nullptr},
    {KEZ_OPT_LIST, "-site", "siteCommand", "Command", nullptr, OFF(siteCmd),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BOOLEAN, "-source", "source", "Source", "no", OFF(isSource), 0,
     nullptr},
    {KEZ_OPT_BOOLEAN, "-target", "target", "Target", "no", OFF(isTarget), 0,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF
#define OFF(f) static_cast<int>(offsetof(DndToken, f))

// Several options stand twice, once for colour and once for monochrome screens, with the same
// field but another default. A change to one of such a pair usually needs the same change to its
// twin.
Kez_ConfigSpec tokenConfigSpecs[] = {
    {KEZ_OPT_BORDER, "-activebackground", "activeBackground",
     "ActiveBackground", "#e5e5e5", OFF(activeBorder), KEZ_OPT_F_COLOR_ONLY,
     nullptr},
    {KEZ_OPT_BORDER, "-activebackground", "activeBackground",
     "ActiveBackground", "#000000", OFF(activeBorder), KEZ_OPT_F_MONO_ONLY,
     nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "activeRelief",
     "sunken", OFF(activeRelief), 0, nullptr},
    {KEZ_OPT_ANCHOR, "-anchor", "anchor", "Anchor", "se", OFF(anchor), 0,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-activeborderwidth", "activeBorderWidth",
     "ActiveBorderWidth", "3", OFF(activeBorderWidth), 0, nullptr},
    {KEZ_OPT_BORDER, "-background", "background", "Background", "#d9d9d9",
     OFF(normalBorder), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_BORDER, "-background", "background", "Background", "#ffffff",
     OFF(normalBorder), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "3",
     OFF(borderWidth), 0, nullptr},
    {KEZ_OPT_COLOR, "-outline", "outline", "Outline", "#d9d9d9",
     OFF(outlineColor), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-outline", "outline", "Outline", "#ffffff",
     OFF(outlineColor), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-fill", "fill", "Fill", "#ff0000", OFF(fillColor),
     KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-fill", "fill", "Fill", "#d9d9d9", OFF(fillColor),
     KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_BITMAP, "-rejectstipple", "rejectStipple", "Stipple", nullptr,
     OFF(rejectStipple), KEZ_OPT_F_COLOR_ONLY | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BITMAP, "-rejectstipple", "rejectStipple", "Stipple", "gray50",
     OFF(rejectStipple), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "raised", OFF(relief), 0,
     nullptr},
    {KEZ_OPT_INT, "-width", "width", "Width", nullptr, OFF(reqWidth), 0,
     nullptr},
    {KEZ_OPT_INT, "-height", "height", "Height", nullptr, OFF(reqHeight), 0,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF

/* ------------------------------------------------------------------ */
/* Helpers.                                                           */
/* ------------------------------------------------------------------ */

const char *PathOf(DndWindow *dndPtr)
{
    // The widget can be destroyed while a callback's words are put together, and the empty string
    // then takes the place of a path name.
    return (dndPtr->tkwin != nullptr) ? Tk_PathName(dndPtr->tkwin) : "";
}

const char *StatusName(int status)
{
    switch (status) {
    case 1: return "active";
    case 0: return "cancel";
    case -1: return "reject";
    case -2: return "normal";
    default: return "unknown status value";
    }
}

// The names the -result command receives, for the numbers that ActionCode makes on the target's
// side. The two functions must stay in step.
const char *ActionName(int action)
{
    switch (action) {
    case 0: return "cancel";
    case 1: return "copy";
    case 2: return "link";
    case 3: return "move";
    case -1: return "fail";
    default: return "unknown action";
    }
}

// Reports the error in the interpreter result as a background error,
// leaving the caller's result as it was.
void BackgroundError(Tcl_Interp *interp)
{
    // A script that deleted the interpreter left no one to tell.
    if (Tcl_InterpDeleted(interp)) {
        return;
    }
    // Tcl takes the error from the interpreter now and reports it later from the event loop, so
    // the handler's script doesn't run in the middle of the drag code.
    Tcl_BackgroundException(interp, TCL_ERROR);
}

void AddPair(Tcl_Obj *listObj, const char *name, Tcl_Obj *valueObj)
{
    Tcl_ListObjAppendElement(nullptr, listObj, Tcl_NewStringObj(name, -1));
    Tcl_ListObjAppendElement(nullptr, listObj, valueObj);
}

void AddIntPair(Tcl_Obj *listObj, const char *name, long value)
{
    AddPair(listObj, name, Tcl_NewLongObj(value));
}

// The command words followed by the widget's path name.
Tcl_Obj *NewCallback(char **cmd, const char *path)
{
    // Built as a list and not as a string, so a word with blanks or brackets reaches the command
    // as one argument. For the words "show it" and the widget .a the result is "show it .a", to
    // which callers add pairs such as "x 3". It is returned without a reference; InvokeCallback
    // takes one and drops it.
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (char **p = cmd; p != nullptr && *p != nullptr; p++) {
        Tcl_ListObjAppendElement(nullptr, listObj, Tcl_NewStringObj(*p, -1));
    }
    Tcl_ListObjAppendElement(nullptr, listObj, Tcl_NewStringObj(path, -1));
    return listObj;
}

// Evaluates the callback at global level with the interpreter's result
// saved and restored; an error becomes a background error.  Returns the
// code and, in *RESULTPTR when not null, the command's result (owned).
int InvokeCallback(Tcl_Interp *interp, Tcl_Obj *cmdObj, Tcl_Obj **resultPtr)
{
    // An earlier command of the same drop or transfer may have deleted the
    // interpreter: nothing more runs in it.
    if (Tcl_InterpDeleted(interp)) {
        // The list came without a reference. Taking one and dropping it frees the list here just
        // as the evaluation below would have done.
        Tcl_IncrRefCount(cmdObj);
        Tcl_DecrRefCount(cmdObj);
        if (resultPtr != nullptr) {
            *resultPtr = Tcl_NewObj();
            // Callers drop their reference without looking at the code, so even this refusal has
            // to give them an object of their own.
            Tcl_IncrRefCount(*resultPtr);
        }
        return TCL_ERROR;
    }
    // The command may delete the interpreter, and the result and saved state are still needed
    // after it returns.
    Tcl_Preserve(interp);
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_IncrRefCount(cmdObj);
    int code = Tcl_EvalObjEx(interp, cmdObj, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObj);
    if (resultPtr != nullptr) {
        *resultPtr = Tcl_GetObjResult(interp);
        // The reference is taken before the saved state comes back, since restoring it replaces
        // the interpreter's result and could free this object.
        Tcl_IncrRefCount(*resultPtr);
    }
    // Reported before the state is restored, because the message and the stack trace are still in
    // the interpreter at this point.
    if (code == TCL_ERROR) {
        BackgroundError(interp);
    }
    Tcl_RestoreInterpState(interp, state);
    Tcl_Release(interp);
    return code;
}

/* ------------------------------------------------------------------ */
/* Client messages.                                                   */
/* ------------------------------------------------------------------ */

long PackPoint(int x, int y)
{
    // Packs two 16-bit values into one message word, x in the low half and y in the high half. For
    // x 300 and y -2 the word is 0xFFFE012C. Going through int32_t keeps the value within the 32
    // bits that a format-32 message carries, also where long has 64.
    return static_cast<long>(static_cast<int32_t>(
        (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16)));
}

void UnpackPoint(long value, int *xPtr, int *yPtr)
{
    // The low half comes back as 0 to 65535 and the high half with its sign: 0xFFFE012C gives 300
    // and -2. The cast to int32_t first drops whatever a 64-bit long holds above the word.
    int32_t v = static_cast<int32_t>(value);
    *xPtr = static_cast<int>(static_cast<uint32_t>(v) & 0xFFFF);
    *yPtr = static_cast<int>(v >> 16);
}

// Sends one protocol message to a window that may belong to another client. By the callers'
// convention d1 is the sender's window and d2 the drag's time stamp, while d3 and d4 depend on the
// code. A failure is printed and otherwise passed over, so callers must not count on the message
// having arrived.
void SendMessage(DndWindow *dndPtr, Window window, long code, long d1,
                 long d2, long d3, long d4)
{
    XEvent event;
    memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.display = dndPtr->display;
    event.xclient.window = window;
    event.xclient.message_type = dndPtr->dataPtr->mesgAtom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = code;
    event.xclient.data.l[1] = d1;
    event.xclient.data.l[2] = d2;
    event.xclient.data.l[3] = d3;
    event.xclient.data.l[4] = d4;
    ErrorCatcher catcher(dndPtr->display);
    Status ok = XSendEvent(dndPtr->display, window, False, MESSAGE_MASK,
                           &event);
    if (catcher.Failed() || ok == 0) {
        fprintf(stderr, "XSendEvent response to drop: Protocol failed\n");
    }
}

void SendPointerMessage(DndWindow *dndPtr, Window target, long code,
                        long point)
{
    // The last word reuses the point format for the button, in the low half, and the modifier
    // state, in the high half. DecodeMessage takes it apart in the same way.
    SendMessage(dndPtr, target, code, static_cast<long>(dndPtr->window),
                static_cast<long>(dndPtr->timestamp), point,
                PackPoint(dndPtr->button, dndPtr->keyState));
}

/* ------------------------------------------------------------------ */
/* Target property.                                                   */
/* ------------------------------------------------------------------ */

void AddTargetProperty(DndWindow *dndPtr)
{
    // Publishes on the widget's window what sources need to know without asking: the events it
    // wants and the formats it takes. With enter and motion commands and the one format "text" the
    // property reads "0x5 text". It has to be written again whenever a command or a format
    // changes.
    if (dndPtr->tkwin == nullptr) {
        return;
    }
    int flags = 0;
    if (dndPtr->enterCmd != nullptr) {
        flags |= WANT_ENTER;
    }
    if (dndPtr->leaveCmd != nullptr) {
        flags |= WANT_LEAVE;
    }
    if (dndPtr->motionCmd != nullptr) {
        flags |= WANT_MOTION;
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    char word[32];
    snprintf(word, sizeof(word), "0x%x", flags);
    Tcl_DStringAppendElement(&ds, word);
    Kez_HashSearch cursor;
    for (Kez_HashEntry *hPtr =
             Kez_FirstHashEntry(&dndPtr->setDataTable, &cursor);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&cursor)) {
        Tcl_DStringAppendElement(
            &ds, static_cast<const char *>(
                     Kez_GetHashKey(&dndPtr->setDataTable, hPtr)));
    }
    Tcl_DString ext;
    Tcl_UtfToExternalDString(Utf8Encoding(), Tcl_DStringValue(&ds),
                             Tcl_DStringLength(&ds), &ext);
    // The X window may not have been created yet, and a property needs a real window id to be
    // stored on.
    Tk_MakeWindowExist(dndPtr->tkwin);
    XChangeProperty(dndPtr->display, Tk_WindowId(dndPtr->tkwin),
                    dndPtr->dataPtr->targetAtom, XA_STRING, 8,
                    PropModeReplace,
                    reinterpret_cast<unsigned char *>(Tcl_DStringValue(&ext)),
                    Tcl_DStringLength(&ext) + 1);
    dndPtr->targetPropertyWritten = 1;
    Tcl_DStringFree(&ext);
    Tcl_DStringFree(&ds);
}

/* ------------------------------------------------------------------ */
/* Window tree of a drag.                                             */
/* ------------------------------------------------------------------ */

void FreeWindowTree(DndWindow *dndPtr)
{
    KezDnd_FreeWinInfo(dndPtr->rootPtr);
    dndPtr->rootPtr = nullptr;
    dndPtr->lastTargetPtr = nullptr;
}

// Reads and matches a window's target property once per drag.
void ExamineTarget(DndWindow *dndPtr, WinInfo *infoPtr)
{
    // Set before the read, so a window without the property or with a malformed one is asked about
    // once per drag and afterwards counts as no target.
    infoPtr->lookedAt = true;
    PropertyBytes prop;
    if (!ReadProperty(dndPtr->display, infoPtr->window,
                      dndPtr->dataPtr->targetAtom, PacketSize(dndPtr->display),
                      false, &prop) ||
        prop.type == None) {
        return;
    }
    Tcl_DString text;
    if (!KezDnd_PropertyText(prop.type == XA_STRING, prop.format, prop.data,
                             prop.numItems, &text)) {
        Tcl_DStringFree(&text);
        return;
    }
    Tcl_DString matches;
    Tcl_DStringInit(&matches);
    Tcl_Interp *interp = dndPtr->interp;
    // The matching leaves its error text in the interpreter, while a drag command's own result
    // must not be disturbed by some other client's property.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    int flags = 0;
    int count = KezDnd_MatchTargetText(
        interp, Tcl_DStringValue(&text), dndPtr->allowFormats,
        &dndPtr->getDataTable, &flags, &matches);
    if (count < 0) {
        BackgroundError(interp);
    }
    Tcl_RestoreInterpState(interp, state);
    if (count > 0) {
        infoPtr->isTarget = true;
        infoPtr->eventFlags = flags;
        infoPtr->matches = Kez_AssertStrdup(Tcl_DStringValue(&matches));
        // A target with event commands gets messages while the pointer moves and reads the formats
        // from the source's window on the first of them, so they are written before such a message
        // goes out. A target without event commands has to wait for DropOp to write them.
        if (flags != 0) {
            WriteProperty(dndPtr->display, dndPtr->window,
                          dndPtr->dataPtr->formatsAtom, infoPtr->matches,
                          strlen(infoPtr->matches) + 1);
        }
    }
    Tcl_DStringFree(&matches);
    Tcl_DStringFree(&text);
}


// The target window record under the source's point, or null.
WinInfo *OverTarget(DndWindow *dndPtr)
{
    if (dndPtr->rootPtr == nullptr || dndPtr->tkwin == nullptr) {
        return nullptr;
    }
    // The stored point is shifted by the virtual root's offset before the search.
    int vx, vy, vw, vh;
    Tk_GetVRootGeometry(dndPtr->tkwin, &vx, &vy, &vw, &vh);
    int x = KezDnd_ShiftPoint(dndPtr->x, vx);
    int y = KezDnd_ShiftPoint(dndPtr->y, vy);
    // The token lies under the pointer during a drag and would otherwise be found instead of the
    // window below it. Both ids that belong to it are skipped.
    Window skip1 = None, skip2 = None;
    DndToken *tokenPtr = dndPtr->tokenPtr;
    if (tokenPtr != nullptr && tokenPtr->tkwin != nullptr) {
        skip1 = Tk_WindowId(tokenPtr->tkwin);
        skip2 = Kez_GetWindowId(tokenPtr->tkwin);
    }
    WinInfo *infoPtr = KezDnd_WindowAt(dndPtr->display, dndPtr->rootPtr, x,
                                       y, skip1, skip2);
    if (infoPtr == nullptr) {
        return nullptr;
    }
    // Without -selftarget the source's own window doesn't count, even when it is registered as a
    // target as well.
    if (!dndPtr->selfTarget && infoPtr->window == dndPtr->window) {
        return nullptr;
    }
    if (!infoPtr->lookedAt) {
        ExamineTarget(dndPtr, infoPtr);
    }
    // Just the deepest window under the point is considered. A child widget that covers a
    // registered parent hides it, unless the child is registered itself.
    return infoPtr->isTarget ? infoPtr : nullptr;
}

/* ------------------------------------------------------------------ */
/* Drag token.                                                        */
/* ------------------------------------------------------------------ */

void DisplayToken(ClientData clientData);
void HideToken(DndWindow *dndPtr);

void EventuallyRedrawToken(DndToken *tokenPtr)
{
    // The idle call holds a pointer to the token, so the flag also tells TokenEventProc that there
    // is a call to cancel when the window goes.
    if (tokenPtr->tkwin != nullptr && !(tokenPtr->flags & TOKEN_REDRAW)) {
        tokenPtr->flags |= TOKEN_REDRAW;
        Tcl_DoWhenIdle(DisplayToken, tokenPtr);
    }
}

void StopTokenTimer(DndToken *tokenPtr)
{
    if (tokenPtr != nullptr && tokenPtr->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(tokenPtr->timerToken);
        tokenPtr->timerToken = nullptr;
    }
}

void StopCursorTimer(DndWindow *dndPtr)
{
    if (dndPtr->cursorTimerToken != nullptr) {
        Tcl_DeleteTimerHandler(dndPtr->cursorTimerToken);
        dndPtr->cursorTimerToken = nullptr;
    }
}

void ShowCursor(DndWindow *dndPtr, int index)
{
    if (dndPtr->tkwin != nullptr && dndPtr->cursors != nullptr &&
        dndPtr->cursors[index] != nullptr) {
        Tk_DefineCursor(dndPtr->tkwin, dndPtr->cursors[index]);
    }
}

void AnimateActiveCursor(ClientData clientData)
{
    // Shows the next drag cursor and arms itself again. With the three cursors A, B and C, A stays
    // reserved for being away from a target and the cycle runs B, C, B, C. It ends when
    // StopCursorTimer removes the timer or when there is no cursor to show.
    auto *dndPtr = static_cast<DndWindow *>(clientData);
    dndPtr->cursorTimerToken = nullptr;
    if (dndPtr->cursors == nullptr || dndPtr->cursors[0] == nullptr) {
        return;
    }
    dndPtr->cursorPos++;
    if (dndPtr->cursors[dndPtr->cursorPos] == nullptr) {
        dndPtr->cursorPos = 1;
    }
    if (dndPtr->cursors[dndPtr->cursorPos] == nullptr) {
        return;
    }
    ShowCursor(dndPtr, dndPtr->cursorPos);
    dndPtr->cursorTimerToken =
        Tcl_CreateTimerHandler(CURSOR_STEP, AnimateActiveCursor, dndPtr);
}

void TokenSize(DndToken *tokenPtr, int *wPtr, int *hPtr)
{
    int w = Tk_Width(tokenPtr->tkwin);
    int h = Tk_Height(tokenPtr->tkwin);
    // A window that isn't mapped or hasn't been laid out yet reports a size of 1 by 1 or so. Its
    // requested size is then the better guess for placing the token.
    if (!Tk_IsMapped(tokenPtr->tkwin) || w <= 1 || h <= 1) {
        w = Tk_ReqWidth(tokenPtr->tkwin);
        h = Tk_ReqHeight(tokenPtr->tkwin);
    }
    *wPtr = std::clamp(w, 1, kMaxWindowSize);
    *hPtr = std::clamp(h, 1, kMaxWindowSize);
}

// The token's full size: the requested one, else its children's.
void TokenFullSize(DndToken *tokenPtr, int *wPtr, int *hPtr)
{
    int w = tokenPtr->reqWidth, h = tokenPtr->reqHeight;
    if (w <= 0 || h <= 0) {
        w = Tk_ReqWidth(tokenPtr->tkwin);
        h = Tk_ReqHeight(tokenPtr->tkwin);
    }
    *wPtr = std::clamp(w, 1, kMaxWindowSize);
    *hPtr = std::clamp(h, 1, kMaxWindowSize);
}

// Turns the pointer's position into the token's corner. The anchor is applied first and the result
// is then held on the screen: with a screen 1920 wide, a token 100 wide and a wanted x of 1870, x
// becomes 1820. The token must still have its window.
void GetTokenPosition(DndWindow *dndPtr, int x, int y)
{
    DndToken *tokenPtr = dndPtr->tokenPtr;
    int vx, vy, vw, vh;
    Tk_GetVRootGeometry(dndPtr->tkwin, &vx, &vy, &vw, &vh);
    x = KezDnd_ShiftPoint(x, vx);
    y = KezDnd_ShiftPoint(y, vy);
    int w, h;
    TokenSize(tokenPtr, &w, &h);
    Kez_TranslateAnchor(x, y, w, h, static_cast<Tk_Anchor>(tokenPtr->anchor),
                        &x, &y);
    int sw, sh;
    Kez_SizeOfScreen(tokenPtr->tkwin, &sw, &sh);
    if (x > sw - w) {
        x = sw - w;
    }
    // Tested after the right edge, so a token wider than the screen starts at 0 and shows its left
    // part.
    if (x < 0) {
        x = 0;
    }
    if (y > sh - h) {
        y = sh - h;
    }
    if (y < 0) {
        y = 0;
    }
    tokenPtr->x = x;
    tokenPtr->y = y;
}

// Gives a faded token back its natural size: the fade's resizing looks
// to Tk like a size set from outside, which would stick.
void RestoreTokenSize(DndToken *tokenPtr)
{
    if (tokenPtr->width == 0 || tokenPtr->tkwin == nullptr ||
        tokenPtr->dndPtr == nullptr) {
        return;
    }
    // Cleared before wm is called, so a second call finds nothing to restore.
    tokenPtr->width = tokenPtr->height = 0;
    DndWindow *dndPtr = tokenPtr->dndPtr;
    DndInterpData *dataPtr = dndPtr->dataPtr;
    if (dataPtr->wmProc == nullptr) {
        return;
    }
    // "wm geometry TOKEN {}" forgets the size the fade seemed to set.
    Tcl_Interp *interp = dndPtr->interp;
    Tcl_Obj *objv[4] = {
        Tcl_NewStringObj("wm", -1), Tcl_NewStringObj("geometry", -1),
        Tcl_NewStringObj(Tk_PathName(tokenPtr->tkwin), -1), Tcl_NewObj()};
    // The references are held over the call because a command procedure expects arguments that the
    // caller owns, and it may take and drop references of its own.
    for (Tcl_Obj *objPtr : objv) {
        Tcl_IncrRefCount(objPtr);
    }
    // The call's outcome doesn't matter here, and neither its result nor an error may replace what
    // the interpreter held.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    (*dataPtr->wmProc)(dataPtr->wmClientData, interp, 4, objv);
    Tcl_RestoreInterpState(interp, state);
    for (Tcl_Obj *objPtr : objv) {
        Tcl_DecrRefCount(objPtr);
    }
}

// Shows the token at its position, at full size, on top.
void RaiseToken(DndWindow *dndPtr)
{
    DndToken *tokenPtr = dndPtr->tokenPtr;
    Tk_Window tkwin = tokenPtr->tkwin;
    if (tkwin == nullptr) {
        return;
    }
    if (tokenPtr->x != Tk_X(tkwin) || tokenPtr->y != Tk_Y(tkwin)) {
        Tk_MoveToplevelWindow(tkwin, tokenPtr->x, tokenPtr->y);
    }
    // Outside a drag the token is moved at most, not mapped. DisplayToken therefore has to call
    // this before it clears the dragging flag, or the reject sign would not be brought up.
    if (dndPtr->flags & DND_DRAGGING) {
        RestoreTokenSize(tokenPtr);
        if (!Tk_IsMapped(tkwin)) {
            Tk_MapWindow(tkwin);
        }
        Kez_RaiseToplevelWindow(tkwin);
    }
}

void RestoreCursor(DndWindow *dndPtr)
{
    // This guard makes repeated calls harmless: the widget's cursor is put back once per drag, and
    // a cursor the widget has set for itself since then isn't overwritten.
    if (!dndPtr->cursorShown) {
        return;
    }
    dndPtr->cursorShown = 0;
    dndPtr->cursorPos = 0;
    StopCursorTimer(dndPtr);
    if (dndPtr->tkwin != nullptr) {
        if (dndPtr->cursor != nullptr) {
            Tk_DefineCursor(dndPtr->tkwin, dndPtr->cursor);
        } else {
            // With no remembered cursor the widget had none of its own, and undefining it lets the
            // parent's cursor show through again.
            Tk_UndefineCursor(dndPtr->tkwin);
        }
    }
    if (dndPtr->cursor != nullptr) {
        Tk_FreeCursor(dndPtr->display, dndPtr->cursor);
        dndPtr->cursor = nullptr;
    }
}

// Ends a drag's display: the token is unmapped at full size and the
// widget's own cursor comes back.  (The token goes even when a reject
// display already cleared the drag flags, else it would stay up.)
void HideToken(DndWindow *dndPtr)
{
    DndToken *tokenPtr = dndPtr->tokenPtr;
    if (tokenPtr != nullptr) {
        StopTokenTimer(tokenPtr);
        // Unmapped before the size is given back, so a faded token isn't seen growing to full size
        // again.
        if (tokenPtr->tkwin != nullptr && Tk_IsMapped(tokenPtr->tkwin)) {
            Tk_UnmapWindow(tokenPtr->tkwin);
        }
        RestoreTokenSize(tokenPtr);
        tokenPtr->status = -2;
    }
    RestoreCursor(dndPtr);
    // With the tree gone and both drag flags cleared below, SelectOp can start the next drag. This
    // is the common end of the snap, the fade, the reject display and a refused package command.
    FreeWindowTree(dndPtr);
    dndPtr->flags &= ~(DND_SELECTED | DND_DRAGGING);
}

void HideTokenProc(ClientData clientData)
{
    auto *dndPtr = static_cast<DndWindow *>(clientData);
    if (dndPtr->tokenPtr != nullptr) {
        // The timer has just fired, so its token is no longer valid and must not be deleted by
        // StopTokenTimer inside HideToken.
        dndPtr->tokenPtr->timerToken = nullptr;
    }
    HideToken(dndPtr);
}

void MakeTokenGCs(DndToken *tokenPtr)
{
    Tk_Window tkwin = tokenPtr->tkwin;
    Display *display = Tk_Display(tkwin);
    Tk_MakeWindowExist(tkwin);
    XGCValues gcValues;
    // IncludeInferiors lets the reject sign draw over the child widgets that fill the token; by
    // default X would clip the drawing at them.
    unsigned long mask = GCForeground | GCLineStyle | GCCapStyle |
                         GCJoinStyle | GCSubwindowMode | GCGraphicsExposures;
    gcValues.line_style = LineSolid;
    gcValues.cap_style = CapButt;
    gcValues.join_style = JoinBevel;
    gcValues.subwindow_mode = IncludeInferiors;
    gcValues.graphics_exposures = False;
    // Private GCs: the reject sign changes their line width.
    gcValues.foreground = tokenPtr->outlineColor->pixel;
    GC outlineGC = XCreateGC(display, Tk_WindowId(tkwin), mask, &gcValues);
    gcValues.foreground = tokenPtr->fillColor->pixel;
    if (tokenPtr->rejectStipple != None) {
        gcValues.stipple = tokenPtr->rejectStipple;
        gcValues.fill_style = FillStippled;
        mask |= GCStipple | GCFillStyle;
    }
    GC fillGC = XCreateGC(display, Tk_WindowId(tkwin), mask, &gcValues);
    // The old GCs go after both new ones exist, so the record holds usable GCs throughout. On the
    // first call there are none to free.
    if (tokenPtr->outlineGC != nullptr) {
        XFreeGC(display, tokenPtr->outlineGC);
    }
    if (tokenPtr->fillGC != nullptr) {
        XFreeGC(display, tokenPtr->fillGC);
    }
    tokenPtr->outlineGC = outlineGC;
    tokenPtr->fillGC = fillGC;
}

void DrawRejectSign(DndToken *tokenPtr)
{
    Tk_Window tkwin = tokenPtr->tkwin;
    Display *display = Tk_Display(tkwin);
    int width = Tk_Width(tkwin), height = Tk_Height(tkwin);
    int inner = width - 4 * tokenPtr->borderWidth;
    int innerH = height - 4 * tokenPtr->borderWidth;
    if (innerH < inner) {
        inner = innerH;
    }
    // The sign is sized from the smaller inner side. For a token of 60 by 40 with a border of 3
    // the inner sides are 48 and 28, so w is 28 / 6 = 4 and d is 20. The circle starts at 20, 10
    // and the bar runs from 24, 14 to 36, 26.
    int w = inner / 6;
    if (w < 1) {
        w = 1;
    }
    int d = 5 * w;
    int x = (width - d) / 2;
    int y = (height - d) / 2;
    Drawable drawable = Tk_WindowId(tkwin);
    // The first pass draws the shape two pixels wider in the outline colour and the second lays
    // the fill colour over it, which leaves a rim of one pixel on either side. X counts angles in
    // 64ths of a degree, hence 360 * 64 for the full circle.
    for (int pass = 0; pass < 2; pass++) {
        GC gc = (pass == 0) ? tokenPtr->outlineGC : tokenPtr->fillGC;
        XSetLineAttributes(display, gc, (pass == 0) ? w + 2 : w, LineSolid,
                           CapButt, JoinBevel);
        XDrawArc(display, drawable, gc, x, y, d, d, 0, 360 * 64);
        XDrawLine(display, drawable, gc, x + w, y + w, x + d - w, y + d - w);
    }
}

void DisplayToken(ClientData clientData)
{
    // Idle procedure that brings the token's window and the widget's cursor in line with the
    // status. The flag is cleared first, so a change made from here on can queue another redraw.
    auto *tokenPtr = static_cast<DndToken *>(clientData);
    DndWindow *dndPtr = tokenPtr->dndPtr;
    tokenPtr->flags &= ~TOKEN_REDRAW;
    Tk_Window tkwin = tokenPtr->tkwin;
    if (tkwin == nullptr || dndPtr == nullptr) {
        return;
    }
    Tk_3DBorder border;
    int relief, borderWidth;
    if (tokenPtr->status == 1) {
        border = tokenPtr->activeBorder;
        relief = tokenPtr->activeRelief;
        borderWidth = tokenPtr->activeBorderWidth;
        // Starts the cursor's cycle once on entering a target. While its timer is pending, further
        // redraws leave the cycle alone, and cursorShown keeps it from starting after the widget's
        // own cursor has come back.
        if (dndPtr->cursors != nullptr && dndPtr->cursors[0] != nullptr &&
            dndPtr->cursorTimerToken == nullptr && dndPtr->cursorShown) {
            dndPtr->cursorPos = 1;
            if (dndPtr->cursors[1] != nullptr) {
                ShowCursor(dndPtr, 1);
                dndPtr->cursorTimerToken = Tcl_CreateTimerHandler(
                    CURSOR_FIRST, AnimateActiveCursor, dndPtr);
            }
        }
    } else {
        border = tokenPtr->normalBorder;
        relief = tokenPtr->relief;
        borderWidth = tokenPtr->borderWidth;
        dndPtr->cursorPos = 0;
        if (dndPtr->cursorShown) {
            ShowCursor(dndPtr, 0);
        }
        StopCursorTimer(dndPtr);
    }
    if (Tk_IsMapped(tkwin) && border != nullptr) {
        Kez_Fill3DRectangle(tkwin, Tk_WindowId(tkwin), border, 0, 0,
                            Tk_Width(tkwin), Tk_Height(tkwin), borderWidth,
                            relief);
    }
    tokenPtr->lastStatus = tokenPtr->status;
    if (tokenPtr->status == -1) {
        if (Tk_IsMapped(tkwin)) {
            DrawRejectSign(tokenPtr);
        }
        // A snap or fade step may still be pending in the shared timer token and would be lost
        // track of if the field were simply overwritten.
        StopTokenTimer(tokenPtr);
        tokenPtr->timerToken =
            Tcl_CreateTimerHandler(REJECT_DISPLAY, HideTokenProc, dndPtr);
        RaiseToken(dndPtr);
        // Ends the drag for the user at once, while the sign stays up until the timer hides it.
        // Later drag and drop commands find the flags clear and do nothing.
        dndPtr->flags &= ~(DND_SELECTED | DND_DRAGGING);
    }
}

// One step of the token's way back. Dividing the remaining distance by the steps left makes it
// arrive exactly: from x 90 to 0 the nine moves give 80, 70 and so on down to 0, and the tenth
// tick hides the token. Rounding errors don't add up, since the distance is taken afresh each
// time.
void SnapTokenProc(ClientData clientData)
{
    auto *dndPtr = static_cast<DndWindow *>(clientData);
    DndToken *tokenPtr = dndPtr->tokenPtr;
    tokenPtr->timerToken = nullptr;
    if (tokenPtr->nSteps <= 1) {
        HideToken(dndPtr);
        return;
    }
    tokenPtr->nSteps--;
    tokenPtr->x += (tokenPtr->startX - tokenPtr->x) / tokenPtr->nSteps;
    tokenPtr->y += (tokenPtr->startY - tokenPtr->y) / tokenPtr->nSteps;
    RaiseToken(dndPtr);
    tokenPtr->timerToken =
        Tcl_CreateTimerHandler(ANIMATE_STEP, SnapTokenProc, dndPtr);
}

// Starts the ten steps of STEPPROC over the token, or hides the token
// window when there is no token.
void AnimateToken(DndWindow *dndPtr, Tcl_TimerProc *stepProc)
{
    DndToken *tokenPtr = dndPtr->tokenPtr;
    if (tokenPtr == nullptr) {
        HideToken(dndPtr);
        return;
    }
    // A timer left over from an earlier snap, fade or reject would otherwise run beside the new
    // one.
    StopTokenTimer(tokenPtr);
    tokenPtr->nSteps = 10;
    tokenPtr->timerToken =
        Tcl_CreateTimerHandler(ANIMATE_STEP, stepProc, dndPtr);
}

void SnapToken(DndWindow *dndPtr)
{
    AnimateToken(dndPtr, SnapTokenProc);
}

// One step of the fade after an accepted drop. The size is a tenth less at each tick, 90, 80 and
// so on down to 10 for a full width of 100, and the token stays centred: at 90 it is shifted by
// (100 - 90) / 2 = 5. The tenth tick hides it.
void FadeTokenProc(ClientData clientData)
{
    auto *dndPtr = static_cast<DndWindow *>(clientData);
    DndToken *tokenPtr = dndPtr->tokenPtr;
    tokenPtr->timerToken = nullptr;
    // A reject that came in during the fade takes over: no further step is armed, and DisplayToken
    // sets the timer that hides the token.
    if (tokenPtr->status == -1) {
        tokenPtr->nSteps = 1;
        return;
    }
    if (tokenPtr->nSteps <= 1 || tokenPtr->tkwin == nullptr) {
        HideToken(dndPtr);
        return;
    }
    tokenPtr->nSteps--;
    int fullW, fullH;
    TokenFullSize(tokenPtr, &fullW, &fullH);
    int w = fullW * tokenPtr->nSteps / 10;
    int h = fullH * tokenPtr->nSteps / 10;
    if (w < 1) {
        w = 1;
    }
    if (h < 1) {
        h = 1;
    }
    // Remembered so that RestoreTokenSize knows the size was changed behind Tk's back.
    tokenPtr->width = w;
    tokenPtr->height = h;
    XMoveResizeWindow(Tk_Display(tokenPtr->tkwin),
                      Kez_GetWindowId(tokenPtr->tkwin),
                      tokenPtr->x + (fullW - w) / 2,
                      tokenPtr->y + (fullH - h) / 2,
                      static_cast<unsigned>(w), static_cast<unsigned>(h));
    tokenPtr->timerToken =
        Tcl_CreateTimerHandler(ANIMATE_STEP, FadeTokenProc, dndPtr);
}

void FadeToken(DndWindow *dndPtr)
{
    AnimateToken(dndPtr, FadeTokenProc);
}

void ChangeToken(DndWindow *dndPtr, int status)
{
    // Applies a target's verdict on an enter, motion or leave to the token and passes it to the
    // -site command. That command may delete the registration, so nothing here uses the record
    // after it has run.
    DndToken *tokenPtr = dndPtr->tokenPtr;
    if (tokenPtr == nullptr) {
        return;
    }
    tokenPtr->status = status;
    EventuallyRedrawToken(tokenPtr);
    if (dndPtr->siteCmd != nullptr) {
        Tcl_Obj *cmdObj = NewCallback(dndPtr->siteCmd, PathOf(dndPtr));
        AddIntPair(cmdObj, "timestamp", static_cast<long>(dndPtr->timestamp));
        AddPair(cmdObj, "status", Tcl_NewStringObj(StatusName(status), -1));
        InvokeCallback(dndPtr->interp, cmdObj, nullptr);
    }
}

void FreeTokenProc(char *memPtr)
{
    auto *tokenPtr = reinterpret_cast<DndToken *>(memPtr);
    Kez_Free(tokenPtr);
}

void TokenEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *tokenPtr = static_cast<DndToken *>(clientData);
    // X sends a run of expose events and counts down to zero; waiting for the last one avoids a
    // redraw per exposed rectangle.
    if (eventPtr->type == Expose && eventPtr->xexpose.count == 0) {
        if (tokenPtr->tkwin != nullptr) {
            EventuallyRedrawToken(tokenPtr);
        }
    } else if (eventPtr->type == DestroyNotify) {
        // The idle call and the timers hold pointers that are about to go stale, so they are
        // cancelled before anything is freed.
        if (tokenPtr->flags & TOKEN_REDRAW) {
            Tcl_CancelIdleCall(DisplayToken, tokenPtr);
            tokenPtr->flags &= ~TOKEN_REDRAW;
        }
        // Taken while the window record is still there, because the GCs and the options below need
        // the display after tkwin is given up.
        Display *display = Tk_Display(tokenPtr->tkwin);
        StopTokenTimer(tokenPtr);
        if (tokenPtr->outlineGC != nullptr) {
            XFreeGC(display, tokenPtr->outlineGC);
        }
        if (tokenPtr->fillGC != nullptr) {
            XFreeGC(display, tokenPtr->fillGC);
        }
        Kez_FreeOptions(tokenConfigSpecs, reinterpret_cast<char *>(tokenPtr),
                        display, 0);
        tokenPtr->tkwin = nullptr;
        // The owner is told, so later code finds no token instead of a dead one. After
        // DestroyToken there is no owner left to tell.
        if (tokenPtr->dndPtr != nullptr) {
            tokenPtr->dndPtr->tokenPtr = nullptr;
        }
        Tcl_EventuallyFree(tokenPtr, FreeTokenProc);
    }
}

// Destroys the token of a registration going away.
void DestroyToken(DndWindow *dndPtr)
{
    DndToken *tokenPtr = dndPtr->tokenPtr;
    if (tokenPtr == nullptr) {
        return;
    }
    // The timer's client data is the registration, and the link is cut in both directions before
    // the window is destroyed. The destroy event runs TokenEventProc, which must not write into a
    // registration that is on its way out.
    StopTokenTimer(tokenPtr);
    tokenPtr->dndPtr = nullptr;
    dndPtr->tokenPtr = nullptr;
    if (tokenPtr->tkwin != nullptr) {
        // The destroy event frees the record.
        Tk_DestroyWindow(tokenPtr->tkwin);
    }
}

int ConfigureToken(Tcl_Interp *interp, DndToken *tokenPtr, int objc,
                   Tcl_Obj *const *objv, int flags)
{
    if (Kez_ConfigureWidgetFromObj(interp, tokenPtr->tkwin, tokenConfigSpecs,
                                   objc, objv,
                                   reinterpret_cast<char *>(tokenPtr),
                                   flags) != TCL_OK) {
        return TCL_ERROR;
    }
    // The GCs copy the colours and the stipple, so they have to be made again after the options
    // have changed.
    MakeTokenGCs(tokenPtr);
    if (tokenPtr->reqWidth > 0 && tokenPtr->reqHeight > 0) {
        Tk_GeometryRequest(tokenPtr->tkwin, tokenPtr->reqWidth,
                           tokenPtr->reqHeight);
    }
    Tk_SetInternalBorder(tokenPtr->tkwin, tokenPtr->borderWidth + 2);
    EventuallyRedrawToken(tokenPtr);
    return TCL_OK;
}

int CreateToken(Tcl_Interp *interp, DndWindow *dndPtr)
{
    // The empty screen name makes the window a toplevel on the widget's own screen. As a child in
    // name it gets a path such as .a.dndtoken, so a widget can have one token at a time, and the
    // token is destroyed along with the widget.
    Tk_Window tkwin =
        Tk_CreateWindow(interp, dndPtr->tkwin, "dndtoken", "");
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    auto *tokenPtr =
        static_cast<DndToken *>(Kez_AssertCalloc(1, sizeof(DndToken)));
    tokenPtr->tkwin = tkwin;
    tokenPtr->dndPtr = dndPtr;
    tokenPtr->anchor = TK_ANCHOR_SE;
    tokenPtr->relief = TK_RELIEF_RAISED;
    tokenPtr->activeRelief = TK_RELIEF_SUNKEN;
    tokenPtr->activeBorderWidth = 3;
    tokenPtr->borderWidth = 3;
    tokenPtr->status = tokenPtr->lastStatus = -2;
    Tk_SetClass(tkwin, "KezDndToken");
    // Installed before anything can go wrong with the window, because the token's cleanup hangs on
    // the destroy event.
    Tk_CreateEventHandler(tkwin, ExposureMask | StructureNotifyMask,
                          TokenEventProc, tokenPtr);
    XSetWindowAttributes attrs;
    // The window manager then leaves the token alone: no frame, no placement of its own and no
    // focus for a window that has to follow the pointer.
    attrs.override_redirect = True;
    attrs.save_under = True;
    attrs.backing_store = WhenMapped;
    Tk_ChangeWindowAttributes(tkwin,
                              CWOverrideRedirect | CWSaveUnder |
                                  CWBackingStore,
                              &attrs);
    Tk_SetInternalBorder(tkwin, tokenPtr->borderWidth + 2);
    Tk_MakeWindowExist(tkwin);
    dndPtr->tokenPtr = tokenPtr;
    return TCL_OK;
}

/* ------------------------------------------------------------------ */
/* Registrations.                                                     */
/* ------------------------------------------------------------------ */

int DndEventProc(ClientData clientData, XEvent *eventPtr);

void FreeCmdWords(Kez_HashTable *tablePtr)
{
    Kez_HashSearch cursor;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &cursor);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&cursor)) {
        // The value is one block from Tcl_SplitList that holds both pointers and words, so a
        // single free is enough.
        Tcl_Free(static_cast<char *>(Kez_GetHashValue(hPtr)));
    }
    Kez_DeleteHashTable(tablePtr);
}

// Runs once the last Tcl_Preserve on the record has been released. The widget is gone by then and
// the registry may be too, so it works from the display stored in the record and touches neither
// of them.
void FreeDndProc(char *memPtr)
{
    auto *dndPtr = reinterpret_cast<DndWindow *>(memPtr);
    Kez_FreeOptions(configSpecs, memPtr, dndPtr->display, 0);
    FreeCmdWords(&dndPtr->getDataTable);
    FreeCmdWords(&dndPtr->setDataTable);
    FreeWindowTree(dndPtr);
    Kez_Free(dndPtr->matchingFormats);
    Kez_Free(dndPtr);
}

// Transfers live on the stack of the procedure that waits for them. Marking one as failed makes
// the loop in WaitForTransfer end, and its owner then does the cleanup.
void EndTransfer(KezDndTransfer *tPtr)
{
    if (tPtr != nullptr && tPtr->status == KEZ_DND_WAITING) {
        tPtr->status = KEZ_DND_FAILED;
    }
}

// Takes the registration out of use: nothing runs on it afterwards, and
// the record goes once the last caller holding it lets go.
void DestroyDnd(DndWindow *dndPtr)
{
    // The procedure is reached from the delete command, the widget's destroy event and the
    // interpreter's end, which can overlap. The flag lets the first caller do the work and turns
    // the others away.
    if (dndPtr->flags & DND_DELETED) {
        return;
    }
    dndPtr->flags |= DND_DELETED;
    Tk_DeleteGenericHandler(DndEventProc, dndPtr);
    // Waits that are running further up the stack have to end, as the event handler that fed them
    // has just been removed.
    EndTransfer(dndPtr->waitPtr);
    EndTransfer(dndPtr->pullPtr);
    StopCursorTimer(dndPtr);
    RestoreCursor(dndPtr);
    if (dndPtr->cursor != nullptr) {
        Tk_FreeCursor(dndPtr->display, dndPtr->cursor);
        dndPtr->cursor = nullptr;
    }
    DestroyToken(dndPtr);
    if (dndPtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&dndPtr->dataPtr->table, dndPtr->hashPtr);
        dndPtr->hashPtr = nullptr;
    }
    // When the widget is being destroyed, DndEventProc has already cleared tkwin, and the server
    // drops the properties with the window. Here the widget lives on, so sources must stop seeing
    // it as a target.
    if (dndPtr->tkwin != nullptr) {
        Window window = Tk_WindowId(dndPtr->tkwin);
        if (window != None) {
            XDeleteProperty(dndPtr->display, window,
                            dndPtr->dataPtr->targetAtom);
            XDeleteProperty(dndPtr->display, window,
                            dndPtr->dataPtr->commAtom);
        }
        dndPtr->tkwin = nullptr;
    }
    Tcl_EventuallyFree(dndPtr, FreeDndProc);
}

// Finds the registration by the widget's Tk_Window, which is the key of the table. An unknown path
// and a widget that isn't registered both leave a message and give TCL_ERROR, with dndPtrPtr
// unset.
int GetDnd(Tcl_Interp *interp, DndInterpData *dataPtr, Tcl_Obj *pathObj,
           DndWindow **dndPtrPtr)
{
    const char *path = Tcl_GetString(pathObj);
    Tk_Window tkwin = Tk_NameToWindow(interp, path, dataPtr->tkMain);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    Kez_HashEntry *hPtr =
        Kez_FindHashEntry(&dataPtr->table, reinterpret_cast<char *>(tkwin));
    if (hPtr == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("window \"%s\" is not a drag&drop "
                                       "source/target",
                                       path));
        return TCL_ERROR;
    }
    *dndPtrPtr = static_cast<DndWindow *>(Kez_GetHashValue(hPtr));
    return TCL_OK;
}

// A source binds buttons 1 to 5, or none with 0.
bool BadButton(Tcl_Interp *interp, const DndWindow *dndPtr)
{
    // The unsigned compare refuses negatives as well, since -1 turns into a very large number. A
    // pure target may hold any number, as the button is not used for it.
    if (!dndPtr->isSource || static_cast<unsigned>(dndPtr->reqButton) <= 5) {
        return false;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(
        "button must be 1-5, or 0 for no bindings", -1));
    return true;
}

// Parses the options into a scratch record and checks the button there,
// so that a configure that is refused leaves the registration as it was.
int CheckOptions(Tcl_Interp *interp, DndWindow *dndPtr, int objc,
                 Tcl_Obj *const *objv)
{
    // The scratch record starts from the current source flag and button, so the check sees the
    // combination that would result. For a widget that is already a source, "-button 7" alone is
    // refused, and so is "-source yes" when the stored button is out of range.
    DndWindow scratch{};
    scratch.isSource = dndPtr->isSource;
    scratch.reqButton = dndPtr->reqButton;
    char *record = reinterpret_cast<char *>(&scratch);
    int code = Kez_ConfigureWidgetFromObj(interp, dndPtr->tkwin, configSpecs,
                                          objc, objv, record,
                                          KEZ_OPT_OBJV_ONLY);
    if (code == TCL_OK && BadButton(interp, &scratch)) {
        code = TCL_ERROR;
    }
    // The scratch record owns the lists, cursors and other values it parsed, and they are released
    // whether the options were accepted or not.
    Kez_FreeOptions(configSpecs, record, dndPtr->display, 0);
    return code;
}

int ConfigureDnd(Tcl_Interp *interp, DndWindow *dndPtr)
{
    // The script with the bindings is read on the first registration that needs it and skipped
    // once ::kez::DndInit exists.
    if (!Kez_CommandExists(interp, "::kez::DndInit")) {
        if (Kez_SourceLibraryScript(interp, "kezDnd.tcl") != TCL_OK) {
            Tcl_AddErrorInfo(interp,
                             "\n    (while loading bindings for kez::drag&drop)");
            return TCL_ERROR;
        }
    }
    // These options decide whether the property exists and what its flags word says. The drop
    // command has no flag bit, so a change of -ondrop alone needs no new property.
    if (Kez_ConfigModified(configSpecs, "-target", "-onenter", "-onmotion",
                           "-onleave", nullptr)) {
        if (dndPtr->targetPropertyWritten && dndPtr->tkwin != nullptr) {
            // Removed first and written again if the widget still is a target, so switching
            // -target off leaves nothing behind for sources to find.
            XDeleteProperty(dndPtr->display, Tk_WindowId(dndPtr->tkwin),
                            dndPtr->dataPtr->targetAtom);
            dndPtr->targetPropertyWritten = 0;
        }
        if (dndPtr->isTarget) {
            AddTargetProperty(dndPtr);
        }
    }
    int button = 0;
    if (dndPtr->isSource) {
        if (BadButton(interp, dndPtr)) {
            return TCL_ERROR;
        }
        button = dndPtr->reqButton;
    }
    // The binding script is told the widget and the button on each configure, also for a widget
    // that isn't a source, where the 0 stands for no bindings.
    Tcl_Obj *cmdObj = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, cmdObj,
                             Tcl_NewStringObj("::kez::DndInit", -1));
    Tcl_ListObjAppendElement(nullptr, cmdObj,
                             Tcl_NewStringObj(PathOf(dndPtr), -1));
    Tcl_ListObjAppendElement(nullptr, cmdObj, Tcl_NewIntObj(button));
    Tcl_IncrRefCount(cmdObj);
    int code = Tcl_EvalObjEx(interp, cmdObj, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObj);
    return code;
}

/* ------------------------------------------------------------------ */
/* Source side.                                                       */
/* ------------------------------------------------------------------ */

// The verdict of a package or target command: 0 or 1.
int Verdict(Tcl_Interp *interp, int code, Tcl_Obj *resultObj)
{
    // Turns a command's outcome into 1 for yes and 0 for no. A code other than TCL_OK and the word
    // "cancel" mean no; otherwise the result has to be a Tcl boolean such as "yes" or "0".
    // Anything else, the empty string included, is reported in the background and counts as no.
    if (code != TCL_OK) {
        return 0;
    }
    const char *string = Tcl_GetString(resultObj);
    if (strcmp(string, "cancel") == 0) {
        return 0;
    }
    int value;
    if (Tcl_GetBoolean(interp, string, &value) != TCL_OK) {
        BackgroundError(interp);
        Tcl_ResetResult(interp);
        return 0;
    }
    return value ? 1 : 0;
}

// Starts a drag.  Returns TCL_OK (the drag may have been refused: the
// dragging flag tells) or TCL_ERROR.
int DragInit(Tcl_Interp *interp, DndWindow *dndPtr, int x, int y)
{
    KEZ_ASSERT((dndPtr->flags & DND_ACTIVE) == DND_SELECTED);
    FreeWindowTree(dndPtr);
    // The tree starts with the root window alone; OverTarget reads the rest from the server as the
    // pointer gets there.
    dndPtr->rootPtr = KezDnd_NewWinInfo(DefaultRootWindow(dndPtr->display), nullptr);
    dndPtr->x = x;
    dndPtr->y = y;
    Tcl_Preserve(dndPtr);
    if (dndPtr->packageCmd != nullptr) {
        Tcl_Obj *cmdObj = NewCallback(dndPtr->packageCmd, PathOf(dndPtr));
        AddIntPair(cmdObj, "x", dndPtr->selectX - Kez_RootX(dndPtr->tkwin));
        AddIntPair(cmdObj, "y", dndPtr->selectY - Kez_RootY(dndPtr->tkwin));
        AddIntPair(cmdObj, "button", dndPtr->button);
        AddIntPair(cmdObj, "state", dndPtr->keyState);
        AddIntPair(cmdObj, "timestamp", static_cast<long>(dndPtr->timestamp));
        AddPair(cmdObj, "token",
                Tcl_NewStringObj(Tk_PathName(dndPtr->tokenPtr->tkwin), -1));
        // The package command may run the event loop, and motion bindings then call the drag
        // operation again. The flag makes DragOp record the new point and return instead of
        // starting the drag a second time.
        dndPtr->flags |= DND_PACKAGING;
        Tcl_IncrRefCount(cmdObj);
        int code = Tcl_EvalObjEx(interp, cmdObj, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(cmdObj);
        dndPtr->flags &= ~DND_PACKAGING;
        // The script may have deleted the registration. The flag is readable because of the
        // Tcl_Preserve above, and from here on the record must be left alone.
        if (dndPtr->flags & DND_DELETED) {
            Tcl_Release(dndPtr);
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        if (code != TCL_OK) {
            // Held over the calls below, which use the interpreter and would otherwise lose the
            // message that the caller is to see.
            Tcl_Obj *errObj = Tcl_GetObjResult(interp);
            Tcl_IncrRefCount(errObj);
            BackgroundError(interp);
            HideToken(dndPtr);
            Tcl_SetObjResult(interp, errObj);
            Tcl_DecrRefCount(errObj);
            Tcl_Release(dndPtr);
            return TCL_ERROR;
        }
        Tcl_Obj *resultObj = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(resultObj);
        int go = Verdict(interp, TCL_OK, resultObj);
        Tcl_DecrRefCount(resultObj);
        Tcl_ResetResult(interp);
        // A refusal hides the token and ends the selection, yet it returns TCL_OK: not wanting to
        // drag is no error. The token may also have been destroyed by the package command itself.
        if (!go || dndPtr->tokenPtr == nullptr) {
            HideToken(dndPtr);
            Tcl_Release(dndPtr);
            return TCL_OK;
        }
    }
    // The widget's own cursor, to come back after the drag.
    if (dndPtr->cursor != nullptr) {
        Tk_FreeCursor(dndPtr->display, dndPtr->cursor);
        dndPtr->cursor = nullptr;
    }
    {
        // Asks the widget itself with "cget -cursor", since Tk offers no way to read a window's
        // cursor back. The interpreter's state is put aside, so a widget without that option
        // leaves no error behind.
        Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
        Tcl_Obj *cmdObj = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, cmdObj,
                                 Tcl_NewStringObj(PathOf(dndPtr), -1));
        Tcl_ListObjAppendElement(nullptr, cmdObj,
                                 Tcl_NewStringObj("cget", -1));
        Tcl_ListObjAppendElement(nullptr, cmdObj,
                                 Tcl_NewStringObj("-cursor", -1));
        Tcl_IncrRefCount(cmdObj);
        if (Tcl_EvalObjEx(interp, cmdObj, TCL_EVAL_GLOBAL) == TCL_OK &&
            dndPtr->tkwin != nullptr) {
            Tcl_Obj *nameObj = Tcl_GetObjResult(interp);
            if (Tcl_GetCharLength(nameObj) > 0) {
                // With a null interpreter a bad name just gives a null cursor, and RestoreCursor
                // then undefines the cursor instead.
                dndPtr->cursor =
                    Tk_AllocCursorFromObj(nullptr, dndPtr->tkwin, nameObj);
            }
        }
        Tcl_DecrRefCount(cmdObj);
        Tcl_RestoreInterpState(interp, state);
    }
    // The cget above ran a script too, so the registration and the token are checked once more
    // before they are used.
    if ((dndPtr->flags & DND_DELETED) || dndPtr->tokenPtr == nullptr ||
        dndPtr->tokenPtr->tkwin == nullptr) {
        Tcl_Release(dndPtr);
        return TCL_OK;
    }
    dndPtr->cursorShown = 1;
    ShowCursor(dndPtr, 0);
    DndToken *tokenPtr = dndPtr->tokenPtr;
    Tk_MakeWindowExist(tokenPtr->tkwin);
    // From here the drag counts as started: RaiseToken will map the token, and DragOp and DropOp
    // will act. It is set after the last script that could refuse or delete the drag.
    dndPtr->flags |= DND_DRAGGING;
    // The pointer may already be over a target when the drag starts, so the first enter message
    // and the active look come from here and not from the next motion.
    WinInfo *newPtr = OverTarget(dndPtr);
    if (newPtr != nullptr && (newPtr->eventFlags & WANT_ENTER)) {
        SendPointerMessage(dndPtr, newPtr->window, ENTER_MSG,
                           PackPoint(dndPtr->x, dndPtr->y));
    }
    dndPtr->lastTargetPtr = newPtr;
    tokenPtr->status = (newPtr != nullptr) ? 1 : -2;
    if (tokenPtr->lastStatus != tokenPtr->status) {
        EventuallyRedrawToken(tokenPtr);
    }
    GetTokenPosition(dndPtr, x, y);
    RaiseToken(dndPtr);
    Tcl_Release(dndPtr);
    return TCL_OK;
}

// Answers a pull: runs the getdata command and writes the data in chunks
// to the target window, waiting for each acknowledgement.
void WaitForTransfer(DndWindow *dndPtr, KezDndTransfer *tPtr);

// Runs the source's getdata command for a format. Null means that no command is registered for it.
// A command that fails gives an empty object instead, so callers can tell the two apart. A result
// that isn't null is owned by the caller.
Tcl_Obj *GetFormattedData(DndWindow *dndPtr, const char *format)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dndPtr->getDataTable, format);
    if (hPtr == nullptr) {
        return nullptr;
    }
    auto **cmd = static_cast<char **>(Kez_GetHashValue(hPtr));
    Tcl_Obj *cmdObj = NewCallback(cmd, PathOf(dndPtr));
    AddIntPair(cmdObj, "x", dndPtr->selectX - Kez_RootX(dndPtr->tkwin));
    AddIntPair(cmdObj, "y", dndPtr->selectY - Kez_RootY(dndPtr->tkwin));
    AddIntPair(cmdObj, "timestamp", static_cast<long>(dndPtr->timestamp));
    AddPair(cmdObj, "format", Tcl_NewStringObj(format, -1));
    Tcl_Obj *resultObj = nullptr;
    if (InvokeCallback(dndPtr->interp, cmdObj, &resultObj) == TCL_ERROR) {
        Tcl_DecrRefCount(resultObj);
        resultObj = Tcl_NewObj();
        Tcl_IncrRefCount(resultObj);
    }
    return resultObj;
}

void TransferTimeoutProc(ClientData clientData)
{
    auto *tPtr = static_cast<KezDndTransfer *>(clientData);
    tPtr->timerToken = nullptr;
    // Changes the status and nothing else; the loop in WaitForTransfer sees it and leaves the
    // cleanup to the transfer's owner.
    if (tPtr->status == KEZ_DND_WAITING) {
        tPtr->status = KEZ_DND_FAILED;
    }
}

void ArmTimer(KezDndTransfer *tPtr)
{
    // Restarted for each step, so the time-out limits the silence between two steps and not the
    // length of the whole transfer. For a transfer that is no longer waiting it just removes the
    // timer.
    if (tPtr->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(tPtr->timerToken);
        tPtr->timerToken = nullptr;
    }
    if (tPtr->status == KEZ_DND_WAITING) {
        tPtr->timerToken =
            Tcl_CreateTimerHandler(TRANSFER_TIMEOUT, TransferTimeoutProc, tPtr);
    }
}

// Serves a pull message at the source: finds the format's name, runs the getdata command, writes
// the first chunk on the target's window and then waits while SourceAck sends the rest. It returns
// when the transfer has ended in one way or another, and other events are handled meanwhile.
void DoDrop(DndWindow *dndPtr, XEvent *eventPtr)
{
    if (dndPtr->tokenPtr != nullptr) {
        StopTokenTimer(dndPtr->tokenPtr);
    }
    Window target = static_cast<Window>(eventPtr->xclient.data.l[1]);
    Atom formatAtom = static_cast<Atom>(eventPtr->xclient.data.l[3]);
    char *name;
    {
        // The atom's number comes from another client and may not exist on the server, which
        // answers with an X error. That case is treated like an unknown format.
        ErrorCatcher catcher(dndPtr->display);
        name = XGetAtomName(dndPtr->display, formatAtom);
        if (catcher.Failed()) {
            if (name != nullptr) {
                XFree(name);
            }
            name = nullptr;
        }
    }
    Tcl_Obj *dataObj = nullptr;
    if (name != nullptr) {
        Tcl_DString formatDs;
        Tcl_ExternalToUtfDString(Utf8Encoding(), name, -1, &formatDs);
        XFree(name);
        dataObj = GetFormattedData(dndPtr, Tcl_DStringValue(&formatDs));
        if (dataObj == nullptr && !(dndPtr->flags & DND_DELETED)) {
            Tcl_Interp *interp = dndPtr->interp;
            Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("can't find format \"%s\" in "
                                           "source \"%s\"",
                                           Tcl_DStringValue(&formatDs),
                                           PathOf(dndPtr)));
            BackgroundError(interp);
            Tcl_RestoreInterpState(interp, state);
        }
        Tcl_DStringFree(&formatDs);
    }
    if (dataObj == nullptr || (dndPtr->flags & DND_DELETED)) {
        // Ends the target's wait with no data.
        WriteProperty(dndPtr->display, target, dndPtr->dataPtr->commAtom, "",
                      0);
        if (dataObj != nullptr) {
            Tcl_DecrRefCount(dataObj);
        }
        return;
    }
    KezDndTransfer transfer;
    KezDnd_InitTransfer(&transfer, PacketSize(dndPtr->display));
    transfer.peerWindow = target;
    transfer.timestamp =
        static_cast<unsigned int>(eventPtr->xclient.data.l[2]);
    int length;
    const char *string = Tcl_GetStringFromObj(dataObj, &length);
    Tcl_UtfToExternalDString(Utf8Encoding(), string, length,
                             &transfer.dString);
    Tcl_DecrRefCount(dataObj);
    const char *chunk;
    size_t chunkLen;
    // The first chunk goes out unasked, as the pull message itself was the request for it. The
    // later ones each follow an acknowledgement.
    KezDnd_NextChunk(&transfer, &chunk, &chunkLen);
    if (WriteProperty(dndPtr->display, target, dndPtr->dataPtr->commAtom,
                      chunk, chunkLen)) {
        // The event loop below may bring in another pull for the same source. Its own call saves
        // and restores the field in turn, so the outer transfer is found again when the inner one
        // is done.
        KezDndTransfer *savedPtr = dndPtr->pullPtr;
        // Setting the field after the write loses nothing: the target's acknowledgement is handled
        // from the event loop, which first runs inside WaitForTransfer.
        dndPtr->pullPtr = &transfer;
        WaitForTransfer(dndPtr, &transfer);
        dndPtr->pullPtr = savedPtr;
    }
    Tcl_DStringFree(&transfer.dString);
}

// A new acknowledgement on the source's window.
void SourceAck(DndWindow *dndPtr, KezDndTransfer *tPtr)
{
    PropertyBytes prop;
    // Read and removed in one request. The removal raises a PropertyNotify of its own, which
    // DndEventProc passes over because its state isn't PropertyNewValue.
    if (!ReadProperty(dndPtr->display, dndPtr->window,
                      dndPtr->dataPtr->commAtom, tPtr->packetSize, true,
                      &prop)) {
        tPtr->status = KEZ_DND_FAILED;
        return;
    }
    const char *chunk;
    size_t chunkLen;
    int status = KezDnd_SourceAck(tPtr, prop.type == XA_STRING, prop.format,
                                  prop.data, prop.numItems, &chunk, &chunkLen);
    if (status == KEZ_DND_FAILED) {
        return;
    }
    // Also reached when the data has run out: the empty chunk tells a target whose last chunk was
    // a full one that the value is complete.
    if (!WriteProperty(dndPtr->display, tPtr->peerWindow,
                       dndPtr->dataPtr->commAtom, chunk, chunkLen)) {
        tPtr->status = KEZ_DND_FAILED;
        return;
    }
    ArmTimer(tPtr);
}

// A new chunk on the target's window.
void TargetChunk(DndWindow *dndPtr, KezDndTransfer *tPtr)
{
    if (tPtr->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(tPtr->timerToken);
        tPtr->timerToken = nullptr;
    }
    PropertyBytes prop;
    if (!ReadProperty(dndPtr->display, dndPtr->window,
                      dndPtr->dataPtr->commAtom, tPtr->packetSize, false,
                      &prop)) {
        tPtr->status = KEZ_DND_FAILED;
    } else {
        // For 500 bytes and a packetSize of 1000 the first chunk completes the value, and its
        // acknowledgement makes the source write one empty chunk more, which has to be skipped.
        // For 2000 bytes the empty third chunk is itself the end, and none is left over. An empty
        // first chunk also ends the value, so the buffer's length is looked at before the chunk
        // goes in.
        bool first = Tcl_DStringLength(&tPtr->dString) == 0;
        int status = KezDnd_TargetChunk(tPtr, prop.type == XA_STRING,
                                        prop.format, prop.data, prop.numItems);
        // The source writes one more empty chunk after the one that ends a
        // short transfer: it must not end the next pull of this drop.
        if (status == KEZ_DND_COMPLETE && (prop.numItems > 0 || first)) {
            dndPtr->skipEmptyChunks = 1;
        }
    }
    if (tPtr->status == KEZ_DND_WAITING) {
        ArmTimer(tPtr);
    }
    // The empty value on the source's window is the acknowledgement that SourceAck waits for. If
    // it can't be written the source is gone, and waiting for another chunk would be pointless.
    if (!WriteProperty(dndPtr->display, tPtr->peerWindow,
                       dndPtr->dataPtr->commAtom, "", 0) &&
        tPtr->status == KEZ_DND_WAITING) {
        tPtr->status = KEZ_DND_FAILED;
    }
}

// While a transfer is under way, events on the widget's own window are put off, apart from
// property changes, which carry the transfer, and exposures, which keep it drawn. A second drop or
// a key press there waits until the transfer is over. Other windows go on as usual.
Tk_RestrictAction RestrictProc(ClientData clientData, XEvent *eventPtr)
{
    auto *dndPtr = static_cast<DndWindow *>(clientData);
    if (eventPtr->xany.window == dndPtr->window &&
        eventPtr->type != PropertyNotify && eventPtr->type != Expose) {
        return TK_DEFER_EVENT;
    }
    return TK_PROCESS_EVENT;
}

// Runs a nested event loop until the transfer leaves the waiting state. The timer, SourceAck,
// TargetChunk or EndTransfer change the status, each from within that loop. Scripts can run in it
// too, so callers have to check DND_DELETED before they use the widget afterwards.
void WaitForTransfer(DndWindow *dndPtr, KezDndTransfer *tPtr)
{
    Tcl_Preserve(dndPtr);
    ArmTimer(tPtr);
    ClientData prevArg;
    // The restriction that was in force is kept and put back after the loop, so waits can be
    // nested inside one another.
    Tk_RestrictProc *prevProc = Tk_RestrictEvents(RestrictProc, dndPtr,
                                                  &prevArg);
    while (tPtr->status == KEZ_DND_WAITING) {
        Tcl_DoOneEvent(0);
    }
    ClientData dummy;
    Tk_RestrictEvents(prevProc, prevArg, &dummy);
    // The transfer is on the caller's stack; a timer left behind would write into it after the
    // caller had returned.
    if (tPtr->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(tPtr->timerToken);
        tPtr->timerToken = nullptr;
    }
    Tcl_Release(dndPtr);
}

/* ------------------------------------------------------------------ */
/* Target side.                                                       */
/* ------------------------------------------------------------------ */

void RefreshFormats(DndWindow *dndPtr, Window source, unsigned int id)
{
    // A drag keeps its time stamp, so the formats are read from the source's window for the first
    // message of a drag and taken from the cache for the many motions after it.
    if (dndPtr->haveLastId && dndPtr->lastId == id) {
        return;
    }
    Kez_Free(dndPtr->matchingFormats);
    dndPtr->matchingFormats = nullptr;
    // Recorded before the read, so a source that doesn't answer is asked once per drag. The
    // commands then get an empty formats list.
    dndPtr->lastId = id;
    dndPtr->haveLastId = 1;
    PropertyBytes prop;
    if (!ReadProperty(dndPtr->display, source, dndPtr->dataPtr->formatsAtom,
                      PacketSize(dndPtr->display), false, &prop)) {
        return;
    }
    Tcl_DString text;
    if (KezDnd_PropertyText(prop.type == XA_STRING, prop.format, prop.data,
                            prop.numItems, &text)) {
        dndPtr->matchingFormats = Kez_AssertStrdup(Tcl_DStringValue(&text));
    }
    Tcl_DStringFree(&text);
}

void ForgetFormats(DndWindow *dndPtr)
{
    Kez_Free(dndPtr->matchingFormats);
    dndPtr->matchingFormats = nullptr;
    // Dropping the stamp makes the next message read the property again, even if it carried the
    // same time.
    dndPtr->haveLastId = 0;
}

// Calls an enter, motion, leave or drop command; returns the code and
// the result (owned).
int InvokeTargetCmd(DndWindow *dndPtr, char **cmd, int x, int y, int button,
                    int state, unsigned int id, Tcl_Obj **resultPtr)
{
    // The message holds root coordinates, and the command is given them relative to the widget.
    // The widget must still exist here, so callers check for that after each script.
    Tcl_Obj *cmdObj = NewCallback(cmd, PathOf(dndPtr));
    AddIntPair(cmdObj, "x", x - Kez_RootX(dndPtr->tkwin));
    AddIntPair(cmdObj, "y", y - Kez_RootY(dndPtr->tkwin));
    AddPair(cmdObj, "formats",
            Tcl_NewStringObj(dndPtr->matchingFormats != nullptr
                                 ? dndPtr->matchingFormats
                                 : "",
                             -1));
    AddIntPair(cmdObj, "button", button);
    AddIntPair(cmdObj, "state", state);
    AddIntPair(cmdObj, "timestamp", static_cast<long>(id));
    return InvokeCallback(dndPtr->interp, cmdObj, resultPtr);
}

void DecodeMessage(XEvent *eventPtr, Window *sourcePtr, unsigned int *idPtr,
                   int *xPtr, int *yPtr, int *buttonPtr, int *statePtr)
{
    *sourcePtr = static_cast<Window>(eventPtr->xclient.data.l[1]);
    *idPtr = static_cast<unsigned int>(eventPtr->xclient.data.l[2]);
    UnpackPoint(eventPtr->xclient.data.l[3], xPtr, yPtr);
    UnpackPoint(eventPtr->xclient.data.l[4], buttonPtr, statePtr);
}

void HandlePointerMessage(DndWindow *dndPtr, long code, XEvent *eventPtr)
{
    char **cmd = (code == ENTER_MSG)   ? dndPtr->enterCmd
                 : (code == LEAVE_MSG) ? dndPtr->leaveCmd
                                       : dndPtr->motionCmd;
    // A target without a command for this event sends no status back, and the token at the source
    // keeps the look it had.
    if (cmd == nullptr) {
        return;
    }
    Window source;
    unsigned int id;
    int x, y, button, state;
    DecodeMessage(eventPtr, &source, &id, &x, &y, &button, &state);
    RefreshFormats(dndPtr, source, id);
    Tcl_Obj *resultObj = nullptr;
    int code2 = InvokeTargetCmd(dndPtr, cmd, x, y, button, state, id,
                                &resultObj);
    int verdict = Verdict(dndPtr->interp, code2, resultObj);
    Tcl_DecrRefCount(resultObj);
    // The command may have deleted the registration. The source then gets no answer, and the
    // record is merely released by DndEventProc.
    if (!(dndPtr->flags & DND_DELETED)) {
        SendMessage(dndPtr, source, STATUS_MSG,
                    static_cast<long>(dndPtr->window), static_cast<long>(id),
                    verdict, 0);
    }
}

int ActionCode(int code, Tcl_Obj *resultObj)
{
    // The number sent back for the word a drop command returns. A command that didn't finish
    // normally counts as a cancel, and a word not listed here, the empty string included, counts
    // as a copy, which is 1.
    if (code != TCL_OK) {
        return 0;
    }
    const char *s = Tcl_GetString(resultObj);
    if (strcmp(s, "cancel") == 0) {
        return 0;
    }
    if (strcmp(s, "fail") == 0) {
        return -1;
    }
    if (strcmp(s, "link") == 0) {
        return 2;
    }
    if (strcmp(s, "move") == 0) {
        return 3;
    }
    return 1;
}

// Handles a drop at the target: the motion command may still refuse it, then the leave command
// runs, then the drop command, and the resulting action goes back to the source. A refusal skips
// the other two commands. The registration is checked again between the steps, because each of
// them runs a script.
void HandleDropEvent(DndWindow *dndPtr, XEvent *eventPtr)
{
    Window source;
    unsigned int id;
    int x, y, button, state;
    DecodeMessage(eventPtr, &source, &id, &x, &y, &button, &state);
    KezDndTransfer transfer;
    KezDnd_InitTransfer(&transfer, PacketSize(dndPtr->display));
    transfer.peerWindow = source;
    transfer.timestamp = id;
    KezDndTransfer *savedPtr = dndPtr->pendingPtr;
    // This is how the pull operation, called from within the drop command, finds the source and
    // the time stamp. The record is on this stack frame, so the field has to be put back before
    // returning.
    dndPtr->pendingPtr = &transfer;
    dndPtr->skipEmptyChunks = 0;
    RefreshFormats(dndPtr, source, id);
    Window self = dndPtr->window;
    int action = 0;
    bool go = true;
    if (dndPtr->motionCmd != nullptr) {
        Tcl_Obj *resultObj = nullptr;
        int code = InvokeTargetCmd(dndPtr, dndPtr->motionCmd, x, y, button,
                                   state, id, &resultObj);
        int verdict = Verdict(dndPtr->interp, code, resultObj);
        Tcl_DecrRefCount(resultObj);
        if (verdict != 1) {
            go = false;
            action = verdict;
        }
    }
    if (go && !(dndPtr->flags & DND_DELETED) && dndPtr->leaveCmd != nullptr) {
        Tcl_Obj *resultObj = nullptr;
        InvokeTargetCmd(dndPtr, dndPtr->leaveCmd, x, y, button, state, id,
                        &resultObj);
        Tcl_DecrRefCount(resultObj);
    }
    if (go && !(dndPtr->flags & DND_DELETED)) {
        dndPtr->dropX =
            static_cast<short>(x - Kez_RootX(dndPtr->tkwin));
        dndPtr->dropY =
            static_cast<short>(y - Kez_RootY(dndPtr->tkwin));
        // Used when there is no -ondrop command. It is a null-terminated word array like the
        // option values, so NewCallback can treat both alike.
        static char *stdDrop[] = {const_cast<char *>("::kez::DndStdDrop"),
                                  nullptr};
        char **cmd = (dndPtr->dropCmd != nullptr) ? dndPtr->dropCmd : stdDrop;
        Tcl_Obj *resultObj = nullptr;
        int code = InvokeTargetCmd(dndPtr, cmd, x, y, button, state, id,
                                   &resultObj);
        action = ActionCode(code, resultObj);
        Tcl_DecrRefCount(resultObj);
        // A pull that timed out or broke makes the whole drop a failure, whatever the drop command
        // returned, so a source asked to move its data doesn't hear of a success.
        if (transfer.pullFailed) {
            action = -1;
        }
    }
    if (!(dndPtr->flags & DND_DELETED)) {
        // Sent after the drop command is done, so the source learns the outcome when its data has
        // been taken.
        SendMessage(dndPtr, source, RESULT_MSG, static_cast<long>(self),
                    static_cast<long>(id), action, 0);
        ForgetFormats(dndPtr);
    }
    dndPtr->pendingPtr = savedPtr;
    Tcl_DStringFree(&transfer.dString);
}

// The source's answer to a drop.
void HandleDropResult(DndWindow *dndPtr, XEvent *eventPtr)
{
    // The action travels as a 32-bit word. Going through int32_t gives -1 back as -1, also where
    // long has 64 bits and the upper half might be clear.
    int action = static_cast<int>(
        static_cast<int32_t>(eventPtr->xclient.data.l[3]));
    unsigned int id = static_cast<unsigned int>(eventPtr->xclient.data.l[2]);
    DndToken *tokenPtr = dndPtr->tokenPtr;
    if (tokenPtr != nullptr) {
        tokenPtr->status = action;
    }
    // A cancelled drop lets the token glide back to where the drag began. A failed one draws the
    // reject sign through DisplayToken, which also arranges the hiding, and the remaining actions
    // make the token shrink away.
    if (action == 0) {
        if (dndPtr->flags & DND_DRAGGING) {
            SnapToken(dndPtr);
            RestoreCursor(dndPtr);
        }
        FreeWindowTree(dndPtr);
    } else if (action == -1) {
        if (tokenPtr != nullptr) {
            EventuallyRedrawToken(tokenPtr);
        }
    } else {
        FadeToken(dndPtr);
    }
    // Runs last because the -result command may delete the registration.
    if (dndPtr->resultCmd != nullptr) {
        Tcl_Obj *cmdObj = NewCallback(dndPtr->resultCmd, PathOf(dndPtr));
        AddPair(cmdObj, "action", Tcl_NewStringObj(ActionName(action), -1));
        AddIntPair(cmdObj, "timestamp", static_cast<long>(id));
        InvokeCallback(dndPtr->interp, cmdObj, nullptr);
    }
}

// Installed as a generic handler, so Tk offers it the application's events before the normal
// bindings, once per registration. Returning 0 lets an event go on to them, and 1 marks a protocol
// message as used up.
int DndEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *dndPtr = static_cast<DndWindow *>(clientData);
    if (dndPtr->tkwin == nullptr || (dndPtr->flags & DND_DELETED) ||
        eventPtr->xany.window != dndPtr->window ||
        eventPtr->xany.display != dndPtr->display) {
        return 0;
    }
    switch (eventPtr->type) {
    case ButtonPress:
    case ButtonRelease:
        // Recorded in passing for the messages and callbacks of a drag; the event still reaches
        // the widget's bindings, which drive the drag.
        dndPtr->keyState = static_cast<int>(eventPtr->xbutton.state);
        dndPtr->button = static_cast<int>(eventPtr->xbutton.button);
        return 0;
    case MotionNotify:
        dndPtr->keyState = static_cast<int>(eventPtr->xmotion.state);
        return 0;
    case DestroyNotify:
        // Cleared first, so DestroyDnd doesn't try to delete properties of a window that no longer
        // exists.
        dndPtr->tkwin = nullptr;
        DestroyDnd(dndPtr);
        return 0;
    case PropertyNotify: {
        if (eventPtr->xproperty.atom != dndPtr->dataPtr->commAtom ||
            eventPtr->xproperty.state != PropertyNewValue) {
            return 0;
        }
        Tcl_Preserve(dndPtr);
        // One property serves both directions, so the order of these tests matters. A widget that
        // is answering a pull takes the change as an acknowledgement. Otherwise a leftover empty
        // chunk is used up before a new transfer may read the change as its data.
        if (dndPtr->pullPtr != nullptr &&
            dndPtr->pullPtr->status == KEZ_DND_WAITING) {
            SourceAck(dndPtr, dndPtr->pullPtr);
        } else if (dndPtr->skipEmptyChunks > 0) {
            // Each write makes one notification, in order: the trailing
            // empty chunk of the last transfer is this one.
            dndPtr->skipEmptyChunks--;
        } else if (dndPtr->waitPtr != nullptr) {
            TargetChunk(dndPtr, dndPtr->waitPtr);
        }
        Tcl_Release(dndPtr);
        return 0;
    }
    case ClientMessage:
        break;
    default:
        return 0;
    }
    if (eventPtr->xclient.message_type != dndPtr->dataPtr->mesgAtom ||
        eventPtr->xclient.format != 32) {
        return 0;
    }
    long code = eventPtr->xclient.data.l[0];
    if (code < ENTER_MSG || code > RESULT_MSG) {
        return 0;
    }
    // The handlers run scripts that can delete the registration; the record has to outlast the
    // call, as DND_DELETED is read from it afterwards.
    Tcl_Preserve(dndPtr);
    switch (code) {
    case ENTER_MSG:
    case LEAVE_MSG:
    case MOTION_MSG:
        HandlePointerMessage(dndPtr, code, eventPtr);
        break;
    case DROP_MSG:
        HandleDropEvent(dndPtr, eventPtr);
        break;
    case STATUS_MSG:
        ChangeToken(dndPtr, static_cast<int>(static_cast<int32_t>(
                                eventPtr->xclient.data.l[3])));
        break;
    case PULL_MSG:
        DoDrop(dndPtr, eventPtr);
        break;
    case RESULT_MSG:
        HandleDropResult(dndPtr, eventPtr);
        break;
    }
    Tcl_Release(dndPtr);
    return 1;
}

/* ------------------------------------------------------------------ */
/* Operations.                                                        */
/* ------------------------------------------------------------------ */

typedef int(DndOpProc)(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const *objv);

int RegisterOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    const char *path = Tcl_GetString(objv[2]);
    Tk_Window tkwin = Tk_NameToWindow(interp, path, dataPtr->tkMain);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    int isNew;
    // Creating the entry also shows whether the widget was there before, so a second registration
    // is refused without touching the first.
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(
        &dataPtr->table, reinterpret_cast<char *>(tkwin), &isNew);
    if (!isNew) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("\"%s\" is already registered as a "
                                       "drag&drop manager",
                                       path));
        return TCL_ERROR;
    }
    auto *dndPtr =
        static_cast<DndWindow *>(Kez_AssertCalloc(1, sizeof(DndWindow)));
    dndPtr->interp = interp;
    dndPtr->tkwin = tkwin;
    dndPtr->display = Tk_Display(tkwin);
    Tk_MakeWindowExist(tkwin);
    dndPtr->window = Tk_WindowId(tkwin);
    dndPtr->hashPtr = hPtr;
    dndPtr->dataPtr = dataPtr;
    // Both tables must be ready before the options are configured, since AddTargetProperty goes
    // through the setdata table.
    Kez_InitHashTable(&dndPtr->getDataTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&dndPtr->setDataTable, KEZ_STRING_KEYS);
    Kez_SetHashValue(hPtr, dndPtr);
    Tk_CreateGenericHandler(DndEventProc, dndPtr);
    if (Kez_ConfigureWidgetFromObj(interp, tkwin, configSpecs, objc - 3,
                                   objv + 3, reinterpret_cast<char *>(dndPtr),
                                   0) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Preserve(dndPtr);
    int code = ConfigureDnd(interp, dndPtr);
    // The registration stays; a refused button does not, else every later
    // configure of it would fail.
    if (code != TCL_OK && !(dndPtr->flags & DND_DELETED) &&
        dndPtr->isSource && static_cast<unsigned>(dndPtr->reqButton) > 5) {
        dndPtr->reqButton = 3;
    }
    Tcl_Release(dndPtr);
    return code;
}

int ConfigureOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    DndWindow *dndPtr;
    if (GetDnd(interp, dataPtr, objv[2], &dndPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 3) {
        return Kez_ConfigureInfoFromObj(interp, dndPtr->tkwin, configSpecs,
                                        reinterpret_cast<char *>(dndPtr),
                                        nullptr, 0);
    }
    if (objc == 4) {
        return Kez_ConfigureInfoFromObj(interp, dndPtr->tkwin, configSpecs,
                                        reinterpret_cast<char *>(dndPtr),
                                        objv[3], 0);
    }
    // A dry run on a scratch record comes first. The real configure follows just when it has
    // passed, so a bad value in the middle of the list doesn't leave half of the options changed.
    if (CheckOptions(interp, dndPtr, objc - 3, objv + 3) != TCL_OK ||
        Kez_ConfigureWidgetFromObj(interp, dndPtr->tkwin, configSpecs,
                                   objc - 3, objv + 3,
                                   reinterpret_cast<char *>(dndPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Preserve(dndPtr);
    int code = ConfigureDnd(interp, dndPtr);
    Tcl_Release(dndPtr);
    return code;
}

int CgetOp(DndInterpData *dataPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    DndWindow *dndPtr;
    if (GetDnd(interp, dataPtr, objv[2], &dndPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, dndPtr->tkwin, configSpecs,
                                     reinterpret_cast<char *>(dndPtr),
                                     objv[3], 0);
}

int DeleteOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    int first = 2;
    if (objc > 2) {
        const char *word = Tcl_GetString(objv[2]);
        if (strcmp(word, "-source") == 0 || strcmp(word, "-target") == 0) {
            first = 3;
        }
    }
    for (int i = first; i < objc; i++) {
        DndWindow *dndPtr;
        // An unknown name stops the loop with an error, and the registrations named before it are
        // already gone by then.
        if (GetDnd(interp, dataPtr, objv[i], &dndPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        DestroyDnd(dndPtr);
    }
    return TCL_OK;
}

int NamesOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    bool wantSource = true, wantTarget = true;
    const char *pattern = nullptr;
    for (int i = 2; i < objc; i++) {
        const char *word = Tcl_GetString(objv[i]);
        // The switch is recognised in the first position only, so a later word is taken as the
        // pattern. Without a switch both kinds are listed, and a widget that is source and target
        // appears once.
        if (i == 2 && strcmp(word, "-source") == 0) {
            wantTarget = false;
        } else if (i == 2 && strcmp(word, "-target") == 0) {
            wantSource = false;
        } else {
            pattern = word;
        }
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch cursor;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->table, &cursor);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&cursor)) {
        auto *dndPtr = static_cast<DndWindow *>(Kez_GetHashValue(hPtr));
        if (dndPtr->tkwin == nullptr) {
            continue;
        }
        if (!((wantSource && dndPtr->isSource) ||
              (wantTarget && dndPtr->isTarget))) {
            continue;
        }
        const char *path = Tk_PathName(dndPtr->tkwin);
        if (pattern != nullptr && !Tcl_StringMatch(path, pattern)) {
            continue;
        }
        Tcl_ListObjAppendElement(interp, listObj, Tcl_NewStringObj(path, -1));
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

// getdata and setdata share their forms.
int DataOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv, bool isGet)
{
    DndWindow *dndPtr;
    if (GetDnd(interp, dataPtr, objv[2], &dndPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_HashTable *tablePtr =
        isGet ? &dndPtr->getDataTable : &dndPtr->setDataTable;
    // With the widget alone the formats are listed, and with one format its command is returned.
    // Otherwise the words have to come in pairs of format and command, as in "getdata .a text
    // giveText color giveColor".
    if (objc == 3) {
        Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
        Kez_HashSearch cursor;
        for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &cursor);
             hPtr != nullptr; hPtr = Kez_NextHashEntry(&cursor)) {
            Tcl_ListObjAppendElement(
                interp, listObj,
                Tcl_NewStringObj(static_cast<const char *>(
                                     Kez_GetHashKey(tablePtr, hPtr)),
                                 -1));
        }
        Tcl_SetObjResult(interp, listObj);
        return TCL_OK;
    }
    if (objc == 4) {
        const char *format = Tcl_GetString(objv[3]);
        Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, format);
        if (hPtr == nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("can't find handler for format "
                                           "\"%s\" for %s \"%s\"",
                                           format, isGet ? "source" : "target",
                                           Tcl_GetString(objv[2])));
            return TCL_ERROR;
        }
        Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
        for (char **p = static_cast<char **>(Kez_GetHashValue(hPtr));
             p != nullptr && *p != nullptr; p++) {
            Tcl_ListObjAppendElement(interp, listObj,
                                     Tcl_NewStringObj(*p, -1));
        }
        Tcl_SetObjResult(interp, listObj);
        return TCL_OK;
    }
    if ((objc - 3) % 2 != 0) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("wrong # args: should be \"dnd %s "
                                       "widget ?format command?...\"",
                                       isGet ? "getdata" : "setdata"));
        return TCL_ERROR;
    }
    for (int i = 3; i < objc; i += 2) {
        int isNew;
        Kez_HashEntry *hPtr =
            Kez_CreateHashEntry(tablePtr, Tcl_GetString(objv[i]), &isNew);
        // A second command for a format replaces the first. Its word array is freed here, which
        // leaves the entry pointing at freed memory until the new value is set below.
        if (!isNew) {
            Tcl_Free(static_cast<char *>(Kez_GetHashValue(hPtr)));
        }
        int argc;
        const char **argv;
        if (Tcl_SplitList(interp, Tcl_GetString(objv[i + 1]), &argc, &argv) !=
            TCL_OK) {
            // The entry has no valid value at this point, so it has to go; FreeCmdWords would
            // otherwise free a bad pointer later. Pairs handled earlier in the same call stay in
            // place.
            Kez_DeleteHashEntry(tablePtr, hPtr);
            return TCL_ERROR;
        }
        Kez_SetHashValue(hPtr, argv);
    }
    if (!isGet) {
        // The formats are part of the property on the widget's window, and sources would go on
        // matching the old list if it weren't written again.
        AddTargetProperty(dndPtr);
    }
    return TCL_OK;
}

int GetdataOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    return DataOp(dataPtr, interp, objc, objv, true);
}

int SetdataOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    return DataOp(dataPtr, interp, objc, objv, false);
}

int GetSource(Tcl_Interp *interp, DndInterpData *dataPtr, Tcl_Obj *pathObj,
              DndWindow **dndPtrPtr)
{
    if (GetDnd(interp, dataPtr, pathObj, dndPtrPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!(*dndPtrPtr)->isSource) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("widget \"%s\" is not a registered "
                                       "drag&drop source.",
                                       Tcl_GetString(pathObj)));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Selecting and dragging place the token's window, so a source needs one from "dnd token window"
// first. This gives a script a message instead of a null pointer further on.
int NeedToken(Tcl_Interp *interp, DndWindow *dndPtr, Tcl_Obj *pathObj)
{
    if (dndPtr->tokenPtr == nullptr || dndPtr->tokenPtr->tkwin == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("no drag&drop token created for \"%s\"",
                                       Tcl_GetString(pathObj)));
        return TCL_ERROR;
    }
    return TCL_OK;
}

int GetPoint(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
             const char *op, int *xPtr, int *yPtr)
{
    // The operation table lets these commands through with just the widget, so the count is
    // checked here before objv[3] and objv[4] are read.
    if (objc < 5) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("wrong # args: should be \"%s %s "
                                       "widget x y ?token?\"",
                                       Tcl_GetString(objv[0]), op));
        return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[3], xPtr) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[4], yPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

int SelectOp(DndInterpData *dataPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    DndWindow *dndPtr;
    if (GetSource(interp, dataPtr, objv[2], &dndPtr) != TCL_OK ||
        NeedToken(interp, dndPtr, objv[2]) != TCL_OK) {
        return TCL_ERROR;
    }
    int x, y;
    long timestamp;
    if (Tcl_GetIntFromObj(interp, objv[3], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[4], &y) != TCL_OK ||
        Tcl_GetLongFromObj(interp, objv[5], &timestamp) != TCL_OK) {
        return TCL_ERROR;
    }
    // A press during a running drag or package command is ignored without an error, and the first
    // drag goes on.
    if (dndPtr->flags & DND_ACTIVE) {
        return TCL_OK;
    }
    // A token still gliding back or fading from the previous drag is stopped and hidden, so its
    // last timer step can't end the new drag.
    HideToken(dndPtr);
    dndPtr->selectX = static_cast<short>(x);
    dndPtr->selectY = static_cast<short>(y);
    dndPtr->x = x;
    dndPtr->y = y;
    GetTokenPosition(dndPtr, x, y);
    // The anchored and clamped position is kept, not the pointer's, so a snap ends exactly where
    // the token would have stood at the press.
    dndPtr->tokenPtr->startX = dndPtr->tokenPtr->x;
    dndPtr->tokenPtr->startY = dndPtr->tokenPtr->y;
    dndPtr->flags |= DND_SELECTED;
    dndPtr->timestamp = static_cast<unsigned int>(timestamp);
    // Without a threshold the drag begins with the press. Otherwise DragOp starts it once the
    // pointer has moved far enough.
    if (dndPtr->dragStart == 0) {
        return DragInit(interp, dndPtr, x, y);
    }
    return TCL_OK;
}

int DragOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    DndWindow *dndPtr;
    int x, y;
    if (GetSource(interp, dataPtr, objv[2], &dndPtr) != TCL_OK ||
        NeedToken(interp, dndPtr, objv[2]) != TCL_OK ||
        GetPoint(interp, objc, objv, "drag", &x, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!(dndPtr->flags & DND_SELECTED)) {
        return TCL_OK;
    }
    // Stored before the packaging test, so when the package command runs the event loop, DragInit
    // looks for its first target at the newest point.
    dndPtr->x = x;
    dndPtr->y = y;
    if (dndPtr->flags & DND_PACKAGING) {
        return TCL_OK;
    }
    if (!(dndPtr->flags & DND_DRAGGING)) {
        // Computed in long long, since the difference of two ints given by a script may not fit an
        // int. With a threshold of 5, a move of 3 and 4 doesn't start the drag, while one of 5 and
        // 0 does: either direction is enough by itself.
        long long dx = static_cast<long long>(dndPtr->selectX) - x;
        long long dy = static_cast<long long>(dndPtr->selectY) - y;
        if (std::llabs(dx) < dndPtr->dragStart &&
            std::llabs(dy) < dndPtr->dragStart) {
            return TCL_OK;
        }
        Tcl_Preserve(dndPtr);
        int code = DragInit(interp, dndPtr, x, y);
        bool started = (code == TCL_OK) && (dndPtr->flags & DND_DRAGGING) &&
                       !(dndPtr->flags & DND_DELETED);
        Tcl_Release(dndPtr);
        // The package command may have refused the drag, failed or deleted the registration. The
        // record must not be used any more in the last case, so the code alone is returned.
        if (!started) {
            return code;
        }
    }
    Tcl_Preserve(dndPtr);
    WinInfo *newPtr = OverTarget(dndPtr);
    WinInfo *oldPtr = dndPtr->lastTargetPtr;
    if (newPtr != nullptr && newPtr == oldPtr) {
        if (newPtr->eventFlags & WANT_MOTION) {
            SendPointerMessage(dndPtr, newPtr->window, MOTION_MSG,
                               PackPoint(x, y));
        }
    } else {
        // The old target is left before the new one is entered, so a target pair sees the events
        // in their natural order. Either message is sent just when that target's flags ask for it.
        // With no target before or now, neither goes out.
        if (oldPtr != nullptr && (oldPtr->eventFlags & WANT_LEAVE)) {
            SendPointerMessage(dndPtr, oldPtr->window, LEAVE_MSG,
                               PackPoint(x, y));
        }
        if (newPtr != nullptr && (newPtr->eventFlags & WANT_ENTER)) {
            SendPointerMessage(dndPtr, newPtr->window, ENTER_MSG,
                               PackPoint(x, y));
        }
    }
    dndPtr->lastTargetPtr = newPtr;
    DndToken *tokenPtr = dndPtr->tokenPtr;
    if (tokenPtr != nullptr) {
        tokenPtr->status = (newPtr != nullptr) ? 1 : -2;
        // Redrawn on a change of status, not at each motion; moving the token doesn't need a
        // redraw.
        if (tokenPtr->lastStatus != tokenPtr->status) {
            EventuallyRedrawToken(tokenPtr);
        }
        GetTokenPosition(dndPtr, x, y);
        RaiseToken(dndPtr);
    }
    Tcl_Release(dndPtr);
    return TCL_OK;
}

int DropOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    DndWindow *dndPtr;
    int x, y;
    if (GetSource(interp, dataPtr, objv[2], &dndPtr) != TCL_OK ||
        GetPoint(interp, objc, objv, "drop", &x, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    dndPtr->x = x;
    dndPtr->y = y;
    // A release without a drag, such as a plain click below the threshold or after a reject, is no
    // error and does nothing.
    if (!(dndPtr->flags & DND_DRAGGING)) {
        return TCL_OK;
    }
    Tcl_Preserve(dndPtr);
    WinInfo *targetPtr = OverTarget(dndPtr);
    // Dropped on nothing: the token glides back and the tree is given up at once. With a target,
    // the tree and the token stay until the result message arrives.
    if (targetPtr == nullptr) {
        SnapToken(dndPtr);
        RestoreCursor(dndPtr);
        FreeWindowTree(dndPtr);
    } else {
        if (targetPtr->matches != nullptr) {
            // Written again because the property may hold another target's matches. After passing
            // over A, then B and back to A, it still names B's formats, as A is examined once per
            // drag. It has to be in place before the drop message goes out.
            WriteProperty(dndPtr->display, dndPtr->window,
                          dndPtr->dataPtr->formatsAtom, targetPtr->matches,
                          strlen(targetPtr->matches) + 1);
        }
        if (dndPtr->tokenPtr != nullptr) {
            GetTokenPosition(dndPtr, x, y);
            RaiseToken(dndPtr);
        }
        SendPointerMessage(dndPtr, targetPtr->window, DROP_MSG,
                           PackPoint(x, y));
    }
    Tcl_Release(dndPtr);
    return TCL_OK;
}

int CancelOp(DndInterpData *dataPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    DndWindow *dndPtr;
    if (GetSource(interp, dataPtr, objv[2], &dndPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    WinInfo *lastPtr = dndPtr->lastTargetPtr;
    // The target still believes the pointer is over it, so it is told before the tree that holds
    // its record is freed.
    if (lastPtr != nullptr && (lastPtr->eventFlags & WANT_LEAVE)) {
        SendPointerMessage(dndPtr, lastPtr->window, LEAVE_MSG, 0);
    }
    if (dndPtr->flags & DND_DRAGGING) {
        SnapToken(dndPtr);
        RestoreCursor(dndPtr);
    }
    FreeWindowTree(dndPtr);
    return TCL_OK;
}

// Called from within a drop command to fetch the data in one format and hand it to the target's
// setdata command. A source in the same interpreter's registry is asked directly; otherwise the
// source is sent a pull message and the chunks are awaited. A transfer that fails still returns
// TCL_OK here and is reported through pullFailed.
int PullOp(DndInterpData *dataPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    DndWindow *dndPtr;
    if (GetDnd(interp, dataPtr, objv[2], &dndPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!dndPtr->isTarget) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("widget \"%s\" is not a registered "
                                       "drag&drop target.",
                                       Tcl_GetString(objv[2])));
        return TCL_ERROR;
    }
    const char *format = Tcl_GetString(objv[3]);
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dndPtr->setDataTable, format);
    if (hPtr == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("can't find format \"%s\" in target "
                                       "\"%s\"",
                                       format, Tcl_GetString(objv[2])));
        return TCL_ERROR;
    }
    KezDndTransfer *tPtr = dndPtr->pendingPtr;
    if (tPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("no drop in progress", -1));
        return TCL_ERROR;
    }
    Tcl_Preserve(dndPtr);
    // A drop command may pull several formats one after another into the same record, so what the
    // previous pull left has to go.
    Tcl_DStringSetLength(&tPtr->dString, 0);
    Tcl_Obj *valueObj = nullptr;
    Tk_Window tkSource = Tk_IdToWindow(dndPtr->display, tPtr->peerWindow);
    if (tkSource != nullptr) {
        // A source of this process answers directly, if it is ours.
        Kez_HashEntry *srcPtr = Kez_FindHashEntry(
            &dataPtr->table, reinterpret_cast<char *>(tkSource));
        if (srcPtr != nullptr) {
            auto *srcDnd = static_cast<DndWindow *>(Kez_GetHashValue(srcPtr));
            // The getdata command is a script of the source and may delete the source's own
            // registration while it runs.
            Tcl_Preserve(srcDnd);
            valueObj = GetFormattedData(srcDnd, format);
            Tcl_Release(srcDnd);
        }
    } else {
        // An earlier pull of this drop left the status complete or failed, and the wait would end
        // at once without this reset.
        tPtr->status = KEZ_DND_WAITING;
        Atom atom = XInternAtom(dndPtr->display, format, False);
        SendMessage(dndPtr, tPtr->peerWindow, PULL_MSG,
                    static_cast<long>(dndPtr->window),
                    static_cast<long>(tPtr->timestamp),
                    static_cast<long>(atom), 0);
        KezDndTransfer *savedPtr = dndPtr->waitPtr;
        // Setting this after the message was sent is in time, because the chunks are picked up by
        // the event loop inside WaitForTransfer.
        dndPtr->waitPtr = tPtr;
        WaitForTransfer(dndPtr, tPtr);
        dndPtr->waitPtr = savedPtr;
        if (tPtr->status != KEZ_DND_COMPLETE) {
            // What arrived of a transfer that timed out or broke is not
            // the data: no setdata, and the drop is answered as failed.
            tPtr->pullFailed = 1;
            Tcl_DStringFree(&tPtr->dString);
        } else if (Tcl_DStringLength(&tPtr->dString) > 0) {
            // The raw bytes go before the value is made, and the value's
            // buffer moves into its object: a large transfer is held at
            // most twice.
            Tcl_DString value;
            KezDnd_TransferValue(tPtr, &value);
            Tcl_DStringFree(&tPtr->dString);
            Tcl_DStringResult(interp, &value);
            valueObj = Tcl_GetObjResult(interp);
            // The extra reference keeps the value alive when the reset below takes it out of the
            // interpreter's result.
            Tcl_IncrRefCount(valueObj);
            Tcl_ResetResult(interp);
        }
    }
    if (valueObj != nullptr && Tcl_GetCharLength(valueObj) > 0 &&
        !(dndPtr->flags & DND_DELETED)) {
        // Looked up again, because scripts that ran during the wait may have replaced or removed
        // the setdata command, and the earlier entry might be gone.
        hPtr = Kez_FindHashEntry(&dndPtr->setDataTable, format);
        if (hPtr != nullptr) {
            Tcl_Obj *cmdObj = NewCallback(
                static_cast<char **>(Kez_GetHashValue(hPtr)), PathOf(dndPtr));
            AddIntPair(cmdObj, "x", dndPtr->dropX);
            AddIntPair(cmdObj, "y", dndPtr->dropY);
            AddIntPair(cmdObj, "timestamp", static_cast<long>(tPtr->timestamp));
            AddPair(cmdObj, "format", Tcl_NewStringObj(format, -1));
            AddPair(cmdObj, "value", valueObj);
            InvokeCallback(interp, cmdObj, nullptr);
        }
    }
    if (valueObj != nullptr) {
        Tcl_DecrRefCount(valueObj);
    }
    Tcl_Release(dndPtr);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* dnd token window|configure|cget */

int TokenWindowOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    DndWindow *dndPtr;
    if (GetDnd(interp, dataPtr, objv[3], &dndPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // On the first call the token is created and the options are configured with their defaults,
    // which needs flags of 0. Later calls touch just the options that are named, so the rest keep
    // their values.
    int flags = KEZ_OPT_OBJV_ONLY;
    if (dndPtr->tokenPtr == nullptr) {
        if (CreateToken(interp, dndPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        flags = 0;
    }
    if (ConfigureToken(interp, dndPtr->tokenPtr, objc - 4, objv + 4, flags) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj(Tk_PathName(dndPtr->tokenPtr->tkwin), -1));
    return TCL_OK;
}

int GetToken(Tcl_Interp *interp, DndInterpData *dataPtr, Tcl_Obj *pathObj,
             DndToken **tokenPtrPtr)
{
    DndWindow *dndPtr;
    if (GetDnd(interp, dataPtr, pathObj, &dndPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Token lookups need a token whose window still exists, since the option calls work on its Tk
    // window.
    if (dndPtr->tokenPtr == nullptr || dndPtr->tokenPtr->tkwin == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("no token created for \"%s\"",
                                       Tcl_GetString(pathObj)));
        return TCL_ERROR;
    }
    *tokenPtrPtr = dndPtr->tokenPtr;
    return TCL_OK;
}

int TokenConfigureOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    DndToken *tokenPtr;
    if (GetToken(interp, dataPtr, objv[3], &tokenPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // With the widget alone the options are all described, and with one option name just that one.
    // Setting values takes at least one pair.
    if (objc <= 5) {
        return Kez_ConfigureInfoFromObj(interp, tokenPtr->tkwin,
                                        tokenConfigSpecs,
                                        reinterpret_cast<char *>(tokenPtr),
                                        (objc == 5) ? objv[4] : nullptr, 0);
    }
    return ConfigureToken(interp, tokenPtr, objc - 4, objv + 4,
                          KEZ_OPT_OBJV_ONLY);
}

int TokenCgetOp(DndInterpData *dataPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    DndToken *tokenPtr;
    if (GetToken(interp, dataPtr, objv[3], &tokenPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, tokenPtr->tkwin,
                                     tokenConfigSpecs,
                                     reinterpret_cast<char *>(tokenPtr),
                                     objv[4], 0);
}

// The argument limits count the words from "dnd token" on, so cget is exactly five: dnd, token,
// cget, widget and option.
const Kez_OpSpec tokenOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(TokenCgetOp), 5, 5,
     "widget option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(TokenConfigureOp), 4, 0,
     "widget ?option value?..."},
    {"window", 1, reinterpret_cast<Kez_Op>(TokenWindowOp), 4, 0,
     "widget ?option value?..."},
};

int TokenOp(DndInterpData *dataPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    // The 2 is the position of the suboperation's word, one further right than in DndCmd. The
    // procedures here therefore find the widget in objv[3] and not in objv[2].
    auto *proc = reinterpret_cast<DndOpProc *>(
        Kez_GetOpFromObj(interp, sizeof(tokenOps) / sizeof(tokenOps[0]),
                         tokenOps, 2, objc, objv, 0));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(dataPtr, interp, objc, objv);
}

// The numbers are the shortest accepted abbreviation and the least and greatest word counts, with
// 0 for no upper limit. "select" takes exactly six: dnd, select, the widget, x, y and the time
// stamp. drag and drop are let through with three and check the rest in GetPoint.
const Kez_OpSpec dndOps[] = {
    {"cancel", 2, reinterpret_cast<Kez_Op>(CancelOp), 3, 3, "widget"},
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 4, 4, "widget option"},
    {"configure", 4, reinterpret_cast<Kez_Op>(ConfigureOp), 3, 0,
     "widget ?option value?..."},
    {"delete", 2, reinterpret_cast<Kez_Op>(DeleteOp), 3, 0,
     "?-source|-target? widget..."},
    {"drag", 3, reinterpret_cast<Kez_Op>(DragOp), 3, 0, "widget x y ?token?"},
    {"drop", 3, reinterpret_cast<Kez_Op>(DropOp), 3, 0, "widget x y ?token?"},
    {"getdata", 1, reinterpret_cast<Kez_Op>(GetdataOp), 3, 0,
     "widget ?format command?"},
    {"names", 1, reinterpret_cast<Kez_Op>(NamesOp), 2, 4,
     "?-source|-target? ?pattern?"},
    {"pull", 1, reinterpret_cast<Kez_Op>(PullOp), 4, 4, "widget format"},
    {"register", 1, reinterpret_cast<Kez_Op>(RegisterOp), 3, 0,
     "widget ?option value?..."},
    {"select", 3, reinterpret_cast<Kez_Op>(SelectOp), 6, 6,
     "widget x y timestamp"},
    {"setdata", 3, reinterpret_cast<Kez_Op>(SetdataOp), 3, 0,
     "widget ?format command?"},
    {"token", 1, reinterpret_cast<Kez_Op>(TokenOp), 3, 0, "args..."},
};

int DndCmd(ClientData clientData, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<DndInterpData *>(clientData);
    auto *proc = reinterpret_cast<DndOpProc *>(
        Kez_GetOpFromObj(interp, sizeof(dndOps) / sizeof(dndOps[0]), dndOps,
                         1, objc, objv, 0));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // An operation can run a script that deletes the interpreter, which releases the registry
    // through DndInterpDeleteProc. The hold keeps the memory until the operation has returned.
    Tcl_Preserve(dataPtr);
    int code = (*proc)(dataPtr, interp, objc, objv);
    Tcl_Release(dataPtr);
    return code;
}

void FreeInterpDataProc(char *memPtr)
{
    Kez_Free(memPtr);
}

void DndInterpDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto *dataPtr = static_cast<DndInterpData *>(clientData);
    Kez_HashSearch cursor;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->table, &cursor);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&cursor)) {
        auto *dndPtr = static_cast<DndWindow *>(Kez_GetHashValue(hPtr));
        // Cleared so that DestroyDnd doesn't remove the entry from the table while this loop is
        // walking it; the table is deleted as a whole afterwards.
        dndPtr->hashPtr = nullptr;
        DestroyDnd(dndPtr);
    }
    Kez_DeleteHashTable(&dataPtr->table);
    Tcl_EventuallyFree(dataPtr, FreeInterpDataProc);
}

} // namespace

// Registers ::kez::dnd, creating the interpreter's registry and atoms on
// the first call.
extern "C" int Kez_DndCmdInitProc(Tcl_Interp *interp)
{
    // A second call in the same interpreter finds the registry again, so existing registrations
    // survive the command being created anew.
    auto *dataPtr = static_cast<DndInterpData *>(
        Tcl_GetAssocData(interp, kAssocKey, nullptr));
    if (dataPtr == nullptr) {
        Tk_Window tkMain = Tk_MainWindow(interp);
        if (tkMain == nullptr) {
            return TCL_ERROR;
        }
        dataPtr = static_cast<DndInterpData *>(
            Kez_AssertCalloc(1, sizeof(DndInterpData)));
        // The keys are Tk_Window pointers compared as single words, so no string is stored, and a
        // lookup needs the window and not its path.
        Kez_InitHashTable(&dataPtr->table, KEZ_ONE_WORD_KEYS);
        dataPtr->tkMain = tkMain;
        dataPtr->display = Tk_Display(tkMain);
        dataPtr->mesgAtom = XInternAtom(dataPtr->display, "KEZ Dnd Message",
                                        False);
        dataPtr->formatsAtom = XInternAtom(dataPtr->display,
                                           "KEZ Dnd Formats", False);
        dataPtr->targetAtom = XInternAtom(dataPtr->display, "KEZ Dnd Target",
                                          False);
        dataPtr->commAtom = XInternAtom(dataPtr->display, "KEZ Dnd CommData",
                                        False);
        // Tk's wm command knows the main window as its client data; a
        // script's replacement does not, and is not taken.
        Tcl_CmdInfo info;
        // When one of these tests fails wmProc stays null, and RestoreTokenSize then skips the
        // call to wm.
        if (Tcl_GetCommandInfo(interp, "::wm", &info) &&
            info.isNativeObjectProc && info.objProc != nullptr &&
            info.objClientData == static_cast<ClientData>(tkMain)) {
            dataPtr->wmProc = info.objProc;
            dataPtr->wmClientData = info.objClientData;
        }
        Tcl_SetAssocData(interp, kAssocKey, DndInterpDeleteProc, dataPtr);
    }
    static Kez_CmdSpec cmdSpec = {"dnd", DndCmd, nullptr, nullptr};
    // The static spec is shared by the interpreters of the process, so its client data is set for
    // the present one right before the command is created.
    cmdSpec.clientData = dataPtr;
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
