/*
 * kezDragDrop.cpp --
 *
 *	The older drag and drop (::kez::drag&drop): a source packages its
 *	data with a script when a drag starts, a token window follows the
 *	pointer, a target announces its application, path and data types in
 *	one window property, and at the drop the source hands the data over
 *	with Tk's send.  Everything that arrives from the other application
 *	is data: substitutions insert quoted list elements and each command
 *	sent is built as a list.
 */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <set>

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

// Works on a list of the form "application path ?type ...?". With three or more elements it keeps
// the first two and those types that the send list names; a shorter list comes back whole, and
// DndSend then picks the type from the source's own handlers. For example, "app .t text color"
// against the send list "color" gives "app .t color". Types keep the target's order, so the first
// one in the property that matches is the one DndSend uses, whatever the order of the send list.
int KezDragDrop_MatchTarget(Tcl_Interp *interp, int isString, int format,
                            const unsigned char *bytes,
                            unsigned long numBytes, Tcl_Obj *sendList,
                            Tcl_Obj **matchedPtr)
{
    *matchedPtr = nullptr;
    // KezDnd_PropertyText leaves an empty text even when it refuses the property, which is why the
    // failure path frees it as well.
    Tcl_DString text;
    if (!KezDnd_PropertyText(isString, format, bytes, numBytes, &text)) {
        Tcl_DStringFree(&text);
        return 0;
    }
    Tcl_Obj *propObj = Tcl_NewStringObj(Tcl_DStringValue(&text),
                                        Tcl_DStringLength(&text));
    Tcl_DStringFree(&text);
    // The elems array points into propObj's list, so this reference must be held until the matched
    // list has been built and holds its own references to the elements.
    Tcl_IncrRefCount(propObj);
    Tcl_Obj **elems;
    int numElems;
    if (Tcl_ListObjGetElements(nullptr, propObj, &numElems, &elems) !=
        TCL_OK) {
        Tcl_DecrRefCount(propObj);
        return 0;
    }
    Tcl_Obj *matchedObj;
    if (numElems >= 3) {
        Tcl_Obj **sends = nullptr;
        int numSends = 0;
        // A send list that does not parse counts as an empty one, so no type matches and the
        // result is 0, not an error.
        if (sendList != nullptr &&
            Tcl_ListObjGetElements(nullptr, sendList, &numSends, &sends) !=
                TCL_OK) {
            numSends = 0;
        }
        matchedObj = Tcl_NewListObj(2, elems);
        int count = 0;
        for (int i = 2; i < numElems; i++) {
            const char *type = Tcl_GetString(elems[i]);
            for (int j = 0; j < numSends; j++) {
                const char *send = Tcl_GetString(sends[j]);
                // The word "all" accepts each type the target announced. The inner loop does not
                // stop at a match, so a type is added once for each send word that fits: "text"
                // against the send list "text all" appears twice. DndSend looks at the first type
                // alone, so the repeat changes nothing there.
                if (strcmp(send, type) == 0 || strcmp(send, "all") == 0) {
                    Tcl_ListObjAppendElement(nullptr, matchedObj, elems[i]);
                    count++;
                }
            }
        }
        if (count == 0) {
            Tcl_DecrRefCount(matchedObj);
            Tcl_DecrRefCount(propObj);
            Kez_Warn("source/target mismatch: No matching types\n");
            return 0;
        }
    } else {
        // A target that announces no types is accepted without looking at the send list. The list
        // may have fewer than two elements here, so DndSend checks the count before it takes the
        // application and path from it.
        matchedObj = Tcl_NewListObj(numElems, elems);
    }
    (void)interp;
    Tcl_DecrRefCount(propObj);
    *matchedPtr = matchedObj;
    return 1;
}

namespace {

constexpr const char *kAssocKey = "KEZ Dragdrop Command Data";

// The reject sign stays this long before the token goes, in ms.
constexpr int REJECT_DISPLAY = 1000;

// State of one interpreter, stored as its assoc data and handed to each operation as client data.
// The records in both tables point back to it, so ForgetTable must clear those pointers before it
// goes.
struct DragDropData {
    Kez_HashTable sourceTable;  // Tk window -> Source.
    Kez_HashTable targetTable;  // Tk window -> Target.
    // Number of drags under way: DragOp raises it when a drag gets its packet and maps the token,
    // DropOp lowers it at the drop but not below zero. ActiveOp reports whether it is above zero.
    int numActive;
    // Last point given by a drag, a drop or the location operation. In the target's application it
    // is set by the location command that DndSend sends ahead of the data, so a handler script can
    // ask where the drop happened.
    int locX, locY;
    Tcl_Interp *interp;
    Tk_Window tkMain;
};

// Process-wide: the property's atom, and the numbers of the live tokens'
// names.  Tk keeps every window name it has seen for the life of the
// process, so a token takes the lowest number free again instead of a
// new one each time.
Atom targetAtom = None;
// Never destroyed: tokens may still go while the process exits.
std::set<int> *tokenNumbers = new std::set<int>;
// The set is shared by the whole process while interpreters may live in different threads, so both
// functions below hold this lock while they touch it.
TCL_DECLARE_MUTEX(tokenNumbersMutex)

int TakeTokenNumber()
{
    Tcl_MutexLock(&tokenNumbersMutex);
    int n = 1;
    // The set iterates in ascending order, so the first member that differs from the running count
    // marks a gap. With 1, 2 and 4 in use, n reaches 3, meets 4 and stops, and 3 is taken. An
    // empty set gives 1, and a set without gaps gives its size plus one.
    for (int used : *tokenNumbers) {
        if (used != n) {
            break;
        }
        n++;
    }
    tokenNumbers->insert(n);
    Tcl_MutexUnlock(&tokenNumbersMutex);
    return n;
}

// Counterpart of TakeTokenNumber, called when the window could not be created or has received its
// DestroyNotify. Giving a number back earlier would let a second token take it while the first
// still lives.
void GiveTokenNumber(int n)
{
    Tcl_MutexLock(&tokenNumbersMutex);
    tokenNumbers->erase(n);
    Tcl_MutexUnlock(&tokenNumbersMutex);
}

// One drag source and its token. The record is allocated zero-filled and released with Kez_Free,
// without constructor or destructor, so its fields must stay plain data. It can outlive its
// widget: scripts run from here hold it with Tcl_Preserve, and code that resumes after such a
// script must look at tkwin and tokenWin again.
struct Source {
    Tcl_Interp *interp;
    Tk_Window tkwin;            // Null once destroyed.
    Display *display;
    // The commands are heap copies owned by the table. A null command means that the packet itself
    // is sent as the value.
    Kez_HashTable handlerTable; // Type -> command string (or null).
    int button;
    Tk_Window tokenWin;         // Null once destroyed.
    int tokenNumber;            // Of its name, while the token lives.
    int tokenBorderWidth;
    int tokenRelief;
    Tk_Cursor tokenCursor;
    // Result of the last OverTarget that was acted on: 1 over a target that accepts the data, else
    // 0. DrawToken chooses the active look by it, and the site command receives it as %s.
    int status;
    // Set while a reject sign waits to be taken down, null otherwise. HideTokenProc, DragOp and
    // DestroySource clear it, so it does not name a timer that has already run or been deleted.
    Tcl_TimerToken hideTimer;
    int tokenAnchor;
    Tk_3DBorder tokenOutline;
    Tk_3DBorder tokenNormalBorder;
    Tk_3DBorder tokenActiveBorder;
    int tokenActiveRelief;
    int tokenActiveBorderWidth;
    XColor *rejectFg;
    XColor *rejectBg;
    Pixmap rejectStipple;
    GC rejectFgGC, rejectBgGC;
    char *packageCmd;
    // Copy of what the package command returned for the current drag. It is replaced at the next
    // drag that yields data and freed with the record.
    char *packet;
    char *siteCmd;
    // Tree of windows examined during the current drag, owned by this record and rebuilt when the
    // next drag starts.
    KezDndWinInfo *rootPtr;
    // Points into the tree at rootPtr and owns nothing, so it must be set to null whenever that
    // tree is freed.
    KezDndWinInfo *lastTargetPtr;
    int selfTarget;
    Tk_Cursor cursor;           // Remembered widget cursor.
    // Tells "the widget had no cursor of its own" (set, with a null cursor) apart from "nothing
    // has been saved" (clear). RestoreSourceCursor needs the difference to know whether to
    // undefine the drag cursor.
    int cursorRemembered;
    Tcl_Obj *sendList;
    // This record's entry in dataPtr's source table. Both pointers become null when the
    // interpreter's tables go first.
    Kez_HashEntry *hashPtr;
    Tcl_Obj *errorCmd;
    DragDropData *dataPtr;
    // Set while the package command runs. That script may process events, and the flag keeps a
    // nested drag from packaging a second time and a nested drop from ending a drag that has not
    // begun.
    int pkgCmdInProgress;
    int redrawPending;
    // Pointer position from the last drag or drop call, as given by the caller. OverTarget adds
    // the virtual root's offset for its search, while DndSend passes the point on unchanged.
    int x, y;
};

// One drop target. Its handler table's keys are the types published in the window property, so a
// change to the table has to be followed by WriteTargetProperty. Like Source, it is zero-filled
// plain memory.
struct Target {
    Tcl_Interp *interp;
    Tk_Window tkwin;
    Display *display;
    Kez_HashTable handlerTable;
    Kez_HashEntry *hashPtr;
    DragDropData *dataPtr;
};

// Both option tables below address fields of Source by offset, with the option parser writing
// through a char pointer to the record.
#define OFF(f) static_cast<int>(offsetof(Source, f))

// Options of the source operation. FreeSourceProc releases option values through this table alone,
// so each field that holds a color, border, cursor, bitmap, string or object needs an entry here,
// even when the token operation can set it too.
Kez_ConfigSpec sourceSpecs[] = {
    {KEZ_OPT_INT, "-button", "buttonBinding", "ButtonBinding", "3",
     OFF(button), 0, nullptr},
    {KEZ_OPT_OBJ, "-errorcmd", "errorCommand", "ErrorCommand", "bgerror",
     OFF(errorCmd), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-packagecmd", "packageCommand", "PackageCommand",
     nullptr, OFF(packageCmd), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-rejectbg", "rejectBackground", "Background", "#d9d9d9",
     OFF(rejectBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-rejectfg", "rejectForeground", "Foreground", "#ff0000",
     OFF(rejectFg), 0, nullptr},
    {KEZ_OPT_BITMAP, "-rejectstipple", "rejectStipple", "Stipple", nullptr,
     OFF(rejectStipple), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BOOLEAN, "-selftarget", "selfTarget", "SelfTarget", "no",
     OFF(selfTarget), 0, nullptr},
    {KEZ_OPT_LISTOBJ, "-send", "send", "Send", "all", OFF(sendList),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-sitecmd", "siteCommand", "Command", nullptr,
     OFF(siteCmd), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_ANCHOR, "-tokenanchor", "tokenAnchor", "Anchor", "se",
     OFF(tokenAnchor), 0, nullptr},
    {KEZ_OPT_BORDER, "-tokenactivebackground", "tokenActiveBackground",
     "ActiveBackground", "#e5e5e5", OFF(tokenActiveBorder), 0, nullptr},
    {KEZ_OPT_BORDER, "-tokenbg", "tokenBackground", "Background", "#d9d9d9",
     OFF(tokenNormalBorder), 0, nullptr},
    {KEZ_OPT_BORDER, "-tokenoutline", "tokenOutline", "Outline", "#000000",
     OFF(tokenOutline), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-tokenborderwidth", "tokenBorderWidth",
     "BorderWidth", "3", OFF(tokenBorderWidth), 0, nullptr},
    {KEZ_OPT_CURSOR, "-tokencursor", "tokenCursor", "Cursor", "arrow",
     OFF(tokenCursor), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Options of the token operation, written into the same Source record. Several fields are shared
// with the table above under other names: -cursor here and -tokencursor there set one field. The
// two reliefs and the active border width appear here alone, and CreateSource gives them their
// starting values by hand.
Kez_ConfigSpec tokenSpecs[] = {
    {KEZ_OPT_BORDER, "-activebackground", "activeBackground",
     "ActiveBackground", "#e5e5e5", OFF(tokenActiveBorder), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "activeRelief",
     "sunken", OFF(tokenActiveRelief), 0, nullptr},
    {KEZ_OPT_ANCHOR, "-anchor", "anchor", "Anchor", "se", OFF(tokenAnchor), 0,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-activeborderwidth", "activeBorderWidth",
     "ActiveBorderWidth", "3", OFF(tokenActiveBorderWidth), 0, nullptr},
    {KEZ_OPT_BORDER, "-background", "background", "Background", "#d9d9d9",
     OFF(tokenNormalBorder), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "3",
     OFF(tokenBorderWidth), 0, nullptr},
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", "arrow",
     OFF(tokenCursor), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BORDER, "-outline", "outline", "Outline", "#000000",
     OFF(tokenOutline), 0, nullptr},
    {KEZ_OPT_COLOR, "-rejectbg", "rejectBackground", "Background", "#d9d9d9",
     OFF(rejectBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-rejectfg", "rejectForeground", "Foreground", "#ff0000",
     OFF(rejectFg), 0, nullptr},
    {KEZ_OPT_BITMAP, "-rejectstipple", "rejectStipple", "Stipple", nullptr,
     OFF(rejectStipple), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "raised",
     OFF(tokenRelief), 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF

/* ------------------------------------------------------------------ */
/* Percent substitution.                                              */
/* ------------------------------------------------------------------ */

struct Subst {
    // The values are borrowed, so the strings must stay valid until ExpandPercents returns. The
    // text it builds is a copy, and the script evaluated from it may then change or free the
    // originals.
    char letter;
    const char *value;
};

// Each value goes in as one quoted list element, as Tk's bind does, so
// that text from another application is never evaluated.
void ExpandPercents(const char *string, const Subst *subs, int numSubs,
                    Tcl_DString *resultPtr)
{
    Tcl_DStringInit(resultPtr);
    // Start marks the first byte not yet copied, while p looks ahead for a percent sign. Literal
    // text is copied in whole runs, either at the next percent sign or by the append after the
    // loop.
    const char *start = string;
    const char *p = string;
    while (*p != '\0') {
        if (*p != '%') {
            p++;
            continue;
        }
        Tcl_DStringAppend(resultPtr, start, static_cast<int>(p - start));
        // A percent sign at the very end has no letter after it and is kept as it is. Without this
        // case the step of two below would run past the terminating NUL.
        if (p[1] == '\0') {
            Tcl_DStringAppend(resultPtr, "%", 1);
            p++;
            start = p;
            break;
        }
        const Subst *found = nullptr;
        for (int i = 0; i < numSubs; i++) {
            if (subs[i].letter == p[1]) {
                found = subs + i;
                break;
            }
        }
        if (found != nullptr) {
            // The string form of a one-element list carries the quoting Tcl needs to read it back
            // as one word. With the value "a b" for v, the script "show %v now" becomes "show {a
            // b} now", and brackets or dollar signs in a value stay plain text.
            Tcl_Obj *elemObj = Tcl_NewStringObj(found->value, -1);
            Tcl_Obj *listObj = Tcl_NewListObj(1, &elemObj);
            Tcl_IncrRefCount(listObj);
            int length;
            const char *quoted = Tcl_GetStringFromObj(listObj, &length);
            if (length == 0) {
                Tcl_DStringAppend(resultPtr, "{}", 2);
            } else {
                Tcl_DStringAppend(resultPtr, quoted, length);
            }
            Tcl_DecrRefCount(listObj);
        } else {
            // An unknown letter stays in the script together with its percent sign, so "%x" comes
            // out as "%x", and "%%" stays as two signs because no table here defines that letter.
            Tcl_DStringAppend(resultPtr, p, 2);
        }
        p += 2;
        start = p;
    }
    Tcl_DStringAppend(resultPtr, start, static_cast<int>(p - start));
}

/* ------------------------------------------------------------------ */
/* Helpers.                                                           */
/* ------------------------------------------------------------------ */

// Gives the error command the message (one argument).
void ReportError(Source *srcPtr, Tcl_Obj *msgObj)
{
    Tcl_Interp *interp = srcPtr->interp;
    // A null or empty -errorcmd turns reporting off, and the message is dropped.
    if (srcPtr->errorCmd == nullptr ||
        Tcl_GetCharLength(srcPtr->errorCmd) == 0) {
        return;
    }
    Tcl_Obj *objv[2] = {srcPtr->errorCmd, msgObj};
    // The command may reconfigure or destroy the source while it runs. The references keep both
    // words alive through that, and the Tcl_Preserve below does the same for the record.
    // Evaluating ready-made words also means that the message is never parsed as a script.
    Tcl_IncrRefCount(objv[0]);
    Tcl_IncrRefCount(objv[1]);
    Tcl_Preserve(srcPtr);
    // When the error command itself fails, its error goes to Tcl's background error handling,
    // since reporting it through the same command could fail again.
    if (Tcl_EvalObjv(interp, 2, objv, TCL_EVAL_GLOBAL) != TCL_OK) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
    Tcl_Release(srcPtr);
    Tcl_DecrRefCount(objv[0]);
    Tcl_DecrRefCount(objv[1]);
}

// Reports whatever the interpreter's result holds, so it must be called before anything resets
// that result. The extra reference keeps the message alive when evaluating the error command
// replaces the result.
void ReportResult(Source *srcPtr)
{
    Tcl_Obj *msgObj = Tcl_GetObjResult(srcPtr->interp);
    Tcl_IncrRefCount(msgObj);
    ReportError(srcPtr, msgObj);
    Tcl_DecrRefCount(msgObj);
}

// Frees the command copies before the table, because deleting the table does not touch what the
// entries' values point to.
void FreeHandlers(Kez_HashTable *tablePtr)
{
    Kez_HashSearch cursor;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &cursor);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&cursor)) {
        Kez_Free(Kez_GetHashValue(hPtr));
    }
    Kez_DeleteHashTable(tablePtr);
}

// Stores a handler's command: one word as it is, several as a list.
void SetHandler(Kez_HashTable *tablePtr, Tcl_Obj *typeObj, int objc,
                Tcl_Obj *const *objv)
{
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(tablePtr, Tcl_GetString(typeObj), &isNew);
    // Drops the command being replaced. The new one is copied from Tcl objects and not from the
    // table, so freeing first cannot destroy the text about to be stored.
    Kez_Free(Kez_GetHashValue(hPtr));
    const char *cmd;
    Tcl_Obj *listObj = nullptr;
    // A single word may be a whole script and is kept unquoted. Several words are joined as a
    // list, so the words "store", "a b" and "%v" become "store {a b} %v" and the space in the
    // second one survives evaluation.
    if (objc == 1) {
        cmd = Tcl_GetString(objv[0]);
    } else {
        listObj = Tcl_NewListObj(objc, objv);
        Tcl_IncrRefCount(listObj);
        cmd = Tcl_GetString(listObj);
    }
    Kez_SetHashValue(hPtr, Kez_AssertStrdup(cmd));
    if (listObj != nullptr) {
        Tcl_DecrRefCount(listObj);
    }
}

// Lists the types in hash table order, which is not the order of registration. The new list has
// reference count zero and goes straight into the interpreter's result at both callers.
Tcl_Obj *HandlerTypes(Kez_HashTable *tablePtr)
{
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch cursor;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &cursor);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&cursor)) {
        Tcl_ListObjAppendElement(
            nullptr, listObj,
            Tcl_NewStringObj(
                static_cast<const char *>(Kez_GetHashKey(tablePtr, hPtr)),
                -1));
    }
    return listObj;
}

/* ------------------------------------------------------------------ */
/* Token.                                                             */
/* ------------------------------------------------------------------ */

void UpdateToken(ClientData clientData);

// Paints in two layers: the outline color over the whole window, then the raised or active box
// inset by 2 pixels, which leaves a 2 pixel frame. A 100 by 40 token gets a 96 by 36 box at (2,
// 2).
void DrawToken(Source *srcPtr)
{
    Tk_Window tkwin = srcPtr->tokenWin;
    if (tkwin == nullptr || !Tk_IsMapped(tkwin)) {
        return;
    }
    int w = Tk_Width(tkwin), h = Tk_Height(tkwin);
    Drawable d = Tk_WindowId(tkwin);
    if (srcPtr->tokenOutline != nullptr) {
        Kez_Fill3DRectangle(tkwin, d, srcPtr->tokenOutline, 0, 0, w, h, 0,
                            TK_RELIEF_FLAT);
    }
    // The box is 4 pixels smaller than the window in both directions, so a token of 4 pixels or
    // less is left as plain outline color.
    if (w > 4 && h > 4) {
        if (srcPtr->status == 1 && srcPtr->tokenActiveBorder != nullptr) {
            Kez_Fill3DRectangle(tkwin, d, srcPtr->tokenActiveBorder, 2, 2,
                                w - 4, h - 4, srcPtr->tokenActiveBorderWidth,
                                srcPtr->tokenActiveRelief);
        } else if (srcPtr->tokenNormalBorder != nullptr) {
            Kez_Fill3DRectangle(tkwin, d, srcPtr->tokenNormalBorder, 2, 2,
                                w - 4, h - 4, srcPtr->tokenBorderWidth,
                                srcPtr->tokenRelief);
        }
    }
}

// Merges repeated requests into one idle call: the flag stays set until UpdateToken runs or
// CancelRedraw withdraws it.
void EventuallyRedraw(Source *srcPtr)
{
    if (!srcPtr->redrawPending && srcPtr->tokenWin != nullptr) {
        srcPtr->redrawPending = 1;
        Tcl_DoWhenIdle(UpdateToken, srcPtr);
    }
}

// Must run before the record can be freed or once the token is gone, because the idle handler
// holds a bare pointer to the record.
void CancelRedraw(Source *srcPtr)
{
    if (srcPtr->redrawPending) {
        Tcl_CancelIdleCall(UpdateToken, srcPtr);
        srcPtr->redrawPending = 0;
    }
}

// Idle handler that paints the token and then runs the site command, which can adjust the token's
// contents to the new status. The command therefore runs after redraws caused by exposure as well
// as after a change of status.
void UpdateToken(ClientData clientData)
{
    auto *srcPtr = static_cast<Source *>(clientData);
    // Cleared before the script runs, so that a redraw requested during the script is queued again
    // instead of being taken for this one.
    srcPtr->redrawPending = 0;
    DrawToken(srcPtr);
    if (srcPtr->siteCmd != nullptr && srcPtr->tokenWin != nullptr) {
        char status[16];
        snprintf(status, sizeof(status), "%d", srcPtr->status);
        Subst subs[] = {{'s', status}, {'t', Tk_PathName(srcPtr->tokenWin)}};
        Tcl_DString cmd;
        ExpandPercents(srcPtr->siteCmd, subs, 2, &cmd);
        // The site command may destroy the source's widget. Holding the record keeps it valid for
        // ReportResult below.
        Tcl_Preserve(srcPtr);
        if (Tcl_EvalEx(srcPtr->interp, Tcl_DStringValue(&cmd), -1,
                       TCL_EVAL_GLOBAL) != TCL_OK) {
            ReportResult(srcPtr);
        }
        Tcl_Release(srcPtr);
        Tcl_DStringFree(&cmd);
    }
}

void HideTokenProc(ClientData clientData)
{
    auto *srcPtr = static_cast<Source *>(clientData);
    // The timer has fired and its token is spent, so it is forgotten here. Otherwise DragOp would
    // take it for a reject sign that is still up.
    srcPtr->hideTimer = nullptr;
    if (srcPtr->tokenWin != nullptr) {
        Tk_UnmapWindow(srcPtr->tokenWin);
    }
}

// Draws a circle with a diagonal bar over the token and starts the timer that takes the token
// down. A token that is not mapped gets no sign, but the timer is started all the same.
void RejectToken(Source *srcPtr)
{
    Tk_Window tkwin = srcPtr->tokenWin;
    if (tkwin == nullptr) {
        return;
    }
    if (Tk_IsMapped(tkwin) && srcPtr->rejectFgGC != nullptr) {
        int width = Tk_Width(tkwin), height = Tk_Height(tkwin);
        int bw = srcPtr->tokenBorderWidth;
        // The sign fits the smaller side less four border widths. For a 100 by 60 token with
        // border 3, inner is 60 - 12 = 48, the stroke w is 8 and the diameter d is 40, placed at
        // (30, 10); the bar runs from (38, 18) to (62, 42).
        int inner = width - 4 * bw;
        if (height - 4 * bw < inner) {
            inner = height - 4 * bw;
        }
        int w = inner / 6;
        if (w < 1) {
            w = 1;
        }
        int d = 5 * w;
        int x = (width - d) / 2, y = (height - d) / 2;
        Display *display = Tk_Display(tkwin);
        for (int pass = 0; pass < 2; pass++) {
            GC gc = (pass == 0) ? srcPtr->rejectBgGC : srcPtr->rejectFgGC;
            XSetLineAttributes(display, gc, (pass == 0) ? w + 4 : w,
                               LineSolid, CapButt, JoinBevel);
            XDrawArc(display, Tk_WindowId(tkwin), gc, x, y, d, d, 0,
                     360 * 64);
            XDrawLine(display, Tk_WindowId(tkwin), gc, x + w, y + w,
                      x + d - w, y + d - w);
        }
    }
    // Restarts the delay, so that an earlier timer cannot take the new sign down too soon.
    if (srcPtr->hideTimer != nullptr) {
        Tcl_DeleteTimerHandler(srcPtr->hideTimer);
    }
    srcPtr->hideTimer =
        Tcl_CreateTimerHandler(REJECT_DISPLAY, HideTokenProc, srcPtr);
}

void TokenEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *srcPtr = static_cast<Source *>(clientData);
    // The server sends a run of Expose events with a falling count. Waiting for the last one,
    // count 0, gives one redraw for the whole run.
    if (eventPtr->type == Expose && eventPtr->xexpose.count == 0) {
        if (srcPtr->tokenWin != nullptr) {
            EventuallyRedraw(srcPtr);
        }
    } else if (eventPtr->type == DestroyNotify) {
        // The token is a child of the source's widget and goes with it, but a script can also
        // destroy it alone. Either way the record stays, so the pointer is cleared, the pending
        // redraw withdrawn and the number released for the next token.
        srcPtr->tokenWin = nullptr;
        CancelRedraw(srcPtr);
        if (srcPtr->tokenNumber > 0) {
            GiveTokenNumber(srcPtr->tokenNumber);
            srcPtr->tokenNumber = 0;
        }
    }
}

// Makes the token as a top-level child of the source's widget. On failure the number is returned
// and tokenWin stays null; on success the DestroyNotify branch of TokenEventProc gives the number
// back.
int CreateToken(Tcl_Interp *interp, Source *srcPtr)
{
    char name[40];
    int number = TakeTokenNumber();
    snprintf(name, sizeof(name), "dd-token%d", number);
    Tk_Window tkwin = Tk_CreateWindow(interp, srcPtr->tkwin, name, "");
    if (tkwin == nullptr) {
        GiveTokenNumber(number);
        return TCL_ERROR;
    }
    srcPtr->tokenNumber = number;
    Tk_SetClass(tkwin, "KezDragDropToken");
    Tk_CreateEventHandler(tkwin, ExposureMask | StructureNotifyMask,
                          TokenEventProc, srcPtr);
    XSetWindowAttributes attrs;
    // Makes the window manager leave the token alone: no frame, no placement, no focus handling.
    // PlaceToken relies on this to put it exactly where it wants.
    attrs.override_redirect = True;
    attrs.save_under = True;
    attrs.backing_store = WhenMapped;
    Tk_ChangeWindowAttributes(
        tkwin, CWOverrideRedirect | CWSaveUnder | CWBackingStore, &attrs);
    // Keeps widgets packed into the token clear of the border and of the 2 pixel outline that
    // DrawToken paints around it. ConfigureSource repeats this when the border width changes.
    Tk_SetInternalBorder(tkwin, srcPtr->tokenBorderWidth + 2);
    Tk_MakeWindowExist(tkwin);
    srcPtr->tokenWin = tkwin;
    return TCL_OK;
}

/* ------------------------------------------------------------------ */
/* Sources.                                                           */
/* ------------------------------------------------------------------ */

void FreeSourceProc(char *memPtr)
{
    auto *srcPtr = reinterpret_cast<Source *>(memPtr);
    // Uses the stored display, because the widget has usually been destroyed by the time this
    // runs.
    Kez_FreeOptions(sourceSpecs, memPtr, srcPtr->display, 0);
    if (srcPtr->rejectFgGC != nullptr) {
        XFreeGC(srcPtr->display, srcPtr->rejectFgGC);
    }
    if (srcPtr->rejectBgGC != nullptr) {
        XFreeGC(srcPtr->display, srcPtr->rejectBgGC);
    }
    FreeHandlers(&srcPtr->handlerTable);
    KezDnd_FreeWinInfo(srcPtr->rootPtr);
    Kez_Free(srcPtr->packet);
    Kez_Free(srcPtr);
}

void SourceEventProc(ClientData clientData, XEvent *eventPtr);

// Detaches the record from everything that could still call it or find it, then lets Tcl free it
// once no caller holds it. The idle call and the timer must be cancelled first, as they would
// otherwise fire with a pointer to freed memory.
void DestroySource(Source *srcPtr)
{
    CancelRedraw(srcPtr);
    if (srcPtr->hideTimer != nullptr) {
        Tcl_DeleteTimerHandler(srcPtr->hideTimer);
        srcPtr->hideTimer = nullptr;
    }
    // After the interpreter's data has gone, ForgetTable has cleared both pointers and there is no
    // table left to remove the entry from.
    if (srcPtr->hashPtr != nullptr && srcPtr->dataPtr != nullptr) {
        Kez_DeleteHashEntry(&srcPtr->dataPtr->sourceTable, srcPtr->hashPtr);
    }
    srcPtr->hashPtr = nullptr;
    if (srcPtr->cursorRemembered && srcPtr->cursor != nullptr) {
        Tk_FreeCursor(srcPtr->display, srcPtr->cursor);
    }
    srcPtr->cursor = nullptr;
    srcPtr->cursorRemembered = 0;
    Tcl_EventuallyFree(srcPtr, FreeSourceProc);
}

void SourceEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *srcPtr = static_cast<Source *>(clientData);
    if (eventPtr->type == DestroyNotify && srcPtr->tkwin != nullptr) {
        // Cleared before anything else, so that operations still on the stack see after their
        // script returns that the widget is gone.
        srcPtr->tkwin = nullptr;
        DestroySource(srcPtr);
    }
}

bool BadButton(Tcl_Interp *interp, const Source *srcPtr)
{
    // The cast turns negative numbers into very large ones, so one comparison checks both ends: -1
    // becomes 4294967295 and is refused, while 0 to 5 pass.
    if (static_cast<unsigned>(srcPtr->button) <= 5) {
        return false;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(
        "button number must be 1-5, or 0 for no bindings", -1));
    return true;
}

// Parses the options into a scratch record and checks the button there,
// so that a configure that is refused leaves the source as it was.
int CheckSourceOptions(Tcl_Interp *interp, Source *srcPtr, int objc,
                       Tcl_Obj *const *objv)
{
    Source scratch{};
    // A configure call that does not mention -button leaves this field alone, so it starts from
    // the source's present value and the check below judges the value that would be in force.
    scratch.button = srcPtr->button;
    char *record = reinterpret_cast<char *>(&scratch);
    int code = Kez_ConfigureWidgetFromObj(interp, srcPtr->tkwin, sourceSpecs,
                                          objc, objv, record,
                                          KEZ_OPT_OBJV_ONLY);
    if (code == TCL_OK && BadButton(interp, &scratch)) {
        code = TCL_ERROR;
    }
    // The scratch record holds its own colors, borders and copies from the parse. They are
    // released whether or not the options were accepted.
    Kez_FreeOptions(sourceSpecs, record, srcPtr->display, 0);
    return code;
}

// Brings everything derived from the options up to date: the two graphics contexts, the token's
// inner border and the bindings. It must run after each change to the record's options, whether
// through the source or the token table.
int ConfigureSource(Tcl_Interp *interp, Source *srcPtr)
{
    if (BadButton(interp, srcPtr)) {
        return TCL_ERROR;
    }
    // Creating a graphics context needs an existing X window, and a widget that has not been
    // mapped yet may not have one.
    Tk_MakeWindowExist(srcPtr->tkwin);
    XGCValues gcValues;
    unsigned long mask = GCForeground | GCLineStyle | GCCapStyle |
                         GCJoinStyle | GCSubwindowMode | GCGraphicsExposures;
    gcValues.line_style = LineSolid;
    gcValues.cap_style = CapButt;
    gcValues.join_style = JoinBevel;
    // Lets the reject sign be drawn across child widgets that a script has packed into the token;
    // by default X would clip the drawing at them.
    gcValues.subwindow_mode = IncludeInferiors;
    gcValues.graphics_exposures = False;
    gcValues.foreground = srcPtr->rejectFg->pixel;
    unsigned long fgMask = mask;
    // The stipple goes into the foreground context alone. The separate mask keeps it out of the
    // background context, which then paints a solid rim under a stippled sign.
    if (srcPtr->rejectStipple != None) {
        gcValues.stipple = srcPtr->rejectStipple;
        gcValues.fill_style = FillStippled;
        fgMask |= GCStipple | GCFillStyle;
    }
    // Private GCs: the reject sign sets their line widths.
    Window window = Tk_WindowId(srcPtr->tkwin);
    GC fgGC = XCreateGC(srcPtr->display, window, fgMask, &gcValues);
    gcValues.foreground = srcPtr->rejectBg->pixel;
    GC bgGC = XCreateGC(srcPtr->display, window, mask, &gcValues);
    if (srcPtr->rejectFgGC != nullptr) {
        XFreeGC(srcPtr->display, srcPtr->rejectFgGC);
    }
    if (srcPtr->rejectBgGC != nullptr) {
        XFreeGC(srcPtr->display, srcPtr->rejectBgGC);
    }
    srcPtr->rejectFgGC = fgGC;
    srcPtr->rejectBgGC = bgGC;
    if (srcPtr->tokenWin != nullptr) {
        Tk_SetInternalBorder(srcPtr->tokenWin, srcPtr->tokenBorderWidth + 2);
    }
    // Loads the binding script the first time a source is configured in this interpreter. The
    // existence of its command shows that it is already there.
    if (!Kez_CommandExists(interp, "::kez::Drag&DropInit")) {
        if (Kez_SourceLibraryScript(interp, "kezDragDrop.tcl") != TCL_OK) {
            Tcl_AddErrorInfo(interp,
                             "\n    (while loading bindings for kez::drag&drop)");
            return TCL_ERROR;
        }
    }
    // Called on every configuration, not just the first, so the bindings learn of a changed
    // -button. The path and number are passed as separate words and need no quoting.
    Tcl_Obj *objv[3] = {Tcl_NewStringObj("::kez::Drag&DropInit", -1),
                        Tcl_NewStringObj(Tk_PathName(srcPtr->tkwin), -1),
                        Tcl_NewIntObj(srcPtr->button)};
    for (Tcl_Obj *o : objv) {
        Tcl_IncrRefCount(o);
    }
    int code = Tcl_EvalObjv(interp, 3, objv, 0);
    for (Tcl_Obj *o : objv) {
        Tcl_DecrRefCount(o);
    }
    return code;
}

int CreateSource(Tcl_Interp *interp, DragDropData *dataPtr, Tk_Window tkwin,
                 Kez_HashEntry *hPtr, Source **srcPtrPtr)
{
    auto *srcPtr = static_cast<Source *>(Kez_AssertCalloc(1, sizeof(Source)));
    srcPtr->interp = interp;
    srcPtr->tkwin = tkwin;
    srcPtr->display = Tk_Display(tkwin);
    srcPtr->dataPtr = dataPtr;
    // These fields have no default that the source table applies or are needed early: the two
    // reliefs and the active border width are set nowhere else unless the token operation changes
    // them.
    srcPtr->tokenAnchor = TK_ANCHOR_SE;
    srcPtr->tokenRelief = TK_RELIEF_RAISED;
    srcPtr->tokenActiveRelief = TK_RELIEF_SUNKEN;
    srcPtr->tokenActiveBorderWidth = 3;
    srcPtr->tokenBorderWidth = 3;
    Kez_InitHashTable(&srcPtr->handlerTable, KEZ_STRING_KEYS);
    if (Kez_ConfigureWidgetFromObj(interp, tkwin, sourceSpecs, 0, nullptr,
                                   reinterpret_cast<char *>(srcPtr),
                                   0) != TCL_OK ||
        ConfigureSource(interp, srcPtr) != TCL_OK) {
        // SourceOp has already made the entry, but it carries no record yet. It has to go again,
        // or the next call for this widget would find an entry and take its value for a finished
        // source.
        Kez_DeleteHashEntry(&dataPtr->sourceTable, hPtr);
        srcPtr->dataPtr = nullptr;
        Tcl_EventuallyFree(srcPtr, FreeSourceProc);
        return TCL_ERROR;
    }
    Kez_SetHashValue(hPtr, srcPtr);
    srcPtr->hashPtr = hPtr;
    Tk_CreateEventHandler(tkwin, StructureNotifyMask, SourceEventProc, srcPtr);
    // The token comes after configuration because it takes its inner border from the options. If
    // it fails, the event handler is removed first, since DestroySource hands the record over for
    // freeing and a later DestroyNotify would reach it.
    if (CreateToken(interp, srcPtr) != TCL_OK) {
        Tk_DeleteEventHandler(tkwin, StructureNotifyMask, SourceEventProc,
                              srcPtr);
        DestroySource(srcPtr);
        return TCL_ERROR;
    }
    *srcPtrPtr = srcPtr;
    return TCL_OK;
}

int GetSource(Tcl_Interp *interp, DragDropData *dataPtr, Tcl_Obj *pathObj,
              Source **srcPtrPtr)
{
    const char *path = Tcl_GetString(pathObj);
    Tk_Window tkwin = Tk_NameToWindow(interp, path, dataPtr->tkMain);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // The table is keyed by the Tk_Window pointer itself, not by the path name. Entries are
    // removed at DestroyNotify, so a later widget at the same address starts afresh.
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dataPtr->sourceTable,
                                            reinterpret_cast<char *>(tkwin));
    if (hPtr == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("window \"%s\" has not been "
                                       "initialized as a drag&drop source",
                                       path));
        return TCL_ERROR;
    }
    *srcPtrPtr = static_cast<Source *>(Kez_GetHashValue(hPtr));
    return TCL_OK;
}

// The source named by OBJV[2] with the point OBJV[3], OBJV[4] of a drag or
// drop, which becomes the source's and the command's location.
int GetSourceAt(Tcl_Interp *interp, DragDropData *dataPtr,
                Tcl_Obj *const *objv, Source **srcPtrPtr, int *xPtr, int *yPtr)
{
    Source *srcPtr;
    int x, y;
    // All three arguments are checked before anything is stored, so a bad coordinate leaves the
    // earlier location untouched.
    if (GetSource(interp, dataPtr, objv[2], &srcPtr) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[4], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    dataPtr->locX = srcPtr->x = x;
    dataPtr->locY = srcPtr->y = y;
    *srcPtrPtr = srcPtr;
    *xPtr = x;
    *yPtr = y;
    return TCL_OK;
}

// The path names of the windows of TABLE (sources or targets) that are
// still alive.
template <typename Record> Tcl_Obj *WindowsOfTable(Kez_HashTable *tablePtr)
{
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch cursor;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &cursor);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&cursor)) {
        auto *recPtr = static_cast<Record *>(Kez_GetHashValue(hPtr));
        if (recPtr->tkwin != nullptr) {
            Tcl_ListObjAppendElement(
                nullptr, listObj,
                Tcl_NewStringObj(Tk_PathName(recPtr->tkwin), -1));
        }
    }
    return listObj;
}

// Makes every record of TABLE (sources or targets) forget the table: the
// records stay with their widgets.
template <typename Record> void ForgetTable(Kez_HashTable *tablePtr)
{
    Kez_HashSearch cursor;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &cursor);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&cursor)) {
        auto *recPtr = static_cast<Record *>(Kez_GetHashValue(hPtr));
        // With both pointers null, the later DestroyNotify of a widget skips the table and frees
        // just its own record.
        recPtr->hashPtr = nullptr;
        recPtr->dataPtr = nullptr;
    }
    Kez_DeleteHashTable(tablePtr);
}

/* ------------------------------------------------------------------ */
/* Targets.                                                           */
/* ------------------------------------------------------------------ */

void WriteTargetProperty(Target *tgtPtr)
{
    if (tgtPtr->tkwin == nullptr || tgtPtr->dataPtr == nullptr) {
        return;
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // The main window's name is the application name that Tk's send understands, and DndSend uses
    // this element as the address for its commands.
    Tcl_DStringAppendElement(&ds, Tk_Name(tgtPtr->dataPtr->tkMain));
    Tcl_DStringAppendElement(&ds, Tk_PathName(tgtPtr->tkwin));
    Kez_HashSearch cursor;
    for (Kez_HashEntry *hPtr =
             Kez_FirstHashEntry(&tgtPtr->handlerTable, &cursor);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&cursor)) {
        Tcl_DStringAppendElement(
            &ds, static_cast<const char *>(
                     Kez_GetHashKey(&tgtPtr->handlerTable, hPtr)));
    }
    Tcl_DString ext;
    // Tcl's internal string form differs from standard UTF-8 for a few characters, so the text is
    // converted before another application reads it.
    Tcl_UtfToExternalDString(Tcl_GetEncoding(nullptr, "utf-8"),
                             Tcl_DStringValue(&ds), Tcl_DStringLength(&ds),
                             &ext);
    Tk_MakeWindowExist(tgtPtr->tkwin);
    // Replaces the whole property, so types are never added to an old list. The length includes
    // the terminating NUL, where KezDnd_PropertyText stops reading.
    XChangeProperty(tgtPtr->display, Tk_WindowId(tgtPtr->tkwin), targetAtom,
                    XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<unsigned char *>(Tcl_DStringValue(&ext)),
                    Tcl_DStringLength(&ext) + 1);
    Tcl_DStringFree(&ext);
    Tcl_DStringFree(&ds);
}

void FreeTargetProc(char *memPtr)
{
    auto *tgtPtr = reinterpret_cast<Target *>(memPtr);
    FreeHandlers(&tgtPtr->handlerTable);
    Kez_Free(tgtPtr);
}

// Runs when the target's widget is destroyed. The property disappears with the X window, so the
// table entry and the record are all there is to clean up, and a handler script still on the stack
// delays the freeing if it holds the record.
void TargetEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *tgtPtr = static_cast<Target *>(clientData);
    if (eventPtr->type == DestroyNotify && tgtPtr->tkwin != nullptr) {
        tgtPtr->tkwin = nullptr;
        if (tgtPtr->hashPtr != nullptr && tgtPtr->dataPtr != nullptr) {
            Kez_DeleteHashEntry(&tgtPtr->dataPtr->targetTable,
                                tgtPtr->hashPtr);
        }
        tgtPtr->hashPtr = nullptr;
        Tcl_EventuallyFree(tgtPtr, FreeTargetProc);
    }
}

/* ------------------------------------------------------------------ */
/* Finding the target under the pointer.                              */
/* ------------------------------------------------------------------ */

// 1 when the point is over a target that takes what the source sends.
int OverTarget(Source *srcPtr)
{
    // No tree means that no drag has reached the point of having data, so there is nothing to
    // search.
    if (srcPtr->rootPtr == nullptr || srcPtr->tkwin == nullptr ||
        srcPtr->sendList == nullptr) {
        return 0;
    }
    int numSends;
    if (Tcl_ListObjLength(nullptr, srcPtr->sendList, &numSends) != TCL_OK ||
        numSends == 0) {
        return 0;
    }
    int vx, vy, vw, vh;
    Tk_GetVRootGeometry(srcPtr->tkwin, &vx, &vy, &vw, &vh);
    Window skip1 = None, skip2 = None;
    if (srcPtr->tokenWin != nullptr) {
        // The token lies under the pointer for most of the drag, so the search must look through
        // both of its windows or it would find the token itself.
        skip1 = Tk_WindowId(srcPtr->tokenWin);
        skip2 = Kez_GetWindowId(srcPtr->tokenWin);
    }
    KezDndWinInfo *infoPtr =
        KezDnd_WindowAt(srcPtr->display, srcPtr->rootPtr,
                        KezDnd_ShiftPoint(srcPtr->x, vx),
                        KezDnd_ShiftPoint(srcPtr->y, vy), skip1, skip2);
    if (infoPtr == nullptr) {
        return 0;
    }
    // With -selftarget off, the source's own window refuses the drop even when it is registered as
    // a target. Child windows of the source are not covered, as just this one window is compared.
    if (!srcPtr->selfTarget && infoPtr->window == Tk_WindowId(srcPtr->tkwin)) {
        return 0;
    }
    // While the pointer stays inside one window, the answer is taken from the record and the
    // property is not read again for each motion. A list stored there means the window accepts the
    // data.
    if (infoPtr == srcPtr->lastTargetPtr) {
        return (infoPtr->listObj != nullptr) ? 1 : 0;
    }
    // Stored before the property is read, so a window whose property cannot be read is remembered
    // too, and the next motion over it takes the shortcut above.
    srcPtr->lastTargetPtr = infoPtr;
    unsigned char *data = nullptr;
    unsigned long numItems = 0;
    Atom type = None;
    int format = 0;
    if (!KezDnd_ReadWindowProperty(srcPtr->display, infoPtr->window,
                                   targetAtom, 1000, &type, &format, &data,
                                   &numItems)) {
        return 0;
    }
    Tcl_Obj *matchedObj = nullptr;
    int status = KezDragDrop_MatchTarget(srcPtr->interp, type == XA_STRING,
                                         format, data, numItems,
                                         srcPtr->sendList, &matchedObj);
    if (data != nullptr) {
        XFree(data);
    }
    if (status) {
        // KezDragDrop_MatchTarget returns the list with reference count zero. This reference
        // belongs to the window's record and is what DndSend relies on after a result of 1.
        Tcl_IncrRefCount(matchedObj);
        infoPtr->listObj = matchedObj;
    }
    return status;
}

/* ------------------------------------------------------------------ */
/* Sending the data.                                                  */
/* ------------------------------------------------------------------ */

int SendWords(Tcl_Interp *interp, Tcl_Obj *appObj, Tcl_Obj *cmdObj)
{
    Tcl_Obj *objv[3] = {Tcl_NewStringObj("send", -1), appObj, cmdObj};
    for (Tcl_Obj *o : objv) {
        Tcl_IncrRefCount(o);
    }
    int code = Tcl_EvalObjv(interp, 3, objv, 0);
    for (Tcl_Obj *o : objv) {
        Tcl_DecrRefCount(o);
    }
    return code;
}

// Builds a command as a list, so that each argument stays one word when the other application
// evaluates it. The list takes over new objects, such as those from Str, and needs no clean-up of
// its elements by the caller.
Tcl_Obj *Words(std::initializer_list<Tcl_Obj *> words)
{
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (Tcl_Obj *w : words) {
        Tcl_ListObjAppendElement(nullptr, listObj, w);
    }
    return listObj;
}

Tcl_Obj *Str(const char *s)
{
    return Tcl_NewStringObj(s, -1);
}

// Hands the data to the target; a failure shows the reject sign.
void DndSend(Source *srcPtr)
{
    Tcl_Interp *interp = srcPtr->interp;
    // Besides checking the drop, a result of 1 guarantees that lastTargetPtr and its list are set,
    // which the next lines use without a test.
    if (!OverTarget(srcPtr)) {
        return;
    }
    Tcl_Obj *matchedObj = srcPtr->lastTargetPtr->listObj;
    // Sending waits for the other application and can run scripts here, during which the window
    // tree may be freed. This reference keeps the list and the elems pointers into it valid until
    // the end.
    Tcl_IncrRefCount(matchedObj);
    Tcl_Obj **elems;
    int numElems;
    Tcl_ListObjGetElements(nullptr, matchedObj, &numElems, &elems);
    bool ok = false;
    if (numElems >= 2) {
        Tcl_Obj *appObj = elems[0];
        Tcl_Obj *pathObj = elems[1];
        // The location goes first, so that the target's handler can already ask for it when the
        // data arrives. If this send fails, the data is not sent.
        Tcl_Obj *locObj =
            Words({Str("::kez::drag&drop"), Str("location"),
                   Tcl_NewIntObj(srcPtr->x), Tcl_NewIntObj(srcPtr->y)});
        if (SendWords(interp, appObj, locObj) == TCL_OK) {
            const char *type = nullptr;
            Kez_HashEntry *hPtr = nullptr;
            // Picks the data type. If the target named types, the first match is used: "app .t
            // text color" gives "text", and the source may have no handler for it. If it named
            // none, the source's first handler in hash table order decides, and without handlers
            // there is no type to send.
            if (numElems >= 3) {
                type = Tcl_GetString(elems[2]);
                hPtr = Kez_FindHashEntry(&srcPtr->handlerTable, type);
            } else {
                Kez_HashSearch cursor;
                hPtr = Kez_FirstHashEntry(&srcPtr->handlerTable, &cursor);
                if (hPtr != nullptr) {
                    type = static_cast<const char *>(
                        Kez_GetHashKey(&srcPtr->handlerTable, hPtr));
                }
            }
            if (type == nullptr) {
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("no data type to send to "
                                               "\"%s\"",
                                               Tcl_GetString(pathObj)));
            } else {
                Tcl_Obj *dataObj = nullptr;
                // No handler, or one registered without a command, means that the packet from the
                // package command is the value. Otherwise the handler's command turns the packet
                // (%v) into the value, knowing the application (%i) and the path (%w).
                const char *cmd = (hPtr != nullptr)
                                      ? static_cast<const char *>(
                                            Kez_GetHashValue(hPtr))
                                      : nullptr;
                int code = TCL_OK;
                if (cmd != nullptr) {
                    Subst subs[] = {
                        {'i', Tcl_GetString(appObj)},
                        {'w', Tcl_GetString(pathObj)},
                        {'v', srcPtr->packet ? srcPtr->packet : ""}};
                    Tcl_DString ds;
                    ExpandPercents(cmd, subs, 3, &ds);
                    code = Tcl_EvalEx(interp, Tcl_DStringValue(&ds), -1, 0);
                    Tcl_DStringFree(&ds);
                    if (code == TCL_OK) {
                        dataObj = Tcl_GetObjResult(interp);
                    }
                } else {
                    dataObj = Str(srcPtr->packet ? srcPtr->packet : "");
                }
                if (code == TCL_OK) {
                    // The value may be the interpreter's own result object, which the send below
                    // replaces. The reference also serves the other case, where a new object with
                    // count zero is handed over to the list.
                    Tcl_IncrRefCount(dataObj);
                    Tcl_Obj *handleObj =
                        Words({Str("::kez::drag&drop"), Str("target"),
                               pathObj, Str("handle"), Str(type), dataObj});
                    Tcl_DecrRefCount(dataObj);
                    ok = SendWords(interp, appObj, handleObj) == TCL_OK;
                }
            }
        }
    }
    Tcl_DecrRefCount(matchedObj);
    if (ok) {
        if (srcPtr->tokenWin != nullptr) {
            Tk_UnmapWindow(srcPtr->tokenWin);
        }
        return;
    }
    // Any failed step ends here: the sign goes up for a moment, and the message still in the
    // interpreter's result goes to the error command. RejectToken leaves that result alone, so the
    // order keeps the message.
    RejectToken(srcPtr);
    ReportResult(srcPtr);
}

/* ------------------------------------------------------------------ */
/* Operations.                                                        */
/* ------------------------------------------------------------------ */

typedef int(DdOpProc)(DragDropData *dataPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv);

// Lets scripts ask whether any source of this interpreter is being dragged.
int ActiveOp(DragDropData *dataPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(dataPtr->numActive > 0));
    return TCL_OK;
}

int LocationOp(DragDropData *dataPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    // The operation table allows 2 to 4 words, so a lone x without y reaches this point and is
    // refused here.
    if (objc == 3) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("wrong # args: should be \"%s "
                                       "location ?x y?\"",
                                       Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    // Both numbers are parsed before either is stored, so a bad y does not leave half a location
    // behind. The new location is then returned just as in the query form.
    if (objc == 4) {
        int x, y;
        if (Tcl_GetIntFromObj(interp, objv[2], &x) != TCL_OK ||
            Tcl_GetIntFromObj(interp, objv[3], &y) != TCL_OK) {
            return TCL_ERROR;
        }
        dataPtr->locX = x;
        dataPtr->locY = y;
    }
    Tcl_Obj *objs[2] = {Tcl_NewIntObj(dataPtr->locX),
                        Tcl_NewIntObj(dataPtr->locY)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, objs));
    return TCL_OK;
}

// Moves the token next to the pointer, keeps it on the screen, maps it if needed and raises it. It
// uses the requested size until the window is mapped with a real one, because a window that has
// not been laid out still reports a width of 1.
void PlaceToken(Source *srcPtr, int x, int y)
{
    Tk_Window tkwin = srcPtr->tokenWin;
    if (tkwin == nullptr) {
        return;
    }
    int vx, vy, vw, vh;
    Tk_GetVRootGeometry(srcPtr->tkwin, &vx, &vy, &vw, &vh);
    int w = Tk_ReqWidth(tkwin), h = Tk_ReqHeight(tkwin);
    if (Tk_IsMapped(tkwin) && Tk_Width(tkwin) > 1) {
        w = Tk_Width(tkwin);
        h = Tk_Height(tkwin);
    }
    // X keeps window sizes in 16 bits.
    w = std::clamp(w, 1, 65535);
    h = std::clamp(h, 1, 65535);
    int tx, ty;
    // The anchor point lies 3 pixels left of and above the pointer, after adding the virtual
    // root's offset: x = 500 with offset 0 gives 497. The 3LL makes the subtraction 64 bits wide,
    // so it cannot overflow before KezDnd_ShiftPoint limits the sum.
    Kez_TranslateAnchor(KezDnd_ShiftPoint(x, vx - 3LL),
                        KezDnd_ShiftPoint(y, vy - 3LL), w, h,
                        static_cast<Tk_Anchor>(srcPtr->tokenAnchor), &tx, &ty);
    int sw, sh;
    Kez_SizeOfScreen(tkwin, &sw, &sh);
    // The far edge is held first and the near edge second, so that a token larger than the screen
    // shows its top left part. On a 1920 wide screen, a 100 wide token at 1900 moves to 1820; a
    // 2000 wide one would get -80 and then 0.
    if (tx > sw - w) {
        tx = sw - w;
    }
    if (tx < 0) {
        tx = 0;
    }
    if (ty > sh - h) {
        ty = sh - h;
    }
    if (ty < 0) {
        ty = 0;
    }
    if (tx != Tk_X(tkwin) || ty != Tk_Y(tkwin)) {
        Tk_MoveToplevelWindow(tkwin, tx, ty);
    }
    if (!Tk_IsMapped(tkwin)) {
        Tk_MapWindow(tkwin);
    }
    Kez_RaiseToplevelWindow(tkwin);
}

// Undoes what DragOp did to the widget's cursor, and does nothing when no cursor was saved. A
// saved null cursor means that the widget used its parent's cursor, so the drag cursor is removed
// instead of replaced.
void RestoreSourceCursor(Source *srcPtr)
{
    if (srcPtr->tkwin == nullptr || !srcPtr->cursorRemembered) {
        return;
    }
    if (srcPtr->cursor != nullptr) {
        Tk_DefineCursor(srcPtr->tkwin, srcPtr->cursor);
        Tk_FreeCursor(srcPtr->display, srcPtr->cursor);
    } else {
        Tk_UndefineCursor(srcPtr->tkwin);
    }
    srcPtr->cursor = nullptr;
    srcPtr->cursorRemembered = 0;
}

// Asks the widget through its own cget command which cursor it has, before DragOp defines the drag
// cursor. The script can destroy the widget, so the caller must hold the record with Tcl_Preserve
// and check tkwin afterwards.
void RememberCursor(Source *srcPtr)
{
    Tcl_Interp *interp = srcPtr->interp;
    // The query would otherwise overwrite the result of the drag operation, and a widget without a
    // -cursor option would leave an error behind. Both vanish when the state is restored at the
    // end.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_Obj *cmdObj =
        Words({Str(Tk_PathName(srcPtr->tkwin)), Str("cget"), Str("-cursor")});
    Tcl_IncrRefCount(cmdObj);
    // An earlier drag may have ended without a drop, leaving its saved cursor in place. Its
    // reference is released before the field is reused.
    if (srcPtr->cursorRemembered && srcPtr->cursor != nullptr) {
        Tk_FreeCursor(srcPtr->display, srcPtr->cursor);
    }
    srcPtr->cursor = nullptr;
    if (Tcl_EvalObjEx(interp, cmdObj, TCL_EVAL_GLOBAL) == TCL_OK &&
        srcPtr->tkwin != nullptr &&
        Tcl_GetCharLength(Tcl_GetObjResult(interp)) > 0) {
        srcPtr->cursor = Tk_AllocCursorFromObj(nullptr, srcPtr->tkwin,
                                               Tcl_GetObjResult(interp));
    }
    // Set even when no cursor was found, so that RestoreSourceCursor still takes the drag cursor
    // away.
    srcPtr->cursorRemembered = 1;
    Tcl_DecrRefCount(cmdObj);
    Tcl_RestoreInterpState(interp, state);
}

// Called for each motion of a drag. While the token is unmapped the call starts a drag: it runs
// the package command, saves the cursor, makes a new window tree and shows the token. Later calls
// find the token mapped and just look for a target and move the token.
int DragOp(DragDropData *dataPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    Source *srcPtr;
    int x, y;
    if (GetSourceAt(interp, dataPtr, objv, &srcPtr, &x, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    if (srcPtr->hideTimer != nullptr) {
        // A reject display still up ends now.
        Tcl_DeleteTimerHandler(srcPtr->hideTimer);
        // Unmapping the token as well makes the test below see a new drag, so fresh data is
        // packaged instead of the rejected packet being dragged on.
        srcPtr->hideTimer = nullptr;
        if (srcPtr->tokenWin != nullptr) {
            Tk_UnmapWindow(srcPtr->tokenWin);
        }
    }
    if (srcPtr->tokenWin == nullptr) {
        return TCL_OK;
    }
    Tcl_Preserve(srcPtr);
    int code = TCL_OK;
    // A mapped token is the sign that this drag already has its packet, so the package command
    // runs once for a drag that succeeds.
    if (!Tk_IsMapped(srcPtr->tokenWin) && !srcPtr->pkgCmdInProgress) {
        int numSends = 0;
        if (srcPtr->sendList != nullptr) {
            Tcl_ListObjLength(nullptr, srcPtr->sendList, &numSends);
        }
        // With an empty -send list the source offers nothing. The drag is ignored without an error
        // and the token never shows.
        if (numSends == 0) {
            Tcl_Release(srcPtr);
            return TCL_OK;
        }
        if (srcPtr->packageCmd == nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("missing -packagecmd: %s",
                                           Tcl_GetString(objv[2])));
            Tcl_Release(srcPtr);
            return TCL_ERROR;
        }
        Subst subs[] = {{'W', Tk_PathName(srcPtr->tkwin)},
                        {'t', Tk_PathName(srcPtr->tokenWin)}};
        Tcl_DString cmd;
        ExpandPercents(srcPtr->packageCmd, subs, 2, &cmd);
        srcPtr->pkgCmdInProgress = 1;
        int result = Tcl_EvalEx(interp, Tcl_DStringValue(&cmd), -1, 0);
        srcPtr->pkgCmdInProgress = 0;
        Tcl_DStringFree(&cmd);
        // The package command may have destroyed the widget or the token. Nothing can be dragged
        // then, and its own result code is passed on.
        if (srcPtr->tkwin == nullptr || srcPtr->tokenWin == nullptr) {
            Tcl_Release(srcPtr);
            return result;
        }
        // The failure goes to the error command, while the operation itself succeeds, so the
        // binding that called it does not raise a second error.
        if (result != TCL_OK) {
            ReportResult(srcPtr);
            Tcl_Release(srcPtr);
            return TCL_OK;
        }
        const char *packet = Tcl_GetStringResult(interp);
        // An empty result is how the package command declines the drag. The token stays unmapped,
        // so the next motion asks again.
        if (*packet == '\0') {
            Tcl_Release(srcPtr);
            return TCL_OK;
        }
        Kez_Free(srcPtr->packet);
        // Copied before the reset below, because packet points into the interpreter's result.
        srcPtr->packet = Kez_AssertStrdup(packet);
        Tcl_ResetResult(interp);
        if (srcPtr->tokenCursor != nullptr) {
            RememberCursor(srcPtr);
            if (srcPtr->tkwin == nullptr) {
                Tcl_Release(srcPtr);
                return TCL_OK;
            }
            Tk_DefineCursor(srcPtr->tkwin, srcPtr->tokenCursor);
        }
        // Windows may have moved, appeared or gone since the last drag, so the tree starts again
        // from the root window. The last target pointed into the freed tree and is cleared along
        // with it.
        KezDnd_FreeWinInfo(srcPtr->rootPtr);
        srcPtr->rootPtr =
            KezDnd_NewWinInfo(DefaultRootWindow(srcPtr->display), nullptr);
        srcPtr->lastTargetPtr = nullptr;
        srcPtr->status = 0;
        dataPtr->numActive++;
        Tk_MakeWindowExist(srcPtr->tokenWin);
        Tk_MapWindow(srcPtr->tokenWin);
        Kez_RaiseToplevelWindow(srcPtr->tokenWin);
    }
    CancelRedraw(srcPtr);
    int status = OverTarget(srcPtr);
    // A redraw is queued when the answer changes, so the site command is not run for motions that
    // stay over the same kind of place.
    if (status != srcPtr->status) {
        srcPtr->status = status;
        EventuallyRedraw(srcPtr);
    }
    PlaceToken(srcPtr, x, y);
    Tcl_Release(srcPtr);
    return code;
}

// Ends a drag: restores the cursor, looks once more for the target at the drop point, then sends
// the data or hides the token. Failures during the send are reported by DndSend, and the operation
// itself still succeeds.
int DropOp(DragDropData *dataPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    Source *srcPtr;
    int x, y;
    if (GetSourceAt(interp, dataPtr, objv, &srcPtr, &x, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // Comes before the test for a visible token, so the cursor is put back even when there is
    // nothing to drop.
    RestoreSourceCursor(srcPtr);
    CancelRedraw(srcPtr);
    // An unmapped token means that no drag is under way, for instance after a plain click or when
    // the package command declined.
    if (srcPtr->tokenWin == nullptr || !Tk_IsMapped(srcPtr->tokenWin) ||
        srcPtr->pkgCmdInProgress) {
        return TCL_OK;
    }
    Tcl_Preserve(srcPtr);
    int status = OverTarget(srcPtr);
    if (status != srcPtr->status) {
        srcPtr->status = status;
        // Drawn at once and not through the idle queue, because the send that follows may take a
        // while and the token should show the final answer first.
        DrawToken(srcPtr);
    }
    int numSends = 0;
    if (srcPtr->sendList != nullptr) {
        Tcl_ListObjLength(nullptr, srcPtr->sendList, &numSends);
    }
    if (numSends > 0) {
        if (srcPtr->status) {
            DndSend(srcPtr);
        } else if (srcPtr->tokenWin != nullptr) {
            Tk_UnmapWindow(srcPtr->tokenWin);
        }
    }
    if (dataPtr->numActive > 0) {
        dataPtr->numActive--;
    }
    Tcl_Release(srcPtr);
    // Clears leftovers from the send and from the target's reply, so that the caller of drop does
    // not see them as its result.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int HandlerOp(Tcl_Interp *interp, Source *srcPtr, int objc,
              Tcl_Obj *const *objv)
{
    if (objc == 4) {
        Tcl_SetObjResult(interp, HandlerTypes(&srcPtr->handlerTable));
        return TCL_OK;
    }
    // Asking for one type also registers it when it is new, with no command. DndSend then finds
    // the type in the table and sends the packet unchanged for it.
    if (objc == 5) {
        int isNew;
        Kez_HashEntry *hPtr = Kez_CreateHashEntry(
            &srcPtr->handlerTable, Tcl_GetString(objv[4]), &isNew);
        const char *cmd = static_cast<const char *>(Kez_GetHashValue(hPtr));
        Tcl_SetObjResult(interp, Tcl_NewStringObj(cmd ? cmd : "", -1));
        return TCL_OK;
    }
    // From the sixth word on, everything forms the command, so "source .s handler text store %v"
    // stores "store %v" for the type text.
    SetHandler(&srcPtr->handlerTable, objv[4], objc - 5, objv + 5);
    return TCL_OK;
}

// Accepts "handler" and its abbreviations down to "h". Comparing by the word's own length makes
// "hand" match, while "handlers" fails at its eighth letter against the NUL. TargetOp compares
// whole words instead, since there "handle" and "handler" are different operations.
bool IsHandlerWord(const char *word)
{
    size_t length = strlen(word);
    return word[0] == 'h' && length <= 8 &&
           strncmp(word, "handler", length) == 0;
}

int SourceOp(DragDropData *dataPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    if (objc == 2) {
        Tcl_SetObjResult(interp, WindowsOfTable<Source>(&dataPtr->sourceTable));
        return TCL_OK;
    }
    const char *path = Tcl_GetString(objv[2]);
    Tk_Window tkwin = Tk_NameToWindow(interp, path, dataPtr->tkMain);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    int isNew;
    // Naming a widget is enough to make it a source. If CreateSource fails, it has removed this
    // entry again, so no entry without a record is left behind.
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(
        &dataPtr->sourceTable, reinterpret_cast<char *>(tkwin), &isNew);
    Source *srcPtr;
    if (isNew) {
        if (CreateSource(interp, dataPtr, tkwin, hPtr, &srcPtr) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        srcPtr = static_cast<Source *>(Kez_GetHashValue(hPtr));
    }
    if (objc == 3) {
        return TCL_OK;
    }
    const char *word = Tcl_GetString(objv[3]);
    if (word[0] == '-') {
        if (objc == 4) {
            return Kez_ConfigureInfoFromObj(interp, tkwin, sourceSpecs,
                                            reinterpret_cast<char *>(srcPtr),
                                            objv[3], 0);
        }
        // The options are parsed twice: first into a scratch record, which also checks the button,
        // then into the source. The second pass is reached with options that have already been
        // accepted once.
        if (CheckSourceOptions(interp, srcPtr, objc - 3, objv + 3) !=
                TCL_OK ||
            Kez_ConfigureWidgetFromObj(interp, tkwin, sourceSpecs, objc - 3,
                                       objv + 3,
                                       reinterpret_cast<char *>(srcPtr),
                                       KEZ_OPT_OBJV_ONLY) != TCL_OK) {
            return TCL_ERROR;
        }
        return ConfigureSource(interp, srcPtr);
    }
    if (IsHandlerWord(word)) {
        return HandlerOp(interp, srcPtr, objc, objv);
    }
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("bad operation \"%s\": must be "
                                   "\"handler\" or a configuration option",
                                   word));
    return TCL_ERROR;
}

int TargetOp(DragDropData *dataPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    const char *name = Tcl_GetString(objv[0]);
    if (objc == 2) {
        Tcl_SetObjResult(interp, WindowsOfTable<Target>(&dataPtr->targetTable));
        return TCL_OK;
    }
    const char *path = Tcl_GetString(objv[2]);
    Tk_Window tkwin = Tk_NameToWindow(interp, path, dataPtr->tkMain);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(
        &dataPtr->targetTable, reinterpret_cast<char *>(tkwin), &isNew);
    Target *tgtPtr;
    // The first mention of a widget makes it a target and publishes its property, so sources can
    // find it even before it has a handler.
    if (isNew) {
        tgtPtr = static_cast<Target *>(Kez_AssertCalloc(1, sizeof(Target)));
        tgtPtr->interp = interp;
        tgtPtr->tkwin = tkwin;
        tgtPtr->display = Tk_Display(tkwin);
        tgtPtr->hashPtr = hPtr;
        tgtPtr->dataPtr = dataPtr;
        Kez_InitHashTable(&tgtPtr->handlerTable, KEZ_STRING_KEYS);
        Kez_SetHashValue(hPtr, tgtPtr);
        Tk_CreateEventHandler(tkwin, StructureNotifyMask, TargetEventProc,
                              tgtPtr);
        Tk_MakeWindowExist(tkwin);
        WriteTargetProperty(tgtPtr);
    } else {
        tgtPtr = static_cast<Target *>(Kez_GetHashValue(hPtr));
    }
    const char *word = (objc > 3) ? Tcl_GetString(objv[3]) : "";
    if (strcmp(word, "handler") == 0) {
        if (objc == 4) {
            Tcl_SetObjResult(interp, HandlerTypes(&tgtPtr->handlerTable));
            return TCL_OK;
        }
        if (objc == 5) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("wrong # args: should be \"%s "
                                           "target %s handler data command "
                                           "?arg arg...?\"",
                                           name, path));
            return TCL_ERROR;
        }
        SetHandler(&tgtPtr->handlerTable, objv[4], objc - 5, objv + 5);
        // Sources learn of types from the property alone, so it is rewritten whenever a handler is
        // set.
        WriteTargetProperty(tgtPtr);
        return TCL_OK;
    }
    // This form is the one DndSend sends from the source's application, with the type and the
    // value as separate words.
    if (strcmp(word, "handle") == 0) {
        if (objc != 5 && objc != 6) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("wrong # args: should be \"%s "
                                           "target %s handle data ?value?\"",
                                           name, path));
            return TCL_ERROR;
        }
        const char *type = Tcl_GetString(objv[4]);
        // Looks up without creating, so a type that arrives from another application cannot add
        // itself to the handlers.
        Kez_HashEntry *hdlPtr = Kez_FindHashEntry(&tgtPtr->handlerTable, type);
        if (hdlPtr == nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("target can't handle datatype: %s",
                                           type));
            return TCL_ERROR;
        }
        const char *cmd = static_cast<const char *>(Kez_GetHashValue(hdlPtr));
        if (cmd == nullptr) {
            return TCL_OK;
        }
        Subst subs[] = {{'W', Tk_PathName(tkwin)},
                        {'v', (objc == 6) ? Tcl_GetString(objv[5]) : ""}};
        Tcl_DString ds;
        ExpandPercents(cmd, subs, 2, &ds);
        int code = Tcl_EvalEx(interp, Tcl_DStringValue(&ds), -1, 0);
        Tcl_DStringFree(&ds);
        // The code travels back through send: an error in the handler makes the source show the
        // reject sign and report the message.
        return code;
    }
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("usage: %s target %s handler ?data command "
                                   "arg arg...?\n   or: %s target %s handle "
                                   "<data>",
                                   name, path, name, path));
    return TCL_ERROR;
}

int TokenOp(DragDropData *dataPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    if (objc < 3) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("wrong # args: should be \"%s token "
                                       "pathname ?option value?...\"",
                                       Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    Source *srcPtr;
    if (GetSource(interp, dataPtr, objv[2], &srcPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The values go into the source's record through the token table, and ConfigureSource then
    // rebuilds the graphics contexts and the inner border from them.
    if (objc > 3) {
        if (Kez_ConfigureWidgetFromObj(interp, srcPtr->tkwin, tokenSpecs,
                                       objc - 3, objv + 3,
                                       reinterpret_cast<char *>(srcPtr),
                                       KEZ_OPT_OBJV_ONLY) != TCL_OK ||
            ConfigureSource(interp, srcPtr) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    if (srcPtr->tokenWin == nullptr) {
        return TCL_OK;
    }
    // Returns the token's path, which a script needs in order to pack its own widgets into the
    // token.
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj(Tk_PathName(srcPtr->tokenWin), -1));
    return TCL_OK;
}

// DragOp and DropOp read objv[2] to objv[4] without looking at objc, so their entries must keep
// the exact count of 5. Operations with looser limits, such as location and token, check the
// remaining cases themselves.
const Kez_OpSpec ddOps[] = {
    {"active", 1, reinterpret_cast<Kez_Op>(ActiveOp), 2, 2, ""},
    {"drag", 2, reinterpret_cast<Kez_Op>(DragOp), 5, 5, "pathname x y"},
    {"drop", 2, reinterpret_cast<Kez_Op>(DropOp), 5, 5, "pathname x y"},
    {"location", 1, reinterpret_cast<Kez_Op>(LocationOp), 2, 4, "?x y?"},
    {"source", 1, reinterpret_cast<Kez_Op>(SourceOp), 2, 0,
     "?pathname? ?options...?"},
    {"target", 2, reinterpret_cast<Kez_Op>(TargetOp), 2, 0,
     "?pathname? ?options...?"},
    {"token", 2, reinterpret_cast<Kez_Op>(TokenOp), 2, 0,
     "?option value?..."},
};

int DragDropCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<DragDropData *>(clientData);
    // The table stores the procedures under the general type Kez_Op. They must be cast back to
    // their real type before the call, as calling through another function type is undefined.
    auto *proc = reinterpret_cast<DdOpProc *>(
        Kez_GetOpFromObj(interp, sizeof(ddOps) / sizeof(ddOps[0]), ddOps, 1,
                         objc, objv, 0));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // An operation may run scripts that delete the interpreter, and with it this data. Holding it
    // here delays FreeDataProc until the operation has returned.
    Tcl_Preserve(dataPtr);
    int code = (*proc)(dataPtr, interp, objc, objv);
    Tcl_Release(dataPtr);
    return code;
}

void FreeDataProc(char *memPtr)
{
    Kez_Free(memPtr);
}

// Runs when the interpreter goes. Records whose widgets still exist are cut loose from the tables
// and are freed later by their own DestroyNotify handlers.
void DragDropInterpDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto *dataPtr = static_cast<DragDropData *>(clientData);
    ForgetTable<Source>(&dataPtr->sourceTable);
    ForgetTable<Target>(&dataPtr->targetTable);
    Tcl_EventuallyFree(dataPtr, FreeDataProc);
}

} // namespace

// Registers ::kez::drag&drop, creating the interpreter's tables on the
// first call and the property's atom once per process.
extern "C" int Kez_DragDropCmdInitProc(Tcl_Interp *interp)
{
    auto *dataPtr = static_cast<DragDropData *>(
        Tcl_GetAssocData(interp, kAssocKey, nullptr));
    // A second call in the same interpreter finds the data and registers the command on it again,
    // so existing sources and targets are kept.
    if (dataPtr == nullptr) {
        Tk_Window tkMain = Tk_MainWindow(interp);
        if (tkMain == nullptr) {
            return TCL_ERROR;
        }
        dataPtr = static_cast<DragDropData *>(
            Kez_AssertCalloc(1, sizeof(DragDropData)));
        // The keys are Tk_Window pointers compared as single words, which is why the lookups cast
        // the window to char pointer.
        Kez_InitHashTable(&dataPtr->sourceTable, KEZ_ONE_WORD_KEYS);
        Kez_InitHashTable(&dataPtr->targetTable, KEZ_ONE_WORD_KEYS);
        dataPtr->interp = interp;
        dataPtr->tkMain = tkMain;
        // With False, XInternAtom creates the atom if no client has used the name yet. Sources and
        // targets in different applications meet through this one name, so changing it would cut
        // them off from each other.
        if (targetAtom == None) {
            targetAtom =
                XInternAtom(Tk_Display(tkMain), "KezDrag&DropTarget", False);
        }
        Tcl_SetAssocData(interp, kAssocKey, DragDropInterpDeleteProc, dataPtr);
    }
    static Kez_CmdSpec cmdSpec = {"drag&drop", DragDropCmd, nullptr, nullptr};
    cmdSpec.clientData = dataPtr;
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
