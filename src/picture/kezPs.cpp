// kezPs.cpp --
//
// The PostScript output buffer: one job's text in memory and the drawing
// operations that every PostScript writer of the toolkit shares.

#include "kezPs.h"
#include "kezAfm.h"
#include "kezPictImage.h"
#include "kezPictInt.h"

#include <tkInt.h>
#include <tk3d.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Points per batch of a long polyline.
constexpr int kMaxBatch = 1500;

inline Kez_DBuffer Buf(Kez_Ps ps) { return &ps->dbuffer; }

// Every append ends here or in Reserve, and a failed growth is reported through Kez_Panic, so the
// drawing functions return void and carry no error handling of their own.
void Put(Kez_Ps ps, const char *text, size_t n)
{
    if (!Kez_DBuffer_AppendData(Buf(ps), (const unsigned char *)text, n)) {
        Kez_Panic("can't grow PostScript buffer by %zu bytes", n);
    }
}

void Put(Kez_Ps ps, const char *text) { Put(ps, text, strlen(text)); }

// Reserves N bytes at the end of the buffer for the caller to fill.
unsigned char *Reserve(Kez_Ps ps, size_t n)
{
    // Extending also advances the buffer's length. A caller that fills fewer than N bytes must cut
    // the rest off with Kez_DBuffer_SetLength, as AppendAscii85 and Kez_Ps_Format do.
    unsigned char *p = Kez_DBuffer_Extend(Buf(ps), n);
    if (p == nullptr) {
        Kez_Panic("can't grow PostScript buffer by %zu bytes", n);
    }
    return p;
}

// Writes the colour either as the text found in the job's colour array, indexed by the colour's Tk
// name, or as three fractions and setrgbcolor. Foreground and background calls both come here
// because PostScript has one current colour.
void SetColor(Kez_Ps ps, XColor *colorPtr)
{
    Kez_PageSetup *setupPtr = ps->setupPtr;
    if (setupPtr->colorVarName != nullptr) {
        const char *value =
            Tcl_GetVar2(ps->interp, setupPtr->colorVarName,
                        Tk_NameOfColor(colorPtr), 0);
        // The mapped text goes out verbatim, and the early return means the greyscale line below
        // is not added to it.
        if (value != nullptr) {
            Kez_Ps_VarAppend(ps, " ", value, "\n", (char *)nullptr);
            return;
        }
    }
    // XColor channels have 16 bits. Keeping the high byte gives 0 to 255, so 0xFFFF becomes 255
    // and prints as 1, while 0x8080 becomes 128 and prints as 0.501961.
    Kez_Ps_Format(ps, "%g %g %g", (colorPtr->red >> 8) / 255.0,
                  (colorPtr->green >> 8) / 255.0,
                  (colorPtr->blue >> 8) / 255.0);
    Put(ps, " setrgbcolor\n");
    // The RGB colour has to be set first: currentgray reads it back as a grey level, which setgray
    // then makes the current colour.
    if (setupPtr->flags & KEZ_PS_GREYSCALE) {
        Put(ps, " currentgray setgray\n");
    }
}

// Hexadecimal picture data: two upper-case digits per byte, a newline
// after every 32 bytes.
// Pictures run to millions of bytes: each byte's two digits come from a
// table, a line of 32 bytes at a time.
void AppendHex(Kez_Ps ps, const unsigned char *data, size_t n)
{
    // A function-local static, so the table is built once, on the first call. Byte 0x3F, for
    // example, maps to the pair "3F".
    static const struct HexPairs {
        char pairs[256][2];
        HexPairs()
        {
            static const char digits[] = "0123456789ABCDEF";
            for (int i = 0; i < 256; i++) {
                pairs[i][0] = digits[i >> 4];
                pairs[i][1] = digits[i & 0xF];
            }
        }
    } hex;
    // The size is exact, so no trimming follows. Only full lines get a newline: 70 bytes make runs
    // of 32, 32 and 6, which is 140 digits plus 2 newlines, 142 in all. Changing the line length
    // here means changing the loop too.
    size_t size = n * 2 + n / 32;
    unsigned char *out = Reserve(ps, size);
    for (size_t i = 0; i < n; i += 32) {
        size_t run = (n - i < 32) ? n - i : 32;
        for (size_t k = 0; k < run; k++) {
            memcpy(out, hex.pairs[data[i + k]], 2);
            out += 2;
        }
        if (run == 32) {
            *out++ = '\n';
        }
    }
}

// Standard ASCII85 with "z" for zero groups, ended by "~>".  A newline
// follows a group once more than 64 characters stand on the line.
void AppendAscii85(Kez_Ps ps, const unsigned char *data, size_t n)
{
    // At most 5 digits per 4 bytes plus a newline per 13 groups.
    size_t groups = (n + 3) / 4;
    // Thirteen groups of five digits pass 64 characters, so dividing by 12 overestimates the
    // newlines. The final 4 covers the "~>" mark with room to spare.
    size_t bound = groups * 5 + groups / 12 + 4;
    // Taken before Reserve moves the length, because the true end is computed from this offset
    // once the encoded size is known.
    size_t start = Kez_DBuffer_Length(Buf(ps));
    unsigned char *out = Reserve(ps, bound);
    unsigned char *p = out;
    int column = 0;
    for (size_t i = 0; i < n; i += 4) {
        size_t count = (n - i < 4) ? n - i : 4;
        uint32_t value = 0;
        // A short last group is filled up with zero bytes on the right, so its real bytes keep the
        // high positions that decide the leading digits.
        for (size_t k = 0; k < 4; k++) {
            value = (value << 8) | (k < count ? data[i + k] : 0u);
        }
        // Only a full group may shrink to "z", since "z" stands for exactly four zero bytes. A
        // lone trailing zero byte is written as "!!" instead.
        if (count == 4 && value == 0) {
            *p++ = 'z';
            column++;
        } else {
            char digits[5];
            // Digits come out least significant first, so the array is filled from the back.
            for (int k = 4; k >= 0; k--) {
                digits[k] = (char)('!' + value % 85);
                value /= 85;
            }
            // A partial group of k bytes is written as k + 1 digits, which tells the decoder how
            // many bytes to restore. The single byte 0xFF becomes the value 0xFF000000 and is
            // written as "rr".
            int emit = (count == 4) ? 5 : (int)count + 1;
            memcpy(p, digits, (size_t)emit);
            p += emit;
            column += emit;
        }
        if (column > 64) {
            *p++ = '\n';
            column = 0;
        }
    }
    *p++ = '~';
    *p++ = '>';
    // Gives back the part of the estimate that was not used; otherwise unfilled bytes would follow
    // the "~>" mark.
    Kez_DBuffer_SetLength(Buf(ps), start + (size_t)(p - out));
}

} // namespace

extern "C" {

// The interpreter and the page setup are borrowed: Kez_Ps_Free releases neither. Both must outlive
// the token, because colour, font and picture output read them on each call.
Kez_Ps Kez_Ps_Create(Tcl_Interp *interp, Kez_PageSetup *setupPtr)
{
    Kez_Ps ps = (Kez_Ps)Kez_AssertCalloc(1, sizeof(Kez_PsRec));
    ps->interp = interp;
    ps->setupPtr = setupPtr;
    Kez_DBuffer_Init(&ps->dbuffer);
    return ps;
}

void Kez_Ps_Free(Kez_Ps ps)
{
    Kez_DBuffer_Free(&ps->dbuffer);
    Kez_Free(ps);
}

// Hands out the buffer's own string rather than a copy made here. A null string is reported in the
// same way as a failed append.
const char *Kez_Ps_GetValue(Kez_Ps ps, int *lengthPtr)
{
    const char *s = Kez_DBuffer_String(Buf(ps));
    if (s == nullptr) {
        Kez_Panic("can't grow PostScript buffer");
    }
    *lengthPtr = (int)Kez_DBuffer_Length(Buf(ps));
    return s;
}

Kez_DBuffer Kez_Ps_GetDBuffer(Kez_Ps ps) { return Buf(ps); }
Tcl_Interp *Kez_Ps_GetInterp(Kez_Ps ps) { return ps->interp; }
// This is the same memory that Kez_Ps_Format prints into and Kez_Ps_IncludeFile reads into, so
// text left here is lost at the next such call. It must not be passed to Kez_Ps_Format as a "%s"
// argument either, as source and target would overlap.
char *Kez_Ps_GetScratchBuffer(Kez_Ps ps) { return ps->scratch; }

// Puts the collected text into the result of the interpreter passed in. The one stored in the
// token stays unchanged.
void Kez_Ps_SetInterp(Kez_Ps ps, Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Kez_DBuffer_StringObj(Buf(ps)));
}

int Kez_Ps_SaveFile(Tcl_Interp *interp, Kez_Ps ps, const char *fileName)
{
    return Kez_DBuffer_SaveFile(interp, fileName, Buf(ps));
}

// A negative length means the bytes end at the first NUL. With an explicit length, NUL bytes are
// copied like others.
void Kez_Ps_AppendBytes(Kez_Ps ps, const char *bytes, int length)
{
    Put(ps, bytes, (length < 0) ? strlen(bytes) : (size_t)length);
}

void Kez_Ps_Append(Kez_Ps ps, const char *string) { Put(ps, string); }

// Appends strings up to a null pointer. Callers must end the list with a typed null such as (char
// *)nullptr, since the loop has no other way to find the end.
void Kez_Ps_VarAppend(Kez_Ps ps, ...)
{
    va_list args;
    va_start(args, ps);
    const char *s;
    while ((s = va_arg(args, const char *)) != nullptr) {
        Put(ps, s);
    }
    va_end(args);
}

void Kez_Ps_Format(Kez_Ps ps, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(ps->scratch, sizeof(ps->scratch), fmt, args);
    va_end(args);
    // A formatting error leaves the buffer as it was.
    if (n < 0) {
        return;
    }
    // A length equal to the scratch size is already too long, because vsnprintf needs one more
    // byte for its NUL and would have cut off the last character.
    if ((size_t)n < sizeof(ps->scratch)) {
        Put(ps, ps->scratch, (size_t)n);
        return;
    }
    // Longer than the scratch line: format again straight into the buffer.
    char *out = (char *)Reserve(ps, (size_t)n + 1);
    // The first pass used up the argument list, so it has to be started again before the second
    // one.
    va_start(args, fmt);
    vsnprintf(out, (size_t)n + 1, fmt, args);
    va_end(args);
    // Drops the NUL that vsnprintf wrote after the text, so the next append joins on directly.
    Kez_DBuffer_SetLength(Buf(ps), Kez_DBuffer_Length(Buf(ps)) - 1);
}

void Kez_Ps_SetPrinting(Kez_Ps ps, int on)
{
    Kez_Afm_SetPrinting(ps->interp, on);
}

// Writes the inside of a PostScript string; the caller supplies the parentheses around it. A
// negative length means up to the first NUL.
void Kez_Ps_AppendEscaped(Kez_Ps ps, const char *text, int length)
{
    size_t n = (length < 0) ? strlen(text) : (size_t)length;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '(' || c == ')' || c == '\\') {
            char esc[2] = {'\\', (char)c};
            Put(ps, esc, 2);
        } else if (c < 32 || c >= 127) {
            char esc[5];
            // Always three octal digits, so that a digit following in the text is not read as part
            // of the escape. A newline becomes \012, and 0xE9 becomes \351.
            snprintf(esc, sizeof(esc), "\\%03o", c);
            Put(ps, esc, 4);
        } else {
            Put(ps, (const char *)&c, 1);
        }
    }
}

// Replaces byte for byte: "My Font(1)" becomes "My?Font?1?", and a two-byte UTF-8 character
// becomes two question marks. The slash in front of the name is left to the caller.
void Kez_Ps_AppendEscapedName(Kez_Ps ps, const char *name)
{
    // A name token ends at white space and delimiters: those bytes become
    // "?" so a font map value can't inject PostScript.
    for (const char *p = name; *p != '\0'; p++) {
        unsigned char c = (unsigned char)*p;
        bool plain = c > 32 && c < 127 && strchr("()<>[]{}/%", c) == nullptr;
        Put(ps, plain ? p : "?", 1);
    }
}

// Line ends become spaces, because a PostScript comment stops at the end of its line and the rest
// of the text would then run as code. The caller writes the "%" and the closing newline.
void Kez_Ps_AppendComment(Kez_Ps ps, const char *text)
{
    for (const char *p = text; *p != '\0'; p++) {
        Put(ps, (*p == '\n' || *p == '\r') ? " " : p, 1);
    }
}

// Copies a file from the script library directory into the buffer. The header comment is appended
// before the file is opened, and chunks are appended as they are read, so after TCL_ERROR the
// buffer can hold partial output.
int Kez_Ps_IncludeFile(Tcl_Interp *interp, Kez_Ps ps, const char *fileName)
{
    const char *libDir = Kez_GetLibraryDir(interp);
    if (libDir == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("couldn't find KEZ script library:"
                                          "global variable \"kez_library\" "
                                          "doesn't exist",
                                          -1));
        return TCL_ERROR;
    }
    Tcl_DString path;
    Tcl_DStringInit(&path);
    Tcl_DStringAppend(&path, libDir, -1);
    Tcl_DStringAppend(&path, "/", 1);
    Tcl_DStringAppend(&path, fileName, -1);
    Put(ps, "\n% including file \"");
    Kez_Ps_AppendComment(ps, Tcl_DStringValue(&path));
    Put(ps, "\"\n\n");
    Tcl_Channel channel =
        Tcl_OpenFileChannel(interp, Tcl_DStringValue(&path), "r", 0);
    if (channel == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("couldn't open prologue file \"%s\": %s",
                                       Tcl_DStringValue(&path),
                                       Tcl_PosixError(interp)));
        Tcl_DStringFree(&path);
        return TCL_ERROR;
    }
    int result = TCL_OK;
    for (;;) {
        // One byte of the scratch buffer is kept free for the NUL written below.
        int n = Tcl_Read(channel, ps->scratch, KEZ_PS_SCRATCH_SIZE - 1);
        if (n < 0) {
            Tcl_SetObjResult(
                interp, Tcl_ObjPrintf("error reading prologue file \"%s\": %s",
                                      Tcl_DStringValue(&path),
                                      Tcl_PosixError(interp)));
            result = TCL_ERROR;
            break;
        }
        if (n == 0) {
            break;
        }
        ps->scratch[n] = '\0';
        Put(ps, ps->scratch);
    }
    // Closing without an interpreter keeps a read error already stored in the result from being
    // replaced by a message from the close.
    Tcl_Close(nullptr, channel);
    Tcl_DStringFree(&path);
    return result;
}

// Converts a distance to whole points, with an optional unit letter: c, i, m or p, and points when
// there is none. Spaces and tabs may surround the letter, but other trailing text is an error.
// Fractions are cut off: "2.5c" is about 70.87 points and gives 70.
int Kez_Ps_GetPicaFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *picaPtr)
{
    const char *string = Tcl_GetString(objPtr);
    char *end;
    errno = 0;
    double value = strtod(string, &end);
    // Besides text that isn't a number, this turns away negative values and the "inf" and "nan"
    // spellings that strtod accepts.
    bool ok = (end != string) && std::isfinite(value) && value >= 0.0;
    if (ok) {
        while (*end == ' ' || *end == '\t') {
            end++;
        }
        switch (*end) {
        case 'c': value *= 28.3464566929; end++; break;
        case 'i': value *= 72.0; end++; break;
        case 'm': value *= 2.83464566929; end++; break;
        case 'p': end++; break;
        default: break;
        }
        while (*end == ' ' || *end == '\t') {
            end++;
        }
        // The limit is checked after the unit is applied, so a number that fits in points but not
        // in inches is refused. It leaves room for the 1.0 added below even where long has 32
        // bits.
        ok = (*end == '\0') && value < 2147483646.0;
    }
    if (!ok) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad screen distance \"%s\"",
                                               string));
        return TCL_ERROR;
    }
    *picaPtr = (int)((long)(value + 1.0) - 1);
    return TCL_OK;
}

// Accepts one distance for both sides or a list of two: "1i" gives 72 and 72, "1i 0.5i" gives 72
// and 36. The pad is written only after both values have passed, so it keeps its old contents on
// error.
int Kez_Ps_GetPadFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, Kez_Pad *padPtr)
{
    Tcl_Obj **objv;
    int objc;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc < 1 || objc > 2) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "wrong # elements in padding list", -1));
        return TCL_ERROR;
    }
    int side1, side2;
    if (Kez_Ps_GetPicaFromObj(interp, objv[0], &side1) != TCL_OK) {
        return TCL_ERROR;
    }
    side2 = side1;
    if (objc > 1 &&
        Kez_Ps_GetPicaFromObj(interp, objv[1], &side2) != TCL_OK) {
        return TCL_ERROR;
    }
    // The sides are stored as unsigned short, and a larger value would wrap around silently in the
    // casts below.
    if (side1 > 65535 || side2 > 65535) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad screen distance \"%s\"",
                                               Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    padPtr->side1 = (unsigned short)side1;
    padPtr->side2 = (unsigned short)side2;
    return TCL_OK;
}

// Fits a drawing of the given size onto the paper and stores paper size, box and scale in the page
// setup. Without a requested paper size the paper is the drawing plus its pads, so nothing needs
// to shrink. A return of 0 means that the pads leave no room.
float Kez_Ps_ComputeBoundingBox(Kez_PageSetup *setupPtr, int width,
                                int height)
{
    // In landscape the drawing's height runs across the paper, so the two extents are swapped
    // before being compared with it. The pads are not swapped.
    bool landscape = (setupPtr->flags & KEZ_PS_LANDSCAPE) != 0;
    int px = landscape ? height : width;
    int py = landscape ? width : height;
    int padX = setupPtr->xPad.side1 + setupPtr->xPad.side2;
    int padY = setupPtr->yPad.side1 + setupPtr->yPad.side2;
    int paperWidth =
        (setupPtr->reqPaperWidth > 0) ? setupPtr->reqPaperWidth : px + padX;
    int paperHeight =
        (setupPtr->reqPaperHeight > 0) ? setupPtr->reqPaperHeight : py + padY;
    setupPtr->paperHeight = paperHeight;
    setupPtr->paperWidth = paperWidth;
    // A paper no larger than its pads holds no content at any scale: the box
    // would be turned inside out.
    if ((px > 0 && paperWidth - padX < 1) || (py > 0 && paperHeight - padY < 1)) {
        setupPtr->left = setupPtr->bottom = setupPtr->right = setupPtr->top = 0;
        setupPtr->scale = 0.0f;
        return 0.0f;
    }
    float scale = 1.0f;
    // With this flag the drawing is enlarged or shrunk to the tighter of the two directions, which
    // keeps its proportions.
    if (setupPtr->flags & KEZ_PS_MAXPECT) {
        float sx = (px > 0) ? (float)(paperWidth - padX) / (float)px : 1.0f;
        float sy = (py > 0) ? (float)(paperHeight - padY) / (float)py : 1.0f;
        scale = (sx < sy) ? sx : sy;
    } else {
        // Without the flag the drawing can only shrink. A width of 1000 on 612-point paper with
        // pads of 72 and 72 has 468 points left, so the scale is 0.468.
        if (px > 0 && px + padX > paperWidth) {
            float s = (float)(paperWidth - padX) / (float)px;
            scale = (s < scale) ? s : scale;
        }
        if (py > 0 && py + padY > paperHeight) {
            float s = (float)(paperHeight - padY) / (float)py;
            scale = (s < scale) ? s : scale;
        }
    }
    if (scale != 1.0f) {
        px = (int)((float)px * scale + 0.5f);
        py = (int)((float)py * scale + 0.5f);
    }
    int x = setupPtr->xPad.side1;
    int y = setupPtr->yPad.side1;
    // Centring is measured on the whole paper and replaces the pad offset: a 400-point width on
    // 612-point paper starts at 106.
    if (setupPtr->flags & KEZ_PS_CENTER) {
        if (px < paperWidth) {
            x = (paperWidth - px) / 2;
        }
        if (py < paperHeight) {
            y = (paperHeight - py) / 2;
        }
    }
    setupPtr->left = (short)x;
    setupPtr->bottom = (short)y;
    // Right and top are inclusive, hence the minus one. Starting at 106 with a width of 400, the
    // box ends at 505.
    setupPtr->right = (short)(px + x - 1);
    setupPtr->top = (short)(py + y - 1);
    setupPtr->scale = scale;
    return scale;
}

void Kez_Ps_XSetForeground(Kez_Ps ps, XColor *colorPtr)
{
    SetColor(ps, colorPtr);
}

void Kez_Ps_XSetBackground(Kez_Ps ps, XColor *colorPtr)
{
    SetColor(ps, colorPtr);
}

void Kez_Ps_SetClearBackground(Kez_Ps ps) { Put(ps, "1 1 1 setrgbcolor\n"); }

// X counts CapNotLast, CapButt, CapRound and CapProjecting from 0 to 3, while PostScript counts
// butt, round and projecting from 0 to 2. The first two X styles therefore both become 0.
void Kez_Ps_XSetCapStyle(Kez_Ps ps, int capStyle)
{
    Kez_Ps_Format(ps, "%d setlinecap\n", (capStyle > 0) ? capStyle - 1 : 0);
}

// Needs no conversion, as X and PostScript both number miter, round and bevel joins 0, 1 and 2.
void Kez_Ps_XSetJoinStyle(Kez_Ps ps, int joinStyle)
{
    Kez_Ps_Format(ps, "%d setlinejoin\n", joinStyle);
}

// Width 0 is raised to 1, since PostScript takes zero as the thinnest line the device can draw,
// which nearly vanishes at high resolution.
void Kez_Ps_XSetLineWidth(Kez_Ps ps, int lineWidth)
{
    Kez_Ps_Format(ps, "%d setlinewidth\n", (lineWidth > 0) ? lineWidth : 1);
}

// The dash list ends at a zero byte. A null or empty list writes an empty array, which PostScript
// takes as a solid line.
void Kez_Ps_XSetDashes(Kez_Ps ps, const unsigned char *dashes)
{
    Put(ps, "[ ");
    if (dashes != nullptr) {
        for (const unsigned char *p = dashes; *p != 0; p++) {
            Kez_Ps_Format(ps, " %d", *p);
        }
    }
    Put(ps, "] 0 setdash\n");
}

void Kez_Ps_XSetLineAttributes(Kez_Ps ps, XColor *colorPtr, int lineWidth,
                               const unsigned char *dashes, int capStyle,
                               int joinStyle)
{
    Kez_Ps_XSetJoinStyle(ps, joinStyle);
    Kez_Ps_XSetCapStyle(ps, capStyle);
    Kez_Ps_XSetForeground(ps, colorPtr);
    Kez_Ps_XSetLineWidth(ps, lineWidth);
    Kez_Ps_XSetDashes(ps, dashes);
    // The line drawing functions write "DashesProc stroke", so the name must be defined before
    // they run. The empty body makes it a plain stroke until a caller writes another definition.
    Put(ps, "/DashesProc {} def\n");
}

void Kez_Ps_Rectangle(Kez_Ps ps, int x, int y, int width, int height)
{
    Kez_Ps_Format(ps,
                  "newpath\n  %d %d moveto\n  %d %d rlineto\n"
                  "  %d %d rlineto\n  %d %d rlineto\nclosepath\n",
                  x, y, width, 0, 0, height, -width, 0);
}

void Kez_Ps_Rectangle2(Kez_Ps ps, double x1, double y1, double x2, double y2)
{
    Kez_Ps_Format(ps,
                  "newpath\n  %g %g moveto\n  %g %g lineto\n"
                  "  %g %g lineto\n  %g %g lineto\nclosepath\n",
                  x1, y1, x1, y2, x2, y2, x2, y1);
}

// The position is cut to whole units, so a rectangle at 10.7 starts at 10.
void Kez_Ps_XFillRectangle(Kez_Ps ps, double x, double y, int width,
                           int height)
{
    Kez_Ps_Rectangle(ps, (int)x, (int)y, width, height);
    Put(ps, "fill\n");
}

void Kez_Ps_XFillRectangles(Kez_Ps ps, int n, XRectangle *rects)
{
    for (int i = 0; i < n; i++) {
        Kez_Ps_XFillRectangle(ps, rects[i].x, rects[i].y, rects[i].width,
                              rects[i].height);
    }
}

void Kez_Ps_PolylineFromXPoints(Kez_Ps ps, int n, XPoint *points)
{
    if (n <= 0) {
        return;
    }
    Put(ps, "newpath\n");
    Kez_Ps_Format(ps, "  %d %d moveto\n", points[0].x, points[0].y);
    for (int i = 1; i < n; i++) {
        Kez_Ps_Format(ps, "  %d %d lineto\n", points[i].x, points[i].y);
    }
}

void Kez_Ps_Polyline(Kez_Ps ps, int n, Kez_Point2d *points)
{
    if (n <= 0) {
        return;
    }
    Put(ps, "newpath\n");
    Kez_Ps_Format(ps, "  %g %g moveto\n", points[0].x, points[0].y);
    for (int i = 1; i < n; i++) {
        Kez_Ps_Format(ps, "  %g %g lineto\n", points[i].x, points[i].y);
    }
}

// Point array and count come in the opposite order from Kez_Ps_Polyline. The first point is
// repeated before closepath.
void Kez_Ps_Polygon(Kez_Ps ps, Kez_Point2d *points, int n)
{
    if (n <= 0) {
        return;
    }
    Put(ps, "newpath\n");
    Kez_Ps_Format(ps, "  %g %g moveto\n", points[0].x, points[0].y);
    for (int i = 1; i < n; i++) {
        Kez_Ps_Format(ps, "  %g %g lineto\n", points[i].x, points[i].y);
    }
    Kez_Ps_Format(ps, "  %g %g lineto\n", points[0].x, points[0].y);
    Put(ps, "closepath\n");
}

void Kez_Ps_XFillPolygon(Kez_Ps ps, int n, Kez_Point2d *points)
{
    Kez_Ps_Polygon(ps, points, n);
    Put(ps, "fill\n");
}

// A batch after the first starts at the previous batch's last point, so
// the segment joining two batches is drawn too.
void Kez_Ps_XDrawLines(Kez_Ps ps, int n, XPoint *points)
{
    for (int start = 0; n > 0;) {
        int count = (n - start < kMaxBatch) ? n - start : kMaxBatch;
        Kez_Ps_PolylineFromXPoints(ps, count, points + start);
        Put(ps, "DashesProc stroke\n");
        // The loop ends here; its own condition only keeps out an empty point list.
        if (start + count >= n) {
            break;
        }
        // Steps back one point so the batches overlap. With 2000 points the first batch covers 0
        // to 1499 and the second starts at 1499 with the remaining 501.
        start += count - 1;
    }
}

void Kez_Ps_DrawPolyline(Kez_Ps ps, int n, Kez_Point2d *points)
{
    for (int start = 0; n > 0;) {
        int count = (n - start < kMaxBatch) ? n - start : kMaxBatch;
        Kez_Ps_Polyline(ps, count, points + start);
        Put(ps, "DashesProc stroke\n");
        if (start + count >= n) {
            break;
        }
        start += count - 1;
    }
}

// No newpath is needed between segments, because stroke clears the current path.
// Kez_Ps_DrawSegments2d instead collects its segments into one path and strokes it once.
void Kez_Ps_XDrawSegments(Kez_Ps ps, int n, XSegment *segments)
{
    for (int i = 0; i < n; i++) {
        Kez_Ps_Format(ps, "%d %d moveto %d %d lineto\n", segments[i].x1,
                      segments[i].y1, segments[i].x2, segments[i].y2);
        Put(ps, "DashesProc stroke\n");
    }
}

void Kez_Ps_DrawSegments2d(Kez_Ps ps, int n, Kez_Segment2d *segments)
{
    Put(ps, "newpath\n");
    for (int i = 0; i < n; i++) {
        Kez_Ps_Format(ps, "  %g %g moveto %g %g lineto\n", segments[i].p.x,
                      segments[i].p.y, segments[i].q.x, segments[i].q.y);
    }
    Put(ps, "DashesProc stroke\n");
}

// Draws only the border: bottom and right edges as rectangles, then top and left as one polygon in
// the other colour. Nothing is drawn when two border widths don't fit into either direction.
void Kez_Ps_Draw3DRectangle(Kez_Ps ps, Tk_3DBorder border, double x,
                            double y, int width, int height, int borderWidth,
                            int relief)
{
    if (height < 2 * borderWidth || width < 2 * borderWidth) {
        return;
    }
    TkBorder *borderPtr = (TkBorder *)border;
    XColor *topPtr, *bottomPtr;
    XColor white;
    white.red = white.green = white.blue = 0xFFFF;
    white.pixel = 0;
    XColor black;
    black.red = black.green = black.blue = 0;
    black.pixel = 0;
    // Tk may not have allocated the shadow colours yet; the background colour and white then stand
    // in for them.
    if (borderPtr->lightColorPtr == nullptr ||
        borderPtr->darkColorPtr == nullptr) {
        topPtr = borderPtr->bgColorPtr;
        bottomPtr = &white;
    } else {
        topPtr = borderPtr->lightColorPtr;
        bottomPtr = borderPtr->darkColorPtr;
    }
    // A solid border takes the sunken path with both colours black, so the swap below has no
    // effect on it.
    if (relief == TK_RELIEF_SOLID) {
        topPtr = bottomPtr = &black;
        relief = TK_RELIEF_SUNKEN;
    } else if (relief == TK_RELIEF_GROOVE || relief == TK_RELIEF_RIDGE) {
        int hw = borderWidth / 2;
        int outer = (relief == TK_RELIEF_GROOVE) ? TK_RELIEF_SUNKEN
                                                 : TK_RELIEF_RAISED;
        int inner = (relief == TK_RELIEF_GROOVE) ? TK_RELIEF_RAISED
                                                 : TK_RELIEF_SUNKEN;
        // Groove and ridge are two nested borders of half the width with opposite reliefs. For a
        // border of 4, the inner one starts 2 further in and is 4 smaller each way. The recursion
        // stops at one level, because it passes only sunken or raised.
        Kez_Ps_Draw3DRectangle(ps, border, x, y, width, height, hw, outer);
        Kez_Ps_Draw3DRectangle(ps, border, x + borderWidth - hw,
                               y + borderWidth - hw,
                               width + 2 * hw - 2 * borderWidth,
                               height + 2 * hw - 2 * borderWidth, hw, inner);
        return;
    }
    if (relief == TK_RELIEF_SUNKEN) {
        XColor *t = topPtr;
        topPtr = bottomPtr;
        bottomPtr = t;
    } else if (relief == TK_RELIEF_FLAT) {
        topPtr = bottomPtr = borderPtr->bgColorPtr;
    }
    Kez_Ps_XSetBackground(ps, bottomPtr);
    Kez_Ps_XFillRectangle(ps, x, y + height - borderWidth, width,
                          borderWidth);
    Kez_Ps_XFillRectangle(ps, x + width - borderWidth, y, borderWidth,
                          height);
    if (relief != TK_RELIEF_FLAT) {
        Kez_Ps_XSetBackground(ps, topPtr);
    }
    // The polygon has to come after the rectangles: it covers their ends at the top right and
    // bottom left corners, and its slanted sides leave the mitred joint between light and dark.
    Kez_Point2d points[7] = {
        {x, y + height},
        {x, y},
        {x + width, y},
        {x + width - borderWidth, y + borderWidth},
        {x + borderWidth, y + borderWidth},
        {x + borderWidth, y + height - borderWidth},
        {x, y + height},
    };
    Kez_Ps_XFillPolygon(ps, 7, points);
}

void Kez_Ps_Fill3DRectangle(Kez_Ps ps, Tk_3DBorder border, double x,
                            double y, int width, int height, int borderWidth,
                            int relief)
{
    TkBorder *borderPtr = (TkBorder *)border;
    Kez_Ps_XSetBackground(ps, borderPtr->bgColorPtr);
    Kez_Ps_XFillRectangle(ps, x, y, width, height);
    Kez_Ps_Draw3DRectangle(ps, border, x, y, width, height, borderWidth,
                           relief);
}

// Writes a bitmap as a hexadecimal string, asking the callback for each pixel, row by row from y =
// 0. The data pointer is only passed through to the callback.
void Kez_Ps_AppendBitmapBits(Kez_Ps ps, int width, int height,
                             int (*getBit)(void *data, int x, int y),
                             void *data)
{
    static const char digits[] = "0123456789ABCDEF";
    Put(ps, "\t<");
    int count = 0;
    for (int y = 0; y < height; y++) {
        unsigned int byte = 0;
        int bit = 0;
        for (int x = 0; x < width; x++) {
            if (getBit(data, x, y)) {
                // The leftmost pixel takes the highest bit, the order that PostScript expects in
                // one-bit image data.
                byte |= 0x80u >> bit;
            }
            if (++bit == 8) {
                char hex[2] = {digits[byte >> 4], digits[byte & 0xF]};
                Put(ps, hex, 2);
                byte = 0;
                bit = 0;
                if (++count > 29) {
                    Put(ps, "\n\t");
                    count = 0;
                }
            }
        }
        // Each row is padded to a whole byte. A row of 10 pixels with the first and last one set
        // gives 80 and 40.
        if (bit != 0) {
            char hex[2] = {digits[byte >> 4], digits[byte & 0xF]};
            Put(ps, hex, 2);
            count++;
        }
    }
    Put(ps, ">\n");
}

void Kez_Ps_XSetBitmapData(Kez_Ps ps, Display *display, Pixmap bitmap,
                           int width, int height)
{
    XImage *imagePtr = XGetImage(display, bitmap, 0, 0, (unsigned)width,
                                 (unsigned)height, 1, XYPixmap);
    // An empty string keeps the surrounding PostScript well formed, since the callers have already
    // written the text that comes before the data.
    if (imagePtr == nullptr) {
        Put(ps, "\t<>\n");
        return;
    }
    Kez_Ps_AppendBitmapBits(
        ps, width, height,
        [](void *data, int x, int y) {
            return (int)(XGetPixel((XImage *)data, x, y) != 0);
        },
        imagePtr);
    XDestroyImage(imagePtr);
}

// Fills the current path with a stipple, so the path must be set up first. The gsave and grestore
// pair keeps the clip from affecting later drawing. StippleFill is not a PostScript operator and
// has to be defined earlier in the output.
void Kez_Ps_XSetStipple(Kez_Ps ps, Display *display, Pixmap bitmap)
{
    int width, height;
    Tk_SizeOfBitmap(display, bitmap, &width, &height);
    Kez_Ps_Format(ps, "gsave\n  clip\n  %d %d\n", width, height);
    Kez_Ps_XSetBitmapData(ps, display, bitmap, width, height);
    Put(ps, "  StippleFill\ngrestore\n");
}

void Kez_Ps_DrawBitmap(Kez_Ps ps, Display *display, Pixmap bitmap,
                       double xScale, double yScale)
{
    int width, height;
    Tk_SizeOfBitmap(display, bitmap, &width, &height);
    double sw = width * xScale;
    double sh = height * yScale;
    Put(ps, "  gsave\n");
    // Centres the bitmap on the current origin. A 20 by 10 bitmap at scale 1 is moved by -10 and
    // 5, then scaled by 20 and -10, so it spans -10 to 10 and 5 to -5.
    Kez_Ps_Format(ps, "    %g %g translate\n", -0.5 * sw, 0.5 * sh);
    Kez_Ps_Format(ps, "    %g %g scale\n", sw, -sh);
    // The "true" makes imagemask paint the set bits in the current colour and leave the others
    // transparent.
    Kez_Ps_Format(ps, "    %d %d true [%d 0 0 %d 0 %d] {", width, height,
                  width, -height, height);
    Kez_Ps_XSetBitmapData(ps, display, bitmap, width, height);
    Put(ps, "    } imagemask\n  grestore\n");
}

// The font line: from the font map when it names the font, else the
// font's own PostScript name when its family has one, else a default.
void Kez_Ps_XSetFont(Kez_Ps ps, Kez_Font font)
{
    Kez_PageSetup *setupPtr = ps->setupPtr;
    const char *fontName = font->fontClass->name(font);
    if (setupPtr->fontVarName != nullptr) {
        Tcl_Obj *valueObj =
            Tcl_GetVar2Ex(ps->interp, setupPtr->fontVarName, fontName, 0);
        if (valueObj != nullptr) {
            Tcl_Obj **objv;
            int objc, size;
            // An entry is a list of font name and integer size: {Times-Roman 14} writes "14
            // /Times-Roman SetFont". Once the array has an entry for the font, the choices below
            // are not tried.
            if (Tcl_ListObjGetElements(ps->interp, valueObj, &objc, &objv) ==
                    TCL_OK &&
                objc == 2 &&
                Tcl_GetIntFromObj(ps->interp, objv[1], &size) == TCL_OK) {
                Kez_Ps_Format(ps, "%g /", (double)size);
                Kez_Ps_AppendEscapedName(ps, Tcl_GetString(objv[0]));
                Put(ps, " SetFont\n");
            }
            return;
        }
    }
    if (Kez_Afm_GetPostscriptFamily(font->fontClass->family(font)) !=
        nullptr) {
        Tcl_DString name;
        Tcl_DStringInit(&name);
        int size = font->fontClass->postscriptName(font, &name);
        Kez_Ps_Format(ps, "%g /", (double)size);
        Kez_Ps_AppendEscapedName(ps, Tcl_DStringValue(&name));
        Put(ps, " SetFont\n");
        Tcl_DStringFree(&name);
        return;
    }
    Put(ps, "12.0 /Helvetica-Bold SetFont\n");
}

// Each fragment is a string of Latin-1 bytes: characters beyond Latin-1
// print as "?" rather than as an unrelated character.
void Kez_Ps_DrawText(Kez_Ps ps, const char *string, Kez_TextStyle *stylePtr,
                     double x, double y)
{
    if (string == nullptr || *string == '\0') {
        return;
    }
    Kez_TextLayout *layoutPtr = Kez_Ts_CreateLayout(string, -1, stylePtr);
    double angle = fmod((double)stylePtr->angle, 360.0);
    // An infinite or undefined angle comes out of fmod as NaN; zero then keeps the bounding box
    // computation on a usable number.
    if (!std::isfinite(angle)) {
        angle = 0.0;
    }
    double rw, rh;
    Kez_GetBoundingBox(layoutPtr->width, layoutPtr->height, (float)angle, &rw,
                       &rh, nullptr);
    Kez_Point2d t = Kez_AnchorPoint(x, y, rw, rh, (Tk_Anchor)stylePtr->anchor);
    // The position handed over is the anchored point plus half of the rotated box's size in each
    // direction.
    Kez_Ps_Format(ps, "%d %d %g %g %g BeginText\n", layoutPtr->width,
                  layoutPtr->height, (double)stylePtr->angle, t.x + rw / 2.0,
                  t.y + rh / 2.0);
    Kez_Ps_XSetFont(ps, stylePtr->font);
    if (stylePtr->color != nullptr) {
        Kez_Ps_XSetForeground(ps, stylePtr->color);
    }
    for (int i = 0; i < layoutPtr->numFragments; i++) {
        Kez_TextFragment *fp = layoutPtr->fragments + i;
        if (fp->count < 1) {
            continue;
        }
        Put(ps, "(");
        const char *p = fp->text;
        const char *end = fp->text + fp->count;
        while (p < end) {
            // Characters are decoded one at a time because the string holds one byte per character
            // while the layout text is UTF-8.
            Tcl_UniChar ch = 0;
            p += Tcl_UtfToUniChar(p, &ch);
            char c = (ch > 0xFF) ? '?' : (char)ch;
            // The length must be given, as c is a single byte without a terminator and may itself
            // be NUL.
            Kez_Ps_AppendEscaped(ps, &c, 1);
        }
        Kez_Ps_Format(ps, ") %d %d %d DrawAdjText\n", fp->width, fp->x,
                      fp->y);
    }
    Put(ps, "EndText\n");
    Kez_FreeTextLayout(layoutPtr);
}

// Places the picture with its size in points equal to its size in pixels. Colour output above
// level 1 uses an image dictionary with ASCII85 data; level 1 and greyscale jobs use the older
// operand form with hexadecimal data.
void Kez_Ps_DrawPicture(Kez_Ps ps, Kez_Picture picture, double x, double y)
{
    int w = picture->width;
    int h = picture->height;
    Kez_PageSetup *setupPtr = ps->setupPtr;
    bool grey = (setupPtr->flags & KEZ_PS_GREYSCALE) != 0;
    Kez_Ps_Format(ps,
                  "gsave\n/DeviceRGB setcolorspace\n%g %g translate\n"
                  "%d %d scale\n",
                  x, y, w, h);
    if (!grey && setupPtr->level != 1) {
        // The image data must follow "image" directly, because the filter reads on from the
        // current file until the "~>" mark. The matrix with the negative height puts the first row
        // at the top.
        Kez_Ps_Format(ps,
                      "<<\n/ImageType 1\n/Width %d\n/Height %d\n"
                      "/BitsPerComponent 8\n/Decode [0 1 0 1 0 1]\n"
                      "/ImageMatrix [%d 0 0 %d 0 %d]\n/Interpolate true\n"
                      "/DataSource  currentfile /ASCII85Decode filter\n"
                      ">>\nimage\n",
                      w, h, w, -h, h);
        Kez_DBuffer data = Kez_PictureToDBuffer(picture, 3);
        AppendAscii85(ps, Kez_DBuffer_Bytes(data), Kez_DBuffer_Length(data));
        Kez_DBuffer_Destroy(data);
    } else {
        // The string holds one row of samples per read: 100 pixels need 100 bytes in grey and 300
        // in colour. The newlines that AppendHex adds do no harm, since readhexstring skips
        // characters that aren't hex digits.
        Kez_Ps_Format(ps,
                      "/picstr %d string def\n%d %d 8\n[%d 0 0 %d 0 %d]\n"
                      "{\n  currentfile picstr readhexstring pop\n}\n",
                      grey ? w : 3 * w, w, h, w, -h, h);
        Kez_DBuffer data;
        if (grey) {
            Put(ps, "image\n");
            Kez_Picture greyPicture = Kez_GreyscalePicture(picture);
            data = Kez_PictureToDBuffer(greyPicture, 1);
            // The grey copy belongs to this function and is released once its samples are in the
            // data buffer.
            Kez_FreePicture(greyPicture);
        } else {
            Put(ps, "false 3 colorimage\n");
            data = Kez_PictureToDBuffer(picture, 3);
        }
        AppendHex(ps, Kez_DBuffer_Bytes(data), Kez_DBuffer_Length(data));
        Kez_DBuffer_Destroy(data);
    }
    Put(ps, "\ngrestore\n\n");
}


// What stands on the page for a picture that could not be had: a comment
// saying why and a grey box of its size.
static void PutMissingPicture(Kez_Ps ps, const std::string &why, double x,
                              double y, int width, int height)
{
    Kez_Ps_Append(ps, "% ");
    // The reason may hold a window path or other outside text, so it goes through the function
    // that keeps it on one comment line.
    Kez_Ps_AppendComment(ps, why.c_str());
    Kez_Ps_Append(ps, "\n0.5 0.5 0.5 setrgbcolor\n");
    Kez_Ps_XFillRectangle(ps, x, y, width, height);
}

// A photo of a size a script chose: when memory for its copy runs out the
// page shows a grey box instead.
void Kez_Ps_DrawPhoto(Kez_Ps ps, Tk_PhotoHandle photo, double x, double y)
{
    Kez_Picture picture;
    bool failed;
    {
        // The scope covers the copy alone, and the failure has to be read before mayFail is
        // destroyed at the closing brace.
        KezPictMayFail mayFail;
        picture = Kez_PhotoToPicture(photo);
        failed = mayFail.Failed();
    }
    if (picture == nullptr) {
        // A null picture without a recorded failure draws nothing; only a failed copy leaves the
        // grey box.
        if (failed) {
            Tk_PhotoImageBlock block;
            Tk_PhotoGetImage(photo, &block);
            PutMissingPicture(ps,
                              "Not enough memory for a " +
                                  std::to_string(block.width) + " x " +
                                  std::to_string(block.height) + " photo",
                              x, y, block.width, block.height);
        }
        return;
    }
    Kez_Ps_DrawPicture(ps, picture, x, y);
    Kez_FreePicture(picture);
}

void Kez_Ps_XDrawWindow(Kez_Ps ps, Tk_Window tkwin, double x, double y)
{
    Kez_Picture picture = nullptr;
    // A Tk window has no X window until it is created. The picture then stays null, and the page
    // gets the grey box, just as when the grab fails.
    if (Tk_WindowId(tkwin) != None) {
        // A window may be as large as a script made it.
        picture = Kez_SnapDrawable(nullptr, tkwin, nullptr, Tk_WindowId(tkwin),
                                   0, 0, Tk_Width(tkwin), Tk_Height(tkwin),
                                   1.0f, nullptr);
    }
    if (picture == nullptr) {
        PutMissingPicture(ps,
                          std::string("Can't grab window \"") +
                              Tk_PathName(tkwin) + "\"",
                          x, y, Tk_Width(tkwin), Tk_Height(tkwin));
        return;
    }
    Kez_Ps_DrawPicture(ps, picture, x, y);
    Kez_FreePicture(picture);
}

} // extern "C"
