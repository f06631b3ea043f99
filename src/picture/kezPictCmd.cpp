// kezPictCmd.cpp --
//
// The Tk image type "picture": its master and instance records, options,
// the lookups other units use to reach the picture behind an image, the
// process-wide picture format and procedure registries with the
// ::kez::picture command, and the instance command with its operations
// (frame lists, transitions and snapshots live in their own units).

#include <algorithm>
#include <ctype.h>
#include <math.h>
#include <stddef.h>
#include <string.h>
#include <string>

#include "kez.h"
#include "kezBase64.h"
#include "kezConfig.h"
#include "kezOp.h"
#include "kezPictCmdInt.h"
#include "kezPictInt.h"
#include "kezSwitch.h"
#include "kezUtil.h"
#include "kezWindow.h"

// Implements a Tk image type whose images hold a chain of picture frames, plus process-wide tables
// of file formats and named procedures that fill up as packages load. Tk enters through the
// callbacks in pictureImageType, scripts through an instance command that dispatches on
// pictInstOps, and both work on one PictImage record, where index selects a frame of chain and
// picture remembers it. Code that changes a frame ends in Kez_NotifyImageChanged, which drops the
// server-side copies and makes Tk redraw. InitRegistries has to run before either table is used,
// and DeleteProc marks the record deleted before it takes it apart.
Kez_PictDrawHook *kezPictureDrawHook = nullptr;

namespace {

// ---------------------------------------------------------------------------
// Format and procedure registries
// ---------------------------------------------------------------------------

// The only names a format package may register, in listing order.
Kez_PictFormat pictFormats[] = {
    {"jpg", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"png", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"tif", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"xpm", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"xbm", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"gif", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"ps", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"pdf", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"photo", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"bmp", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"pbm", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"tga", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"ico", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Maps a format name to its entry in pictFormats. The values point into that static array, so a
// format pointer kept by an image stays valid for the life of the process.
Kez_HashTable fmtTable;
// Maps a procedure name to the heap record made by Kez_PictureRegisterProc. Nothing in this unit
// removes an entry again.
Kez_HashTable procTable;
// Set once both tables are filled, which turns later calls of InitRegistries into a plain test.
bool registriesInit = false;

// Builds both tables on first use. The entry points call it themselves, so a format package may
// register before the ::kez::picture command or the image type has been set up.
void InitRegistries()
{
    if (registriesInit) {
        return;
    }
    Kez_InitHashTable(&fmtTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&procTable, KEZ_STRING_KEYS);
    for (Kez_PictFormat &f : pictFormats) {
        int isNew;
        Kez_HashEntry *hPtr = Kez_CreateHashEntry(&fmtTable, f.name, &isNew);
        Kez_SetHashValue(hPtr, &f);
        // Built in means that the name is known while its procedures are still null.
        // Kez_PictureRegisterFormat replaces this value with KEZ_PICT_FMT_LOADED.
        f.flags = KEZ_PICT_FMT_BUILTIN;
    }
    registriesInit = true;
}

// Gives null for a name outside the fixed list. A non-null entry may still be unloaded, so callers
// test its flags or the procedure they need before calling through it.
Kez_PictFormat *LookupFormat(const char *name)
{
    InitRegistries();
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&fmtTable, name);
    return (hPtr == nullptr) ? nullptr
                             : (Kez_PictFormat *)Kez_GetHashValue(hPtr);
}

// Requires the package "kez_picture_NAME" 3.0 exactly; its result is the
// caller's to judge by looking at the registry again.
int RequirePackage(Tcl_Interp *interp, const char *name)
{
    // Builds the package name in lower case, so "JPG" asks for "kez_picture_jpg". The cast to
    // unsigned char matters because tolower is undefined for negative char values.
    std::string pkg = "kez_picture_";
    pkg += name;
    for (char &c : pkg) {
        c = (char)tolower((unsigned char)c);
    }
    // The last argument 1 asks for exactly version 3.0, so a newer package does not satisfy the
    // request. Loading can run scripts, and callers must expect the interpreter's result to
    // change.
    return (Tcl_PkgRequire(interp, pkg.c_str(), "3.0", 1) != nullptr)
               ? TCL_OK
               : TCL_ERROR;
}

} // namespace

// Fills the built-in entry NAME with the procedures of a format package.
extern "C" int Kez_PictureRegisterFormat(Tcl_Interp *interp, const char *name,
                                         Kez_PictFormatTestProc *isFmtProc,
                                         Kez_PictFormatReadProc *readProc,
                                         Kez_PictFormatWriteProc *writeProc,
                                         Kez_PictFormatImportProc *importProc,
                                         Kez_PictFormatExportProc *exportProc)
{
    // A package can fill an entry but not add one: a name that is not listed in pictFormats is
    // refused. The interpreter may be null, in which case the failure is reported by the return
    // code alone.
    Kez_PictFormat *fmtPtr = LookupFormat(name);
    if (fmtPtr == nullptr) {
        if (interp != nullptr) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "unknown format \"", name, "\"",
                             (char *)NULL);
        }
        return TCL_ERROR;
    }
    // A second registration simply overwrites the first. Null procedures are accepted here,
    // because the users of the entry test the one they need and report a format that cannot read,
    // write, import or export.
    fmtPtr->isFmtProc = isFmtProc;
    fmtPtr->readProc = readProc;
    fmtPtr->writeProc = writeProc;
    fmtPtr->importProc = importProc;
    fmtPtr->exportProc = exportProc;
    // Plain assignment drops the built-in flag. This bit is what LoadFormat and DetectFormat look
    // at to decide whether the package still has to be required.
    fmtPtr->flags = KEZ_PICT_FMT_LOADED;
    return TCL_OK;
}

// Registers a named picture procedure (called by "$img draw NAME ...").
extern "C" int Kez_PictureRegisterProc(Tcl_Interp *interp, const char *name,
                                       Kez_PictProcProc *proc)
{
    // Unlike a format, a procedure can have any name not yet taken, and registering a name twice
    // is an error that leaves the first procedure in place.
    InitRegistries();
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&procTable, name, &isNew);
    if (!isNew) {
        if (interp != nullptr) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "picture procedure \"", name,
                             "\" is already registered.", (char *)NULL);
        }
        return TCL_ERROR;
    }
    Kez_PictProc *procPtr = (Kez_PictProc *)Kez_AssertCalloc(1, sizeof(*procPtr));
    // The name points at the key stored in the hash table rather than at a copy, so it lives as
    // long as the entry does.
    procPtr->name = Kez_GetHashKey(&procTable, hPtr);
    procPtr->hashPtr = hPtr;
    procPtr->proc = proc;
    Kez_SetHashValue(hPtr, procPtr);
    return TCL_OK;
}

namespace {

// Requires the package of FMTPTR unless it is loaded; its result is
// dropped: the caller looks at what the package registered.
void LoadFormat(Tcl_Interp *interp, Kez_PictFormat *fmtPtr)
{
    // Does nothing for a loaded format. Otherwise the package's message is cleared, so that a
    // failed load leaves no stale text in front of the caller's own error.
    if ((fmtPtr->flags & KEZ_PICT_FMT_LOADED) == 0) {
        RequirePackage(interp, fmtPtr->name);
        Tcl_ResetResult(interp);
    }
}

// Loads FMTPTR when needed.  NULL with a warning when it stays unloaded or
// has no test procedure.
Kez_PictFormat *ReadyFormat(Tcl_Interp *interp, Kez_PictFormat *fmtPtr)
{
    // A package may load without registering the format, which is why the flag is tested again
    // after LoadFormat. Formats needed just for import or export do not go through here, as those
    // operations can do without a test procedure.
    LoadFormat(interp, fmtPtr);
    if ((fmtPtr->flags & KEZ_PICT_FMT_LOADED) == 0) {
        Kez_Warn("still not loaded: format %s\n", fmtPtr->name);
        return nullptr;
    }
    if (fmtPtr->isFmtProc == nullptr) {
        Kez_Warn("no isFmtProc: format %s\n", fmtPtr->name);
        return nullptr;
    }
    return fmtPtr;
}

// Finds the format of the bytes in BUFFER, trying HINT first.
Kez_PictFormat *DetectFormat(Tcl_Interp *interp, Kez_DBuffer buffer,
                             const char *hint)
{
    // Works in three stages, from cheap to costly: the hinted format, the formats already loaded,
    // and last the remaining packages, loaded one at a time until one accepts the bytes. Null
    // means that no format was found.
    InitRegistries();
    if (hint != nullptr) {
        Kez_PictFormat *fmtPtr = LookupFormat(hint);
        if (fmtPtr != nullptr) {
            // A hint that names a known format ends the search when that format cannot be made
            // ready. A hint that is no format name, such as "jpeg" where the table has "jpg", is
            // passed over and the general search follows.
            if (ReadyFormat(interp, fmtPtr) == nullptr) {
                return nullptr;
            }
            // The test procedure reads from the buffer's position, so the hinted format starts at
            // the first byte.
            Kez_DBuffer_Rewind(buffer);
            if ((*fmtPtr->isFmtProc)(buffer)) {
                return fmtPtr;
            }
        }
    }
    // Asks the loaded formats in table order, so that when two would accept the same bytes the
    // earlier entry wins.
    for (Kez_PictFormat &f : pictFormats) {
        if ((f.flags & KEZ_PICT_FMT_LOADED) && f.isFmtProc != nullptr &&
            (*f.isFmtProc)(buffer)) {
            return &f;
        }
    }
    // Loaded entries were asked in the loop above and are skipped. A format loaded here is tested
    // at once and stays loaded, so the next detection finds it in the earlier stage.
    for (Kez_PictFormat &f : pictFormats) {
        if (f.flags & KEZ_PICT_FMT_LOADED) {
            continue;
        }
        // A package that is not installed is no error during the search. Its message is dropped
        // and the next format gets its turn.
        if (RequirePackage(interp, f.name) != TCL_OK) {
            Tcl_ResetResult(interp);
            continue;
        }
        Tcl_ResetResult(interp);
        // The package loaded but registered nothing under this name. That is treated as a broken
        // installation: the search stops with a warning instead of going on to the next format.
        if ((f.flags & KEZ_PICT_FMT_LOADED) == 0) {
            Kez_Warn("still not loaded: format %s\n", f.name);
            return nullptr;
        }
        if (f.isFmtProc == nullptr) {
            Kez_Warn("no isFmtProc: format %s\n", f.name);
            return nullptr;
        }
        if ((*f.isFmtProc)(buffer)) {
            return &f;
        }
    }
    return nullptr;
}

} // namespace

// The format NAME, loaded when needed, or NULL.
extern "C" Kez_PictFormat *Kez_FindPictureFormat(Tcl_Interp *interp,
                                                 const char *name)
{
    // An unknown name gives null silently, while a known format that cannot be made ready also
    // writes a warning through ReadyFormat.
    Kez_PictFormat *fmtPtr = LookupFormat(name);
    if (fmtPtr == nullptr) {
        return nullptr;
    }
    return ReadyFormat(interp, fmtPtr);
}

// The picture procedure NAME; on first use its package
// "kez_picture_NAME" 3.0 is required, as a missing format's is.  NULL
// when it stays unregistered (the package's message is dropped).
extern "C" Kez_PictProc *Kez_FindPictureProc(Tcl_Interp *interp,
                                             const char *name)
{
    InitRegistries();
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&procTable, name);
    if (hPtr == nullptr && interp != nullptr) {
        // Requiring a package overwrites the interpreter's result. The old result object is held
        // by a reference of its own and put back, so a lookup leaves no trace there whether or not
        // the package was found.
        Tcl_Obj *savedObj = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(savedObj);
        RequirePackage(interp, name);
        Tcl_SetObjResult(interp, savedObj);
        Tcl_DecrRefCount(savedObj);
        // The package registers its procedure while it loads, so the table is searched a second
        // time. Without an interpreter no package can be loaded and just the first search counts.
        hPtr = Kez_FindHashEntry(&procTable, name);
    }
    return (hPtr == nullptr) ? nullptr
                             : (Kez_PictProc *)Kez_GetHashValue(hPtr);
}

namespace {

// picture load fmt lib: loads the format package from lib/PictFmt30.so.
int PictureLoadOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    const char *fmt = Tcl_GetString(objv[2]);
    Kez_PictFormat *fmtPtr = LookupFormat(fmt);
    // A format that is loaded already needs no library, so the call succeeds before the check that
    // refuses library loading in a safe interpreter.
    if (fmtPtr != nullptr && (fmtPtr->flags & KEZ_PICT_FMT_LOADED)) {
        return TCL_OK;
    }
    if (Kez_RefuseInSafeInterp(interp, "load a library") != TCL_OK) {
        return TCL_ERROR;
    }
    // Title-cased in a copy: the argument may be a shared value.
    std::string title = fmt;
    // Makes the first letter upper case and the rest lower case: "jpg" and "JPG" both become
    // "Jpg". The file name and both entry point names are built from this form.
    for (size_t i = 0; i < title.size(); i++) {
        title[i] = (char)((i == 0) ? toupper((unsigned char)title[i])
                                   : tolower((unsigned char)title[i]));
    }
    Tcl_DString ds;
    const char *dir =
        Tcl_TranslateFileName(interp, Tcl_GetString(objv[3]), &ds);
    if (dir == nullptr) {
        return TCL_ERROR;
    }
    // The translated name may live in the dynamic string, so it is copied before that is freed.
    // For "jpg" in directory /usr/lib the path becomes /usr/lib/PictJpg30.so, with the entry
    // points Kez_PictureJpgInit and Kez_PictureJpgSafeInit.
    std::string path = dir;
    Tcl_DStringFree(&ds);
    path += "/Pict" + title + "30.so";
    std::string initName = "Kez_Picture" + title + "Init";
    std::string safeName = "Kez_Picture" + title + "SafeInit";
    return Kez_LoadLibrary(interp, path.c_str(), initName.c_str(),
                           safeName.c_str());
}

// The operations of ::kez::picture itself, not of an image. The two 4s are the least and greatest
// word counts, the command and operation words included.
const Kez_OpSpec pictureOps[] = {
    {"load", 1, (Kez_Op)PictureLoadOp, 4, 4, "fmt lib"},
};

int PictureCmd(ClientData clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    // The count of 1 stands for the length of pictureOps and has to grow with the table, whose
    // entries must be sorted because the lookup is a binary search.
    Kez_Op proc = Kez_GetOpFromObj(interp, 1, pictureOps, 1, objc, objv,
                                   KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return ((Tcl_ObjCmdProc *)proc)(clientData, interp, objc, objv);
}

} // namespace

// Fills the registries before it creates the command, in the ::kez namespace of the given
// interpreter. The tables are shared by the process, the command belongs to one interpreter.
extern "C" int Kez_PictureCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec spec = {"picture", PictureCmd, nullptr, nullptr};
    InitRegistries();
    return Kez_InitCmd(interp, "::kez", &spec);
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

Kez_Picture KezPictCurrent(PictImage *imgPtr)
{
    // Looks the frame up by index and refreshes imgPtr->picture on the way. When the index has no
    // frame the result is null and imgPtr->picture keeps its former value, which Current and
    // Kez_GetPicture fall back on.
    Kez_Picture picture = Kez_GetNthPicture(imgPtr->chain, imgPtr->index);
    if (picture != nullptr) {
        imgPtr->picture = picture;
    }
    return picture;
}

// Gives null for a missing chain as well as for an index without a link. The picture still belongs
// to the chain.
extern "C" Kez_Picture Kez_GetNthPicture(Kez_Chain *chainPtr, long index)
{
    if (chainPtr == nullptr) {
        return nullptr;
    }
    Kez_ChainLink *link = Kez_Chain_GetNthLink(chainPtr, index);
    return (link == nullptr) ? nullptr : (Kez_Picture)Kez_Chain_GetValue(link);
}

// Puts a picture in the place of the current frame and takes ownership of it. The frame it
// replaces is dropped, so a caller must not use its old pointer to the current picture after this.
void KezPictSetCurrentFrame(PictImage *imgPtr, Kez_Picture picture)
{
    if (imgPtr->chain == nullptr) {
        imgPtr->chain = Kez_Chain_Create();
    }
    Kez_ChainLink *link = Kez_Chain_GetNthLink(imgPtr->chain, imgPtr->index);
    if (link != nullptr) {
        Kez_Picture old = (Kez_Picture)Kez_Chain_GetValue(link);
        // Storing the picture that is already there must not free it, so the old frame is dropped
        // only when it is a different one.
        if (old != picture) {
            KezPictDropPicture(imgPtr, old);
        }
        Kez_Chain_SetValue(link, picture);
    } else {
        // With no frame at the index the picture is appended and the index moved to it. In an
        // empty chain the length is 0, so the first frame gets index 0.
        imgPtr->index = (int)Kez_Chain_GetLength(imgPtr->chain);
        Kez_Chain_Append(imgPtr->chain, picture);
    }
    imgPtr->picture = picture;
}

// Frees every frame: index 0, no current picture.
static void FreeFrames(PictImage *imgPtr)
{
    if (imgPtr->chain != nullptr) {
        // The chain stores bare pointers, so the pictures are dropped link by link before the
        // chain itself is destroyed.
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(imgPtr->chain);
             l != nullptr; l = Kez_Chain_NextLink(l)) {
            KezPictDropPicture(imgPtr, (Kez_Picture)Kez_Chain_GetValue(l));
        }
        Kez_Chain_Destroy(imgPtr->chain);
        imgPtr->chain = nullptr;
    }
    imgPtr->index = 0;
    imgPtr->picture = nullptr;
}

// Takes over a whole chain from a reader or importer and starts at its first frame. The old frames
// are gone afterwards, so callers make sure first that the new chain holds at least one picture.
static void ReplaceFrames(PictImage *imgPtr, Kez_Chain *chain)
{
    FreeFrames(imgPtr);
    imgPtr->chain = chain;
    imgPtr->index = 0;
    imgPtr->picture = Kez_GetNthPicture(chain, 0);
}

// An image whose frames are all gone keeps one blank frame of WIDTH x
// HEIGHT, so that the operations always find a current picture.
void KezPictEnsureFrame(PictImage *imgPtr, int width, int height)
{
    // Existing frames are left alone, and the size arguments then have no effect.
    if (Kez_Chain_GetLength(imgPtr->chain) > 0) {
        return;
    }
    Kez_Picture picture = Kez_CreatePicture(width, height);
    Kez_BlankPicture(picture, Kez_Pixel{0x00000000});
    imgPtr->index = 0;
    KezPictSetCurrentFrame(imgPtr, picture);
}

// Replaces the stored source name with a copy; null just clears it. The old string is freed before
// the new one is copied, so the argument must not be imgPtr->name itself.
static void SetSourceName(PictImage *imgPtr, const char *name)
{
    if (imgPtr->name != nullptr) {
        Kez_Free(imgPtr->name);
        imgPtr->name = nullptr;
    }
    if (name != nullptr) {
        imgPtr->name = Kez_AssertStrdup(name);
    }
}

namespace {
void DropInstanceCaches(PictImage *imgPtr);
}

// Gives other units access to DropInstanceCaches, which is local to this one.
void KezPictDropCaches(PictImage *imgPtr)
{
    DropInstanceCaches(imgPtr);
}

// Has to follow every change of a frame's pixels. The caches are dropped first because an edit in
// place keeps the picture's address and size, so DisplayProc could not tell by itself that its
// pixmap is out of date. Without a token, as on an image whose creation failed, Tk is not told.
extern "C" void Kez_NotifyImageChanged(ClientData master)
{
    PictImage *imgPtr = (PictImage *)master;
    DropInstanceCaches(imgPtr);
    if (imgPtr->picture != nullptr && imgPtr->imgToken != nullptr) {
        int w = imgPtr->picture->width, h = imgPtr->picture->height;
        // Reports the whole picture as changed and passes its size as the image's new size, so a
        // frame of other dimensions also changes the space the image takes.
        Tk_ImageChanged(imgPtr->imgToken, 0, 0, w, h, w, h);
    }
}

// Accepts 1 up to KEZ_PIC_MAX_SIZE. The message quotes the value as the script wrote it, which may
// be in other units than the number tested, and it is appended to what the result already holds.
int KezPictCheckSize(Tcl_Interp *interp, const char *what, Tcl_Obj *objPtr,
                     long value)
{
    if (value < 1 || value > KEZ_PIC_MAX_SIZE) {
        Tcl_AppendResult(interp, "bad ", what, " \"", Tcl_GetString(objPtr),
                         "\"", (char *)NULL);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// The same range as KezPictCheckSize for sizes that were computed and have no script value to
// quote. Both limits are tested before a picture is allocated.
int KezPictCheckDimensions(Tcl_Interp *interp, int w, int h)
{
    if (w < 1 || w > KEZ_PIC_MAX_SIZE) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad width \"%d\"", w));
        return TCL_ERROR;
    }
    if (h < 1 || h > KEZ_PIC_MAX_SIZE) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad height \"%d\"", h));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Picks the filters for the two directions separately. A filter given for one direction wins over
// the common one; with neither, enlarging uses Mitchell and shrinking or keeping the size uses
// box. From 100x100 to 200x50 that gives Mitchell horizontally and box vertically.
void KezPictChooseFilters(const KezPictResampleSwitches *swPtr, int fromWidth,
                          int fromHeight, int w, int h,
                          Kez_ResampleFilter *hfPtr, Kez_ResampleFilter *vfPtr)
{
    Kez_ResampleFilter hf = swPtr->hFilter ? swPtr->hFilter : swPtr->filter;
    Kez_ResampleFilter vf = swPtr->vFilter ? swPtr->vFilter : swPtr->filter;
    if (hf == nullptr) {
        hf = (fromWidth < w) ? kezMitchellFilter : kezBoxFilter;
    }
    if (vf == nullptr) {
        vf = (fromHeight < h) ? kezMitchellFilter : kezBoxFilter;
    }
    *hfPtr = hf;
    *vfPtr = vf;
}

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

namespace {

bool IsEmptyObj(Tcl_Obj *objPtr)
{
    int length;
    Tcl_GetStringFromObj(objPtr, &length);
    return length == 0;
}

// Serves an empty -file or -data value: the frames, source name, format and source kind go
// together. ConfigureImage then finds no current picture and makes a blank one.
void DiscardAll(PictImage *imgPtr)
{
    FreeFrames(imgPtr);
    SetSourceName(imgPtr, nullptr);
    imgPtr->fmtPtr = nullptr;
    imgPtr->flags &= ~PICT_SOURCE_MASK;
}

// Shared by -file and -data. The image is touched only after the reader has delivered at least one
// picture, so a failed read leaves the old frames, format and source kind in place.
int ReadFrames(Tcl_Interp *interp, PictImage *imgPtr, Kez_PictFormat *fmtPtr,
               const char *fileName, Kez_DBuffer buffer, int kind)
{
    if (fmtPtr->readProc == nullptr) {
        Tcl_AppendResult(interp, "no reader for format \"", fmtPtr->name,
                         "\".", (char *)NULL);
        return TCL_ERROR;
    }
    Kez_Chain *chain = (*fmtPtr->readProc)(interp, fileName, buffer);
    if (chain == nullptr) {
        return TCL_ERROR;
    }
    // An empty chain counts as failure, since an image needs a frame. The chain belongs to this
    // function until ReplaceFrames takes it, hence the destroy here.
    if (Kez_Chain_GetLength(chain) == 0) {
        Kez_Chain_Destroy(chain);
        Tcl_AppendResult(interp, "no pictures read from \"", fileName, "\"",
                         (char *)NULL);
        return TCL_ERROR;
    }
    ReplaceFrames(imgPtr, chain);
    imgPtr->fmtPtr = fmtPtr;
    imgPtr->interval = 0;
    // Source kinds exclude each other, so the old kind's bits are cleared before the new one is
    // set. PrintData and PrintSource go by these bits.
    imgPtr->flags = (imgPtr->flags & ~PICT_SOURCE_MASK) | kind;
    return TCL_OK;
}

// Loads the file into memory, finds its format, reads its frames and stores the file name last.
// The buffer is freed on each way out, and a failure leaves the image with what it had before.
int ParseFile(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    PictImage *imgPtr = (PictImage *)record;
    if (IsEmptyObj(objPtr)) {
        DiscardAll(imgPtr);
        return TCL_OK;
    }
    const char *fileName = Tcl_GetString(objPtr);
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    if (Kez_DBuffer_LoadFile(interp, fileName, &buffer) != TCL_OK) {
        Kez_DBuffer_Free(&buffer);
        return TCL_ERROR;
    }
    char hint[32];
    const char *hintPtr = nullptr;
    const char *dot = strrchr(fileName, '.');
    // Uses the lower-cased extension as a hint for the format: "cat.PNG" gives "png". Names that
    // start with '@' and names ending in a dot get none, and an extension is cut to the 31
    // characters that fit the array.
    if (fileName[0] != '@' && dot != nullptr && dot[1] != '\0') {
        size_t n = std::min<size_t>(strlen(dot + 1), sizeof(hint) - 1);
        for (size_t i = 0; i < n; i++) {
            hint[i] = (char)tolower((unsigned char)dot[1 + i]);
        }
        hint[n] = '\0';
        hintPtr = hint;
    }
    // The extension is a first guess: the bytes decide, so a PNG file called "cat.jpg" can still
    // be recognised when the jpg test turns it down.
    Kez_PictFormat *fmtPtr = DetectFormat(interp, &buffer, hintPtr);
    if (fmtPtr == nullptr) {
        Kez_DBuffer_Free(&buffer);
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "\nunknown image file format in \"",
                         fileName, "\"", (char *)NULL);
        return TCL_ERROR;
    }
    int result = ReadFrames(interp, imgPtr, fmtPtr, fileName, &buffer,
                            PICT_SOURCE_FILE);
    Kez_DBuffer_Free(&buffer);
    // The name changes only with the frames. Otherwise -file would report a file that was never
    // read.
    if (result == TCL_OK) {
        SetSourceName(imgPtr, fileName);
    }
    return result;
}

// Whether the UTF-8 text holds a character past \xff (lead byte 0xC4 or
// above).
bool HasWideChars(const unsigned char *text, int length)
{
    // U+00FF is C3 BF in UTF-8 and U+0100 is C4 80, so a byte of C4 or more can only start a
    // character above 0xFF. Continuation bytes end at BF and cannot be mistaken for one.
    for (int i = 0; i < length; i++) {
        if (text[i] >= 0xC4) {
            return true;
        }
    }
    return false;
}

// Accepts raw bytes or Base64 text. The raw bytes are tried first, and decoding is tried only when
// no format accepts them.
int ParseData(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    PictImage *imgPtr = (PictImage *)record;
    if (IsEmptyObj(objPtr)) {
        DiscardAll(imgPtr);
        return TCL_OK;
    }
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    // The value's bytes, whatever its internal form; only a value holding
    // characters past \xff is no byte string, and is read as its UTF-8
    // text (the text formats).
    int length;
    const unsigned char *bytes;
    // A byte array is taken as it is. Asking for its string first would build a UTF-8 form in
    // which bytes of 80 and above take two bytes each.
    if (objPtr->typePtr == Tcl_GetObjType("bytearray")) {
        bytes = Tcl_GetByteArrayFromObj(objPtr, &length);
    } else {
        bytes = (const unsigned char *)Tcl_GetStringFromObj(objPtr, &length);
        // Text whose characters all fit in a byte is turned into those bytes, so the character
        // U+0089 becomes the single byte 89 rather than its two-byte UTF-8 form.
        if (!HasWideChars(bytes, length)) {
            bytes = Tcl_GetByteArrayFromObj(objPtr, &length);
        }
    }
    Kez_DBuffer_AppendData(&buffer, bytes, (size_t)length);
    // Plain-text formats read as Base64 too: their raw bytes come first.
    Kez_PictFormat *fmtPtr = DetectFormat(interp, &buffer, nullptr);
    if (fmtPtr == nullptr &&
        Kez_IsBase64((const char *)bytes, (size_t)length)) {
        Kez_DBufferRec decoded;
        Kez_DBuffer_Init(&decoded);
        if (Kez_DBuffer_Base64Decode(interp, (const char *)bytes,
                                     (size_t)length, &decoded) != TCL_OK) {
            Kez_DBuffer_Free(&decoded);
            Kez_DBuffer_Free(&buffer);
            return TCL_ERROR;
        }
        Kez_DBuffer_Free(&buffer);
        // Moves the decoded data into the outer buffer by copying the record. The raw buffer was
        // freed just before and decoded is not freed here, so one release at the end covers the
        // data.
        buffer = decoded;
        fmtPtr = DetectFormat(interp, &buffer, nullptr);
    }
    if (fmtPtr == nullptr) {
        Kez_DBuffer_Free(&buffer);
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "unknown image file format in \"",
                         Tcl_GetString(objPtr), "\"", (char *)NULL);
        return TCL_ERROR;
    }
    // The text "-data" stands in for a file name in the reader's messages. No source name is
    // stored, and PrintSource is not misled by an older one because it checks the source kind.
    int result =
        ReadFrames(interp, imgPtr, fmtPtr, "-data", &buffer, PICT_SOURCE_DATA);
    Kez_DBuffer_Free(&buffer);
    return result;
}

// Does not return the value that was set: the current picture is written out again in the image's
// format, so later edits show up in it.
Tcl_Obj *PrintData(ClientData, Tcl_Interp *interp, Tk_Window, char *record,
                   int, int)
{
    PictImage *imgPtr = (PictImage *)record;
    // An image that came from a file, another image or a window reports an empty -data value.
    if ((imgPtr->flags & PICT_SOURCE_MASK) != PICT_SOURCE_DATA ||
        imgPtr->picture == nullptr) {
        return Tcl_NewStringObj("", 0);
    }
    // A print procedure can't return an error code, so trouble goes to the background error
    // handler and the option reads as empty.
    if (imgPtr->fmtPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "image \"%s\" has no assigned format.",
            imgPtr->name ? imgPtr->name : ""));
        Tcl_BackgroundError(interp);
        return Tcl_NewStringObj("", 0);
    }
    if (imgPtr->fmtPtr->writeProc == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "no write procedure for format \"%s\".", imgPtr->fmtPtr->name));
        Tcl_BackgroundError(interp);
        return Tcl_NewStringObj("", 0);
    }
    Tcl_Obj *objPtr = (*imgPtr->fmtPtr->writeProc)(interp, imgPtr->picture);
    return (objPtr != nullptr) ? objPtr : Tcl_NewStringObj("", 0);
}

// Serves -file, -image and -window alike. The client data holds the source kind the option stands
// for, so just the option that last supplied the picture shows a name and the others read as
// empty.
Tcl_Obj *PrintSource(ClientData clientData, Tcl_Interp *, Tk_Window,
                     char *record, int, int)
{
    PictImage *imgPtr = (PictImage *)record;
    int kind = (int)(intptr_t)clientData;
    if ((imgPtr->flags & PICT_SOURCE_MASK) == kind && imgPtr->name != nullptr) {
        return Tcl_NewStringObj(imgPtr->name, -1);
    }
    return Tcl_NewStringObj("", 0);
}

// Copies a photo or another picture image into the current frame; the other frames stay. The name
// is tried as a photo first and looked up as a picture only if that fails.
int ParseImage(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int, int)
{
    PictImage *imgPtr = (PictImage *)record;
    const char *name = Tcl_GetString(objPtr);
    Kez_Picture copy;
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, name);
    if (photo != nullptr) {
        Tk_PhotoImageBlock block;
        Tk_PhotoGetImage(photo, &block);
        // An empty photo has no pixels to copy. The sizes read here also serve the message when
        // memory for the copy runs out.
        if (block.width < 1 || block.height < 1) {
            Tcl_AppendResult(interp, "photo \"", name, "\" is empty",
                             (char *)NULL);
            return TCL_ERROR;
        }
        {
            // The scope records an allocation that fails inside the conversion. Its block ends
            // before the general null test, so a lack of memory and an unreadable photo get
            // different messages.
            KezPictMayFail mayFail;
            copy = Kez_PhotoToPicture(photo);
            if (mayFail.Failed()) {
                return Kez_PictureMemoryError(interp, block.width,
                                              block.height);
            }
        }
        if (copy == nullptr) {
            Tcl_AppendResult(interp, "can't read photo \"", name, "\"",
                             (char *)NULL);
            return TCL_ERROR;
        }
    } else {
        Kez_Picture src;
        if (Kez_GetPicture(interp, name, &src) != TCL_OK) {
            return TCL_ERROR;
        }
        // The source belongs to the other image, which may change or free it at any time, so this
        // image gets a copy of its own. That also makes it possible to name the image itself as
        // the source.
        copy = Kez_ClonePictureOrNull(src);
        if (copy == nullptr) {
            return Kez_PictureMemoryError(interp, src->width, src->height);
        }
    }
    KezPictSetCurrentFrame(imgPtr, copy);
    SetSourceName(imgPtr, name);
    imgPtr->flags = (imgPtr->flags & ~PICT_SOURCE_MASK) | PICT_SOURCE_IMAGE;
    return TCL_OK;
}

// Takes the picture from the screen in the usual case, or has a plotting widget draw itself when
// part of it is not showing. Both ways end by replacing the current frame and recording the
// window's name.
int ParseWindow(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                char *record, int, int)
{
    PictImage *imgPtr = (PictImage *)record;
    // A plotting widget that is not all on the screen is drawn instead:
    // the screen has no pixels for the rest of it.
    Tk_Window graphWin = KezPictGraphWindow(interp, Tcl_GetString(objPtr));
    int sx, sy, sw, sh;
    // The shown area must start at 0,0 and have the window's full size for the screen to be used.
    // A 300x200 widget of which 300x150 shows is drawn instead.
    if (graphWin != nullptr &&
        (!Kez_WindowShownArea(graphWin, &sx, &sy, &sw, &sh) || sx != 0 ||
         sy != 0 || sw != Tk_Width(graphWin) ||
         sh != Tk_Height(graphWin))) {
        // The hook leaves its own message on failure.
        Kez_Picture picture =
            (*kezPictureGraphSnapHook)(interp, graphWin, imgPtr->gamma);
        if (picture == nullptr) {
            return TCL_ERROR;
        }
        if (imgPtr->deleted) {
            // A script of the widget's layout deleted the image.
            Kez_FreePicture(picture);
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "image deleted while it was configured", -1));
            return TCL_ERROR;
        }
        KezPictSetCurrentFrame(imgPtr, picture);
        SetSourceName(imgPtr, Tcl_GetString(objPtr));
        imgPtr->flags =
            (imgPtr->flags & ~PICT_SOURCE_MASK) | PICT_SOURCE_WINDOW;
        return TCL_OK;
    }
    Window window;
    if (Kez_GetWindowFromObj(interp, objPtr, &window) != TCL_OK) {
        return TCL_ERROR;
    }
    int x, y, w, h;
    // The region is needed for its width and height; the snapshot starts at the window's own
    // corner 0,0, not at x and y.
    if (Kez_GetWindowRegion(imgPtr->display, window, &x, &y, &w, &h) !=
        TCL_OK) {
        Tcl_AppendResult(interp, "can't get dimensions of window \"",
                         Tcl_GetString(objPtr), "\"", (char *)NULL);
        return TCL_ERROR;
    }
    // Composed beforehand because Kez_SnapDrawable takes the text to report as an argument.
    std::string failMessage =
        std::string("can't obtain snapshot of window \"") +
        Tcl_GetString(objPtr) + "\"";
    Kez_Picture picture =
        Kez_SnapDrawable(interp, nullptr, imgPtr->display, window, 0, 0, w, h,
                         imgPtr->gamma, failMessage.c_str());
    if (picture == nullptr) {
        return TCL_ERROR;
    }
    KezPictSetCurrentFrame(imgPtr, picture);
    SetSourceName(imgPtr, Tcl_GetString(objPtr));
    imgPtr->flags = (imgPtr->flags & ~PICT_SOURCE_MASK) | PICT_SOURCE_WINDOW;
    return TCL_OK;
}

// The record offset tells which filter to set. An empty value stores null, which ConfigureImage
// reads as a request for plain scaling instead of resampling.
int ParseFilter(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                char *record, int offset, int)
{
    Kez_ResampleFilter *filterPtr = (Kez_ResampleFilter *)(record + offset);
    if (IsEmptyObj(objPtr)) {
        *filterPtr = nullptr;
        return TCL_OK;
    }
    return Kez_GetResampleFilterFromObj(interp, objPtr, filterPtr);
}

// The inverse of ParseFilter: a null filter prints as an empty string, so the printed value can be
// set again.
Tcl_Obj *PrintFilter(ClientData, Tcl_Interp *, Tk_Window, char *record,
                     int offset, int)
{
    Kez_ResampleFilter filter = *(Kez_ResampleFilter *)(record + offset);
    return Tcl_NewStringObj(filter ? Kez_NameOfResampleFilter(filter) : "",
                            -1);
}

// Ties parse and print procedures together for the options below. The source options share
// PrintSource and differ by the kind in their client data.
Kez_CustomOption dataOption = {ParseData, PrintData, nullptr, nullptr};
Kez_CustomOption fileOption = {ParseFile, PrintSource, nullptr,
                               (ClientData)(intptr_t)PICT_SOURCE_FILE};
Kez_CustomOption imageOption = {ParseImage, PrintSource, nullptr,
                                (ClientData)(intptr_t)PICT_SOURCE_IMAGE};
Kez_CustomOption windowOption = {ParseWindow, PrintSource, nullptr,
                                 (ClientData)(intptr_t)PICT_SOURCE_WINDOW};
Kez_CustomOption kezFilterOption = {ParseFilter, PrintFilter, nullptr,
                                    nullptr};

// The four options that supply a picture name the picture field as their offset, but their
// procedures ignore it and work on the whole record. Defaults marked KEZ_OPT_F_DONT_SET_DEFAULT
// are not stored, so the record must start with those values: zeros from the allocation, and a
// gamma that CreateProc sets.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_CUSTOM, "-data", nullptr, nullptr, nullptr,
     offsetof(PictImage, picture), 0, &dataOption},
    {KEZ_OPT_BITMASK, "-dither", nullptr, nullptr, "0",
     offsetof(PictImage, flags), KEZ_OPT_F_DONT_SET_DEFAULT,
     KEZ_OPT_MASK(PICT_DITHER)},
    {KEZ_OPT_CUSTOM, "-file", nullptr, nullptr, nullptr,
     offsetof(PictImage, picture), 0, &fileOption},
    {KEZ_OPT_CUSTOM, "-filter", nullptr, nullptr, nullptr,
     offsetof(PictImage, filter), 0, &kezFilterOption},
    {KEZ_OPT_FLOAT, "-gamma", nullptr, nullptr, "1.0",
     offsetof(PictImage, gamma), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", nullptr, nullptr, "0",
     offsetof(PictImage, reqHeight), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-image", nullptr, nullptr, nullptr,
     offsetof(PictImage, picture), 0, &imageOption},
    {KEZ_OPT_BITMASK, "-maxpect", nullptr, nullptr, "0",
     offsetof(PictImage, flags), KEZ_OPT_F_DONT_SET_DEFAULT,
     KEZ_OPT_MASK(PICT_MAXPECT)},
    {KEZ_OPT_FLOAT, "-rotate", nullptr, nullptr, "0.0",
     offsetof(PictImage, angle), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_BITMASK, "-sharpen", nullptr, nullptr, "no",
     offsetof(PictImage, flags), KEZ_OPT_F_DONT_SET_DEFAULT,
     KEZ_OPT_MASK(PICT_SHARPEN)},
    {KEZ_OPT_PIXELS_NNEG, "-width", nullptr, nullptr, "0",
     offsetof(PictImage, reqWidth), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-window", nullptr, nullptr, nullptr,
     offsetof(PictImage, picture), 0, &windowOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The configuration steps after the options are applied.
int ConfigureImage(Tcl_Interp *interp, PictImage *imgPtr)
{
    // Applies what the options ask of the picture in a fixed order: rotate, then resize, then
    // sharpen. So -width and -height give the size after the rotation. It ends by notifying Tk,
    // and a failure on the way returns before that.
    Kez_Picture picture = KezPictCurrent(imgPtr);
    if (picture == nullptr) {
        // An image with no source gets a picture of the requested size, with 16 pixels for a
        // dimension that was not given. An image created without options is thus 16x16.
        int w = (imgPtr->reqWidth > 0) ? imgPtr->reqWidth : 16;
        int h = (imgPtr->reqHeight > 0) ? imgPtr->reqHeight : 16;
        if (KezPictCheckDimensions(interp, w, h) != TCL_OK) {
            return TCL_ERROR;
        }
        picture = Kez_CreatePictureOrNull(w, h);
        if (picture == nullptr) {
            return Kez_PictureMemoryError(interp, w, h);
        }
        imgPtr->index = 0;
        KezPictSetCurrentFrame(imgPtr, picture);
    }
    // Acts just when -rotate was among the options set now. The rotation is worked into the frame,
    // so repeating it on a later change of some other option would turn the picture again.
    if (Kez_ConfigModified(configSpecs, "-rotate", (char *)NULL) &&
        imgPtr->angle != 0.0f) {
        double angle = imgPtr->angle;
        int w, h;
        // Infinities and NaN are sorted out before the size check, which computes the size the
        // rotated picture would have. That size is also what the memory error reports.
        if (!isfinite(angle) ||
            Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_ROTATE, picture,
                                 &angle, &w, &h) != TCL_OK) {
            if (!isfinite(angle)) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "bad rotation angle \"%g\"", angle));
            }
            return TCL_ERROR;
        }
        {
            KezPictMayFail mayFail;
            picture = Kez_RotatePicture(picture, imgPtr->angle);
        }
        if (picture == nullptr) {
            return Kez_PictureMemoryError(interp, w, h);
        }
        // Frees the unrotated frame. The local pointer already refers to the rotated one, which
        // the next steps work on.
        KezPictSetCurrentFrame(imgPtr, picture);
    }
    if (Kez_ConfigModified(configSpecs, "-width", "-height", (char *)NULL) &&
        (imgPtr->reqWidth > 0 || imgPtr->reqHeight > 0)) {
        // The option type keeps out negative sizes, but the upper limit is tested here. A size of
        // 0 means "not given" and takes the picture's own size below.
        if (imgPtr->reqWidth > KEZ_PIC_MAX_SIZE) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad width \"%d\"",
                                                   imgPtr->reqWidth));
            return TCL_ERROR;
        }
        if (imgPtr->reqHeight > KEZ_PIC_MAX_SIZE) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad height \"%d\"",
                                                   imgPtr->reqHeight));
            return TCL_ERROR;
        }
        int w = (imgPtr->reqWidth > 0) ? imgPtr->reqWidth : picture->width;
        int h = (imgPtr->reqHeight > 0) ? imgPtr->reqHeight : picture->height;
        if (imgPtr->flags & PICT_MAXPECT) {
            // The smaller of the two ratios keeps the picture inside the box. A 200x100 picture
            // asked to be 100x100 has ratios 0.5 and 1.0, so it becomes 100x50. Adding 0.5 rounds,
            // and the lower limit of 1 keeps a very flat picture from vanishing.
            double scale = std::min((double)w / picture->width,
                                    (double)h / picture->height);
            w = std::clamp((int)(picture->width * scale + 0.5), 1,
                           KEZ_PIC_MAX_SIZE);
            h = std::clamp((int)(picture->height * scale + 0.5), 1,
                           KEZ_PIC_MAX_SIZE);
        }
        if (w != picture->width || h != picture->height) {
            Kez_Picture dest;
            // The -filter option, used for both directions, selects resampling; without it the
            // picture is scaled directly. Both ways build a new picture, so the old frame is still
            // whole if memory runs out.
            if (imgPtr->filter != nullptr) {
                dest = Kez_CreatePictureOrNull(w, h);
                if (dest == nullptr) {
                    return Kez_PictureMemoryError(interp, w, h);
                }
                if (!Kez_ResamplePictureOrFail(dest, picture, imgPtr->filter,
                                               imgPtr->filter)) {
                    Kez_FreePicture(dest);
                    return Kez_PictureMemoryError(interp, w, h);
                }
            } else {
                dest = Kez_ScalePictureOrNull(picture, 0, 0, picture->width,
                                              picture->height, w, h);
                if (dest == nullptr) {
                    return Kez_PictureMemoryError(interp, w, h);
                }
            }
            KezPictSetCurrentFrame(imgPtr, dest);
            picture = dest;
        }
    }
    if (Kez_ConfigModified(configSpecs, "-sharpen", (char *)NULL) &&
        (imgPtr->flags & PICT_SHARPEN)) {
        KezPictMayFail mayFail;
        // Source and destination are the same picture, so the frame is changed in place and
        // sharpening it twice would add up. It runs only when -sharpen was set in this call.
        Kez_SharpenPicture(picture, picture);
        if (mayFail.Failed()) {
            return Kez_PictureMemoryError(interp, picture->width,
                                          picture->height);
        }
    }
    Kez_NotifyImageChanged(imgPtr);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Tk image procedures
// ---------------------------------------------------------------------------

struct PictInstance {
    // The image this instance shows. Many instances can refer to one image, and they are kept in
    // its instTable.
    PictImage *imgPtr;
    Kez_Painter painter;
    Display *display;
    // The instance's own entry, kept so that ReleaseInstance can remove it from tablePtr.
    // DeleteProc sets it to null when the whole table is about to go.
    Kez_HashEntry *hashPtr;
    Kez_HashTable *tablePtr;
    // Counts the uses handed out by GetProc. At 0 the instance waits for idle time and can still
    // be taken up again.
    int refCount;
    // Released at idle time once no use is left (see FreeProc).
    bool releasePending;
    // The current opaque picture painted once into a server-side pixmap:
    // redraws are then copies inside the server.  Dropped whenever the
    // image tells Tk it changed.
    Pixmap cache;
    // The picture the pixmap was painted from. It is compared by address and not read through,
    // together with the size and the painting flags.
    Kez_Picture cachedPicture;
    int cacheWidth, cacheHeight;
    unsigned int cacheFlags;
    // A picture of only opaque and clear pixels is cached too, with a
    // bitmap of its opaque pixels clipping the copies: blending it would
    // read the drawable back, a round trip each time.
    Pixmap mask;
    // Copies from the cache through the mask. It is null for an opaque picture, and DisplayProc
    // reads from that which kind of cache it has.
    GC maskGC;
    // The picture last found to have pixels neither opaque nor clear.
    Kez_Picture unmaskable;
};

// Pictures up to this many pixels are kept in a pixmap on the server.
const int64_t kMaxCachedPixels = 16 * 1024 * 1024;

// Notes in the caller's flag that a request failed. Returning 0 tells Tk that the error has been
// dealt with, so it does not reach the default handler, which would end the program.
int CacheErrorProc(ClientData clientData, XErrorEvent *)
{
    *(int *)clientData = 1;
    return 0;
}

// Frees the server-side copies and forgets which picture they were made from. Fields are reset as
// they are freed, so it can be called again or on an instance without a cache.
void DropCache(PictInstance *instPtr)
{
    if (instPtr->cache != None) {
        Tk_FreePixmap(instPtr->display, instPtr->cache);
        instPtr->cache = None;
    }
    if (instPtr->maskGC != nullptr) {
        XFreeGC(instPtr->display, instPtr->maskGC);
        instPtr->maskGC = nullptr;
    }
    if (instPtr->mask != None) {
        XFreePixmap(instPtr->display, instPtr->mask);
        instPtr->mask = None;
    }
    instPtr->cachedPicture = nullptr;
    // The picture may have been edited to hold just opaque and clear pixels, so it gets a new
    // chance to be masked.
    instPtr->unmaskable = nullptr;
}

// The opaque pixels of PICTURE as bitmap data (rows of whole bytes, the
// first pixel in the lowest bit), or NULL when some pixel is neither
// opaque nor clear.
unsigned char *OpaqueBits(Kez_Picture picture)
{
    // Rounds a row up to whole bytes: 10 pixels take 17 / 8 = 2 bytes. The buffer starts zeroed,
    // so clear pixels need no work.
    int rowBytes = (picture->width + 7) / 8;
    auto *bits = (unsigned char *)Kez_Calloc(
        (size_t)rowBytes * (size_t)picture->height, 1);
    if (bits == nullptr) {
        return nullptr;
    }
    for (int y = 0; y < picture->height; y++) {
        const Kez_Pixel *row = Kez_PictureRow(picture, y);
        unsigned char *out = bits + (size_t)y * rowBytes;
        for (int x = 0; x < picture->width; x++) {
            if (row[x].Alpha == 0xFF) {
                // Pixel 9 goes to byte 1 (9 >> 3) and bit 1 (9 & 7). This is the bit order
                // XCreateBitmapFromData expects.
                out[x >> 3] |= (unsigned char)(1 << (x & 7));
            } else if (row[x].Alpha != 0) {
                // One translucent pixel rules out a mask, so the scan ends there. A failed
                // allocation gives null as well, and DisplayProc then paints the picture directly
                // in both cases.
                Kez_Free(bits);
                return nullptr;
            }
        }
    }
    return bits;
}

// Makes the mask of the cached picture from its BITS (freed here); false
// when the mask can't be made.
bool MakeMask(PictInstance *instPtr, Drawable drawable, Kez_Picture picture,
              unsigned char *bits)
{
    // Needs instPtr->cache to be set already, because the graphics context is created for that
    // pixmap. On failure it frees what it made itself and leaves the cache to the caller.
    Display *display = instPtr->display;
    int failed = 0;
    Tk_ErrorHandler handler =
        Tk_CreateErrorHandler(display, -1, -1, -1, CacheErrorProc, &failed);
    Pixmap mask = XCreateBitmapFromData(display, drawable, (const char *)bits,
                                        (unsigned)picture->width,
                                        (unsigned)picture->height);
    Kez_Free(bits);
    XGCValues values;
    // Copying from a pixmap would otherwise send a NoExpose event for each copy.
    values.graphics_exposures = False;
    values.clip_mask = mask;
    GC gc = nullptr;
    if (mask != None) {
        gc = XCreateGC(display, instPtr->cache,
                       GCGraphicsExposures | GCClipMask, &values);
    }
    // X reports errors late. Waiting for the server here makes a failed request reach the handler
    // while it is still installed and its flag is still in scope.
    XSync(display, False);
    Tk_DeleteErrorHandler(handler);
    if (failed || mask == None || gc == nullptr) {
        if (gc != nullptr) {
            XFreeGC(display, gc);
        }
        if (mask != None) {
            XFreePixmap(display, mask);
        }
        return false;
    }
    instPtr->mask = mask;
    instPtr->maskGC = gc;
    return true;
}

// Clears the cached pixmaps of the image's instances but keeps the instances themselves. A deleted
// image is skipped, since DeleteProc is taking the table apart.
void DropInstanceCaches(PictImage *imgPtr)
{
    if (imgPtr->deleted) {
        return;
    }
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&imgPtr->instTable, &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        DropCache((PictInstance *)Kez_GetHashValue(hPtr));
    }
}

// Windows that agree in these fields can share an instance. The key is hashed as raw 4-byte words,
// so its bytes, padding included, must be the same for equal keys.
struct InstanceKey {
    Display *display;
    Visual *visual;
    Colormap colormap;
    int depth;
    // Fills the gap that would otherwise follow depth, so that the struct has no unnamed bytes: 8
    // + 8 + 8 + 4 + 4 = 32.
    int pad;
};
static_assert(sizeof(InstanceKey) == 32, "instance keys are 8 words");

int PictureInstCmdProc(ClientData, Tcl_Interp *, int, Tcl_Obj *const *);
void PictureInstCmdDeletedProc(ClientData);
void DeleteProc(ClientData);

// Makes the record, the image's command and the instance table, then applies the options. On
// failure DeleteProc undoes the whole of it, so the function hands Tk either a finished image or
// an error.
int CreateProc(Tcl_Interp *interp, const char *name, int objc,
               Tcl_Obj *const *objv, const Tk_ImageType *,
               Tk_ImageMaster imgToken, ClientData *clientDataPtr)
{
    Tk_Window tkMain = Tk_MainWindow(interp);
    if (tkMain == nullptr) {
        return TCL_ERROR;
    }
    PictImage *imgPtr = (PictImage *)Kez_AssertCalloc(1, sizeof(PictImage));
    imgPtr->imgToken = imgToken;
    imgPtr->interp = interp;
    // The option table does not store the default of 1.0, and the zeroed record would otherwise
    // start with a gamma of 0.
    imgPtr->gamma = 1.0f;
    imgPtr->display = Tk_Display(tkMain);
    imgPtr->colormap = Tk_Colormap(tkMain);
    imgPtr->cmdToken = Tcl_CreateObjCommand(interp, name, PictureInstCmdProc,
                                            imgPtr, PictureInstCmdDeletedProc);
    // The key length is given in 4-byte words, here 8. The table must exist before the options are
    // applied, because ConfigureImage ends in a notification that walks it.
    Kez_InitHashTable(&imgPtr->instTable, sizeof(InstanceKey) / 4);
    if (Kez_ConfigureWidgetFromObj(interp, tkMain, configSpecs, objc, objv,
                                   (char *)imgPtr, 0) != TCL_OK ||
        ConfigureImage(interp, imgPtr) != TCL_OK) {
        // Clearing the token first keeps DeleteProc from announcing a change, and the deletion of
        // the command from calling Tk_DeleteImage, for an image Tk has not finished creating.
        imgPtr->imgToken = nullptr;
        DeleteProc(imgPtr);
        return TCL_ERROR;
    }
    *clientDataPtr = imgPtr;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

// Frees the instance with its painter and caches and takes it out of the table when it still has
// an entry. An idle call waiting for it must have run or been cancelled before.
void ReleaseInstance(PictInstance *instPtr)
{
    DropCache(instPtr);
    if (instPtr->painter != nullptr) {
        Kez_FreePainter(instPtr->painter);
    }
    if (instPtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(instPtr->tablePtr, instPtr->hashPtr);
    }
    Kez_Free(instPtr);
}

// Runs when the last use was given up and no new one came before idle time; GetProc cancels it
// when the instance is wanted again.
void ReleaseWhenIdle(ClientData clientData)
{
    PictInstance *instPtr = (PictInstance *)clientData;
    instPtr->releasePending = false;
    ReleaseInstance(instPtr);
}

// Delivers the notice that GetProc postponed. The flag is cleared first, so that an instance
// created while clients react can schedule another one.
void NotifyWhenIdle(ClientData clientData)
{
    PictImage *imgPtr = (PictImage *)clientData;
    imgPtr->flags &= ~PICT_NOTIFY_IDLE;
    Kez_NotifyImageChanged(imgPtr);
}

// Finds or makes the instance for the window's display, visual, colormap and depth, so two windows
// of the same kind share one painter and one cached pixmap.
ClientData GetProc(Tk_Window tkwin, ClientData clientData)
{
    PictImage *imgPtr = (PictImage *)clientData;
    InstanceKey key;
    // Zeroes the padding too, as the key is compared byte by byte.
    memset(&key, 0, sizeof(key));
    key.display = Tk_Display(tkwin);
    key.visual = Tk_Visual(tkwin);
    key.colormap = Tk_Colormap(tkwin);
    key.depth = Tk_Depth(tkwin);
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&imgPtr->instTable, (const char *)&key, &isNew);
    if (!isNew) {
        PictInstance *instPtr = (PictInstance *)Kez_GetHashValue(hPtr);
        // The instance had no uses left and was waiting to be freed. Cancelling the idle call
        // rescues it with its caches.
        if (instPtr->releasePending) {
            Tcl_CancelIdleCall(ReleaseWhenIdle, instPtr);
            instPtr->releasePending = false;
        }
        instPtr->refCount++;
        return instPtr;
    }
    PictInstance *instPtr =
        (PictInstance *)Kez_Calloc(1, sizeof(PictInstance));
    if (instPtr == nullptr) {
        // Takes back the entry just created, which would otherwise stay in the table without an
        // instance behind it.
        Kez_DeleteHashEntry(&imgPtr->instTable, hPtr);
        return nullptr;
    }
    instPtr->imgPtr = imgPtr;
    instPtr->painter = Kez_GetPainter(tkwin, imgPtr->gamma);
    instPtr->display = Tk_Display(tkwin);
    instPtr->hashPtr = hPtr;
    instPtr->tablePtr = &imgPtr->instTable;
    instPtr->refCount = 1;
    Kez_SetHashValue(hPtr, instPtr);
    // An image made again under the name of one in use gets its instances
    // from Tk one by one, and Tk stores each only after we return: told
    // now, a client would meet instances still holding the freed data of
    // the old image.  The notice waits until Tk is done.
    if (imgPtr->picture != nullptr && !(imgPtr->flags & PICT_NOTIFY_IDLE)) {
        imgPtr->flags |= PICT_NOTIFY_IDLE;
        Tcl_DoWhenIdle(NotifyWhenIdle, imgPtr);
    }
    return instPtr;
}

// Draws part of the current frame. It copies from a pixmap on the server when the picture can be
// cached and otherwise paints directly; the first call for a picture fills the cache and the
// following ones reuse it.
void DisplayProc(ClientData clientData, Display *, Drawable drawable,
                 int x, int y, int width, int height, int drawX, int drawY)
{
    PictInstance *instPtr = (PictInstance *)clientData;
    PictImage *imgPtr = instPtr->imgPtr;
    Kez_Picture picture = KezPictCurrent(imgPtr);
    if (picture == nullptr) {
        return;
    }
    unsigned int flags = 0;
    // Below 15 bits per pixel dithering is used even when -dither is off, as so few colours would
    // show bands.
    if ((imgPtr->flags & PICT_DITHER) ||
        Kez_PainterDepth(instPtr->painter) < 15) {
        flags |= KEZ_PAINTER_DITHER;
    }
    bool blend = (picture->flags & KEZ_PIC_BLEND) != 0;
    // Such pictures are painted afresh at each call: those above 16777216 pixels, so 4096x4096 is
    // still cached, and blended ones that are dithered or whose painter can't reproduce masked
    // pixels exactly. Widening before the multiplication keeps large sizes from overflowing an
    // int.
    if ((int64_t)picture->width * picture->height > kMaxCachedPixels ||
        (blend && ((flags & KEZ_PAINTER_DITHER) ||
                   !Kez_PainterMasksExactly(instPtr->painter)))) {
        DropCache(instPtr);
        Kez_PaintPicture(instPtr->painter, drawable, picture, x, y, width,
                         height, drawX, drawY, flags);
        return;
    }
    // The address alone is not enough, since a picture may be resized in place. The last test
    // catches a picture that turned from opaque to blended or back, which needs the other kind of
    // cache.
    if (instPtr->cache != None &&
        (instPtr->cachedPicture != picture ||
         instPtr->cacheWidth != picture->width ||
         instPtr->cacheHeight != picture->height ||
         instPtr->cacheFlags != flags ||
         blend != (instPtr->maskGC != nullptr))) {
        DropCache(instPtr);
    }
    if (instPtr->cache == None) {
        unsigned char *bits = nullptr;
        if (blend) {
            // Only a picture of opaque and clear pixels goes through a
            // mask: for those, blending keeps or replaces whole pixels.
            if (instPtr->unmaskable != picture) {
                bits = OpaqueBits(picture);
            }
            if (bits == nullptr) {
                instPtr->unmaskable = picture;
                Kez_PaintPicture(instPtr->painter, drawable, picture, x, y,
                                 width, height, drawX, drawY, flags);
                return;
            }
        }
        Display *display = instPtr->display;
        int failed = 0;
        Tk_ErrorHandler handler = Tk_CreateErrorHandler(
            display, -1, -1, -1, CacheErrorProc, &failed);
        // The pixmap holds the whole picture and not just the area asked for, so that later
        // redraws of other areas can use it too.
        Pixmap pixmap = Tk_GetPixmap(display, drawable, picture->width,
                                     picture->height,
                                     Kez_PainterDepth(instPtr->painter));
        // Forces the answer to the pixmap request to arrive while the handler is in place. This
        // round trip is paid once, when the cache is filled.
        XSync(display, False);
        Tk_DeleteErrorHandler(handler);
        if (failed) {
            // The server is short of memory: paint directly.
            Kez_Free(bits);
            Kez_PaintPicture(instPtr->painter, drawable, picture, x, y,
                             width, height, drawX, drawY, flags);
            return;
        }
        // A blended picture paints its opaque pixels as they are.
        Kez_PaintPicture(instPtr->painter, pixmap, picture, 0, 0,
                         picture->width, picture->height, 0, 0, flags);
        // Stored before MakeMask runs, which creates its graphics context on this pixmap. If the
        // mask fails, DropCache finds the pixmap here and frees it.
        instPtr->cache = pixmap;
        if (blend && !MakeMask(instPtr, drawable, picture, bits)) {
            DropCache(instPtr);
            Kez_PaintPicture(instPtr->painter, drawable, picture, x, y,
                             width, height, drawX, drawY, flags);
            return;
        }
        // Records what the pixmap was made from, after the last step that can fail. The test at
        // the top of the next call compares against these values.
        instPtr->cachedPicture = picture;
        instPtr->cacheWidth = picture->width;
        instPtr->cacheHeight = picture->height;
        instPtr->cacheFlags = flags;
    }
    // The same clipping as painting: the area inside the picture, and a
    // negative destination moving the area's start.
    int64_t x0 = x, y0 = y, dx = drawX, dy = drawY;
    // The far edges are fixed before the start moves. With x 0, width 100 and drawX -30, the start
    // becomes 30 and the destination 0, and 100 - 30 = 70 columns are copied.
    int64_t right = x0 + width, bottom = y0 + height;
    if (dx < 0) {
        x0 -= dx;
        dx = 0;
    }
    if (dy < 0) {
        y0 -= dy;
        dy = 0;
    }
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    int64_t w = std::min<int64_t>(right, picture->width) - x0;
    int64_t h = std::min<int64_t>(bottom, picture->height) - y0;
    // The area lies outside the picture. Without this test a negative size would turn into a huge
    // unsigned one in XCopyArea.
    if (w < 1 || h < 1) {
        return;
    }
    GC gc = Kez_PainterGC(instPtr->painter);
    if (instPtr->maskGC != nullptr) {
        // Blending premultiplies the picture's colours: so does this.
        Kez_PremultiplyColors(picture);
        gc = instPtr->maskGC;
        // The mask has to move with the picture: its pixel x0,y0 must fall on dx,dy. For x0 30 and
        // dx 0 the origin is -30. It is set at each copy because the context is reused for other
        // places.
        XSetClipOrigin(instPtr->display, gc, (int)(dx - x0), (int)(dy - y0));
    }
    XCopyArea(instPtr->display, instPtr->cache, drawable, gc, (int)x0,
              (int)y0, (unsigned)w, (unsigned)h, (int)dx, (int)dy);
}

// The instance outlives its last use until idle time, as Tk may still
// pass it on: when a change procedure deletes an image that Tk is
// replacing, Tk calls the free procedure of some uses twice.  Deleting the
// image releases what is left.
void FreeProc(ClientData clientData, Display *)
{
    PictInstance *instPtr = (PictInstance *)clientData;
    // Counts no lower than 0, which a repeated call for the same use would otherwise do. A release
    // already pending is not scheduled a second time.
    if (instPtr->refCount > 0) {
        instPtr->refCount--;
    }
    if (instPtr->refCount == 0 && !instPtr->releasePending) {
        instPtr->releasePending = true;
        Tcl_DoWhenIdle(ReleaseWhenIdle, instPtr);
    }
}

// Adapts Kez_Free to the signature Tcl_EventuallyFree expects.
void FreeMaster(char *data)
{
    Kez_Free(data);
}

// Takes the image apart, whether Tk asks for it, its command is deleted or its creation failed.
// The order matters: mark it deleted, stop the callbacks, tell the clients, and only then free the
// frames, instances, command and options.
void DeleteProc(ClientData clientData)
{
    PictImage *imgPtr = (PictImage *)clientData;
    if (imgPtr == nullptr || imgPtr->deleted) {
        // Deleted by a script that ran while it was being made or deleted.
        return;
    }
    // Set before anything else, so that scripts and clients reached from here find no picture, and
    // a nested call returns at once.
    imgPtr->deleted = 1;
    // An idle call left behind would run on freed memory.
    if (imgPtr->flags & PICT_NOTIFY_IDLE) {
        Tcl_CancelIdleCall(NotifyWhenIdle, imgPtr);
        imgPtr->flags &= ~PICT_NOTIFY_IDLE;
    }
    KezPictCancelTimers(imgPtr);
    // Clients that keep a frame (brushes, markers) let go of it now: when
    // an image made over this one's name fails, Tk tells them nothing more.
    // The lookups find no picture in a deleted image.
    if (imgPtr->imgToken != nullptr) {
        int w = 0, h = 0;
        if (imgPtr->picture != nullptr) {
            w = imgPtr->picture->width;
            h = imgPtr->picture->height;
        }
        // Calls Tk directly, since Kez_NotifyImageChanged would do more than is wanted here. The
        // picture still exists at this point, so its size can be given.
        Tk_ImageChanged(imgPtr->imgToken, 0, 0, w, h, w, h);
    }
    FreeFrames(imgPtr);
    // Tk calls no free procedure once the image is deleted: every
    // instance still held or waiting for idle time is released here.
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&imgPtr->instTable, &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        PictInstance *instPtr = (PictInstance *)Kez_GetHashValue(hPtr);
        if (instPtr->releasePending) {
            Tcl_CancelIdleCall(ReleaseWhenIdle, instPtr);
        }
        // Keeps ReleaseInstance from deleting the entry while the loop is walking the table. The
        // table is deleted as a whole further down.
        instPtr->hashPtr = nullptr;
        ReleaseInstance(instPtr);
    }
    // The token is cleared before the command goes, as deleting the command calls
    // PictureInstCmdDeletedProc, which would otherwise ask Tk to delete this image once more.
    imgPtr->imgToken = nullptr;
    if (imgPtr->cmdToken != nullptr) {
        Tcl_Command token = imgPtr->cmdToken;
        imgPtr->cmdToken = nullptr;
        Tcl_DeleteCommandFromToken(imgPtr->interp, token);
    }
    SetSourceName(imgPtr, nullptr);
    Kez_DeleteHashTable(&imgPtr->instTable);
    Kez_FreeOptions(configSpecs, (char *)imgPtr, imgPtr->display, 0);
    // An operation running on the image holds it through Tcl_Preserve. The memory goes when the
    // last holder releases it, so code up the stack can still read the deleted flag.
    Tcl_EventuallyFree(imgPtr, FreeMaster);
}

Tk_ImageType pictureImageType = {
    "picture", CreateProc, GetProc, DisplayProc, FreeProc, DeleteProc,
    nullptr, nullptr, nullptr,
};

// Deleting the image's command also deletes the image. The command token is cleared first, so that
// DeleteProc, which Tk calls from here, does not try to delete the command again.
void PictureInstCmdDeletedProc(ClientData clientData)
{
    PictImage *imgPtr = (PictImage *)clientData;
    imgPtr->cmdToken = nullptr;
    if (imgPtr->imgToken != nullptr) {
        Tk_DeleteImage(imgPtr->interp, Tk_NameOfImage(imgPtr->imgToken));
    }
}

} // namespace

// Gives the image type its PostScript procedure (the PostScript unit does
// when it is built in; until then Tk prints pictures its own way).
extern "C" void Kez_SetPictureImagePostscriptProc(
    Tk_ImagePostscriptProc *proc)
{
    pictureImageType.postscriptProc = proc;
}

// Registers the image type once per process, and at every call selects
// the pixel operations and sets ::kez::cpu_info.
extern "C" void Kez_RegisterPictureImageType(Tcl_Interp *interp)
{
    static bool registered = false;
    Kez_CpuFeatures(interp, nullptr);
    InitRegistries();
    if (!registered) {
        Tk_CreateImageType(&pictureImageType);
        registered = true;
    }
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

static PictImage *FindPictImage(Tcl_Interp *interp, const char *name)
{
    // An image is found through its command: the name must belong to a command whose procedure is
    // the one for pictures. That rules out other commands, and photos too.
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, name, &info) ||
        info.objProc != PictureInstCmdProc) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "can't find picture \"", name, "\"",
                         (char *)NULL);
        return nullptr;
    }
    return (PictImage *)info.objClientData;
}

// Goes by the type name, so it can be asked of an image of some other type before its record is
// touched.
extern "C" int Kez_IsPicture(Tk_Image tkImage)
{
    const char *type = Kez_Image_NameOfType(tkImage);
    return (type != nullptr && strcmp(type, "picture") == 0);
}

// Hands out the image's own frame and not a copy. A caller that is going to change the image or
// run scripts has to clone it first.
extern "C" int Kez_GetPicture(Tcl_Interp *interp, const char *name,
                              Kez_Picture *picturePtr)
{
    PictImage *imgPtr = FindPictImage(interp, name);
    if (imgPtr == nullptr) {
        return TCL_ERROR;
    }
    Kez_Picture picture = KezPictCurrent(imgPtr);
    // The index may point past the frames, in which case the picture last in use is taken.
    if (picture == nullptr) {
        picture = imgPtr->picture;
    }
    if (picture == nullptr) {
        // An image still being made (its own -image) has no picture yet.
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "can't find picture \"", name, "\"",
                         (char *)NULL);
        return TCL_ERROR;
    }
    *picturePtr = picture;
    return TCL_OK;
}

extern "C" int Kez_GetPictureFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                     Kez_Picture *picturePtr)
{
    return Kez_GetPicture(interp, Tcl_GetString(objPtr), picturePtr);
}

// Makes PICTURE (which the image takes over) the current frame of the
// image NAME.
extern "C" int Kez_ResetPicture(Tcl_Interp *interp, const char *name,
                                Kez_Picture picture)
{
    PictImage *imgPtr = FindPictImage(interp, name);
    if (imgPtr == nullptr) {
        return TCL_ERROR;
    }
    // Passing the current picture again means that it was edited in place, and just the
    // notification is needed. On TCL_ERROR the picture has not been taken over and the caller
    // still has to free it, as DupOp does.
    if (picture != imgPtr->picture) {
        KezPictSetCurrentFrame(imgPtr, picture);
    }
    Kez_NotifyImageChanged(imgPtr);
    return TCL_OK;
}

// Gives null with a message for an image of another type, but null without one for a deleted
// image.
static PictImage *PictImageOf(Tcl_Interp *interp, Tk_Image tkImage)
{
    if (!Kez_IsPicture(tkImage)) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("image is not a picture", -1));
        }
        return nullptr;
    }
    // The image's own record, never the instance data: while an image is
    // made over the name of one in use, Tk calls the change procedures
    // with instance data it has already freed.
    PictImage *imgPtr = (PictImage *)Kez_Image_GetModelData(tkImage);
    return (imgPtr == nullptr || imgPtr->deleted) ? nullptr : imgPtr;
}

// Returns the chain the image itself uses, so it lives only as long as the image keeps these
// frames.
extern "C" Kez_Chain *Kez_GetPicturesFromPictureImage(Tcl_Interp *interp,
                                                      Tk_Image tkImage)
{
    PictImage *imgPtr = PictImageOf(interp, tkImage);
    return (imgPtr == nullptr) ? nullptr : imgPtr->chain;
}

// The picture stays the image's property, in contrast to Kez_GetPictureFromPhotoImage, which makes
// a new one.
extern "C" Kez_Picture Kez_GetPictureFromPictureImage(Tcl_Interp *interp,
                                                      Tk_Image tkImage)
{
    PictImage *imgPtr = PictImageOf(interp, tkImage);
    return (imgPtr == nullptr) ? nullptr : KezPictCurrent(imgPtr);
}

extern "C" Kez_Picture Kez_GetPictureFromPhotoImage(Tcl_Interp *interp,
                                                    Tk_Image tkImage)
{
    // A photo's handle is its image record, found through the instance
    // without an interpreter (Tk_FindPhoto needs one, and looks the name up
    // in that interpreter, not where the image lives).
    const char *type = Kez_Image_NameOfType(tkImage);
    if (type == nullptr || strcmp(type, "photo") != 0) {
        return nullptr;
    }
    Tk_PhotoHandle photo = (Tk_PhotoHandle)Kez_Image_GetModelData(tkImage);
    if (photo == nullptr) {
        return nullptr;
    }
    // Reads the photo's size to turn away an empty photo before the conversion. Null is then
    // returned without a message.
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo, &block);
    if (block.width < 1 || block.height < 1) {
        return nullptr;
    }
    // The copy is as large as a script made the photo.
    KezPictMayFail mayFail;
    Kez_Picture picture = Kez_PhotoToPicture(photo);
    if (mayFail.Failed()) {
        mayFail.Error(interp);
        return nullptr;
    }
    return picture;
}

// The picture behind a picture or photo image; *ISCOPYPTR tells whether
// the caller owns (and frees) it.
extern "C" Kez_Picture Kez_GetPictureFromImage(Tcl_Interp *interp,
                                               Tk_Image tkImage,
                                               int *isCopyPtr)
{
    const char *type = Kez_Image_NameOfType(tkImage);
    if (isCopyPtr != nullptr) {
        *isCopyPtr = 0;
    }
    if (type != nullptr && strcmp(type, "picture") == 0) {
        return Kez_GetPictureFromPictureImage(interp, tkImage);
    }
    // The copy flag is set by the image's type before the conversion is tried, so it can be 1
    // while the result is null. Callers have to test the picture first.
    if (type != nullptr && strcmp(type, "photo") == 0) {
        if (isCopyPtr != nullptr) {
            *isCopyPtr = 1;
        }
        return Kez_GetPictureFromPhotoImage(interp, tkImage);
    }
    if (interp != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("image is not a photo or picture",
                                          -1));
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Shared argument forms
// ---------------------------------------------------------------------------

extern "C" int Kez_GetBBoxFromObjv(Tcl_Interp *interp, int objc,
                                   Tcl_Obj *const *objv,
                                   Kez_PictRegion *regionPtr)
{
    double v[4];
    // Two numbers give a corner and four give two opposite corners. The four need not be in order.
    if (objc != 2 && objc != 4) {
        Tcl_AppendResult(interp, "wrong # elements in bounding box ",
                         (char *)NULL);
        return TCL_ERROR;
    }
    for (int i = 0; i < objc; i++) {
        if (Tcl_GetDoubleFromObj(interp, objv[i], &v[i]) != TCL_OK) {
            return TCL_ERROR;
        }
        // Coordinates are kept inside ints: larger ones lie outside every
        // picture anyway.
        if (!(v[i] >= -1e9 && v[i] <= 1e9)) {
            Tcl_AppendResult(interp, "bad coordinate \"",
                             Tcl_GetString(objv[i]), "\" in bounding box",
                             (char *)NULL);
            return TCL_ERROR;
        }
    }
    if (objc == 2) {
        // Shifting by one around the truncation rounds a fraction just below zero downwards: 2.7
        // gives 2, and -0.5 gives (long)0.5 - 1 = -1.
        regionPtr->x = (int)((long)(v[0] + 1) - 1);
        regionPtr->y = (int)((long)(v[1] + 1) - 1);
        // A size of 0 stands for "as large as the picture" and is filled in by
        // Kez_AdjustRegionToPicture.
        regionPtr->width = regionPtr->height = 0;
        return TCL_OK;
    }
    // The lower corner is rounded down and the upper one up, and both belong to the box. "0 0 9 9"
    // is 10x10, and 10.5 to 20.2 covers 10 to 21, which is 12 pixels.
    double x = floor(std::min(v[0], v[2])), y = floor(std::min(v[1], v[3]));
    regionPtr->x = (int)x;
    regionPtr->y = (int)y;
    regionPtr->width = (int)(ceil(std::max(v[0], v[2])) - x + 1);
    regionPtr->height = (int)(ceil(std::max(v[1], v[3])) - y + 1);
    return TCL_OK;
}

// Clips a region to the picture, in place. It returns 0 when nothing of the region lies inside,
// and the region must not be used then; after a 1 it is at least one pixel in both directions.
extern "C" int Kez_AdjustRegionToPicture(Kez_Picture picture,
                                         Kez_PictRegion *regionPtr)
{
    int64_t w = picture->width, h = picture->height;
    if (regionPtr->width == 0 || regionPtr->width > w) {
        regionPtr->width = (int)w;
    }
    if (regionPtr->height == 0 || regionPtr->height > h) {
        regionPtr->height = (int)h;
    }
    // Computes in 64 bits, as a coordinate near the end of the int range plus a width could
    // overflow an int.
    int64_t x = regionPtr->x, y = regionPtr->y;
    int64_t rw = regionPtr->width, rh = regionPtr->height;
    if (x >= w || x + rw <= 0 || y >= h || y + rh <= 0 || rw <= 0 ||
        rh <= 0) {
        return 0;
    }
    // Cutting off the part before the edge shortens the region by as much: x -5 with width 20
    // becomes x 0 with width 15.
    if (x < 0) {
        rw += x;
        x = 0;
    }
    if (y < 0) {
        rh += y;
        y = 0;
    }
    if (x + rw > w) {
        rw = w - x;
    }
    if (y + rh > h) {
        rh = h - y;
    }
    regionPtr->x = (int)x, regionPtr->y = (int)y;
    regionPtr->width = (int)rw, regionPtr->height = (int)rh;
    return 1;
}

namespace {

// Takes the box as one list value and leaves the checks to Kez_GetBBoxFromObjv. Clipping is left
// to the operation, since the picture is not known here.
int ParseBBoxSwitch(ClientData, Tcl_Interp *interp, const char *,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_GetBBoxFromObjv(interp, objc, objv,
                               (Kez_PictRegion *)(record + offset));
}

int ParseFilterSwitch(ClientData, Tcl_Interp *interp, const char *,
                      Tcl_Obj *objPtr, char *record, int offset, int)
{
    return Kez_GetResampleFilterFromObj(
        interp, objPtr, (Kez_ResampleFilter *)(record + offset));
}

// Screen distances such as "2c" are converted with the main window's resolution, and negative ones
// are refused.
int ParsePixelsSwitch(ClientData, Tcl_Interp *interp, const char *,
                      Tcl_Obj *objPtr, char *record, int offset, int)
{
    return Kez_GetPixelsFromObj(interp, Tk_MainWindow(interp), objPtr,
                                KEZ_PIXELS_NNEG, (int *)(record + offset));
}

// An empty value stores 0 in all four channels. ReflectOp takes that value to mean that there is
// no background.
int ParseColorSwitch(ClientData, Tcl_Interp *interp, const char *,
                     Tcl_Obj *objPtr, char *record, int offset, int)
{
    Kez_Pixel *pixelPtr = (Kez_Pixel *)(record + offset);
    if (IsEmptyObj(objPtr)) {
        pixelPtr->u32 = 0;
        return TCL_OK;
    }
    return Kez_GetPixelFromObj(interp, objPtr, pixelPtr);
}

// Stores a fraction: "25" becomes 0.25. The number is parsed without the interpreter, so that a
// word and an out-of-range number give the same message, and the negated range refuses NaN too.
int ParsePercentSwitch(ClientData, Tcl_Interp *interp, const char *,
                       Tcl_Obj *objPtr, char *record, int offset, int)
{
    double value;
    if (Tcl_GetDoubleFromObj(nullptr, objPtr, &value) != TCL_OK ||
        !(value >= 0.0 && value <= 100.0)) {
        Tcl_AppendResult(interp, "invalid percentage \"",
                         Tcl_GetString(objPtr),
                         "\" number should be between 0 and 100",
                         (char *)NULL);
        return TCL_ERROR;
    }
    *(double *)(record + offset) = value / 100.0;
    return TCL_OK;
}

int ParseBlendSwitch(ClientData, Tcl_Interp *interp, const char *,
                     Tcl_Obj *objPtr, char *record, int offset, int);

} // namespace

Kez_SwitchCustom kezPictBBoxSwitch = {ParseBBoxSwitch, nullptr, nullptr,
                                      nullptr};
Kez_SwitchCustom kezPictFilterSwitch = {ParseFilterSwitch, nullptr, nullptr,
                                        nullptr};
Kez_SwitchCustom kezPictPixelsSwitch = {ParsePixelsSwitch, nullptr, nullptr,
                                        nullptr};

namespace {

Kez_SwitchCustom colorSwitch = {ParseColorSwitch, nullptr, nullptr, nullptr};
Kez_SwitchCustom percentSwitch = {ParsePercentSwitch, nullptr, nullptr,
                                  nullptr};
Kez_SwitchCustom blendSwitch = {ParseBlendSwitch, nullptr, nullptr, nullptr};

// Pairs a mode's name with the number handed to Kez_ColorBlendPictures.
struct BlendSpec {
    const char *name;
    int mode;
};

// Sorted by name for the binary search.
const BlendSpec blendSpecs[] = {
    {"colorburn", 0},   {"colordodge", 1},  {"darken", 2},
    {"difference", 3},  {"divide", 4},      {"exclusion", 5},
    {"hardlight", 6},   {"hardmix", 7},     {"lighten", 8},
    {"linearburn", 9},  {"lineardodge", 10}, {"linearlight", 11},
    {"multiply", 12},   {"normal", 13},     {"overlay", 14},
    {"pinlight", 15},   {"screen", 16},     {"softlight", 17},
    {"softlight2", 18}, {"subtract", 19},   {"vividlight", 20},
};

int ParseBlendSwitch(ClientData, Tcl_Interp *interp, const char *,
                     Tcl_Obj *objPtr, char *record, int offset, int)
{
    const char *name = Tcl_GetString(objPtr);
    // Halves the range until the name is met. For "multiply" it looks at entries 10, 15 and 12 of
    // the 21. An entry out of order could be missed, and abbreviations are not accepted.
    int low = 0, high = (int)(sizeof(blendSpecs) / sizeof(blendSpecs[0])) - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int cmp = strcmp(name, blendSpecs[mid].name);
        if (cmp == 0) {
            *(int *)(record + offset) = blendSpecs[mid].mode;
            return TCL_OK;
        }
        if (cmp < 0) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    Tcl_AppendResult(interp, "can't find blend mode \"", name, "\"",
                     (char *)NULL);
    return TCL_ERROR;
}

// Stores 0 for linear and 1 for logarithmic. "linear" has to be written out, while "logarithmic"
// may be cut to as little as three letters, so "log" works and "lo" does not.
int ParseScaleSwitch(ClientData, Tcl_Interp *interp, const char *,
                     Tcl_Obj *objPtr, char *record, int offset, int)
{
    const char *s = Tcl_GetString(objPtr);
    size_t n = strlen(s);
    if (strcmp(s, "linear") == 0) {
        *(int *)(record + offset) = 0;
    } else if (n >= 3 && strncmp(s, "logarithmic", n) == 0) {
        *(int *)(record + offset) = 1;
    } else {
        Tcl_AppendResult(interp, "unknown scale \"", s,
                         "\": should be linear or logarithmic.",
                         (char *)NULL);
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

Kez_SwitchCustom kezPictScaleSwitch = {ParseScaleSwitch, nullptr, nullptr,
                                       nullptr};

namespace {

// ---------------------------------------------------------------------------
// Instance operations
// ---------------------------------------------------------------------------

Kez_Picture Current(PictImage *imgPtr)
{
    // Gives the operations a picture to work on. A blank 16x16 frame is made when the image has no
    // frames at all; when the index alone is off, the picture last in use is taken.
    Kez_Picture picture = KezPictCurrent(imgPtr);
    if (picture == nullptr) {
        KezPictEnsureFrame(imgPtr, 16, 16);
        picture = imgPtr->picture;
    }
    return picture;
}

void Notify(PictImage *imgPtr)
{
    Kez_NotifyImageChanged(imgPtr);
}

// Copies SRC into the current picture (resized to it) unless it is the
// current picture itself.  NULL, with the message in INTERP and the
// picture as it was, when memory for the new size runs out.
Kez_Picture CopyIntoCurrent(Tcl_Interp *interp, PictImage *imgPtr,
                            Kez_Picture src)
{
    // Keeps the destination record and changes its size and pixels, so pointers to the current
    // frame stay valid. That differs from KezPictSetCurrentFrame, which frees the old frame.
    Kez_Picture dest = Current(imgPtr);
    if (src != dest) {
        if (!Kez_ResizePictureOrFail(dest, src->width, src->height)) {
            Kez_PictureMemoryError(interp, src->width, src->height);
            return nullptr;
        }
        Kez_CopyPictures(dest, src);
    }
    return dest;
}

// The switches shared by the arithmetic operations. The inversion applies to the mask and has no
// effect without one.
struct ArithSwitches {
    int invert;
    const char *maskName;
};

Kez_SwitchSpec arithSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-invert", "", nullptr,
     offsetof(ArithSwitches, invert), 0, 1, nullptr},
    {KEZ_SWITCH_STRING, "-mask", "maskName", nullptr,
     offsetof(ArithSwitches, maskName), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int ArithOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    const char *opName = Tcl_GetString(objv[1]);
    int op;
    // One function serves the whole group of operations, so it reads from the operation word which
    // one was called: for example "add" and "and" differ in the second letter, as do "min" and
    // "max".
    switch (opName[0]) {
    case 'a':
        op = (opName[1] == 'd') ? KEZ_PIC_ARITH_ADD : KEZ_PIC_ARITH_AND;
        break;
    case 'n':
        op = (opName[2] == 'n') ? KEZ_PIC_ARITH_NAND : KEZ_PIC_ARITH_NOR;
        break;
    case 'o':
        op = KEZ_PIC_ARITH_OR;
        break;
    case 's':
        op = KEZ_PIC_ARITH_SUB;
        break;
    case 'x':
        op = KEZ_PIC_ARITH_XOR;
        break;
    default:
        op = (opName[1] == 'i') ? KEZ_PIC_ARITH_MIN : KEZ_PIC_ARITH_MAX;
        break;
    }
    const char *arg = Tcl_GetString(objv[2]);
    Kez_Pixel color;
    Kez_Picture src = nullptr;
    // A leading "0x" marks a colour and everything else is taken as the name of a picture. Other
    // colour forms, such as names, therefore end in the message about a missing picture.
    if (arg[0] == '0' && arg[1] == 'x') {
        if (Kez_GetPixel(interp, arg, &color) != TCL_OK) {
            return TCL_ERROR;
        }
    } else if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    ArithSwitches sw = {0, nullptr};
    if (Kez_ParseSwitches(interp, arithSwitches, objc - 3, objv + 3, &sw, 0) <
        0) {
        return TCL_ERROR;
    }
    Kez_Picture mask = nullptr;
    if (sw.maskName != nullptr &&
        Kez_GetPicture(interp, sw.maskName, &mask) != TCL_OK) {
        // The parsed switches may own memory, so from here on each return frees them.
        Kez_FreeSwitches(arithSwitches, &sw, 0);
        return TCL_ERROR;
    }
    Kez_Picture dest = Current(imgPtr);
    // The mask is read at the destination's coordinates, so it must cover the whole destination
    // even when the source is smaller.
    if (mask != nullptr && (mask->width < dest->width ||
                            mask->height < dest->height)) {
        Kez_FreeSwitches(arithSwitches, &sw, 0);
        Tcl_AppendResult(interp, "mask picture must be at least as large as "
                         "the picture", (char *)NULL);
        return TCL_ERROR;
    }
    if (src != nullptr) {
        // The pictures may differ in size. They are lined up at 0,0 and the part they share is
        // changed: a 50x80 source on a 100x60 picture touches 50x60 pixels.
        int w = std::min(src->width, dest->width);
        int h = std::min(src->height, dest->height);
        if (mask != nullptr) {
            Kez_ApplyPictureToPictureWithMask(dest, src, mask, 0, 0, w, h, 0,
                                              0, sw.invert, op);
        } else {
            Kez_ApplyPictureToPicture(dest, src, 0, 0, w, h, 0, 0, op);
        }
    } else if (mask != nullptr) {
        Kez_ApplyScalarToPictureWithMask(dest, &color, mask, sw.invert, op);
    } else {
        Kez_ApplyScalarToPicture(dest, &color, op);
    }
    Kez_FreeSwitches(arithSwitches, &sw, 0);
    Notify(imgPtr);
    return TCL_OK;
}

int BlankOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    Kez_Pixel color;
    // Without an argument the picture is filled with 255 in all four channels, which is opaque
    // white.
    color.u32 = 0xFFFFFFFF;
    if (objc == 3 && Kez_GetPixelFromObj(interp, objv[2], &color) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_BlankPicture(Current(imgPtr), color);
    Notify(imgPtr);
    return TCL_OK;
}

int BlurOp(PictImage *imgPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    int radius;
    if (Tcl_GetIntFromObj(interp, objv[3], &radius) != TCL_OK) {
        return TCL_ERROR;
    }
    if (radius < 1) {
        Tcl_AppendResult(interp, "radius of blur must be > 1 pixel wide",
                         (char *)NULL);
        return TCL_ERROR;
    }
    // The result goes into the existing frame, and the source is read as it is. The size in the
    // memory error is therefore that of the source.
    Kez_Picture dest = Current(imgPtr);
    {
        KezPictMayFail mayFail;
        Kez_BlurPicture(dest, src, radius, 3);
        if (mayFail.Failed()) {
            return Kez_PictureMemoryError(interp, src->width, src->height);
        }
    }
    Notify(imgPtr);
    return TCL_OK;
}

int CgetOp(PictImage *imgPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    // Reads the option through the print procedures, so asking for -data writes the current
    // picture out.
    return Kez_ConfigureValueFromObj(interp, Tk_MainWindow(interp),
                                     configSpecs, (char *)imgPtr, objv[2], 0);
}

// Copies BG into the current frame, onto which *FGPTR is then blended.  A
// foreground that is that frame would be overwritten: it is cloned first
// and the clone left in *COPYPTR, for the caller to free; otherwise null.
// TCL_ERROR, the frame as it was, when memory runs out.
int StartBlend(Tcl_Interp *interp, PictImage *imgPtr, Kez_Picture bg,
               Kez_Picture *fgPtr, Kez_Picture *copyPtr)
{
    *copyPtr = nullptr;
    // Both blend operations first overwrite the frame with the background, so a foreground that is
    // this frame has to be saved before that.
    if (*fgPtr == Current(imgPtr)) {
        Kez_Picture fg = *fgPtr;
        *copyPtr = *fgPtr = Kez_ClonePictureOrNull(fg);
        if (*copyPtr == nullptr) {
            return Kez_PictureMemoryError(interp, fg->width, fg->height);
        }
    }
    // When the background is the current frame already, nothing is copied. On failure the clone is
    // freed here, because callers return at once when they see an error.
    if (CopyIntoCurrent(interp, imgPtr, bg) == nullptr) {
        if (*copyPtr != nullptr) {
            Kez_FreePicture(*copyPtr);
            *copyPtr = nullptr;
        }
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Filled by BeginBlend for both operations; the composite operation has no -mode switch and so
// keeps the normal mode.
struct BlendSwitches {
    int mode;
    Kez_PictRegion from, to;
};

// The start of the blend ops "bg fg ?switches ...?": reads both pictures
// and the switches of SPECS (the mode normal, the regions the whole
// background by default), then starts the blend as StartBlend does.
int BeginBlend(PictImage *imgPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv, Kez_SwitchSpec *specs,
               BlendSwitches *swPtr, Kez_Picture *fgPtr,
               Kez_Picture *fgCopyPtr)
{
    Kez_Picture bg;
    if (Kez_GetPictureFromObj(interp, objv[2], &bg) != TCL_OK ||
        Kez_GetPictureFromObj(interp, objv[3], fgPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    memset(swPtr, 0, sizeof(*swPtr));
    swPtr->mode = KEZ_BLEND_NORMAL;
    // The defaults are set before the switches are parsed, which then overwrite just what the
    // script gave.
    swPtr->from.width = swPtr->to.width = bg->width;
    swPtr->from.height = swPtr->to.height = bg->height;
    if (Kez_ParseSwitches(interp, specs, objc - 4, objv + 4, swPtr, 0) < 0) {
        return TCL_ERROR;
    }
    return StartBlend(interp, imgPtr, bg, fgPtr, fgCopyPtr);
}

Kez_SwitchSpec colorBlendSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-from", "bbox", nullptr,
     offsetof(BlendSwitches, from), 0, 0, &kezPictBBoxSwitch},
    {KEZ_SWITCH_CUSTOM, "-mode", "blendMode", nullptr,
     offsetof(BlendSwitches, mode), 0, 0, &blendSwitch},
    {KEZ_SWITCH_CUSTOM, "-to", "bbox", nullptr, offsetof(BlendSwitches, to),
     0, 0, &kezPictBBoxSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int ColorBlendOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    BlendSwitches sw;
    Kez_Picture fg, fgCopy;
    if (BeginBlend(imgPtr, interp, objc, objv, colorBlendSwitches, &sw, &fg,
                   &fgCopy) != TCL_OK) {
        return TCL_ERROR;
    }
    // After BeginBlend the frame has the background's size and pixels, so the foreground is fitted
    // to the background and not the other way round.
    Kez_Picture dest = Current(imgPtr);
    if (fg->width != dest->width || fg->height != dest->height) {
        // The blend works on equal sizes: the foreground is fitted.
        Kez_Picture fitted = Kez_ScalePictureOrNull(
            fg, 0, 0, fg->width, fg->height, dest->width, dest->height);
        if (fitted == nullptr) {
            // The frame holds the background already.
            Kez_FreePicture(fgCopy);
            Notify(imgPtr);
            return Kez_PictureMemoryError(interp, dest->width, dest->height);
        }
        Kez_FreePicture(fgCopy);
        // The scaled picture takes the place of the clone as the one to free. A foreground that
        // belongs to another image is not freed, as fgCopy was null for it.
        fgCopy = fg = fitted;
    }
    Kez_ColorBlendPictures(dest, fg, sw.mode);
    Kez_FreePicture(fgCopy);
    Notify(imgPtr);
    return TCL_OK;
}

Kez_SwitchSpec compositeSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-from", "bbox", nullptr,
     offsetof(BlendSwitches, from), 0, 0, &kezPictBBoxSwitch},
    {KEZ_SWITCH_CUSTOM, "-to", "bbox", nullptr, offsetof(BlendSwitches, to),
     0, 0, &kezPictBBoxSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int CompositeOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    BlendSwitches sw;
    Kez_Picture fg, fgCopy;
    if (BeginBlend(imgPtr, interp, objc, objv, compositeSwitches, &sw, &fg,
                   &fgCopy) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture dest = Current(imgPtr);
    // When either region misses its picture nothing is blended. The frame still holds the
    // background by then, so the operation goes on to notify and succeeds.
    if (Kez_AdjustRegionToPicture(fg, &sw.from) &&
        Kez_AdjustRegionToPicture(dest, &sw.to)) {
        // Both regions cover whole pictures of the same size, so the whole-picture routine can do
        // the work in one go.
        if (sw.from.x == 0 && sw.from.y == 0 && sw.to.x == 0 &&
            sw.to.y == 0 && sw.from.width == dest->width &&
            sw.from.height == dest->height && fg->width == dest->width &&
            fg->height == dest->height) {
            Kez_CompositePictures(dest, fg);
        } else {
            // The area must fit what is left of the frame after the target corner. A region 50
            // wide placed at x 80 of a 100 wide frame is cut to 20.
            int w = std::min(sw.from.width, dest->width - sw.to.x);
            int h = std::min(sw.from.height, dest->height - sw.to.y);
            Kez_CompositeRegion(dest, fg, sw.from.x, sw.from.y, w, h,
                                sw.to.x, sw.to.y);
        }
    }
    Kez_FreePicture(fgCopy);
    Notify(imgPtr);
    return TCL_OK;
}

int ConfigureOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    Tk_Window tkMain = Tk_MainWindow(interp);
    // With no option the whole configuration is listed and with one option its description, both
    // without changing the image. Setting takes at least an option and a value.
    if (objc == 2) {
        return Kez_ConfigureInfoFromObj(interp, tkMain, configSpecs,
                                        (char *)imgPtr, nullptr, 0);
    }
    if (objc == 3) {
        return Kez_ConfigureInfoFromObj(interp, tkMain, configSpecs,
                                        (char *)imgPtr, objv[2], 0);
    }
    // A size or angle the picture could not take is not kept.
    int oldWidth = imgPtr->reqWidth, oldHeight = imgPtr->reqHeight;
    float oldAngle = imgPtr->angle;
    int result = Kez_ConfigureWidgetFromObj(interp, tkMain, configSpecs,
                                            objc - 2, objv + 2,
                                            (char *)imgPtr, KEZ_OPT_OBJV_ONLY);
    if (imgPtr->deleted) {
        // A package script run to find a format deleted the image.
        FreeFrames(imgPtr);
        Kez_FreeOptions(configSpecs, (char *)imgPtr, imgPtr->display, 0);
        if (result == TCL_OK) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "image deleted while it was configured", -1));
        }
        return TCL_ERROR;
    }
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    // The values were stored before they could be tried out on the picture. Without putting them
    // back, cget would report a size or angle that was refused.
    if (ConfigureImage(interp, imgPtr) != TCL_OK) {
        imgPtr->reqWidth = oldWidth;
        imgPtr->reqHeight = oldHeight;
        imgPtr->angle = oldAngle;
        return TCL_ERROR;
    }
    return TCL_OK;
}

struct ConvolveSwitches {
    Kez_ResampleFilter filter, hFilter, vFilter;
};

Kez_SwitchSpec convolveSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-filter", "filter", nullptr,
     offsetof(ConvolveSwitches, filter), 0, 0, &kezPictFilterSwitch},
    {KEZ_SWITCH_CUSTOM, "-hfilter", "filter", nullptr,
     offsetof(ConvolveSwitches, hFilter), 0, 0, &kezPictFilterSwitch},
    {KEZ_SWITCH_CUSTOM, "-vfilter", "filter", nullptr,
     offsetof(ConvolveSwitches, vFilter), 0, 0, &kezPictFilterSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Reads its source and filters and leaves the picture as it is.
int ConvolveOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    ConvolveSwitches sw = {kezBoxFilter, kezBoxFilter, kezBoxFilter};
    if (Kez_ParseSwitches(interp, convolveSwitches, objc - 3, objv + 3, &sw,
                          0) < 0) {
        return TCL_ERROR;
    }
    Notify(imgPtr);
    return TCL_OK;
}

struct CopySwitches {
    Kez_PictRegion from, to;
    int composite;
};

Kez_SwitchSpec copySwitches[] = {
    {KEZ_SWITCH_BOOLEAN, "-composite", "bool", nullptr,
     offsetof(CopySwitches, composite), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-from", "bbox", nullptr,
     offsetof(CopySwitches, from), 0, 0, &kezPictBBoxSwitch},
    {KEZ_SWITCH_CUSTOM, "-to", "bbox", nullptr, offsetof(CopySwitches, to),
     0, 0, &kezPictBBoxSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int CopyOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    CopySwitches sw;
    memset(&sw, 0, sizeof(sw));
    // By default the whole source is copied to the corner of the current frame. The frame keeps
    // its size, so a larger source is cut off.
    sw.from.width = sw.to.width = src->width;
    sw.from.height = sw.to.height = src->height;
    if (Kez_ParseSwitches(interp, copySwitches, objc - 3, objv + 3, &sw, 0) <
        0) {
        return TCL_ERROR;
    }
    Kez_Picture dest = Current(imgPtr);
    // Regions that miss their pictures leave nothing to copy. That is no error, and as the frame
    // is unchanged, Tk is not told.
    if (!Kez_AdjustRegionToPicture(src, &sw.from) ||
        !Kez_AdjustRegionToPicture(dest, &sw.to)) {
        return TCL_OK;
    }
    int w = std::min(sw.from.width, dest->width - sw.to.x);
    int h = std::min(sw.from.height, dest->height - sw.to.y);
    Kez_Picture srcCopy = nullptr;
    // Copying a picture onto itself could read pixels that were already overwritten where the
    // regions overlap, so the source is cloned first.
    if (src == dest) {
        srcCopy = src = Kez_ClonePictureOrNull(src);
        if (srcCopy == nullptr) {
            return Kez_PictureMemoryError(interp, dest->width, dest->height);
        }
    }
    if (sw.composite) {
        Kez_CompositeRegion(dest, src, sw.from.x, sw.from.y, w, h, sw.to.x,
                            sw.to.y);
    } else {
        Kez_CopyRegion(dest, src, sw.from.x, sw.from.y, w, h, sw.to.x,
                       sw.to.y);
    }
    Kez_FreePicture(srcCopy);
    Notify(imgPtr);
    return TCL_OK;
}

// Takes the coordinates as separate words, either two or four. "crop 30 40" on a 100x100 picture
// keeps everything from that corner on, 70x60 pixels, and "crop 10 10 19 19" keeps 10x10.
int CropOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    Kez_PictRegion region;
    if (Kez_GetBBoxFromObjv(interp, objc - 2, objv + 2, &region) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture src = Current(imgPtr);
    if (!Kez_AdjustRegionToPicture(src, &region)) {
        Tcl_AppendResult(interp, "impossible coordinates for region",
                         (char *)NULL);
        return TCL_ERROR;
    }
    Kez_Picture dest = Kez_CreatePictureOrNull(region.width, region.height);
    if (dest == nullptr) {
        return Kez_PictureMemoryError(interp, region.width, region.height);
    }
    Kez_CopyRegion(dest, src, region.x, region.y, region.width, region.height,
                   0, 0);
    // The flags say, among other things, whether the colours are premultiplied. The pixels were
    // copied as they are, so the flags have to come along.
    dest->flags = src->flags;
    KezPictSetCurrentFrame(imgPtr, dest);
    Notify(imgPtr);
    return TCL_OK;
}

struct DupSwitches {
    Kez_PictRegion region;
};

Kez_SwitchSpec dupSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-bbox", "bbox", nullptr,
     offsetof(DupSwitches, region), 0, 0, &kezPictBBoxSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Makes a new image from a copy of the current frame, or of the part given by -bbox, and returns
// its name. The new image does not share pixels with this one.
int DupOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    DupSwitches sw;
    memset(&sw, 0, sizeof(sw));
    if (Kez_ParseSwitches(interp, dupSwitches, objc - 2, objv + 2, &sw, 0) <
        0) {
        return TCL_ERROR;
    }
    Kez_Picture src = Current(imgPtr);
    if (!Kez_AdjustRegionToPicture(src, &sw.region)) {
        Tcl_AppendResult(interp, "impossible coordinates for region",
                         (char *)NULL);
        return TCL_ERROR;
    }
    // The copy is taken first: the script may change this image.
    Kez_Picture dest =
        Kez_CreatePictureOrNull(sw.region.width, sw.region.height);
    if (dest == nullptr) {
        return Kez_PictureMemoryError(interp, sw.region.width,
                                      sw.region.height);
    }
    Kez_CopyRegion(dest, src, sw.region.x, sw.region.y, sw.region.width,
                   sw.region.height, 0, 0);
    dest->flags = src->flags;
    // Tk chooses the name. The new image begins with the default blank frame, which
    // Kez_ResetPicture then replaces by the copy.
    if (Tcl_EvalEx(interp, "image create picture", -1, TCL_EVAL_GLOBAL) !=
        TCL_OK) {
        Kez_FreePicture(dest);
        return TCL_ERROR;
    }
    Tcl_Obj *nameObj = Tcl_GetObjResult(interp);
    // The name is the interpreter's result, which other calls may replace. A reference of its own
    // keeps it until it is set as the result again.
    Tcl_IncrRefCount(nameObj);
    if (Kez_ResetPicture(interp, Tcl_GetString(nameObj), dest) != TCL_OK) {
        // Ownership passes only when Kez_ResetPicture succeeds, so on failure the copy is still to
        // be freed here.
        Kez_FreePicture(dest);
        Tcl_DecrRefCount(nameObj);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, nameObj);
    Tcl_DecrRefCount(nameObj);
    return TCL_OK;
}

int EmbossOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    double azimuth = 30.0, elevation = 30.0;
    // The two angles are read when both are given; otherwise 30 and 30 apply.
    if (objc == 5 &&
        (Tcl_GetDoubleFromObj(interp, objv[3], &azimuth) != TCL_OK ||
         Tcl_GetDoubleFromObj(interp, objv[4], &elevation) != TCL_OK)) {
        return TCL_ERROR;
    }
    Kez_Picture embossed;
    {
        KezPictMayFail mayFail;
        embossed = Kez_EmbossPicture(src, 1, azimuth, elevation);
    }
    // Judged by the null result, so the current frame is replaced only once the new picture
    // exists.
    if (embossed == nullptr) {
        return Kez_PictureMemoryError(interp, src->width, src->height);
    }
    KezPictSetCurrentFrame(imgPtr, embossed);
    Notify(imgPtr);
    return TCL_OK;
}

// The loaded formats that can import (or, when !IMPORT, export), as the
// result.
int ListFormats(Tcl_Interp *interp, bool import)
{
    // Lists what is loaded at the moment and loads nothing itself, so the list can grow while the
    // program runs.
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (Kez_PictFormat &f : pictFormats) {
        bool can = import ? (f.importProc != nullptr)
                          : (f.exportProc != nullptr);
        if ((f.flags & KEZ_PICT_FMT_LOADED) && can) {
            Tcl_ListObjAppendElement(nullptr, listObj,
                                     Tcl_NewStringObj(f.name, -1));
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int ExportOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    InitRegistries();
    if (objc == 2) {
        return ListFormats(interp, false);
    }
    const char *fmt = Tcl_GetString(objv[2]);
    Kez_PictFormat *fmtPtr = LookupFormat(fmt);
    if (fmtPtr == nullptr) {
        Tcl_AppendResult(interp, "can't export \"", fmt,
                         "\": format not registered", (char *)NULL);
        return TCL_ERROR;
    }
    // LoadFormat and not ReadyFormat: exporting needs no test procedure. Whether the load worked
    // shows in whether an export procedure is there.
    LoadFormat(interp, fmtPtr);
    if (fmtPtr->exportProc == nullptr) {
        Tcl_AppendResult(interp, "no export procedure registered for \"",
                         fmtPtr->name, "\"", (char *)NULL);
        return TCL_ERROR;
    }
    // Called for its effect: it makes sure that the image has a frame, so that the chain passed
    // below is not empty.
    Current(imgPtr);
    return (*fmtPtr->exportProc)(interp, imgPtr->index, imgPtr->chain, objc,
                                 objv);
}

int FadeOp(PictImage *imgPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    double percent;
    if (Tcl_GetDoubleFromObj(interp, objv[3], &percent) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!(percent >= 0.0 && percent <= 100.0)) {
        Tcl_AppendResult(interp, "bad fade percentage \"",
                         Tcl_GetString(objv[3]),
                         "\" should be between 0 and 100.", (char *)NULL);
        return TCL_ERROR;
    }
    Kez_Picture dest = CopyIntoCurrent(interp, imgPtr, src);
    if (dest == nullptr) {
        return TCL_ERROR;
    }
    // The percentage becomes a fraction, 40 giving 0.4. The source's size is also the frame's size
    // here, since CopyIntoCurrent has just made them equal.
    Kez_FadePicture(dest, 0, 0, src->width, src->height, percent * 0.01);
    Notify(imgPtr);
    return TCL_OK;
}

int FlipOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    const char *word = Tcl_GetString(objv[2]);
    // The word must be exactly one letter, so "xy" and an empty word are refused.
    if ((word[0] != 'x' && word[0] != 'y') || word[1] != '\0') {
        Tcl_AppendResult(interp, "bad flip argument \"", word,
                         "\": should be x or y", (char *)NULL);
        return TCL_ERROR;
    }
    Kez_Picture src = nullptr;
    if (objc > 3 && Kez_GetPictureFromObj(interp, objv[3], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    // Without a source the current frame is flipped in place; with one, its pixels are copied in
    // first and the source itself stays as it is.
    Kez_Picture dest = (src != nullptr) ? CopyIntoCurrent(interp, imgPtr, src)
                                        : Current(imgPtr);
    if (dest == nullptr) {
        return TCL_ERROR;
    }
    Kez_FlipPicture(dest, word[0] == 'y');
    Notify(imgPtr);
    return TCL_OK;
}

int GammaOp(PictImage *imgPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    double gamma;
    if (Tcl_GetDoubleFromObj(interp, objv[2], &gamma) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture dest = Current(imgPtr);
    Kez_GammaCorrectPicture(dest, dest, (float)gamma);
    Notify(imgPtr);
    return TCL_OK;
}

int GetOp(PictImage *imgPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[2], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // The coordinates are checked against the current frame, as the pixel's address is computed
    // from them. In a picture 10 wide, x runs from 0 to 9.
    Kez_Picture picture = Current(imgPtr);
    if (x < 0 || x >= picture->width) {
        Tcl_AppendResult(interp, "x-coordinate \"", Tcl_GetString(objv[2]),
                         "\" is out of range", (char *)NULL);
        return TCL_ERROR;
    }
    if (y < 0 || y >= picture->height) {
        Tcl_AppendResult(interp, "y-coordinate \"", Tcl_GetString(objv[3]),
                         "\" is out of range", (char *)NULL);
        return TCL_ERROR;
    }
    Kez_Pixel pixel = *Kez_PicturePixel(picture, x, y);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Kez_NameOfPixel(&pixel), -1));
    return TCL_OK;
}

int GreyscaleOp(PictImage *imgPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture grey;
    {
        // The error is reported while the scope is still open, because the message comes from the
        // scope object itself.
        KezPictMayFail mayFail;
        grey = Kez_GreyscalePicture(src);
        if (grey == nullptr) {
            return mayFail.Error(interp);
        }
    }
    KezPictSetCurrentFrame(imgPtr, grey);
    Notify(imgPtr);
    return TCL_OK;
}

// Does the work of both the width and the height operation. With a value it changes one dimension
// and keeps the other; either way the resulting size is returned.
int SizeOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv, bool isWidth)
{
    Kez_Picture picture = Current(imgPtr);
    if (objc == 3) {
        // Read as a wide integer, so that a number too large for an int gets the range message
        // below. It is narrowed only after the check.
        Tcl_WideInt value;
        if (Tcl_GetWideIntFromObj(interp, objv[2], &value) != TCL_OK) {
            return TCL_ERROR;
        }
        if (value < 1 || value > KEZ_PIC_MAX_SIZE) {
            Tcl_AppendResult(interp, isWidth ? "bad width \"" : "bad height \"",
                             Tcl_GetString(objv[2]), "\"", (char *)NULL);
            return TCL_ERROR;
        }
        int w = isWidth ? (int)value : picture->width;
        int h = isWidth ? picture->height : (int)value;
        if (!Kez_AdjustPictureSizeOrFail(picture, w, h)) {
            return Kez_PictureMemoryError(interp, w, h);
        }
        Notify(imgPtr);
    }
    // The size is changed within the same record, so the pointer taken at the top is still good
    // and already shows the new dimensions.
    Tcl_SetObjResult(interp,
                     Tcl_NewIntObj(isWidth ? picture->width : picture->height));
    return TCL_OK;
}

int HeightOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    return SizeOp(imgPtr, interp, objc, objv, false);
}

int WidthOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return SizeOp(imgPtr, interp, objc, objv, true);
}

int ImportOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    InitRegistries();
    if (objc == 2) {
        return ListFormats(interp, true);
    }
    const char *fmt = Tcl_GetString(objv[2]);
    Kez_PictFormat *fmtPtr = LookupFormat(fmt);
    if (fmtPtr == nullptr) {
        Tcl_AppendResult(interp, "unknown picture format \"", fmt, "\"",
                         (char *)NULL);
        return TCL_ERROR;
    }
    LoadFormat(interp, fmtPtr);
    if (fmtPtr->importProc == nullptr) {
        Tcl_AppendResult(interp, "no import procedure registered for \"",
                         fmtPtr->name, "\"", (char *)NULL);
        return TCL_ERROR;
    }
    const char *fileName = nullptr;
    // The format parses its own switches from the full argument list and may report a file name.
    // The returned chain belongs to this function until ReplaceFrames takes it.
    Kez_Chain *chain = (*fmtPtr->importProc)(interp, objc, objv, &fileName);
    if (chain == nullptr) {
        return TCL_ERROR;
    }
    if (imgPtr->deleted) {
        // A trace of the format's -info or -tags variable deleted the image.
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            Kez_FreePicture((Kez_Picture)Kez_Chain_GetValue(l));
        }
        Kez_Chain_Destroy(chain);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "image deleted while it was imported", -1));
        return TCL_ERROR;
    }
    if (Kez_Chain_GetLength(chain) == 0) {
        // Tested before the image is touched, so an import without pictures keeps the old frames.
        Kez_Chain_Destroy(chain);
        Tcl_AppendResult(interp, "no pictures imported", (char *)NULL);
        return TCL_ERROR;
    }
    std::string name = (fileName != nullptr) ? fileName : "";
    ReplaceFrames(imgPtr, chain);
    imgPtr->fmtPtr = fmtPtr;
    // A reported file name makes -file show it. Without one the pictures count as data, and -data
    // will write the current frame out.
    if (fileName != nullptr) {
        SetSourceName(imgPtr, name.c_str());
        imgPtr->flags = (imgPtr->flags & ~PICT_SOURCE_MASK) | PICT_SOURCE_FILE;
    } else {
        imgPtr->flags = (imgPtr->flags & ~PICT_SOURCE_MASK) | PICT_SOURCE_DATA;
    }
    Notify(imgPtr);
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Kez_Chain_GetLength(chain)));
    return TCL_OK;
}

int InfoOp(PictImage *imgPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Kez_Picture picture = Current(imgPtr);
    // Classifying a premultiplied picture would read the wrong colours:
    // it is looked at unmultiplied, in a copy.
    Kez_Picture look = picture;
    if (picture->flags & KEZ_PIC_PREMULT_COLORS) {
        look = Kez_ClonePictureOrNull(picture);
        if (look == nullptr) {
            return Kez_PictureMemoryError(interp, picture->width,
                                          picture->height);
        }
        Kez_UnmultiplyColors(look);
    }
    // Classifying sets the greyscale and blend flags that are read below, so it has to come first.
    Kez_ClassifyPicture(look);
    long numColors = Kez_QueryColors(look, nullptr);
    unsigned int flags = look->flags;
    if (look != picture) {
        // The clone was classified, so its two findings are carried over to the picture itself.
        // The other flags stay, above all the one saying that the colours are premultiplied.
        picture->flags = (uint16_t)((picture->flags &
                                     ~(KEZ_PIC_GREYSCALE | KEZ_PIC_BLEND)) |
                                    (flags & (KEZ_PIC_GREYSCALE |
                                              KEZ_PIC_BLEND)));
        Kez_FreePicture(look);
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    // Appends a key and its value, so the result is a flat list that a script can read as a
    // dictionary.
    auto add = [&](const char *key, Tcl_Obj *valueObj) {
        Tcl_ListObjAppendElement(nullptr, listObj, Tcl_NewStringObj(key, -1));
        Tcl_ListObjAppendElement(nullptr, listObj, valueObj);
    };
    add("colors", Tcl_NewLongObj(numColors));
    add("premultipled",
        Tcl_NewBooleanObj((picture->flags & KEZ_PIC_PREMULT_COLORS) != 0));
    add("greyscale", Tcl_NewBooleanObj((flags & KEZ_PIC_GREYSCALE) != 0));
    add("opaque", Tcl_NewBooleanObj((flags & KEZ_PIC_BLEND) == 0));
    add("width", Tcl_NewIntObj(picture->width));
    add("height", Tcl_NewIntObj(picture->height));
    add("count", Tcl_NewWideIntObj(Kez_Chain_GetLength(imgPtr->chain)));
    add("index", Tcl_NewIntObj(imgPtr->index));
    add("format",
        Tcl_NewStringObj(imgPtr->fmtPtr ? imgPtr->fmtPtr->name : "none", -1));
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int MultiplyOp(PictImage *imgPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    double factor;
    if (Tcl_GetDoubleFromObj(interp, objv[2], &factor) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_MultiplyPixels(Current(imgPtr), (float)factor);
    Notify(imgPtr);
    return TCL_OK;
}

struct ProjectSwitches {
    Kez_Pixel bg;
};

// Both spellings write to the same field, so when both are given the later one counts.
Kez_SwitchSpec projectSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-background", "color", nullptr,
     offsetof(ProjectSwitches, bg), 0, 0, &colorSwitch},
    {KEZ_SWITCH_CUSTOM, "-bg", "color", nullptr,
     offsetof(ProjectSwitches, bg), 0, 0, &colorSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Reads a list of exactly eight numbers, four corner points, into the caller's array. The array
// may be partly filled when an error is returned.
int GetCoords(Tcl_Interp *interp, Tcl_Obj *objPtr, float *pts,
              const char *which)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc != 8) {
        Tcl_AppendResult(interp, "wrong # of elements in ", which,
                         " coordinates: ",
                         "should be \"x1 y1 x2 y2 x3 y3 x4 y4\"",
                         (char *)NULL);
        return TCL_ERROR;
    }
    for (int i = 0; i < 8; i++) {
        double v;
        if (Tcl_GetDoubleFromObj(interp, objv[i], &v) != TCL_OK) {
            return TCL_ERROR;
        }
        // Negated so that NaN fails too. The limit keeps later arithmetic on the points within
        // bounds that a float can hold.
        if (!(v >= -1e7 && v <= 1e7)) {
            Tcl_AppendResult(interp, "bad coordinate \"",
                             Tcl_GetString(objv[i]), "\"", (char *)NULL);
            return TCL_ERROR;
        }
        pts[i] = (float)v;
    }
    return TCL_OK;
}

int ProjectOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    float srcPts[8], destPts[8];
    if (GetCoords(interp, objv[3], srcPts, "source") != TCL_OK ||
        GetCoords(interp, objv[4], destPts, "destination") != TCL_OK) {
        return TCL_ERROR;
    }
    ProjectSwitches sw;
    sw.bg.u32 = 0;
    if (Kez_ParseSwitches(interp, projectSwitches, objc - 5, objv + 5, &sw,
                          0) < 0) {
        return TCL_ERROR;
    }
    // The size check takes doubles, so the destination corners are copied over. It computes the
    // size of the result from them before anything is allocated.
    double params[8];
    for (int i = 0; i < 8; i++) {
        params[i] = destPts[i];
    }
    int w, h;
    if (Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_PROJECT, src, params, &w,
                             &h) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture dest;
    {
        KezPictMayFail mayFail;
        dest = Kez_ProjectPicture(src, srcPts, destPts, &sw.bg);
        // A lack of memory is told apart from a projection that can't be computed, which gives
        // null without a recorded failure.
        if (mayFail.Failed()) {
            return Kez_PictureMemoryError(interp, w, h);
        }
    }
    if (dest == nullptr) {
        Tcl_AppendResult(interp, "can't project picture", (char *)NULL);
        return TCL_ERROR;
    }
    KezPictSetCurrentFrame(imgPtr, dest);
    Notify(imgPtr);
    return TCL_OK;
}

int PutOp(PictImage *imgPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[2], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture picture = Current(imgPtr);
    if (x < 0 || x >= picture->width) {
        Tcl_AppendResult(interp, "bad x coordinate \"",
                         Tcl_GetString(objv[2]),
                         "\" coordinate is outside picture.", (char *)NULL);
        return TCL_ERROR;
    }
    if (y < 0 || y >= picture->height) {
        Tcl_AppendResult(interp, "bad y coordinate \"",
                         Tcl_GetString(objv[3]),
                         "\" coordinate is outside picture.", (char *)NULL);
        return TCL_ERROR;
    }
    Kez_Pixel color;
    // The colour is parsed before the pixel is written, so a bad colour leaves the picture
    // unchanged.
    if (Kez_GetPixelFromObj(interp, objv[4], &color) != TCL_OK) {
        return TCL_ERROR;
    }
    *Kez_PicturePixel(picture, x, y) = color;
    Notify(imgPtr);
    return TCL_OK;
}

int QuantizeOp(PictImage *imgPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    int n;
    if (Tcl_GetIntFromObj(interp, objv[3], &n) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n < 2) {
        Tcl_AppendResult(interp, "Invalid # of color \"",
                         Tcl_GetString(objv[3]), "\": should be >= 2",
                         (char *)NULL);
        return TCL_ERROR;
    }
    Kez_Picture dest;
    {
        KezPictMayFail mayFail;
        dest = Kez_QuantizePicture(src, n);
        if (mayFail.Failed()) {
            // The failure is tested before the null result: after it, a null picture means that
            // the colours could not be reduced for some other reason.
            return mayFail.Error(interp);
        }
    }
    if (dest == nullptr) {
        Tcl_AppendResult(interp, "can't quantize picture", (char *)NULL);
        return TCL_ERROR;
    }
    KezPictSetCurrentFrame(imgPtr, dest);
    Notify(imgPtr);
    return TCL_OK;
}

// The alpha and jitter values are fractions from 0 to 1, as ParsePercentSwitch stores them. A bg
// of 0 means that the mirror is left translucent.
struct ReflectSwitches {
    Kez_Pixel bg;
    int blur;
    double low, high, jitter;
    double ratio;
    int scale;
    int side;
};

Kez_SwitchSpec reflectSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-background", "color", nullptr,
     offsetof(ReflectSwitches, bg), 0, 0, &colorSwitch},
    {KEZ_SWITCH_CUSTOM, "-bg", "color", nullptr,
     offsetof(ReflectSwitches, bg), 0, 0, &colorSwitch},
    {KEZ_SWITCH_INT_NNEG, "-blur", "level", nullptr,
     offsetof(ReflectSwitches, blur), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-high", "alpha", nullptr,
     offsetof(ReflectSwitches, high), 0, 0, &percentSwitch},
    {KEZ_SWITCH_CUSTOM, "-jitter", "percent", nullptr,
     offsetof(ReflectSwitches, jitter), 0, 0, &percentSwitch},
    {KEZ_SWITCH_CUSTOM, "-low", "alpha", nullptr,
     offsetof(ReflectSwitches, low), 0, 0, &percentSwitch},
    {KEZ_SWITCH_DOUBLE, "-ratio", "number", nullptr,
     offsetof(ReflectSwitches, ratio), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-scale", "how", nullptr,
     offsetof(ReflectSwitches, scale), 0, 0, &kezPictScaleSwitch},
    {KEZ_SWITCH_SIDE, "-side", "side", nullptr,
     offsetof(ReflectSwitches, side), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int ReflectOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    ReflectSwitches sw;
    memset(&sw, 0, sizeof(sw));
    // What the zeroed record does not already give: one blur step, an upper alpha of 1, a jitter
    // of 10 percent and a mirror below the picture.
    sw.blur = 1;
    sw.high = 1.0;
    sw.jitter = 0.1;
    sw.side = KEZ_SIDE_BOTTOM;
    if (Kez_ParseSwitches(interp, reflectSwitches, objc - 3, objv + 3, &sw,
                          0) < 0) {
        return TCL_ERROR;
    }
    if (sw.side == KEZ_SIDE_LEFT || sw.side == KEZ_SIDE_RIGHT) {
        Tcl_AppendResult(interp, "side left/right not implemented",
                         (char *)NULL);
        return TCL_ERROR;
    }
    // Fewer rows make an empty mirror.
    if (src->height < 4) {
        Tcl_AppendResult(interp, "picture too small to reflect: it needs "
                         "at least 4 rows", (char *)NULL);
        return TCL_ERROR;
    }
    // The mirror is half the picture's height, rounded down, and is added to it: 5 rows get 2 more
    // and make 7. The sum is what has to stay within the limit.
    int half = src->height / 2;
    if ((int64_t)src->height + half > KEZ_PIC_MAX_SIZE) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad height \"%d\"",
                                               src->height + half));
        return TCL_ERROR;
    }
    // Each step's picture may be more than memory holds: the frame is
    // replaced only once all are made.
    KezPictMayFail mayFail;
    Kez_Picture part = Kez_CreatePicture(src->width, half);
    if (part == nullptr) {
        return Kez_PictureMemoryError(interp, src->width, half);
    }
    // The mirror shows the rows next to the edge it touches. With 10 rows and the bottom side
    // these are rows 5 to 9, with the top side rows 0 to 4.
    int fromRow = (sw.side == KEZ_SIDE_BOTTOM) ? src->height - half : 0;
    Kez_CopyRegion(part, src, 0, fromRow, src->width, half, 0, 0);
    part->flags = src->flags;
    if (sw.blur > 0) {
        Kez_Picture blurred = Kez_CreatePicture(src->width, half);
        if (blurred != nullptr) {
            // The level from -blur is capped at 100, which bounds the work a script can ask for. A
            // level of 0 skips the blur altogether.
            Kez_BlurPicture(blurred, part, 1, std::min(sw.blur, 100));
        }
        Kez_FreePicture(part);
        part = blurred;
        // The blur can fail in two ways: no picture for the result, or a scratch allocation inside
        // Kez_BlurPicture, which shows only in the scope object.
        if (part == nullptr || mayFail.Failed()) {
            Kez_FreePicture(part);
            return Kez_PictureMemoryError(interp, src->width, half);
        }
    }
    Kez_Picture mirror = Kez_ReflectPicture2(part, sw.side);
    Kez_FreePicture(part);
    if (mirror == nullptr) {
        return Kez_PictureMemoryError(interp, src->width, half);
    }
    Kez_Jitter jitter = {-0.05, -sw.jitter, 31337};
    Kez_FadePictureWithGradient(mirror, sw.side, sw.scale, &jitter, sw.low,
                                sw.high);
    if (sw.bg.u32 != 0) {
        Kez_Picture back = Kez_CreatePicture(mirror->width, mirror->height);
        if (back == nullptr) {
            Kez_FreePicture(mirror);
            return Kez_PictureMemoryError(interp, src->width, half);
        }
        // Fills a picture with the background and lays the faded mirror over it, so the colour
        // shows where the mirror has become translucent.
        Kez_BlankPicture(back, sw.bg);
        Kez_CompositePictures(back, mirror);
        Kez_FreePicture(mirror);
        mirror = back;
    }
    Kez_Picture dest = Kez_CreatePicture(src->width, src->height + half);
    if (dest == nullptr) {
        Kez_FreePicture(mirror);
        return Kez_PictureMemoryError(interp, src->width, src->height + half);
    }
    // For the bottom side the source comes first and the mirror starts at row src->height; for the
    // top side the mirror comes first and the source starts at row half.
    if (sw.side == KEZ_SIDE_BOTTOM) {
        Kez_CopyRegion(dest, src, 0, 0, src->width, src->height, 0, 0);
        Kez_CopyRegion(dest, mirror, 0, 0, mirror->width,
                       std::min<int>(mirror->height, half), 0, src->height);
    } else {
        Kez_CopyRegion(dest, mirror, 0, 0, mirror->width,
                       std::min<int>(mirror->height, half), 0, 0);
        Kez_CopyRegion(dest, src, 0, 0, src->width, src->height, 0, half);
    }
    // The faded rows may be translucent, so the result is marked as needing blending even when the
    // source was opaque.
    dest->flags |= KEZ_PIC_BLEND | (mirror->flags & KEZ_PIC_PREMULT_COLORS);
    Kez_FreePicture(mirror);
    KezPictSetCurrentFrame(imgPtr, dest);
    Notify(imgPtr);
    return TCL_OK;
}

using ResampleSwitches = KezPictResampleSwitches;

Kez_SwitchSpec resampleSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-filter", "filter", nullptr,
     offsetof(ResampleSwitches, filter), 0, 0, &kezPictFilterSwitch},
    {KEZ_SWITCH_CUSTOM, "-from", "bbox", nullptr,
     offsetof(ResampleSwitches, from), 0, 0, &kezPictBBoxSwitch},
    {KEZ_SWITCH_CUSTOM, "-height", "numPixels", nullptr,
     offsetof(ResampleSwitches, height), 0, 0, &kezPictPixelsSwitch},
    {KEZ_SWITCH_CUSTOM, "-hfilter", "filter", nullptr,
     offsetof(ResampleSwitches, hFilter), 0, 0, &kezPictFilterSwitch},
    {KEZ_SWITCH_BITMASK, "-maxpect", "", nullptr,
     offsetof(ResampleSwitches, flags), 0, PICT_MAXPECT, nullptr},
    {KEZ_SWITCH_CUSTOM, "-vfilter", "filter", nullptr,
     offsetof(ResampleSwitches, vFilter), 0, 0, &kezPictFilterSwitch},
    {KEZ_SWITCH_CUSTOM, "-width", "numPixels", nullptr,
     offsetof(ResampleSwitches, width), 0, 0, &kezPictPixelsSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Resamples a source, or the part given by -from, into the current frame. Without -width and
// -height the result takes the frame's present size, not the source's.
int ResampleOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture dest = Current(imgPtr);
    ResampleSwitches sw;
    memset(&sw, 0, sizeof(sw));
    sw.width = dest->width;
    sw.height = dest->height;
    if (Kez_ParseSwitches(interp, resampleSwitches, objc - 3, objv + 3, &sw,
                          0) < 0) {
        return TCL_ERROR;
    }
    if (!Kez_AdjustRegionToPicture(src, &sw.from)) {
        Tcl_AppendResult(interp, "impossible coordinates for region",
                         (char *)NULL);
        return TCL_ERROR;
    }
    if (KezPictCheckDimensions(interp, sw.width, sw.height) != TCL_OK) {
        return TCL_ERROR;
    }
    int w = sw.width, h = sw.height;
    // The image's own -maxpect option counts as well as the switch. Fitting 200x100 into 100x100
    // gives a scale of 0.5 and so 100x50.
    if ((sw.flags | imgPtr->flags) & PICT_MAXPECT) {
        double scale = std::min((double)w / sw.from.width,
                                (double)h / sw.from.height);
        w = std::clamp((int)(sw.from.width * scale + 0.5), 1,
                       KEZ_PIC_MAX_SIZE);
        h = std::clamp((int)(scale * sw.from.height + 0.5), 1,
                       KEZ_PIC_MAX_SIZE);
    }
    Kez_ResampleFilter hf, vf;
    KezPictChooseFilters(&sw, sw.from.width, sw.from.height, w, h, &hf, &vf);
    // The region is copied out first. The filter then works on a whole picture, and the source may
    // be the current frame itself without being overwritten while it is read.
    Kez_Picture tmp = Kez_CreatePictureOrNull(sw.from.width, sw.from.height);
    if (tmp == nullptr) {
        return Kez_PictureMemoryError(interp, sw.from.width, sw.from.height);
    }
    Kez_CopyRegion(tmp, src, sw.from.x, sw.from.y, sw.from.width,
                   sw.from.height, 0, 0);
    tmp->flags = src->flags;
    // The result is made apart: the frame changes only once it is whole.
    Kez_Picture result = (w != dest->width || h != dest->height)
                             ? Kez_CreatePictureOrNull(w, h)
                             : dest;
    if (result == nullptr ||
        !Kez_ResamplePictureOrFail(result, tmp, hf, vf)) {
        if (result != nullptr && result != dest) {
            Kez_FreePicture(result);
        }
        Kez_FreePicture(tmp);
        return Kez_PictureMemoryError(interp, w, h);
    }
    Kez_FreePicture(tmp);
    if (result != dest) {
        KezPictSetCurrentFrame(imgPtr, result);
    }
    Notify(imgPtr);
    return TCL_OK;
}

int RotateOp(PictImage *imgPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    // The angle first: an expression may run scripts that change images.
    double angle;
    // A plain number is tried without an interpreter, so no message is left when it fails. The
    // argument is then evaluated as an expression, and "45*2" gives 90.
    if (Tcl_GetDoubleFromObj(nullptr, objv[3], &angle) != TCL_OK &&
        Tcl_ExprDoubleObj(interp, objv[3], &angle) != TCL_OK) {
        return TCL_ERROR;
    }
    if (imgPtr->deleted) {
        return TCL_ERROR;
    }
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!isfinite(angle)) {
        Tcl_AppendResult(interp, "bad angle \"", Tcl_GetString(objv[3]), "\"",
                         (char *)NULL);
        return TCL_ERROR;
    }
    int w, h;
    // Works out the size of the rotated picture and refuses one that is too large before it is
    // allocated. The size is kept for the memory error.
    if (Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_ROTATE, src, &angle, &w,
                             &h) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture rotated;
    {
        KezPictMayFail mayFail;
        rotated = Kez_RotatePicture(src, (float)angle);
    }
    if (rotated == nullptr) {
        return Kez_PictureMemoryError(interp, w, h);
    }
    KezPictSetCurrentFrame(imgPtr, rotated);
    Notify(imgPtr);
    return TCL_OK;
}

int SelectOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    Kez_Picture src;
    if (Kez_GetPictureFromObj(interp, objv[2], &src) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Pixel low, high;
    if (Kez_GetPixelFromObj(interp, objv[3], &low) != TCL_OK) {
        return TCL_ERROR;
    }
    // With a single colour both ends of the range are the same, so it selects that colour alone.
    high = low;
    if (objc == 5 && Kez_GetPixelFromObj(interp, objv[4], &high) != TCL_OK) {
        return TCL_ERROR;
    }
    // Walks the four channel bytes as an array, which relies on Blue being the first of them. Each
    // channel is put in order by itself, so a red range given as 200 to 100 becomes 100 to 200
    // without touching the others.
    unsigned char *lo = &low.Blue, *hi = &high.Blue;
    for (int i = 0; i < 4; i++) {
        if (hi[i] < lo[i]) {
            std::swap(hi[i], lo[i]);
        }
    }
    Kez_SelectPixels(Current(imgPtr), src, &low, &high);
    Notify(imgPtr);
    return TCL_OK;
}

int SharpenOp(PictImage *imgPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Kez_Picture picture = Current(imgPtr);
    {
        KezPictMayFail mayFail;
        // Works in place on the frame and takes no source argument, unlike most of the operations
        // that filter a picture.
        Kez_SharpenPicture(picture, picture);
        if (mayFail.Failed()) {
            return Kez_PictureMemoryError(interp, picture->width,
                                          picture->height);
        }
    }
    Notify(imgPtr);
    return TCL_OK;
}

int DrawOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    // The hook is null until the drawing code sets it, so a build without that code reports the
    // lack instead of calling through null.
    if (kezPictureDrawHook == nullptr) {
        Tcl_AppendResult(interp, "drawing on pictures is not available",
                         (char *)NULL);
        return TCL_ERROR;
    }
    // The scratch pictures of shadows and smooth edges grow with the sizes
    // given: when one cannot be had, the drawing stops there.
    Kez_Picture picture = Current(imgPtr);
    KezPictMayFail mayFail;
    int result = (*kezPictureDrawHook)(imgPtr, picture, interp, objc, objv);
    if (mayFail.Failed()) {
        // The drawing may have been done in part, so the image is redrawn even though an error is
        // returned. On success no notification is sent from here. A deleted image has nothing left
        // to show.
        if (!imgPtr->deleted) {
            Notify(imgPtr);
        }
        return mayFail.Error(interp);
    }
    return result;
}

// Sorted by name: looked up by binary search.
const Kez_OpSpec pictInstOps[] = {
    {"add", 2, (Kez_Op)ArithOp, 3, 0, "pictOrColor"},
    {"and", 3, (Kez_Op)ArithOp, 3, 0, "pictOrColor"},
    {"blank", 3, (Kez_Op)BlankOp, 2, 3, "?colorSpec?"},
    {"blur", 3, (Kez_Op)BlurOp, 4, 4, "src width"},
    {"cget", 2, (Kez_Op)CgetOp, 3, 3, "option"},
    {"colorblend", 3, (Kez_Op)ColorBlendOp, 4, 0, "bg fg ?switches ...?"},
    {"composite", 4, (Kez_Op)CompositeOp, 4, 0, "bg fg ?switches ...?"},
    {"configure", 4, (Kez_Op)ConfigureOp, 2, 0, "?option value ...?"},
    {"convolve", 4, (Kez_Op)ConvolveOp, 3, 0, "srcName ?switches ...?"},
    {"copy", 3, (Kez_Op)CopyOp, 3, 0, "srcName ?switches ...?"},
    {"crop", 4, (Kez_Op)CropOp, 2, 0, "bbox"},
    {"crossfade", 4, (Kez_Op)KezPictCrossFadeOp, 4, 0,
     "from to ?switches ...?"},
    {"dissolve", 2, (Kez_Op)KezPictDissolveOp, 4, 0,
     "from to ?switches ...?"},
    {"draw", 2, (Kez_Op)DrawOp, 2, 0, "?args ...?"},
    {"dup", 2, (Kez_Op)DupOp, 2, 0, "?switches ...?"},
    {"emboss", 2, (Kez_Op)EmbossOp, 3, 5, "srcName"},
    {"export", 2, (Kez_Op)ExportOp, 2, 0, "format ?switches ...?"},
    {"fade", 2, (Kez_Op)FadeOp, 4, 4, "src factor"},
    {"flip", 2, (Kez_Op)FlipOp, 3, 0, "x|y"},
    {"gamma", 2, (Kez_Op)GammaOp, 3, 3, "value"},
    {"get", 2, (Kez_Op)GetOp, 4, 4, "x y"},
    {"greyscale", 3, (Kez_Op)GreyscaleOp, 3, 3, "src"},
    {"height", 1, (Kez_Op)HeightOp, 2, 3, "?newHeight?"},
    {"import", 2, (Kez_Op)ImportOp, 2, 0, "format ?switches ...?"},
    {"info", 2, (Kez_Op)InfoOp, 2, 2, "info"},
    {"list", 1, (Kez_Op)KezPictListOp, 2, 0, "?args ...?"},
    {"max", 2, (Kez_Op)ArithOp, 3, 0, "pictOrColor"},
    {"min", 2, (Kez_Op)ArithOp, 3, 0, "pictOrColor"},
    {"multiply", 2, (Kez_Op)MultiplyOp, 3, 3, "float"},
    {"nand", 2, (Kez_Op)ArithOp, 3, 0, "pictOrColor"},
    {"nor", 2, (Kez_Op)ArithOp, 3, 0, "pictOrColor"},
    {"or", 1, (Kez_Op)ArithOp, 3, 0, "pictOrColor ?switches ...?"},
    {"project", 2, (Kez_Op)ProjectOp, 5, 0, "src coords coords ?switches ...?"},
    {"put", 2, (Kez_Op)PutOp, 5, 5, "x y color"},
    {"quantize", 1, (Kez_Op)QuantizeOp, 4, 4, "src numColors"},
    {"reflect", 3, (Kez_Op)ReflectOp, 3, 0, "src ?switches ...?"},
    {"resample", 3, (Kez_Op)ResampleOp, 3, 0, "src ?switches ...?"},
    {"rotate", 2, (Kez_Op)RotateOp, 4, 4, "src angle"},
    {"select", 2, (Kez_Op)SelectOp, 4, 5, "src ?color ...?"},
    {"sharpen", 2, (Kez_Op)SharpenOp, 2, 0, ""},
    {"snap", 2, (Kez_Op)KezPictSnapOp, 3, 0, "window ?switches ...?"},
    {"subtract", 2, (Kez_Op)ArithOp, 3, 0, "pictOrColor"},
    {"width", 3, (Kez_Op)WidthOp, 2, 3, "?newWidth?"},
    {"wipe", 3, (Kez_Op)KezPictWipeOp, 4, 0, "from to ?switches ...?"},
    {"xor", 1, (Kez_Op)ArithOp, 3, 0, "pictOrColor ?switches ...?"},
};
// Derived from the table, so adding an operation needs no change here; the sorting has to be kept
// by hand.
const int numPictInstOps = sizeof(pictInstOps) / sizeof(pictInstOps[0]);

int PictureInstCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const *objv)
{
    PictImage *imgPtr = (PictImage *)clientData;
    // Picks the operation from the second word of the command and checks the number of arguments,
    // leaving the message itself. The handlers can therefore rely on the word counts given in the
    // table.
    Kez_Op proc = Kez_GetOpFromObj(interp, numPictInstOps, pictInstOps, 1,
                                   objc, objv, KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // An operation may run scripts that delete the image: the record stays
    // until the operation is done.
    Tcl_Preserve(imgPtr);
    // The table stores the handlers under a general type. They are called through PictOpProc, the
    // signature they were written with, so a new handler has to take the same four arguments.
    int result = ((PictOpProc *)proc)(imgPtr, interp, objc, objv);
    Tcl_Release(imgPtr);
    return result;
}

} // namespace
