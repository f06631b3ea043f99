// The font handle's description parsers, its Xft and Tk classes, printer
// metrics while PostScript is generated, and the font option type.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include <tk.h>
#include <X11/Xutil.h>
#include <fontconfig/fontconfig.h>

#include "kez.h"
#include "kezAfm.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"

namespace {

// Gives the font tests the interpreter and main window of KezTkTest, and makes sure that no test
// leaves printing switched on behind it.
class FontFixture : public KezTkTest {
  protected:
    void SetUp() override
    {
        // A fatal failure in the base's SetUp returns from that function only. Without this
        // wrapper the setup would carry on with an interpreter or window that was never made.
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        SetKezLibrary();
    }
    void TearDown() override
    {
        // A test that stops early may have left printing on with its interpreter, so it is
        // switched off before the base tears down.
        Kez_Afm_SetPrinting(nullptr, 0);
        KezTkTest::TearDown();
    }
};

using Font = FontFixture;

TEST_F(Font, TkClassMeasuresAndNames)
{
    // A weight that only Tk's own parser of core font names takes: the
    // Xft class refuses it and Tk is the fallback.
    const char *desc = "-*-dejavu sans-extrabold-r-normal--*-120-*-*-*-*-*-*";
    // The two blanks in front are skipped: the name checked below is the description without them.
    Kez_Font font = Kez_GetFont(interp, tkwin, (std::string("  ") + desc).c_str());
    ASSERT_NE(font, nullptr) << Tcl_GetStringResult(interp);
    EXPECT_EQ(font->fontClass->type, KEZ_FONT_TK);
    // The lookup succeeded in the end, so the message of the class that refused the description
    // must not stay in the result.
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    EXPECT_EQ(Kez_Font_GetInterp(font), interp);
    EXPECT_STREQ(font->fontClass->name(font), desc);
    EXPECT_STREQ(font->fontClass->family(font), "DejaVu Sans");
    int w1 = Kez_TextWidth(font, "M", 1);
    int w3 = Kez_TextWidth(font, "MMM", 3);
    EXPECT_GT(w1, 0);
    // Widths add up without kerning here, which the measure with a limit of 2 * w1 further down
    // relies on.
    EXPECT_EQ(w3, 3 * w1);
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    EXPECT_GT(fm.ascent, 0);
    EXPECT_GT(fm.descent, 0);
    EXPECT_GE(fm.lineSpace, fm.ascent + fm.descent);
    EXPECT_GT(fm.tabWidth, 0);
    EXPECT_GE(fm.underlineHeight, 1);
    int length = 0;
    // The limit is exactly two characters wide, and a character that ends right on the limit still
    // fits.
    int bytes = font->fontClass->measure(font, "MMM", 3, 2 * w1, 0, &length);
    EXPECT_EQ(bytes, 2);
    EXPECT_EQ(length, 2 * w1);
    // The Tk class draws upright text only, so an angle of zero is the one it accepts here.
    EXPECT_EQ(font->fontClass->canRotate(font, 0.0f), 1);
    EXPECT_EQ(font->fontClass->canRotate(font, 30.0f), 0);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // The return value is the size in points, from the 120 tenths in the core name. The PostScript
    // name joins the words of the family without blanks, and this weight adds no suffix.
    EXPECT_EQ(font->fontClass->postscriptName(font, &ds), 12);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "DejavuSans");
    Tcl_DStringFree(&ds);
    Kez_Font_Free(font);
}

// Texts of every kind measured by the Tk class, twice (the second time from
// what the first one learnt), against Tk's own measure of the same bytes.
void ExpectTkWidths(Kez_Font font, const char *what)
{
    // For the Tk class the handle points to a Tk_Font. The cast is valid for that class alone, so
    // callers assert the type before they come here.
    Tk_Font tkFont = *(Tk_Font *)font->handle;
    std::string longText;
    // Runs through the 95 printable ASCII characters, from the blank to the tilde, again and
    // again.
    for (int i = 0; i < 2000; i++) {
        longText += (char)(' ' + i % 95);
    }
    // The text with a NUL inside needs its length of 8 (3 + 1 + 4), or the string would end after
    // "nul".
    const std::string texts[] = {
        "", "M", "iiii", "Hello, World!", " ", "   leading", "a\tb\t",
        std::string("nul\0byte", 8), "\x01\x02\x1f\x7f\r\n",
        "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "mixed \xc3\xa4 text",
        "\xc3", longText,
    };
    for (int pass = 0; pass < 2; pass++) {
        for (const std::string &t : texts) {
            int n = (int)t.size();
            // Lengths are passed as counts, so a NUL or control character in the middle is
            // measured like Tk does and does not end the text.
            EXPECT_EQ(Kez_TextWidth(font, t.data(), n),
                      Tk_TextWidth(tkFont, t.data(), n))
                << what << ": \"" << t << "\"";
            // A prefix cut inside a character.
            EXPECT_EQ(Kez_TextWidth(font, t.data(), n / 2),
                      Tk_TextWidth(tkFont, t.data(), n / 2))
                << what << ": \"" << t << "\" halved";
        }
    }
    // A negative count measures up to the terminating null.
    EXPECT_EQ(Kez_TextWidth(font, "up to here", -1),
              Tk_TextWidth(tkFont, "up to here", -1))
        << what;
}

TEST_F(Font, TkClassWidthsAreTks)
{
    Kez_Font font = Kez_GetFont(
        interp, tkwin, "-*-dejavu sans-extrabold-r-normal--*-120-*-*-*-*-*-*");
    ASSERT_NE(font, nullptr) << Tcl_GetStringResult(interp);
    // ExpectTkWidths casts the handle to Tk's type, so another class must stop the test here.
    ASSERT_EQ(font->fontClass->type, KEZ_FONT_TK);
    ExpectTkWidths(font, "core name");
    Kez_Font_Free(font);
}

TEST_F(Font, PrintingMeasuresWithMetricsFiles)
{
    Kez_Font font = Kez_GetFont(interp, tkwin, "{DejaVu Sans} 12");
    ASSERT_NE(font, nullptr);
    // Kept from before printing starts, to show at the end that switching it off brings the
    // screen's widths back.
    int screen = Kez_TextWidth(font, "AV", 2);
    Kez_Afm_SetPrinting(interp, 1);
    // A PostScript name outside the font map measures with Helvetica's
    // file: A and V are 667 units each.
    EXPECT_EQ(Kez_TextWidth(font, "AV", 2), 16);
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    // The metrics are cut and not rounded: 729 * 12 / 1000 is 8.748 and gives 8, and 218 * 12 /
    // 1000 is 2.616 and gives 2.
    EXPECT_EQ(fm.ascent, (int)(729 * 12 / 1000));
    EXPECT_EQ(fm.descent, (int)(218 * 12 / 1000));
    Kez_Afm_SetPrinting(interp, 0);
    EXPECT_EQ(Kez_TextWidth(font, "AV", 2), screen);
    Kez_Font_Free(font);
}

TEST_F(Font, OptionType)
{
    struct Rec {
        Kez_Font font;
    } rec = {nullptr};
    static Kez_ConfigSpec specs[] = {
        {KEZ_OPT_FONT, "-font", "font", "Font", "{DejaVu Sans Mono} 9",
         offsetof(Rec, font), 0, nullptr},
        {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
    };
    // The table's KEZ_OPT_FONT entry is handled by this plugged-in type, so it is set up before
    // the first configure call.
    Kez_Font_PlugOptionType();
    // With no arguments the record is filled from the table's default, "{DejaVu Sans Mono} 9".
    ASSERT_EQ(Kez_ConfigureWidgetFromObj(interp, tkwin, specs, 0, nullptr,
                                         (char *)&rec, 0),
              TCL_OK)
        << Tcl_GetStringResult(interp);
    ASSERT_NE(rec.font, nullptr);
    EXPECT_STREQ(rec.font->fontClass->name(rec.font), "{DejaVu Sans Mono} 9");
    Tcl_Obj *objv[2] = {Tcl_NewStringObj("-font", -1),
                        Tcl_NewStringObj("Courier 14 italic", -1)};
    // The references keep both objects alive over several configure calls. The second one is
    // rewritten later with Tcl_SetStringObj, which panics on a shared object, so the option code
    // must not hold on to it.
    for (Tcl_Obj *o : objv) {
        Tcl_IncrRefCount(o);
    }
    ASSERT_EQ(Kez_ConfigureWidgetFromObj(interp, tkwin, specs, 2, objv,
                                         (char *)&rec, 0),
              TCL_OK);
    Tcl_Obj *name = Tcl_NewStringObj("-font", -1);
    Tcl_IncrRefCount(name);
    ASSERT_EQ(Kez_ConfigureValueFromObj(interp, tkwin, specs, (char *)&rec,
                                        name, 0),
              TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "Courier 14 italic");
    // A description both classes refuse leaves the old font, the parser's
    // message and Tk's.
    Tcl_SetStringObj(objv[1], "{DejaVu Sans} 12 bolder", -1);
    EXPECT_EQ(Kez_ConfigureWidgetFromObj(interp, tkwin, specs, 2, objv,
                                         (char *)&rec, 0),
              TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "unknown weight specification \"bolder\"\n"
                 "unknown font style \"bolder\"");
    EXPECT_STREQ(rec.font->fontClass->name(rec.font), "Courier 14 italic");
    // Frees the font and clears the field, so the record holds no stale handle afterwards.
    Kez_FreeOptions(specs, (char *)&rec, Tk_Display(tkwin), 0);
    EXPECT_EQ(rec.font, nullptr);
    Tcl_DecrRefCount(name);
    for (Tcl_Obj *o : objv) {
        Tcl_DecrRefCount(o);
    }
}

// The properties a description gives, in a fixed order; sizes with two
// decimals.
std::string Describe(FcPattern *pattern)
{
    // A property the pattern lacks is left out of the text. Comparing the whole text therefore
    // also shows that the parser set nothing beyond what was expected, at least among the
    // properties listed here.
    std::string out;
    // The strings fetched through this pointer belong to the pattern and must not be freed.
    FcChar8 *str;
    if (FcPatternGetString(pattern, FC_FOUNDRY, 0, &str) == FcResultMatch) {
        out += std::string(" foundry=") + (const char *)str;
    }
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &str) == FcResultMatch) {
        out += std::string(" family=") + (const char *)str;
    }
    double size;
    if (FcPatternGetDouble(pattern, FC_SIZE, 0, &size) == FcResultMatch) {
        char buf[64];
        snprintf(buf, sizeof(buf), " size=%.2f", size);
        out += buf;
    }
    // fontconfig's property constants are strings themselves, so they serve both as the key to
    // look up and as the label in the output.
    for (const char *prop : {FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_SPACING,
                             FC_HINT_STYLE, FC_RGBA}) {
        int value;
        if (FcPatternGetInteger(pattern, prop, 0, &value) == FcResultMatch) {
            out += std::string(" ") + prop + "=" + std::to_string(value);
        }
    }
    if (FcPatternGetString(pattern, FC_STYLE, 0, &str) == FcResultMatch) {
        out += std::string(" style=") + (const char *)str;
    }
    // Drops the blank in front of the first property. An empty text is returned as it is, because
    // substr(1) would throw on it.
    return out.empty() ? out : out.substr(1);
}

TEST_F(Font, DescriptionsGivePatterns)
{
    // One font has its size in pixels (negative) and one in points. The name "a::b" contains
    // colons, as fontconfig's own pattern syntax does, and must still be found as a named font.
    ASSERT_EQ(Tcl_Eval(interp, "font create kezNamed -family Courier "
                               "-size -20 -weight bold; "
                               "font create a::b -family Times -size 9"),
              TCL_OK);
    Screen *screen = Tk_Screen(tkwin);
    // Turns pixels into points by the screen's reported size, as the parser is expected to do. On
    // a screen 1000 pixels and 254 mm wide, 14 pixels are 14 * 72 / 25.4 * 0.254 = 10.08 points.
    auto points = [&](double pixels) {
        char buf[64];
        snprintf(buf, sizeof(buf), "%.2f",
                 pixels * 72.0 / 25.4 * WidthMMOfScreen(screen) /
                     WidthOfScreen(screen));
        return std::string(buf);
    };
    // When ok is false, expected is the message, and an empty one means that the parser leaves
    // none. Sizes follow the form of the description: a core name with 12-120 takes the 120 tenths
    // of a point, one with only 12 converts pixels, and "-size 10.7" loses its fraction. Shortened
    // style words count if they are unique: "bl" is a weight, while "b" and "c" are ambiguous.
    struct Case {
        const char *description;
        std::string expected;   // properties, or the message on failure
        bool ok;
    } cases[] = {
        {"Helvetica 12 bold italic",
         "family=Helvetica size=12.00 weight=200 slant=100", true},
        {"  Helvetica 12 {bold italic underline}",
         "family=Helvetica size=12.00 weight=200 slant=100", true},
        {"{DejaVu Sans} -14 mono semicond",
         "family=DejaVu Sans size=" + points(14) + " width=87 spacing=100",
         true},
        {"Helvetica 12 bolder", "unknown weight specification \"bolder\"",
         false},
        // Every kind of style word is reported as a weight.
        {"Helvetica 12 c", "ambiguous weight specification \"c\"", false},
        {"Helvetica 12x", "", false},
        {"-family serif -size -14",
         "family=serif size=" + points(14), true},
        {"-family Helvetica -size 10.7 -weight bl -slant o -hint s -rgba vb",
         "family=Helvetica size=10.00 weight=210 slant=110 hintstyle=1 "
         "rgba=4",
         true},
        {"-*-helvetica-b-r-normal--12-120-*-*-*-*-*-*",
         "ambiguous weight specification \"b\"", false},
        {"-*-helvetica-bl-r-normal--12-120-*-*-*-*-*-*",
         "family=helvetica size=12.00 weight=210 slant=0 width=100", true},
        {"-*-helvetica-medium-r-normal--12-*-*-*-*-*-*-*",
         "family=helvetica size=" + points(12) +
             " weight=100 slant=0 width=100",
         true},
        {"-*-Helvetica-medium-o-normal--[12 0 0 12]-*-*-*-p-*-*-*",
         "family=helvetica size=" + points(12) +
             " weight=100 slant=110 width=100 spacing=0",
         true},
        // The name left out the additional style.
        {"-adobe-courier-light-i-normal-10-100-75-75-p-60-iso8859-1",
         "foundry=adobe family=courier size=10.00 weight=50 slant=100 "
         "width=100 spacing=0",
         true},
        {"*-courier-bold-r-normal-sans-17-*-*-*-*-*-*-*",
         "family=courier size=" + points(17) +
             " weight=200 slant=0 width=100 style=sans",
         true},
        {"-*-courier-bold-q-normal--12-*-*-*-*-*-*-*",
         "unknown slant specification \"q\"", false},
        {"-*-courier-bold-r-normal--12x-*-*-*-*-*-*-*", "", false},
        {"DejaVu Sans:bold:size=9",
         "family=DejaVu Sans size=9.00 weight=200", true},
        {"kezNamed", "family=Courier size=" + points(20) + " weight=200 slant=0",
         true},
        {"a::b", "family=Times size=9.00 weight=100 slant=0", true},
        // Sizes fontconfig reads as infinite or huge are refused.
        {"Sans-1E999", "", false},
        {"Sans:size=1e300", "", false},
        {"Sans:pixelsize=inf", "", false},
        {"\332-1111111111111E1111111111111111111111111111111111111111111a--m-s-p---",
         "", false},
        {"NoSuchFamily", "family=NoSuchFamily", true},
        {"", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        // Some failures are expected to leave no message, so the text of the case before must be
        // gone.
        Tcl_ResetResult(interp);
        Tcl_Obj *obj = Tcl_NewStringObj(c.description, -1);
        Tcl_IncrRefCount(obj);
        FcPattern *pattern =
            (FcPattern *)Kez_Font_ParseDescription(interp, tkwin, obj);
        // The description is released before the pattern is looked at, so the pattern has to stand
        // on its own.
        Tcl_DecrRefCount(obj);
        if (!c.ok) {
            EXPECT_EQ(pattern, nullptr);
            EXPECT_EQ(Tcl_GetStringResult(interp), c.expected);
            if (pattern != nullptr) {
                FcPatternDestroy(pattern);
            }
            continue;
        }
        ASSERT_NE(pattern, nullptr) << Tcl_GetStringResult(interp);
        // Every accepted description, even the empty one, must carry an antialias setting.
        // Describe does not print it, so it is checked apart.
        FcBool aa;
        EXPECT_EQ(FcPatternGetBool(pattern, FC_ANTIALIAS, 0, &aa),
                  FcResultMatch);
        EXPECT_EQ(Describe(pattern), c.expected);
        FcPatternDestroy(pattern);
    }
}

TEST_F(Font, XftRecordsAreSharedAndMeasure)
{
    Kez_Font a = Kez_GetFont(interp, tkwin, "{DejaVu Sans} 12 bold");
    ASSERT_NE(a, nullptr) << Tcl_GetStringResult(interp);
    // Blanks and tabs in front are skipped, so both texts name the same font and the two handles
    // share one record.
    Kez_Font b = Kez_GetFont(interp, tkwin, " \t{DejaVu Sans} 12 bold");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->fontClass->type, KEZ_FONT_XFT);
    EXPECT_EQ(a->handle, b->handle);
    Kez_Font_Free(b);
    // The record outlives one of its handles.
    EXPECT_STREQ(a->fontClass->name(a), "{DejaVu Sans} 12 bold");
    EXPECT_STREQ(a->fontClass->family(a), "DejaVu Sans");
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // As for the Tk class, the size in points is returned, but here the weight is added to the
    // name as a suffix.
    EXPECT_EQ(a->fontClass->postscriptName(a, &ds), 12);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "DejavuSans-Bold");
    Tcl_DStringFree(&ds);
    // The leading colons reach Xlib's Font type, since Font alone names the test fixture in this
    // namespace.
    EXPECT_NE(a->fontClass->id(a), (::Font)None);

    int m = Kez_TextWidth(a, "M", 1);
    EXPECT_GT(m, 0);
    EXPECT_EQ(Kez_TextWidth(a, "MMM", 3), 3 * m);
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(a, &fm);
    EXPECT_GT(fm.ascent, 0);
    EXPECT_GT(fm.descent, 0);
    EXPECT_EQ(fm.lineSpace, fm.ascent + fm.descent);
    // A tab is eight zeros wide. The underline starts halfway down the descent and its bar must
    // end within it: with a descent of 5 it starts at 2 and may be at most 3 high.
    EXPECT_EQ(fm.tabWidth, 8 * Kez_TextWidth(a, "0", 1));
    EXPECT_EQ(fm.underlinePos, fm.descent / 2);
    EXPECT_GE(fm.underlineHeight, 1);
    EXPECT_LE(fm.underlinePos + fm.underlineHeight, fm.descent);

    const char *text = "ab cd";
    int word = Kez_TextWidth(a, "ab ", 3);
    int whole = Kez_TextWidth(a, text, 5);
    // A limit that lies between the widths of "ab " and "ab cd", so that the second word cannot
    // fit as a whole.
    int between = (word + whole) / 2;
    // A negative limit means none. With whole words the text is cut back to "ab", without its
    // blank; without that flag the blank fits, and 'c' as well if the font is narrow enough. With
    // room for nothing, the result is 0 bytes, unless a flag asks for at least one character or
    // allows one that sticks out over the limit.
    struct {
        int maxLength, flags, bytes;
    } cases[] = {
        {-1, 0, 5},
        {whole, 0, 5},
        {between, TK_WHOLE_WORDS, 2},
        {between, 0, 3 + (Kez_TextWidth(a, "ab c", 4) <= between)},
        {0, 0, 0},
        {0, TK_AT_LEAST_ONE, 1},
        {1, TK_PARTIAL_OK, 1},
        {0, TK_WHOLE_WORDS, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.maxLength);
        int length = -1;
        int bytes =
            a->fontClass->measure(a, text, 5, c.maxLength, c.flags, &length);
        EXPECT_EQ(bytes, c.bytes);
        // The length belongs to the bytes that were accepted, even where a flag let them go beyond
        // the limit.
        EXPECT_EQ(length, Kez_TextWidth(a, text, bytes));
    }
    // A multi-byte character is measured whole.
    EXPECT_GT(Kez_TextWidth(a, "\xc3\xa9", 2), 0);
    // The first byte of a two-byte character, without the second, adds no width.
    EXPECT_EQ(Kez_TextWidth(a, "\xc3", 1), 0);
    Kez_Font_Free(a);
}

// The width of a text in an Xft font (summed for ASCII texts) is what the
// measure without a limit gives, for the same texts as Tk's class, before
// and after the font learnt their characters.
TEST_F(Font, XftWidthsAreTheMeasure)
{
    std::string longText;
    for (int i = 0; i < 2000; i++) {
        longText += (char)(' ' + i % 95);
    }
    // Besides plain ASCII there are texts that turn into something else late, such as the long one
    // with a two-byte character at its end. Summing the leading ASCII part must not change what
    // they measure.
    const std::string texts[] = {
        "", "M", "iiii", "Hello, World!", " ", "   leading", "a\tb\t",
        std::string("nul\0byte", 8), std::string("\0", 1),
        "\x01\x02\x1f\x7f\r\n", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac",
        "mixed \xc3\xa4 text", "\xc3", "ascii then a lone \xff", longText,
        longText + "\xc3\xa9",
    };
    for (const char *description :
         {"{DejaVu Sans} 12 bold", "{DejaVu Sans Mono} 9", "Sans 30 italic"}) {
        Kez_Font font = Kez_GetFont(interp, tkwin, description);
        ASSERT_NE(font, nullptr) << Tcl_GetStringResult(interp);
        ASSERT_EQ(font->fontClass->type, KEZ_FONT_XFT) << description;
        for (int pass = 0; pass < 2; pass++) {
            for (const std::string &t : texts) {
                int n = (int)t.size();
                // The half count ends before the string does, so a width that ran on to the
                // terminating null would show up.
                for (int count : {n, n / 2}) {
                    // Starts at a value no width has, so a measure that does not set it fails the
                    // comparison.
                    int length = -1;
                    font->fontClass->measure(font, t.data(), count, -1, 0,
                                             &length);
                    EXPECT_EQ(Kez_TextWidth(font, t.data(), count), length)
                        << description << ": \"" << t << "\" " << count;
                }
            }
        }
        // The text has 10 bytes. A count of -1 must find the same end by the terminating null.
        int length = -1;
        font->fontClass->measure(font, "up to here", 10, -1, 0, &length);
        EXPECT_EQ(Kez_TextWidth(font, "up to here", -1), length);
        EXPECT_GT(length, 0);
        Kez_Font_Free(font);
    }
}

// A description opened again after its last handle went is not matched
// again; what it opens must still follow the pattern it names now.
TEST_F(Font, ReopenedDescriptionsFollowTheirPatterns)
{
    // Each call frees its font at once, so the next call with the same description opens it again
    // after its last handle went. A failure gives -1, as an ASSERT cannot be used in a function
    // that returns a value.
    auto width = [&](const char *description) {
        Kez_Font font = Kez_GetFont(interp, tkwin, description);
        EXPECT_NE(font, nullptr) << description << ": "
                                 << Tcl_GetStringResult(interp);
        if (font == nullptr) {
            return -1;
        }
        EXPECT_EQ(font->fontClass->type, KEZ_FONT_XFT) << description;
        int w = Kez_TextWidth(font, "MMMMMMMMMM", 10);
        Kez_Font_Free(font);
        return w;
    };
    // These two widths are the yardstick for everything below. They must differ, or the later
    // comparisons could not tell one size from the other.
    int small = width("{DejaVu Sans} 10");
    int large = width("{DejaVu Sans} 24");
    ASSERT_GT(large, small);
    EXPECT_EQ(width("{DejaVu Sans} 10"), small);

    // A named font changed between two openings of its name.
    ASSERT_EQ(Eval(interp, "font create kezKept -family {DejaVu Sans} "
                           "-size 10"),
              "kezKept");
    // The name stays the same while the font behind it goes from 10 to 24 and back. A match
    // remembered by name alone would keep giving the first width.
    EXPECT_EQ(width("kezKept"), small);
    Eval(interp, "font configure kezKept -size 24");
    EXPECT_EQ(width("kezKept"), large);
    Eval(interp, "font configure kezKept -size 10");
    EXPECT_EQ(width("kezKept"), small);
    Eval(interp, "font delete kezKept");

    // More patterns than are kept, while a face opened from a kept match is
    // still in use: it must stay whole when the kept ones are let go.
    Kez_Font held = Kez_GetFont(interp, tkwin, "{DejaVu Sans} 24");
    ASSERT_NE(held, nullptr);
    std::vector<int> widths;
    // 70 sizes, from 5 to 74, including the 10 and 24 measured above.
    for (int size = 5; size < 75; size++) {
        std::string description = "{DejaVu Sans} " + std::to_string(size);
        widths.push_back(width(description.c_str()));
    }
    // The held font has the same description as one of the 70, which was opened and freed
    // meanwhile. Its own handle must still measure as before.
    EXPECT_EQ(Kez_TextWidth(held, "MMMMMMMMMM", 10), large);
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(held, &fm);
    EXPECT_GT(fm.ascent, 0);
    // The second round reopens descriptions that were pushed out in the first. The width of a size
    // is found at index size - 5.
    for (int size = 5; size < 75; size++) {
        std::string description = "{DejaVu Sans} " + std::to_string(size);
        EXPECT_EQ(width(description.c_str()), widths[size - 5]) << size;
    }
    EXPECT_EQ(widths[10 - 5], small);
    EXPECT_EQ(widths[24 - 5], large);
    Kez_Font_Free(held);
}

// The ink's bounding box of white drawn on black.
struct Ink {
    // The corners start reversed, so the first inked pixel sets all four. Without any ink count
    // stays 0 and the corners mean nothing, so callers check count first.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, count = 0;
};

Ink ReadInk(Display *display, Pixmap pixmap, int w, int h)
{
    // Fetching the image waits for the server's answer, so the drawing requests sent before it
    // have been carried out. The area must lie within the pixmap.
    XImage *image = XGetImage(display, pixmap, 0, 0, w, h, AllPlanes, ZPixmap);
    Ink ink;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // The mask ignores bits above the 24 colour bits. Any pixel that is not fully black
            // counts, so the grey edges of smoothed characters are ink too.
            if ((XGetPixel(image, x, y) & 0xffffff) != 0) {
                ink.x0 = std::min(ink.x0, x);
                ink.y0 = std::min(ink.y0, y);
                ink.x1 = std::max(ink.x1, x);
                ink.y1 = std::max(ink.y1, y);
                ink.count++;
            }
        }
    }
    XDestroyImage(image);
    return ink;
}

TEST_F(Font, XftDrawsUprightRotatedAndUnderlined)
{
    Kez_Font font = Kez_GetFont(interp, tkwin, "{DejaVu Sans} 16");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->fontClass->type, KEZ_FONT_XFT);
    Display *display = Tk_Display(tkwin);
    const int size = 200;
    Pixmap pixmap = Tk_GetPixmap(display, RootWindowOfScreen(Tk_Screen(tkwin)),
                                 size, size, Tk_Depth(tkwin));
    XGCValues values;
    values.foreground = BlackPixelOfScreen(Tk_Screen(tkwin));
    GC gc = XCreateGC(display, pixmap, GCForeground, &values);
    // Wipes the pixmap to black and leaves the GC white. The drawing calls take their colour from
    // the GC, so this has to run before each of them.
    auto clear = [&]() {
        XSetForeground(display, gc, BlackPixelOfScreen(Tk_Screen(tkwin)));
        XFillRectangle(display, pixmap, gc, 0, 0, size, size);
        XSetForeground(display, gc, WhitePixelOfScreen(Tk_Screen(tkwin)));
    };
    const char *text = "MMMMMM";
    int width = Kez_TextWidth(font, text, 6);

    clear();
    font->fontClass->draw(display, pixmap, gc, font, Tk_Depth(tkwin), 0.0f,
                          text, 6, 10, 100);
    Ink upright = ReadInk(display, pixmap, size, size);
    ASSERT_GT(upright.count, 0);
    // Six capitals in a row are far wider than high. M has no descender, so nothing may lie below
    // the baseline at y = 100.
    EXPECT_GT(upright.x1 - upright.x0, 2 * (upright.y1 - upright.y0));
    EXPECT_LE(upright.y1, 100);
    // Ink lies within the advances, short of the side bearings.
    EXPECT_LE(upright.x1 - upright.x0, width);
    EXPECT_GT(upright.x1 - upright.x0, width - 10);

    // An angle that was not prepared draws nothing and warns.
    clear();
    testing::internal::CaptureStderr();
    // This has to come before the calls of canRotate below, because they prepare the 90 degrees
    // that must still be unknown here.
    font->fontClass->draw(display, pixmap, gc, font, Tk_Depth(tkwin), 90.0f,
                          text, 6, 100, 190);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "can't find font {DejaVu Sans} 16 rotated at 90 degrees\n");
    EXPECT_EQ(ReadInk(display, pixmap, size, size).count, 0);

    // Prepared, the text runs up the page from its origin.
    ASSERT_EQ(font->fontClass->canRotate(font, 90.0f), 1);
    // The second request meets an angle that is already prepared and must give the same answer.
    EXPECT_EQ(font->fontClass->canRotate(font, 90.0f), 1);
    // The origin is near the lower edge, at y = 190, because the text runs upwards and needs its
    // whole width as height.
    font->fontClass->draw(display, pixmap, gc, font, Tk_Depth(tkwin), 90.0f,
                          text, 6, 100, 190);
    Ink rotated = ReadInk(display, pixmap, size, size);
    ASSERT_GT(rotated.count, 0);
    EXPECT_GT(rotated.y1 - rotated.y0, 2 * (rotated.x1 - rotated.x0));
    // The turned text is as high as the upright one was wide. Smoothing falls differently on the
    // pixels after turning, hence the 2 pixels here and the fifth of the count below.
    EXPECT_NEAR(rotated.y1 - rotated.y0, upright.x1 - upright.x0, 2);
    EXPECT_LE(rotated.y1, 190);
    EXPECT_LE(rotated.x1, 100);
    EXPECT_NEAR(rotated.count, upright.count, upright.count / 5);

    // Underlining characters 1 and 2 fills the bar below the baseline.
    clear();
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    // The range is from character 1 up to but not including 3, and -1 sets no limit on the width.
    // With M 10 pixels wide the bar covers x = 20 to 39, both included.
    font->fontClass->underline(display, pixmap, gc, font, text, 6, 10, 100,
                               1, 3, -1);
    Ink bar = ReadInk(display, pixmap, size, size);
    int m = Kez_TextWidth(font, "M", 1);
    EXPECT_EQ(bar.x0, 10 + m);
    EXPECT_EQ(bar.x1, 10 + 3 * m - 1);
    EXPECT_EQ(bar.y0, 100 + fm.underlinePos + 1);
    EXPECT_EQ(bar.y1 - bar.y0 + 1, fm.underlineHeight);
    // Cut with an ellipsis, the bar ends where the "..." ends.
    clear();
    int dots = Kez_TextWidth(font, "...", 3);
    // All six characters are asked for, but the limit leaves room for two and the dots. With M 14
    // and the dots 15 pixels wide, the limit is 43 and the bar covers x = 10 to 52.
    font->fontClass->underline(display, pixmap, gc, font, text, 6, 10, 100,
                               0, 6, 2 * m + dots);
    bar = ReadInk(display, pixmap, size, size);
    EXPECT_EQ(bar.x0, 10);
    EXPECT_EQ(bar.x1, 10 + 2 * m + dots - 1);

    XFreeGC(display, gc);
    Tk_FreePixmap(display, pixmap);
    Kez_Font_Free(font);
}

TEST_F(Font, FontFiles)
{
    // The size is in points, and a description without one gives 12. The tail of the path pins
    // down the face chosen for the weight and slant.
    struct {
        const char *description;
        const char *file;   // tail of the path; null: no match
        double size;
    } cases[] = {
        {"{DejaVu Sans} 10", "/DejaVuSans.ttf", 10.0},
        {"{DejaVu Sans Mono} 9 bold", "/DejaVuSansMono-Bold.ttf", 9.0},
        {"{Nimbus Roman} 14 bold italic", "/NimbusRoman-BoldItalic", 14.0},
        {"{DejaVu Serif}", "/DejaVuSerif.ttf", 12.0},
        {"{DejaVu Sans} 12 bolder", nullptr, 0.0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.description);
        Tcl_Obj *obj = Tcl_NewStringObj(c.description, -1);
        Tcl_IncrRefCount(obj);
        double size = 0.0;
        Tcl_Obj *file = Kez_Font_GetFile(interp, obj, &size);
        Tcl_DecrRefCount(obj);
        if (c.file == nullptr) {
            EXPECT_EQ(file, nullptr);
            EXPECT_STREQ(Tcl_GetStringResult(interp),
                         "unknown weight specification \"bolder\"");
            continue;
        }
        ASSERT_NE(file, nullptr);
        Tcl_IncrRefCount(file);
        // Only part of the path is compared, since the directory depends on where the fonts are
        // installed.
        EXPECT_THAT(Tcl_GetString(file), testing::HasSubstr(c.file));
        EXPECT_EQ(size, c.size);
        Tcl_DecrRefCount(file);
    }
}

// A named font's script that destroys the window in use fails the lookup
// cleanly; one that only answers is parsed.
TEST_F(Font, NamedFontScriptDestroysTheWindow)
{
    // Looking up a named font runs the "font" command, so a proc of that name gets control in the
    // middle of the lookup. The real command is kept as kezFont.
    ASSERT_EQ(Tcl_Eval(interp, "toplevel .t; rename font kezFont; "
                               "proc font args {destroy .t; "
                               "return {-family Courier -size -20}}"),
              TCL_OK);
    Tk_Window top = Tk_NameToWindow(interp, ".t", tkwin);
    ASSERT_NE(top, nullptr);
    // The proc destroys .t during this call, so top must not be used after it. The proc's answer
    // is a valid description, which shows that the lookup fails because of the window and nothing
    // else.
    Kez_Font font = Kez_GetFont(interp, top, "kezScripted");
    EXPECT_EQ(font, nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "window destroyed while its font was looked up");
    ASSERT_EQ(Tcl_Eval(interp, "proc font args {return {-family Courier "
                               "-size 11 -slant italic}}"),
              TCL_OK);
    font = Kez_GetFont(interp, tkwin, "kezScripted");
    ASSERT_NE(font, nullptr) << Tcl_GetStringResult(interp);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // The size and the slant come from what the proc returned, not from any font that Tk knows.
    EXPECT_EQ(font->fontClass->postscriptName(font, &ds), 11);
    // fontconfig gives the URW face for Courier.
    EXPECT_STREQ(Tcl_DStringValue(&ds), "NimbusMonoPs-Italic");
    Tcl_DStringFree(&ds);
    Kez_Font_Free(font);
    // Deletes the proc first, since a command cannot be renamed to a name that is in use, and then
    // gives the real command its name back.
    Tcl_Eval(interp, "rename font {}; rename kezFont font");
}

// An X server of our own without the rendering extension, that ends when
// its last client (this test) goes; "" when none could be started.
std::string StartServerWithoutRender()
{
    // Tries the display numbers 71 to 89 and passes over those whose socket or lock file is
    // already there.
    for (int n = 71; n < 90; n++) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) {
            continue;
        }
        std::string display = ":" + std::to_string(n);
        pid_t pid = fork();
        if (pid == 0) {
            // The server's messages go to /dev/null, so they do not mix with the output of the
            // tests.
            int fd = open("/dev/null", O_RDWR);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            execlp("Xvfb", "Xvfb", display.c_str(), "-extension", "RENDER",
                   "-nolisten", "tcp", "-terminate", (char *)nullptr);
            // Reached only if Xvfb could not be run. _exit skips the exit handlers and stdio
            // buffers that the child copied from the test, which would otherwise run and be
            // written twice.
            _exit(127);
        }
        if (pid < 0) {
            return "";
        }
        // Waits up to 5 seconds, in 100 steps of 50 ms, for the socket that shows the server is
        // up.
        for (int i = 0; i < 100; i++) {
            if (access(socket.c_str(), F_OK) == 0) {
                return display;
            }
            int status;
            // Looks without blocking whether the server has ended already, for example because
            // another one took the number after the check above.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                break;      // It ended: try the next number.
            }
            usleep(50000);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return "";
}

// Without the rendering extension the Tk class serves every description:
// Tk gets a core font name made from the attributes, with the core font
// aliases; the handle keeps the description's name.
TEST_F(Font, TkFallbackWithoutRender)
{
    static std::string display = StartServerWithoutRender();
    if (display.empty()) {
        GTEST_SKIP() << "no X server without RENDER could be started";
    }
    // Puts a toplevel on the second server while the main window stays on the first, so one
    // interpreter works with both displays.
    std::string script = "toplevel .nr -screen " + display;
    ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK)
        << Tcl_GetStringResult(interp);
    Tk_Window nr = Tk_NameToWindow(interp, ".nr", tkwin);
    ASSERT_NE(nr, nullptr);
    Screen *screen = Tk_Screen(nr);
    // Pixels per point on that screen. With 1000 pixels on 254 mm it is 1.389, so 12 points are
    // 16.67 pixels and round to 17.
    double perPoint =
        25.4 / 72.0 * WidthOfScreen(screen) / WidthMMOfScreen(screen);
    std::string px12 = std::to_string((int)(12 * perPoint + 0.5));
    ASSERT_EQ(Tcl_Eval(interp, "font create kezNamed -family Courier -size 9"),
              TCL_OK);
    // A size in points fills both size fields, the pixels and ten times the points; a negative
    // size fills the pixels alone, and 0 leaves both open. "sans serif" becomes helvetica and
    // "serif" becomes times. Dashes and stars in a family would break up the core name, so they
    // turn into blanks. A named font and a complete core name are passed on unchanged.
    struct Case {
        const char *description;
        std::string coreName;
    } cases[] = {
        {"{sans serif} 12 bold italic",
         "-*-helvetica-bold-i-*-*-" + px12 + "-120-*-*-*-*-*-*"},
        {"-family serif -size -14 -weight bold -slant roman -underline 1",
         "-*-times-bold-r-*-*-14-*-*-*-*-*-*-*"},
        {"Helvetica-12 condensed mono",
         "-*-Helvetica-*-*-condensed-*-" + px12 + "-120-*-*-m-*-*-*"},
        {"{Odd-Family*} 0 {demi book}", "-*-Odd Family -medium-*-*-*-*-*-*-*-*-*-*-*"},
        {"kezNamed", "kezNamed"},
        {"-*-courier-medium-r-*-*-*-120-*-*-*-*-*-*",
         "-*-courier-medium-r-*-*-*-120-*-*-*-*-*-*"},
    };
    for (const Case &c : cases) {
        Kez_Font font = Kez_GetFont(interp, nr, c.description);
        ASSERT_NE(font, nullptr) << c.description << ": "
                                 << Tcl_GetStringResult(interp);
        EXPECT_EQ(font->fontClass->type, KEZ_FONT_TK) << c.description;
        EXPECT_STREQ(font->fontClass->name(font), c.description);
        // Tk's own name for the font shows what it was really asked for, while the handle answers
        // with the text the caller gave.
        EXPECT_EQ(Tk_NameOfFont(*(Tk_Font *)font->handle), c.coreName)
            << c.description;
        EXPECT_GT(Kez_TextWidth(font, "M", 1), 0) << c.description;
        Kez_Font_Free(font);
    }
    // Upright only; the message says why Xft was not used.
    Kez_Font font = Kez_GetFont(interp, nr, "{DejaVu Sans} 10");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->fontClass->canRotate(font, 30.0f), 0);
    Kez_Font_Free(font);
    // The last word alone is at fault: the same family and size opened above with valid styles.
    EXPECT_EQ(Kez_GetFont(interp, nr, "{sans serif} 12 bogus"), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "can't open Xft font: X server doesn't support XRENDER "
                 "extension\nunknown font style \"bogus\"");
    // The same description still gets Xft on the main window's display.
    font = Kez_GetFont(interp, tkwin, "{DejaVu Sans} 10");
    ASSERT_NE(font, nullptr);
    // The class is chosen by the window's display and not remembered for the description, which
    // was opened on .nr just before.
    EXPECT_EQ(font->fontClass->type, KEZ_FONT_XFT);
    Kez_Font_Free(font);
    // A named font's script that destroys the window in use.
    for (const char *desc : {"kezScripted", "kez::scripted"}) {
        // The proc destroys .nr2 in each round, so it is made anew each time. Renaming font to
        // kezFont works again because the end of the loop undoes it.
        script = "toplevel .nr2 -screen " + display +
                 "; rename font kezFont; proc font args {destroy .nr2; "
                 "return {-family Courier -size -20}}";
        ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK);
        Tk_Window nr2 = Tk_NameToWindow(interp, ".nr2", tkwin);
        ASSERT_NE(nr2, nullptr);
        EXPECT_EQ(Kez_GetFont(interp, nr2, desc), nullptr) << desc;
        EXPECT_STREQ(Tcl_GetStringResult(interp),
                     "window destroyed while its font was looked up");
        Tcl_Eval(interp, "rename font {}; rename kezFont font");
    }
    Tcl_Eval(interp, "destroy .nr; font delete kezNamed");
}

// A named font reconfigured changes Tk's font in place: the Tk class's
// widths follow it, and outlive the font's deletion.
TEST_F(Font, TkClassFollowsNamedFontChanges)
{
    static std::string display = StartServerWithoutRender();
    if (display.empty()) {
        GTEST_SKIP() << "no X server without RENDER could be started";
    }
    std::string script = "toplevel .nr -screen " + display;
    ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK)
        << Tcl_GetStringResult(interp);
    Tk_Window nr = Tk_NameToWindow(interp, ".nr", tkwin);
    ASSERT_NE(nr, nullptr);
    ASSERT_EQ(Tcl_Eval(interp, "font create kezWidths -family Courier "
                               "-size 10"),
              TCL_OK);
    // This one handle is kept through all the changes below. Opening the name again would hide
    // widths that are out of date.
    Kez_Font font = Kez_GetFont(interp, nr, "kezWidths");
    ASSERT_NE(font, nullptr) << Tcl_GetStringResult(interp);
    ASSERT_EQ(font->fontClass->type, KEZ_FONT_TK);
    // Tk's "font measure" on the same display, of a text and of a byte.
    auto tkMeasure = [&](const char *text) {
        // The command is built as a list, so a text with blanks or a tab stays a single argument.
        // The -displayof option makes Tk measure on the same server as the handle.
        Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(cmd);
        for (const char *word : {"font", "measure", "kezWidths",
                                 "-displayof", ".nr", text}) {
            Tcl_ListObjAppendElement(nullptr, cmd,
                                     Tcl_NewStringObj(word, -1));
        }
        // Stays at -1 if the command fails, which no width can equal.
        int width = -1;
        if (Tcl_EvalObjEx(interp, cmd, 0) == TCL_OK) {
            Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &width);
        }
        Tcl_DecrRefCount(cmd);
        return width;
    };
    const char *texts[] = {"MMMM wide", "iii", "a\tb", "caf\xc3\xa9 au lait"};
    // The last change restores the first settings, so the width taken before the loop must come
    // back after it.
    const char *changes[] = {
        "font configure kezWidths -size 24",
        "font configure kezWidths -family Helvetica",
        "font configure kezWidths -weight bold",
        "font configure kezWidths -size 10 -weight normal -family Courier",
    };
    int before = Kez_TextWidth(font, "MMMM wide", -1);
    for (const char *change : changes) {
        // Measures before each change, so the handle has learnt the old widths when the font is
        // altered. The next round, or the checks after the loop, would then catch any that were
        // kept.
        ExpectTkWidths(font, change);
        for (const char *t : texts) {
            EXPECT_EQ(Kez_TextWidth(font, t, -1), tkMeasure(t))
                << change << ": \"" << t << "\"";
        }
        ASSERT_EQ(Tcl_Eval(interp, change), TCL_OK)
            << Tcl_GetStringResult(interp);
        // A new size has to change the width. The other changes could give the same width by
        // chance, so nothing is demanded of them here.
        if (change == changes[0]) {
            EXPECT_NE(Kez_TextWidth(font, "MMMM wide", -1), before);
        }
    }
    EXPECT_EQ(Kez_TextWidth(font, "MMMM wide", -1), before);
    ExpectTkWidths(font, "restored");
    ASSERT_EQ(Tcl_Eval(interp, "font delete kezWidths"), TCL_OK);
    // Tk keeps a deleted named font alive while something still uses it, and the handle does so
    // until it is freed below.
    ExpectTkWidths(font, "deleted");
    Kez_Font_Free(font);
    Tcl_Eval(interp, "destroy .nr");
}

} // namespace
