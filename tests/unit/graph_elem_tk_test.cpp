// The element framework, data sources, pen styles and pen registry of the
// plotting widgets, driven through a graph's element and pen operations
// with a stand-in element class and pen kind plugged into the bar slots
// (the bar class itself belongs to another unit).  The stand-in maps
// nothing: its points are their own screen coordinates, so nearest,
// closest and find give exact indices and distances.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <string>

#include <tk.h>

#include "kez.h"
#include "kezGrElem.h"
#include "kezGrPen.h"
#include "kezGraph.h"

namespace {

using testing::HasSubstr;

// The header comes first so that a FakePen and its Kez_Pen share one address; offsets taken from
// either type then address the same record, as fakePenSpecs needs.
struct FakePen {
    Kez_Pen hdr;
    XColor *fg;
    XColor *fill;
    int width;
};

// The two -foreground entries write the same field and differ in their flags: the one for active
// pens defaults to pink, the one for normal pens to navyblue. The Pens test checks that activeBar
// gets the first and a pen named p the second.
Kez_ConfigSpec fakePenSpecs[] = {
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "pink",
     offsetof(FakePen, fg), KEZ_PEN_ACTIVE, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "navyblue",
     offsetof(FakePen, fg), KEZ_PEN_NORMAL, nullptr},
    {KEZ_OPT_CUSTOM, "-fill", "fill", "Fill", "defcolor",
     offsetof(FakePen, fill), KEZ_PEN_BOTH | KEZ_OPT_F_NULL_OK, &kezColorOption},
    {KEZ_OPT_STRING, "-type", "type", "Type", "bar", offsetof(Kez_Pen, typeName),
     KEZ_PEN_BOTH | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "1",
     offsetof(FakePen, width), KEZ_PEN_BOTH, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

int numPenConfigs;

int FakePenConfigure(Kez_Graph *, Kez_Pen *)
{
    numPenConfigs++;
    return TCL_OK;
}

void FakePenDestroy(Kez_Graph *, Kez_Pen *) {}

// Makes a pen for an entry that is already in penTable and stores it there as the value. The
// zeroed record starts with a refCount of 0 and null colours. The name is the key that the table
// returns, with no copy made here.
Kez_Pen *FakePenCreate(Kez_Graph *graphPtr, Kez_ClassId classId,
                       Kez_HashEntry *hPtr)
{
    auto *penPtr = static_cast<FakePen *>(Kez_Calloc(1, sizeof(FakePen)));
    penPtr->hdr.classId = classId;
    penPtr->hdr.configSpecs = fakePenSpecs;
    penPtr->hdr.configProc = FakePenConfigure;
    penPtr->hdr.destroyProc = FakePenDestroy;
    penPtr->hdr.graphPtr = graphPtr;
    penPtr->hdr.hashPtr = hPtr;
    penPtr->hdr.name = Kez_GetHashKey(&graphPtr->penTable, hPtr);
    Kez_SetHashValue(hPtr, penPtr);
    return &penPtr->hdr;
}

// Places Kez_Element first so that the procedures can cast the element they are given back to
// FakeElement. The xError values lie outside the base, so one option addresses the larger record.
// The built-in pen is embedded and therefore lives exactly as long as its element.
// DrawingFollowsTheDisplayList reads the two counters.
struct FakeElement {
    Kez_Element base;
    Kez_ElemValues xError;
    FakePen builtin;
    int numMaps;
    int numDraws;
};

// The -data entry has offset 0 because it fills both x and y instead of one field of its own, as
// DataPairs shows. The offset of -xerror is taken from FakeElement and the others from
// Kez_Element; both work because base is at the start. The default of -activepen names a pen, so
// activeBar has to exist before an element is created.
Kez_ConfigSpec fakeSpecs[] = {
    {KEZ_OPT_CUSTOM, "-activepen", "activePen", "ActivePen", "activeBar",
     offsetof(Kez_Element, activePenPtr), KEZ_OPT_F_NULL_OK, &kezBarPenOption},
    {KEZ_OPT_LISTOBJ, "-bindtags", "bindTags", "BindTags", "all",
     offsetof(Kez_Element, obj.bindTagsObjPtr), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-data", "data", "Data", nullptr, 0, 0,
     &kezValuePairsOption},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "no", offsetof(Kez_Element, flags),
     KEZ_OPT_F_DONT_SET_DEFAULT, KEZ_OPT_MASK(KEZ_ELEM_HIDDEN)},
    {KEZ_OPT_STRING, "-label", "label", "Label", nullptr,
     offsetof(Kez_Element, label), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-pen", "pen", "Pen", nullptr,
     offsetof(Kez_Element, normalPenPtr), KEZ_OPT_F_NULL_OK, &kezBarPenOption},
    {KEZ_OPT_CUSTOM, "-styles", "styles", "Styles", "",
     offsetof(Kez_Element, stylePalette), 0, &kezBarStylesOption},
    {KEZ_OPT_CUSTOM, "-weights", "weights", "Weights", nullptr,
     offsetof(Kez_Element, w), 0, &kezValuesOption},
    {KEZ_OPT_CUSTOM, "-x", "xData", "XData", nullptr, offsetof(Kez_Element, x),
     0, &kezValuesOption},
    {KEZ_OPT_CUSTOM, "-xerror", "xError", "XError", nullptr,
     offsetof(FakeElement, xError), 0, &kezValuesOption},
    {KEZ_OPT_CUSTOM, "-y", "yData", "YData", nullptr, offsetof(Kez_Element, y),
     0, &kezValuesOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The constant is the largest finite double. Infinities exceed it, and an ordered comparison with
// NaN is false, so both give false.
inline bool Finite(double v)
{
    return fabs(v) <= 1.7976931348623157e308;
}

// Narrows the search in place: distance holds the best value so far, and only a strictly smaller
// one replaces it, so on a tie the first point found stays. With a halo of 0 a point right at the
// position has distance 0, and 0 < 0 is false, so the caller has to start with a distance above
// the halo. Points with a NaN or infinite coordinate are skipped.
void FakeClosest(Kez_Graph *, Kez_Element *elemPtr, Kez_NearestSearch *searchPtr)
{
    int n = NUMBEROFPOINTS(elemPtr);
    for (int i = 0; i < n; i++) {
        double x = elemPtr->x.values[i], y = elemPtr->y.values[i];
        if (!Finite(x) || !Finite(y)) {
            continue;
        }
        double d = hypot(x - searchPtr->x, y - searchPtr->y);
        if (d < searchPtr->distance) {
            searchPtr->distance = d;
            searchPtr->element = elemPtr;
            searchPtr->index = i;
            searchPtr->point.x = x;
            searchPtr->point.y = y;
        }
    }
}

// Keeps the first link of the palette as the default style, creating the chain and the link when
// they are absent. That link's pen is overwritten on each configure, so styles named by -styles
// have to come after it. The Styles test finds this pen at points whose weight matches no range.
int FakeConfigure(Kez_Graph *, Kez_Element *elemPtr)
{
    if (elemPtr->stylePalette == nullptr) {
        elemPtr->stylePalette = Kez_Chain_Create();
    }
    if (Kez_Chain_GetLength(elemPtr->stylePalette) == 0) {
        Kez_Chain_LinkAfter(elemPtr->stylePalette,
                            Kez_Chain_AllocLink(sizeof(Kez_PenStyle)), nullptr);
    }
    auto *stylePtr = static_cast<Kez_PenStyle *>(
        Kez_Chain_GetValue(Kez_Chain_FirstLink(elemPtr->stylePalette)));
    // The pointer is copied without adding to refCount, so the counts that the pen tests check
    // come from the -pen and -styles options.
    stylePtr->pen = (elemPtr->normalPenPtr != nullptr) ? elemPtr->normalPenPtr
                                                        : elemPtr->builtinPenPtr;
    return TCL_OK;
}

// Kez_FreeStyles works on the chain, so it has to run before the chain is destroyed. The field is
// then cleared because the -styles option addresses it too.
void FakeDestroy(Kez_Graph *, Kez_Element *elemPtr)
{
    Kez_FreeStyles(elemPtr->stylePalette);
    Kez_Chain_Destroy(elemPtr->stylePalette);
    elemPtr->stylePalette = nullptr;
}

void FakeDraw(Kez_Graph *, Drawable, Kez_Element *elemPtr)
{
    reinterpret_cast<FakeElement *>(elemPtr)->numDraws++;
}

void FakeDrawSymbol(Kez_Graph *, Drawable, Kez_Element *, int, int, int) {}
void FakeExtents(Kez_Element *) {}

// Returns a new chain, empty when nothing matches. The radius is inclusive. A NaN or infinite
// coordinate gives a distance that is NaN or infinite, and neither passes the comparison. Each
// link holds the index itself in place of a pointer.
Kez_Chain *FakeFind(Kez_Graph *, Kez_Element *elemPtr, int x, int y, int radius)
{
    Kez_Chain *chainPtr = Kez_Chain_Create();
    int n = NUMBEROFPOINTS(elemPtr);
    for (int i = 0; i < n; i++) {
        if (hypot(elemPtr->x.values[i] - x, elemPtr->y.values[i] - y) <= radius) {
            Kez_Chain_Append(chainPtr,
                             reinterpret_cast<ClientData>(static_cast<intptr_t>(i)));
        }
    }
    return chainPtr;
}

void FakePrint(Kez_Graph *, Kez_Ps ps, Kez_Element *)
{
    Kez_Ps_Append(ps, "fake\n");
}

void FakePrintSymbol(Kez_Graph *, Kez_Ps, Kez_Element *, double, double, int) {}

void FakeMap(Kez_Graph *, Kez_Element *elemPtr)
{
    reinterpret_cast<FakeElement *>(elemPtr)->numMaps++;
}

// The entries are matched by position, so their order has to follow the members of
// Kez_ElementProcs. FakeDraw and FakePrint each fill two slots.
Kez_ElementProcs fakeProcs = {
    FakeClosest, FakeConfigure, FakeDestroy, FakeDraw, FakeDraw,
    FakeDrawSymbol, FakeExtents, FakeFind, FakePrint, FakePrint,
    FakePrintSymbol, FakeMap,
};

// Builds an element on the table entry it is given and stores it there as the value. The label is
// a copy because the -label option can replace it, while the name is the key that the table
// returns. The built-in pen receives a class id but no option table, and it has no entry in
// penTable.
Kez_Element *FakeCreate(Kez_Graph *graphPtr, Kez_ClassId classId,
                        Kez_HashEntry *hPtr)
{
    auto *fakePtr = static_cast<FakeElement *>(Kez_Calloc(1, sizeof(FakeElement)));
    Kez_Element *elemPtr = &fakePtr->base;
    Kez_GraphSetObjectClass(&elemPtr->obj, classId);
    elemPtr->obj.graphPtr = graphPtr;
    elemPtr->obj.name = Kez_GetHashKey(&graphPtr->elements.table, hPtr);
    elemPtr->hashEntry = hPtr;
    elemPtr->procsPtr = &fakeProcs;
    elemPtr->configSpecs = fakeSpecs;
    elemPtr->label = Kez_Strdup(elemPtr->obj.name);
    elemPtr->builtinPenPtr = &fakePtr->builtin.hdr;
    fakePtr->builtin.hdr.classId = classId;
    Kez_SetHashValue(hPtr, elemPtr);
    return elemPtr;
}

class GraphElem : public testing::Test {
  protected:
    // Tcl needs this call before the first interpreter is created.
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

    void SetUp() override
    {
        savedClasses = kezElementClasses;
        savedPens = kezPenClasses;
        kezElementClasses.barElement = FakeCreate;
        kezPenClasses.barPen = FakePenCreate;
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp), TCL_OK);
        ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TkInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        // The bgerror procedure gathers errors raised in idle callbacks, which no script result
        // would show. The last command returns the empty list, so an empty result means that the
        // whole script ran.
        ASSERT_EQ(Ok("namespace import ::kez::barchart ::kez::vector ::kez::datatable\n"
                     "barchart .g -width 300 -height 200\n"
                     "proc bgerror {msg} {lappend ::bgerrors $msg}\n"
                     "set ::bgerrors {}"),
                  "");
    }

    void TearDown() override
    {
        Tcl_Eval(interp, "catch {destroy .g}; update");
        Tcl_DeleteInterp(interp);
        kezElementClasses = savedClasses;
        kezPenClasses = savedPens;
    }

    // The result of a script that must succeed, or a text that names the
    // failure so that the comparison shows it.
    std::string Ok(const std::string &script)
    {
        if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
            return std::string("ERROR: ") + Tcl_GetStringResult(interp);
        }
        return Tcl_GetStringResult(interp);
    }

    // The message of a script that must fail.
    std::string Err(const std::string &script)
    {
        if (Tcl_Eval(interp, script.c_str()) != TCL_ERROR) {
            return std::string("OK: ") + Tcl_GetStringResult(interp);
        }
        return Tcl_GetStringResult(interp);
    }

    Kez_Graph *Graph()
    {
        // The graph is the client data of the widget command, so .g has to exist; tests that
        // destroy it do not call this afterwards.
        Tcl_CmdInfo info;
        EXPECT_TRUE(Tcl_GetCommandInfo(interp, ".g", &info));
        return static_cast<Kez_Graph *>(info.objClientData);
    }

    Kez_Element *Element(const char *name)
    {
        Kez_HashEntry *hPtr = Kez_FindHashEntry(&Graph()->elements.table, name);
        return (hPtr != nullptr) ? static_cast<Kez_Element *>(Kez_GetHashValue(hPtr))
                                 : nullptr;
    }

    // What the widget's map would do to the stand-in elements.
    void MarkMapped()
    {
        Kez_HashSearch iter;
        for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&Graph()->elements.table, &iter);
             hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
            // Clears this one bit and keeps the others, so a hidden element stays hidden.
            static_cast<Kez_Element *>(Kez_GetHashValue(hPtr))->flags &=
                ~KEZ_ELEM_MAP_ITEM;
        }
    }

    Tcl_Interp *interp = nullptr;
    Kez_ElementClasses savedClasses;
    Kez_PenClasses savedPens;
};

TEST_F(GraphElem, CreateNamesAndKinds)
{
    EXPECT_EQ(Ok(".g bar create bar1; .g bar create bar3; .g bar create -label x"),
              "bar2");
    EXPECT_EQ(Err(".g bar create bar1"),
              "element \"bar1\" already exists in \".g\"");
    EXPECT_EQ(Ok("lsort [.g element names]"), "bar1 bar2 bar3");
    EXPECT_EQ(Ok("lsort [.g element names *3 bar1]"), "bar1 bar3");
    EXPECT_EQ(Ok(".g element type bar2"), "bar");
    EXPECT_EQ(Ok(".g element exists bar2"), "1");
    // The exists operation takes a plain name, so the name: prefix that other operations accept is
    // looked up as part of the name.
    EXPECT_EQ(Ok(".g element exists name:bar2"), "0");
    EXPECT_EQ(Ok(".g element cget bar2 -label"), "x");
    EXPECT_EQ(Ok(".g element cget bar1 -label"), "bar1");
    // The isoline operations come with the contour class.
    EXPECT_EQ(Err(".g element isoline names"),
              "wrong # args: should be \".g element isoline names elemName ?pattern?...\"");
    // FakeCreate has supplied the option table by the time the unknown option is met, so a failed
    // create has to remove the element again.
    EXPECT_EQ(Err(".g bar create e9 -nosuch 1"), "unknown option \"-nosuch\"");
    EXPECT_EQ(Ok(".g element exists e9"), "0");
}

TEST_F(GraphElem, UnknownElementType)
{
    Tcl_Obj *objv[4];
    const char *words[] = {".g", "element", "create", "e1"};
    for (int i = 0; i < 4; i++) {
        objv[i] = Tcl_NewStringObj(words[i], -1);
        Tcl_IncrRefCount(objv[i]);
    }
    EXPECT_EQ(Kez_ElementOp(Graph(), interp, 4, objv, KEZ_CID_AXIS_X), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "unknown element type (1)");
    for (Tcl_Obj *objPtr : objv) {
        Tcl_DecrRefCount(objPtr);
    }
}

TEST_F(GraphElem, References)
{
    Ok("foreach e {a b c} {.g bar create $e}\n"
       ".g element tag add grp a c\n"
       ".g bar create grp");
    EXPECT_EQ(Ok(".g element tag search grp"), "a c");
    // An element name wins over a tag of the same name; tag: asks for the tag.
    EXPECT_EQ(Ok(".g element cget grp -label"), "grp");
    EXPECT_EQ(Ok("set r {}; foreach e [.g element show] {"
                 "lappend r [.g element tag exists $e grp]}; set r"),
              "1 0 1 0");
    EXPECT_EQ(Err(".g element cget tag:grp -label"),
              "multiple elements specified by \"tag:grp\"");
    // A tag: reference to an unknown tag stands for no element and gives an empty result, whereas
    // an unknown name: reference is an error.
    EXPECT_EQ(Ok(".g element cget tag:nosuch -label"), "");
    EXPECT_EQ(Err(".g element cget name:nosuch -label"),
              "can't find element \"nosuch\" in \".g\"");
    EXPECT_EQ(Err(".g element cget nosuch -label"),
              "can't find element name or tag \"nosuch\" in \".g\"");
    EXPECT_EQ(Err(".g element type all"), "multiple elements specified by \"all\"");
    EXPECT_EQ(Ok(".g element type current"), "");
    EXPECT_EQ(Ok(".g element get current"), "");
    EXPECT_EQ(Ok(".g element get a"), "");
    Kez_Element *elemPtr;
    Tcl_Obj *refObj = Tcl_NewStringObj("name:b", -1);
    Tcl_IncrRefCount(refObj);
    EXPECT_EQ(Kez_GetElement(nullptr, Graph(), refObj, &elemPtr), TCL_OK);
    EXPECT_EQ(elemPtr, Element("b"));
    Tcl_DecrRefCount(refObj);
    // "current" is the binding table's current item when it is an element.
    Graph()->bindTable->currentItem = Element("b");
    EXPECT_EQ(Ok(".g element get current"), "b");
    EXPECT_EQ(Ok(".g element type current"), "bar");
    Graph()->bindTable->currentItem = nullptr;
}

TEST_F(GraphElem, DisplayList)
{
    Ok("foreach e {a b c} {.g bar create $e}");
    EXPECT_EQ(Ok(".g element show"), "a b c");
    // The references are moved to the head of the list one after the other: a is there already,
    // then b goes before it, giving b a c.
    EXPECT_EQ(Ok(".g element raise a b"), "b a c");
    EXPECT_EQ(Ok(".g element lower b"), "a c b");
    // The references are resolved before anything moves. Were a moved first, the list would read c
    // b a, but the next check still finds a c b.
    EXPECT_EQ(Err(".g element lower a nosuch"),
              "can't find element name or tag \"nosuch\" in \".g\"");
    EXPECT_EQ(Ok(".g element show"), "a c b");
    // A repeated name counts once, at its first place. Left out of the list, b is no longer
    // displayed but still exists.
    EXPECT_EQ(Ok(".g element show {c c a}"), "c a");
    // An element that is not displayed is skipped by raise and lower.
    EXPECT_EQ(Ok(".g element raise b a"), "a c");
    EXPECT_EQ(Err(".g element show {c \"}"),
              "unmatched open quote in list");
    EXPECT_EQ(Err(".g element show {c nosuch}"),
              "can't find element name or tag \"nosuch\" in \".g\"");
    EXPECT_EQ(Ok(".g element show"), "a c");
    EXPECT_EQ(Ok(".g element show {}"), "");
    EXPECT_EQ(Ok(".g element names"), "a b c");
    EXPECT_EQ(Ok(".g element show all"), "a b c");
    EXPECT_EQ(Ok(".g element delete a c; .g element show"), "b");
    EXPECT_EQ(Ok(".g element names"), "b");
}

TEST_F(GraphElem, DrawingFollowsTheDisplayList)
{
    Ok("pack .g; foreach e {a b} {.g bar create $e -x {1 2} -y {3 4}}\n"
       "update");
    // The counters can only move once the axes have room to map to, so the test is skipped, not
    // failed, when the range is too small.
    if (Graph()->hRange < 2) {
        GTEST_SKIP() << "the axes map nothing yet";
    }
    auto *a = reinterpret_cast<FakeElement *>(Element("a"));
    auto *b = reinterpret_cast<FakeElement *>(Element("b"));
    int aMaps = a->numMaps, bDraws = b->numDraws;
    EXPECT_GT(aMaps, 0);
    EXPECT_GT(bDraws, 0);
    // Here b is displayed but hidden, and below it is visible but not displayed. Neither state may
    // draw it, so its counter has to stay the same both times.
    Ok(".g element configure b -hide yes; .g element show {a b}; update");
    EXPECT_EQ(b->numDraws, bDraws);
    Ok(".g element show {a}; .g element configure b -hide no; update");
    EXPECT_EQ(b->numDraws, bDraws);
}

TEST_F(GraphElem, Tags)
{
    Ok("foreach e {a b c} {.g bar create $e}");
    EXPECT_EQ(Err(".g element tag add all a"), "can't add reserved tag \"all\"");
    EXPECT_EQ(Err(".g element tag delete all a"),
              "can't delete reserved tag \"all\"");
    Ok(".g element tag add t a b; .g element tag add empty");
    EXPECT_EQ(Ok(".g element tag names"), "all t empty");
    EXPECT_EQ(Ok(".g element tag delete t a; .g element tag search t"), "b");
    EXPECT_EQ(Ok(".g element tag search all t"), "");
    // The reference tag:t stands for b alone, since a lost the tag above, so x and y are added to
    // b.
    EXPECT_EQ(Ok(".g element tag set tag:t x y; lsort [.g element tag get b]"),
              "all t x y");
    EXPECT_EQ(Ok(".g element tag get b {[xa]*} y"), "all x y");
    EXPECT_EQ(Ok(".g element tag exists tag:t nosuch y"), "1");
    EXPECT_EQ(Ok(".g element tag exists a x"), "0");
    // Tags are handled from left to right until the reserved one fails. By then p has been added
    // and q has not, as the next two checks show.
    EXPECT_EQ(Err(".g element tag set b p all q"), "can't add reserved tag \"all\"");
    EXPECT_EQ(Ok(".g element tag get b p*"), "p");
    EXPECT_EQ(Ok("lsort [.g element tag names b a]"), "all p t x y");
    EXPECT_EQ(Ok(".g element tag unset b x p; lsort [.g element tag get b]"),
              "all t y");
    EXPECT_EQ(Ok(".g element tag forget t y nosuch; .g element tag get b"), "all");
    EXPECT_EQ(Err(".g element tag add u a nosuch"),
              "can't find element name or tag \"nosuch\" in \".g\"");
    // Additions before the failing reference stay.
    EXPECT_EQ(Ok(".g element tag search u"), "a");
    // A deleted element leaves its tags.
    EXPECT_EQ(Ok(".g element delete a; .g element tag search u"), "");
    EXPECT_EQ(Err(".g element tag se u"),
              "ambiguous tag operation \"se\" matches:  search set");
}

TEST_F(GraphElem, Activation)
{
    // There are five x values and three y values. The number of points is the smaller, 3, so end
    // is index 2.
    Ok(".g bar create e1 -x {1 2 3 4 5} -y {1 2 3}; .g bar create e2");
    EXPECT_EQ(Ok(".g element activate e1 end; .g element active indices e1"), "2");
    Kez_Element *e1 = Element("e1");
    EXPECT_EQ(e1->flags & 0x48u, 0x48u);
    EXPECT_EQ(e1->numActiveIndices, 1);
    // Indices are evaluated as expressions, so 1+1 means 2. They are not limited to the existing
    // points: 3 and 5 are kept although the last point is 2.
    EXPECT_EQ(Ok(".g element activate e1 3 5 1+1\n"
                 "lsort -integer [.g element active indices e1]"),
              "2 3 5");
    EXPECT_EQ(Ok(".g element activate"), "e1");
    EXPECT_EQ(Ok(".g element activate e2; .g element activate"), "e1 e2");
    // The value -1 says that no indices were listed, as opposed to 0, the empty set that clear
    // leaves.
    EXPECT_EQ(Element("e2")->numActiveIndices, -1);
    EXPECT_EQ(Ok(".g element activate nosuch 1"), "");
    EXPECT_EQ(Err(".g element activate all 1"),
              "multiple elements specified by \"all\"");
    // The index 7 is taken before the bad word is reached, and it stays. The next check lists it
    // beside 2, 3 and 5, so activate adds to the set instead of replacing it.
    EXPECT_THAT(Err(".g element activate e1 7 bogus"),
                HasSubstr("invalid bareword \"bogus\""));
    EXPECT_EQ(Ok("lsort -integer [.g element active indices e1]"), "2 3 5 7");
    EXPECT_EQ(Ok(".g element active toggle e1 3 9\n"
                 "lsort -integer [.g element active indices e1]"),
              "2 5 7 9");
    EXPECT_EQ(Ok(".g element active unset e1 2 5 100\n"
                 "lsort -integer [.g element active indices e1]"),
              "7 9");
    EXPECT_EQ(Err(".g element active set e1 x"), "can't set index \"x\" to active.");
    EXPECT_EQ(Ok(".g element active clear all; .g element active indices e1"), "");
    // Clearing takes away the points but leaves the element active with an empty set; deactivate
    // below puts the count back to -1.
    EXPECT_EQ(e1->numActiveIndices, 0);
    EXPECT_EQ(e1->flags & 0x48u, 0x48u);
    EXPECT_EQ(Ok(".g element deactivate e1 nosuch e2; .g element activate"), "");
    EXPECT_EQ(e1->numActiveIndices, -1);
    EXPECT_EQ(Err(".g element active indices all"),
              "multiple elements specified by \"all\"");
    EXPECT_EQ(Ok(".g element active indices tag:none"), "");
}

TEST_F(GraphElem, IndexExpressionDeletingTheElement)
{
    Ok(".g bar create e1 -x {1 2} -y {1 2}");
    // Index words may contain commands, so evaluating one can delete the element while the
    // operation still works on it. Here the second word deletes e1 and yields 0, and the operation
    // has to end without an error and without storing 0 or 2 in an element that is gone.
    EXPECT_EQ(Ok(".g element activate e1 1 {[.g element delete e1;list 0]} 2"), "");
    EXPECT_EQ(Ok(".g element names"), "");
    Ok(".g bar create e1 -x {1 2} -y {1 2}");
    // This word deletes e1 too but yields an empty string, which is no index. The error has to be
    // built from the word, since the element no longer exists.
    EXPECT_EQ(Err(".g element active set e1 {[.g element delete e1]} 1"),
              "can't set index \"[.g element delete e1]\" to active.");
    EXPECT_EQ(Ok(".g element names"), "");
    Ok(".g bar create e1 -x {1 2} -y {1 2}");
    EXPECT_EQ(Ok(".g element active toggle e1 {[.g element delete e1; list 1]} 0"),
              "");
    EXPECT_EQ(Ok(".g element names"), "");
    // Destroying the whole widget from an index.
    Ok(".g bar create e1 -x {1 2} -y {1 2}");
    EXPECT_EQ(Ok(".g element activate e1 {[destroy .g; list 1]} 1; winfo exists .g"),
              "0");
}

TEST_F(GraphElem, Bindings)
{
    Ok(".g bar create e1");
    EXPECT_EQ(Ok(".g element bind e1 <Enter> {set x 1}; .g element bind e1"),
              "<Enter>");
    EXPECT_EQ(Ok(".g element bind e1 <Enter>"), "set x 1");
    EXPECT_EQ(Ok(".g element bind notAnElement <Leave> {set y 2}\n"
                 "lsort [.g element bind]"),
              "e1 notAnElement");
    EXPECT_EQ(Ok(".g element cget e1 -bindtags"), "all");
    const char *tag = Kez_MakeElementTag(Graph(), "e1");
    // EXPECT_EQ compares the two addresses here, not the characters: the same name has to yield
    // the same pointer again.
    EXPECT_EQ(tag, Kez_MakeElementTag(Graph(), "e1"));
}

TEST_F(GraphElem, NumberListsAreReadNotEvaluated)
{
    Ok(".g bar create e1");
    EXPECT_EQ(Ok(".g element configure e1 -x {1 -2.5 Inf -inf NaN 3e2}\n"
                 ".g element cget e1 -x"),
              "1.0 -2.5 Inf -Inf NaN 300.0");
    Kez_Element *e1 = Element("e1");
    // NaN and the infinities do not enter the range, so it runs from -2.5 to 300 and not from -Inf
    // to Inf.
    EXPECT_EQ(e1->x.min, -2.5);
    EXPECT_EQ(e1->x.max, 300.0);
    EXPECT_EQ(e1->x.kind, KEZ_ELEM_SOURCE_LIST);
    Ok(".g element configure e1 -x {NaN nan}");
    // With no finite value the limits are inverted: the largest double is the minimum and its
    // negative the maximum.
    EXPECT_EQ(e1->x.min, 1.7976931348623157e308);
    EXPECT_EQ(e1->x.max, -1.7976931348623157e308);
    Ok("set ::ran 0");
    // Had the word been evaluated, ::ran would be 1. It has to be refused as text, unlike the
    // index words of activate, which are expressions.
    EXPECT_EQ(Err(".g element configure e1 -x {1 {[set ::ran 1]}}"),
              "expected floating-point number but got \"[set ::ran 1]\"");
    EXPECT_EQ(Err(".g element configure e1 -y {1 2+3}"),
              "expected floating-point number but got \"2+3\"");
    EXPECT_EQ(Ok("set ::ran"), "0");
    // A failure leaves the option's values as they were.
    EXPECT_EQ(Ok(".g element cget e1 -x"), "NaN NaN");
    EXPECT_EQ(Err(".g element configure e1 -x {1 \"2}"),
              "unmatched open quote in list");
    EXPECT_EQ(Ok(".g element configure e1 -x {4 5 6}; .g element cget e1 -x"),
              "4.0 5.0 6.0");
    EXPECT_EQ(Ok(".g element configure e1 -x {}; .g element cget e1 -x"), "");
    EXPECT_EQ(e1->x.values, nullptr);
}

TEST_F(GraphElem, DataPairs)
{
    Ok(".g bar create e1 -data {1 2 3 4}");
    EXPECT_EQ(Ok(".g element cget e1 -x"), "1.0 3.0");
    EXPECT_EQ(Ok(".g element cget e1 -y"), "2.0 4.0");
    EXPECT_EQ(Err(".g element configure e1 -data {1 2 3}"), "odd number of data points");
    EXPECT_EQ(Err(".g element configure e1 -data {1 2 3 x}"),
              "expected floating-point number but got \"x\"");
    EXPECT_EQ(Ok(".g element cget e1 -data"), "1.0 2.0 3.0 4.0");
    // There are two x values and three y values, so reading -data back gives two pairs and leaves
    // out 9.
    EXPECT_EQ(Ok(".g element configure e1 -y {7 8 9}; .g element cget e1 -data"),
              "1.0 7.0 3.0 8.0");
    EXPECT_EQ(Ok(".g element configure e1 -data {}; .g element cget e1 -x"), "");
    EXPECT_EQ(Ok(".g element cget e1 -y"), "");
}

// Follows a vector through change, emptying and destruction. The last script destroys the graph
// before the vector, then changes ::vy and runs an update, so an element still registered with it
// would be reached after it was freed.
TEST_F(GraphElem, VectorSource)
{
    Ok("vector create ::vx; ::vx set {1 2 3}\n"
       ".g bar create e1 -x ::vx -y {1 2 3}\n"
       "update");
    Kez_Element *e1 = Element("e1");
    EXPECT_EQ(e1->x.kind, KEZ_ELEM_SOURCE_VECTOR);
    EXPECT_EQ(Ok(".g element cget e1 -x"), "::vx");
    EXPECT_EQ(e1->x.count, 3);
    Graph()->flags &= ~RESET_AXES;
    e1->flags &= ~KEZ_ELEM_MAP_ITEM;
    Ok("::vx set {5 -1 NaN 9}; update");
    EXPECT_EQ(e1->x.count, 4);
    EXPECT_EQ(e1->x.values[3], 9.0);
    EXPECT_EQ(e1->x.min, -1.0);
    EXPECT_EQ(e1->x.max, 9.0);
    EXPECT_TRUE(Graph()->flags & RESET_AXES);
    Ok("::vx set {}; update");
    EXPECT_EQ(e1->x.count, 0);
    EXPECT_EQ(e1->x.min, 1.0);
    // A destroyed vector empties the values and the element forgets it.
    Ok("::vx set {1 2}; update; vector destroy ::vx; update");
    EXPECT_EQ(e1->x.count, 0);
    // The source turns into an empty list, so the option reads back empty instead of naming a
    // vector that no longer exists.
    EXPECT_EQ(e1->x.kind, KEZ_ELEM_SOURCE_LIST);
    EXPECT_EQ(Ok(".g element cget e1 -x"), "");
    // A one-word value that names no vector is a list of one number.
    EXPECT_EQ(Ok(".g element configure e1 -x 42; .g element cget e1 -x"), "42.0");
    EXPECT_EQ(Err(".g element configure e1 -x nosuchvector"),
              "expected floating-point number but got \"nosuchvector\"");
    // A vector shared by two elements and destroyed with the graph.
    Ok("vector create ::vy; ::vy set {4 5}\n"
       ".g bar create e2 -x ::vy -y ::vy; .g element configure e1 -y ::vy\n"
       "destroy .g; update; ::vy set {1}; update; vector destroy ::vy");
}

TEST_F(GraphElem, VectorDestroyedWhileTheElementIsDeleted)
{
    // Four options share one vector, and no update runs between its change and the deletion of e1.
    // The element has to let go of all four, including -xerror, which lies outside Kez_Element,
    // before the vector goes and the idle calls run.
    Ok("vector create ::v; ::v set {1 2 3}\n"
       ".g bar create e1 -x ::v -y ::v -weights ::v -xerror ::v\n"
       "::v set {3 4}\n"
       ".g element delete e1\n"
       "vector destroy ::v\n"
       "update");
    EXPECT_EQ(Ok(".g element names"), "");
}

TEST_F(GraphElem, TableSource)
{
    // Row r3 has no x, and r2 has the text abc as y. Both cells still take a place among the
    // values and read as NaN. The tag sel holds r2 and r4, so e2 starts with 2.5 and 4.
    ASSERT_EQ(Ok("set t [datatable create ::t1]\n"
       "$t column create -label x -type double\n"
       "$t column create -label y\n"
       "foreach r {r1 r2 r3 r4} v {1.5 2.5 {} 4} {$t row create -label $r;"
       " if {$v ne {}} {$t set $r x $v}}\n"
       "$t set r1 y 10 r2 y abc\n"
       "$t row tag add sel r2 r4\n"
       ".g bar create e1 -x {::t1 x} -y {::t1 y}\n"
       ".g bar create e2 -x {::t1 x @sel} -y {1 2}"), "e2");
    Kez_Element *e1 = Element("e1");
    Kez_Element *e2 = Element("e2");
    EXPECT_EQ(e1->x.kind, KEZ_ELEM_SOURCE_TABLE);
    ASSERT_EQ(e1->x.count, 4);
    EXPECT_EQ(e1->x.values[1], 2.5);
    EXPECT_TRUE(isnan(e1->x.values[2]));
    EXPECT_EQ(e1->x.min, 1.5);
    EXPECT_EQ(e1->x.max, 4.0);
    EXPECT_TRUE(isnan(e1->y.values[1]));
    ASSERT_EQ(e2->x.count, 2);
    EXPECT_EQ(e2->x.values[0], 2.5);
    EXPECT_EQ(e2->x.values[1], 4.0);
    EXPECT_EQ(Ok(".g element cget e1 -x"), "::t1 0");
    EXPECT_EQ(Ok(".g element cget e1 -y"), "::t1 1");
    // One client token for the three sources.
    EXPECT_EQ(Graph()->dataTables.numEntries, 1u);
    // The pointer is read while sources still refer to the table. Once the last one is dropped at
    // the end of the test the entry is gone, and the pointer is not used again.
    auto *refPtr = static_cast<Kez_GraphTableRef *>(
        Kez_GetHashValue(Kez_FindHashEntry(&Graph()->dataTables, "::t1")));
    EXPECT_EQ(refPtr->refCount, 3);
    // A change of the column reads every row again, whatever rows the
    // option named.
    Ok("$t set r3 x 7; update");
    EXPECT_EQ(e1->x.values[2], 7.0);
    EXPECT_EQ(e2->x.count, 4);
    Ok("$t row create -label r5; $t set r5 x -3; update");
    EXPECT_EQ(e1->x.count, 5);
    EXPECT_EQ(e1->x.min, -3.0);
    EXPECT_EQ(Ok(".g element delete e2; .g element cget e1 -x"), "::t1 0");
    EXPECT_EQ(refPtr->refCount, 2);
    // Errors of the table service; a failure leaves the values and the
    // token as they were, and takes no reference.
    int yCount = e1->y.count;
    EXPECT_EQ(Err(".g element configure e1 -y {::t1 nosuch}"),
              "unknown column specification \"nosuch\" in ::t1");
    EXPECT_EQ(Err(".g element configure e1 -y {::t1 x notag}"),
              "unknown row specification \"notag\" in ::t1");
    Ok("$t row tag add empty");
    EXPECT_EQ(Err(".g element configure e1 -y {::t1 x @empty}"),
              "no values in tag \"@empty\"");
    // The three attempts above found the table but not the column, the row tag or a tagged row.
    // The unchanged refCount of 2 shows that none of them kept a reference.
    EXPECT_EQ(e1->y.count, yCount);
    EXPECT_EQ(refPtr->refCount, 2);
    // Words after a table name are selectors even when they look numeric.
    EXPECT_EQ(Ok(".g element configure e1 -y {::t1 1}; .g element cget e1 -y"),
              "::t1 1");
    EXPECT_EQ(Ok(".g element configure e1 -y {} -x {}"), "");
    EXPECT_EQ(Graph()->dataTables.numEntries, 0u);
}

TEST_F(GraphElem, TableColumnDeleted)
{
    Ok("set t [datatable create ::t2]\n"
       "$t column create -label x -type double\n"
       "$t column create -label z -type double\n"
       "$t row create; $t row create; $t set 0 x 1 1 x 2\n"
       ".g bar create e1 -x {::t2 x} -y {1 2}\n"
       "$t column delete x; update");
    Kez_Element *e1 = Element("e1");
    // The element keeps the numbers it last read, 1 and 2, as a plain list. The deletion is
    // reported as a background error, because no widget command is running that could return it.
    EXPECT_EQ(e1->x.kind, KEZ_ELEM_SOURCE_LIST);
    EXPECT_EQ(e1->x.count, 2);
    EXPECT_EQ(Ok(".g element cget e1 -x"), "1.0 2.0");
    EXPECT_EQ(Ok("set ::bgerrors"),
              "{the data table column read by element \"e1\" was deleted}");
    // The token was the element's only one: it is closed.
    EXPECT_EQ(Graph()->dataTables.numEntries, 0u);
    // A column changed and then deleted before the idle calls ran.
    Ok("set ::bgerrors {}\n"
       ".g element configure e1 -x {::t2 z}\n"
       "$t set 0 z 5; $t column move z 0; $t column delete z; update\n"
       "datatable destroy $t; update");
    EXPECT_EQ(e1->x.kind, KEZ_ELEM_SOURCE_LIST);
    // The values last read: the column was empty when it was named.
    EXPECT_EQ(Ok(".g element cget e1 -x"), "NaN NaN");
}

TEST_F(GraphElem, TableDestroyedWithTheGraph)
{
    // The graph goes first. Changing the table and deleting its column afterwards must not reach
    // the destroyed elements, and the empty error list shows that no deletion was reported for
    // them.
    Ok("set t [datatable create ::t3]\n"
       "$t column create -label x -type double; $t row create; $t set 0 x 1\n"
       ".g bar create e1 -x {::t3 x} -y {::t3 x}\n"
       "destroy .g; update\n"
       "$t set 0 x 2; $t column delete x; update; datatable destroy $t");
    EXPECT_EQ(Ok("set ::bgerrors"), "");
}

TEST_F(GraphElem, Styles)
{
    ASSERT_EQ(Ok(".g pen create p1; .g pen create p2\n"
                 ".g bar create e1 -x {1 2 3 4} -y {1 2 3 4} -weights {7 3 20 5}"
                 " -styles {{p1 0 10} {p2 5 15}}"),
              "e1");
    EXPECT_EQ(Ok(".g element cget e1 -styles"), "{p1 0.0 10.0} {p2 5.0 15.0}");
    Kez_Element *e1 = Element("e1");
    Kez_PenStyle **map = Kez_StyleMap(e1);
    ASSERT_NE(map, nullptr);
    // Ranges include both bounds, and where they overlap the later style wins. The weight 7 lies
    // in both and takes p2, 3 lies only in 0 to 10 and takes p1, 20 lies in neither and takes the
    // default, and 5 is the lower bound of p2.
    EXPECT_STREQ(map[0]->pen->name, "p2");
    EXPECT_STREQ(map[1]->pen->name, "p1");
    EXPECT_EQ(map[2]->pen, e1->builtinPenPtr);
    EXPECT_STREQ(map[3]->pen->name, "p2");
    Kez_Free(map);
    // Bare names take the ranges [i, i + 1]: the later entry wins at the
    // shared bound.  A weight list longer than the data is read only as far
    // as there are points.
    Ok(".g element configure e1 -styles {p1 p2} -weights {0.5 1 2.5 NaN 1 1 1 1 1}");
    map = Kez_StyleMap(e1);
    EXPECT_STREQ(map[0]->pen->name, "p1");
    EXPECT_STREQ(map[1]->pen->name, "p2");
    EXPECT_EQ(map[2]->pen, e1->builtinPenPtr);
    EXPECT_EQ(map[3]->pen, e1->builtinPenPtr);
    Kez_Free(map);
    // A degenerate range matches only its own value.
    Ok(".g element configure e1 -styles {{p1 5 5}} -weights {5 5.000001 4.999999}");
    map = Kez_StyleMap(e1);
    EXPECT_STREQ(map[0]->pen->name, "p1");
    EXPECT_EQ(map[1]->pen, e1->builtinPenPtr);
    EXPECT_EQ(map[2]->pen, e1->builtinPenPtr);
    // There are four points and three weights; a point without a weight gets the default style.
    EXPECT_EQ(map[3]->pen, e1->builtinPenPtr);
    Kez_Free(map);
    EXPECT_EQ(Err(".g element configure e1 -styles {{p1 1}}"),
              "bad style entry \"p1 1\": should be \"penName\" or \"penName min max\"");
    // The name p2 is valid and comes before the one that fails. No reference to it may remain,
    // which the check for a refCount of 0 below covers.
    EXPECT_EQ(Err(".g element configure e1 -styles {p2 nopen}"),
              "can't find pen \"nopen\" in \".g\"");
    EXPECT_EQ(Err(".g element configure e1 -styles {{p2 a 1}}"),
              "expected floating-point number but got \"a\"");
    // A failure leaves the styles as they were and no reference taken.
    EXPECT_EQ(Ok(".g element cget e1 -styles"), "{p1 5.0 5.0}");
    Kez_Pen *p2 = static_cast<Kez_Pen *>(
        Kez_GetHashValue(Kez_FindHashEntry(&Graph()->penTable, "p2")));
    EXPECT_EQ(p2->refCount, 0);
    EXPECT_EQ(Ok(".g element configure e1 -styles {p2 p2}; .g element cget e1 -styles"),
              "{p2 0.0 1.0} {p2 1.0 2.0}");
    // References are counted by use, not by pen, so naming p2 twice counts 2, and deleting the
    // element takes both back.
    EXPECT_EQ(p2->refCount, 2);
    Ok(".g element delete e1");
    EXPECT_EQ(p2->refCount, 0);
}

TEST_F(GraphElem, FindElemValuesMinimum)
{
    Ok(".g bar create e1 -x {-3 0.5 NaN 2 -0.1}");
    Kez_Element *e1 = Element("e1");
    // Values are compared by magnitude. Above 0 the smallest is 0.1, from -0.1; above 1 the
    // candidates are 3 and 2, giving 2; above 5 there is none, and the limit itself comes back.
    EXPECT_EQ(Kez_FindElemValuesMinimum(&e1->x, 0.0), 0.1);
    EXPECT_EQ(Kez_FindElemValuesMinimum(&e1->x, 1.0), 2.0);
    EXPECT_EQ(Kez_FindElemValuesMinimum(&e1->x, 5.0), 5.0);
}

TEST_F(GraphElem, NearestAndClosest)
{
    Ok(".g bar create a -x {10 20 30} -y {10 20 30}\n"
       ".g bar create b -x {21 50} -y {20 50}");
    // Elements waiting for their map are not searched.
    EXPECT_EQ(Ok(".g element nearest 22 20 -halo 5"), "");
    MarkMapped();
    // From (22, 20), the point (21, 20) of b is 1 away and the point (20, 20) of a is 2 away, so b
    // wins. Naming a after the -- limits the search to it.
    EXPECT_EQ(Ok(".g element nearest 22 20 -halo 5"),
              "name b index 0 x 21.0 y 20.0 dist 1.0");
    EXPECT_EQ(Ok(".g element nearest 22 20 -halo 5 -- a"),
              "name a index 1 x 20.0 y 20.0 dist 2.0");
    EXPECT_EQ(Ok(".g element nearest 22 20 -halo 0"), "");
    EXPECT_EQ(Ok(".g element nearest 21 20 -halo 0"),
              "name b index 0 x 21.0 y 20.0 dist 0.0");
    EXPECT_EQ(Err(".g element nearest 22 20 -along z"), "bad along value \"z\"");
    EXPECT_EQ(Err(".g element nearest 22 20 -halo"),
              "value for \"-halo\" missing");
    EXPECT_EQ(Err(".g element nearest 1.5 20"),
              "expected integer but got \"1.5\"");
    EXPECT_THAT(Ok("set ::errorInfo"), HasSubstr("\n    (bad window x-coordinate)"));
    EXPECT_EQ(Err(".g element nearest 1 y"), "expected integer but got \"y\"");
    EXPECT_THAT(Ok("set ::errorInfo"), HasSubstr("\n    (bad window y-coordinate)"));
    // Hidden elements are not searched.
    EXPECT_EQ(Ok(".g element configure b -hide 1; .g element nearest 22 20 -halo 5"),
              "name a index 1 x 20.0 y 20.0 dist 2.0");
    EXPECT_EQ(Ok(".g element closest 29 30 info -halo 5"), "1");
    EXPECT_EQ(Ok("lsort -stride 2 [array get info]"),
              "dist 1.0 index 2 name a x 30.0 y 30.0");
    EXPECT_EQ(Ok("unset info; .g element closest 90 90 info -halo 5"), "0");
    EXPECT_EQ(Ok("array get info"), "name {}");
    // A trace on the variable that deletes the element in use.
    EXPECT_EQ(Ok("unset info\n"
                 "trace add variable info write {catch {.g element delete a};#}\n"
                 ".g element closest 29 30 info -halo 5"), "1");
    EXPECT_EQ(Ok(".g element names; lsort [array names info]"),
              "dist index name x y");
    EXPECT_EQ(Ok(".g element names"), "b");
    // Tcl removes a trace only when given the same command text. After that info is a plain
    // variable, so writing the array entry fails.
    EXPECT_EQ(Ok("trace remove variable info write {catch {.g element delete a};#}\n"
                 "unset info; set info 1; catch {.g element closest 1 1 info} m; set m"),
              "can't set \"info(name)\": variable isn't array");
}

TEST_F(GraphElem, Find)
{
    Ok(".g bar create a -x {10 20 NaN 30 25} -y {10 20 5 30 Inf}");
    // Four numbers name two corners, here in descending order. Indices 0, 1 and 3 lie within 10 to
    // 30 on both axes, edges included; NaN and Inf keep points 2 and 4 out.
    EXPECT_EQ(Ok(".g element find a 30 30 10 10"), "0 1 3");
    // Three numbers give a centre and a radius. Points 0 and 1 are each about 7.07 away from (15,
    // 15), so 8 finds both and 7 finds neither.
    EXPECT_EQ(Ok(".g element find a 15 15 8"), "0 1");
    EXPECT_EQ(Ok(".g element find a 15 15 7"), "");
    EXPECT_EQ(Err(".g element find a 15 15 x"), "expected integer but got \"x\"");
    EXPECT_EQ(Err(".g bar create b; .g element find all 1 1 1"),
              "multiple elements specified by \"all\"");
    EXPECT_EQ(Ok(".g element find tag:none 1 1 1"), "");
}

TEST_F(GraphElem, ConfigureFlags)
{
    Ok(".g bar create e1; .g bar create e2; update");
    Kez_Graph *graphPtr = Graph();
    Kez_Element *e1 = Element("e1");
    // Cleared so that the checks below see just what one configure sets: -hide sets RESET_AXES,
    // -label sets all of RESET_WORLD.
    graphPtr->flags &= ~RESET_WORLD;
    e1->flags &= ~KEZ_ELEM_MAP_ITEM;
    Ok(".g element configure e1 -hide yes");
    EXPECT_EQ(graphPtr->flags & RESET_WORLD, static_cast<unsigned>(RESET_AXES));
    EXPECT_TRUE(e1->flags & KEZ_ELEM_MAP_ITEM);
    graphPtr->flags &= ~RESET_WORLD;
    Ok(".g element configure e1 -label abc");
    EXPECT_EQ(graphPtr->flags & RESET_WORLD, static_cast<unsigned>(RESET_WORLD));
    EXPECT_EQ(Ok(".g element configure e1 e2 -label same; .g element cget e2 -label"),
              "same");
    EXPECT_EQ(Err(".g element configure e1 e2 -label"),
              "multiple elements specified by \"e1\"");
    EXPECT_EQ(Ok(".g element configure e1 -label"), "-label label Label {} same");
    EXPECT_EQ(Err(".g element configure all -label a -hide"),
              "value for \"-hide\" missing");
    EXPECT_EQ(Ok(".g element configure tag:none -label"), "");
}

TEST_F(GraphElem, PostScript)
{
    Ok(".g bar create e1; .g bar create e2 -hide 1; .g element activate e1");
    Kez_PageSetup setup;
    memset(&setup, 0, sizeof(setup));
    Kez_Ps ps = Kez_Ps_Create(interp, &setup);
    Kez_ElementsToPostScript(Graph(), ps);
    Kez_ActiveElementsToPostScript(Graph(), ps);
    int length;
    std::string text = Kez_Ps_GetValue(ps, &length);
    // Being hidden, e2 has no section. Each call writes a comment line that names the element and
    // then what FakePrint adds; e1 appears twice because it is also active.
    EXPECT_EQ(text, "\n% Element \"e1\"\n\nfake\n\n% Active Element \"e1\"\n\nfake\n");
    Kez_Ps_Free(ps);
}

TEST_F(GraphElem, Pens)
{
    EXPECT_EQ(Ok(".g pen names activeBar"), "activeBar");
    EXPECT_EQ(Ok(".g pen type activeBar"), "BarElement");
    EXPECT_EQ(Err(".g pen create activeBar"),
              "pen \"activeBar\" already exists in \".g\"");
    EXPECT_EQ(Ok(".g pen cget activeBar -foreground"), "pink");
    // Only the name makes an active pen.
    EXPECT_EQ(Ok(".g pen create p -type bar; .g pen cget p -foreground"), "navyblue");
    EXPECT_EQ(Ok(".g pen cget p -fill"), "defcolor");
    EXPECT_EQ(Ok(".g pen configure p -fill d; .g pen cget p -fill"), "defcolor");
    EXPECT_EQ(Ok(".g pen configure p -fill {}; .g pen cget p -fill"), "");
    EXPECT_EQ(Ok(".g pen configure p -fill red; .g pen cget p -fill"), "red");
    EXPECT_EQ(Err(".g pen configure p -fill nosuchcolour"),
              "unknown color name \"nosuchcolour\"");
    EXPECT_EQ(Ok(".g pen cget p -fill"), "red");
    EXPECT_EQ(Ok(".g pen configure p -width"), "-width width Width 1 1");
    EXPECT_EQ(Ok(".g pen configure -width 3"), "");
    EXPECT_EQ(Ok(".g pen create q; .g pen configure p q -width 4\n"
                 "list [.g pen cget p -width] [.g pen cget q -width]"), "4 4");
    // The unknown name is found before a pen is changed, so the width of p stays 4 even though p
    // comes first.
    EXPECT_EQ(Err(".g pen configure p nosuch -width 5"),
              "can't find pen \"nosuch\" in \".g\"");
    EXPECT_EQ(Ok(".g pen cget p -width"), "4");
    EXPECT_EQ(Err(".g pen create r -type nosuch"),
              "unknown pen type \"nosuch\" specified");
    EXPECT_EQ(Ok(".g pen create r0 -type contour; list [.g pen type r0] [.g pen delete r0]"),
              "ContourElement {}");
    // -t is too short to choose the kind, but sets the type name.
    EXPECT_EQ(Ok(".g pen create r -t contour; list [.g pen type r] [.g pen cget r -type]"),
              "BarElement contour");
    EXPECT_EQ(Err(".g pen create s -width"), "value for \"-width\" missing");
    EXPECT_EQ(Ok(".g pen names s"), "");
    EXPECT_EQ(Ok("lsort [.g pen names {[pq]}]"), "p q");
    EXPECT_EQ(Err(".g pen cget nosuch -width"), "can't find pen \"nosuch\" in \".g\"");
    EXPECT_EQ(Err(".g pen type nosuch"), "can't find pen \"nosuch\" in \".g\"");
    // Pens are deleted from left to right: q is gone when nosuch fails, and r is still there, as
    // the last check shows.
    EXPECT_EQ(Err(".g pen delete q nosuch r"), "can't find pen \"nosuch\" in \".g\"");
    EXPECT_EQ(Ok("lsort [.g pen names p* r* activeBar]"), "activeBar p r");
}

TEST_F(GraphElem, PenInUseIsDeletedLater)
{
    Ok(".g pen create p -width 7\n"
       ".g bar create e1 -pen p; .g bar create e2 -styles {p}");
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&Graph()->penTable, "p");
    ASSERT_NE(hPtr, nullptr);
    auto *p = static_cast<Kez_Pen *>(Kez_GetHashValue(hPtr));
    EXPECT_EQ(p->refCount, 2);
    // Deletion hides the pen from the pen commands and from new elements at once, while e1 and e2
    // go on using it.
    EXPECT_EQ(Ok(".g pen delete p; .g pen names p"), "");
    EXPECT_EQ(Err(".g pen cget p -width"), "can't find pen \"p\" in \".g\"");
    EXPECT_EQ(Err(".g pen configure p -width 1"), "can't find pen \"p\" in \".g\"");
    EXPECT_EQ(Err(".g bar create e3 -pen p"), "can't find pen \"p\" in \".g\"");
    EXPECT_EQ(Ok(".g element cget e1 -pen"), "p");
    // Creating it again revives it with its values, then applies the new ones.
    EXPECT_EQ(Ok(".g pen create p -fill blue; list [.g pen cget p -width]"
                 " [.g pen cget p -fill]"), "7 blue");
    // The old record has been revived, not replaced, so both references are still counted on it.
    EXPECT_EQ(p->refCount, 2);
    Ok(".g pen delete p; .g element delete e1");
    EXPECT_EQ(p->refCount, 1);
    // This gives up the last reference to a pen already marked for deletion, and with it the pen
    // leaves the table. The pointer p must not be used after this.
    Ok(".g element configure e2 -styles {}");
    EXPECT_EQ(Kez_FindHashEntry(&Graph()->penTable, "p"), nullptr);

}

TEST_F(GraphElem, PenKindChangeOfAPendingPen)
{
    kezPenClasses.contourPen = FakePenCreate;
    Ok(".g pen create p -type bar; .g bar create e1 -pen p; .g pen delete p");
    // The pen p is waiting for its deletion, but e1 still holds it as a bar pen, so reviving it as
    // another kind would leave e1 with the wrong one.
    EXPECT_EQ(Err(".g pen create p -type contour"),
              "pen \"p\" in-use: can't change pen type from \"BarElement\" to "
              "\"ContourElement\"");
    EXPECT_EQ(Ok(".g pen create c -type contour; .g pen type c"), "ContourElement");
    EXPECT_EQ(Err(".g element configure e1 -activepen c"),
              "pen \"c\" is the wrong type (is \"ContourElement\", wanted "
              "\"BarElement\")");
    EXPECT_EQ(Ok(".g element cget e1 -activepen"), "activeBar");
    EXPECT_EQ(Ok(".g element configure e1 -activepen {}; .g element cget e1 -activepen"),
              "");
}

TEST_F(GraphElem, MaxPoints)
{
    EXPECT_EQ(Ok(".g region maxpoints"), "0");
    // With seven x values but five y values, a counts 5. The nine points of b do not count because
    // it is hidden, and c has 2.
    Ok(".g bar create a -x {1 2 3 4 5 6 7} -y {1 2 3 4 5}\n"
       ".g bar create b -x {1 2 3 4 5 6 7 8 9} -y {1 2 3 4 5 6 7 8 9} -hide 1\n"
       ".g bar create c -x {1 2} -y {1 2}");
    EXPECT_EQ(Ok(".g region maxpoints"), "5");
    // Now a is no longer displayed and b no longer hidden, so the 9 points of b decide.
    EXPECT_EQ(Ok(".g element show {b c}; .g element configure b -hide 0\n"
                 ".g region maxpoints"), "9");
}

} // namespace
