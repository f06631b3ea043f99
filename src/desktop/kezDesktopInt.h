/*
 * kezDesktopInt.h --
 *
 *	What the desktop utility units share privately: a guard that traps
 *	every X error while it lives (windows of other clients can vanish at
 *	any moment, and an X error must never end the application), and the
 *	copy of an X window hierarchy into a tree object that both the window
 *	operations and the container widget offer.
 */

#ifndef KEZ_DESKTOP_INT_H
#define KEZ_DESKTOP_INT_H

#include <string>

#include <tcl.h>
#include <tk.h>

class KezXErrorTrap {
  public:
    explicit KezXErrorTrap(Display *display)
        : display_(display),
          handler_(Tk_CreateErrorHandler(display, -1, -1, -1, RecordError,
                                         &failed_))
    {
    }
    ~KezXErrorTrap() { Tk_DeleteErrorHandler(handler_); }
    // Waits for the server, so that errors of one-way requests are seen.
    bool Failed()
    {
        XSync(display_, False);
        return failed_ != 0;
    }
    // Errors seen so far, without a round trip (after a request with a reply).
    bool FailedNoSync() const { return failed_ != 0; }
    KezXErrorTrap(const KezXErrorTrap &) = delete;
    KezXErrorTrap &operator=(const KezXErrorTrap &) = delete;

  private:
    static int RecordError(ClientData clientData, XErrorEvent *)
    {
        *static_cast<int *>(clientData) = 1;
        return 0;
    }
    Display *display_;
    int failed_ = 0;
    Tk_ErrorHandler handler_;
};

/*
 * Relabels the root of the tree named by TREENAMEOBJPTR "root", stores the
 * window's id under "id" and fills the tree from WINDOW downwards: one node
 * per child window, topmost first, holding the window's properties.
 * Returns a Tcl status; the tree is looked up again after every change,
 * since traces and notifiers may delete it.
 */
int KezFillTreeFromWindow(Tcl_Interp *interp, Display *display, Window window,
                          Tcl_Obj *treeNameObjPtr);

/*
 * Readers of properties that other clients wrote, kept apart from X so that
 * they can be tried on any bytes.  Format-32 data is an array of longs, as
 * Xlib hands it over.
 */

/* Client flags the kiosk records from the properties. */
#define KEZ_KIOSK_TAKE_FOCUS    0x2
#define KEZ_KIOSK_SAVE_YOURSELF 0x4
#define KEZ_KIOSK_DELETE_WINDOW 0x8
#define KEZ_KIOSK_STATE_NORMAL  0x10
#define KEZ_KIOSK_STATE_ICONIC  0x40
#define KEZ_KIOSK_INPUT_HINT    0x100

/* WM_STATE: withdrawn or normal, iconic, or neither (0). */
int KezKioskWmStateFlags(Atom type, int format, unsigned long numItems,
                         const long *data, Atom wmStateAtom);
/* WM_HINTS: the input hint's flag; a window group into *GROUPPTR. */
int KezKioskWmHintsFlags(Atom type, int format, unsigned long numItems,
                         const long *data, Window *groupPtr);
/* WM_PROTOCOLS: flags of the three protocols named in PROTOCOLS. */
int KezKioskWmProtocolFlags(Atom type, int format, unsigned long numItems,
                            const long *data, const Atom protocols[3]);

/*
 * The text a container's -property search compares: the bytes of a
 * format-8 value.  Other formats have none (with a warning unless 0).
 */
bool KezPropertyText(Atom type, int format, unsigned long numItems,
                     const unsigned char *data, std::string *textPtr);

#endif /* KEZ_DESKTOP_INT_H */
