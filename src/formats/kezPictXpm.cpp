// kezPictXpm.cpp --
//
// The XPM picture format (package kez_picture_xpm): X pixmaps read through
// libXpm and written as XPM 3 text by our own encoder.  Input and output
// are text, never Base64.  The values line is checked before libXpm sees
// the text, so that it never sizes its buffers from a header the text
// cannot fill.

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include <X11/xpm.h>

#include "kez.h"
#include "kezHash.h"
#include "kezPictFmt.h"

namespace {

// Lines end at a line feed, a carriage return or the end; one line end
// left from the previous line is passed over.
int XpmHeader(const char *p, size_t length)
{
    // Takes the text line by line until one decides the format: a comment naming XPM or XPM2, or
    // the first #define that gives a number. A byte of 0x80 or more, or an overlong line, met
    // before that ends the search with 0, so binary data is dropped early.
    const char *end = p + length;
    bool first = true;
    while (p < end) {
        // The scan below stops on the line end without taking it, so it is stepped over here. A CR
        // LF pair therefore yields an extra empty line, which matches neither test.
        if (!first && (*p == '\n' || *p == '\r')) {
            p++;
        }
        first = false;
        const char *line = p;
        while (p < end && *p != '\n' && *p != '\r') {
            // Positions 0 to 4098 pass, so a line has at most 4099 characters; with its NUL that
            // just fills the 4100-byte arrays and agrees with the %4099s limits.
            if ((unsigned char)*p >= 0x80 || p - line > 4098) {
                return 0;
            }
            p++;
        }
        std::string text(line, p - line);
        char name[4100], word[4100];
        int number;
        if (text[0] == '#' &&
            sscanf(text.c_str(), "#define %4099s %d", name, &number) == 2) {
            // The part after the last underscore decides: "#define plaid_format 1" gives "format"
            // and returns 1, while "#define plaid_width 16" gives "width" and returns 0 at once,
            // as an X bitmap starts that way.
            const char *last = strrchr(name, '_');
            last = (last != nullptr) ? last + 1 : name;
            return strcmp(last, "format") == 0;
        }
        if (!text.empty() && text[0] == '/' &&
            sscanf(text.c_str(), "/* %4099s */", word) == 1 &&
            (strcmp(word, "XPM") == 0 || strcmp(word, "XPM2") == 0)) {
            return 1;
        }
    }
    return 0;
}

// The four numbers of the values line: the first string outside comments
// (XPM 3), or the line after "! XPM2".  False when there is none.
bool ValuesLine(const char *p, const char *end, long v[4])
{
    // Stays null until the place where the numbers begin is found; null at the end means there is
    // no values line.
    const char *start = nullptr;
    const char *xpm2 = (const char *)memmem(p, end - p, "! XPM2", 6);
    // The mark counts only at the very start of the text; found further on, it is ordinary content
    // and the text is scanned as XPM 3.
    if (xpm2 == p) {
        start = (const char *)memchr(p, '\n', end - p);
        if (start != nullptr) {
            start++;
        }
    } else {
        // Comments are stepped over whole, so that a quote inside one is not taken for the start
        // of the values string.
        while (p < end) {
            if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
                const char *c = (const char *)memmem(p + 2, end - p - 2, "*/", 2);
                if (c == nullptr) {
                    return false;
                }
                p = c + 2;
            } else if (*p == '"') {
                start = p + 1;
                break;
            } else {
                p++;
            }
        }
    }
    if (start == nullptr) {
        return false;
    }
    std::string line;
    // Copies the line into a string of its own because sscanf needs a NUL right after it. The copy
    // stops at the closing quote, a line feed, the end of the text or 200 characters.
    for (const char *q = start; q < end && *q != '"' && *q != '\n' &&
                                line.size() < 200;
         q++) {
        line.push_back(*q);
    }
    // Further fields are ignored, so "16 16 4 1 8 8" with a hot spot yields 16, 16, 4 and 1. With
    // fewer than four numbers the result is false and V may be partly filled.
    return sscanf(line.c_str(), "%ld %ld %ld %ld", v, v + 1, v + 2, v + 3) ==
           4;
}

// WHAT completes the sentence after the quoted name, so callers pass a phrase and not a full
// message.
void XpmMessage(Tcl_Interp *interp, const char *name, const char *what)
{
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("error reading \"%s\" %s", name, what));
}

} // namespace

// The length goes along with the bytes, so the scan stays inside the buffer without relying on a
// closing NUL.
int IsXpm(Kez_DBuffer buffer)
{
    return XpmHeader((const char *)Kez_DBuffer_Bytes(buffer),
                     Kez_DBuffer_Length(buffer));
}

// Reads the XPM text in BUFFER into a chain of one picture, or NULL with a
// message.
Kez_Chain *XpmToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer)
{
    Kez_DBuffer_Rewind(buffer);
    char *text = Kez_DBuffer_String(buffer);
    if (text == nullptr) {
        XpmMessage(interp, name, "can't read XPM image. ");
        return nullptr;
    }
    // The library reads up to the first NUL.
    size_t length = strlen(text);
    // In the order of the XPM values line: width, height, number of colours, characters per pixel.
    long v[4];
    if (!ValuesLine(text, text + length, v)) {
        XpmMessage(interp, name, "can't read XPM image. ");
        return nullptr;
    }
    // The sides are checked before the size test below, which multiplies them.
    if (!KezFmtSidesOk(v[0], v[1])) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("error reading \"%s\" invalid XPM "
                                       "dimensions \"%ld x %ld\"",
                                       name, v[0], v[1]));
        return nullptr;
    }
    // Each pixel takes its characters, each colour a line of its own.
    if (v[2] < 0 || v[3] < 1 || v[3] > 1000000 ||
        (uint64_t)v[0] * v[1] * v[3] > length ||
        (uint64_t)v[2] * (v[3] + 2) > length) {
        XpmMessage(interp, name, "can't read XPM image. ");
        return nullptr;
    }
    // libXpm 3.5 reads past the end of a comment left open ("/*" or XPM2's
    // "!").  Which "/*" opens one depends on how libXpm pairs the quotes
    // (a colour may be named by a quote character), so rather than guess,
    // the text ends in a line end and a comment's end: every comment then
    // closes before the text does.  libXpm reads nothing after the last
    // row, so a legal file reads as it stands.
    std::string closed(text, length);
    closed += "\n */";
    XpmImage image;
    memset(&image, 0, sizeof(image));
    // The library wants a writable buffer, so it gets the local copy rather than the bytes of
    // BUFFER. Once this succeeds the image holds memory of the library, and each later path must
    // reach XpmFreeXpmImage below.
    if (XpmCreateXpmImageFromBuffer(&closed[0], &image, nullptr) !=
        XpmSuccess) {
        XpmMessage(interp, name, "can't read XPM image. ");
        return nullptr;
    }
    // From here on there is one way out, through the cleanup at the end. The chain stays null
    // unless the whole picture was filled, and null is what tells the caller of failure.
    Kez_Chain *chain = nullptr;
    unsigned w = image.width, h = image.height;
    Kez_Picture picture = nullptr;
    Kez_Pixel *palette = nullptr;
    // ValuesLine and libXpm find the header each in their own way, so the sides that libXpm
    // settled on are checked again before a picture of that size is made.
    if (!KezFmtSidesOk(w, h)) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("error reading \"%s\" invalid XPM "
                                       "dimensions \"%u x %u\"",
                                       name, w, h));
    } else if (image.colorTable == nullptr || image.ncolors == 0) {
        XpmMessage(interp, name, "no XPM color table available. ");
    } else if ((picture = Kez_CreatePictureOrNull(w, h)) == nullptr) {
        Kez_PictureMemoryError(interp, w, h);
    } else if ((palette = (Kez_Pixel *)Kez_Malloc(
                    sizeof(Kez_Pixel) * image.ncolors)) == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("error reading \"%s\" can't allocate "
                                       "a %u color XPM palette.",
                                       name, image.ncolors));
    } else {
        // -1 equals no colour index, so without a None entry the mask test below never holds.
        long transparent = -1;
        for (unsigned i = 0; i < image.ncolors; i++) {
            XpmColor *c = image.colorTable + i;
            // An entry may give a colour for several kinds of display. The full colour wins, then
            // grey, four-level grey, mono and last the symbolic name.
            const char *spec = (c->c_color != nullptr)    ? c->c_color
                               : (c->g_color != nullptr)  ? c->g_color
                               : (c->g4_color != nullptr) ? c->g4_color
                               : (c->m_color != nullptr)  ? c->m_color
                                                          : c->symbolic;
            // Set before parsing, so an entry without a specification keeps this opaque grey.
            palette[i].u32 = 0xFFBEBEBE;
            if (spec == nullptr) {
                continue;
            }
            // Compares the first four characters, case included. The entry becomes an all-zero
            // pixel, and its index is kept so that the pixels using it can be noticed.
            if (strncmp(spec, "None", 4) == 0) {
                palette[i].u32 = 0;
                transparent = i;
            } else if (Kez_GetPixel(interp, spec, palette + i) != TCL_OK) {
                // A colour that does not parse is grey and no failure.
                palette[i].u32 = 0xFFBEBEBE;
                // The picture is still read, so nothing the failed parse put in the result may
                // remain there.
                Tcl_ResetResult(interp);
            }
        }
        bool ok = true;
        // The library holds one index a pixel, row after row without gaps, so this pointer runs on
        // across rows while the destination is looked up anew for each row.
        const unsigned *ip = image.data;
        for (unsigned y = 0; y < h && ok; y++) {
            Kez_Pixel *dp = Kez_PictureRow(picture, y);
            for (unsigned x = 0; x < w; x++, ip++) {
                // Guards the palette lookup below, since the palette has exactly ncolors entries.
                if (*ip >= image.ncolors) {
                    Tcl_SetObjResult(interp,
                                     Tcl_ObjPrintf("error reading \"%s\" bad "
                                                   "color index %u in XPM "
                                                   "image.",
                                                   name, *ip));
                    // The break leaves the row and the cleared flag ends the outer loop; the
                    // half-filled picture is then freed below.
                    ok = false;
                    break;
                }
                if ((long)*ip == transparent) {
                    // Set when a pixel really uses the None entry, not merely because the colour
                    // table lists one.
                    picture->flags |= KEZ_PIC_MASK;
                }
                dp[x] = palette[*ip];
            }
        }
        if (ok) {
            picture->flags &= ~KEZ_PIC_UNINITIALIZED;
            chain = Kez_Chain_Create();
            Kez_Chain_Append(chain, picture);
            // The chain holds the picture now; clearing the pointer keeps the cleanup below from
            // freeing it.
            picture = nullptr;
        }
    }
    if (picture != nullptr) {
        Kez_FreePicture(picture);
    }
    Kez_Free(palette);
    XpmFreeXpmImage(&image);
    return chain;
}

// The bit that the -noquantize switch sets in the export flags and PictureToXpm tests.
#define XPM_NOQUANTIZE 0x2

// Appends PICTURE as XPM 3 text to BUFFER: partly transparent pixels over
// BG, fully transparent ones the None entry, more than 256 colours reduced
// unless FLAGS has -noquantize.  0, or 1 with a message.
int PictureToXpm(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 int flags, Kez_Pixel bg)
{
    // Colours are counted on an unmultiplied copy.
    Kez_Picture work = Kez_ClonePictureOrNull(picture);
    if (work == nullptr) {
        Kez_PictureMemoryError(interp, picture->width, picture->height);
        return 1;
    }
    // Has to come before the blending, which multiplies by alpha itself; premultiplied colours
    // would be scaled twice.
    if (work->flags & KEZ_PIC_PREMULT_COLORS) {
        Kez_UnmultiplyColors(work);
    }
    int w = work->width, h = work->height;
    bool transparent = false;
    // Afterwards each alpha is 0 or 255, the two cases XPM can express.
    for (int y = 0; y < h; y++) {
        Kez_Pixel *p = Kez_PictureRow(work, y);
        for (int x = 0; x < w; x++) {
            unsigned a = p[x].Alpha;
            if (a == 0) {
                // Clearing the whole word drops the colour hidden under a fully transparent pixel,
                // so such pixels do not differ from one another.
                p[x].u32 = 0;
                transparent = true;
            } else if (a != 255) {
                // Adding 127 rounds to the nearest value. Red 200 with alpha 128 over 255 gives
                // (25600 + 32385 + 127) / 255 = 227.
                p[x].Red = (unsigned char)((p[x].Red * a + bg.Red * (255 - a) + 127) / 255);
                p[x].Green = (unsigned char)((p[x].Green * a + bg.Green * (255 - a) + 127) / 255);
                p[x].Blue = (unsigned char)((p[x].Blue * a + bg.Blue * (255 - a) + 127) / 255);
                p[x].Alpha = 255;
            }
        }
    }
    work->flags &= ~(KEZ_PIC_PREMULT_COLORS | KEZ_PIC_BLEND);
    // The flags are worked out again from the changed pixels; the greyscale flag read further down
    // depends on it.
    Kez_ClassifyPicture(work);
    Kez_HashTable table;
    Kez_InitHashTable(&table, KEZ_ONE_WORD_KEYS);
    long n = Kez_QueryColors(work, &table);
    Kez_DeleteHashTable(&table);
    if (n > 256 && !(flags & XPM_NOQUANTIZE)) {
        Kez_Picture quantized = Kez_QuantizePicture(work, 256);
        // When no reduced picture can be made, the export goes on with the full set of colours
        // instead of failing.
        if (quantized != nullptr) {
            for (int y = 0; y < h; y++) {
                const Kez_Pixel *sp = Kez_PictureRow(work, y);
                Kez_Pixel *dp = Kez_PictureRow(quantized, y);
                for (int x = 0; x < w; x++) {
                    // Transparency is taken over from the unreduced picture, pixel by pixel, so
                    // that the reduction can neither lose nor add a transparent pixel.
                    if (sp[x].Alpha == 0) {
                        dp[x].u32 = 0;
                    } else {
                        dp[x].Alpha = 255;
                    }
                }
            }
            Kez_FreePicture(work);
            work = quantized;
            Kez_ClassifyPicture(work);
        }
    }
    // Colour entries in order of appearance, fully transparent pixels none.
    Kez_InitHashTable(&table, KEZ_ONE_WORD_KEYS);
    std::string entries;
    long count = 0;
    for (int y = 0; y < h; y++) {
        const Kez_Pixel *p = Kez_PictureRow(work, y);
        for (int x = 0; x < w; x++) {
            if (p[x].Alpha == 0) {
                continue;
            }
            int isNew;
            Kez_HashEntry *e = Kez_CreateHashEntry(
                &table, (const char *)(uintptr_t)p[x].u32, &isNew);
            if (isNew) {
                // The value of an entry is its index in the colour table, handed out at the first
                // appearance of the colour.
                Kez_SetHashValue(e, (uintptr_t)count);
                count++;
            }
        }
    }
    // The None entry, when needed, comes after the colours and so has the index COUNT.
    long k = count + (transparent ? 1 : 0);
    int d = 1;
    // Finds the fewest hex digits that give K different keys: 16 entries need 1, 17 need 2, and
    // 256 colours plus None make 257 and need 3.
    for (uint64_t power = 16; power < (uint64_t)k; power *= 16) {
        d++;
    }
    // The reader above falls back to the mono entry when there is no colour one, so either key can
    // be read back.
    const char *key = (work->flags & KEZ_PIC_GREYSCALE) ? "m" : "c";
    Kez_DBuffer_Format(buffer,
                       "/* XPM */\nstatic char * image_name[] = {\n"
                       "    /* Creator: KEZ %s */\n    \"%d %d %ld %d\",\n"
                       "    /* Colors used: %ld */\n    ",
                       "3.0", w, h, k, d, k);
    // Entries by index: walk the pixels again in the same order.
    std::vector<uint32_t> byIndex((size_t)count);
    Kez_HashSearch search;
    for (Kez_HashEntry *e = Kez_FirstHashEntry(&table, &search); e != nullptr;
         e = Kez_NextHashEntry(&search)) {
        // The hash table is walked in no useful order, so the stored index puts each colour in its
        // place.
        byIndex[(uintptr_t)Kez_GetHashValue(e)] =
            (uint32_t)(uintptr_t)Kez_GetHashKey(&table, e);
    }
    for (long i = 0; i < count; i++) {
        Kez_Pixel c;
        c.u32 = byIndex[i];
        // The key is the index in hex, padded to D digits: index 10 with two digits is "0a". The
        // pixel rows below must spell it the same way.
        Kez_DBuffer_Format(buffer, "\"%0*lx %s #%02x%02x%02x\", ", d, i, key,
                           c.Red, c.Green, c.Blue);
        if ((i + 1) % 4 == 0) {
            Kez_DBuffer_AppendString(buffer, "\n    ", -1);
        }
    }
    long written = count;
    if (transparent) {
        Kez_DBuffer_Format(buffer, "\"%0*lx %s None\",\n", d, count, key);
        written++;
    }
    if (written % 4 != 0) {
        Kez_DBuffer_AppendString(buffer, "\n", 1);
    }
    std::string row;
    for (int y = 0; y < h; y++) {
        const Kez_Pixel *p = Kez_PictureRow(work, y);
        row.assign(1, '"');
        for (int x = 0; x < w; x++) {
            // The index of the None entry, kept for fully transparent pixels, which have no entry
            // in the hash table.
            long index = count;
            if (p[x].Alpha != 0) {
                // The lookup finds an entry because the table was filled from these same pixels;
                // changing WORK in between would break that.
                Kez_HashEntry *e = Kez_FindHashEntry(
                    &table, (const char *)(uintptr_t)p[x].u32);
                index = (long)(uintptr_t)Kez_GetHashValue(e);
            }
            static const char hex[] = "0123456789abcdef";
            // Writes the highest digit first, matching the keys above: index 26 with two digits
            // gives "1a".
            for (int i = d - 1; i >= 0; i--) {
                row.push_back(hex[(index >> (4 * i)) & 15]);
            }
        }
        row.append("\",\n");
        Kez_DBuffer_AppendString(buffer, row.data(), (int)row.size());
    }
    Kez_DBuffer_AppendString(buffer, "};\n", -1);
    Kez_DeleteHashTable(&table);
    Kez_FreePicture(work);
    return 0;
}

namespace {

// Filled by Kez_ParseSwitches at the offsets listed in exportSpecs, so a new field needs a row
// there. ExportXpm sets the defaults before parsing.
struct XpmExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    int flags;
    Kez_Pixel bg;
    int index;
};

Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-background", "color", nullptr,
     offsetof(XpmExportSwitches, bg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_OBJ, "-data", "varName", nullptr,
     offsetof(XpmExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(XpmExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-noquantize", "", nullptr,
     offsetof(XpmExportSwitches, flags), 0, XPM_NOQUANTIZE, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "int", nullptr,
     offsetof(XpmExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_SwitchSpec importSpecs[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(KezFmtImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(KezFmtImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_Chain *ReadXpm(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer)
{
    return XpmToPicture(interp, name, buffer);
}

// Uses fixed choices, a white background and reduction to 256 colours. Returns null on failure,
// with the message left by PictureToXpm.
Tcl_Obj *WriteXpm(Tcl_Interp *interp, Kez_Picture picture)
{
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_Pixel white;
    white.u32 = 0xFFFFFFFF;
    Tcl_Obj *objPtr = nullptr;
    if (PictureToXpm(interp, picture, &buffer, 0, white) == 0) {
        objPtr = Kez_DBuffer_StringObj(&buffer);
    }
    Kez_DBuffer_Free(&buffer);
    return objPtr;
}

Kez_Chain *ImportXpm(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    // Zeroed first because Kez_FreeSwitches runs on it below even when the parse fails.
    KezFmtImportSwitches sw = {};
    *fileNamePtr = nullptr;
    Kez_Chain *chain = nullptr;
    // The first three words belong to the command itself; switches start at the fourth.
    if (Kez_ParseSwitches(interp, importSpecs, objc - 3, objv + 3, &sw, 0) >=
        0) {
        Kez_DBufferRec buffer;
        const char *name;
        if (KezFmtGatherText(interp, sw.dataObjPtr, sw.fileObjPtr, &buffer,
                             &name, fileNamePtr) == TCL_OK) {
            chain = XpmToPicture(interp, name, &buffer);
            Kez_DBuffer_Free(&buffer);
        }
    }
    Kez_FreeSwitches(importSpecs, &sw, 0);
    return chain;
}

int ExportXpm(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    XpmExportSwitches sw = {};
    sw.bg.u32 = 0xFFFFFFFF;
    sw.index = index;
    // Stays an error until KezFmtDeliverText reports its own result, so each path that skips
    // delivery fails.
    int result = TCL_ERROR;
    if (Kez_ParseSwitches(interp, exportSpecs, objc - 3, objv + 3, &sw, 0) >=
        0) {
        Kez_Picture picture =
            KezFmtExportPicture(interp, sw.dataObjPtr, sw.fileObjPtr, chain,
                                sw.index, KEZ_FMT_FLAG_STYLE);
        // Tested after the picture is looked up, so this message replaces one set there. Clearing
        // the picture then skips the writing.
        if (sw.dataObjPtr != nullptr && sw.fileObjPtr != nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("more than one export "
                                              "destination: use only one "
                                              "-file or -data switch.",
                                              -1));
            picture = nullptr;
        }
        if (picture != nullptr) {
            Kez_DBufferRec buffer;
            Kez_DBuffer_Init(&buffer);
            if (PictureToXpm(interp, picture, &buffer, sw.flags, sw.bg) != 0) {
                KezFmtCantConvert(interp, objv[2]);
            } else {
                result = KezFmtDeliverText(interp, sw.dataObjPtr,
                                           sw.fileObjPtr, &buffer);
            }
            Kez_DBuffer_Free(&buffer);
        }
    }
    Kez_FreeSwitches(exportSpecs, &sw, 0);
    return result;
}

} // namespace

extern "C" int Kez_PictureXpmInit(Tcl_Interp *interp)
{
    // The last argument asks for exactly this version of kez_tk, not merely a compatible one.
    if (Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_xpm", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "xpm", IsXpm, ReadXpm, WriteXpm,
                                     ImportXpm, ExportXpm);
}

// Safe interpreters get the same format: it reads and writes files only
// through the shared buffer loader and writer.
extern "C" int Kez_PictureXpmSafeInit(Tcl_Interp *interp)
{
    return Kez_PictureXpmInit(interp);
}
