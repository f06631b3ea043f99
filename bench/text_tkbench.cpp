// Layout and drawing of 10^4 text labels rotated by 30 degrees against Tk
// canvas text items with -angle 30 drawn by the canvas, in one run.
// Runs under a display (bench/text.sh).

#include <tk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "kez.h"
#include "kezFont.h"
#include "kezText.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since start in fractional milliseconds, on a clock that is never set back while a
// round runs.
double Millis(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start)
        .count();
}

} // namespace

int main()
{
    Tcl_FindExecutable(nullptr);
    if (!Kez_AllocIsInitialized()) {
        Kez_AllocInit(nullptr, nullptr, nullptr);
    }
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        fprintf(stderr, "text: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    constexpr int kLabels = 10000;
    constexpr int kSide = 800;
    const char *fontName = "{DejaVu Sans} 10";
    // The closing update handles the pending geometry and map events, so .c has a real X window by
    // the time Tk_WindowId is asked for it below.
    Tcl_Eval(interp, "wm geometry . 800x800+0+0\n"
                     "canvas .c -width 800 -height 800 -highlightthickness 0\n"
                     "pack .c; update");
    Tk_Window tkwin = Tk_NameToWindow(interp, ".c", Tk_MainWindow(interp));
    Display *display = Tk_Display(tkwin);
    Kez_Font font = Kez_GetFont(interp, tkwin, fontName);
    XColor *black = Tk_GetColor(interp, tkwin, "black");
    Kez_TextStyle style;
    // Fields that the calls below don't set stay zero instead of holding stack garbage.
    memset(&style, 0, sizeof(style));
    Kez_Ts_SetDrawStyle(&style, font, nullptr, black, 30.0f, TK_ANCHOR_CENTER,
                        TK_JUSTIFY_LEFT, 0);
    style.underline = -1;
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), kSide, kSide,
                                 Tk_Depth(tkwin));
    char label[32];
    double best = 1e300;
    for (int round = 0; round < 3; round++) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kLabels; i++) {
            snprintf(label, sizeof(label), "label %d", i);
            Kez_TextLayout *lp = Kez_Ts_CreateLayout(label, -1, &style);
            // Positions repeat every 800 labels, as 37 and 91 share no factor with 800. Label 100
            // lands at 3700 % 800 = 500, 9100 % 800 = 300.
            Kez_Ts_DrawLayout(tkwin, pixmap, lp, &style, (i * 37) % kSide,
                              (i * 91) % kSide);
            Kez_FreeTextLayout(lp);
        }
        // Waits until the X server has carried out the requests. Without it the round would time
        // only their queueing.
        XSync(display, False);
        best = std::min(best, Millis(start));
    }
    double ours = best;
    // The peer: the same labels as canvas items, laid out and drawn.
    best = 1e300;
    for (int round = 0; round < 3; round++) {
        // Removing the last round's items, and the redraw this causes, stays outside the timed
        // span.
        Tcl_Eval(interp, ".c delete all; update");
        Clock::time_point start = Clock::now();
        std::string script;
        // The canvas draws its items when idle, so the update at the end of the script brings the
        // drawing into the measured time. That time also covers the Tcl loop and its expr calls.
        Tcl_Eval(interp,
                 "for {set i 0} {$i < 10000} {incr i} {\n"
                 "  .c create text [expr {($i * 37) % 800}] "
                 "[expr {($i * 91) % 800}] -text \"label $i\" -angle 30 "
                 "-font {{DejaVu Sans} 10} -fill black\n"
                 "}\nupdate");
        XSync(display, False);
        best = std::min(best, Millis(start));
    }
    double peer = best;
    printf("text 10^4 labels at 30 degrees: ours %.1f ms, peer %.1f ms, "
           "ratio %.2f\n",
           ours, peer, ours / peer);
    // Display resources go first, because deleting the interpreter destroys the main window.
    Tk_FreePixmap(display, pixmap);
    Kez_Ts_FreeStyle(display, &style);
    Tk_FreeColor(black);
    Kez_Font_Free(font);
    Tcl_DeleteInterp(interp);
    return 0;
}
