// kezTestPbm.cpp --
//
// Test-only picture format, loaded by the picture tests with
// "::kez::picture load pbm DIR": the plain text forms P1 (bits, 1 is
// black), P2 (grey) and P3 (colour) under the built-in name "pbm".
// Writing gives P3 text.  Import and export take -file name or -data text.
// Never installed.

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <tcl.h>

#include "kez.h"
#include "kezPictImage.h"

namespace {

// Converts plain text pictures to and from Kez_Picture and registers the converters as one format.
// Reader hands out the numbers of the text one at a time, and Decode builds a picture from them.
// ReadPbm passes Decode a ready buffer, while ImportPbm first fills its own from a file or a
// string. WritePbm makes the text that ExportPbm puts in the interpreter's result or in a file.
struct Reader {
    const unsigned char *p, *end;

    // The next number, or -1 at the end or on a bad word.
    long Next()
    {
        // Blanks and # comments may alternate, so the scan starts over after each comment until
        // neither comes next.
        for (;;) {
            while (p < end && isspace(*p)) {
                p++;
            }
            if (p < end && *p == '#') {
                while (p < end && *p != '\n') {
                    p++;
                }
                continue;
            }
            break;
        }
        if (p >= end || !isdigit(*p)) {
            return -1;
        }
        long v = 0;
        while (p < end && isdigit(*p)) {
            v = v * 10 + (*p++ - '0');
            // Tested after each digit, so a long run of digits cannot overflow v.
            if (v > 1000000) {
                return -1;
            }
        }
        return v;
    }
};

int IsPbm(Kez_DBuffer buffer)
{
    const unsigned char *b = Kez_DBuffer_Bytes(buffer);
    size_t n = Kez_DBuffer_Length(buffer);
    return n >= 3 && b[0] == 'P' && (b[1] >= '1' && b[1] <= '3') &&
           isspace(b[2]);
}

Kez_Chain *Decode(Tcl_Interp *interp, const unsigned char *bytes, size_t n)
{
    Reader r = {bytes + 2, bytes + n};
    // ImportPbm calls this without IsPbm, so the text may be shorter than two bytes; kind is then
    // 0 and the header check rejects it.
    int kind = (n >= 2) ? bytes[1] - '0' : 0;
    long w = r.Next(), h = r.Next();
    // A P1 header has no maximum, and reading one would eat the first pixel. Using 1 limits
    // samples to 0 and 1 and lets them share the scaling below.
    long maxval = (kind == 1) ? 1 : r.Next();
    if (kind < 1 || kind > 3 || w < 1 || h < 1 || w > 32767 || h > 32767 ||
        maxval < 1 || maxval > 255) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("bad pbm header", -1));
        return nullptr;
    }
    // The header alone sets the size: it may ask for more than memory holds.
    Kez_Picture picture = Kez_CreatePictureOrNull((int)w, (int)h);
    if (picture == nullptr) {
        Kez_PictureMemoryError(interp, (int)w, (int)h);
        return nullptr;
    }
    for (long y = 0; y < h; y++) {
        Kez_Pixel *row = Kez_PictureRow(picture, y);
        for (long x = 0; x < w; x++) {
            long c[3];
            int k = (kind == 3) ? 3 : 1;
            for (int i = 0; i < k; i++) {
                c[i] = r.Next();
                // A negative value is how Next reports missing or bad text. The half-filled
                // picture is freed here, since no one else holds it yet.
                if (c[i] < 0 || c[i] > maxval) {
                    Kez_FreePicture(picture);
                    Tcl_SetObjResult(interp,
                                     Tcl_NewStringObj("short pbm data", -1));
                    return nullptr;
                }
                // Scales to 0..255 in integers: with maxval 15, a sample of 7 becomes 7 * 255 / 15
                // = 119.
                c[i] = c[i] * 255 / maxval;
            }
            // A P1 bit of 1 has been scaled to 255 and must end as 0, black. This has to come
            // before the copy to the other two channels.
            if (kind == 1) {
                c[0] = 255 - c[0];
            }
            if (k == 1) {
                c[1] = c[2] = c[0];
            }
            row[x].Red = (unsigned char)c[0];
            row[x].Green = (unsigned char)c[1];
            row[x].Blue = (unsigned char)c[2];
            row[x].Alpha = 0xFF;
        }
    }
    Kez_Chain *chain = Kez_Chain_Create();
    Kez_Chain_Append(chain, picture);
    return chain;
}

Kez_Chain *ReadPbm(Tcl_Interp *interp, const char *, Kez_DBuffer buffer)
{
    return Decode(interp, Kez_DBuffer_Bytes(buffer),
                  Kez_DBuffer_Length(buffer));
}

Tcl_Obj *WritePbm(Tcl_Interp *, Kez_Picture picture)
{
    Kez_Picture copy = nullptr;
    // P3 has no alpha, so premultiplied colours are first turned back into plain ones. That is
    // done on a clone, which leaves the caller's picture unchanged.
    if (picture->flags & KEZ_PIC_PREMULT_COLORS) {
        copy = Kez_ClonePicture(picture);
        Kez_UnmultiplyColors(copy);
        picture = copy;
    }
    std::string text = "P3 " + std::to_string(picture->width) + " " +
                       std::to_string(picture->height) + " 255\n";
    for (int y = 0; y < picture->height; y++) {
        Kez_Pixel *row = Kez_PictureRow(picture, y);
        for (int x = 0; x < picture->width; x++) {
            text += std::to_string(row[x].Red) + " " +
                    std::to_string(row[x].Green) + " " +
                    std::to_string(row[x].Blue) + "\n";
        }
    }
    if (copy != nullptr) {
        Kez_FreePicture(copy);
    }
    return Tcl_NewStringObj(text.c_str(), (int)text.size());
}

// -file name or -data text at objv[3], objv[4].
int GetSource(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
              bool *isFilePtr)
{
    // The flag behind isFilePtr is set only when TCL_OK is returned, so callers test the result
    // before reading it.
    if (objc != 5) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("give -file name or -data text", -1));
        return TCL_ERROR;
    }
    const char *sw = Tcl_GetString(objv[3]);
    if (strcmp(sw, "-file") == 0) {
        *isFilePtr = true;
    } else if (strcmp(sw, "-data") == 0) {
        *isFilePtr = false;
    } else {
        Tcl_AppendResult(interp, "bad switch \"", sw, "\"", (char *)NULL);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// After -file, the name handed back points into the string of objv[4] and lasts only as long as
// that string; after -data it is NULL.
Kez_Chain *ImportPbm(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    bool isFile;
    if (GetSource(interp, objc, objv, &isFile) != TCL_OK) {
        return nullptr;
    }
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    if (isFile) {
        if (Kez_DBuffer_LoadFile(interp, Tcl_GetString(objv[4]), &buffer) !=
            TCL_OK) {
            Kez_DBuffer_Free(&buffer);
            return nullptr;
        }
        *fileNamePtr = Tcl_GetString(objv[4]);
    } else {
        int n;
        const char *s = Tcl_GetStringFromObj(objv[4], &n);
        Kez_DBuffer_AppendData(&buffer, (const unsigned char *)s, (size_t)n);
        *fileNamePtr = nullptr;
    }
    Kez_Chain *chain = Decode(interp, Kez_DBuffer_Bytes(&buffer),
                              Kez_DBuffer_Length(&buffer));
    // The picture has its own pixels, so the buffer goes whether or not decoding worked.
    Kez_DBuffer_Free(&buffer);
    return chain;
}

int ExportPbm(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    bool isFile;
    if (GetSource(interp, objc, objv, &isFile) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture picture = Kez_GetNthPicture(chain, index);
    Tcl_Obj *textObj = WritePbm(interp, picture);
    if (!isFile) {
        Tcl_SetObjResult(interp, textObj);
        return TCL_OK;
    }
    Tcl_Channel chan =
        Tcl_OpenFileChannel(interp, Tcl_GetString(objv[4]), "w", 0644);
    // A new object starts with a count of zero. Taking a reference here lets Tcl_DecrRefCount free
    // the text both after a failed open and after the write.
    Tcl_IncrRefCount(textObj);
    if (chan == nullptr) {
        Tcl_DecrRefCount(textObj);
        return TCL_ERROR;
    }
    Tcl_WriteObj(chan, textObj);
    Tcl_DecrRefCount(textObj);
    return Tcl_Close(interp, chan);
}

} // namespace

extern "C" int Kez_PicturePbmInit(Tcl_Interp *interp)
{
    // The format is registered first, so the package is announced only once its procedures are in
    // place.
    if (Kez_PictureRegisterFormat(interp, "pbm", IsPbm, ReadPbm, WritePbm,
                                  ImportPbm, ExportPbm) != TCL_OK) {
        return TCL_ERROR;
    }
    return Tcl_PkgProvide(interp, "kez_picture_pbm", "3.0");
}

extern "C" int Kez_PicturePbmSafeInit(Tcl_Interp *interp)
{
    return Kez_PicturePbmInit(interp);
}
