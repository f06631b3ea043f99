/*
 * kezWindowInt.h --
 *
 *	What the widget foundation's window units share privately: a guard
 *	that catches the X errors of one request code while it lives, so that
 *	requests on foreign or vanished windows fail instead of ending the
 *	application.
 */

#ifndef KEZ_WINDOW_INT_H
#define KEZ_WINDOW_INT_H

#include <tk.h>

class KezErrorCatcher {
  public:
    KezErrorCatcher(Display *display, int requestCode)
        : handler_(Tk_CreateErrorHandler(display, -1, requestCode, -1,
                                         RecordError, &failed_))
    {
    }
    ~KezErrorCatcher() { Tk_DeleteErrorHandler(handler_); }
    bool Failed() const { return failed_ != 0; }
    KezErrorCatcher(const KezErrorCatcher &) = delete;
    KezErrorCatcher &operator=(const KezErrorCatcher &) = delete;

  private:
    static int RecordError(ClientData clientData, XErrorEvent *)
    {
        *static_cast<int *>(clientData) = 1;
        return 0;
    }
    int failed_ = 0;
    Tk_ErrorHandler handler_;
};

#endif /* KEZ_WINDOW_INT_H */
