/*
 * kezGrLegd.cpp --
 *
 *	The legend of a plotting widget: its options, its layout into a grid
 *	of entry cells, where it sits in the widget (a margin, the plot area,
 *	a window position or a window of its own), its drawing and
 *	PostScript, the pick procedure of its item bindings, and the legend
 *	operation of the widget command with its indices, activation, focus
 *	and selection (exported as the PRIMARY selection).
 *
 *	The legend owns no elements.  It holds references to elements
 *	(active, focus, anchor, mark, the selection); the element framework
 *	tells it when an element is destroyed so that it forgets them all.
 */

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include <X11/Xatom.h>

#include "kez.h"
#include "kezGrElem.h"
#include "kezGrHairs.h"
#include "kezGrLegd.h"
#include "kezGrMisc.h"
#include "kezGrUtil.h"
#include "kezOp.h"
#include "kezPictImage.h"
#include "kezSwitch.h"
#include "kezWindow.h"

namespace {

// The page setup's decorations bit (-decorations of the PostScript output).
constexpr unsigned int kPsDecorations = 0x20;

// Context word the binding table's focus item gets: key events go to it.
constexpr intptr_t kFocusContext = 16;

// Private flag: the legend is claiming the selection itself.  After the
// legend moved to a window of its own, the previous owner is the legend
// again (through the graph's window), and Tk tells it that it lost the
// selection: it must not clear the selection it has just made.
constexpr unsigned int kClaimingSelection = 0x1000000;

// The same mask goes to Tk_CreateEventHandler and Tk_DeleteEventHandler. Tk removes a handler only
// when mask, procedure and client data all match, so a change made at one of the two calls would
// leave the handler behind on a released window.
constexpr long kLegendWindowEvents =
    ExposureMask | StructureNotifyMask | FocusChangeMask;

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

int PositionParseProc(ClientData, Tcl_Interp *interp, Tk_Window,
                      Tcl_Obj *objPtr, char *record, int offset, int flags);
// Gives the value back in the form the parse procedure takes, so that what cget returns can be
// passed to configure again.
Tcl_Obj *PositionPrintProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                           int offset, int flags);
int SelectmodeParseProc(ClientData, Tcl_Interp *interp, Tk_Window,
                        Tcl_Obj *objPtr, char *record, int offset, int flags);
Tcl_Obj *SelectmodePrintProc(ClientData, Tcl_Interp *, Tk_Window,
                             char *record, int offset, int flags);

// Parsing a position does more than store a number: it can create or give up the legend's window,
// so the site field must not be set from option code by any other route.
Kez_CustomOption legendPositionOption = {PositionParseProc, PositionPrintProc,
                                         nullptr, nullptr};
Kez_CustomOption selectmodeOption = {SelectmodeParseProc, SelectmodePrintProc,
                                     nullptr, nullptr};

#define LOFF(field) ((int)offsetof(Kez_Legend, field))

constexpr int kInitial = KEZ_OPT_F_DONT_SET_DEFAULT;

// Rows marked kInitial keep the value Kez_CreateLegend gave them until the
// option database or a configure call sets one.
Kez_ConfigSpec legendSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#4a708b", LOFF(activeBackground), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-activeborderwidth", "activeBorderWidth",
     "BorderWidth", "2", LOFF(entryBorderWidth), kInitial, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", "#ffffff", LOFF(activeForeground), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "Relief", "flat",
     LOFF(activeRelief), kInitial, nullptr},
    {KEZ_OPT_ANCHOR, "-anchor", "anchor", "Anchor", "n", LOFF(anchor),
     kInitial, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", nullptr,
     LOFF(background), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     LOFF(borderWidth), kInitial, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_INT_NNEG, "-columns", "columns", "columns", "0",
     LOFF(requestedColumns), kInitial, nullptr},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr, LOFF(command),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BITMASK, "-exportselection", "exportSelection",
     "ExportSelection", "no", LOFF(flags), kInitial,
     KEZ_OPT_MASK(KEZ_LEGEND_EXPORT_SELECTION)},
    {KEZ_OPT_DASHES, "-focusdashes", "focusDashes", "FocusDashes", "dot",
     LOFF(focusDashes), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-focusforeground", "focusForeground", "FocusForeground",
     "#000000", LOFF(focusColor), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-focusforeground", "focusForeground", "FocusForeground",
     "#ffffff", LOFF(focusColor), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 8",
     LOFF(entryStyle.font), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     LOFF(foreground), 0, nullptr},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "no", LOFF(flags), kInitial,
     KEZ_OPT_MASK(KEZ_LEGEND_HIDDEN)},
    {KEZ_OPT_PAD, "-ipadx", "iPadX", "Pad", "1", LOFF(ipadx), kInitial,
     nullptr},
    {KEZ_OPT_PAD, "-ipady", "iPadY", "Pad", "1", LOFF(ipady), kInitial,
     nullptr},
    {KEZ_OPT_BACKGROUND, "-nofocusselectbackground",
     "noFocusSelectBackground", "NoFocusSelectBackground", "#4a708b",
     LOFF(noFocusSelectBackground), 0, nullptr},
    {KEZ_OPT_COLOR, "-nofocusselectforeground", "noFocusSelectForeground",
     "NoFocusSelectForeground", "#ffffff", LOFF(noFocusSelectForeground), 0,
     nullptr},
    {KEZ_OPT_PAD, "-padx", "padX", "Pad", "1", LOFF(padx), kInitial, nullptr},
    {KEZ_OPT_PAD, "-pady", "padY", "Pad", "1", LOFF(pady), kInitial, nullptr},
    {KEZ_OPT_CUSTOM, "-position", "position", "Position", "right",
     LOFF(site), kInitial, &legendPositionOption},
    {KEZ_OPT_BITMASK, "-raised", "raised", "Raised", "no", LOFF(flags),
     kInitial, KEZ_OPT_MASK(KEZ_LEGEND_RAISED)},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat", LOFF(relief),
     kInitial, nullptr},
    {KEZ_OPT_INT_NNEG, "-rows", "rows", "rows", "0", LOFF(requestedRows),
     kInitial, nullptr},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "Background", "#4a708b", LOFF(selectBackground), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-selectborderwidth", "selectBorderWidth",
     "BorderWidth", "1", LOFF(selectBorderWidth), kInitial, nullptr},
    {KEZ_OPT_OBJ, "-selectcommand", "selectCommand", "SelectCommand",
     nullptr, LOFF(selectCommand), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Foreground",
     "#ffffff", LOFF(selectForeground), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Foreground",
     "#ffffff", LOFF(selectForeground), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_CUSTOM, "-selectmode", "selectMode", "SelectMode", "multiple",
     LOFF(selectMode), kInitial, &selectmodeOption},
    {KEZ_OPT_RELIEF, "-selectrelief", "selectRelief", "Relief", "flat",
     LOFF(selectRelief), kInitial, nullptr},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "1",
     LOFF(takeFocus), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-title", "title", "Title", nullptr, LOFF(title),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-titlecolor", "titleColor", "Foreground", "#000000",
     LOFF(titleStyle.color), 0, nullptr},
    {KEZ_OPT_FONT, "-titlefont", "titleFont", "Font",
     "{Sans Serif} 8 bold", LOFF(titleStyle.font), 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}};

#undef LOFF

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

inline Kez_Graph *GraphOf(Kez_Legend *legendPtr)
{
    return legendPtr->obj.graphPtr;
}

// An element without a label, or with an empty one, has no cell. Layout, drawing, PostScript and
// picking number the cells by skipping exactly these elements; if one of them used another test,
// its cell numbers would shift against the others and a click would name the wrong entry.
inline bool HasLabel(Kez_Element *elemPtr)
{
    return (elemPtr->label != nullptr) && (elemPtr->label[0] != '\0');
}

// Tells whether tkwin is the legend's own window or the graph's. The answer comes from the site,
// not from comparing windows, so code that changes tkwin must change the site along with it.
inline bool OwnWindow(Kez_Legend *legendPtr)
{
    return legendPtr->site == KEZ_LEGEND_WINDOW;
}

// The order of this list is the order of the cells, of ranges and of the exported names.
inline Kez_Chain *DisplayList(Kez_Graph *graphPtr)
{
    return graphPtr->elements.displayList;
}

// Lets the operations report "no entry" as an empty result instead of an error.
inline const char *ElementName(Kez_Element *elemPtr)
{
    return (elemPtr == nullptr) ? "" : elemPtr->obj.name;
}

// The ascent is the unit of an entry's geometry: the symbol is drawn this big and the label starts
// two ascents further in. It is 0 without a font; Kez_MapLegend then counts no entries, so nothing
// is drawn with that value.
int EntryAscent(Kez_Legend *legendPtr)
{
    if (legendPtr->entryStyle.font == nullptr) {
        return 0;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(legendPtr->entryStyle.font, &fm);
    return fm.ascent;
}

// Height of the title row, with the pad between it and the entries.
int TitleOffset(Kez_Legend *legendPtr)
{
    // A title 14 pixels high over a top pad of 1 moves the entries down by 15; without a title
    // they move by 0. Kez_MapLegend adds the same sum to the height of the box, so the two must
    // change together.
    return (legendPtr->titleHeight > 0)
               ? legendPtr->titleHeight + legendPtr->pady.side1
               : 0;
}

// The table is keyed by the element's address, so the test does not walk the selection chain.
bool IsSelected(Kez_Legend *legendPtr, Kez_Element *elemPtr)
{
    return Kez_FindHashEntry(&legendPtr->selectionTable, (char *)elemPtr) !=
           nullptr;
}

// Adds the element to both halves of the selection: the chain keeps the order in which elements
// were selected, and the table maps an element to its link in that chain. An element that is
// already selected keeps its place, so repeated calls neither duplicate nor reorder it.
void SelectEntry(Kez_Legend *legendPtr, Kez_Element *elemPtr)
{
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&legendPtr->selectionTable, (char *)elemPtr, &isNew);
    if (isNew) {
        Kez_ChainLink *linkPtr =
            Kez_Chain_Append(&legendPtr->selectionChain, elemPtr);
        Kez_SetHashValue(hPtr, linkPtr);
    }
}

// Uses the link stored in the table to take the element out of the chain without a search. Both
// halves must go together, since a link left in the chain would still count for "selection
// present" and for undoing a mark. An element that is not selected is left alone.
void DeselectEntry(Kez_Legend *legendPtr, Kez_Element *elemPtr)
{
    Kez_HashEntry *hPtr =
        Kez_FindHashEntry(&legendPtr->selectionTable, (char *)elemPtr);
    if (hPtr == nullptr) {
        return;
    }
    auto *linkPtr = static_cast<Kez_ChainLink *>(Kez_GetHashValue(hPtr));
    if (linkPtr != nullptr) {
        Kez_Chain_DeleteLink(&legendPtr->selectionChain, linkPtr);
    }
    Kez_DeleteHashEntry(&legendPtr->selectionTable, hPtr);
}

// The table has no call here that empties it in place, so it is deleted and set up again with the
// same key type. The chain is emptied with it; the anchor, the mark and the focus stay as they
// are.
void ClearSelection(Kez_Legend *legendPtr)
{
    Kez_DeleteHashTable(&legendPtr->selectionTable);
    Kez_InitHashTable(&legendPtr->selectionTable, KEZ_ONE_WORD_KEYS);
    Kez_Chain_Reset(&legendPtr->selectionChain);
}

// Applies the selection operation in progress (the mode bits) to one
// element.
void ApplySelectMode(Kez_Legend *legendPtr, Kez_Element *elemPtr)
{
    // The caller stores the mode in the flags before it calls this or SelectRange. With no mode
    // bit set the default branch changes nothing.
    switch (legendPtr->flags & KEZ_LEGEND_SELECT_MASK) {
    case KEZ_LEGEND_SELECT_CLEAR:
        DeselectEntry(legendPtr, elemPtr);
        break;
    case KEZ_LEGEND_SELECT_SET:
        SelectEntry(legendPtr, elemPtr);
        break;
    case KEZ_LEGEND_SELECT_TOGGLE:
        if (IsSelected(legendPtr, elemPtr)) {
            DeselectEntry(legendPtr, elemPtr);
        } else {
            SelectEntry(legendPtr, elemPtr);
        }
        break;
    default:
        break;
    }
}

// Applies the mode to every element of the display list from FIRST to
// LAST inclusive, in either direction; to FIRST alone when the two are the
// same or one of them is not displayed.
void SelectRange(Kez_Legend *legendPtr, Kez_Element *firstPtr,
                 Kez_Element *lastPtr)
{
    // A range needs both ends on the display list, because the walk below goes from link to link
    // and would otherwise have no start or never meet its end. In those cases the operation falls
    // back to the first element.
    if ((lastPtr == nullptr) || (firstPtr == lastPtr) ||
        (firstPtr->link == nullptr) || (lastPtr->link == nullptr)) {
        ApplySelectMode(legendPtr, firstPtr);
        return;
    }
    // With a, b, c and d displayed, a range from d to b finds d not before b, so it walks
    // backwards and applies the mode to d, c and b in that order. That order matters to
    // SelectionMarkOp, which relies on the first element entering the chain before the rest.
    bool forward = Kez_Chain_IsBefore(firstPtr->link, lastPtr->link) != 0;
    for (Kez_ChainLink *linkPtr = firstPtr->link; linkPtr != nullptr;
         linkPtr = forward ? Kez_Chain_NextLink(linkPtr)
                           : Kez_Chain_PrevLink(linkPtr)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(linkPtr));
        ApplySelectMode(legendPtr, elemPtr);
        // The test comes after the mode was applied, which makes the last element part of the
        // range. Elements between the ends take part whether or not they have a label.
        if (linkPtr == lastPtr->link) {
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Deferred work: -command, -selectcommand and the legend window's redraw
// ---------------------------------------------------------------------------

void DisplayProc(ClientData clientData);

// Evaluates SCRIPTOBJPTR at global level with the legend kept alive; an
// error becomes a background error, unless the script deleted the
// interpreter, which has no one left to tell.
void EvalLegendScript(Kez_Legend *legendPtr, Tcl_Obj *scriptObjPtr)
{
    // The interpreter is read before the script runs, because the script may destroy the graph
    // through which it is reached. The two Tcl_Preserve calls keep both records readable until the
    // releases below, and Kez_DestroyLegend frees the legend through Tcl_EventuallyFree to honour
    // them.
    Tcl_Interp *interp = GraphOf(legendPtr)->interp;
    Tcl_Preserve(legendPtr);
    Tcl_Preserve(interp);
    // The script may configure another -command or -selectcommand, which drops the option's
    // reference to this object while it is still being evaluated. The extra reference keeps it
    // until the evaluation is over.
    Tcl_IncrRefCount(scriptObjPtr);
    if (Tcl_EvalObjEx(interp, scriptObjPtr, TCL_EVAL_GLOBAL) != TCL_OK &&
        !Tcl_InterpDeleted(interp)) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
    Tcl_DecrRefCount(scriptObjPtr);
    Tcl_Release(interp);
    Tcl_Release(legendPtr);
}

// Runs at idle time, so several changes made in one go lead to one call of the script. The script
// is looked up now rather than when the call was scheduled, so a -command that was changed or
// removed meanwhile counts.
void LegendChangedProc(ClientData clientData)
{
    auto *legendPtr = static_cast<Kez_Legend *>(clientData);
    // The bit goes first, so that a change the script itself makes can schedule another call.
    // Cleared afterwards, it would hide that change.
    legendPtr->flags &= ~KEZ_LEGEND_CHANGE_PENDING;
    if (!legendPtr->obj.deleted && (legendPtr->command != nullptr)) {
        EvalLegendScript(legendPtr, legendPtr->command);
    }
}

// The counterpart of LegendChangedProc for changes of the selection, with its own pending bit, so
// that one of the two can be cancelled while the other still runs.
void SelectCmdProc(ClientData clientData)
{
    auto *legendPtr = static_cast<Kez_Legend *>(clientData);
    legendPtr->flags &= ~KEZ_LEGEND_SELECT_PENDING;
    if (!legendPtr->obj.deleted && (legendPtr->selectCommand != nullptr)) {
        EvalLegendScript(legendPtr, legendPtr->selectCommand);
    }
}

// The pending bit means exactly that an idle call is queued: it is set here with Tcl_DoWhenIdle
// and cleared when the call runs or is cancelled. Without a -command nothing is queued.
void ScheduleChanged(Kez_Legend *legendPtr)
{
    if (!legendPtr->obj.deleted && (legendPtr->command != nullptr) &&
        !(legendPtr->flags & KEZ_LEGEND_CHANGE_PENDING)) {
        legendPtr->flags |= KEZ_LEGEND_CHANGE_PENDING;
        Tcl_DoWhenIdle(LegendChangedProc, legendPtr);
    }
}

// Unlike ScheduleChanged this queues the call even when there is no -selectcommand; SelectCmdProc
// looks for one when it runs.
void ScheduleSelectCommand(Kez_Legend *legendPtr)
{
    if (!legendPtr->obj.deleted &&
        !(legendPtr->flags & KEZ_LEGEND_SELECT_PENDING)) {
        legendPtr->flags |= KEZ_LEGEND_SELECT_PENDING;
        Tcl_DoWhenIdle(SelectCmdProc, legendPtr);
    }
}

// The idle calls hold a bare pointer to the legend, so they must be gone before the record is
// freed. Kez_DestroyLegend sets the deleted mark beforehand, which keeps the scheduling procedures
// from queueing new ones after this.
void CancelPending(Kez_Legend *legendPtr)
{
    if (legendPtr->flags & KEZ_LEGEND_REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayProc, legendPtr);
    }
    if (legendPtr->flags & KEZ_LEGEND_CHANGE_PENDING) {
        Tcl_CancelIdleCall(LegendChangedProc, legendPtr);
    }
    if (legendPtr->flags & KEZ_LEGEND_SELECT_PENDING) {
        Tcl_CancelIdleCall(SelectCmdProc, legendPtr);
    }
    legendPtr->flags &= ~(KEZ_LEGEND_REDRAW_PENDING |
                          KEZ_LEGEND_CHANGE_PENDING |
                          KEZ_LEGEND_SELECT_PENDING);
}

/*
 * Schedules the graph's redraw.  A graph still being made (it has no
 * command yet) draws itself once it is made; a redraw scheduled now would
 * outlive a creation that fails.
 */
void RedrawGraph(Kez_Graph *graphPtr)
{
    if (graphPtr->cmdToken != nullptr) {
        Kez_EventuallyRedrawGraph(graphPtr);
    }
}

/*
 * Shows a change of the legend's look.  A legend in its own window redraws
 * itself; one drawn in the graph's window is redrawn with the graph, and
 * unless it is raised above the elements it lies in the graph's cached plot
 * image, which must then be drawn anew.
 */
void RedrawLegend(Kez_Legend *legendPtr)
{
    Kez_Graph *graphPtr = GraphOf(legendPtr);
    if (legendPtr->obj.deleted) {
        return;
    }
    // This branch does not call ScheduleChanged itself because Kez_Legend_EventuallyRedraw does
    // so; the branch for the graph's window has to do it on its own at the end.
    if (OwnWindow(legendPtr)) {
        Kez_Legend_EventuallyRedraw(graphPtr);
        return;
    }
    graphPtr->flags |= REDRAW_WORLD;
    if (!((legendPtr->site & KEZ_LEGEND_PLOTAREA_MASK) &&
          (legendPtr->flags & KEZ_LEGEND_RAISED))) {
        graphPtr->flags |= CACHE_DIRTY;
    }
    RedrawGraph(graphPtr);
    ScheduleChanged(legendPtr);
}

// ---------------------------------------------------------------------------
// The legend's own window
// ---------------------------------------------------------------------------

int SelectionProc(ClientData clientData, int offset, char *buffer,
                  int maxBytes);

// The command of a legend window: every graph operation, as long as the
// graph's window lives.
int LegendWindowCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv)
{
    auto *graphPtr = static_cast<Kez_Graph *>(clientData);
    if (graphPtr->tkwin == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't use legend window \"%s\": its graph is being destroyed",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    return Kez_GraphInstCmdProc(clientData, interp, objc, objv);
}

// The command went away (deleted, renamed to nothing): forget its token.
void LegendWindowCmdDeleteProc(ClientData clientData)
{
    auto *graphPtr = static_cast<Kez_Graph *>(clientData);
    // The command can go after the graph has already dropped its legend, hence the test.
    // Forgetting the token keeps DeleteWindowCommand from deleting a command that no longer
    // exists.
    if (graphPtr->legend != nullptr) {
        graphPtr->legend->windowCommand = nullptr;
    }
}

// The token is cleared before the command is deleted, because the deletion calls
// LegendWindowCmdDeleteProc, which reaches the same field. Whichever of the two starts, the
// command is deleted once.
void DeleteWindowCommand(Kez_Legend *legendPtr)
{
    Tcl_Command cmd = legendPtr->windowCommand;
    if (cmd != nullptr) {
        legendPtr->windowCommand = nullptr;
        Tcl_DeleteCommandFromToken(GraphOf(legendPtr)->interp, cmd);
    }
}

void LegendEventProc(ClientData clientData, XEvent *eventPtr);

/*
 * Gives up the legend's own window: the event handler goes first, so that
 * destroying the window reports nothing to the legend; then the instance
 * data, the command and the selection handler; the binding table moves back
 * to the graph's window.  DESTROY destroys the window as well.
 */
void ReleaseLegendWindow(Kez_Legend *legendPtr, bool destroy)
{
    Kez_Graph *graphPtr = GraphOf(legendPtr);
    // The window is remembered here because the tkwin field is turned back to the graph's window
    // below, while the old window is still needed for the final destroy. The site is not changed:
    // each caller must set it afterwards, or OwnWindow would take the graph's window for the
    // legend's own.
    Tk_Window tkwin = legendPtr->tkwin;

    Tk_DeleteEventHandler(tkwin, kLegendWindowEvents, LegendEventProc,
                          graphPtr);
    Tk_DeleteSelHandler(tkwin, XA_PRIMARY, XA_STRING);
    Kez_DeleteWindowInstanceData(tkwin);
    Kez_SetWindowInstanceData(tkwin, nullptr);
    DeleteWindowCommand(legendPtr);
    // DisplayProc has nothing to draw once the window is given up. The bit must go with the call,
    // or a later window of the legend would never get a redraw scheduled.
    if (legendPtr->flags & KEZ_LEGEND_REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayProc, legendPtr);
        legendPtr->flags &= ~KEZ_LEGEND_REDRAW_PENDING;
    }
    // With the event handler removed no FocusOut will arrive to clear this bit, and selected
    // entries would keep the colours of a focused legend.
    legendPtr->flags &= ~KEZ_LEGEND_FOCUS;
    // This is null when the graph's window is already destroyed, and the binding table is then
    // moved to no window.
    legendPtr->tkwin = graphPtr->tkwin;
    Kez_MoveBindingTable(legendPtr->bindTable, graphPtr->tkwin);
    if (destroy) {
        Tk_DestroyWindow(tkwin);
    }
}

// The client data is the graph, not the legend, so that an event arriving after the legend was
// destroyed finds a null pointer here instead of a freed record.
void LegendEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *graphPtr = static_cast<Kez_Graph *>(clientData);
    Kez_Legend *legendPtr = graphPtr->legend;
    if (legendPtr == nullptr) {
        return;
    }
    switch (eventPtr->type) {
    case Expose:
        // The X server numbers the Expose events of one series down to 0. Waiting for the last one
        // gives a single redraw for the series.
        if (eventPtr->xexpose.count == 0) {
            Kez_Legend_EventuallyRedraw(graphPtr);
        }
        break;
    case ConfigureNotify:
        Kez_Legend_EventuallyRedraw(graphPtr);
        break;
    case FocusIn:
    case FocusOut:
        // NotifyInferior means that the focus moved between the window and one of its children, so
        // the legend as a whole has neither gained nor lost it. The bit chooses between the two
        // pairs of selection colours in DrawEntry, hence the redraw.
        if (eventPtr->xfocus.detail != NotifyInferior) {
            if (eventPtr->type == FocusIn) {
                legendPtr->flags |= KEZ_LEGEND_FOCUS;
            } else {
                legendPtr->flags &= ~KEZ_LEGEND_FOCUS;
            }
            Kez_Legend_EventuallyRedraw(graphPtr);
        }
        break;
    case DestroyNotify:
        // The window is already being destroyed by someone else, so it is released without a
        // second destroy. This must come before the site changes, because OwnWindow reads the
        // site.
        if (OwnWindow(legendPtr)) {
            ReleaseLegendWindow(legendPtr, false);
        }
        // A pending -selectcommand still reports the selection's change.
        if (legendPtr->flags & KEZ_LEGEND_CHANGE_PENDING) {
            Tcl_CancelIdleCall(LegendChangedProc, legendPtr);
            legendPtr->flags &= ~KEZ_LEGEND_CHANGE_PENDING;
        }
        // Losing its window does not delete the legend. It falls back to the right margin but
        // hidden, so it does not suddenly appear in the graph; the graph is laid out anew for the
        // changed site.
        legendPtr->site = KEZ_LEGEND_RIGHT;
        legendPtr->flags |= KEZ_LEGEND_HIDDEN;
        graphPtr->flags |= RESET_WORLD | CACHE_DIRTY;
        RedrawGraph(graphPtr);
        break;
    default:
        break;
    }
}

// Climbs from the window through its parents and counts the window itself as inside.
// CreateLegendWindow uses it to refuse a new window that would vanish together with the old one.
bool IsInside(Tk_Window tkwin, Tk_Window ancestor)
{
    for (Tk_Window w = tkwin; w != nullptr; w = Tk_Parent(w)) {
        if (w == ancestor) {
            return true;
        }
        if (Tk_IsTopLevel(w)) {
            break;
        }
    }
    return false;
}

// Makes the window PATHNAME the legend's own window.  On failure the
// previous site and window stay.
int CreateLegendWindow(Tcl_Interp *interp, Kez_Legend *legendPtr,
                       const char *pathName)
{
    Kez_Graph *graphPtr = GraphOf(legendPtr);

    // Asking for the path the legend already has must succeed, as happens when a saved
    // configuration is applied again. Without this test Tk would refuse the path because a window
    // of that name exists.
    if (OwnWindow(legendPtr) &&
        (strcmp(Tk_PathName(legendPtr->tkwin), pathName) == 0)) {
        return TCL_OK;                  // Already there.
    }
    // The new window is made before the old one is given up, so a bad path leaves the legend where
    // it was.
    Tk_Window tkwin =
        Tk_CreateWindowFromPath(interp, graphPtr->tkwin, pathName, nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // Destroying the old window would take a window inside it along.
    if (OwnWindow(legendPtr) && IsInside(tkwin, legendPtr->tkwin)) {
        Tk_DestroyWindow(tkwin);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't put the legend in \"%s\": it lies inside the legend's "
            "window \"%s\"", pathName, Tk_PathName(legendPtr->tkwin)));
        return TCL_ERROR;
    }
    // Releasing also moves the binding table back to the graph's window and takes the old command
    // away; the lines below then attach everything to the new window.
    if (OwnWindow(legendPtr)) {
        ReleaseLegendWindow(legendPtr, true);
    }
    // From here on the window carries what ReleaseLegendWindow takes off again: instance data,
    // event handler, selection handler, binding table and command. Something added here needs its
    // counterpart there.
    Kez_SetWindowInstanceData(tkwin, legendPtr);
    Tk_CreateEventHandler(tkwin, kLegendWindowEvents, LegendEventProc,
                          graphPtr);
    // The selection is claimed for the legend's current window: let it
    // answer requests too.
    Tk_CreateSelHandler(tkwin, XA_PRIMARY, XA_STRING, SelectionProc,
                        legendPtr, XA_STRING);
    Kez_MoveBindingTable(legendPtr->bindTable, tkwin);
    legendPtr->windowCommand =
        Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), LegendWindowCmdProc,
                             graphPtr, LegendWindowCmdDeleteProc);
    // The window and the site are set before the redraw is asked for, since
    // Kez_Legend_EventuallyRedraw schedules DisplayProc only for a legend that OwnWindow accepts.
    legendPtr->tkwin = tkwin;
    legendPtr->site = KEZ_LEGEND_WINDOW;
    Kez_Legend_EventuallyRedraw(graphPtr);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Custom options
// ---------------------------------------------------------------------------

bool WordPrefix(const char *string, int length, const char *word)
{
    // Compares as many bytes as the user typed, so "l" or "le" means "left", while "leftover"
    // fails where the word ends. A length of 0 would match every word; the caller deals with the
    // empty string first.
    return strncmp(string, word, (size_t)length) == 0;
}

/*
 * True once the graph's window is destroyed.  Callers that run scripts
 * hold the window (Tcl_Preserve), so its record can still be read.
 */
bool GraphWindowGone(Kez_Graph *graphPtr)
{
    return (graphPtr->tkwin == nullptr) ||
           (reinterpret_cast<Tk_FakeWin *>(graphPtr->tkwin)->flags &
            TK_ALREADY_DEAD);
}

int ParseScreenPosition(Tcl_Interp *interp, Kez_Legend *legendPtr,
                        const char *string)
{
    // Work on a copy: the caller's value is never written.
    std::string copy(string);
    // The caller has seen the leading "@", so a comma is found at index 1 or later. For "@10,20"
    // it is at 3: the first part is substr(1, 2), "10", and the second starts at 4, "20".
    size_t comma = copy.find(',');
    if (comma == std::string::npos) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad screen position \"%s\": should be @x,y", string));
        return TCL_ERROR;
    }
    int values[2];
    const std::string parts[2] = {copy.substr(1, comma - 1),
                                  copy.substr(comma + 1)};
    for (int i = 0; i < 2; i++) {
        // Each part is evaluated as an expression, not just read as a number, so it can run
        // commands. That is why the graph's window is checked after each one, before the result is
        // even looked at.
        Tcl_Obj *objPtr = Tcl_NewStringObj(parts[i].c_str(), -1);
        Tcl_IncrRefCount(objPtr);
        int result = Kez_ExprIntFromObj(interp, objPtr, &values[i]);
        Tcl_DecrRefCount(objPtr);
        if (GraphWindowGone(GraphOf(legendPtr))) {
            // The expression destroyed the graph: there is nothing left to
            // place, and the rest of the configuration runs down quietly.
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        if (result != TCL_OK) {
            return TCL_ERROR;
        }
        // The fields are shorts and -32767 means "not given".
        if ((values[i] <= KEZ_UNSET_POSITION) || (values[i] > SHRT_MAX)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad screen position \"%s\": coordinates must be %d to %d",
                string, KEZ_UNSET_POSITION + 1, SHRT_MAX));
            return TCL_ERROR;
        }
    }
    // The fields are written only after both parts were accepted, so a bad second coordinate does
    // not leave half of a new position. Negative values are kept as given; SetLegendOrigin turns
    // them into distances from the right or bottom edge.
    legendPtr->requestedX = (short)values[0];
    legendPtr->requestedY = (short)values[1];
    return TCL_OK;
}

// Works out the new site first and stores it last, so every failing branch leaves the old site.
// The words may be shortened, and an empty value means the right margin. Since "@" runs
// expressions and "." creates a window, both branches check whether the graph's window is still
// alive.
int PositionParseProc(ClientData, Tcl_Interp *interp, Tk_Window,
                      Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *legendPtr = reinterpret_cast<Kez_Legend *>(record);
    Kez_Graph *graphPtr = GraphOf(legendPtr);
    int *sitePtr = reinterpret_cast<int *>(record + offset);
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    char c = string[0];
    int site;

    if (c == '\0') {
        site = KEZ_LEGEND_RIGHT;
    } else if ((c == 'r') && WordPrefix(string, length, "right")) {
        site = KEZ_LEGEND_RIGHT;
    } else if ((c == 'l') && WordPrefix(string, length, "left")) {
        site = KEZ_LEGEND_LEFT;
    } else if ((c == 't') && WordPrefix(string, length, "top")) {
        site = KEZ_LEGEND_TOP;
    } else if ((c == 'b') && WordPrefix(string, length, "bottom")) {
        site = KEZ_LEGEND_BOTTOM;
    } else if ((c == 'p') && WordPrefix(string, length, "plotarea")) {
        site = KEZ_LEGEND_PLOT;
    } else if (c == '@') {
        if (ParseScreenPosition(interp, legendPtr, string) != TCL_OK) {
            return TCL_ERROR;
        }
        // ParseScreenPosition reports success when the expression destroyed the graph's window.
        // The site stays as it was and no redraw is asked for.
        if (GraphWindowGone(graphPtr)) {
            return TCL_OK;
        }
        site = KEZ_LEGEND_XY;
    } else if (c == '.') {
        if (GraphWindowGone(graphPtr)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't make legend window \"%s\": the graph is being "
                "destroyed", string));
            return TCL_ERROR;
        }
        if (CreateLegendWindow(interp, legendPtr, string) != TCL_OK) {
            return TCL_ERROR;
        }
        site = KEZ_LEGEND_WINDOW;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad position \"%s\": should be  left, right, top, bottom, "
            "plotarea, windowName or @x,y", string));
        return TCL_ERROR;
    }
    // A legend leaving its own window gives it up: drawing into the graph
    // needs the graph's window again.
    if ((site != KEZ_LEGEND_WINDOW) && OwnWindow(legendPtr)) {
        ReleaseLegendWindow(legendPtr, true);
    }
    *sitePtr = site;
    // The site decides which margin has to make room for the legend, so the change needs a new
    // layout and not just a redraw.
    graphPtr->flags |= RESET_WORLD | CACHE_DIRTY;
    RedrawGraph(graphPtr);
    return TCL_OK;
}

// A screen position is printed from the requested numbers, so "@-5,10" comes back as it was given
// and not as the place it worked out to.
Tcl_Obj *PositionPrintProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                           int offset, int)
{
    auto *legendPtr = reinterpret_cast<Kez_Legend *>(record);
    int site = *reinterpret_cast<int *>(record + offset);
    switch (site) {
    case KEZ_LEGEND_RIGHT:
        return Tcl_NewStringObj("right", -1);
    case KEZ_LEGEND_LEFT:
        return Tcl_NewStringObj("left", -1);
    case KEZ_LEGEND_BOTTOM:
        return Tcl_NewStringObj("bottom", -1);
    case KEZ_LEGEND_TOP:
        return Tcl_NewStringObj("top", -1);
    case KEZ_LEGEND_PLOT:
        return Tcl_NewStringObj("plotarea", -1);
    case KEZ_LEGEND_XY:
        return Tcl_ObjPrintf("@%d,%d", legendPtr->requestedX,
                             legendPtr->requestedY);
    case KEZ_LEGEND_WINDOW:
        return Tcl_NewStringObj(Tk_PathName(legendPtr->tkwin), -1);
    default:
        return Tcl_NewStringObj("unknown legend position", -1);
    }
}

// Accepts "active" as another word for "single"; the print procedure gives back "single" for both.
// These words must be written in full, unlike those of -position. A bad value leaves the field
// unchanged.
int SelectmodeParseProc(ClientData, Tcl_Interp *interp, Tk_Window,
                        Tcl_Obj *objPtr, char *record, int offset, int)
{
    int *modePtr = reinterpret_cast<int *>(record + offset);
    const char *string = Tcl_GetString(objPtr);
    if ((strcmp(string, "single") == 0) || (strcmp(string, "active") == 0)) {
        *modePtr = KEZ_LEGEND_SELECT_MODE_SINGLE;
    } else if (strcmp(string, "multiple") == 0) {
        *modePtr = KEZ_LEGEND_SELECT_MODE_MULTIPLE;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad select mode \"%s\": should be single or multiple", string));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *SelectmodePrintProc(ClientData, Tcl_Interp *, Tk_Window,
                             char *record, int offset, int)
{
    switch (*reinterpret_cast<int *>(record + offset)) {
    case KEZ_LEGEND_SELECT_MODE_SINGLE:
        return Tcl_NewStringObj("single", -1);
    case KEZ_LEGEND_SELECT_MODE_MULTIPLE:
        return Tcl_NewStringObj("multiple", -1);
    default:
        return Tcl_NewStringObj("unknown scroll mode", -1);
    }
}

// ---------------------------------------------------------------------------
// Layout and picking
// ---------------------------------------------------------------------------

// Computes the origin (x, y) of the legend box from its site and anchor.
void SetLegendOrigin(Kez_Legend *legendPtr)
{
    // First finds the room the site offers, as a corner (bx, by) and a size, then places the box
    // in it by the anchor. With right 300, an axes offset of 20 and a margin 100 wide, the room
    // starts at 320 and is 80 wide; a box 60 wide anchored "n" moves by (80 - 60) / 2 = 10 to 330,
    // and a left pad of 1 makes x 331.
    Kez_Graph *graphPtr = GraphOf(legendPtr);
    int bx = 0, by = 0, availW = 0, availH = 0;

    switch (legendPtr->site) {
    case KEZ_LEGEND_RIGHT: {
        Kez_Margin *m = graphPtr->rightMargin;
        bx = graphPtr->right + m->axesOffset;
        by = graphPtr->top;
        availW = m->width - m->axesOffset;
        availH = graphPtr->bottom - graphPtr->top;
        break;
    }
    case KEZ_LEGEND_LEFT: {
        Kez_Margin *m = graphPtr->leftMargin;
        bx = graphPtr->inset;
        by = graphPtr->top;
        availW = m->width - m->axesOffset;
        availH = graphPtr->bottom - graphPtr->top;
        break;
    }
    case KEZ_LEGEND_BOTTOM: {
        Kez_Margin *m = graphPtr->bottomMargin;
        bx = graphPtr->left;
        by = graphPtr->bottom + m->axesOffset;
        availW = graphPtr->right - graphPtr->left;
        availH = m->height - m->axesOffset;
        break;
    }
    case KEZ_LEGEND_TOP: {
        Kez_Margin *m = graphPtr->topMargin;
        bx = graphPtr->left;
        availW = graphPtr->right - graphPtr->left;
        availH = m->height - m->axesOffset;
        by = graphPtr->inset;
        // The graph's title takes the top of this margin, so the legend starts below it and has
        // that much less height to be anchored in.
        if (graphPtr->title != nullptr) {
            by += graphPtr->titleHeight;
            availH -= graphPtr->titleHeight;
        }
        break;
    }
    case KEZ_LEGEND_PLOT:
        bx = graphPtr->left;
        by = graphPtr->top;
        availW = graphPtr->right - graphPtr->left;
        availH = graphPtr->bottom - graphPtr->top;
        break;
    case KEZ_LEGEND_XY:
        bx = legendPtr->requestedX;
        by = legendPtr->requestedY;
        // A negative coordinate counts from the far edge: -50 in a graph 400 wide becomes 350. The
        // size of the legend is not part of this, so -50 places the left edge of the box, not its
        // right one.
        if (bx < 0) {
            bx += graphPtr->width;
        }
        if (by < 0) {
            by += graphPtr->height;
        }
        // The room is made exactly as large as the box, so the anchor has no slack to share out
        // and the given point is the corner for any anchor.
        availW = legendPtr->width;
        availH = legendPtr->height;
        break;
    case KEZ_LEGEND_WINDOW:
    default:
        // In its own window the box starts at the window's corner. The return skips the pads added
        // at the end for the other sites; the entries are still set in by the pad when they are
        // drawn.
        legendPtr->anchor = TK_ANCHOR_NW;
        legendPtr->x = legendPtr->y = 0;
        return;
    }

    int w = legendPtr->width, h = legendPtr->height;
    int dx = 0, dy = 0;                 // 2: all the room, 1: half of it.
    switch (legendPtr->anchor) {
    case TK_ANCHOR_N: dx = 1; break;
    case TK_ANCHOR_NE: dx = 2; break;
    case TK_ANCHOR_E: dx = 2; dy = 1; break;
    case TK_ANCHOR_SE: dx = 2; dy = 2; break;
    case TK_ANCHOR_S: dx = 1; dy = 2; break;
    case TK_ANCHOR_SW: dy = 2; break;
    case TK_ANCHOR_W: dy = 1; break;
    case TK_ANCHOR_CENTER: dx = 1; dy = 1; break;
    case TK_ANCHOR_NW:
    default: break;
    }
    // A box larger than the room is not moved. It starts at the room's left edge and runs over the
    // right one, rather than getting a negative shift.
    if (w < availW) {
        bx += (dx == 2) ? (availW - w) : (dx == 1) ? (availW - w) / 2 : 0;
    }
    if (h < availH) {
        by += (dy == 2) ? (availH - h) : (dy == 1) ? (availH - h) / 2 : 0;
    }
    // The stored origin lies behind the outer pad. Drawing and picking start from this point, and
    // the PostScript output takes the two pads off the size because of it.
    legendPtr->x = bx + legendPtr->padx.side1;
    legendPtr->y = by + legendPtr->pady.side1;
}

// The k-th (from 0) labelled element of the display list, or NULL.
Kez_Element *NthEntry(Kez_Graph *graphPtr, int k)
{
    // The counter goes down only for labelled elements, because the right side of && is not
    // evaluated for the others. With a, an unlabelled b and c, k = 1 gives c. The result is null
    // when k is past the last entry.
    for (Kez_ChainLink *linkPtr = Kez_Chain_FirstLink(DisplayList(graphPtr));
         linkPtr != nullptr; linkPtr = Kez_Chain_NextLink(linkPtr)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(linkPtr));
        if (HasLabel(elemPtr) && (k-- == 0)) {
            return elemPtr;
        }
    }
    return nullptr;
}

// The pick procedure of the legend's binding table: the entry under the
// point of the legend's window, or NULL.
ClientData PickEntryProc(ClientData clientData, int x, int y,
                         ClientData *contextPtr)
{
    auto *graphPtr = static_cast<Kez_Graph *>(clientData);
    Kez_Legend *legendPtr = graphPtr->legend;
    (void)contextPtr;                   // Left as the table passed it.

    // A hidden or empty legend has no entry under any point. The size tests also guard the
    // divisions below, since Kez_MapLegend leaves the cell size at 0 when there is nothing to
    // show.
    if ((legendPtr == nullptr) || (legendPtr->flags & KEZ_LEGEND_HIDDEN) ||
        (legendPtr->entryCount == 0) || (legendPtr->entryWidth <= 0) ||
        (legendPtr->entryHeight <= 0)) {
        return nullptr;
    }
    int bw = legendPtr->borderWidth;
    int w = legendPtr->width - 2 * bw - legendPtr->padx.side1 -
            legendPtr->padx.side2;
    int h = legendPtr->height - 2 * bw - legendPtr->pady.side1 -
            legendPtr->pady.side2;
    // Turns the point into one relative to the first cell, taking off the same border, pad and
    // title that Kez_DrawLegend puts before it. A change of one of these offsets has to be made in
    // both places.
    x -= legendPtr->x + bw + legendPtr->padx.side1;
    y -= legendPtr->y + bw + legendPtr->pady.side1 + TitleOffset(legendPtr);
    // The test for negative values must come before the divisions, which round towards zero: -5 /
    // 17 is 0 and would name the first row for a point above the entries.
    if ((x < 0) || (x >= w) || (y < 0) || (y >= h)) {
        return nullptr;
    }
    int row = y / legendPtr->entryHeight;
    int column = x / legendPtr->entryWidth;
    if ((row >= legendPtr->rows) || (column >= legendPtr->columns)) {
        return nullptr;
    }
    // Cells are numbered down the columns, as Kez_MapLegend hands them out. With 3 rows and cells
    // of 71 by 17, the point (80, 20) is row 1 of column 1, so k = 1 * 3 + 1 = 4, the fifth entry.
    int k = column * legendPtr->rows + row;
    // The last column may be partly filled: 5 entries in 3 rows and 2 columns leave cell 5 empty,
    // and a click there picks nothing.
    if (k >= legendPtr->entryCount) {
        return nullptr;
    }
    return NthEntry(graphPtr, k);
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void SetLabelColor(Kez_TextStyle *stylePtr, XColor *colorPtr)
{
    // The style's colour is borrowed for one entry at a time and the GC is marked stale only when
    // the colour differs, so a run of entries in one colour does not ask for a new GC each time.
    // The last colour stays in the style, so code that draws labels must set it first.
    if (stylePtr->color != colorPtr) {
        stylePtr->color = colorPtr;
        stylePtr->flags |= KEZ_TS_UPDATE_GC;
    }
}

/*
 * The off-screen image the legend is drawn into: only the part of the box
 * that falls inside the drawable, so that a huge legend never asks the X
 * server for a huge pixmap.  (px, py) is where the pixmap's corner lands in
 * the drawable, (dx, dy) the point of the legend box it shows.
 */
struct LegendCanvas {
    // Created and freed by Kez_DrawLegend; the procedures that get the canvas draw into it but do
    // not own it.
    Pixmap pixmap;
    // The size of the visible part, at least 1 by 1, since Kez_DrawLegend returns early for
    // anything smaller.
    int width, height;
    int px, py;
    int dx, dy;
};

// Fills a cell with BG whose pattern origin is moved to match the window.
void FillCell(Kez_Legend *legendPtr, const LegendCanvas &canvas, Kez_Bg bg,
              int x, int y, int borderWidth, int relief)
{
    // A background option may be unset, and the cell then shows what is already in the pixmap.
    if (bg == nullptr) {
        return;
    }
    int ox, oy;
    Kez_Bg_GetOrigin(bg, &ox, &oy);
    Kez_Bg_SetOrigin(legendPtr->tkwin, bg, ox - canvas.px, oy - canvas.py);
    Kez_Bg_FillRectangle(legendPtr->tkwin, canvas.pixmap, bg, x, y,
                         legendPtr->entryWidth, legendPtr->entryHeight,
                         borderWidth, relief);
    // The same background serves other cells and other drawing, so the origin changed for this
    // fill is put back at once.
    Kez_Bg_SetOrigin(legendPtr->tkwin, bg, ox, oy);
}

// The background under the legend box.
void DrawLegendBackground(Kez_Legend *legendPtr, const LegendCanvas &canvas)
{
    Kez_Graph *graphPtr = GraphOf(legendPtr);
    Display *display = Tk_Display(legendPtr->tkwin);
    int w = canvas.width, h = canvas.height;

    // The choice goes from the legend's own background, to what lies beneath it in the plot area,
    // to the graph's normal background for the other sites.
    if (legendPtr->background != nullptr) {
        Kez_Bg_FillRectangle(legendPtr->tkwin, canvas.pixmap,
                             legendPtr->background, 0, 0, w, h, 0,
                             TK_RELIEF_FLAT);
        return;
    }
    if (legendPtr->site & KEZ_LEGEND_PLOTAREA_MASK) {
        // Copying the cached plot image makes a legend without a background look transparent: the
        // elements beneath it show through. The source point is the canvas corner in the drawable,
        // so the copied part lies exactly under the box. Without a cache the plain plot background
        // has to do.
        if (graphPtr->cache != None) {
            XCopyArea(display, graphPtr->cache, canvas.pixmap,
                      graphPtr->drawGC, canvas.px, canvas.py, (unsigned)w,
                      (unsigned)h, 0, 0);
        } else if (graphPtr->plotBg != nullptr) {
            Kez_Bg_FillRectangle(legendPtr->tkwin, canvas.pixmap,
                                 graphPtr->plotBg, 0, 0, w, h, 0,
                                 TK_RELIEF_FLAT);
        }
        return;
    }
    Kez_Bg bg = graphPtr->normalBg;
    if (bg == nullptr) {
        return;
    }
    int ox, oy;
    Kez_Bg_GetOrigin(bg, &ox, &oy);
    Kez_Bg_SetOrigin(legendPtr->tkwin, bg, ox + canvas.px, oy + canvas.py);
    Kez_Bg_FillRectangle(legendPtr->tkwin, canvas.pixmap, bg, 0, 0, w, h, 0,
                         TK_RELIEF_FLAT);
    Kez_Bg_SetOrigin(legendPtr->tkwin, bg, ox, oy);
}

// Draws one cell in layers: background, symbol, label and then the focus outline. The coordinates
// are those of the pixmap and may be negative for a cell cut off at the left or top. Being active
// wins over being selected, and being selected wins over the element's own relief.
void DrawEntry(Kez_Legend *legendPtr, const LegendCanvas &canvas,
               Kez_Element *elemPtr, int x, int y, int ascent)
{
    Pixmap pixmap = canvas.pixmap;
    Kez_Graph *graphPtr = GraphOf(legendPtr);
    Display *display = Tk_Display(legendPtr->tkwin);
    int b = legendPtr->entryBorderWidth;
    // Stays null for an active entry even when it is selected, so the focus outline then keeps its
    // configured colour.
    XColor *selectFg = nullptr;

    if (elemPtr == legendPtr->activeEntry) {
        FillCell(legendPtr, canvas, legendPtr->activeBackground, x, y, b,
                 legendPtr->activeRelief);
        SetLabelColor(&legendPtr->entryStyle, legendPtr->activeForeground);
    } else if (IsSelected(legendPtr, elemPtr)) {
        bool focus = (legendPtr->flags & KEZ_LEGEND_FOCUS) != 0;
        selectFg = focus ? legendPtr->selectForeground
                         : legendPtr->noFocusSelectForeground;
        Kez_Bg selectBg = focus ? legendPtr->selectBackground
                                : legendPtr->noFocusSelectBackground;
        FillCell(legendPtr, canvas, selectBg, x, y,
                 legendPtr->selectBorderWidth, legendPtr->selectRelief);
        SetLabelColor(&legendPtr->entryStyle, selectFg);
    } else {
        SetLabelColor(&legendPtr->entryStyle, legendPtr->foreground);
        if (elemPtr->legendRelief != TK_RELIEF_FLAT) {
            FillCell(legendPtr, canvas, graphPtr->normalBg, x, y, b,
                     elemPtr->legendRelief);
        }
    }
    if ((elemPtr->procsPtr != nullptr) &&
        (elemPtr->procsPtr->drawSymbolProc != nullptr)) {
        // The symbol is centred in the room before the label. With an ascent of 9 and a border of
        // 2 its centre lies 9 + 2 + 3 = 14 pixels into the cell, and the label starts at 2 + 18 +
        // 1 + 4 = 25 with an inner pad of 1.
        elemPtr->procsPtr->drawSymbolProc(
            graphPtr, pixmap, elemPtr, x + ascent + b + 3,
            y + b + ascent / 2 + 1 + legendPtr->ipady.side1, ascent);
    }
    Kez_Ts_DrawText(legendPtr->tkwin, pixmap, elemPtr->label, -1,
                    &legendPtr->entryStyle,
                    x + b + 2 * ascent + legendPtr->ipadx.side1 + 4,
                    y + b + legendPtr->ipady.side1);
    if ((elemPtr == legendPtr->focusEntry) && (legendPtr->focusGC != nullptr)) {
        // On a selected entry the outline takes the colour of the selected text, so that it stands
        // out from the selection's background. The GC is kept between redraws, so its configured
        // colour is put back after the rectangle.
        if (selectFg != nullptr) {
            XSetForeground(display, legendPtr->focusGC, selectFg->pixel);
        }
        // X draws an outline one pixel wider and higher than the size it is given. In a cell 71
        // wide, starting at 1 with a width of 68 covers pixels 1 to 69 and leaves one pixel free
        // on either side.
        XDrawRectangle(display, pixmap, legendPtr->focusGC, x + 1, y + 1,
                       (unsigned)(legendPtr->entryWidth - 3),
                       (unsigned)(legendPtr->entryHeight - 3));
        if ((selectFg != nullptr) && (legendPtr->focusColor != nullptr)) {
            XSetForeground(display, legendPtr->focusGC,
                           legendPtr->focusColor->pixel);
        }
    }
}

// Redraws a legend in its own window, at idle time.
void DisplayProc(ClientData clientData)
{
    auto *legendPtr = static_cast<Kez_Legend *>(clientData);
    Kez_Graph *graphPtr = GraphOf(legendPtr);

    // The bit is cleared before any return, so the next change can schedule a redraw even if this
    // one finds nothing to draw.
    legendPtr->flags &= ~KEZ_LEGEND_REDRAW_PENDING;
    // Between scheduling and this call the graph's window may have gone, or the legend may have
    // moved back into the graph, which then draws it.
    if (legendPtr->obj.deleted || (graphPtr->tkwin == nullptr) ||
        !OwnWindow(legendPtr)) {
        return;
    }
    Tk_Window tkwin = legendPtr->tkwin;
    // The user or a geometry manager may give the window another size than the legend asked for.
    // The grid is then laid out for the size the window really has before it is drawn.
    if ((Tk_Width(tkwin) != legendPtr->width) ||
        (Tk_Height(tkwin) != legendPtr->height)) {
        Kez_MapLegend(graphPtr, Tk_Width(tkwin), Tk_Height(tkwin));
    }
    // An unmapped window cannot show anything, and the Expose event that follows its mapping
    // schedules another redraw.
    if (Tk_IsMapped(tkwin)) {
        Kez_DrawLegend(graphPtr, Tk_WindowId(tkwin));
    }
}

// ---------------------------------------------------------------------------
// PRIMARY selection
// ---------------------------------------------------------------------------

// The names of the selected elements in display-list order, each followed
// by a newline.
std::string SelectionText(Kez_Legend *legendPtr)
{
    std::string text;
    // Walking the display list instead of the selection chain gives the names in the order the
    // user sees them, whatever the order of selecting. Selected elements that are not displayed
    // are left out.
    for (Kez_ChainLink *linkPtr =
             Kez_Chain_FirstLink(DisplayList(GraphOf(legendPtr)));
         linkPtr != nullptr; linkPtr = Kez_Chain_NextLink(linkPtr)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(linkPtr));
        if (IsSelected(legendPtr, elemPtr)) {
            text += elemPtr->obj.name;
            text += '\n';
        }
    }
    return text;
}

// Hands out the selection in pieces, as Tk asks for them with a growing offset. A result of -1
// refuses the request. A text of 10 bytes asked for 4 at a time is given as 4, 4 and 2 bytes, and
// the short piece tells Tk that it was the last.
int SelectionProc(ClientData clientData, int offset, char *buffer,
                  int maxBytes)
{
    auto *legendPtr = static_cast<Kez_Legend *>(clientData);
    if (legendPtr->obj.deleted ||
        !(legendPtr->flags & KEZ_LEGEND_EXPORT_SELECTION)) {
        return -1;
    }
    std::string text = SelectionText(legendPtr);
    if ((offset < 0) || (maxBytes < 0)) {
        return -1;
    }
    size_t length = text.size();
    // Also covers an empty selection, where the length is 0. An empty answer is a valid one,
    // unlike the -1 above.
    if ((size_t)offset >= length) {
        buffer[0] = '\0';
        return 0;
    }
    size_t count = length - (size_t)offset;
    if (count > (size_t)maxBytes) {
        count = (size_t)maxBytes;
    }
    // The null byte after the piece is not part of maxBytes; Tk provides a buffer with one byte
    // more for it.
    memcpy(buffer, text.data() + offset, count);
    buffer[count] = '\0';
    return (int)count;
}

// Another client, or another window of this application, now owns PRIMARY, so the highlighted
// entries no longer match it and are cleared. A legend that does not export its selection keeps
// it. The claiming bit is set by SelectionSetOp around its own claim.
void LostSelectionProc(ClientData clientData)
{
    auto *legendPtr = static_cast<Kez_Legend *>(clientData);
    if (legendPtr->obj.deleted ||
        (legendPtr->flags & kClaimingSelection) ||
        !(legendPtr->flags & KEZ_LEGEND_EXPORT_SELECTION)) {
        return;
    }
    ClearSelection(legendPtr);
    RedrawLegend(legendPtr);
    ScheduleSelectCommand(legendPtr);
}

// ---------------------------------------------------------------------------
// Legend indices
// ---------------------------------------------------------------------------

Kez_Element *RelativeEntry(Kez_Legend *legendPtr, bool forward, int dRow,
                           int dColumn)
{
    Kez_Element *focusPtr = legendPtr->focusEntry;
    if ((focusPtr == nullptr) || (focusPtr->link == nullptr)) {
        return nullptr;
    }
    int row = focusPtr->legendRow + dRow;
    int column = focusPtr->legendColumn + dColumn;
    // Entries are numbered down the columns, so a cell further down or to the right lies later in
    // the display list, and one further up or to the left lies earlier. Searching in one direction
    // is therefore enough.
    for (Kez_ChainLink *linkPtr = focusPtr->link; linkPtr != nullptr;
         linkPtr = forward ? Kez_Chain_NextLink(linkPtr)
                           : Kez_Chain_PrevLink(linkPtr)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(linkPtr));
        if (HasLabel(elemPtr) && (elemPtr->legendRow == row) &&
            (elemPtr->legendColumn == column)) {
            return elemPtr;
        }
    }
    return nullptr;
}

// The first or last element of the list may have no label, so the search goes inwards until it
// meets one that has. The result is null when no element has a label.
Kez_Element *EndEntry(Kez_Graph *graphPtr, bool first)
{
    Kez_Chain *chainPtr = DisplayList(graphPtr);
    for (Kez_ChainLink *linkPtr = first ? Kez_Chain_FirstLink(chainPtr)
                                        : Kez_Chain_LastLink(chainPtr);
         linkPtr != nullptr; linkPtr = first ? Kez_Chain_NextLink(linkPtr)
                                             : Kez_Chain_PrevLink(linkPtr)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(linkPtr));
        if (HasLabel(elemPtr)) {
            return elemPtr;
        }
    }
    return nullptr;
}

// Resolves a legend index to an entry (NULL: the index names none).
int GetElementFromObj(Tcl_Interp *interp, Kez_Graph *graphPtr, Tcl_Obj *objPtr,
                      Kez_Element **elemPtrPtr)
{
    // Two outcomes must be kept apart: TCL_ERROR leaves a message, while TCL_OK with a null entry
    // is a valid index that names nothing. Callers have to test for both. The special words are
    // tried before element names, so an element called "end" or "focus" cannot be reached by name
    // here.
    Kez_Legend *legendPtr = graphPtr->legend;
    const char *string = Tcl_GetString(objPtr);
    Kez_Element *elemPtr = nullptr;

    *elemPtrPtr = nullptr;
    if (string[0] == '@') {
        int x, y;
        // The coordinates are read relative to the legend's current window, the one PickEntryProc
        // works in.
        if ((legendPtr->tkwin == nullptr) ||
            (Kez_GetXY(interp, legendPtr->tkwin, string, &x, &y) != TCL_OK)) {
            return TCL_ERROR;
        }
        *elemPtrPtr = static_cast<Kez_Element *>(
            PickEntryProc(graphPtr, x, y, nullptr));
        return TCL_OK;
    }
    if (strcmp(string, "anchor") == 0) {
        elemPtr = legendPtr->selectionAnchor;
    } else if (strcmp(string, "current") == 0) {
        // The binding table remembers the item under the pointer. Its deleted mark is read through
        // the common object header before the item is taken for an element.
        auto *objHeaderPtr = static_cast<Kez_GraphObj *>(
            legendPtr->bindTable->currentItem);
        if ((objHeaderPtr != nullptr) && !objHeaderPtr->deleted) {
            elemPtr = reinterpret_cast<Kez_Element *>(objHeaderPtr);
        }
    } else if ((strcmp(string, "end") == 0) || (strcmp(string, "last") == 0)) {
        elemPtr = EndEntry(graphPtr, false);
    } else if (strcmp(string, "first") == 0) {
        elemPtr = EndEntry(graphPtr, true);
    } else if (strcmp(string, "focus") == 0) {
        elemPtr = legendPtr->focusEntry;
    } else if (strcmp(string, "next.row") == 0) {
        elemPtr = RelativeEntry(legendPtr, true, 1, 0);
    } else if (strcmp(string, "next.column") == 0) {
        elemPtr = RelativeEntry(legendPtr, true, 0, 1);
    } else if (strcmp(string, "previous.row") == 0) {
        elemPtr = RelativeEntry(legendPtr, false, -1, 0);
    } else if (strcmp(string, "previous.column") == 0) {
        elemPtr = RelativeEntry(legendPtr, false, 0, -1);
    } else if (strcmp(string, "sel.first") == 0) {
        elemPtr = legendPtr->firstSelected;
    } else if (strcmp(string, "sel.last") == 0) {
        elemPtr = legendPtr->lastSelected;
    } else {
        // Anything else is an element reference. The element code is reached through a table of
        // hooks, and without that hook a name cannot be resolved.
        if (kezGraphHooks.getElement == nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("elements are not available", -1));
            return TCL_ERROR;
        }
        if (kezGraphHooks.getElement(interp, graphPtr, objPtr, &elemPtr) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        if (elemPtr == nullptr) {
            return TCL_OK;              // The reference selects no element.
        }
        // An element that exists but is not displayed is an error, while a displayed one without a
        // label is just no entry. Callers rely on a non-null result of this branch being on the
        // display list.
        if (elemPtr->link == nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad legend index \"%s\"", string));
            return TCL_ERROR;
        }
        if (!HasLabel(elemPtr)) {
            elemPtr = nullptr;
        }
    }
    *elemPtrPtr = elemPtr;
    return TCL_OK;
}

// An element reference (not a legend index) naming at most one element.
int GetElementRef(Tcl_Interp *interp, Kez_Graph *graphPtr, Tcl_Obj *objPtr,
                  Kez_Element **elemPtrPtr)
{
    *elemPtrPtr = nullptr;
    // Unlike GetElementFromObj this accepts elements that are not displayed or have no label, and
    // treats words such as "focus" as plain element names. The result may be null although the
    // call succeeds.
    if (kezGraphHooks.getElement == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("elements are not available", -1));
        return TCL_ERROR;
    }
    return kezGraphHooks.getElement(interp, graphPtr, objPtr, elemPtrPtr);
}

// ---------------------------------------------------------------------------
// Legend operations
// ---------------------------------------------------------------------------

typedef int (LegendOpProc)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                           Tcl_Obj *const *objv);

// The one place that changes the active entry; null deactivates it. Setting the same entry again
// does nothing, which keeps pointer motion inside one cell from redrawing. A hidden legend
// remembers the entry and shows it in a later redraw.
void SetActiveEntry(Kez_Legend *legendPtr, Kez_Element *elemPtr)
{
    if (legendPtr->activeEntry == elemPtr) {
        return;
    }
    legendPtr->activeEntry = elemPtr;
    if (!(legendPtr->flags & KEZ_LEGEND_HIDDEN)) {
        RedrawLegend(legendPtr);
    }
}

int ActivateOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    if (objc == 4) {
        Kez_Element *elemPtr;
        if (GetElementRef(interp, graphPtr, objv[3], &elemPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        // A reference that selects no element leaves the active entry as it was. The result is the
        // name of the entry that is active after the call, so without an argument the operation is
        // a query.
        if (elemPtr != nullptr) {
            SetActiveEntry(legendPtr, elemPtr);
        }
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj(ElementName(legendPtr->activeEntry), -1));
    return TCL_OK;
}

int BboxOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    Kez_Element *elemPtr;
    if (GetElementRef(interp, graphPtr, objv[3], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (elemPtr == nullptr) {
        return TCL_OK;
    }
    // The box starts where the label starts, not at the cell's edge, so that an editor can be laid
    // over the text. With a border of 2, an ascent of 9 and an inner pad of 1, s is 25; this sum
    // must stay equal to the label offset in DrawEntry.
    int b = legendPtr->entryBorderWidth;
    int a = EntryAscent(legendPtr);
    int s = b + 2 * a + legendPtr->ipadx.side1 + 4;
    // The coordinates count from the corner of the legend box. With a border of 2, a pad of 1 and
    // cells 71 wide, the label of column 1 starts at 2 + 1 + 71 + 25 = 99 and has 71 - 25 = 46
    // pixels.
    int x = legendPtr->borderWidth + legendPtr->padx.side1 +
            elemPtr->legendColumn * legendPtr->entryWidth + s;
    int y = legendPtr->borderWidth + legendPtr->pady.side1 +
            TitleOffset(legendPtr) +
            elemPtr->legendRow * legendPtr->entryHeight;
    Tcl_Obj *objs[4] = {Tcl_NewIntObj(x), Tcl_NewIntObj(y),
                        Tcl_NewIntObj(legendPtr->entryWidth - s),
                        Tcl_NewIntObj(legendPtr->entryHeight)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(4, objs));
    return TCL_OK;
}

int BindOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    // Without a tag the operation lists the tags that exist instead of binding anything.
    if (objc == 3) {
        Tcl_SetObjResult(interp,
                         kezgr::BindTagList(&graphPtr->elements.bindTagTable));
        return TCL_OK;
    }
    if (kezGraphHooks.makeElementTag == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("elements are not available", -1));
        return TCL_ERROR;
    }
    // The pointer itself goes to the binding table as the tag, so it must come from the hook. The
    // string of objv[3] lives no longer than its object.
    const char *tag =
        kezGraphHooks.makeElementTag(graphPtr, Tcl_GetString(objv[3]));
    return Kez_ConfigureBindingsFromObj(interp, legendPtr->bindTable,
                                        (ClientData)tag, objc - 4, objv + 4);
}

int CgetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, graphPtr->tkwin, legendSpecs,
                                     (char *)graphPtr->legend, objv[3], 0);
}

int ConfigureOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    int result;
    // Handles the forms that only ask for options and reports through the return value whether it
    // did; its result then ends the operation, with no redraw.
    if (kezgr::ConfigureInfo(interp, graphPtr->tkwin, legendSpecs,
                             (char *)legendPtr, objc - 3, objv + 3, 0,
                             &result)) {
        return result;
    }
    // An option's expression may destroy the graph's window on the way.
    Tk_Window tkwin = graphPtr->tkwin;
    Tcl_Preserve(tkwin);
    result = Kez_ConfigureWidgetFromObj(interp, tkwin, legendSpecs,
                                        objc - 3, objv + 3, (char *)legendPtr,
                                        KEZ_OPT_OBJV_ONLY);
    Tcl_Release(tkwin);
    // After a failure, or once the window is gone, the GC and the layout are not brought up to
    // date.
    if ((result != TCL_OK) || (graphPtr->tkwin == nullptr)) {
        return result;
    }
    Kez_ConfigureLegend(graphPtr);
    return TCL_OK;
}

int CurselectionOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    // Like SelectionText this lists the names in display order, so a script sees the same order as
    // a client that asks for PRIMARY.
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (Kez_ChainLink *linkPtr = Kez_Chain_FirstLink(DisplayList(graphPtr));
         linkPtr != nullptr; linkPtr = Kez_Chain_NextLink(linkPtr)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(linkPtr));
        if (IsSelected(legendPtr, elemPtr)) {
            Tcl_ListObjAppendElement(interp, listObjPtr,
                                     Tcl_NewStringObj(elemPtr->obj.name, -1));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int DeactivateOp(Kez_Graph *graphPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    SetActiveEntry(graphPtr->legend, nullptr);
    return TCL_OK;
}

int FocusOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
            Tcl_Obj *const *objv)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    Kez_Element *elemPtr;
    if (GetElementFromObj(interp, graphPtr, objv[3], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // An index that names no entry, such as "next.row" in the last row, keeps the focus where it
    // is. Key bindings can therefore pass it on without checking the edge.
    if (elemPtr != nullptr) {
        legendPtr->focusEntry = elemPtr;
    }
    // The binding table has its own copy of the focus entry, which decides where key events go. It
    // must be set together with the legend's field, or the outline and the keys would name
    // different entries.
    legendPtr->bindTable->focusItem = legendPtr->focusEntry;
    legendPtr->bindTable->focusContext = (ClientData)kFocusContext;
    RedrawLegend(legendPtr);
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj(ElementName(legendPtr->focusEntry), -1));
    return TCL_OK;
}

int GetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    // A hidden or empty legend answers with an empty result before the index is looked at, so even
    // a bad index is not an error then.
    if ((legendPtr->flags & KEZ_LEGEND_HIDDEN) ||
        (legendPtr->entryCount == 0)) {
        return TCL_OK;
    }
    Kez_Element *elemPtr;
    if (GetElementFromObj(interp, graphPtr, objv[3], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(ElementName(elemPtr), -1));
    return TCL_OK;
}

int IconOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    Kez_Element *elemPtr;
    if (GetElementFromObj(interp, graphPtr, objv[3], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (elemPtr == nullptr) {
        return TCL_OK;
    }
    const char *imageName = Tcl_GetString(objv[4]);
    // The target is looked up before anything is drawn: first as a Tk photo, then as a picture
    // image. An unknown name thus fails without leaving a pixmap behind.
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, imageName);
    if (photo == nullptr) {
        // The picture fetched here is not used; the call only proves that an image of this name
        // can take one.
        Kez_Picture dummy;
        if (Kez_GetPicture(interp, imageName, &dummy) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tk_Window tkwin = graphPtr->tkwin;
    Display *display = Tk_Display(tkwin);
    int a = EntryAscent(legendPtr);
    // With an ascent of 9 and inner pads of 1 on each side, the icon is 2 + 18 + 1 = 21 wide and 2
    // + 9 + 1 = 12 high. The symbol is drawn at its middle.
    int w = legendPtr->ipadx.side1 + legendPtr->ipadx.side2 + 2 * a + 1;
    int h = legendPtr->ipady.side1 + legendPtr->ipady.side2 + a + 1;
    // Large pads could ask for an icon no picture can hold.
    const double size[2] = {(double)w, (double)h};
    if (Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_GIVEN, nullptr, size, &w,
                             &h) != TCL_OK) {
        return TCL_ERROR;
    }
    // Tk creates the X window late, and Tk_WindowId below needs it to exist even if the graph was
    // never shown.
    Tk_MakeWindowExist(tkwin);
    Pixmap pixmap = Kez_GetPixmapAbortOnError(display, Tk_WindowId(tkwin), w,
                                              h, Tk_Depth(tkwin), __LINE__,
                                              __FILE__);
    if (graphPtr->plotBg != nullptr) {
        Kez_Bg_FillRectangle(tkwin, pixmap, graphPtr->plotBg, 0, 0, w, h, 0,
                             TK_RELIEF_FLAT);
    }
    if ((elemPtr->procsPtr != nullptr) &&
        (elemPtr->procsPtr->drawSymbolProc != nullptr)) {
        elemPtr->procsPtr->drawSymbolProc(graphPtr, pixmap, elemPtr, w / 2,
                                          h / 2, a);
    }
    Kez_Picture picture =
        Kez_DrawableToPicture(tkwin, pixmap, 0, 0, w, h, 1.0f);
    // The pixmap is freed before the picture is checked, so that the failing path does not keep
    // it.
    Tk_FreePixmap(display, pixmap);
    if (picture == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("can't get picture of symbol.", -1));
        return TCL_ERROR;
    }
    // The plot background becomes transparent.
    if (graphPtr->plotBg != nullptr) {
        // X colours have 16 bits for each part and pixels have 8, so 0xffff becomes 0xff. Only an
        // exact match turns transparent, and that includes a pixel of the symbol that happens to
        // have the background's colour.
        XColor *colorPtr = Kez_Bg_BorderColor(graphPtr->plotBg);
        unsigned char r = (unsigned char)(colorPtr->red >> 8);
        unsigned char g = (unsigned char)(colorPtr->green >> 8);
        unsigned char bl = (unsigned char)(colorPtr->blue >> 8);
        for (int y = 0; y < picture->height; y++) {
            Kez_Pixel *p = Kez_PictureRow(picture, y);
            for (int x = 0; x < picture->width; x++, p++) {
                if ((p->Red == r) && (p->Green == g) && (p->Blue == bl) &&
                    (p->Alpha == 0xff)) {
                    p->Alpha = 0;
                }
            }
        }
    }
    // The loop above has changed the alpha values, so the picture must be classified after it and
    // before it is handed to an image.
    Kez_ClassifyPicture(picture);
    if (photo != nullptr) {
        // A photo Tk cannot size is an error, not a snapshot left unmade.
        int code = Kez_PutPictureInPhoto(interp, picture, photo);
        Kez_FreePicture(picture);
        return code;
    }
    return Kez_ResetPicture(interp, imageName, picture);
}

// selection anchor elem
int SelectionAnchorOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
                      Tcl_Obj *const *objv)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    Kez_Element *elemPtr;
    if (GetElementFromObj(interp, graphPtr, objv[4], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // An index that names no entry clears the anchor. The mark is dropped because it belonged to
    // the range of the old anchor; otherwise a mark on the same entry would be taken for unchanged
    // and do nothing.
    legendPtr->selectionAnchor = elemPtr;
    legendPtr->selectionMark = nullptr;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(ElementName(elemPtr), -1));
    RedrawLegend(legendPtr);
    return TCL_OK;
}

// Clears the selection but keeps the anchor and the mark.
int SelectionClearallOp(Kez_Graph *graphPtr, Tcl_Interp *, int,
                        Tcl_Obj *const *)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    ClearSelection(legendPtr);
    RedrawLegend(legendPtr);
    ScheduleSelectCommand(legendPtr);
    return TCL_OK;
}

int SelectionIncludesOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
                        Tcl_Obj *const *objv)
{
    Kez_Element *elemPtr;
    if (GetElementFromObj(interp, graphPtr, objv[4], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    bool selected =
        (elemPtr != nullptr) && IsSelected(graphPtr->legend, elemPtr);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(selected));
    return TCL_OK;
}

// Extends the selection from the anchor to the named entry, replacing the range of the previous
// mark. It does not move the anchor, so a drag can call it again and again while the range grows,
// shrinks or turns to the other side.
int SelectionMarkOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
                    Tcl_Obj *const *objv)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    if (legendPtr->selectionAnchor == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "selection anchor must be set first", -1));
        return TCL_ERROR;
    }
    Kez_Element *elemPtr;
    if (GetElementFromObj(interp, graphPtr, objv[4], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // A drag reports many points inside one cell. Nothing changes for these, and no redraw or
    // -selectcommand is scheduled.
    if ((elemPtr == nullptr) || (elemPtr == legendPtr->selectionMark)) {
        return TCL_OK;
    }
    // Undo the range of the previous mark: everything selected after the
    // anchor.
    Kez_Element *anchorPtr = legendPtr->selectionAnchor;
    // The chain is in the order of selecting, so this works in both directions. With a, b, c and d
    // displayed and the anchor at c, a mark on a appends c, b and a. A later mark on d removes a
    // and b from the end, stops at c and then appends d.
    Kez_ChainLink *linkPtr = Kez_Chain_LastLink(&legendPtr->selectionChain);
    while (linkPtr != nullptr) {
        // The previous link has to be read first, because DeselectEntry deletes the current one.
        Kez_ChainLink *prevPtr = Kez_Chain_PrevLink(linkPtr);
        auto *selPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(linkPtr));
        if (selPtr == anchorPtr) {
            break;
        }
        DeselectEntry(legendPtr, selPtr);
        linkPtr = prevPtr;
    }
    // SelectRange takes its mode from these bits, so the mode left by an earlier operation has to
    // be replaced.
    legendPtr->flags &= ~KEZ_LEGEND_SELECT_MASK;
    legendPtr->flags |= KEZ_LEGEND_SELECT_SET;
    SelectRange(legendPtr, anchorPtr, elemPtr);
    legendPtr->selectionMark = elemPtr;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(elemPtr->obj.name, -1));
    RedrawLegend(legendPtr);
    ScheduleSelectCommand(legendPtr);
    return TCL_OK;
}

int SelectionPresentOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
                       Tcl_Obj *const *)
{
    // Counts the selected elements whether or not they are displayed, so it can be true while
    // "curselection" lists none.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(
        Kez_Chain_GetLength(&graphPtr->legend->selectionChain) > 0));
    return TCL_OK;
}

// Resolves a selection index; unless clearing, a hidden element refuses.
int GetSelectIndex(Tcl_Interp *interp, Kez_Graph *graphPtr, Tcl_Obj *objPtr,
                   bool clearing, Kez_Element **elemPtrPtr)
{
    if (GetElementFromObj(interp, graphPtr, objPtr, elemPtrPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Clearing is allowed for a hidden element so that one hidden after it was selected can still
    // be taken out of the selection.
    if (!clearing && (*elemPtrPtr != nullptr) &&
        ((*elemPtrPtr)->flags & KEZ_ELEM_HIDDEN)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't select hidden node \"%s\"", Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// selection set|toggle|clear firstElem ?lastElem?
int SelectionSetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    unsigned int mode;
    // One procedure serves three operations. The operation table has already matched the word,
    // possibly shortened, to "set", "toggle" or "clear", so its first letter tells them apart;
    // "clearall" has a procedure of its own.
    switch (Tcl_GetString(objv[3])[0]) {
    case 's': mode = KEZ_LEGEND_SELECT_SET; break;
    case 't': mode = KEZ_LEGEND_SELECT_TOGGLE; break;
    default: mode = KEZ_LEGEND_SELECT_CLEAR; break;
    }
    bool clearing = (mode == KEZ_LEGEND_SELECT_CLEAR);
    Kez_Element *firstPtr, *lastPtr = nullptr;
    // Both indices are resolved before anything changes, so an error in the second one leaves the
    // selection as it was. A second index that names no entry gives null, and SelectRange then
    // works on the first element alone.
    if (GetSelectIndex(interp, graphPtr, objv[4], clearing, &firstPtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    if ((objc > 5) && (GetSelectIndex(interp, graphPtr, objv[5], clearing,
                                      &lastPtr) != TCL_OK)) {
        return TCL_ERROR;
    }
    if (firstPtr == nullptr) {
        return TCL_OK;                  // Names no entry: nothing changes.
    }
    legendPtr->flags &= ~KEZ_LEGEND_SELECT_MASK;
    legendPtr->flags |= mode;
    SelectRange(legendPtr, firstPtr, lastPtr);
    // The first use gives later "selection mark" calls a starting point. An anchor that is already
    // set is not moved.
    if (legendPtr->selectionAnchor == nullptr) {
        legendPtr->selectionAnchor = firstPtr;
    }
    if ((legendPtr->flags & KEZ_LEGEND_EXPORT_SELECTION) &&
        (legendPtr->tkwin != nullptr) && (graphPtr->tkwin != nullptr)) {
        // Claiming may run the previous owner's script, which may destroy
        // the graph's window; the records live on while the graph's command
        // holds the graph, and the redraw below then does nothing.
        legendPtr->flags |= kClaimingSelection;
        Tk_OwnSelection(legendPtr->tkwin, XA_PRIMARY, LostSelectionProc,
                        legendPtr);
        legendPtr->flags &= ~kClaimingSelection;
    }
    RedrawLegend(legendPtr);
    ScheduleSelectCommand(legendPtr);
    return TCL_OK;
}

// The table is searched by halving, so its rows must stay in alphabetical order. The number after
// a name is the shortest form accepted: "clear" needs 5 letters and "clearall" 6, so that "cleara"
// already means the latter. The next two are the least and the greatest number of words in the
// command.
const Kez_OpSpec selectionOps[] = {
    {"anchor", 1, (Kez_Op)SelectionAnchorOp, 5, 5, "elem"},
    {"clear", 5, (Kez_Op)SelectionSetOp, 5, 6, "firstElem ?lastElem?"},
    {"clearall", 6, (Kez_Op)SelectionClearallOp, 4, 4, ""},
    {"includes", 1, (Kez_Op)SelectionIncludesOp, 5, 5, "elem"},
    {"mark", 1, (Kez_Op)SelectionMarkOp, 5, 5, "elem"},
    {"present", 1, (Kez_Op)SelectionPresentOp, 4, 4, ""},
    {"set", 1, (Kez_Op)SelectionSetOp, 5, 6, "firstElem ?lastElem?"},
    {"toggle", 1, (Kez_Op)SelectionSetOp, 5, 6, "firstElem ?lastElem?"},
};
constexpr int numSelectionOps =
    (int)(sizeof(selectionOps) / sizeof(selectionOps[0]));

int SelectionOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // The table stores the procedures under a general type, and the cast turns them back. Every
    // procedure in it must therefore have exactly the signature of LegendOpProc. The name is
    // looked up at word 3, after the graph, "legend" and "selection".
    auto proc = (LegendOpProc *)Kez_GetOpFromObj(
        interp, numSelectionOps, selectionOps, 3, objc, objv,
        KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return proc(graphPtr, interp, objc, objv);
}

// Alphabetical order is required here too. A greatest count of 0 sets no upper limit, as
// "configure" and "selection" need.
const Kez_OpSpec legendOps[] = {
    {"activate", 1, (Kez_Op)ActivateOp, 3, 4, "?elemName?"},
    {"bbox", 2, (Kez_Op)BboxOp, 4, 4, "elemName"},
    {"bind", 2, (Kez_Op)BindOp, 3, 6, "elemName sequence command"},
    {"cget", 2, (Kez_Op)CgetOp, 4, 4, "option"},
    {"configure", 2, (Kez_Op)ConfigureOp, 3, 0, "?option value ...?"},
    {"curselection", 2, (Kez_Op)CurselectionOp, 3, 3, ""},
    {"deactivate", 1, (Kez_Op)DeactivateOp, 3, 3, ""},
    {"focus", 1, (Kez_Op)FocusOp, 4, 4, "elemName"},
    {"get", 1, (Kez_Op)GetOp, 4, 4, "elemName"},
    {"icon", 1, (Kez_Op)IconOp, 5, 5, "elemName imageName"},
    {"selection", 1, (Kez_Op)SelectionOp, 3, 0, "args..."},
};
constexpr int numLegendOps = (int)(sizeof(legendOps) / sizeof(legendOps[0]));

// Called by Tcl when the last Tcl_Preserve of the legend is released, or at once if there is none.
// Everything the record points to has been freed by Kez_DestroyLegend before.
void FreeLegend(char *dataPtr)
{
    Kez_Free(dataPtr);
}

// The idle-time counterpart of the Tcl_Preserve in Kez_CreateLegend, for the case where the
// graph's window died during the creation.
void ReleaseWindowProc(ClientData clientData)
{
    Tcl_Release(clientData);
}

} // namespace

// ---------------------------------------------------------------------------
// Public functions
// ---------------------------------------------------------------------------

extern "C" int
Kez_CreateLegend(Kez_Graph *graphPtr)
{
    // The record starts as zeros, so pointers that are not set below are null and all flags are
    // off.
    auto *legendPtr =
        static_cast<Kez_Legend *>(Kez_AssertCalloc(1, sizeof(Kez_Legend)));
    // The graph gets its legend before the options are read, because a -position value can already
    // create a window whose handlers find the legend through the graph.
    graphPtr->legend = legendPtr;
    Kez_GraphSetObjectClass(&legendPtr->obj, KEZ_CID_LEGEND);
    legendPtr->obj.className = "Legend";
    legendPtr->obj.name = "";
    legendPtr->obj.graphPtr = graphPtr;
    legendPtr->tkwin = graphPtr->tkwin;
    // These values must be in place before the options are read: rows of the option table marked
    // kInitial do not write their default, so without this code such fields would stay at zero.
    legendPtr->requestedX = legendPtr->requestedY = KEZ_UNSET_POSITION;
    legendPtr->relief = TK_RELIEF_SUNKEN;
    legendPtr->activeRelief = TK_RELIEF_FLAT;
    legendPtr->entryBorderWidth = 2;
    legendPtr->borderWidth = 2;
    for (Kez_Pad *padPtr : {&legendPtr->ipadx, &legendPtr->ipady,
                            &legendPtr->padx, &legendPtr->pady}) {
        padPtr->side1 = padPtr->side2 = 1;
    }
    legendPtr->anchor = TK_ANCHOR_N;
    legendPtr->site = KEZ_LEGEND_RIGHT;
    legendPtr->selectMode = KEZ_LEGEND_SELECT_MODE_MULTIPLE;
    kezgr::InitTextStyle(&legendPtr->entryStyle, TK_ANCHOR_NW);
    kezgr::InitTextStyle(&legendPtr->titleStyle, TK_ANCHOR_NW);
    legendPtr->selectRelief = TK_RELIEF_FLAT;
    legendPtr->selectBorderWidth = 1;
    Kez_InitHashTable(&legendPtr->selectionTable, KEZ_ONE_WORD_KEYS);
    Kez_Chain_Init(&legendPtr->selectionChain);
    legendPtr->bindTable = Kez_CreateBindingTable(
        graphPtr->interp, graphPtr->tkwin, graphPtr, PickEntryProc,
        Kez_GraphTags);
    // A legend drawn in the graph's window claims PRIMARY for that window, so that window needs
    // the handler. It stays there when the legend moves to a window of its own, which gets a
    // second one.
    Tk_CreateSelHandler(graphPtr->tkwin, XA_PRIMARY, XA_STRING, SelectionProc,
                        legendPtr, XA_STRING);
    // A position expression from the option database may destroy the
    // graph's window: hold it so that its record can still be asked.
    Tk_Window graphWin = graphPtr->tkwin;
    Tcl_Preserve(graphWin);
    int result = Kez_ConfigureComponentFromObj(
        graphPtr->interp, graphWin, "legend", "Legend", legendSpecs, 0,
        nullptr, (char *)legendPtr, 0);
    // This is asked before the result is looked at, because the option code can report success
    // although an expression destroyed the window.
    if (GraphWindowGone(graphPtr)) {
        Tcl_SetObjResult(graphPtr->interp, Tcl_NewStringObj(
            "can't create the legend: the graph's window was destroyed", -1));
        // The failing creation still looks at the dead window: let it go
        // only once that is over.
        Tcl_DoWhenIdle(ReleaseWindowProc, graphWin);
        return TCL_ERROR;
    }
    Tcl_Release(graphWin);
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_ConfigureLegend(graphPtr);
    return TCL_OK;
}

/*
 * Frees the legend.  The graph's window may already be gone (the graph is
 * freed after its window), so nothing here touches it then: Tk dropped its
 * handlers and the selection with it.
 */
extern "C" void
Kez_DestroyLegend(Kez_Graph *graphPtr)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    if (legendPtr == nullptr) {
        return;
    }
    Display *display = graphPtr->display;
    // Marks the legend first, so that giving up its window below cannot schedule another script or
    // redraw.
    legendPtr->obj.deleted = 1;

    // The graph still points to the legend at this time. Deleting the window's command calls
    // LegendWindowCmdDeleteProc, which finds the legend through the graph.
    if (OwnWindow(legendPtr)) {
        ReleaseLegendWindow(legendPtr, true);
    }
    // Releasing put the legend back on the graph's window, if it lives.
    legendPtr->site = KEZ_LEGEND_RIGHT;
    // Done after the window is released and before the graph forgets the legend; from here on no
    // idle call holds the record.
    CancelPending(legendPtr);
    graphPtr->legend = nullptr;

    Kez_FreeOptions(legendSpecs, (char *)legendPtr, display, 0);
    Kez_Ts_FreeStyle(display, &legendPtr->entryStyle);
    Kez_Ts_FreeStyle(display, &legendPtr->titleStyle);
    if (legendPtr->bindTable != nullptr) {
        // The binding table must not reach for a window that no longer exists, so it is told that
        // it has none before it is destroyed.
        if (graphPtr->tkwin == nullptr) {
            legendPtr->bindTable->tkwin = nullptr;
        }
        Kez_DestroyBindingTable(legendPtr->bindTable);
        legendPtr->bindTable = nullptr;
    }
    if (legendPtr->focusGC != nullptr) {
        Kez_FreePrivateGC(display, legendPtr->focusGC);
        legendPtr->focusGC = nullptr;
    }
    if (graphPtr->tkwin != nullptr) {
        Tk_DeleteSelHandler(graphPtr->tkwin, XA_PRIMARY, XA_STRING);
    }
    Kez_Chain_Reset(&legendPtr->selectionChain);
    Kez_DeleteHashTable(&legendPtr->selectionTable);
    legendPtr->activeEntry = legendPtr->focusEntry = nullptr;
    legendPtr->selectionAnchor = legendPtr->selectionMark = nullptr;
    legendPtr->tkwin = nullptr;
    // A script started by EvalLegendScript may be what destroys the graph. The record then stays
    // readable until that call releases it, and the fields cleared above keep it from pointing to
    // freed things.
    Tcl_EventuallyFree(legendPtr, FreeLegend);
}

extern "C" void
Kez_ConfigureLegend(Kez_Graph *graphPtr)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    // Once the graph's window has gone there is no window to make a GC for.
    if ((legendPtr == nullptr) || (legendPtr->tkwin == nullptr)) {
        return;
    }
    // The outline needs a GC of its own and not a shared one, because DrawEntry changes its
    // foreground and the dashes are set on it directly.
    XGCValues gcValues;
    unsigned long gcMask = GCForeground | GCLineStyle;
    gcValues.foreground = (legendPtr->focusColor != nullptr)
                              ? legendPtr->focusColor->pixel
                              : BlackPixelOfScreen(Tk_Screen(legendPtr->tkwin));
    gcValues.line_style = Kez_LineIsDashed(legendPtr->focusDashes)
                              ? LineOnOffDash
                              : LineSolid;
    GC newGC = Kez_GetPrivateGC(legendPtr->tkwin, gcMask, &gcValues);
    if (Kez_LineIsDashed(legendPtr->focusDashes)) {
        legendPtr->focusDashes.offset = 2;
        Kez_SetDashes(Tk_Display(legendPtr->tkwin), newGC,
                      &legendPtr->focusDashes);
    }
    // The old GC is given back only after the new one exists, so focusGC never points to a freed
    // GC.
    if (legendPtr->focusGC != nullptr) {
        Kez_FreePrivateGC(Tk_Display(legendPtr->tkwin), legendPtr->focusGC);
    }
    legendPtr->focusGC = newGC;
    // The fonts and colours of the styles may have changed without passing through SetLabelColor,
    // so both text GCs are marked stale.
    legendPtr->entryStyle.flags |= KEZ_TS_UPDATE_GC;
    legendPtr->titleStyle.flags |= KEZ_TS_UPDATE_GC;
    ScheduleChanged(legendPtr);

    if (OwnWindow(legendPtr)) {
        Kez_Legend_EventuallyRedraw(graphPtr);
        return;
    }
    // The title and the column count change the size as much as the rows.
    if (Kez_ConfigModified(legendSpecs, "-*border*", "-*pad?", "-hide",
                           "-font", "-rows", "-columns", "-title",
                           "-titlefont", nullptr)) {
        graphPtr->flags |= RESET_WORLD | CACHE_DIRTY;
    }
    // Colours, reliefs and the rest show at once too: the legend lies in
    // the graph's picture.
    RedrawLegend(legendPtr);
}

extern "C" void
Kez_MapLegend(Kez_Graph *graphPtr, int plotWidth, int plotHeight)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    if (legendPtr == nullptr) {
        return;
    }
    // Everything is reset first, so that an early return leaves an empty legend that takes no room
    // and that the drawing and the pick procedure skip.
    legendPtr->entryCount = 0;
    legendPtr->rows = legendPtr->columns = 0;
    legendPtr->width = legendPtr->height = 0;
    legendPtr->entryWidth = legendPtr->entryHeight = 0;
    if (OwnWindow(legendPtr)) {
        // A window that has not been laid out yet is 1 by 1 in Tk. Such a size says nothing about
        // the room, and the size passed in is used instead.
        if (Tk_Width(legendPtr->tkwin) >= 2) {
            plotWidth = Tk_Width(legendPtr->tkwin);
        }
        if (Tk_Height(legendPtr->tkwin) >= 2) {
            plotHeight = Tk_Height(legendPtr->tkwin);
        }
    }
    int tw = 0, th = 0;
    if (legendPtr->titleStyle.font != nullptr) {
        Kez_Ts_GetExtents(&legendPtr->titleStyle, legendPtr->title, &tw, &th);
    }
    legendPtr->titleWidth = (short)tw;
    legendPtr->titleHeight = (short)th;

    int n = 0, maxW = 0, maxH = 0;
    for (Kez_ChainLink *linkPtr = Kez_Chain_FirstLink(DisplayList(graphPtr));
         linkPtr != nullptr; linkPtr = Kez_Chain_NextLink(linkPtr)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(linkPtr));
        // Without a font no label can be measured, so no entry is counted and the legend ends up
        // empty.
        if (!HasLabel(elemPtr) || (legendPtr->entryStyle.font == nullptr)) {
            continue;
        }
        int w, h;
        Kez_Ts_GetExtents(&legendPtr->entryStyle, elemPtr->label, &w, &h);
        maxW = std::max(maxW, w);
        maxH = std::max(maxH, h);
        n++;
    }
    if (n == 0) {
        return;
    }
    int a = EntryAscent(legendPtr);
    int b = legendPtr->entryBorderWidth;
    int bw = legendPtr->borderWidth;
    // All cells have the size of the largest label plus the room for symbol, pads and border, and
    // "| 1" makes it odd so that there is a middle pixel. With inner pads of 1, a border of 2, an
    // ascent of 9 and a label 40 wide, 2 + 4 + 18 + 6 + 40 = 70 becomes 71.
    int entryWidth = (legendPtr->ipadx.side1 + legendPtr->ipadx.side2 + 2 * b +
                      2 * a + 6 + maxW) | 1;
    int entryHeight = (legendPtr->ipady.side1 + legendPtr->ipady.side2 +
                       2 * b + maxH) | 1;

    int r = legendPtr->requestedRows, c = legendPtr->requestedColumns;
    int rows, columns;
    // A requested count wins, limited to the number of entries; the other count is worked out by
    // rounding up. 5 entries with -rows 3 give (5 - 1) / 3 + 1 = 2 columns. A count of 0 means not
    // requested.
    if (r > 0) {
        rows = std::min(r, n);
        columns = (c > 0) ? std::min(c, n) : (n - 1) / rows + 1;
    } else if (c > 0) {
        columns = std::min(c, n);
        rows = (n - 1) / columns + 1;
    } else {
        // With nothing requested the room decides. A plot 300 wide with a border of 2 and pads of
        // 1 fits (300 - 4 - 2) / 71 = 4 cells. When not even one fits, the count falls back to n,
        // which also keeps the divisions below away from 0.
        int fit = (plotWidth - 2 * bw - legendPtr->padx.side1 -
                   legendPtr->padx.side2) / entryWidth;
        if (fit < 1) {
            fit = n;
        }
        if (legendPtr->site & (KEZ_LEGEND_BOTTOM | KEZ_LEGEND_TOP)) {
            // More columns than entries would only add empty cells.
            columns = std::min(fit, n);
            rows = (n - 1) / columns + 1;
        } else {
            // Beside the plot, or inside it, the legend grows downwards first. A height of 60 with
            // cells 17 high fits (60 - 4 - 2) / 17 = 3 rows, so 5 entries take 3 rows and 2
            // columns.
            int fitRows = (plotHeight - 2 * bw - legendPtr->pady.side1 -
                           legendPtr->pady.side2) / entryHeight;
            if (fitRows < 1) {
                fitRows = n;
            }
            rows = std::min(n, fitRows);
            columns = (n - 1) / rows + 1;
        }
    }
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);

    // Sizes are kept in shorts; a legend wider than that is cut.
    auto clampShort = [](long v) {
        return (short)std::min<long>(std::max<long>(v, 0), SHRT_MAX);
    };
    // Computed as long, because many columns of wide cells could overflow before the value is cut.
    // A title wider than the cells widens the box: two cells of 71 with a title of 50 give 2 + 4 +
    // 142 = 148, while a title of 200 gives 206.
    long width = legendPtr->padx.side1 + legendPtr->padx.side2 + 2L * bw +
                 std::max<long>((long)columns * entryWidth, tw);
    long height = legendPtr->pady.side1 + legendPtr->pady.side2 + 2L * bw +
                  (long)rows * entryHeight;
    // The same sum that TitleOffset returns, so the last row still ends inside the box.
    if (th > 0) {
        height += th + legendPtr->pady.side1;
    }
    legendPtr->entryCount = n;
    legendPtr->rows = (short)rows;
    legendPtr->columns = (short)columns;
    legendPtr->entryWidth = clampShort(entryWidth);
    legendPtr->entryHeight = clampShort(entryHeight);
    legendPtr->width = clampShort(width);
    legendPtr->height = clampShort(height);

    int k = 0;
    for (Kez_ChainLink *linkPtr = Kez_Chain_FirstLink(DisplayList(graphPtr));
         linkPtr != nullptr; linkPtr = Kez_Chain_NextLink(linkPtr)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(linkPtr));
        if (!HasLabel(elemPtr)) {
            continue;
        }
        // Fills the grid down the columns: with 3 rows, entries 0 to 4 get rows 0, 1, 2, 0, 1 and
        // columns 0, 0, 0, 1, 1. The pick procedure and both drawing loops rely on this order.
        elemPtr->legendRow = (short)(k % rows);
        elemPtr->legendColumn = (short)(k / rows);
        k++;
    }
    // The request is made only when the size differs. A request can resize the window, which
    // redraws it and may lead back here, so asking again for the same size would be wasted work.
    if (OwnWindow(legendPtr) &&
        ((Tk_ReqWidth(legendPtr->tkwin) != legendPtr->width) ||
         (Tk_ReqHeight(legendPtr->tkwin) != legendPtr->height))) {
        Tk_GeometryRequest(legendPtr->tkwin, legendPtr->width,
                           legendPtr->height);
    }
}

extern "C" void
Kez_DrawLegend(Kez_Graph *graphPtr, Drawable drawable)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    if ((legendPtr == nullptr) || (legendPtr->flags & KEZ_LEGEND_HIDDEN) ||
        (legendPtr->entryCount == 0) || (legendPtr->tkwin == nullptr) ||
        (graphPtr->tkwin == nullptr)) {
        return;
    }
    // The margins may have moved since the last drawing, so the origin is worked out each time.
    // Picking uses the x and y stored by this call.
    SetLegendOrigin(legendPtr);
    Tk_Window tkwin = legendPtr->tkwin;
    int w = legendPtr->width, h = legendPtr->height;
    // The part of the box inside the drawable: the legend's own window, or
    // the graph's picture of the last layout's size.
    int limitW = graphPtr->width, limitH = graphPtr->height;
    if (OwnWindow(legendPtr)) {
        // In its own window the legend covers the whole window, even where that is larger than the
        // grid, so the background and the border reach the edges.
        w = limitW = Tk_Width(tkwin);
        h = limitH = Tk_Height(tkwin);
    }
    LegendCanvas canvas;
    // Cuts the box to the drawable. A box at x = -10 that is 60 wide gives px = 0, a width of
    // min(50, limit) and dx = 10, so the canvas shows the box from its pixel 10 on.
    canvas.px = std::max(legendPtr->x, 0);
    canvas.py = std::max(legendPtr->y, 0);
    canvas.width = std::min(legendPtr->x + w, limitW) - canvas.px;
    canvas.height = std::min(legendPtr->y + h, limitH) - canvas.py;
    if ((canvas.width < 1) || (canvas.height < 1)) {
        return;
    }
    canvas.dx = canvas.px - legendPtr->x;
    canvas.dy = canvas.py - legendPtr->y;
    Display *display = Tk_Display(tkwin);
    canvas.pixmap = Kez_GetPixmapAbortOnError(
        display, Tk_WindowId(tkwin), canvas.width, canvas.height,
        Tk_Depth(tkwin), __LINE__, __FILE__);
    DrawLegendBackground(legendPtr, canvas);

    int bw = legendPtr->borderWidth;
    // Positions inside the box become canvas positions by taking off the part cut away at the left
    // and top, so these values can be negative.
    int x0 = bw + legendPtr->padx.side1 - canvas.dx;
    int y0 = bw + legendPtr->pady.side1 - canvas.dy;
    if (legendPtr->title != nullptr) {
        Kez_Ts_DrawText(tkwin, canvas.pixmap, legendPtr->title, -1,
                        &legendPtr->titleStyle, x0, y0);
        y0 += TitleOffset(legendPtr);
    }
    int ascent = EntryAscent(legendPtr);
    int x = x0, y = y0, count = 0;
    for (Kez_ChainLink *linkPtr = Kez_Chain_FirstLink(DisplayList(graphPtr));
         linkPtr != nullptr; linkPtr = Kez_Chain_NextLink(linkPtr)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(linkPtr));
        if (!HasLabel(elemPtr)) {
            continue;
        }
        // Cells wholly outside the canvas are skipped.
        if ((x < canvas.width) && (y < canvas.height) &&
            (x + legendPtr->entryWidth > 0) &&
            (y + legendPtr->entryHeight > 0)) {
            DrawEntry(legendPtr, canvas, elemPtr, x, y, ascent);
        }
        // Every labelled entry is counted, also one that was not drawn, since the position of the
        // next cell depends on it. The column ends after "rows" entries, as in Kez_MapLegend; rows
        // is at least 1 whenever there are entries.
        count++;
        if ((count % legendPtr->rows) == 0) {
            x += legendPtr->entryWidth;
            y = y0;
        } else {
            y += legendPtr->entryHeight;
        }
    }
    Kez_Bg bg = (legendPtr->background != nullptr) ? legendPtr->background
                                                   : graphPtr->normalBg;
    // The border is drawn after the entries, so a cell or title that runs into it does not cover
    // it. It is drawn around the whole box, from a corner that may lie outside the canvas, so a
    // cut box shows no false edge.
    if (bg != nullptr) {
        Kez_Bg_DrawRectangle(tkwin, canvas.pixmap, bg, -canvas.dx,
                             -canvas.dy, w, h, bw, legendPtr->relief);
    }
    // The crosshairs are drawn by inverting pixels: copying over them
    // without taking them off first would leave broken lines.
    bool inPlot = (legendPtr->site & KEZ_LEGEND_PLOTAREA_MASK) != 0;
    if (inPlot) {
        Kez_DisableCrosshairs(graphPtr);
    }
    XCopyArea(display, canvas.pixmap, drawable, graphPtr->drawGC, 0, 0,
              (unsigned)canvas.width, (unsigned)canvas.height, canvas.px,
              canvas.py);
    if (inPlot) {
        Kez_EnableCrosshairs(graphPtr);
    }
    Tk_FreePixmap(display, canvas.pixmap);
    // RedrawLegend sets this bit for changes of the legend, and they are now on the screen or in
    // the graph's picture.
    graphPtr->flags &= ~REDRAW_WORLD;
}

extern "C" void
Kez_LegendToPostScript(Kez_Graph *graphPtr, Kez_Ps ps)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    if ((legendPtr == nullptr) || (legendPtr->flags & KEZ_LEGEND_HIDDEN) ||
        (legendPtr->entryCount == 0)) {
        return;
    }
    SetLegendOrigin(legendPtr);
    double x = legendPtr->x, y = legendPtr->y;
    // The origin already lies behind the first pad, so the printed box is the legend without its
    // outer pads.
    int width = legendPtr->width - legendPtr->padx.side1 -
                legendPtr->padx.side2;
    int height = legendPtr->height - legendPtr->pady.side1 -
                 legendPtr->pady.side2;
    Kez_Ps_Append(ps, "% Legend\n");
    // Without a page setup, or with its decorations off, the box is filled plainly and without a
    // border, so that the page does not print the widget's colours.
    bool decorations = (graphPtr->pageSetup != nullptr) &&
                       (graphPtr->pageSetup->flags & kPsDecorations);
    if (decorations) {
        if (legendPtr->background != nullptr) {
            Kez_Ps_Fill3DRectangle(ps, Kez_Bg_Border(legendPtr->background),
                                   x, y, width, height,
                                   legendPtr->borderWidth, legendPtr->relief);
        } else if (graphPtr->normalBg != nullptr) {
            Kez_Ps_Draw3DRectangle(ps, Kez_Bg_Border(graphPtr->normalBg), x,
                                   y, width, height, legendPtr->borderWidth,
                                   legendPtr->relief);
        }
    } else {
        Kez_Ps_SetClearBackground(ps);
        Kez_Ps_XFillRectangle(ps, x, y, width, height);
    }
    x += legendPtr->borderWidth;
    y += legendPtr->borderWidth;
    if (legendPtr->title != nullptr) {
        Kez_Ps_DrawText(ps, legendPtr->title, &legendPtr->titleStyle, x, y);
    }
    double x0 = x;
    double y0 = y + TitleOffset(legendPtr);
    int a = EntryAscent(legendPtr);
    int b = legendPtr->entryBorderWidth;
    int count = 0;
    x = x0;
    y = y0;
    for (Kez_ChainLink *linkPtr = Kez_Chain_FirstLink(DisplayList(graphPtr));
         linkPtr != nullptr; linkPtr = Kez_Chain_NextLink(linkPtr)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(linkPtr));
        if (!HasLabel(elemPtr)) {
            continue;
        }
        // Active entries are printed as such, but the selection and the focus are not: they belong
        // to the screen. The label colour is set in the same style the screen uses, which does no
        // harm because DrawEntry sets it again for each entry.
        if (elemPtr == legendPtr->activeEntry) {
            if (legendPtr->activeBackground != nullptr) {
                Kez_Ps_Fill3DRectangle(
                    ps, Kez_Bg_Border(legendPtr->activeBackground), x, y,
                    legendPtr->entryWidth, legendPtr->entryHeight, b,
                    legendPtr->activeRelief);
            }
            SetLabelColor(&legendPtr->entryStyle, legendPtr->activeForeground);
        } else {
            SetLabelColor(&legendPtr->entryStyle, legendPtr->foreground);
            if ((elemPtr->legendRelief != TK_RELIEF_FLAT) &&
                (graphPtr->normalBg != nullptr)) {
                Kez_Ps_Draw3DRectangle(ps, Kez_Bg_Border(graphPtr->normalBg),
                                       x, y, legendPtr->entryWidth,
                                       legendPtr->entryHeight, b,
                                       elemPtr->legendRelief);
            }
        }
        if ((elemPtr->procsPtr != nullptr) &&
            (elemPtr->procsPtr->printSymbolProc != nullptr)) {
            elemPtr->procsPtr->printSymbolProc(
                graphPtr, ps, elemPtr, x + a + b + legendPtr->ipadx.side1 + 1,
                y + b + a / 2 + 1 + legendPtr->ipady.side1, a);
        }
        Kez_Ps_DrawText(ps, elemPtr->label, &legendPtr->entryStyle,
                        x + b + 2 * a + legendPtr->ipadx.side1 + 5,
                        y + b + legendPtr->ipady.side1);
        // Moves through the cells in the same order as the drawing loop, down each column and then
        // on to the next.
        count++;
        if ((count % legendPtr->rows) == 0) {
            x += legendPtr->entryWidth;
            y = y0;
        } else {
            y += legendPtr->entryHeight;
        }
    }
}

extern "C" int
Kez_LegendOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    if (graphPtr->legend == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("the graph has no legend", -1));
        return TCL_ERROR;
    }
    // The operation's name is word 2 of the command, after the graph and "legend". Words after it
    // are counted against the table before the procedure is called, so the procedures index objv
    // without checking again.
    auto proc = (LegendOpProc *)Kez_GetOpFromObj(
        interp, numLegendOps, legendOps, 2, objc, objv, KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return proc(graphPtr, interp, objc, objv);
}

extern "C" void
Kez_Legend_EventuallyRedraw(Kez_Graph *graphPtr)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    if ((legendPtr == nullptr) || legendPtr->obj.deleted) {
        return;
    }
    // The change is reported to -command even for a legend drawn in the graph's window. Only the
    // redraw below is limited to a legend with its own window, where the pending bit merges
    // several requests into one.
    ScheduleChanged(legendPtr);
    if (OwnWindow(legendPtr) && (legendPtr->tkwin != nullptr) &&
        !(legendPtr->flags & KEZ_LEGEND_REDRAW_PENDING)) {
        legendPtr->flags |= KEZ_LEGEND_REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayProc, legendPtr);
    }
}

extern "C" int
Kez_Legend_Site(Kez_Graph *graphPtr)
{
    // The site is given even for a hidden legend, so code that reserves room has to ask
    // Kez_Legend_IsHidden as well.
    return (graphPtr->legend == nullptr) ? KEZ_LEGEND_RIGHT
                                         : graphPtr->legend->site;
}

extern "C" int
Kez_Legend_Width(Kez_Graph *graphPtr)
{
    // The size from the last Kez_MapLegend, outer pads included; 0 when the layout found no entry.
    return (graphPtr->legend == nullptr) ? 0 : graphPtr->legend->width;
}

extern "C" int
Kez_Legend_Height(Kez_Graph *graphPtr)
{
    return (graphPtr->legend == nullptr) ? 0 : graphPtr->legend->height;
}

extern "C" int
Kez_Legend_X(Kez_Graph *graphPtr)
{
    // The origin from the last drawing or PostScript output, not one worked out for the current
    // layout.
    return (graphPtr->legend == nullptr) ? 0 : graphPtr->legend->x;
}

extern "C" int
Kez_Legend_Y(Kez_Graph *graphPtr)
{
    return (graphPtr->legend == nullptr) ? 0 : graphPtr->legend->y;
}

extern "C" int
Kez_Legend_IsHidden(Kez_Graph *graphPtr)
{
    // A graph without a legend counts as hidden, so callers need no test of their own before they
    // skip it.
    return (graphPtr->legend == nullptr) ||
           (graphPtr->legend->flags & KEZ_LEGEND_HIDDEN);
}

extern "C" int
Kez_Legend_IsRaised(Kez_Graph *graphPtr)
{
    return (graphPtr->legend != nullptr) &&
           (graphPtr->legend->flags & KEZ_LEGEND_RAISED);
}

/*
 * The legend goes with the graph record, which may outlive the graph's
 * window (a binding or a command running holds it): a binding table on
 * that window must not reach it later.
 */
extern "C" void
Kez_Legend_GraphWindowGone(Kez_Graph *graphPtr)
{
    // The table is taken off only when it sits on the graph's window. A table on the legend's own
    // window stays there until ReleaseLegendWindow moves it.
    Kez_Legend *legendPtr = graphPtr->legend;
    if ((legendPtr != nullptr) && (legendPtr->bindTable != nullptr) &&
        (legendPtr->bindTable->tkwin == graphPtr->tkwin)) {
        Kez_MoveBindingTable(legendPtr->bindTable, nullptr);
    }
}

/*
 * The element is being destroyed: besides its bindings, every reference
 * the legend holds to it goes, so that no index, drawing or selection
 * request can reach the freed record.
 */
extern "C" void
Kez_Legend_RemoveElement(Kez_Graph *graphPtr, Kez_Element *elemPtr)
{
    Kez_Legend *legendPtr = graphPtr->legend;
    if ((legendPtr == nullptr) || (elemPtr == nullptr)) {
        return;
    }
    if (legendPtr->bindTable != nullptr) {
        Kez_DeleteBindings(legendPtr->bindTable, elemPtr);
    }
    bool changed = false;
    // Goes over the addresses of the fields, so that each matching one can be cleared in place;
    // one element may be active, focused and the anchor at once. A new field that holds an element
    // has to be added to this list.
    for (Kez_Element **refPtr :
         {&legendPtr->activeEntry, &legendPtr->focusEntry,
          &legendPtr->selectionAnchor, &legendPtr->selectionMark,
          &legendPtr->firstSelected, &legendPtr->lastSelected}) {
        if (*refPtr == elemPtr) {
            *refPtr = nullptr;
            changed = true;
        }
    }
    // The selection is handled apart from the fields because it has two halves to clean up. Its
    // change is reported through -selectcommand like one made by the user.
    if (IsSelected(legendPtr, elemPtr)) {
        DeselectEntry(legendPtr, elemPtr);
        ScheduleSelectCommand(legendPtr);
        changed = true;
    }
    if (changed) {
        RedrawLegend(legendPtr);
    }
}

namespace {

// The constructor of the static object below enters the legend's functions into the table of hooks
// during program start, so no call is needed to register them. The graph code can then work
// through the table without naming this code. A new public function that is meant to be reached
// that way needs a line here.
struct FillLegendHooks {
    FillLegendHooks()
    {
        Kez_GraphHooks &h = kezGraphHooks;
        h.createLegend = Kez_CreateLegend;
        h.destroyLegend = Kez_DestroyLegend;
        h.configureLegend = Kez_ConfigureLegend;
        h.mapLegend = Kez_MapLegend;
        h.drawLegend = Kez_DrawLegend;
        h.legendToPostScript = Kez_LegendToPostScript;
        h.legendOp = Kez_LegendOp;
        h.legendEventuallyRedraw = Kez_Legend_EventuallyRedraw;
        h.legendSite = Kez_Legend_Site;
        h.legendX = Kez_Legend_X;
        h.legendY = Kez_Legend_Y;
        h.legendWidth = Kez_Legend_Width;
        h.legendHeight = Kez_Legend_Height;
        h.legendIsHidden = Kez_Legend_IsHidden;
        h.legendIsRaised = Kez_Legend_IsRaised;
        h.legendRemoveElement = Kez_Legend_RemoveElement;
        h.legendGraphWindowGone = Kez_Legend_GraphWindowGone;
    }
} fillLegendHooks;

} // namespace
