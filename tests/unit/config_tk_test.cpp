// The widget option engine, on test-only records configured through a
// small command: creation defaults from the option database and the table,
// lookup messages, synonyms, depth-filtered rows, the modified marks,
// release of resources, the shared value parsers and the string-based
// options for Tk's own tables.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include <tk.h>

#include "kez.h"
#include "kezConfig.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"

namespace {

// Target of the specs rows, which reach its fields by byte offset alone, so the field's C type has
// to agree with the row's option type. It is cleared with memset and must stay a plain struct for
// that and for offsetof.
struct Record {
    XColor *background;
    int borderWidth;
    int width;
    char *text;
    XColor *foreground;
    // Shared by two rows: -hide owns bit 0x4 and -maskbool bit 0x1, so setting one must leave the
    // other's bit alone.
    int flags;
    // -show keeps its bit 0x10 inverted here: "yes" leaves the bit clear, so the default gives 0.
    int invert;
    int boolean;
    Tcl_Obj *obj;
    Tcl_Obj *listObj;
    char **list;
    Kez_Dashes dashes;
    Kez_Pad pad;
    Kez_Limits limits;
    int state;
    int fill;
    int resize;
    int side;
    float number;
    double mm;
    long position;
    // Written by both -count and -int. Their defaults are both 0, so it makes no difference at
    // creation which row is applied last.
    int count;
    int anyPixels;
    const char *uid;
    Tk_3DBorder border;
    Tk_Font tkFont;
    Tk_Cursor cursor;
    Tk_Window window;
    void *font;
    uint32_t pixel;
    // Filled by the row without a switch that follows -text. It has no name to be set by and takes
    // the value given to -text.
    char *mirror;
    int relief;
    int anchor;
    int justify;
    int cap;
    int join;
    long lcount;
    int posPixels;
    Pixmap bitmap;
    int onlyA;
    // The table default "fromtable" is not stored, because the row has KEZ_OPT_F_DONT_SET_DEFAULT;
    // a database entry can still fill the field.
    char *dbOnly;
};

#define OFF(f) static_cast<int>(offsetof(Record, f))
// Selection bits for table rows, passed through Widget::flags. A call with 0 sees -onlya, a call
// with kItemA sees it too, and a call with kItemB or with both bits does not.
constexpr int kItemA = 0x100;
constexpr int kItemB = 0x200;

// Row order matters in places: the row without a switch must directly follow -text to mirror it,
// and SynonymsAndDescriptions expects -background and -bg first. A synonym names its target by
// database name ("background"), not by switch. The two -foreground rows share one field and are
// told apart by the window's depth. Adding a row with a switch changes the count of 43 expected
// there.
Kez_ConfigSpec specs[] = {
    {KEZ_OPT_COLOR, "-background", "background", "Background", "white",
     OFF(background), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     OFF(borderWidth), 0, nullptr},
    {KEZ_OPT_PIXELS_POS, "-width", "width", "Width", "100", OFF(width), 0,
     nullptr},
    {KEZ_OPT_PIXELS_POS, "-widthlimit", "widthLimit", "WidthLimit", "5",
     OFF(posPixels), 0, nullptr},
    {KEZ_OPT_STRING, "-text", "text", "Text", "hello", OFF(text),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_STRING, nullptr, nullptr, nullptr, nullptr, OFF(mirror), 0,
     nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "red",
     OFF(foreground), KEZ_OPT_F_COLOR_ONLY | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "black",
     OFF(foreground), KEZ_OPT_F_MONO_ONLY | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "no", OFF(flags), 0,
     KEZ_OPT_MASK(0x4)},
    {KEZ_OPT_BITMASK_INVERT, "-show", "show", "Show", "yes", OFF(invert), 0,
     KEZ_OPT_MASK(0x10)},
    {KEZ_OPT_BOOLEAN, "-boolean", "boolean", "Boolean", "0", OFF(boolean), 0,
     nullptr},
    {KEZ_OPT_BOOLEAN, "-maskbool", "maskBool", "MaskBool", "1", OFF(flags), 0,
     KEZ_OPT_MASK(0x1)},
    {KEZ_OPT_OBJ, "-obj", "obj", "Obj", nullptr, OFF(obj), KEZ_OPT_F_NULL_OK,
     nullptr},
    {KEZ_OPT_LISTOBJ, "-listobj", "listObj", "ListObj", nullptr, OFF(listObj),
     0, nullptr},
    {KEZ_OPT_LIST, "-list", "list", "List", "a b", OFF(list), 0, nullptr},
    {KEZ_OPT_DASHES, "-dashes", "dashes", "Dashes", "", OFF(dashes),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_PAD, "-pad", "pad", "Pad", "1 2", OFF(pad), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-limits", "limits", "Limits", "", OFF(limits), 0,
     &kezLimitsOption},
    {KEZ_OPT_STATE, "-state", "state", "State", "normal", OFF(state), 0,
     nullptr},
    {KEZ_OPT_FILL, "-fill", "fill", "Fill", "none", OFF(fill), 0, nullptr},
    {KEZ_OPT_RESIZE, "-resize", "resize", "Resize", "both", OFF(resize), 0,
     nullptr},
    {KEZ_OPT_SIDE, "-side", "side", "Side", "left", OFF(side), 0, nullptr},
    {KEZ_OPT_FLOAT, "-number", "number", "Number", "1.5", OFF(number), 0,
     nullptr},
    {KEZ_OPT_MM, "-mm", "mm", "Mm", "0", OFF(mm), 0, nullptr},
    {KEZ_OPT_POSITION, "-position", "position", "Position", "end",
     OFF(position), 0, nullptr},
    {KEZ_OPT_INT_NNEG, "-count", "count", "Count", "0", OFF(count), 0,
     nullptr},
    {KEZ_OPT_INT, "-int", "int", "Int", "0", OFF(count), 0, nullptr},
    {KEZ_OPT_LONG_POS, "-lcount", "lcount", "Lcount", "1", OFF(lcount), 0,
     nullptr},
    {KEZ_OPT_PIXELS, "-offset", "offset", "Offset", "0", OFF(anyPixels), 0,
     nullptr},
    {KEZ_OPT_UID, "-uid", "uid", "Uid", "shared", OFF(uid), 0, nullptr},
    {KEZ_OPT_BORDER, "-border", "border", "Border", "grey", OFF(border),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_TK_FONT, "-tkfont", "tkFont", "TkFont", "TkDefaultFont",
     OFF(tkFont), 0, nullptr},
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", "", OFF(cursor),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BITMAP, "-bitmap", "bitmap", "Bitmap", "", OFF(bitmap),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_WINDOW, "-window", "window", "Window", "", OFF(window),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat", OFF(relief), 0,
     nullptr},
    {KEZ_OPT_ANCHOR, "-anchor", "anchor", "Anchor", "center", OFF(anchor), 0,
     nullptr},
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "left", OFF(justify),
     0, nullptr},
    {KEZ_OPT_CAP_STYLE, "-capstyle", "capStyle", "CapStyle", "butt", OFF(cap),
     0, nullptr},
    {KEZ_OPT_JOIN_STYLE, "-joinstyle", "joinStyle", "JoinStyle", "miter",
     OFF(join), 0, nullptr},
    {KEZ_OPT_STRING, "-dbonly", "dbOnly", "DbOnly", "fromtable", OFF(dbOnly),
     KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_INT, "-onlya", "onlyA", "OnlyA", "7", OFF(onlyA), kItemA,
     nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", nullptr, OFF(font), 0, nullptr},
    {KEZ_OPT_PIXEL, "-pixel", "pixel", "Pixel", nullptr, OFF(pixel), 0,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Rows for the lookup cases: -b before -bd and the exact -bd after.
Kez_ConfigSpec lookupSpecs[] = {
    {KEZ_OPT_INT, "-bdlong", nullptr, nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_INT, "-bd", nullptr, nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_INT, "-background", nullptr, nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_INT, "-borderwidth", nullptr, nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_INT, "-x", nullptr, nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_INT, "-xy", nullptr, nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-lost", "nowhere", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The switch can be looked up, so the unknown type 99 is only met when the value is to be parsed.
Kez_ConfigSpec badTypeSpecs[] = {
    {99, "-bad", nullptr, nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The default cannot be parsed as an integer, so creation fails without any argument or database
// entry. The database name is given because the error trace quotes it.
Kez_ConfigSpec badDefaultSpecs[] = {
    {KEZ_OPT_INT, "-n", "n", "N", "abc", 0, 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// State behind the cfg command. CfgCmd reads the window, table and flags anew on each call, so a
// test switches any of them by plain assignment between two scripts.
struct Widget {
    Tk_Window tkwin = nullptr;
    Kez_ConfigSpec *table = specs;
    int flags = 0;
    Record record;
    Widget() { Clear(); }
    // Only overwrites the fields and releases nothing, so a test that has configured the record
    // runs "cfg free" before calling this.
    void Clear()
    {
        memset(&record, 0, sizeof(record));
        // Zero bytes are not an unset limits value: LimitsRecord expects a maximum of 32767 and a
        // nominal value of -1000 for the empty string. The engine's own reset therefore has to
        // come after the memset.
        Kez_ResetLimits(&record.limits);
    }
};

// cfg configure ?-flags F? ?-objv? ?option value ...?, cfg cget option,
// cfg info ?option?, cfg modified pattern ..., cfg isoption option, cfg free
int
CfgCmd(ClientData clientData, Tcl_Interp *interp, int objc,
       Tcl_Obj *const *objv)
{
    // Points at the fixture's own member, registered in SetUp, so what a script changes is at once
    // visible to the test's expectations.
    auto *w = static_cast<Widget *>(clientData);
    std::string op = Tcl_GetString(objv[1]);
    char *rec = reinterpret_cast<char *>(&w->record);

    if (op == "configure") {
        int flags = w->flags;
        int i = 2;
        // The -objv word is only recognised directly after "configure". It is skipped here so that
        // the engine gets nothing but option and value words; without it the call also applies
        // database values and table defaults, as at widget creation.
        if ((i < objc) && (strcmp(Tcl_GetString(objv[i]), "-objv") == 0)) {
            flags |= KEZ_OPT_OBJV_ONLY;
            i++;
        }
        return Kez_ConfigureWidgetFromObj(interp, w->tkwin, w->table,
                                          objc - i, objv + i, rec, flags);
    }
    if (op == "cget") {
        return Kez_ConfigureValueFromObj(interp, w->tkwin, w->table, rec,
                                         objv[2], w->flags);
    }
    if (op == "info") {
        // With an option name the result is that option's description; the null passed without one
        // asks for a list of the descriptions of all visible rows.
        return Kez_ConfigureInfoFromObj(interp, w->tkwin, w->table, rec,
                                        (objc > 2) ? objv[2] : nullptr,
                                        w->flags);
    }
    if (op == "isoption") {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(
            Kez_ObjIsOption(w->table, objv[2], w->flags)));
        return TCL_OK;
    }
    if (op == "modified") {
        std::vector<const char *> p;
        // Pads the patterns to three so that p[0] to p[2] can be indexed below. For "-*ground
        // -font" they are "-*ground", "-font" and null, and the first null ends the variable
        // argument list; the null after p[2] ends it when three patterns are given. A fourth
        // pattern would be ignored.
        for (int i = 2; i < 5; i++) {
            p.push_back((i < objc) ? Tcl_GetString(objv[i]) : nullptr);
        }
        Tcl_SetObjResult(interp, Tcl_NewIntObj(Kez_ConfigModified(
            w->table, p[0], p[1], p[2], (char *)nullptr)));
        return TCL_OK;
    }
    if (op == "free") {
        // The display is taken from the window, so widget.tkwin must name a live window whenever
        // this runs, TearDown included. The 0 is passed instead of w->flags so that selection bits
        // set by a test do not narrow which rows are released.
        Kez_FreeOptions(w->table, rec, Tk_Display(w->tkwin), 0);
        return TCL_OK;
    }
    if (op == "component") {
        // Words 2 and 3 are the component's name and class, and the pairs start at word 4.
        // KEZ_OPT_OBJV_ONLY is not added, so database values and defaults apply, which is what the
        // component test depends on.
        return Kez_ConfigureComponentFromObj(interp, w->tkwin,
                                             Tcl_GetString(objv[2]),
                                             Tcl_GetString(objv[3]), w->table,
                                             objc - 4, objv + 4, rec,
                                             w->flags);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj("bad op", -1));
    return TCL_ERROR;
}

// Gives each test a window .w of class Test, which the "*Test." database patterns match, a child
// .w.x for the window option, and the cfg command bound to a fresh Widget.
class Config : public KezTkTest {
  protected:
    void SetUp() override
    {
        // A fatal failure in the base class only returns from the base method. This macro stops
        // here as well, before the interpreter is used.
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        ASSERT_EQ(Eval(interp, "frame .w -class Test; frame .w.x"), ".w.x");
        widget.tkwin = Tk_NameToWindow(interp, ".w", tkwin);
        // No delete procedure is registered because the fixture owns the widget.
        Tcl_CreateObjCommand(interp, "cfg", CfgCmd, &widget, nullptr);
    }
    void TearDown() override
    {
        // Has to come before the base class's part, while widget.tkwin still yields the display
        // that releasing colours, fonts and cursors needs.
        Eval(interp, "cfg free");
        KezTkTest::TearDown();
    }
    Widget widget;
};

// Checks the order of precedence at creation: an argument (-width 40), then the option database
// (borderWidth 7 over the table's 2), then the table default ("hello").
TEST_F(Config, CreationTakesDatabaseThenTableDefaults)
{
    Run("option add *Test.borderWidth 7; option add *Test.dbOnly fromdb");
    ASSERT_EQ(Run("cfg configure -width 40"), "");
    EXPECT_EQ(widget.record.width, 40);
    EXPECT_EQ(widget.record.borderWidth, 7);         // database
    EXPECT_STREQ(widget.record.text, "hello");       // table default
    EXPECT_STREQ(widget.record.dbOnly, "fromdb");    // DONT_SET_DEFAULT row
    // Reads the defaults back in printed form: -bg goes through the synonym to -background, unset
    // limits still print as three elements, and the position "end" prints as -1.
    EXPECT_EQ(Run("list [cfg cget -bg] [cfg cget -foreground] [cfg cget -list]"
                  " [cfg cget -limits] [cfg cget -pad] [cfg cget -position]"
                  " [cfg cget -show] [cfg cget -maskbool] [cfg cget -uid]"),
              "white red {a b} {{} {} {}} {1 2} -1 1 1 shared");
    // The -maskbool default sets 0x1 while the -hide default "no" keeps 0x4 clear in the same
    // word.
    EXPECT_EQ(widget.record.flags, 0x1);
    EXPECT_EQ(widget.record.invert, 0);
    // Without a database value the DONT_SET_DEFAULT row keeps its field.
    Run("cfg free; option clear");
    // Starting from zeroed fields, the null dbOnly and the width of 2 expected below can only come
    // from the second call.
    widget.Clear();
    ASSERT_EQ(Run("cfg configure"), "");
    EXPECT_EQ(widget.record.dbOnly, nullptr);
    EXPECT_STREQ(widget.record.mirror, "hello");
    EXPECT_EQ(widget.record.borderWidth, 2);
}

// With -objv neither the database nor the defaults are consulted, so rows that are not named leave
// their zeroed fields as they were, even -text with its default "hello".
TEST_F(Config, ObjvOnlyTouchesTheGivenPairs)
{
    ASSERT_EQ(Run("cfg configure -objv -width 3"), "");
    EXPECT_EQ(widget.record.width, 3);
    EXPECT_EQ(widget.record.text, nullptr);
    EXPECT_EQ(widget.record.background, nullptr);
}

// Covers exact, unique-prefix and ambiguous switches. "-b" is a prefix of four rows and fails,
// "-bo" fits only -borderwidth, and "-x" is exact and so wins over "-xy". A lone "-" or an empty
// word is unknown although it begins every switch. Asking isoption about an ambiguous name gives
// 0, not an error.
TEST_F(Config, LookupMessages)
{
    // These integer rows store at offset 0, over the bytes of the background pointer. The table
    // must not be set back to specs before TearDown, which would then release that integer as a
    // colour.
    widget.table = lookupSpecs;
    struct Case {
        const char *script, *expected;
    } cases[] = {
        {"cfg configure -objv -b 1", "ERROR: ambiguous option \"-b\""},
        {"cfg configure -objv -bd 1", ""},   // exact after one prefix row
        {"cfg configure -objv -bo 1", ""},
        {"cfg configure -objv -x 1", ""},
        {"cfg configure -objv - 1", "ERROR: unknown option \"-\""},
        {"cfg configure -objv {} 1", "ERROR: unknown option \"\""},
        {"cfg configure -objv -nope 1", "ERROR: unknown option \"-nope\""},
        {"cfg configure -objv -lost 1",
         "ERROR: couldn't find synonym for option \"-lost\""},
        {"cfg isoption -b", "0"},
        {"cfg isoption -bor", "1"},
        {"cfg isoption -", "0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.script), c.expected) << c.script;
    }
    // "-bd" met "-bdlong" first: no second prefix row came before it.
    widget.table = badTypeSpecs;
    EXPECT_EQ(Run("cfg configure -objv -bad 1"),
              "ERROR: bad config table: unknown type 99");
}

TEST_F(Config, OddWordsKeepEarlierPairs)
{
    // Pairs are applied from left to right and are not rolled back. The missing value is noticed
    // only when -count is reached, after -width and -text have been stored.
    EXPECT_EQ(Run("cfg configure -objv -width 9 -text abc -count"),
              "ERROR: value for \"-count\" missing");
    EXPECT_EQ(widget.record.width, 9);
    EXPECT_STREQ(widget.record.text, "abc");
    // The failing -count stops the call in the middle: -width 11 before it stays, and "-text x"
    // after it is not reached, so the text is still "abc".
    EXPECT_EQ(Run("cfg configure -objv -width 11 -count -1 -text x"),
              "ERROR: bad value \"-1\": can't be negative");
    EXPECT_EQ(widget.record.width, 11);
    EXPECT_STREQ(widget.record.text, "abc");
    EXPECT_THAT(Run("set errorInfo"),
                testing::HasSubstr("\n    (processing \"-count\" option)"));
}

TEST_F(Config, BadDatabaseAndDefaultValuesSayWhereFrom)
{
    // The value is a valid distance but -width has to be positive. The message itself is the same
    // as for an argument; only errorInfo tells that the value came from the database, and it
    // quotes the database name "width", not the switch.
    Run("option add *Test.width -4");
    EXPECT_EQ(Run("cfg configure"),
              "ERROR: bad distance \"-4\": must be positive");
    EXPECT_THAT(Run("set errorInfo"),
                testing::HasSubstr("(database entry for \"width\" in widget \".w\")"));
    // The bad entry has to go, or it would stay in the database while the next case looks at a
    // table default.
    Run("option clear");
    widget.table = badDefaultSpecs;
    EXPECT_EQ(Run("cfg configure"),
              "ERROR: expected integer but got \"abc\"");
    EXPECT_THAT(Run("set errorInfo"),
                testing::HasSubstr("(default value for \"n\" in widget \".w\")"));
}

TEST_F(Config, SynonymsAndDescriptions)
{
    ASSERT_EQ(Run("cfg configure -objv -bg blue"), "");
    // Asking for a synonym describes its target in five elements: switch, database name, class,
    // default and current value. In the full list the synonym itself appears as just two elements,
    // switch and database name.
    EXPECT_EQ(Run("cfg info -bg"),
              "-background background Background white blue");
    EXPECT_EQ(Run("lrange [cfg info] 0 1"),
              "{-background background Background white blue} {-bg background}");
    // The current value is empty because the -objv call above did not apply the default "hello",
    // and a null string prints as an empty one.
    EXPECT_EQ(Run("cfg info -text"), "-text text Text hello {}");
    // The table has 45 rows before its end marker. The row without a switch is not listed, and
    // only one of the two -foreground rows fits the window's depth, which leaves 43.
    EXPECT_EQ(Run("llength [cfg info]"), "43");
}

// Runs the same steps on a colour window and on one of depth 1, expecting the red row to be used
// for the first and the black row for the second.
TEST_F(Config, DepthSelectsColourOrMonoRows)
{
    // Tk creates only its own record here and delays the X window. That is what allows the visual
    // and depth to be changed next, since Tk_SetWindowVisual refuses once the X window exists.
    Tk_Window mono = Tk_CreateWindowFromPath(interp, widget.tkwin, ".w.mono",
                                             nullptr);
    ASSERT_NE(mono, nullptr);
    Tk_SetWindowVisual(mono, Tk_Visual(widget.tkwin), 1,
                       Tk_Colormap(widget.tkwin));
    ASSERT_EQ(Tk_Depth(mono), 1);
    Tk_Window color = widget.tkwin;
    for (Tk_Window w : {color, mono}) {
        widget.tkwin = w;
        Run("cfg free");
        widget.Clear();
        ASSERT_EQ(Run("cfg configure -objv -foreground green"), "");
        std::string expected = (w == mono) ? "black" : "red";
        EXPECT_EQ(Run("cfg cget -foreground"), "green");
        // Element 3 of a description is the default, which shows which of the two rows was picked;
        // the value "green" alone could not, as both rows write the same field.
        EXPECT_EQ(Run("lindex [cfg info -foreground] 3"), expected);
        // Counts the list entries whose first element is -foreground: the row for the other depth
        // must be left out, not listed a second time.
        EXPECT_EQ(Run("llength [lsearch -all -index 0 [cfg info] -foreground]"),
                  "1");
        Run("cfg free");
        widget.Clear();
        // Without -objv this time, so that the colour comes from the default of the row chosen by
        // depth.
        ASSERT_EQ(Run("cfg configure -width 1"), "");
        EXPECT_EQ(Run("cfg cget -foreground"), expected);
        Run("cfg free");
        widget.Clear();
    }
    // TearDown frees the record through this window, so the original one is put back.
    widget.tkwin = color;
    // Tk makes X windows when it destroys them: give back a depth X takes.
    Tk_SetWindowVisual(mono, Tk_Visual(color), Tk_Depth(color),
                       Tk_Colormap(color));
}

// KEZ_OPT_F_NULL_OK turns an empty value into a null pointer, which prints as empty again. The
// -background row lacks the flag, so there the empty string is handed on as a colour name and is
// rejected.
TEST_F(Config, NullOkColour)
{
    ASSERT_EQ(Run("cfg configure -objv -foreground {}"), "");
    EXPECT_EQ(widget.record.foreground, nullptr);
    EXPECT_EQ(Run("cfg cget -foreground"), "");
    EXPECT_THAT(Run("cfg configure -objv -background {}"),
                testing::HasSubstr("ERROR: unknown color name \"\""));
}

TEST_F(Config, SelectionBits)
{
    // A row is seen by calls whose selection bits it all carries.
    widget.flags = kItemB;
    EXPECT_EQ(Run("cfg configure -objv -onlya 1"),
              "ERROR: unknown option \"-onlya\"");
    widget.flags = 0;
    EXPECT_EQ(Run("cfg isoption -onlya"), "1");
    widget.flags = kItemA;
    EXPECT_EQ(Run("cfg configure -objv -onlya 3; cfg cget -onlya"), "3");
    // The other 42 visible rows carry no selection bits, so a call with kItemA lists only -onlya.
    EXPECT_EQ(Run("llength [cfg info]"), "1");
    widget.flags = kItemA | kItemB;
    // One matching bit is not enough: the row carries kItemA but not kItemB, and this call asks
    // for both.
    EXPECT_EQ(Run("cfg isoption -onlya"), "0");
    widget.flags = 0;
}

// The cases run in order on one table, so each also checks that the marks of the call before are
// gone. "-pad 1" follows "-bg red", whose mark would still match "-*ground"; the last case gives
// no pairs and must clear even the mark of -pad. Setting -bg marks the -background row it stands
// for.
TEST_F(Config, ModifiedReportsTheLastCallOnly)
{
    struct Case {
        const char *configure, *patterns, *expected;
    } cases[] = {
        {"-text a", "-text", "1"},
        {"-width 5", "-text", "0"},
        {"-background red", "-*ground -font", "1"},
        {"-bg red", "-background", "1"},
        {"-pad 1", "-*ground -font", "0"},
        {"", "-*", "0"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Run(std::string("cfg configure -objv ") + c.configure), "");
        EXPECT_EQ(Run(std::string("cfg modified ") + c.patterns), c.expected)
            << c.configure << " / " << c.patterns;
    }
}

TEST_F(Config, FreeReleasesAndNulls)
{
    // No -objv here, so the rows that are not named, such as -list, -tkfont and -uid, also get
    // resources from their defaults and must be null after the free.
    ASSERT_EQ(Run("cfg configure -obj [list x y] -listobj {1 2} -text t "
                  "-border blue -cursor watch -bitmap gray50 -window .w.x"),
              "");
    EXPECT_STREQ(widget.record.mirror, "t");   // the row without a switch
    Run("cfg free");
    EXPECT_EQ(widget.record.obj, nullptr);
    EXPECT_EQ(widget.record.listObj, nullptr);
    EXPECT_EQ(widget.record.text, nullptr);
    EXPECT_EQ(widget.record.mirror, nullptr);
    EXPECT_EQ(widget.record.list, nullptr);
    EXPECT_EQ(widget.record.background, nullptr);
    EXPECT_EQ(widget.record.border, nullptr);
    EXPECT_EQ(widget.record.tkFont, nullptr);
    EXPECT_EQ(widget.record.cursor, nullptr);
    // A bitmap is an X identifier and not a pointer, so its empty value is None.
    EXPECT_EQ(widget.record.bitmap, static_cast<Pixmap>(None));
    EXPECT_EQ(widget.record.uid, nullptr);
    // Freeing twice is harmless: the fields are null.
    Run("cfg free");
}

// A new value has to be parsed before the old one is released. Comparing the saved pointers, and
// not just the printed values, shows that the field was left untouched by the failed call.
TEST_F(Config, FailedParseKeepsTheOldResource)
{
    ASSERT_EQ(Run("cfg configure -objv -background blue -listobj {a b} "
                  "-tkfont {Helvetica 12}"), "");
    XColor *before = widget.record.background;
    Tcl_Obj *listBefore = widget.record.listObj;
    EXPECT_THAT(Run("cfg configure -objv -background nocolour"),
                testing::HasSubstr("unknown color name"));
    EXPECT_EQ(Run("cfg configure -objv -listobj \"{a\""),
              "ERROR: unmatched open brace in list");
    EXPECT_EQ(widget.record.background, before);
    EXPECT_EQ(widget.record.listObj, listBefore);
    EXPECT_EQ(Run("cfg cget -tkfont"), "Helvetica 12");
}

// Sets a value and reads it back in its printed form, which can differ from what was given. Unique
// prefixes print in full ("dis" as "disabled"), one padding value is used for both sides ("4" as
// "4 4"), a single limit becomes minimum and maximum ("10" as "10 10 {}"), and the dash value "0"
// alone turns dashes off.
TEST_F(Config, ValuesRoundTrip)
{
    struct Case {
        const char *option, *value, *printed;
    } cases[] = {
        {"-hide", "yes", "1"},
        {"-show", "no", "0"},
        {"-boolean", "on", "1"},
        {"-dashes", "dashdot", "2 4 2"},
        {"-dashes", "0", ""},
        {"-dashes", "3 4", "3 4"},
        {"-pad", "4", "4 4"},
        {"-state", "dis", "disabled"},
        {"-fill", "x", "x"},
        {"-resize", "sh", "shrink"},
        {"-side", "b", "bottom"},
        {"-number", "0.25", "0.25"},
        {"-position", "12", "12"},
        {"-limits", "10", "10 10 {}"},
        {"-limits", "{} 50", "{} 50 {}"},
        {"-limits", "10 20 {}", "10 20 {}"},
        {"-limits", "10 20 15", "10 20 15"},
        {"-limits", "", "{} {} {}"},
        {"-limits", "{} {} {}", "{} {} {}"},
        {"-relief", "sunken", "sunken"},
        {"-anchor", "ne", "ne"},
        {"-justify", "right", "right"},
        {"-capstyle", "round", "round"},
        {"-joinstyle", "bevel", "bevel"},
        {"-list", "{p q} r", "{p q} r"},
        {"-window", ".w.x", ".w.x"},
        {"-window", "", ""},
        {"-offset", "-5", "-5"},
        {"-cursor", "watch", "watch"},
        {"-bitmap", "gray50", "gray50"},
        {"-obj", "", ""},
        {"-uid", "other", "other"},
    };
    for (const Case &c : cases) {
        // The braces keep an empty value or one with spaces a single word of the script.
        EXPECT_EQ(Run(std::string("cfg configure -objv ") + c.option + " {" +
                      c.value + "}; cfg cget " + c.option),
                  c.printed)
            << c.option << " " << c.value;
    }
}

// An empty message means that the value must be accepted, which pins the boundaries: 32766 is a
// valid distance and 32767 is not. 4294967295 does not fit a 32-bit int and must be refused, not
// wrapped to -1; 1e300 fits a double but not a float. A dash of 0 is refused inside a list
// although it is valid alone, and a nominal limit of 30 lies outside 10 to 20.
TEST_F(Config, ParserErrors)
{
    struct Case {
        const char *option, *value, *message;
    } cases[] = {
        {"-width", "32766", ""},
        {"-width", "32767", "bad distance \"32767\": too big to represent"},
        {"-width", "1e20", "bad distance \"1e20\": too big to represent"},
        {"-offset", "-1e20", "bad distance \"-1e20\": too big to represent"},
        {"-width", "0", "bad distance \"0\": must be positive"},
        {"-borderwidth", "0", ""},
        {"-borderwidth", "-1", "bad distance \"-1\": can't be negative"},
        {"-pad", "1 2 3", "wrong # elements in padding list"},
        {"-pad", "", "wrong # elements in padding list"},
        {"-pad", "1 -2", "bad distance \"-2\": can't be negative"},
        {"-state", "", "bad state \"\": should be normal, active, or disabled"},
        {"-state", "normally",
         "bad state \"normally\": should be normal, active, or disabled"},
        {"-fill", "xx",
         "bad argument \"xx\": should be \"none\", \"x\", \"y\", or \"both\""},
        {"-resize", "big",
         "bad resize argument \"big\": should be \"none\", \"expand\", "
         "\"shrink\", or \"both\""},
        {"-dashes", "0 2", "dash value \"0\" is out of range"},
        {"-dashes", "256", "dash value \"256\" is out of range"},
        {"-dashes", "1 2 3 4 5 6 7 8 9 10 11 12",
         "too many values in dash list \"1 2 3 4 5 6 7 8 9 10 11 12\""},
        {"-limits", "50 10", "bad range \"50 10\": min > max"},
        {"-limits", "-1", "bad limit \"-1\""},
        {"-limits", "40000", "bad limit \"40000\""},
        {"-limits", "10 20 30", "nominal value \"10 20 30\" out of range"},
        {"-limits", "1 2 3 4", "wrong # limits \"1 2 3 4\""},
        {"-int", "4294967295", "integer value too large to represent"},
        {"-count", "3000000000", "integer value too large to represent"},
        {"-number", "1e300", "floating-point value too large to represent"},
        {"-lcount", "0", "bad value \"0\": must be positive"},
        {"-position", "-2", "bad position \"-2\""},
        {"-side", "middle",
         "bad side \"middle\": should be left, right, top, or bottom"},
        {"-font", "Helvetica", "font values are not available"},
    };
    for (const Case &c : cases) {
        std::string expected = (c.message[0] == '\0')
                                   ? std::string()
                                   : std::string("ERROR: ") + c.message;
        EXPECT_EQ(Run(std::string("cfg configure -objv ") + c.option + " {" +
                      c.value + "}"),
                  expected)
            << c.option << " " << c.value;
    }
}

// The flags tell which limits were given: 1 for the minimum, 2 for the maximum, 4 for the nominal
// value. "5 {} 7" gives 1 + 4 = 5 and leaves the maximum at 32767. One empty element, "{}", is not
// the same as an empty value: it sets both minimum and maximum to 0, with flags 3.
TEST_F(Config, LimitsRecord)
{
    struct Case {
        const char *value;
        int flags, min, max, nom;
    } cases[] = {
        {"", 0, 0, 32767, -1000},
        {"10", 3, 10, 10, -1000},
        {"{}", 3, 0, 0, -1000},
        {"{} 50", 2, 0, 50, -1000},
        {"5 {} 7", 5, 5, 32767, 7},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Run(std::string("cfg configure -objv -limits {") + c.value +
                      "}"),
                  "")
            << c.value;
        const Kez_Limits &l = widget.record.limits;
        // Comparing the four fields as one vector makes a failure print them together.
        EXPECT_EQ(std::vector<int>({l.flags, l.min, l.max, l.nom}),
                  std::vector<int>({c.flags, c.min, c.max, c.nom}))
            << c.value;
    }
}

// Stand-ins for a unit that plugs its type in: a "font" is a copy of the
// value's string.
int fontsFreed = 0;

// Stores the new string only on success and leaves the old one alone. Releasing the old value is
// left to the engine, which calls FakeFontFree for it.
int
FakeFontParse(Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr, void *valuePtr)
{
    if (strcmp(Tcl_GetString(objPtr), "bad") == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("bad font", -1));
        return TCL_ERROR;
    }
    *static_cast<void **>(valuePtr) = Kez_Strdup(Tcl_GetString(objPtr));
    return TCL_OK;
}

// Receives the address of the record's field, not the string itself, hence the extra level of
// pointer.
Tcl_Obj *
FakeFontPrint(const void *valuePtr)
{
    return Tcl_NewStringObj(*static_cast<char *const *>(valuePtr), -1);
}

// Releases the string but does not null the field; PluggedTypes expects the engine to have done
// that after "cfg free".
void
FakeFontFree(Display *, void *valuePtr)
{
    Kez_Free(*static_cast<void **>(valuePtr));
    fontsFreed++;
}

TEST_F(Config, PluggedTypes)
{
    Kez_OptionTypeProcs procs = {FakeFontParse, FakeFontPrint, FakeFontFree};
    ASSERT_EQ(Kez_SetOptionTypeProcs(KEZ_OPT_FONT, &procs), TCL_OK);
    // Types built into the engine, such as plain integers, cannot be replaced.
    EXPECT_EQ(Kez_SetOptionTypeProcs(KEZ_OPT_INT, &procs), TCL_ERROR);
    // The counter is a global, so it is reset for the counts that follow: still 0 after a failed
    // parse, 1 once "two" has replaced "one", and 2 after the final free.
    fontsFreed = 0;
    EXPECT_EQ(Run("cfg configure -objv -font one; cfg cget -font"), "one");
    EXPECT_EQ(Run("cfg configure -objv -font bad"), "ERROR: bad font");
    EXPECT_EQ(Run("cfg cget -font"), "one");
    EXPECT_EQ(fontsFreed, 0);
    EXPECT_EQ(Run("cfg configure -objv -font two; cfg cget -font"), "two");
    EXPECT_EQ(fontsFreed, 1);
    // Must come before the procedures are taken out, because the string can only be released
    // through FakeFontFree.
    Run("cfg free");
    EXPECT_EQ(fontsFreed, 2);
    EXPECT_EQ(widget.record.font, nullptr);
    // Procedures are set without an interpreter and so outlast the test. Taking them out ends the
    // use of the local procs and restores the state ParserErrors needs, where -font has no values.
    Kez_SetOptionTypeProcs(KEZ_OPT_FONT, nullptr);
    EXPECT_EQ(Run("cfg configure -objv -font one"),
              "ERROR: font values are not available");
}

TEST_F(Config, PixelsComeFromThePictureEngine)
{
    ASSERT_EQ(Run("cfg configure -objv -pixel 0xff00ff00"), "");
    EXPECT_EQ(widget.record.pixel, 0xff00ff00u);
    // The name prints without the alpha part: 0xff00ff00 becomes "#00ff00", and parsing that gives
    // full alpha again.
    std::string name = Run("cfg cget -pixel");
    EXPECT_EQ(name, "#00ff00");
    // Zeroed so that the equality below can only come from parsing the printed name.
    widget.record.pixel = 0;
    ASSERT_EQ(Run("cfg configure -objv -pixel {" + name + "}"), "");
    EXPECT_EQ(widget.record.pixel, 0xff00ff00u);
    EXPECT_THAT(Run("cfg configure -objv -pixel 0xnothex"),
                testing::StartsWith("ERROR: "));
    EXPECT_EQ(widget.record.pixel, 0xff00ff00u);
    // A unit may plug in its own procedures; NULL gives the built-in back.
    Kez_OptionTypeProcs none = {nullptr, nullptr, nullptr};
    // A record of null procedures switches the type off altogether, unlike a null record pointer.
    Kez_SetOptionTypeProcs(KEZ_OPT_PIXEL, &none);
    EXPECT_EQ(Run("cfg configure -objv -pixel 0xff00ff00"),
              "ERROR: pixel values are not available");
    // Needed for tests run later in the process as well, since this setting does not belong to the
    // fixture.
    Kez_SetOptionTypeProcs(KEZ_OPT_PIXEL, nullptr);
    EXPECT_EQ(Run("cfg configure -objv -pixel 0xff0000ff; cfg cget -pixel"),
              "#0000ff");
    EXPECT_EQ(widget.record.pixel, 0xff0000ffu);
}

// A component is looked up in the database as if it were a child window, under its name with a
// small first letter: "Legend" is found as "legend". That takes a temporary child window, which
// must be gone once the call returns, as the list of children shows.
TEST_F(Config, ComponentsAreFoundInTheDatabase)
{
    Run("option add *Test.legend.borderWidth 9; "
        "option add *Test.legend-temp.borderWidth 4");
    ASSERT_EQ(Run("cfg component Legend Legend -text x"), "");
    EXPECT_EQ(widget.record.borderWidth, 9);
    EXPECT_EQ(Run("winfo children .w"), ".w.x");
    // A child of the same name makes the temporary name "...-temp".
    Run("frame .w.legend");
    Run("cfg free");
    widget.Clear();
    // With .w.legend in place the name is taken, so the entry for "legend-temp" applies and gives
    // 4, not 9.
    ASSERT_EQ(Run("cfg component Legend Legend"), "");
    EXPECT_EQ(widget.record.borderWidth, 4);
}

// A custom option whose parse procedure runs its value as a script.
int
ScriptParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
            char *, int, int)
{
    // The script's return code becomes the result of the parse, so an error in the script would
    // fail the option. Nothing is written to the record, which is why the rows using this can have
    // offset 0.
    return Tcl_EvalObjEx(interp, objPtr, 0);
}

// The option stores nothing, so there is no value to print.
Tcl_Obj *
ScriptPrint(ClientData, Tcl_Interp *, Tk_Window, char *, int, int)
{
    return Tcl_NewObj();
}

// Only parsing and printing are supplied.
Kez_CustomOption scriptOption = {ScriptParse, ScriptPrint, nullptr, nullptr};
Kez_ConfigSpec scriptSpecs[] = {
    {KEZ_OPT_CUSTOM, "-script", "script", "Script", nullptr, 0, 0,
     &scriptOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The option's script destroys the parent while the component is being configured, and the
// temporary child goes with it. The call must still end without an error.
TEST_F(Config, ComponentWhoseParentGoesAway)
{
    Run("frame .w.p");
    // The token of .w.p is no longer usable once its window is destroyed, so the original window
    // is kept and put back at the end for the free in TearDown.
    Tk_Window saved = widget.tkwin;
    widget.tkwin = Tk_NameToWindow(interp, ".w.p", Tk_MainWindow(interp));
    widget.table = scriptSpecs;
    EXPECT_EQ(Run("cfg component legend Legend -script {destroy .w.p}"), "");
    EXPECT_EQ(Run("winfo exists .w.p"), "0");
    widget.tkwin = saved;
}

// A row whose parse destroys the window ends the call: the rows before it
// and the row itself are applied, none after it, from the arguments and
// from the database alike (the record is held only from that row on).
Kez_ConfigSpec destroyingSpecs[] = {
    {KEZ_OPT_INT, "-width", "width", "Width", "1", offsetof(Record, width), 0,
     nullptr},
    {KEZ_OPT_CUSTOM, "-script", "script", "Script", nullptr, 0, 0,
     &scriptOption},
    {KEZ_OPT_INT, "-borderwidth", "borderWidth", "BorderWidth", "5",
     offsetof(Record, borderWidth), 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

TEST_F(Config, RowDestroyingTheWindow)
{
    Tk_Window saved = widget.tkwin;
    widget.table = destroyingSpecs;
    Run("frame .w.d -class Test");
    widget.tkwin = Tk_NameToWindow(interp, ".w.d", Tk_MainWindow(interp));
    // -width 4 is stored, then the script destroys the window, and -borderwidth 9 is not applied,
    // so its field is still 0.
    EXPECT_EQ(Run("cfg configure -objv -width 4 -script {destroy .w.d}"
                  " -borderwidth 9"),
              "");
    EXPECT_EQ(Run("winfo exists .w.d"), "0");
    EXPECT_EQ(widget.record.width, 4);
    EXPECT_EQ(widget.record.borderWidth, 0);

    // The entry is added only now, so that the first half gets its script from the arguments
    // alone. This time -width 6 is an argument and the script comes from the database; the default
    // 5 of -borderwidth, a later row, must not be applied.
    Run("frame .w.e -class Test; option add *Test.script {destroy .w.e}");
    widget.tkwin = Tk_NameToWindow(interp, ".w.e", Tk_MainWindow(interp));
    EXPECT_EQ(Run("cfg configure -width 6"), "");
    EXPECT_EQ(Run("winfo exists .w.e"), "0");
    EXPECT_EQ(widget.record.width, 6);
    EXPECT_EQ(widget.record.borderWidth, 0);
    // The entry matches any window of class Test, so it is removed before the usual window is put
    // back.
    Run("option clear");
    widget.tkwin = saved;
}

// Tk's own option tables with the string-based custom options.
struct OldRecord {
    int distance;
    Kez_Pad pad;
};

// Not const, because OldConfigModified sets and clears a mark in the second row directly.
Tk_ConfigSpec oldSpecs[] = {
    {TK_CONFIG_CUSTOM, "-distance", "distance", "Distance", "3",
     offsetof(OldRecord, distance), 0, &kezDistanceOption},
    {TK_CONFIG_CUSTOM, "-pad", "pad", "Pad", "1 2", offsetof(OldRecord, pad),
     0, &kezPadOption},
    {TK_CONFIG_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

TEST_F(Config, TkTablesWithToolkitDistances)
{
    OldRecord rec = {0, {0, 0}};
    // Returns an empty string on success and the error message otherwise. The flags are 0, so a
    // call that succeeds also applies defaults to the options it was not given.
    auto configure = [&](std::vector<const char *> argv) {
        int code = Tk_ConfigureWidget(interp, widget.tkwin, oldSpecs,
                                      static_cast<int>(argv.size()),
                                      argv.data(),
                                      reinterpret_cast<char *>(&rec), 0);
        return (code == TCL_OK) ? std::string()
                                : std::string(Tcl_GetStringResult(interp));
    };
    ASSERT_EQ(configure({}), "");
    EXPECT_EQ(rec.distance, 3);
    EXPECT_EQ(rec.pad.side1, 1);
    EXPECT_EQ(rec.pad.side2, 2);
    EXPECT_EQ(configure({"-pad", "5"}), "");
    EXPECT_EQ(rec.pad.side2, 5);
    // Tk handles the arguments before the defaults and returns at the first bad one. None of the
    // three failing calls therefore resets the padding to "1 2", and it still prints as "5 5"
    // below.
    EXPECT_EQ(configure({"-pad", "1 2 3"}), "wrong # elements in padding list");
    EXPECT_EQ(configure({"-distance", "-1"}),
              "bad distance \"-1\": can't be negative");
    EXPECT_EQ(configure({"-distance", "40000"}),
              "bad distance \"40000\": too big to represent");
    ASSERT_EQ(Tk_ConfigureValue(interp, widget.tkwin, oldSpecs,
                                reinterpret_cast<char *>(&rec), "-pad", 0),
              TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "5 5");
    ASSERT_EQ(Tk_ConfigureValue(interp, widget.tkwin, oldSpecs,
                                reinterpret_cast<char *>(&rec), "-distance", 0),
              TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "3");
    int pixels = 0;
    // The same parser used directly with the stricter check: zero is not negative but it is not
    // positive either.
    EXPECT_EQ(Kez_GetPixels(interp, widget.tkwin, "0", KEZ_PIXELS_POS, &pixels),
              TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "bad distance \"0\": must be positive");
}

// Tk 8.6 marks the given options in a per-interpreter copy of the table,
// so the marks are set by hand here.
TEST(OldConfigModified, ReadsTheMarks)
{
    // Index 1 is the -pad row.
    oldSpecs[1].specFlags |= TK_CONFIG_OPTION_SPECIFIED;
    // One matching pattern is enough: "-x" fits no row, but "-p*" fits the marked one. The next
    // call matches a row too, but that row is not marked, so it gives 0.
    EXPECT_EQ(Kez_OldConfigModified(oldSpecs, "-x", "-p*", (char *)nullptr), 1);
    EXPECT_EQ(Kez_OldConfigModified(oldSpecs, "-dist*", (char *)nullptr), 0);
    // The table is shared with TkTablesWithToolkitDistances, so the mark is taken off again; the
    // same pattern then has to give 0.
    oldSpecs[1].specFlags &= ~TK_CONFIG_OPTION_SPECIFIED;
    EXPECT_EQ(Kez_OldConfigModified(oldSpecs, "-p*", (char *)nullptr), 0);
}

// Needs neither Tk nor the fixture: a bare interpreter is enough, because a null window has to be
// refused with a message before any row is applied.
TEST(ConfigNullWindow, Refused)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    Record rec;
    memset(&rec, 0, sizeof(rec));
    EXPECT_EQ(Kez_ConfigureWidgetFromObj(interp, nullptr, specs, 0, nullptr,
                                         reinterpret_cast<char *>(&rec), 0),
              TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "NULL main window");
    Tcl_DeleteInterp(interp);
}

} // namespace
