// Clients of picture images that read the picture from their change
// procedure, while the image is deleted, replaced or made again under its
// name; and photo lookups without an interpreter.

#include <gtest/gtest.h>

#include <string>

#include <tk.h>

#include "kez.h"
#include "kezPictImage.h"
#include "kezTestAlloc.h"
#include "kezWindow.h"

namespace {

std::string Eval(Tcl_Interp *interp, const std::string &script)
{
    int code = Tcl_Eval(interp, script.c_str());
    std::string result = Tcl_GetStringResult(interp);
    return (code == TCL_OK) ? result : "ERROR: " + result;
}

// Keeps the picture of its image as a tile brush or a marker does: taken
// again at every change notice, trusted until the next one.
struct Client {
    Tk_Image image = nullptr;
    Kez_Picture picture = nullptr;
    int calls = 0;
    int width = 0, height = 0;
};

void ClientChanged(ClientData clientData, int, int, int, int, int, int)
{
    Client *c = static_cast<Client *>(clientData);
    c->calls++;
    c->picture = nullptr;
    if (c->image == nullptr || Kez_Image_IsDeleted(c->image)) {
        return;
    }
    c->picture = Kez_GetPictureFromImage(nullptr, c->image, nullptr);
    if (c->picture != nullptr) {
        // Reading it is what a freed picture or instance would betray.
        c->width = c->picture->width;
        c->height = c->picture->height;
    }
}

class PictClient : public testing::Test {
  protected:
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp), TCL_OK);
        ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TkInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        tkwin = Tk_MainWindow(interp);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }
    void Settle()
    {
        while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
        }
    }
    void Hold(Client &c, Tk_Window win, const char *name)
    {
        c.image = Tk_GetImage(interp, win, name, ClientChanged, &c);
        ASSERT_NE(c.image, nullptr) << Tcl_GetStringResult(interp);
        c.picture = Kez_GetPictureFromImage(interp, c.image, nullptr);
    }
    Tcl_Interp *interp = nullptr;
    Tk_Window tkwin = nullptr;
};

// Three clients: two sharing the main window's instance, one on a window
// of its own colormap, so that the image has two instances of its own.
TEST_F(PictClient, ClientsFollowAnImageDeletedReplacedOrMadeAgain)
{
    struct Case {
        const char *script;
        bool exists;  // an image "p" exists afterwards
        int width, height;
    };
    const Case cases[] = {
        {"image delete p; image create picture p -width 8 -height 5", true, 8,
         5},
        {"image create picture p -width 6 -height 9", true, 6, 9},
        {"image delete p; image create picture p -image src", true, 3, 2},
        {"catch {image create picture p -bogus 1}", false, 0, 0},
        {"catch {image create picture p -image nosuch}", false, 0, 0},
        {"image delete p", false, 0, 0},
        {"rename p {}", false, 0, 0},
    };
    ASSERT_EQ(Eval(interp, "toplevel .t -colormap new; update; "
                           "image create picture src -width 3 -height 2"),
              "src");
    Tk_Window top = Tk_NameToWindow(interp, ".t", tkwin);
    ASSERT_NE(top, nullptr);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.script);
        ASSERT_EQ(Eval(interp, "image create picture p -width 4 -height 4"),
                  "p");
        Client a, b, c;
        Hold(a, tkwin, "p");
        Hold(b, tkwin, "p");
        Hold(c, top, "p");
        Settle();
        Eval(interp, k.script);
        // Before idle time: a picture a client still holds is alive.
        for (Client *x : {&a, &b, &c}) {
            if (x->picture != nullptr) {
                EXPECT_GT(x->picture->width, 0);
            }
        }
        Settle();
        Kez_Picture current = nullptr;
        if (k.exists) {
            ASSERT_EQ(Kez_GetPicture(interp, "p", &current), TCL_OK);
        }
        for (Client *x : {&a, &b, &c}) {
            EXPECT_GT(x->calls, 0);
            EXPECT_EQ(x->picture, current);
            EXPECT_EQ(Kez_GetPictureFromImage(nullptr, x->image, nullptr),
                      current);
            if (k.exists) {
                EXPECT_EQ(x->width, k.width);
                EXPECT_EQ(x->height, k.height);
            }
        }
        Tk_FreeImage(a.image);
        Tk_FreeImage(b.image);
        Tk_FreeImage(c.image);
        Eval(interp, "catch {image delete p}");
        Settle();
    }
}

// A client whose change procedure, once armed, deletes the image it is
// told about.
struct Deleter {
    Tcl_Interp *interp;
    bool armed = false;
    int calls = 0;
};

void DeleteOnChange(ClientData clientData, int, int, int, int, int, int)
{
    Deleter *d = static_cast<Deleter *>(clientData);
    if (d->armed) {
        d->armed = false;
        d->calls++;
        Tcl_Eval(d->interp, "catch {image delete p}");
    }
}

TEST_F(PictClient, AChangeProcedureDeletesTheImage)
{
    const char *scripts[] = {
        "p blank red",
        "p configure -width 7",
        "image delete p; image create picture p -width 8 -height 5",
    };
    // (Made over the live name, Tk itself fails when a change procedure
    // deletes the image it is replacing, whatever the image type.)
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        ASSERT_EQ(Eval(interp, "image create picture p -width 4 -height 4"),
                  "p");
        Deleter d{interp};
        Client watcher;
        Tk_Image image = Tk_GetImage(interp, tkwin, "p", DeleteOnChange, &d);
        ASSERT_NE(image, nullptr);
        Hold(watcher, tkwin, "p");
        Settle();
        d.armed = true;
        Eval(interp, script);
        Settle();
        EXPECT_EQ(d.calls, 1);
        // Whatever survives, the watcher holds its picture or none.
        Kez_Picture current = nullptr;
        if (Eval(interp, "lsearch [image names] p") != "-1") {
            ASSERT_EQ(Kez_GetPicture(interp, "p", &current), TCL_OK);
        }
        EXPECT_EQ(watcher.picture, current);
        Tk_FreeImage(image);
        Tk_FreeImage(watcher.image);
        Eval(interp, "catch {image delete p}");
        Settle();
    }
}

void IgnoreChange(ClientData, int, int, int, int, int, int) {}

TEST_F(PictClient, PhotoLookupsNeedNoInterpreter)
{
    ASSERT_EQ(Eval(interp, "image create photo ph -width 3 -height 2; "
                           "ph put red -to 0 0 3 2; image create photo empty; "
                           "image create bitmap bm"),
              "bm");
    Tk_Image ph = Tk_GetImage(interp, tkwin, "ph", IgnoreChange, nullptr);
    Tk_Image empty =
        Tk_GetImage(interp, tkwin, "empty", IgnoreChange, nullptr);
    Tk_Image bm = Tk_GetImage(interp, tkwin, "bm", IgnoreChange, nullptr);
    Tcl_ResetResult(interp);

    Kez_Picture p = Kez_GetPictureFromPhotoImage(nullptr, ph);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 3);
    EXPECT_EQ(p->height, 2);
    EXPECT_EQ(Kez_PicturePixel(p, 2, 1)->u32, 0xFFFF0000u);
    Kez_FreePicture(p);
    int isCopy = 0;
    p = Kez_GetPictureFromImage(nullptr, ph, &isCopy);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(isCopy, 1);
    Kez_FreePicture(p);

    // An empty photo, another type and a deleted photo: NULL, quietly.
    EXPECT_EQ(Kez_GetPictureFromPhotoImage(nullptr, empty), nullptr);
    EXPECT_EQ(Kez_GetPictureFromPhotoImage(interp, empty), nullptr);
    EXPECT_EQ(Kez_GetPictureFromPhotoImage(nullptr, bm), nullptr);
    EXPECT_EQ(Kez_GetPictureFromImage(nullptr, bm, &isCopy), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    ASSERT_EQ(Eval(interp, "image delete ph"), "");
    EXPECT_EQ(Kez_GetPictureFromPhotoImage(nullptr, ph), nullptr);
    EXPECT_EQ(Kez_GetPictureFromImage(nullptr, ph, &isCopy), nullptr);

    // A photo made again under the name: the new one is found.
    ASSERT_EQ(Eval(interp, "image create photo ph -width 5 -height 4"), "ph");
    p = Kez_GetPictureFromPhotoImage(nullptr, ph);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 5);
    Kez_FreePicture(p);

    Tk_FreeImage(ph);
    Tk_FreeImage(empty);
    Tk_FreeImage(bm);
}

} // namespace
