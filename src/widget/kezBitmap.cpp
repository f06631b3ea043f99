// kezBitmap.cpp --
//
// The bitmap command: named Tk bitmaps defined from XBM source or from
// dimensions and hexadecimal data, optionally rotated and scaled, and
// reports of any Tk bitmap's size, data and existence.  Also the
// toolkit's two built-in logo bitmaps.

#include "kez.h"
#include "kezBitmap.h"
#include "kezConfig.h"
#include "kezOp.h"
#include "kezPictImage.h"
#include "kezText.h"

#include <tk.h>
#include <X11/Xutil.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Key under which the interpreter's BitmapInterpData is stored and looked up, so a second call of
// the init procedure finds the first call's data instead of building it again.
const char kAssocKey[] = "KEZ Bitmap Data";

// Per interpreter: the data blocks handed to Tk, which keeps using them
// for as long as the thread lives.
struct BitmapInterpData {
    // Bitmap name to its bit block, with string keys. DefineBitmap adds an entry after Tk has
    // accepted the block; deleting the table drops the entries but not the blocks they point to.
    Tcl_HashTable bitmapTable;
    // Receives Tk's message when DefineBitmap fails, so DefineBitmap needs no interpreter argument
    // of its own.
    Tcl_Interp *interp;
    // Main window of the interpreter; bitmap lookups, option parsing and text rendering are all
    // done relative to it.
    Tk_Window tkMain;
    // Display of tkMain, kept for the Xlib and Tk calls that want a display rather than a window.
    Display *display;
};

// Option record of "define". DefineOp presets it to no rotation and scale 1 before the options are
// parsed.
struct BitmapInfo {
    // Degrees, counterclockwise on screen. Values outside 0 to 360 are accepted here and reduced
    // in TransformAndDefine.
    float angle;
    // Factor applied to both width and height; zero, negative and non-finite values are refused in
    // TransformAndDefine, not by the option parser.
    float scale;
};

// Each entry ties a flag to a field by its offset in BitmapInfo, so the field types must stay in
// step with the option types. The defaults "0.0" and "1.0" agree with the values DefineOp puts in
// the record beforehand.
Kez_ConfigSpec defineConfigSpecs[] = {
    {KEZ_OPT_FLOAT, "-rotate", nullptr, nullptr, "0.0",
     offsetof(BitmapInfo, angle), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_FLOAT, "-scale", nullptr, nullptr, "1.0",
     offsetof(BitmapInfo, scale), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Option record of "compose": the text style for drawing plus the same angle and scale that
// "define" takes.
struct ComposeInfo {
    float angle;
    float scale;
    // Filled in by the -font option and given back through Kez_FreeOptions, which ComposeOp calls
    // on both the failing and the normal path.
    Kez_Font font;
    // Held as an int for the option parser and cast to Tk_Justify when the text style is set up.
    int justify;
    Kez_Pad padX, padY;
};

// Offsets here refer to ComposeInfo, so this table must only be used with that record, both for
// parsing and for Kez_FreeOptions.
Kez_ConfigSpec composeConfigSpecs[] = {
    {KEZ_OPT_FONT, "-font", nullptr, nullptr, "{Sans Serif} 10",
     offsetof(ComposeInfo, font), 0, nullptr},
    {KEZ_OPT_JUSTIFY, "-justify", nullptr, nullptr, "center",
     offsetof(ComposeInfo, justify), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_PAD, "-padx", nullptr, nullptr, "4", offsetof(ComposeInfo, padX),
     KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_PAD, "-pady", nullptr, nullptr, "4", offsetof(ComposeInfo, padY),
     KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_FLOAT, "-rotate", nullptr, nullptr, "0.0",
     offsetof(ComposeInfo, angle), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_FLOAT, "-scale", nullptr, nullptr, "1.0",
     offsetof(ComposeInfo, scale), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Rows are padded to whole bytes, as in XBM data: a width of 10 gives (10 + 7) / 8 = 2 bytes, with
// 6 bits unused at the end of the row.
inline int BytesPerRow(int width) { return (width + 7) / 8; }

// The lowest bit of a byte is the leftmost pixel. For x = 10 the pixel is bit 2 of the row's byte
// 1. Nothing is range checked, so the caller must keep x and y inside the bitmap.
inline bool GetBit(const unsigned char *bits, int width, int x, int y)
{
    return (bits[(size_t)y * (size_t)BytesPerRow(width) + (size_t)(x / 8)] >>
            (x % 8)) & 1;
}

// Counterpart of GetBit with the same bit order. It can only turn bits on, so the block has to
// start out zeroed, which is why the blocks filled through it come from a calloc call.
inline void SetBit(unsigned char *bits, int width, int x, int y)
{
    bits[(size_t)y * (size_t)BytesPerRow(width) + (size_t)(x / 8)] |=
        (unsigned char)(1u << (x % 8));
}

// A -rotate or -scale value as a message shows it (as Tcl prints a
// double, to float precision).
std::string FloatText(float value)
{
    // Infinities and NaN are spelled out here because printf's own spelling of them differs from
    // Tcl's.
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Inf" : "Inf";
    }
    char buf[32];
    // Six significant digits hide the noise of widening a float: 0.1f prints as 0.1 and not as
    // 0.10000000149.
    snprintf(buf, sizeof(buf), "%g", (double)value);
    return buf;
}

// Returns TCL_ERROR so that a command procedure can return the call directly; RotateScale, which
// returns a pointer, ignores the value.
int BadScale(Tcl_Interp *interp, float scale, const char *why)
{
    // The temporary string lives until the end of the full expression, so its c_str() is still
    // valid while the message is formatted.
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad scale \"%s\": %s",
                                           FloatText(scale).c_str(), why));
    return TCL_ERROR;
}

// Rotates and scales bit data; NULL (message in INTERP) when the result
// can't be held.
unsigned char *RotateScale(Tcl_Interp *interp, const unsigned char *src,
                           int w, int h, float angle, float scale,
                           int *newWidthPtr, int *newHeightPtr)
{
    // Size of the upright box that encloses the rotated source, before scaling. The source offsets
    // below are measured in this box.
    double rw, rh;
    Kez_GetBoundingBox(w, h, angle, &rw, &rh, nullptr);
    // Adding 0.5 makes the later cast to int round to nearest: a box 3 wide at scale 0.5 gives 1.5
    // + 0.5 = 2 pixels.
    double nw = rw * scale + 0.5;
    double nh = rh * scale + 0.5;
    // Written as a negated "large enough" test so that a NaN, which fails every comparison, is
    // refused as well. The next check has the same form.
    if (!(nw >= 1.0 && nh >= 1.0)) {
        BadScale(interp, scale, "the bitmap would be less than one pixel");
        return nullptr;
    }
    // Must come before the casts to int, since converting a double that doesn't fit is undefined.
    // 32767 is also the limit the parsers put on given dimensions.
    if (!(nw < 32768.0 && nh < 32768.0)) {
        BadScale(interp, scale, "the bitmap would be more than 32767 pixels "
                                "wide or high");
        return nullptr;
    }
    int newWidth = (int)nw;
    int newHeight = (int)nh;
    unsigned char *dst = (unsigned char *)Kez_Calloc(
        (size_t)newHeight * (size_t)BytesPerRow(newWidth), 1);
    if (dst == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("can't allocate bitmap data array",
                                          -1));
        return nullptr;
    }
    double W = rw, H = rh;
    double rad = angle * M_PI / 180.0;
    double c = cos(rad), d = sin(rad);
    // Works backwards: for each pixel of the result it finds the source pixel that lands there.
    // Going forwards from the source would leave holes when enlarging or turning by odd angles.
    for (int y = 0; y < newHeight; y++) {
        for (int x = 0; x < newWidth; x++) {
            // Undoes the scale, giving a position in the unscaled box. At scale 2 the result
            // columns 0 and 1 give u = 0 and 0.5, both of which truncate to source column 0.
            double u = x / scale, v = y / scale;
            int sx, sy;
            // The four right angles are handled without sine and cosine, so rounding error can't
            // shift or drop a row. The exact comparisons rely on the caller having reduced the
            // angle to the range from 0 to 360.
            if (angle == 0.0f) {
                sx = (int)u;
                sy = (int)v;
            } else if (angle == 90.0f) {
                // For a 10 x 4 source turned by 90 the box is 4 x 10, so result pixel (0, 0) takes
                // sx = 10 - 0 - 1 = 9 and sy = 0: the top right corner moves to the top left.
                sx = (int)(H - v) - 1;
                sy = (int)u;
            } else if (angle == 180.0f) {
                sx = (int)(W - u) - 1;
                sy = (int)(H - v) - 1;
            } else if (angle == 270.0f) {
                sx = (int)v;
                sy = (int)(W - u) - 1;
            } else {
                // Takes the position relative to the centre of the box, rotates it back and adds
                // the centre of the source, since both centres coincide.
                double p = u - W / 2.0, q = v - H / 2.0;
                // floor and not a cast: a cast would turn -0.3 into 0 and smear the edge pixels
                // outwards, while floor gives -1, which the range test below rejects.
                sx = (int)floor(p * c - q * d + w / 2.0);
                sy = (int)floor(p * d + q * c + h / 2.0);
            }
            // Corners of the box that the turned source doesn't cover map outside it and keep the
            // zero from calloc. The range test must come first because GetBit has none.
            if (sx >= 0 && sx < w && sy >= 0 && sy < h &&
                GetBit(src, w, sx, sy)) {
                SetBit(dst, newWidth, x, y);
            }
        }
    }
    *newWidthPtr = newWidth;
    *newHeightPtr = newHeight;
    // The block now belongs to the caller; the source block is left alone and has to be freed
    // separately.
    return dst;
}

// Reads a Tk bitmap's bits in XBM order; the byte count, 0 on failure.
size_t GetBitmapData(Display *display, Pixmap bitmap, int width, int height,
                     unsigned char **bitsPtr)
{
    // Plane mask 1 asks for the single bit plane of a bitmap, so XGetPixel below yields 0 or 1.
    XImage *imagePtr = XGetImage(display, bitmap, 0, 0, (unsigned)width,
                                 (unsigned)height, 1, XYPixmap);
    if (imagePtr == nullptr) {
        // *bitsPtr isn't written on this path, so callers set their pointer to nullptr before the
        // call.
        return 0;
    }
    size_t n = (size_t)height * (size_t)BytesPerRow(width);
    unsigned char *bits = (unsigned char *)Kez_AssertCalloc(n ? n : 1, 1);
    // Copies pixel by pixel through XGetPixel, because the bit order, byte order and row padding
    // of an XImage depend on the server and needn't match XBM order.
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            if (XGetPixel(imagePtr, x, y)) {
                SetBit(bits, width, x, y);
            }
        }
    }
    XDestroyImage(imagePtr);
    *bitsPtr = bits;
    // The caller owns the block and releases it with Kez_Free.
    return n;
}

// Parses one hexadecimal value of at most 16 bits.
bool GetHex(Tcl_Interp *interp, const char *s, unsigned *valuePtr)
{
    // Kept so that the message shows the value as written, including a 0x prefix.
    const char *start = s;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
    }
    unsigned value = 0;
    const char *digits = s;
    for (; *s != '\0'; s++) {
        // Checking the size before each step keeps the arithmetic from wrapping: at most 0xFFFF is
        // multiplied by 16, giving no more than 0xFFFFF. Leading zeros don't count against the
        // limit.
        if (!isxdigit((unsigned char)*s) || value > 0xFFFF) {
            break;
        }
        value = value * 16 +
                (unsigned)(isdigit((unsigned char)*s)
                               ? *s - '0'
                               : tolower((unsigned char)*s) - 'a' + 10);
    }
    // Three failures meet here: a stray character stopped the loop, there was no digit at all (as
    // in "0x"), or the last digit pushed the value past 16 bits, as in "12345".
    if (*s != '\0' || s == digits || value > 0xFFFF) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("expecting hex value: got \"%s\"",
                                               start));
        return false;
    }
    *valuePtr = value;
    return true;
}

// Turns the hexadecimal values of TEXT into bit data of WIDTH x HEIGHT.
unsigned char *ParseHexData(Tcl_Interp *interp, const std::string &text,
                            int width, int height)
{
    // The text is split by Tcl's list rules, so any run of blanks or newlines separates values.
    // The element array belongs to this object, which is why the reference is held until the loop
    // is done.
    Tcl_Obj *listObj = Tcl_NewStringObj(text.c_str(), (int)text.size());
    Tcl_IncrRefCount(listObj);
    Tcl_Obj **objv;
    int objc;
    unsigned char *bits = nullptr;
    if (Tcl_ListObjGetElements(interp, listObj, &objc, &objv) != TCL_OK) {
        Tcl_DecrRefCount(listObj);
        return nullptr;
    }
    int bpr = BytesPerRow(width);
    size_t numBytes = (size_t)height * (size_t)bpr;
    // Words are counted per row: a width of 20 needs (20 + 15) / 16 = 2 words.
    size_t wordsPerRow = (size_t)(width + 15) / 16;
    // The count alone decides how values are read. For 20 x 2 there are 3 bytes a row, so 6 values
    // are bytes and 4 are words. Up to width 8 a row is one byte and also one word; the byte
    // reading then wins, and values above 0xFF are refused.
    bool bytes = ((size_t)objc == numBytes);
    bool words = !bytes && objc > 0 && ((size_t)objc == numBytes / 2 ||
                            (size_t)objc == (size_t)height * wordsPerRow);
    // Also catches empty data, since both dimensions are at least 1 and so zero values never
    // match.
    if (!bytes && !words) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "bitmap has wrong # of data values", -1));
        Tcl_DecrRefCount(listObj);
        return nullptr;
    }
    bits = (unsigned char *)Kez_Calloc(numBytes ? numBytes : 1, 1);
    if (bits == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "can't allocate memory for bitmap", -1));
        Tcl_DecrRefCount(listObj);
        return nullptr;
    }
    size_t out = 0;
    int column = 0;  // Byte within the current row.
    // True when a row has an odd number of bytes, so the high byte of its last word is padding.
    // Width 20: 20 % 16 = 4, 3 bytes a row; width 28: 28 % 16 = 12, 4 bytes a row, no padding.
    bool oddRow = (width % 16) >= 1 && (width % 16) <= 8;
    for (int i = 0; i < objc; i++) {
        unsigned value;
        if (!GetHex(interp, Tcl_GetString(objv[i]), &value)) {
            Kez_Free(bits);
            Tcl_DecrRefCount(listObj);
            return nullptr;
        }
        if (bytes) {
            // GetHex lets 16 bits through, so the byte form needs its own limit; a plain cast
            // would silently drop the high bits.
            if (value > 0xFF) {
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("expecting hex value: got \"%s\"",
                                               Tcl_GetString(objv[i])));
                Kez_Free(bits);
                Tcl_DecrRefCount(listObj);
                return nullptr;
            }
            bits[out++] = (unsigned char)value;
            continue;
        }
        // A word gives its low byte, then its high byte unless that would
        // run past the row.
        if (out < numBytes) {
            bits[out++] = (unsigned char)(value & 0xFF);
        }
        column++;
        bool rowDone = (column == bpr);
        // With width 20 the first word fills bytes 0 and 1, the second fills byte 2 and reaches
        // the row end, so its high byte is skipped and the next word starts a new row. The test on
        // out keeps writes within the block.
        if (!(rowDone && oddRow) && out < numBytes) {
            bits[out++] = (unsigned char)(value >> 8);
            column++;
        }
        if (column >= bpr) {
            column = 0;
        }
    }
    Tcl_DecrRefCount(listObj);
    return bits;
}

// Accepts 1 to 32767. The null interpreter keeps Tcl's own integer message out, so a non-number
// and an out-of-range number give the same error.
bool GetDimension(Tcl_Interp *interp, Tcl_Obj *objPtr, int *valuePtr)
{
    if (Tcl_GetIntFromObj(nullptr, objPtr, valuePtr) != TCL_OK ||
        *valuePtr < 1 || *valuePtr > 32767) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("bad bitmap dimensions", -1));
        return false;
    }
    return true;
}

// XBM source text: the dimensions and the hexadecimal part.
bool ParseXbm(Tcl_Interp *interp, const char *text, int *widthPtr,
              int *heightPtr, std::string *hexPtr)
{
    // The sizes as written, for the message: a value past int is never
    // wrapped into range.
    std::string widthText = "0", heightText = "0";
    // Zero stands for "not given": a source without a _width or _height define fails the dimension
    // check at the end.
    long long width = 0, height = 0;
    const char *p = text;
    bool haveData = false;
    // Goes line by line until the data line. Before that only blank lines and #define lines are
    // accepted; anything else, a C comment included, ends in the unknown format error.
    while (*p != '\0' && !haveData) {
        const char *end = strchr(p, '\n');
        std::string line = end ? std::string(p, (size_t)(end - p))
                               : std::string(p);
        p = end ? end + 1 : p + strlen(p);
        size_t i = 0;
        while (i < line.size() && line[i] == ' ') {
            i++;
        }
        if (i == line.size() ||
            line.find_first_not_of(" \t\r", i) == std::string::npos) {
            continue;
        }
        if (line[i] == '#') {
            size_t j = i + 1;
            while (j < line.size() && line[j] == ' ') {
                j++;
            }
            if (line.compare(j, 6, "define") == 0 && j + 6 < line.size() &&
                line[j + 6] == ' ') {
                // The field widths in the sscanf format are one less than these sizes, leaving
                // room for the terminating null.
                char name[256], number[64];
                long long value = 0;
                // Starts equal to number, so a define with fewer than two words and one whose
                // value has no leading digits are both recognised by numEnd not having moved.
                char *numEnd = number;
                if (sscanf(line.c_str() + j + 6, " %255s %63s", name,
                           number) == 2) {
                    errno = 0;
                    value = strtoll(number, &numEnd, 10);
                    if (errno == ERANGE) {
                        // Overflow in either direction becomes a huge positive value, which the
                        // dimension check then refuses.
                        value = LLONG_MAX;
                    }
                }
                // Applies to each define, not just the sizes: a hot spot without a number is an
                // error too.
                if (numEnd == number) {
                    Tcl_SetObjResult(interp,
                                     Tcl_NewStringObj("what's the error?", -1));
                    return false;
                }
                std::string written(number, (size_t)(numEnd - number));
                std::string n = name;
                // Only the end of the name counts, so "logo_width" and "my_logo_width" both set
                // the width. If a size is defined twice, the later one holds.
                auto ends = [&](const char *suffix) {
                    size_t k = strlen(suffix);
                    return n.size() >= k && n.compare(n.size() - k, k, suffix) == 0;
                };
                if (ends("_width")) {
                    width = value;
                    widthText = written;
                } else if (ends("_height")) {
                    height = value;
                    heightText = written;
                }
                // Hot spots and other defines are not kept.
                continue;
            }
        }
        // The data line: " *static +.*char +".
        size_t s = line.find("static", i);
        size_t c = (s == i) ? line.find("char", s + 6) : std::string::npos;
        bool ok = s == i && s + 6 < line.size() && line[s + 6] == ' ' &&
                  c != std::string::npos && c + 4 < line.size() &&
                  line[c + 4] == ' ';
        if (!ok) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("unknown bitmap format \"%s\": "
                                           "obsolete X10 bitmap file?",
                                           line.c_str()));
            return false;
        }
        // Keeps what follows the brace on this line and appends all remaining source text, so data
        // may begin on the same line or on the next.
        size_t brace = line.find('{');
        *hexPtr = (brace == std::string::npos) ? std::string()
                                               : line.substr(brace + 1);
        *hexPtr += '\n';
        *hexPtr += p;
        haveData = true;
    }
    // Made on the long long values, before they are narrowed to int. The message uses the texts as
    // written, with 0 for a missing size.
    if (width < 1 || height < 1 || width > 32767 || height > 32767) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("invalid bitmap dimensions \"%s x %s\"",
                                       widthText.c_str(), heightText.c_str()));
        return false;
    }
    // Turns C initializer punctuation into blanks so that the rest reads as a Tcl list: "0x1c,
    // 0x22};" leaves the two values 0x1c and 0x22.
    for (char &ch : *hexPtr) {
        if (ch == ',' || ch == ';' || ch == '}') {
            ch = ' ';
        }
    }
    *widthPtr = (int)width;
    *heightPtr = (int)height;
    return true;
}

// The list form {{width height} data} or {width height data}.
bool ParseList(Tcl_Interp *interp, Tcl_Obj *dataObj, int *widthPtr,
               int *heightPtr, std::string *hexPtr)
{
    Tcl_Obj **objv;
    int objc;
    if (Tcl_ListObjGetElements(interp, dataObj, &objc, &objv) != TCL_OK) {
        return false;
    }
    Tcl_Obj *wObj, *hObj, *hexObj;
    // Two elements mean the sizes are grouped in a sublist; three mean they stand on their own,
    // which is also the form the "data" operation returns.
    if (objc == 2) {
        Tcl_Obj **dims;
        int numDims;
        if (Tcl_ListObjGetElements(interp, objv[0], &numDims, &dims) !=
            TCL_OK) {
            return false;
        }
        if (numDims != 2) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("wrong # of bitmap dimensions: "
                                              "should be \"width height\"",
                                              -1));
            return false;
        }
        wObj = dims[0];
        hObj = dims[1];
        hexObj = objv[1];
    } else if (objc == 3) {
        wObj = objv[0];
        hObj = objv[1];
        hexObj = objv[2];
    } else {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("wrong # of bitmap data components: "
                                          "should be \"dimensions sourceData\"",
                                          -1));
        return false;
    }
    if (!GetDimension(interp, wObj, widthPtr) ||
        !GetDimension(interp, hObj, heightPtr)) {
        return false;
    }
    *hexPtr = Tcl_GetString(hexObj);
    // Lets values be separated by commas as in C source; other punctuation stays and is reported
    // later as a bad value.
    for (char &ch : *hexPtr) {
        if (ch == ',') {
            ch = ' ';
        }
    }
    return true;
}

// Hands BITS to Tk under NAME and records them; frees them on failure.
int DefineBitmap(BitmapInterpData *dataPtr, const char *name,
                 unsigned char *bits, int width, int height)
{
    // Tk keeps the pointer instead of copying the bits, so after success the block must not be
    // freed or changed. Tk refuses a name that is already defined, which is why the callers test
    // for it first.
    if (Tk_DefineBitmap(dataPtr->interp, Tk_GetUid(name), (const char *)bits,
                        width, height) != TCL_OK) {
        Kez_Free(bits);
        return TCL_ERROR;
    }
    int isNew;
    Tcl_HashEntry *h =
        Tcl_CreateHashEntry(&dataPtr->bitmapTable, name, &isNew);
    Tcl_SetHashValue(h, bits);
    return TCL_OK;
}

// Asks Tk rather than bitmapTable, so Tk's predefined names such as gray50 and bitmaps defined by
// other interpreters of the thread count as well.
bool BitmapExists(Tk_Window tkMain, const char *name)
{
    // The null interpreter suppresses the error message, since an unknown name is an ordinary
    // answer here.
    Pixmap bitmap = Tk_GetBitmap(nullptr, tkMain, Tk_GetUid(name));
    if (bitmap == None) {
        return false;
    }
    // Tk_GetBitmap took a reference; without this release each query would keep the bitmap alive.
    Tk_FreeBitmap(Tk_Display(tkMain), bitmap);
    return true;
}

int TransformAndDefine(BitmapInterpData *dataPtr, Tcl_Interp *interp,
                       const char *name, unsigned char *bits, int width,
                       int height, float rotate, float scale);

int DefineOp(ClientData clientData, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    BitmapInterpData *dataPtr = (BitmapInterpData *)clientData;
    const char *name = Tcl_GetString(objv[2]);
    // An existing name is left as it is and reported as success, before the options and data are
    // looked at. A script can therefore define the same bitmap repeatedly, but can't change it
    // this way.
    if (BitmapExists(dataPtr->tkMain, name)) {
        return TCL_OK;
    }
    BitmapInfo info = {0.0f, 1.0f};
    // Options start after the name and the data, hence the 4. They are parsed before the data so
    // that a bad option leaves no bit block to free.
    if (Kez_ConfigureWidgetFromObj(interp, dataPtr->tkMain, defineConfigSpecs,
                                   objc - 4, objv + 4, (char *)&info,
                                   0) != TCL_OK) {
        return TCL_ERROR;
    }
    int width, height;
    unsigned char *bits =
        Kez_Bitmap_ParseData(interp, objv[3], &width, &height);
    if (bits == nullptr) {
        return TCL_ERROR;
    }
    return TransformAndDefine(dataPtr, interp, name, bits, width, height,
                              info.angle, info.scale);
}

// Rotates and scales BITS as asked and defines them under NAME; BITS are
// taken over.
int TransformAndDefine(BitmapInterpData *dataPtr, Tcl_Interp *interp,
                       const char *name, unsigned char *bits, int width,
                       int height, float rotate, float scale)
{
    BitmapInfo info = {rotate, scale};
    // Brings any angle within one turn: 450 becomes 90 and 360 becomes 0. An infinite angle yields
    // NaN here, so the single test below catches infinity and NaN alike.
    double angle = fmod((double)info.angle, 360.0);
    if (!std::isfinite(angle)) {
        Kez_Free(bits);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                                     "bad angle \"%s\": must be a finite number",
                                     FloatText(info.angle).c_str()));
        return TCL_ERROR;
    }
    if (!std::isfinite(info.scale) || info.scale <= 0.0f) {
        Kez_Free(bits);
        return BadScale(interp, info.scale, "must be a positive number");
    }
    // fmod keeps the sign of its argument, so -90 is still -90 at this point and becomes 270,
    // which RotateScale handles as an exact right angle.
    if (angle < 0.0) {
        angle += 360.0;
    }
    // With no turn and scale 1 the parsed block goes to Tk unchanged, without a copy.
    if (angle != 0.0 || info.scale != 1.0f) {
        int newWidth, newHeight;
        unsigned char *rotated =
            RotateScale(interp, bits, width, height, (float)angle, info.scale,
                        &newWidth, &newHeight);
        // The source block is finished with whether or not the transformation worked, so it is
        // freed before the result is tested.
        Kez_Free(bits);
        if (rotated == nullptr) {
            return TCL_ERROR;
        }
        bits = rotated;
        width = newWidth;
        height = newHeight;
    }
    return DefineBitmap(dataPtr, name, bits, width, height);
}

// Renders text into a pixmap, reads the bits back from the server and then joins the path of
// "define" for rotation, scaling and registration. As there, an existing name returns success at
// once.
int ComposeOp(ClientData clientData, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    BitmapInterpData *dataPtr = (BitmapInterpData *)clientData;
    const char *name = Tcl_GetString(objv[2]);
    if (BitmapExists(dataPtr->tkMain, name)) {
        return TCL_OK;
    }
    ComposeInfo info;
    // Clearing the whole record first means that Kez_FreeOptions finds no stray font value if
    // parsing stops early.
    memset(&info, 0, sizeof(info));
    info.scale = 1.0f;
    info.justify = TK_JUSTIFY_CENTER;
    if (Kez_ConfigureWidgetFromObj(interp, dataPtr->tkMain, composeConfigSpecs,
                                   objc - 4, objv + 4, (char *)&info,
                                   0) != TCL_OK) {
        Kez_FreeOptions(composeConfigSpecs, (char *)&info, dataPtr->display,
                        0);
        return TCL_ERROR;
    }
    Kez_TextStyle style;
    memset(&style, 0, sizeof(style));
    Kez_Ts_SetDrawStyle(&style, info.font, nullptr, nullptr, 0.0f,
                        TK_ANCHOR_NW, (Tk_Justify)info.justify, 0);
    style.xPad = info.padX;
    style.yPad = info.padY;
    style.underline = -1;
    Kez_TextLayout *layoutPtr =
        Kez_Ts_CreateLayout(Tcl_GetString(objv[3]), -1, &style);
    int width = 0, height = 0;
    Pixmap bitmap = Kez_Ts_Bitmap(dataPtr->tkMain, layoutPtr, &style, &width,
                                  &height);
    // The style and layout use the font held in info, so the options are released only once the
    // pixmap has been drawn.
    Kez_FreeTextLayout(layoutPtr);
    Kez_FreeOptions(composeConfigSpecs, (char *)&info, dataPtr->display, 0);
    if (bitmap == None) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't create bitmap", -1));
        return TCL_ERROR;
    }
    unsigned char *bits = nullptr;
    size_t n = GetBitmapData(dataPtr->display, bitmap, width, height, &bits);
    // Freed before the result is checked, so the pixmap goes away on both paths; bits holds its
    // own copy.
    Tk_FreePixmap(dataPtr->display, bitmap);
    if (n == 0) {
        Kez_Free(bits);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't get bitmap data", -1));
        return TCL_ERROR;
    }
    return TransformAndDefine(dataPtr, interp, name, bits, width, height,
                              info.angle, info.scale);
}

// Allocates the named bitmap for the size and data operations.
int WithBitmap(BitmapInterpData *dataPtr, Tcl_Interp *interp, Tcl_Obj *nameObj,
               Pixmap *bitmapPtr, int *widthPtr, int *heightPtr)
{
    // On success the caller holds a reference to the bitmap and must give it back with
    // Tk_FreeBitmapFromObj on the same name object. On failure Tk has left the message in the
    // interpreter.
    Pixmap bitmap = Tk_AllocBitmapFromObj(interp, dataPtr->tkMain, nameObj);
    if (bitmap == None) {
        return TCL_ERROR;
    }
    Tk_SizeOfBitmap(dataPtr->display, bitmap, widthPtr, heightPtr);
    *bitmapPtr = bitmap;
    return TCL_OK;
}

// Shared by WidthOp and HeightOp; the flag picks which of the two sizes is returned.
int SizeOp(ClientData clientData, Tcl_Interp *interp, Tcl_Obj *nameObj,
           bool height)
{
    BitmapInterpData *dataPtr = (BitmapInterpData *)clientData;
    Pixmap bitmap;
    int w, h;
    if (WithBitmap(dataPtr, interp, nameObj, &bitmap, &w, &h) != TCL_OK) {
        return TCL_ERROR;
    }
    // The sizes have already been copied out, so the reference can be dropped before the result is
    // set.
    Tk_FreeBitmapFromObj(dataPtr->tkMain, nameObj);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(height ? h : w));
    return TCL_OK;
}

int WidthOp(ClientData clientData, Tcl_Interp *interp, int,
            Tcl_Obj *const *objv)
{
    return SizeOp(clientData, interp, objv[2], false);
}

int HeightOp(ClientData clientData, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    return SizeOp(clientData, interp, objv[2], true);
}

int ExistsOp(ClientData clientData, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    BitmapInterpData *dataPtr = (BitmapInterpData *)clientData;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(BitmapExists(
                                 dataPtr->tkMain, Tcl_GetString(objv[2]))));
    return TCL_OK;
}

// Shared by DataOp and SourceOp. The text is one two-digit hex value per byte, which ParseHexData
// reads back in its byte form; with the size included, the result can be passed to "define" as it
// stands.
int DataOrSource(ClientData clientData, Tcl_Interp *interp, Tcl_Obj *nameObj,
                 bool withSize)
{
    BitmapInterpData *dataPtr = (BitmapInterpData *)clientData;
    Pixmap bitmap;
    int w, h;
    if (WithBitmap(dataPtr, interp, nameObj, &bitmap, &w, &h) != TCL_OK) {
        return TCL_ERROR;
    }
    unsigned char *bits = nullptr;
    size_t n = GetBitmapData(dataPtr->display, bitmap, w, h, &bits);
    // Released before the outcome is tested, so the reference is returned on the failing path too.
    Tk_FreeBitmapFromObj(dataPtr->tkMain, nameObj);
    if (n == 0) {
        Kez_Free(bits);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't get bitmap data", -1));
        return TCL_ERROR;
    }
    std::string text;
    // An estimate to limit regrowth: a byte takes 3 characters, or 7 where it opens a line of 24.
    text.reserve(n * 5);
    // Two digits and the terminating null fit, since an unsigned char never needs more than two
    // hex digits.
    char hex[4];
    for (size_t i = 0; i < n; i++) {
        // Index 0 also opens a line, so the text begins with a newline; list parsing skips it.
        text += (i % 24 == 0) ? "\n    " : " ";
        snprintf(hex, sizeof(hex), "%02x", bits[i]);
        text += hex;
    }
    Kez_Free(bits);
    if (withSize) {
        // The new objects pass into the list object, which then owns them, so nothing is released
        // here.
        Tcl_Obj *list[3] = {Tcl_NewIntObj(w), Tcl_NewIntObj(h),
                            Tcl_NewStringObj(text.c_str(), (int)text.size())};
        Tcl_SetObjResult(interp, Tcl_NewListObj(3, list));
    } else {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(text.c_str(), (int)text.size()));
    }
    return TCL_OK;
}

int DataOp(ClientData clientData, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    return DataOrSource(clientData, interp, objv[2], true);
}

int SourceOp(ClientData clientData, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    return DataOrSource(clientData, interp, objv[2], false);
}

// The two numbers after each procedure bound the argument count, with "bitmap" and the operation
// name included; 0 leaves it open for flags. The procedures index objv[2] and objv[3] without
// checking, so the minimums must match what they read.
const Kez_OpSpec bitmapOps[] = {
    {"compose", 1, (Kez_Op)ComposeOp, 4, 0, "bitmapName text ?flags?"},
    {"data", 2, (Kez_Op)DataOp, 3, 3, "bitmapName"},
    {"define", 2, (Kez_Op)DefineOp, 4, 0, "bitmapName data ?flags?"},
    {"exists", 1, (Kez_Op)ExistsOp, 3, 3, "bitmapName"},
    {"height", 1, (Kez_Op)HeightOp, 3, 3, "bitmapName"},
    {"source", 1, (Kez_Op)SourceOp, 3, 3, "bitmapName"},
    {"width", 1, (Kez_Op)WidthOp, 3, 3, "bitmapName"},
};

int BitmapCmd(ClientData clientData, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    Kez_Op proc = Kez_GetOpFromObj(interp, (int)(sizeof(bitmapOps) /
                                                 sizeof(bitmapOps[0])),
                                   bitmapOps, 1, objc, objv, 0);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // The table stores the procedures under the generic type Kez_Op. They have to be cast back to
    // their real signature before the call, so a new operation must take exactly these four
    // parameters.
    return ((Tcl_ObjCmdProc *)proc)(clientData, interp, objc, objv);
}

// Registered with the associated data, so Tcl calls it when the interpreter is deleted.
void BitmapInterpDeleteProc(ClientData clientData, Tcl_Interp *)
{
    BitmapInterpData *dataPtr = (BitmapInterpData *)clientData;
    // Tk's table of defined bitmaps is shared by every interpreter of the
    // thread and keeps pointing at the data blocks, which another
    // interpreter may still draw: they stay allocated.
    Tcl_DeleteHashTable(&dataPtr->bitmapTable);
    Kez_Free(dataPtr);
}

// The logo: the letters K, E and Z drawn as strokes on a square of SIZE,
// framed by a one-pixel border.
unsigned char *DrawLogo(int size)
{
    // Zeroed, as SetBit only adds bits; the background stays clear.
    unsigned char *bits = (unsigned char *)Kez_AssertCalloc(
        (size_t)size * (size_t)BytesPerRow(size), 1);
    // Drops points outside the square, so strokes may run over the edge without writing past the
    // block.
    auto plot = [&](int x, int y) {
        if (x >= 0 && x < size && y >= 0 && y < size) {
            SetBit(bits, size, x, y);
        }
    };
    int t = (size >= 64) ? 3 : 2;           // stroke thickness
    auto line = [&](double x0, double y0, double x1, double y1) {
        // Two steps per pixel of the longer direction keep neighbouring points at most half a
        // pixel apart, so strokes have no gaps. The added 1 keeps steps above zero when both ends
        // coincide.
        int steps = (int)(std::max(fabs(x1 - x0), fabs(y1 - y0)) * 2) + 1;
        for (int i = 0; i <= steps; i++) {
            double f = (double)i / steps;
            int x = (int)lround(x0 + (x1 - x0) * f);
            int y = (int)lround(y0 + (y1 - y0) * f);
            // The brush is a square of t x t pixels that extends right and down from the point,
            // not centred on it.
            for (int dy = 0; dy < t; dy++) {
                for (int dx = 0; dx < t; dx++) {
                    plot(x + dx, y + dy);
                }
            }
        }
    };
    for (int i = 0; i < size; i++) {
        plot(i, 0);
        plot(i, size - 1);
        plot(0, i);
        plot(size - 1, i);
    }
    // For size 40 this gives t = 2, margin 5, cells 10 wide, top 12, bottom 26 and letters 5.5
    // wide, so the letters begin at x = 5, 15 and 25.
    double m = size / 8.0;                  // margin
    double cw = (size - 2 * m) / 3.0;       // letter cell width
    // Taking t off the bottom, and off the letter width below, allows for the brush growing right
    // and down: at size 40 the lowest stroke covers rows 26 and 27, ending just above row 28.
    double top = size * 0.3, bottom = size * 0.7 - t;
    double mid = (top + bottom) / 2.0;
    double lw = cw * 0.75 - t;              // letter width
    // K
    double x = m;
    line(x, top, x, bottom);
    // The arms of the K meet at x + t, just right of the stem, so they touch it without thickening
    // it.
    line(x + lw, top, x + t, mid);
    line(x + t, mid, x + lw, bottom);
    // E
    x = m + cw;
    line(x, top, x, bottom);
    line(x, top, x + lw, top);
    line(x, mid, x + lw * 0.8, mid);
    line(x, bottom, x + lw, bottom);
    // Z
    x = m + 2 * cw;
    line(x, top, x + lw, top);
    line(x + lw, top, x, bottom);
    line(x, bottom, x + lw, bottom);
    return bits;
}

} // namespace

// Returns a block the caller must free with Kez_Free or hand over, or nullptr with a message in
// the interpreter. The two sizes are written only on success.
extern "C" unsigned char *Kez_Bitmap_ParseData(Tcl_Interp *interp,
                                               Tcl_Obj *dataObj,
                                               int *widthPtr, int *heightPtr)
{
    const char *q = Tcl_GetString(dataObj);
    while (isspace((unsigned char)*q)) {
        q++;
    }
    int width, height;
    std::string hex;
    // The first character that isn't blank selects the format: XBM source starts with a #define,
    // while the list form starts with a size or a sublist. Both yield the sizes and plain hex text
    // for ParseHexData.
    bool ok = (*q == '#') ? ParseXbm(interp, q, &width, &height, &hex)
                          : ParseList(interp, dataObj, &width, &height, &hex);
    if (!ok) {
        return nullptr;
    }
    unsigned char *bits = ParseHexData(interp, hex, width, height);
    if (bits != nullptr) {
        *widthPtr = width;
        *heightPtr = height;
    }
    return bits;
}

extern "C" int Kez_BitmapCmdInitProc(Tcl_Interp *interp)
{
    BitmapInterpData *dataPtr =
        (BitmapInterpData *)Tcl_GetAssocData(interp, kAssocKey, nullptr);
    if (dataPtr == nullptr) {
        Tk_Window tkMain = Tk_MainWindow(interp);
        // Without a main window there is no display to look bitmaps up on, so nothing is set up
        // and a later call can try again.
        if (tkMain == nullptr) {
            return TCL_ERROR;
        }
        dataPtr =
            (BitmapInterpData *)Kez_AssertCalloc(1, sizeof(BitmapInterpData));
        Tcl_InitHashTable(&dataPtr->bitmapTable, TCL_STRING_KEYS);
        dataPtr->interp = interp;
        dataPtr->tkMain = tkMain;
        dataPtr->display = Tk_Display(tkMain);
        Tcl_SetAssocData(interp, kAssocKey, BitmapInterpDeleteProc, dataPtr);
        struct {
            const char *name;
            int size;
        } logos[] = {{"bigKEZ", 64}, {"KEZ", 40}};
        for (const auto &logo : logos) {
            // Tk's bitmap table is shared within the thread, so another interpreter may have
            // defined the logos already; Tk would refuse a second definition.
            if (BitmapExists(tkMain, logo.name)) {
                continue;
            }
            unsigned char *bits = DrawLogo(logo.size);
            if (DefineBitmap(dataPtr, logo.name, bits, logo.size, logo.size) !=
                TCL_OK) {
                // A logo that can't be defined doesn't stop the command from being created, so the
                // message Tk left is cleared.
                Tcl_ResetResult(interp);
            }
        }
    }
    static Kez_CmdSpec spec = {"bitmap", BitmapCmd, nullptr, nullptr};
    spec.clientData = dataPtr;
    return Kez_InitCmd(interp, "::kez", &spec);
}
