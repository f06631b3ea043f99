// TvCursesCmd.cpp --
//
// Talvenor::curses: a minimal text-terminal interface over ncurses' standard
// screen.  The screen is opened with newterm, which fails with a message
// where initscr would end the process; before start every drawing
// operation does nothing.

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "TvTcl.h"

namespace {

// True between a successful start and the next stop. It is separate from ScreenReady because
// endwin leaves stdscr in place: after stop this is false while the window still exists and can be
// drawn into. Both are process-wide, so all interpreters share one screen.
bool started = false;

// stdscr is null until newterm succeeds and stays set after stop, so this tells whether there is a
// window to work on, not whether curses currently has the terminal.
int ScreenReady()
{
    return stdscr != nullptr;
}

// The explicit length of 1 is needed because c has no terminating NUL.
Tcl_Obj *KeyResult(int key)
{
    char c = static_cast<char>(key & 0xff);
    return Tcl_NewStringObj(&c, 1);
}

// Returns an arrow name, a single character, or an empty result when the wait runs out or no
// screen exists. Switches are checked before the screen, so a bad one is an error even before
// start.
int GetchOp(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int wait = 100;
    for (int i = 2; i < objc; i += 2) {
        const char *word = Tcl_GetString(objv[i]);
        if (word[0] != '-') {
            Tcl_WrongNumArgs(interp, 2, objv, "?-wait ms?");
            return TCL_ERROR;
        }
        if (strcmp(word, "-wait") != 0) {
            Tcl_AppendResult(interp, "bad option \"", word, "\": should be -wait", (char *)nullptr);
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            Tcl_WrongNumArgs(interp, 2, objv, "-wait ms");
            return TCL_ERROR;
        }
        if (strcmp(Tcl_GetString(objv[i + 1]), "forever") == 0) {
            // A negative delay makes wgetch block until a key arrives.
            wait = -1;
            continue;
        }
        // Tcl reads 2147483648 and up as ints by wrapping them negative,
        // which curses takes as waiting for ever.
        Tcl_WideInt ms;
        if (Tcl_GetWideIntFromObj(interp, objv[i + 1], &ms) != TCL_OK) {
            return TCL_ERROR;
        }
        // The range is checked before the cast narrows the value: 2147483647 passes, 2147483648 is
        // refused.
        if (ms < INT_MIN || ms > INT_MAX) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad wait \"%s\": integer value too large to "
                                                   "represent", Tcl_GetString(objv[i + 1])));
            return TCL_ERROR;
        }
        wait = static_cast<int>(ms);
    }
    if (!ScreenReady()) {
        return TCL_OK;
    }
    // The delay stays with the window, so it is set on every call; this also undoes the zero delay
    // that the escape branch below leaves behind.
    wtimeout(stdscr, wait);
    int key = wgetch(stdscr);
    // Running out of time is not an error, so scripts can poll in a loop.
    if (key == ERR) {
        return TCL_OK;
    }
    const char *name = nullptr;
    switch (key) {
    case KEY_UP: name = "up"; break;
    case KEY_DOWN: name = "down"; break;
    case KEY_LEFT: name = "left"; break;
    case KEY_RIGHT: name = "right"; break;
    case 27: {
        // An arrow key of a terminal without keypad mode: escape, "[" or
        // "O", then a letter.  Anything else is the escape alone.
        wtimeout(stdscr, 0);
        // With a zero delay only input already waiting is read, so a lone Escape press returns ERR
        // here at once instead of blocking.
        int second = wgetch(stdscr);
        if (second == '[' || second == 'O') {
            int third = wgetch(stdscr);
            // Escape, "[", "A" gives "up". Any other third value, ERR included, leaves name null
            // and is reported as a plain escape.
            name = third == 'A' ? "up" : third == 'B' ? "down" : third == 'C' ? "right" : third == 'D' ? "left" : nullptr;
        }
        if (name == nullptr) {
            Tcl_SetObjResult(interp, KeyResult(27));
            return TCL_OK;
        }
        break;
    }
    default:
        Tcl_SetObjResult(interp, KeyResult(key));
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

const char kPutsUsage[] = "?-at y x? ?-bold? ?-clear? ?-dim? ?-reverse? ?-underline? string";

// Takes leading switches, then the text. For "puts -at 2 5 -bold hi", i goes from 2 (-at) to 5
// (-bold) and stops at 6, the text.
int PutsOp(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, kPutsUsage);
        return TCL_ERROR;
    }
    static const struct {
        const char *name;
        attr_t attr;
    } kAttrs[] = {{"-bold", A_BOLD}, {"-dim", A_DIM}, {"-reverse", A_REVERSE}, {"-underline", A_UNDERLINE}};
    attr_t attrs = 0;
    bool clear = false;
    int i = 2;
    for (; i < objc; i++) {
        const char *word = Tcl_GetString(objv[i]);
        if (word[0] != '-') {
            break;
        }
        // Ends the switches, so that a text starting with "-" can be written.
        if (strcmp(word, "--") == 0) {
            i++;
            break;
        }
        if (strcmp(word, "-at") == 0) {
            int y, x;
            // Only the two coordinates are checked for here; a missing text is caught after the
            // loop.
            if (i + 2 >= objc) {
                Tcl_WrongNumArgs(interp, 2, objv, "-at y x string");
                return TCL_ERROR;
            }
            if (Tcl_GetIntFromObj(interp, objv[i + 1], &y) != TCL_OK ||
                Tcl_GetIntFromObj(interp, objv[i + 2], &x) != TCL_OK) {
                return TCL_ERROR;
            }
            // The cursor moves while switches are still being read, so the move stands even if a
            // later switch is refused.
            if (ScreenReady()) {
                wmove(stdscr, y, x);
            }
            i += 2;
            continue;
        }
        if (strcmp(word, "-clear") == 0) {
            clear = true;
            continue;
        }
        bool known = false;
        for (const auto &a : kAttrs) {
            if (strcmp(word, a.name) == 0) {
                attrs |= a.attr;
                known = true;
            }
        }
        if (!known) {
            Tcl_AppendResult(interp, "bad option \"", word,
                             "\": should be -at, -bold, -clear, -dim, -reverse, -underline", (char *)nullptr);
            return TCL_ERROR;
        }
    }
    if (i >= objc) {
        Tcl_WrongNumArgs(interp, 2, objv, kPutsUsage);
        return TCL_ERROR;
    }
    if (!ScreenReady()) {
        return TCL_OK;
    }
    const char *text = Tcl_GetString(objv[i]);
    // Clears from the cursor to the end of the line, so it has to follow the -at move and precede
    // the text, which it would otherwise not clear the way for.
    if (clear) {
        wclrtoeol(stdscr);
    }
    if (attrs != 0) {
        wattron(stdscr, attrs);
    }
    waddstr(stdscr, text);
    // Switched off again so the attributes don't carry over to the next puts. The text is only in
    // the window so far; a refresh, or the one wgetch does itself, shows it.
    if (attrs != 0) {
        wattroff(stdscr, attrs);
    }
    return TCL_OK;
}

// The first start creates the screen, a start after stop resumes the existing one, and a start
// while running only sets the input modes again.
int StartOp(Tcl_Interp *interp)
{
    if (!started) {
        if (stdscr == nullptr) {
            // The terminal is looked up first: a newterm that fails leaves
            // its half-made screen behind.
            int err = 0;
            // Passing &err makes setupterm return a failure; with a null pointer it would print a
            // message and exit the process.
            if (setupterm(nullptr, fileno(stdout), &err) != OK) {
                Tcl_AppendResult(interp, "can't start curses: no usable terminal", (char *)nullptr);
                return TCL_ERROR;
            }
            // This entry served only as a probe; newterm sets up its own.
            del_curterm(cur_term);
            if (newterm(nullptr, stdout, stdin) == nullptr) {
                Tcl_AppendResult(interp, "can't start curses: no usable terminal", (char *)nullptr);
                return TCL_ERROR;
            }
        } else {
            wrefresh(stdscr);  // back into full-screen mode after stop
        }
        started = true;
    }
    // In raw mode keys such as Ctrl-C arrive as characters instead of raising signals. Keypad mode
    // is not turned on, which is why GetchOp decodes arrow sequences itself.
    raw();
    noecho();
    return TCL_OK;
}

int CursesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"beep", "clear", "flash", "getch", "isatty", "puts",
                                          "refresh", "screensize", "start", "stop", nullptr};
    // Must keep the order of options, since the index found there selects the case.
    enum { BEEP, CLEAR, FLASH, GETCH, ISATTY, PUTS, REFRESH, SCREENSIZE, START, STOP };
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?arg arg ...?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (index) {
    case BEEP:
        // beep and flash act on the terminal at once rather than on the window, so they depend on
        // started and do nothing after stop.
        if (started) {
            beep();
        }
        return TCL_OK;
    case CLEAR:
        if (ScreenReady()) {
            wclear(stdscr);
        }
        return TCL_OK;
    case FLASH:
        if (started) {
            flash();
        }
        return TCL_OK;
    case GETCH:
        return GetchOp(interp, objc, objv);
    case ISATTY:
        // Tests standard input and works without a screen.
        Tcl_SetObjResult(interp, Tcl_NewBooleanObj(isatty(0)));
        return TCL_OK;
    case PUTS:
        return PutsOp(interp, objc, objv);
    case REFRESH:
        if (ScreenReady()) {
            wrefresh(stdscr);
        }
        return TCL_OK;
    case SCREENSIZE: {
        Tcl_Obj *items[2];
        // Rows come first, then columns; both are -1 until the first successful start.
        items[0] = Tcl_NewIntObj(ScreenReady() ? getmaxy(stdscr) : -1);
        items[1] = Tcl_NewIntObj(ScreenReady() ? getmaxx(stdscr) : -1);
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, items));
        return TCL_OK;
    }
    case START:
        return StartOp(interp);
    // Only STOP gets here, as unknown words were refused above. A repeated stop does nothing.
    default:
        if (started) {
            endwin();
            started = false;
        }
        return TCL_OK;
    }
}

} // namespace

extern "C" int TvCurses_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "Talvenor::curses", CursesCmd, nullptr, nullptr);
    return TCL_OK;
}
