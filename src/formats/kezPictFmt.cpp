// kezPictFmt.cpp --
//
// The steps every picture format package takes the same way: the bytes of
// an import from -data or -file, the delivery of an export's bytes, the
// colour switch, the outcome in the error code, and the bound on how much
// a reader decodes for the bytes it was given.

#include <algorithm>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "kez.h"
#include "kezBase64.h"
#include "kezPictFmt.h"

namespace {

// F of the size rule.  The fuzz build caps it at 2^24, so that a memory
// report or a slow input there means amplification no legal file has.
#ifdef KEZ_FUZZ_BUILD
constexpr uint64_t fixedBudget = (uint64_t)1 << 24;
#else
// The cast comes before the shift so the product is formed in 64 bits. The value is 268435456
// bytes, which at 4 bytes a pixel is one picture of 8192 x 8192; a sum exactly equal to it still
// passes, since the tests below use <= and >.
constexpr uint64_t fixedBudget = (uint64_t)256 << 20;
#endif

// Stores the pixel straight into the switch record at the offset the switch table gives, so that
// offset must be the one of a Kez_Pixel field.
int ParseColor(ClientData, Tcl_Interp *interp, const char *,
               Tcl_Obj *objPtr, char *record, int offset, int)
{
    Kez_Pixel *pixelPtr = (Kez_Pixel *)(record + offset);
    int length;
    Tcl_GetStringFromObj(objPtr, &length);
    if (length == 0) {
        pixelPtr->u32 = 0;
        return TCL_OK;
    }
    return Kez_GetPixelFromObj(interp, objPtr, pixelPtr);
}

// An import reads exactly one of -data and -file: TCL_ERROR with the
// message otherwise.
int CheckImportSource(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                      Tcl_Obj *fileObjPtr)
{
    if (dataObjPtr != nullptr && fileObjPtr != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("more than one import source: use "
                                          "only one -file or -data flag.",
                                          -1));
        return TCL_ERROR;
    }
    if (dataObjPtr == nullptr && fileObjPtr == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("no import source: use -file or "
                                          "-data flag.",
                                          -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

Kez_SwitchCustom kezFmtColorSwitch = {ParseColor, nullptr, nullptr, nullptr};

// The buffer is initialised before the first check, so it is a valid empty record even when the
// source check fails. KezFmtImport does not free the buffer when this returns TCL_ERROR, so a
// failing path has to release what it loaded before it returns. The name is set only once a source
// has been accepted.
int KezFmtGatherInput(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                      Tcl_Obj *fileObjPtr, Kez_PictFormatTestProc *isFmtProc,
                      Kez_DBuffer buffer, const char **namePtr,
                      const char **fileNamePtr)
{
    Kez_DBuffer_Init(buffer);
    *fileNamePtr = nullptr;
    if (CheckImportSource(interp, dataObjPtr, fileObjPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (fileObjPtr != nullptr) {
        // No copy is made: both output names point into the string of fileObjPtr and hold only as
        // long as that object keeps it.
        const char *fileName = Tcl_GetString(fileObjPtr);
        if (Kez_DBuffer_LoadFile(interp, fileName, buffer) != TCL_OK) {
            Kez_DBuffer_Free(buffer);
            return TCL_ERROR;
        }
        Kez_DBuffer_Rewind(buffer);
        *namePtr = *fileNamePtr = fileName;
        return TCL_OK;
    }
    int length;
    // The bytes stay the property of dataObjPtr. They are read again below for the Base64 test and
    // decoding, which work from the object and not from the copy in the buffer.
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(dataObjPtr, &length);
    if (!Kez_DBuffer_AppendData(buffer, bytes, (size_t)length)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for "
                                                  "the data buffer", -1));
        return TCL_ERROR;
    }
    *namePtr = "data buffer";
    // The raw bytes first: a text format's file may be all Base64 letters.
    Kez_DBuffer_Rewind(buffer);
    // The format test runs first and ends the matter when it accepts, so data that is valid as it
    // stands is not decoded even if all its letters are Base64. Empty data skips the format test.
    // Bytes that neither test accepts are passed on raw, and the decoder gets to report them. The
    // rewind that follows undoes any cursor movement of the format test.
    if ((length > 0 && (*isFmtProc)(buffer)) ||
        !Kez_IsBase64((const char *)bytes, (size_t)length)) {
        Kez_DBuffer_Rewind(buffer);
        return TCL_OK;
    }
    // Decoding goes into a record of its own, so a failure leaves two separate buffers, each freed
    // once.
    Kez_DBufferRec decoded;
    Kez_DBuffer_Init(&decoded);
    if (Kez_DBuffer_Base64Decode(interp, (const char *)bytes, (size_t)length,
                                 &decoded) != TCL_OK) {
        Kez_DBuffer_Free(&decoded);
        Kez_DBuffer_Free(buffer);
        return TCL_ERROR;
    }
    // The raw copy must be released before the structure assignment overwrites its pointer. After
    // the assignment the caller's buffer owns the decoded storage, so the local record must not be
    // freed as well.
    Kez_DBuffer_Free(buffer);
    *buffer = decoded;
    Kez_DBuffer_Rewind(buffer);
    return TCL_OK;
}

// Differs from KezFmtGatherInput in taking the object's string, not its byte array, and in making
// no format or Base64 test. A character outside ASCII therefore arrives in Tcl's UTF-8 form:
// U+00E9 gives two bytes here but one byte there.
int KezFmtGatherText(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                     Tcl_Obj *fileObjPtr, Kez_DBuffer buffer,
                     const char **namePtr, const char **fileNamePtr)
{
    Kez_DBuffer_Init(buffer);
    *fileNamePtr = nullptr;
    if (CheckImportSource(interp, dataObjPtr, fileObjPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (fileObjPtr != nullptr) {
        *namePtr = *fileNamePtr = Tcl_GetString(fileObjPtr);
        if (Kez_DBuffer_LoadFile(interp, *namePtr, buffer) != TCL_OK) {
            Kez_DBuffer_Free(buffer);
            return TCL_ERROR;
        }
    } else {
        int length;
        const char *text = Tcl_GetStringFromObj(dataObjPtr, &length);
        *namePtr = "data buffer";
        if (!Kez_DBuffer_AppendData(buffer, (const unsigned char *)text,
                                    (size_t)length)) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for "
                                                      "the data buffer", -1));
            return TCL_ERROR;
        }
    }
    Kez_DBuffer_Rewind(buffer);
    return TCL_OK;
}

namespace {

// False with the format's message when both destinations were given.
bool OneDestination(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                    Tcl_Obj *fileObjPtr, KezFmtExportStyle style)
{
    // Giving neither destination is accepted, unlike for an import: the delivery functions then
    // use the interpreter's result.
    if (dataObjPtr != nullptr && fileObjPtr != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj((style == KEZ_FMT_SWITCH_STYLE ||
                                           style == KEZ_FMT_PAGE_STYLE)
                                              ? "more than one export "
                                                "destination: use only one "
                                                "-file or -data switch."
                                              : "more than one export "
                                                "destination: use only one "
                                                "-file or -data flag.",
                                          -1));
        return false;
    }
    return true;
}

} // namespace

Kez_Picture KezFmtExportPicture(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                                Tcl_Obj *fileObjPtr, Kez_Chain *chain,
                                int index, KezFmtExportStyle style)
{
    // The destinations are checked before the index, so when both are wrong the message is the one
    // about the destinations.
    if (!OneDestination(interp, dataObjPtr, fileObjPtr, style)) {
        return nullptr;
    }
    Kez_Picture picture = Kez_GetNthPicture(chain, index);
    if (picture == nullptr) {
        if (style == KEZ_FMT_FLAG_STYLE || style == KEZ_FMT_PAGE_STYLE) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("no picture at index %d", index));
        } else {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("bad picture index.", -1));
        }
    }
    return picture;
}

Kez_Chain *KezFmtImport(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                        const char **fileNamePtr, Kez_SwitchSpec *specs,
                        void *record, Kez_PictFormatTestProc *isFmtProc,
                        KezFmtDecodeProc *decodeProc)
{
    // This cast holds only if the format's record begins with the same two fields in the same
    // order; the compiler does not check it.
    KezFmtImportSwitches *sw = (KezFmtImportSwitches *)record;
    Kez_Chain *chain = nullptr;
    if (Kez_ParseSwitches(interp, specs, objc - 3, objv + 3, record, 0) >=
        0) {
        Kez_DBufferRec buffer;
        const char *name;
        if (KezFmtGatherInput(interp, sw->dataObjPtr, sw->fileObjPtr,
                              isFmtProc, &buffer, &name,
                              fileNamePtr) == TCL_OK) {
            // The buffer is freed right after decoding, so the returned chain must not keep
            // pointers into it.
            chain = (*decodeProc)(interp, name, &buffer, record);
            Kez_DBuffer_Free(&buffer);
        }
    }
    // Reached on success and on every failure, including a failed parse, because switches handled
    // before the bad one may already hold values.
    Kez_FreeSwitches(specs, record, 0);
    return chain;
}

int KezFmtExport(Tcl_Interp *interp, Kez_Chain *chain, int objc,
                 Tcl_Obj *const *objv, Kez_SwitchSpec *specs, void *record,
                 const int *indexPtr, const int *flagsPtr, int wholeBit,
                 KezFmtExportStyle style, KezFmtEncodeProc *encodeProc)
{
    // The record starts with the -data and -file objects.
    KezFmtImportSwitches *sw = (KezFmtImportSwitches *)record;
    int result = TCL_ERROR;
    if (Kez_ParseSwitches(interp, specs, objc - 3, objv + 3, record, 0) <
        0) {
        Kez_FreeSwitches(specs, record, 0);
        return TCL_ERROR;
    }
    // The flags, like the index below, are read through pointers into the record, so they have
    // their final values only after the switches are parsed.
    bool whole = (flagsPtr != nullptr) && (*flagsPtr & wholeBit);
    Kez_Picture picture = nullptr;
    // For a whole chain only the destinations are checked, and the picture stays NULL, which is
    // what tells the encoder to write every picture. Otherwise a NULL picture means refusal, with
    // the message already set. The index is not looked at in the whole-chain case.
    bool ready = whole ? OneDestination(interp, sw->dataObjPtr,
                                        sw->fileObjPtr, style)
                       : (picture = KezFmtExportPicture(
                              interp, sw->dataObjPtr, sw->fileObjPtr, chain,
                              *indexPtr, style)) != nullptr;
    if (ready) {
        Kez_DBufferRec buffer;
        Kez_DBuffer_Init(&buffer);
        // Output is delivered only after encoding has fully succeeded, so a failed encoder does
        // not touch the destination file or variable. The result keeps its initial TCL_ERROR in
        // that case.
        if ((*encodeProc)(interp, chain, picture, &buffer, record) != 0) {
            KezFmtCantConvert(interp, objv[2]);
        } else {
            result = KezFmtDeliverOutput(interp, sw->dataObjPtr,
                                         sw->fileObjPtr, &buffer);
        }
        Kez_DBuffer_Free(&buffer);
    }
    Kez_FreeSwitches(specs, record, 0);
    return result;
}

int KezFmtCantConvert(Tcl_Interp *interp, Tcl_Obj *formatObjPtr)
{
    // On a line of its own after the encoder's message.
    int length;
    // With the result "bad depth" and the format png, the outcome is "bad depth", a newline, then
    // can't convert "png". An empty result, or one already ending in a newline, gets no extra
    // newline.
    const char *result = Tcl_GetStringFromObj(Tcl_GetObjResult(interp),
                                              &length);
    if (length > 0 && result[length - 1] != '\n') {
        Tcl_AppendResult(interp, "\n", (char *)NULL);
    }
    Tcl_AppendResult(interp, "can't convert \"", Tcl_GetString(formatObjPtr),
                     "\"", (char *)NULL);
    return TCL_ERROR;
}

Tcl_Obj *KezFmtBase64(Tcl_Interp *interp, Kez_DBuffer buffer)
{
    Tcl_Obj *objPtr = Kez_DBuffer_Base64EncodeToObj(buffer);
    // A NULL interpreter is allowed; the caller then learns of the failure from the NULL return
    // alone.
    if (objPtr == nullptr && interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for "
                                                  "the Base64 text", -1));
    }
    return objPtr;
}

int KezFmtDeliverOutput(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                        Tcl_Obj *fileObjPtr, Kez_DBuffer buffer)
{
    // The file is tested first, so it would win if both were set; KezFmtExport refuses that
    // combination before it gets here.
    if (fileObjPtr != nullptr) {
        return Kez_DBuffer_SaveFile(interp, Tcl_GetString(fileObjPtr),
                                    buffer);
    }
    if (dataObjPtr != nullptr) {
        Tcl_Obj *objPtr = Kez_DBuffer_ByteArrayObj(buffer);
        // Setting the variable can fail, for instance when the name is that of an array or a write
        // trace refuses it; the flag leaves Tcl's message in the result.
        if (Tcl_ObjSetVar2(interp, dataObjPtr, nullptr, objPtr,
                           TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    Tcl_Obj *objPtr = KezFmtBase64(interp, buffer);
    if (objPtr == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, objPtr);
    return TCL_OK;
}

int KezFmtDeliverText(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                      Tcl_Obj *fileObjPtr, Kez_DBuffer buffer)
{
    if (fileObjPtr != nullptr) {
        return Kez_DBuffer_SaveFile(interp, Tcl_GetString(fileObjPtr),
                                    buffer);
    }
    // One string object serves both the variable and the result, so without a destination the text
    // is returned as it is, not as Base64.
    Tcl_Obj *objPtr = Kez_DBuffer_StringObj(buffer);
    if (dataObjPtr != nullptr) {
        return (Tcl_ObjSetVar2(interp, dataObjPtr, nullptr, objPtr,
                               TCL_LEAVE_ERR_MSG) == nullptr)
                   ? TCL_ERROR
                   : TCL_OK;
    }
    Tcl_SetObjResult(interp, objPtr);
    return TCL_OK;
}

void KezFmtSetWarnings(Tcl_Interp *interp, int numWarnings,
                       const char *codeWord, const char *text)
{
    // The error code is set on success too, which lets a script see warnings from a command that
    // returned normally. The count itself is not recorded, only whether it is above zero.
    if (numWarnings > 0) {
        Tcl_SetErrorCode(interp, "PICTURE", codeWord, text, (char *)NULL);
    } else {
        Tcl_SetErrorCode(interp, "NONE", (char *)NULL);
    }
}

void KezFmtExternalText(const unsigned char *p, size_t n, Tcl_DString *ds)
{
    // The length parameter is an int, and Tcl takes a negative one to mean "up to the NUL".
    // Without the cap, 3000000000 bytes would turn into -1294967296 and the read would no longer
    // stop at n. The caller must free ds.
    Tcl_ExternalToUtfDString(nullptr, (const char *)p,
                             (int)std::min<size_t>(n, INT_MAX), ds);
}

Tcl_Obj *KezFmtTextObj(const unsigned char *p, size_t n)
{
    Tcl_DString ds;
    KezFmtExternalText(p, n, &ds);
    Tcl_Obj *objPtr = Tcl_NewStringObj(Tcl_DStringValue(&ds),
                                       Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return objPtr;
}

bool KezFmtSidesOk(int64_t width, int64_t height)
{
    // The sides go over as doubles, so an oversized 64-bit value is judged before anything narrows
    // it to int. The interpreter is NULL because callers want just the answer; w and h are
    // discarded.
    double params[2] = {(double)width, (double)height};
    int w, h;
    return Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_GIVEN, nullptr, params,
                                &w, &h) == TCL_OK;
}

void KezFmtVformat(char *text, size_t size, const char *fmt, va_list args)
{
    int n = vsnprintf(text, size, fmt, args);
    // vsnprintf returns the length the whole message would have had, so a value of size or more
    // means it was cut. With size 16 and a message of 20 characters, 15 are stored and "..."
    // replaces the last three, leaving 12 of the message. The size must be at least 4.
    if (n >= (int)size) {
        strcpy(text + size - 4, "...");
    }
}

uint64_t KezFmtFixedBudget()
{
    return fixedBudget;
}

void KezFmtBudgetInit(KezFmtBudget *budgetPtr, uint64_t inputBytes)
{
    budgetPtr->inputBytes = inputBytes;
    budgetPtr->pictures = budgetPtr->uncoded = budgetPtr->needed = 0;
}

uint64_t KezFmtInputNeeded(uint64_t pictureBytes, uint64_t k,
                           unsigned bitsPerPixel)
{
    // A picture is at most 2^32 bytes and a pixel 64 bits: no overflow.
    uint64_t per = 32 * k;
    // A pixel takes 4 picture bytes but bitsPerPixel / 8 decoded bytes, hence pictureBytes x
    // bitsPerPixel / (32 x k), rounded up. For 100 x 100 pixels, 40000 bytes, at 24 bits and k 1
    // this is 30000; at 8 bits and k 1032 it is 320000 / 33024, so 10. A depth of 0 counts as 1,
    // and k must not be 0.
    return (pictureBytes * std::max(bitsPerPixel, 1u) + per - 1) / per;
}

bool KezFmtBudgetTake(KezFmtBudget *budgetPtr, uint64_t pictureBytes,
                      uint64_t uncoded, uint64_t needed)
{
    // A reader stops at the first refusal: each sum grows by at most a
    // few times 2^32 past the bound, far from 2^64.
    budgetPtr->pictures += pictureBytes;
    budgetPtr->uncoded += uncoded;
    budgetPtr->needed += needed;
    // Uncoded bytes have a hard limit. The input size matters only once all pictures together pass
    // the fixed budget: with 300 MiB of pictures needing 200000 input bytes, a file of 150000 is
    // refused and one of 200000 accepted. As the sums only grow, a budget refused for its uncoded
    // bytes stays refused.
    return budgetPtr->uncoded <= fixedBudget &&
           (budgetPtr->pictures <= fixedBudget ||
            budgetPtr->needed <= budgetPtr->inputBytes);
}

bool KezFmtBudgetUncodedOver(const KezFmtBudget *budgetPtr)
{
    // Lets a reader tell, after a refusal, which of the two limits was passed, since
    // KezFmtBudgetTake keeps the refused amounts.
    return budgetPtr->uncoded > fixedBudget;
}

// Up to 256 colours of PICTURE in order of appearance, each pixel's index
// in INDEXES; -1 past 256.
int KezFmtIndexColors(Kez_Picture picture, Kez_Pixel *colors, unsigned char *indexes)
{
    // At most 256 of the 1024 slots are ever filled, so the probe loop below is sure to meet a
    // free one and end.
    enum { SLOTS = 1024 };
    uint32_t keys[SLOTS];
    int16_t values[SLOTS];
    // Setting every byte to 0xFF makes each 16-bit value -1, the mark of a free slot. The keys
    // stay uninitialised and are read only where the value is not negative.
    memset(values, -1, sizeof(values));
    int n = 0;
    uint32_t last = 0;
    int lastIndex = -1;
    for (int y = 0; y < picture->height; y++) {
        const Kez_Pixel *sp = Kez_PictureRow(picture, y);
        for (int x = 0; x < picture->width; x++) {
            uint32_t c = sp[x].u32;
            // Runs of one colour skip the hash lookup. The test of lastIndex covers the first
            // pixel, whose colour may itself be 0, the initial value of last. Colours are compared
            // as whole 32-bit values, so pixels that differ only in alpha count as different.
            if (lastIndex < 0 || c != last) {
                // The shift by 22 keeps the top 10 bits, 0 to 1023, so it must change together
                // with SLOTS. A colour value of 1 lands in slot 632.
                uint32_t h = (c * 2654435761u) >> 22;
                while (values[h] >= 0 && keys[h] != c) {
                    h = (h + 1) & (SLOTS - 1);
                }
                if (values[h] < 0) {
                    // Exactly 256 colours are accepted, with indexes 0 to 255 that fit a byte. The
                    // 257th ends the scan, leaving colors and indexes partly filled and not to be
                    // used.
                    if (n == 256) {
                        return -1;
                    }
                    keys[h] = c;
                    values[h] = (int16_t)n;
                    colors[n++].u32 = c;
                }
                last = c;
                lastIndex = values[h];
            }
            *indexes++ = (unsigned char)lastIndex;
        }
    }
    return n;
}

void KezFmtFreeChain(Kez_Chain *chain)
{
    // The pictures are freed while the links that lead to them still exist; the chain itself has
    // to go last.
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        Kez_FreePicture((Kez_Picture)Kez_Chain_GetValue(l));
    }
    Kez_Chain_Destroy(chain);
}

bool KezFmtCompositeRegion(Kez_Picture dest, Kez_Picture src, int x, int y,
                           int w, int h)
{
    Kez_Picture copy = nullptr;
    if (!(src->flags & KEZ_PIC_PREMULT_COLORS)) {
        // The whole picture is cloned however small the region is. This happens before the
        // destination is touched, so a false return leaves it unchanged.
        copy = Kez_ClonePictureOrNull(src);
        if (copy == nullptr) {
            return false;
        }
        src = copy;
    }
    Kez_CompositeRegion(dest, src, x, y, w, h, 0, 0);
    if (copy != nullptr) {
        Kez_FreePicture(copy);
    }
    return true;
}

bool KezFmtComposite(Kez_Picture dest, Kez_Picture src)
{
    return KezFmtCompositeRegion(dest, src, 0, 0, src->width, src->height);
}

Kez_Picture KezFmtFlatPicture(Tcl_Interp *interp, Kez_Picture picture,
                              Kez_Pixel bg, bool keepAlpha)
{
    // The flags tested next come from this classification, so it must run first, even on a picture
    // that is then returned as it is.
    Kez_ClassifyPicture(picture);
    bool transparent = (picture->flags & (KEZ_PIC_BLEND | KEZ_PIC_MASK)) != 0;
    if (!transparent) {
        // Opaque pixels are the same premultiplied or not.
        return picture;
    }
    if (keepAlpha) {
        // A picture with alpha to keep needs a copy only when its colours are premultiplied. The
        // caller tells a copy from the original by comparing pointers, and frees the result only
        // if it differs.
        if (!(picture->flags & KEZ_PIC_PREMULT_COLORS)) {
            return picture;
        }
        Kez_Picture copy = Kez_ClonePictureOrNull(picture);
        if (copy == nullptr) {
            Kez_PictureMemoryError(interp, picture->width, picture->height);
            return nullptr;
        }
        // Unmultiplying works in place, so it is done on the clone; the copy is then classified
        // again because its pixels have changed.
        Kez_UnmultiplyColors(copy);
        Kez_ClassifyPicture(copy);
        return copy;
    }
    Kez_Picture over = Kez_CreatePictureOrNull(picture->width, picture->height);
    if (over != nullptr) {
        Kez_BlankPicture(over, bg);
        // Compositing can fail for want of memory for its own copy of the source. The new picture
        // is then dropped and set to NULL, so both failures share the one message below.
        if (!KezFmtComposite(over, picture)) {
            Kez_FreePicture(over);
            over = nullptr;
        }
    }
    if (over == nullptr) {
        Kez_PictureMemoryError(interp, picture->width, picture->height);
        return nullptr;
    }
    // A background that is not opaque can leave translucent pixels, so this path too ends with
    // unmultiplied colours and a fresh classification.
    Kez_UnmultiplyColors(over);
    Kez_ClassifyPicture(over);
    return over;
}
