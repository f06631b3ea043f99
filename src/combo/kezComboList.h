/*
 * kezComboList.h --
 *
 *	Pieces shared by the widgets whose items stand in one chain (the
 *	combo menu and combo view, the list view): walking the chain for an
 *	item a test accepts, the parts of item names that read the same in
 *	both (a position, "all", a tag, one item of a name), the item options
 *	that both print and free alike, the names of their styles, their
 *	scrolling, listadd and insert, and pieces of their life cycle.  Item
 *	types have the fields index, link and text; the chain links' client
 *	data are the items.  What the two do differently on purpose (the other
 *	index forms, the parsing of tags, icons and styles, the messages of
 *	their own) stays with each widget.
 */

#ifndef KEZ_COMBO_LIST_H
#define KEZ_COMBO_LIST_H

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <vector>

#include <tcl.h>
#include <tk.h>

#include "kez.h"
#include "kezChain.h"
#include "kezComboItems.h"
#include "kezConfig.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezPictImage.h"
#include "kezTags.h"
#include "kezUtil.h"
#include "kezWindow.h"

/* The item of a link, null for none. */
template <class I>
inline I *KezComboItemOf(Kez_ChainLink *l)
{
    return (l != nullptr) ? static_cast<I *>(l->clientData) : nullptr;
}

/* The first item from L on (L included), towards the tail when FORWARD,
 * that ACCEPT takes; null when none does. */
template <bool forward, class I, class P>
inline I *KezComboFindItem(Kez_ChainLink *l, P accept)
{
    for (; l != nullptr; l = forward ? l->next : l->prev) {
        auto *itemPtr = static_cast<I *>(l->clientData);
        if (accept(itemPtr)) {
            return itemPtr;
        }
    }
    return nullptr;
}

/* Numbers the items from 0 in the order of the chain. */
template <class I>
inline void KezComboRenumber(Kez_Chain *chainPtr)
{
    long i = 0;
    for (Kez_ChainLink *l = chainPtr->head; l != nullptr; l = l->next) {
        static_cast<I *>(l->clientData)->index = i++;
    }
}

/* Frees a released item: its record lives in its link's allocation. */
template <class I>
inline void KezComboFreeItem(char *data)
{
    Kez_Free(reinterpret_cast<I *>(data)->link);
}

/* Keeps the items deleted while it lasts allocated (and marked deleted)
 * until the widget's last hold ends, so that a walk over a list of many
 * items survives the scripts it runs.  It costs O(1) per item, where
 * preserving each item would search Tcl's preserve list every time.  The
 * widget W has the fields itemHolds and deadItems (a list made on first
 * use, where the deleted items wait); its item deletion frees an item
 * through Free and its destruction calls Flush.  The widget record must
 * outlive the hold, as it does inside an operation or a held idle
 * callback. */
template <class W, class I>
class KezComboItemHold {
public:
    explicit KezComboItemHold(W *w) : w_(w) { w_->itemHolds++; }
    ~KezComboItemHold()
    {
        if (--w_->itemHolds == 0) {
            Flush(w_);
        }
    }
    KezComboItemHold(const KezComboItemHold &) = delete;
    KezComboItemHold &operator=(const KezComboItemHold &) = delete;

    /* Frees a deleted item whose link is out of the chain, or keeps it
     * for the end of the holds. */
    static void Free(W *w, I *itemPtr)
    {
        if (w->itemHolds > 0) {
            if (w->deadItems == nullptr) {
                w->deadItems = new std::vector<I *>();
            }
            w->deadItems->push_back(itemPtr);
            return;
        }
        Tcl_EventuallyFree(itemPtr, KezComboFreeItem<I>);
    }

    /* Frees the items kept; the list goes too. */
    static void Flush(W *w)
    {
        std::vector<I *> *dead = w->deadItems;
        w->deadItems = nullptr;
        if (dead == nullptr) {
            return;
        }
        for (I *itemPtr : *dead) {
            Tcl_EventuallyFree(itemPtr, KezComboFreeItem<I>);
        }
        delete dead;
    }

private:
    W *w_;
};

template <class I>
inline void KezComboPushItem(std::vector<I *> &list, I *itemPtr)
{
    if (itemPtr != nullptr) {
        list.push_back(itemPtr);
    }
}

/* Every item of the chain, in its order. */
template <class I>
inline void KezComboPushAll(Kez_Chain *chainPtr, std::vector<I *> &list)
{
    list.reserve(list.size() + static_cast<size_t>(chainPtr->numLinks));
    for (Kez_ChainLink *l = chainPtr->head; l != nullptr; l = l->next) {
        list.push_back(static_cast<I *>(l->clientData));
    }
}

/* The items carrying TAG, in the order they were tagged; false when no
 * item carries it. */
template <class I>
inline bool KezComboPushTag(Kez_Tags *tagsPtr, const char *tag,
                            std::vector<I *> &list)
{
    Kez_Chain *chainPtr = Kez_Tags_GetItemList(tagsPtr, tag);
    if (chainPtr == nullptr) {
        return false;
    }
    for (Kez_ChainLink *l = chainPtr->head; l != nullptr; l = l->next) {
        list.push_back(static_cast<I *>(l->clientData));
    }
    return true;
}

/* The position form of an item name: 1 with *LINKPTRPTR set when STRING
 * is a number naming a link of the chain, -1 (reported unless INTERP is
 * null) when the number names none, 0 when STRING is no number. */
inline int KezComboNthLink(Tcl_Interp *interp, Kez_Chain *chainPtr,
                           const char *string, Kez_ChainLink **linkPtrPtr)
{
    long pos;
    if (!isdigit(static_cast<unsigned char>(string[0])) ||
        Kez_GetLong(nullptr, string, &pos) != TCL_OK) {
        return 0;
    }
    Kez_ChainLink *l = nullptr;
    if (pos >= 0 && pos < chainPtr->numLinks) {
        l = Kez_Chain_GetNthLink(chainPtr, pos);
    }
    if (l == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find item: bad index \"%s\"", string));
        }
        return -1;
    }
    *linkPtrPtr = l;
    return 1;
}

/* The one item (or none) of the name OBJPTR, which GETITEMS(list)
 * resolves; several are an error, reported unless INTERP is null. */
template <class I, class G>
inline int KezComboOneItem(Tcl_Interp *interp, Tcl_Obj *objPtr,
                           I **itemPtrPtr, G getItems)
{
    std::vector<I *> list;
    *itemPtrPtr = nullptr;
    if (getItems(list) != TCL_OK) {
        return TCL_ERROR;
    }
    if (list.size() > 1) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "multiple items specified by \"%s\"", Tcl_GetString(objPtr)));
        }
        return TCL_ERROR;
    }
    if (!list.empty()) {
        *itemPtrPtr = list[0];
    }
    return TCL_OK;
}

/* A name that is no index, text or tag of the widget TKWIN; reported
 * unless INTERP is null. */
inline int KezComboNoSuchItem(Tcl_Interp *interp, const char *string,
                              Tk_Window tkwin)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find item index, text, or tag \"%s\" in \"%s\"", string,
            Tk_PathName(tkwin)));
    }
    return TCL_ERROR;
}

/* "item cget" (with CGET) and the query forms of "item configure": the
 * options of ITEMPTR, the item that the name OBJV[3] gave first; when it
 * gave none, NOITEM (a format of the name) is the message. */
inline int KezComboItemInfo(Tcl_Interp *interp, Tk_Window tkwin,
                            Kez_ConfigSpec *specs, void *itemPtr, int objc,
                            Tcl_Obj *const *objv, bool cget,
                            const char *noItem)
{
    if (itemPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(noItem,
                                               Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    auto *record = static_cast<char *>(itemPtr);
    if (cget) {
        return Kez_ConfigureValueFromObj(interp, tkwin, specs, record,
                                         objv[4], 0);
    }
    return Kez_ConfigureInfoFromObj(interp, tkwin, specs, record,
                                    (objc == 5) ? objv[4] : nullptr, 0);
}

/* The index of an item as the operations report it, -1 for none. */
template <class I>
inline Tcl_Obj *KezComboIndexObj(const I *itemPtr)
{
    return Tcl_NewLongObj((itemPtr != nullptr) ? itemPtr->index : -1);
}

/* Whether an item's tag list passes TAG over: every item has "all" and
 * "end". */
inline bool KezComboImplicitTag(const char *tag)
{
    return strcmp(tag, "all") == 0 || strcmp(tag, "end") == 0;
}

/* The message format for a tag that no item may carry (empty, starting
 * with '-', a number), null for one it may. */
inline const char *KezComboBadTag(const char *tag)
{
    long dummy;
    if (tag[0] == '\0') {
        return "tag \"%s\" can't be empty.";
    }
    if (tag[0] == '-') {
        return "tag \"%s\" can't start with a '-'.";
    }
    if (Kez_GetLong(nullptr, tag, &dummy) == TCL_OK) {
        return "tag \"%s\" can't be a number.";
    }
    return nullptr;
}

/*
 * Procedures of the item options that the widgets print and free alike
 * ("-text" wholly; "-icon", "-image", "-tags" and "-style" but for their
 * parsing, which differs).  The traits T give the types Item and Style
 * (with the field name) and the procedures Tags(Item *), the tag table of
 * the item's widget (NULL while the widget destroys items whose tags it
 * has already cleared all at once), SetText(Item *, const char *) and ReleaseText(Item *),
 * which enter the item's text in its widget's text table and take it out,
 * and ReleaseIcon(Item *, KezComboIcon *).
 */
template <class T>
struct KezComboItemOptions {
    using Item = typename T::Item;
    using Style = typename T::Style;

    static int TextParse(ClientData, Tcl_Interp *, Tk_Window, Tcl_Obj *objPtr,
                         char *record, int, int)
    {
        T::SetText(reinterpret_cast<Item *>(record), Tcl_GetString(objPtr));
        return TCL_OK;
    }

    static Tcl_Obj *TextPrint(ClientData, Tcl_Interp *, Tk_Window,
                              char *record, int, int)
    {
        return Tcl_NewStringObj(reinterpret_cast<Item *>(record)->text, -1);
    }

    static void TextFree(ClientData, Display *, char *record, int)
    {
        T::ReleaseText(reinterpret_cast<Item *>(record));
    }

    static Tcl_Obj *IconPrint(ClientData, Tcl_Interp *, Tk_Window,
                              char *record, int offset, int)
    {
        return KezComboIconName(
            *reinterpret_cast<KezComboIcon **>(record + offset));
    }

    static void IconFree(ClientData, Display *, char *record, int offset)
    {
        auto &iconPtr = *reinterpret_cast<KezComboIcon **>(record + offset);
        T::ReleaseIcon(reinterpret_cast<Item *>(record), iconPtr);
        iconPtr = nullptr;
    }

    static Tcl_Obj *TagsPrint(ClientData, Tcl_Interp *, Tk_Window,
                              char *record, int, int)
    {
        auto *itemPtr = reinterpret_cast<Item *>(record);
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        Kez_Tags *tagsPtr = T::Tags(itemPtr);
        if (tagsPtr != nullptr) {
            Kez_Tags_AppendTagsToObj(tagsPtr, itemPtr, listObjPtr);
        }
        return listObjPtr;
    }

    static void TagsFree(ClientData, Display *, char *record, int)
    {
        auto *itemPtr = reinterpret_cast<Item *>(record);
        Kez_Tags *tagsPtr = T::Tags(itemPtr);
        if (tagsPtr != nullptr) {
            Kez_Tags_ClearTagsFromItem(tagsPtr, itemPtr);
        }
    }

    static Tcl_Obj *StylePrint(ClientData, Tcl_Interp *, Tk_Window,
                               char *record, int offset, int)
    {
        auto *stylePtr = *reinterpret_cast<Style **>(record + offset);
        return Tcl_NewStringObj((stylePtr != nullptr) ? stylePtr->name : "",
                                -1);
    }
};

/* "style names ?pattern...?": the styles of TABLEPTR (their records of
 * type S, with the field name) that match any pattern, every one without
 * patterns. */
template <class S>
inline int KezComboStyleNames(Tcl_Interp *interp, Kez_HashTable *tablePtr,
                              int objc, Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(tablePtr, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        auto *stylePtr = static_cast<S *>(Kez_GetHashValue(h));
        bool match = (objc == 3);
        for (int i = 3; i < objc && !match; i++) {
            match = Tcl_StringMatch(stylePtr->name, Tcl_GetString(objv[i]));
        }
        if (match) {
            Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                     Tcl_NewStringObj(stylePtr->name, -1));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

/* The xview or yview pair {first last} of VIEW pixels at OFFSET in a world
 * of WORLD, each within 0 and 1. */
inline Tcl_Obj *KezComboListFractions(int offset, int view, int world)
{
    // An unmapped window's view can be narrower than its borders: it shows
    // nothing, and the pair never runs backwards.
    view = std::max(view, 0);
    double first = static_cast<double>(offset) / (world + 1.0);
    double last = (static_cast<double>(offset) + view) / (world + 1.0);
    Tcl_Obj *v[2] = {Tcl_NewDoubleObj(std::clamp(first, 0.0, 1.0)),
                     Tcl_NewDoubleObj(std::clamp(last, 0.0, 1.0))};
    return Tcl_NewListObj(2, v);
}

/* "xview" or "yview" after the layout: with no more words the pair, else
 * *OFFSETPTR moved by "moveto" or "scroll" at UNITS pixels a unit (left
 * alone on an error). */
inline int KezComboListView(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                            int *offsetPtr, int view, int world, int units)
{
    if (objc == 2) {
        Tcl_SetObjResult(interp,
                         KezComboListFractions(*offsetPtr, view, world));
        return TCL_OK;
    }
    int newOffset = *offsetPtr;
    if (Kez_GetScrollInfoFromObj(interp, objc - 2, objv + 2, &newOffset,
                                 world, view, units,
                                 KEZ_SCROLL_MODE_HIERBOX) != TCL_OK) {
        return TCL_ERROR;
    }
    *offsetPtr = newOffset;
    return TCL_OK;
}

/* The first word of "insert": 0 after, 1 at, 2 before. */
inline int KezComboInsertWhere(Tcl_Interp *interp, Tcl_Obj *objPtr,
                               int *wherePtr)
{
    static const char *const words[] = {"after", "at", "before", nullptr};
    return Tcl_GetIndexFromObj(interp, objPtr, words, "key", 0, wherePtr);
}

/* Moves LINK (a new item's, last in the chain) before REF when WHERE is
 * "before", else after it. */
inline void KezComboInsertLink(Kez_Chain *chainPtr, Kez_ChainLink *link,
                               Kez_ChainLink *ref, int where)
{
    Kez_Chain_UnlinkLink(chainPtr, link);
    if (where == 2) {
        Kez_Chain_LinkBefore(chainPtr, link, ref);
    } else {
        Kez_Chain_LinkAfter(chainPtr, link, ref);
    }
}

/* "listadd": an item for each text of the list TEXTSOBJPTR, made by
 * NEWITEM(text), which gives null (with the message) when the item's
 * options fail, then ADDED() once whatever was made; the result is the
 * list of the new items' indices. */
template <class I, class F, class G>
inline int KezComboListAdd(Tcl_Interp *interp, Tcl_Obj *textsObjPtr,
                           F newItem, G added)
{
    int n;
    if (Tcl_ListObjLength(interp, textsObjPtr, &n) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_IncrRefCount(textsObjPtr);
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(listObjPtr);
    int result = TCL_OK;
    for (int i = 0; i < n; i++) {
        // A script run by an item's options may give the list another
        // internal form, freeing the element array: each text is looked up
        // again (the value itself cannot change, it is shared).
        Tcl_Obj *textObjPtr = nullptr;
        Tcl_ListObjIndex(nullptr, textsObjPtr, i, &textObjPtr);
        I *itemPtr = newItem((textObjPtr != nullptr)
                                 ? Tcl_GetString(textObjPtr)
                                 : "");
        if (itemPtr == nullptr) {
            result = TCL_ERROR;
            break;
        }
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 KezComboIndexObj(itemPtr));
    }
    Tcl_DecrRefCount(textsObjPtr);
    added();
    if (result == TCL_OK) {
        Tcl_SetObjResult(interp, listObjPtr);
    }
    Tcl_DecrRefCount(listObjPtr);
    return result;
}

/* Life-cycle pieces of a widget record W with the fields tkwin, display,
 * interp, cmdToken and flags (and, for FreeTables, styleTable, textTable,
 * iconTable, tags and painter). */
template <class W>
struct KezComboWidget {
    // "wrong # args" unless a path name follows the command word.
    static int CheckUsage(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
    {
        if (objc < 2) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "wrong # args: should be \"%s pathName ?option value?...\"",
                Tcl_GetString(objv[0])));
            return TCL_ERROR;
        }
        return TCL_OK;
    }

    // The binding script of the command CMDOBJPTR failed to load.
    static int BindingsFailed(Tcl_Interp *interp, Tcl_Obj *cmdObjPtr)
    {
        Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
            "\n    (while loading bindings for %.50s)",
            Tcl_GetString(cmdObjPtr)));
        return TCL_ERROR;
    }

    // A zeroed record for a new window at the path PATHOBJPTR of the class
    // CLASSNAME (a top-level when SCREENNAME is not null); null on an error.
    static W *Create(Tcl_Interp *interp, Tcl_Obj *pathObjPtr,
                     const char *screenName, const char *className)
    {
        Tk_Window mainWin = Tk_MainWindow(interp);
        if (mainWin == nullptr) {
            return nullptr;
        }
        Tk_Window tkwin = Tk_CreateWindowFromPath(
            interp, mainWin, Tcl_GetString(pathObjPtr), screenName);
        if (tkwin == nullptr) {
            return nullptr;
        }
        Tk_SetClass(tkwin, className);
        auto *w = static_cast<W *>(Kez_AssertCalloc(1, sizeof(W)));
        w->tkwin = tkwin;
        w->display = Tk_Display(tkwin);
        w->interp = interp;
        return w;
    }

    // The record is the window's: its instance data, the handler of its
    // exposure, structure and focus events and its instance command.
    static void Attach(W *w, Tk_EventProc *eventProc, Tcl_ObjCmdProc *cmdProc)
    {
        Kez_SetWindowInstanceData(w->tkwin, w);
        Tk_CreateEventHandler(w->tkwin,
                              ExposureMask | StructureNotifyMask |
                                  FocusChangeMask,
                              eventProc, w);
        w->cmdToken = Tcl_CreateObjCommand(w->interp, Tk_PathName(w->tkwin),
                                           cmdProc, w, CmdDeletedProc);
    }

    // Expose (the last of a series) and focus changes that are not between
    // inferiors redraw the widget through REDRAW, the flag FOCUS following
    // the focus; false for the other events.
    static bool ExposeOrFocus(W *w, XEvent *eventPtr, unsigned int focus,
                              void (*redraw)(W *))
    {
        switch (eventPtr->type) {
        case Expose:
            if (eventPtr->xexpose.count == 0) {
                redraw(w);
            }
            return true;
        case FocusIn:
        case FocusOut:
            if (eventPtr->xfocus.detail != NotifyInferior) {
                if (eventPtr->type == FocusIn) {
                    w->flags |= focus;
                } else {
                    w->flags &= ~focus;
                }
                redraw(w);
            }
            return true;
        default:
            return false;
        }
    }

    // The instance command: the operation of OBJV[1] from the N sorted
    // SPECS runs with the widget kept alive; on a widget already destroyed
    // it fails, with the message GONE sets when GONE is not null.
    static int Dispatch(W *w, Tcl_Interp *interp, int n,
                        const Kez_OpSpec *specs, int objc,
                        Tcl_Obj *const *objv, void (*gone)(Tcl_Interp *))
    {
        using Op = int(W *, Tcl_Interp *, int, Tcl_Obj *const *);
        auto *proc = reinterpret_cast<Op *>(Kez_GetOpFromObj(
            interp, n, specs, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
        if (proc == nullptr) {
            return TCL_ERROR;
        }
        if (w->tkwin == nullptr) {
            if (gone != nullptr) {
                gone(interp);
            }
            return TCL_ERROR;
        }
        Tcl_Preserve(w);
        int result = proc(w, interp, objc, objv);
        Tcl_Release(w);
        return result;
    }

    // "activate": ITEMPTR (none when null) becomes the active item if
    // ACCEPT takes it, else none is; REDRAWITEM draws the two that change.
    template <class I, class P>
    static void Activate(W *w, I *itemPtr, P accept, void (*redrawItem)(I *))
    {
        if (itemPtr == w->activePtr) {
            return;
        }
        if (w->activePtr != nullptr) {
            redrawItem(w->activePtr);
        }
        w->activePtr = nullptr;
        if (itemPtr != nullptr && accept(itemPtr)) {
            w->activePtr = itemPtr;
            redrawItem(itemPtr);
        }
    }

    // The tables of a widget being freed, after its items and styles.
    static void FreeTables(W *w)
    {
        Kez_DeleteHashTable(&w->styleTable);
        KezComboDeleteTextTable(&w->textTable);
        Kez_Tags_Reset(&w->tags);
        Kez_DeleteHashTable(&w->tags.table);
        KezComboDeleteIconTable(&w->iconTable);
        if (w->painter != nullptr) {
            Kez_FreePainter(w->painter);
        }
    }

    // The instance command was deleted: the window goes too.
    static void CmdDeletedProc(ClientData clientData)
    {
        auto *w = static_cast<W *>(clientData);
        if (w->tkwin != nullptr) {
            Tk_Window tkwin = w->tkwin;
            w->tkwin = nullptr;
            Tk_DestroyWindow(tkwin);
        }
    }

    // Applies options of SPECS to RECORD (the widget's or one of its
    // parts') with the widget kept alive meanwhile; *GONEPTR tells whether
    // a script they ran destroyed it (it may then be freed).
    static int Configure(Tcl_Interp *interp, W *w, Kez_ConfigSpec *specs,
                         char *record, int objc, Tcl_Obj *const *objv,
                         int flags, bool *gonePtr)
    {
        Tcl_Preserve(w);
        int result = Kez_ConfigureWidgetFromObj(interp, w->tkwin, specs, objc,
                                                objv, record, flags);
        *gonePtr = (w->tkwin == nullptr);
        Tcl_Release(w);
        return result;
    }

    // At DestroyNotify: the window's record and the instance command are
    // forgotten and a pending redraw (flag REDRAW, DISPLAY) is cancelled.
    static void Destroyed(W *w, unsigned int redraw, Tcl_IdleProc *display)
    {
        if (w->tkwin != nullptr) {
            Kez_DeleteWindowInstanceData(w->tkwin);
            w->tkwin = nullptr;
            Tcl_DeleteCommandFromToken(w->interp, w->cmdToken);
        }
        if (w->flags & redraw) {
            Tcl_CancelIdleCall(display, w);
            w->flags &= ~redraw;
        }
    }
};

#endif /* KEZ_COMBO_LIST_H */
