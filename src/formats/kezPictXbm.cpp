// kezPictXbm.cpp --
//
// The XBM picture format (package kez_picture_xbm): X bitmaps read as two
// colours, optionally masked by a second bitmap, and pictures written
// dithered to black and white.  Input and output are text, never Base64.

#include <algorithm>
#include <string.h>
#include <string>

#include "kez.h"
#include "kezPictFmt.h"
#include "kezPictInt.h"

namespace {

// Filled by XbmHeader and read by XbmToPicture. The numbers serve the range check and the loops,
// the texts only the error message, so DefineLine must set each number and its text together.
struct XbmHeaderRec {
    int xHot, yHot;
    long width, height;     // Past 2^30 they saturate, so messages quote
    std::string widthText;  // the numbers as the file writes them.
    std::string heightText;
    int version;            // 10: 16-bit words, 11: bytes.
};

// Whether the LENGTH bytes at LINE start with WORD followed by a blank.
bool StartsWord(const char *line, size_t length, const char *word)
{
    // The length must be more than n, not equal to it, because line[n] is read to check the blank.
    // So "#defined" does not pass for "#define", nor does a line that ends right after the word.
    size_t n = strlen(word);
    return length > n && memcmp(line, word, n) == 0 &&
           (line[n] == ' ' || line[n] == '\t');
}

const char *SkipBlanks(const char *p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\t')) {
        p++;
    }
    return p;
}

const char *SkipWord(const char *p, const char *end)
{
    while (p < end && *p != ' ' && *p != '\t') {
        p++;
    }
    return p;
}

// "#define NAME NUMBER": sets the width or height by the part of NAME
// after its last "_".
void DefineLine(const char *p, const char *end, XbmHeaderRec *h)
{
    // The 7 is the length of "#define". The caller has checked with StartsWord that a blank
    // follows it, so p + 7 is still inside the line.
    p = SkipBlanks(p + 7, end);
    const char *name = p;
    p = SkipWord(p, end);
    const char *nameEnd = p;
    if (name == nameEnd) {
        return;
    }
    p = SkipBlanks(p, end);
    // The kept text starts at the sign, so a negative size is quoted in the message just as the
    // file has it.
    const char *text = p;
    bool negative = (p < end && *p == '-');
    if (negative) {
        p++;
    }
    // Without a digit here the line is ignored and the record keeps what it had, either the
    // defaults or an earlier define.
    if (p >= end || *p < '0' || *p > '9') {
        return;
    }
    long v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        // Past the limit the digits are no longer added, but p still moves over them, so that the
        // text kept below holds the whole number.
        if (v < (1L << 30)) {
            v = v * 10 + (*p - '0');
        }
        p++;
    }
    if (negative) {
        v = -v;
    }
    // Walks back from the end of the name to just after its last "_". "picture_width" gives
    // "width" and "picture_x_hot" gives "hot", which matches neither size. A name with no "_" is
    // compared whole, so plain "width" counts too.
    const char *last = nameEnd;
    while (last > name && last[-1] != '_') {
        last--;
    }
    size_t n = nameEnd - last;
    if (n == 5 && memcmp(last, "width", 5) == 0) {
        h->width = v;
        h->widthText.assign(text, p - text);
    } else if (n == 6 && memcmp(last, "height", 6) == 0) {
        h->height = v;
        h->heightText.assign(text, p - text);
    }
}

// The declaration's type, when LINE is one: 10 or 11, else 0.
int DeclarationLine(const char *line, size_t length)
{
    // The words are compared byte for byte, so a type must be written with single spaces, as here.
    // StartsWord also wants a blank after it, so no entry can match a line meant for another.
    static const struct {
        const char *type;
        int version;
    } types[] = {
        {"static short", 10},
        {"static unsigned char", 11},
        {"static char", 11},
    };
    const char *end = line + length;
    for (const auto &t : types) {
        size_t n = strlen(t.type);
        if (StartsWord(line, length, t.type)) {
            const char *p = SkipBlanks(line + n, end);
            // A name or something else must follow the type. "static char" with only blanks after
            // it is not taken for a declaration.
            if (p < end) {
                return t.version;
            }
        }
    }
    return 0;
}

// 1 when BUFFER holds XBM text; its cursor then stands where the bits
// begin: after the "{" of the declaration line, or after the line.
int XbmHeader(Kez_DBuffer buffer, XbmHeaderRec *h)
{
    // These defaults stand when the text has no matching define. A declaration without sizes is
    // still accepted here, and XbmToPicture then turns it down as "0 x 0".
    h->xHot = h->yHot = -1;
    h->width = h->height = 0;
    h->widthText = h->heightText = "0";
    h->version = 11;
    // Starting from the front each time lets IsXbm test a buffer before XbmToPicture parses the
    // same one again, although each successful call moves the cursor.
    Kez_DBuffer_Rewind(buffer);
    const char *p = (const char *)Kez_DBuffer_Bytes(buffer);
    const char *end = p + Kez_DBuffer_Length(buffer);
    if (p == nullptr) {
        return 0;
    }
    bool first = true;
    while (p < end) {
        // Steps over the one line break that ended the previous line. With "\r\n" the "\n" is left
        // to end an empty line, which matches nothing. The first line has no break before it, so a
        // leading newline there simply makes it empty.
        if (!first && (*p == '\n' || *p == '\r')) {
            p++;
        }
        first = false;
        const char *line = p;
        while (p < end && *p != '\n' && *p != '\r') {
            // Binary data is turned down at its first byte of 0x80 or more, or once a line has run
            // too long, without scanning the rest of the buffer. The test after the loop catches a
            // line of exactly 1025 bytes, which ends before this one sees it.
            if ((unsigned char)*p >= 0x80 || p - line > 1024) {
                return 0;
            }
            p++;
        }
        size_t length = p - line;
        if (length > 1024) {
            return 0;
        }
        if (line[0] == '#' && StartsWord(line, length, "#define")) {
            DefineLine(line, p, h);
        } else if (length > 0 && line[0] == 's') {
            int version = DeclarationLine(line, length);
            if (version != 0) {
                h->version = version;
                const char *brace = (const char *)memchr(line, '{', length);
                const char *start = (brace != nullptr) ? brace + 1 : p;
                Kez_DBuffer_SetCursor(buffer,
                                      start - (const char *)
                                                  Kez_DBuffer_Bytes(buffer));
                // The scan ends at the first declaration, so sizes count only when they are
                // defined above it.
                return 1;
            }
        }
    }
    return 0;
}

// What each byte is to the bits: a hex digit's value, a separator, or
// anything else (which spoils the token it is in).
constexpr unsigned char xbmSeparator = 16, xbmOther = 17;

// A lookup table indexed by unsigned byte and built at compile time. The order matters: every
// entry starts as xbmOther, then digits and separators replace theirs. Digit values stay below 16,
// so one comparison with xbmSeparator tells digits from the rest.
struct XbmClasses {
    unsigned char of[256];
    constexpr XbmClasses() : of()
    {
        for (int c = 0; c < 256; c++) {
            of[c] = xbmOther;
        }
        for (int c = '0'; c <= '9'; c++) {
            of[c] = (unsigned char)(c - '0');
        }
        for (int c = 'a'; c <= 'f'; c++) {
            of[c] = (unsigned char)(c - 'a' + 10);
            of[c - 'a' + 'A'] = (unsigned char)(c - 'a' + 10);
        }
        for (unsigned char c : {',', ';', '}', '\n', '\r', '\t', ' '}) {
            of[c] = xbmSeparator;
        }
    }
};
constexpr XbmClasses xbmClasses;

// The next token's value (low 16 bits), or -1 when it is missing or bad.
long NextToken(const char **pp, const char *end)
{
    const unsigned char *p = (const unsigned char *)*pp;
    const unsigned char *e = (const unsigned char *)end;
    // The bytes are read as unsigned so that one of 0x80 or more indexes the upper half of the
    // table instead of going negative.
    const unsigned char *of = xbmClasses.of;
    // Any run of separators counts as one, so line breaks, doubled commas and the closing "}" are
    // passed over alike. Reaching the end here means that a token is missing.
    while (p < e && of[*p] == xbmSeparator) {
        p++;
    }
    if (p >= e) {
        *pp = (const char *)p;
        return -1;
    }
    // Setting bit 0x20 turns "X" into "x", so both spellings pass. The prefix is optional: "1f"
    // reads as 0x1f too, since every token is taken as hexadecimal.
    if (e - p >= 2 && p[0] == '0' && (p[1] | 0x20) == 'x') {
        p += 2;
        // The usual token: two digits and a separator.
        if (e - p >= 3 && of[p[0]] < 16 && of[p[1]] < 16 &&
            of[p[2]] == xbmSeparator) {
            *pp = (const char *)p + 2;
            // For "0x2c," this gives 2 << 4 | 12 = 44, and the cursor is left on the comma for the
            // next call to skip. Anything shorter or longer, or a token that ends the buffer, goes
            // through the loop below.
            return (long)(of[p[0]] << 4 | of[p[1]]);
        }
    }
    long v = 0;
    int digits = 0;
    for (; p < e; p++) {
        unsigned d = of[*p];
        if (d >= xbmSeparator) {
            if (d == xbmSeparator) {
                break;
            }
            *pp = (const char *)p;
            return -1;
        }
        // Masking at each step keeps v from overflowing however many digits there are: "0x12345"
        // gives 0x2345.
        v = ((v << 4) | d) & 0xFFFF;
        digits++;
    }
    *pp = (const char *)p;
    // A bare "0x" has no digits and is an error, not a zero.
    return (digits > 0) ? v : -1;
}

void SetXbmError(Tcl_Interp *interp, const char *name, const char *what)
{
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("error reading \"%s\" %s", name, what));
}

} // namespace

// Only the header is looked at. Text that passes can still fail in XbmToPicture because of its
// sizes or its bits.
int IsXbm(Kez_DBuffer buffer)
{
    XbmHeaderRec h;
    return XbmHeader(buffer, &h);
}

// A new picture of the bitmap in BUFFER, set bits FG and clear bits BG;
// NULL with a message.  Releases the buffer's bytes.
Kez_Picture XbmToPicture(Tcl_Interp *interp, const char *name,
                         Kez_DBuffer buffer, Kez_Pixel fg, Kez_Pixel bg)
{
    XbmHeaderRec h;
    Kez_Picture picture = nullptr;
    if (!XbmHeader(buffer, &h)) {
        SetXbmError(interp, name, "invalid XBM header");
    } else if (h.width < 1 || h.width > KEZ_PIC_MAX_SIZE || h.height < 1 ||
               h.height > KEZ_PIC_MAX_SIZE) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("error reading \"%s\" invalid XBM "
                                       "dimensions \"%s x %s\"",
                                       name, h.widthText.c_str(),
                                       h.heightText.c_str()));
    } else {
        // Narrowing to int is harmless only because the range check above has already bounded both
        // sizes.
        int w = (int)h.width, ht = (int)h.height;
        int bitsPerToken = (h.version == 10) ? 16 : 8;
        // Rounds up, as each row starts on a new token and the spare bits of its last one are
        // dropped. A width of 10 in bytes takes 17 / 8 = 2 tokens a row, a width of 16 takes 23 /
        // 8 = 2.
        size_t perRow = (w + bitsPerToken - 1) / bitsPerToken;
        // The cursor was left by XbmHeader at the start of the bits, so the header must be parsed
        // before this is read.
        const char *p = (const char *)Kez_DBuffer_Pointer(buffer);
        const char *end = (const char *)Kez_DBuffer_End(buffer);
        // Every token takes a byte at least: fewer bytes than tokens can
        // never make the picture.
        if ((uint64_t)(end - p) < (uint64_t)perRow * ht) {
            SetXbmError(interp, name, "invalid XBM data");
        } else if ((picture = KezPictCreateUnfilledOrNull(w, ht)) == nullptr) {
            Kez_PictureMemoryError(interp, w, ht);
        } else {
            const Kez_Pixel colors[2] = {bg, fg};
            // The eight pixels of each byte, so that a whole byte is one
            // copy.
            static_assert(sizeof(Kez_Pixel) == 4, "pixels are words");
            alignas(32) Kez_Pixel spread[256][8];
            for (int v = 0; v < 256; v++) {
                for (int k = 0; k < 8; k++) {
                    // The lowest bit is the leftmost pixel. Value 0x05 gives fg, bg, fg and then
                    // five bg pixels.
                    spread[v][k] = colors[(v >> k) & 1];
                }
            }
            for (int y = 0; y < ht && picture != nullptr; y++) {
                Kez_Pixel *dp = Kez_PictureRow(picture, y);
                for (size_t t = 0; t < perRow; t++) {
                    long v = NextToken(&p, end);
                    if (v < 0) {
                        // A bad token drops the whole picture. The break leaves only this row;
                        // clearing the pointer is what ends the outer loop and skips the flags
                        // below.
                        Kez_FreePicture(picture);
                        picture = nullptr;
                        SetXbmError(interp, name, "invalid XBM data");
                        break;
                    }
                    int x0 = (int)t * bitsPerToken;
                    // Less than a full token only at the right edge. With a width of 10 in bytes,
                    // the second token has x0 = 8 and n = 2, and copying eight pixels there would
                    // run past the row's width.
                    int n = std::min(bitsPerToken, w - x0);
                    Kez_Pixel *xp = dp + x0;
                    if (n == bitsPerToken) {
                        // The mask is needed because NextToken returns up to 16 bits even when the
                        // tokens are bytes: "0x1ff" draws as 0xff. In a 16-bit word the low byte
                        // holds the left eight pixels.
                        memcpy(xp, spread[v & 0xFF], sizeof(spread[0]));
                        if (n == 16) {
                            memcpy(xp + 8, spread[(v >> 8) & 0xFF],
                                   sizeof(spread[0]));
                        }
                    } else {
                        for (int k = 0; k < n; k++) {
                            xp[k] = colors[(v >> k) & 1];
                        }
                    }
                }
            }
        }
    }
    if (picture != nullptr) {
        // The flags follow from the two colours alone, without looking at the pixels. A clear
        // background with an opaque foreground is a mask, as is the reverse; a partly transparent
        // background needs blending.
        if (bg.Alpha == 0) {
            picture->flags |= (fg.Alpha == 255) ? KEZ_PIC_MASK : KEZ_PIC_BLEND;
        } else if (bg.Alpha < 255) {
            picture->flags |= KEZ_PIC_BLEND;
        } else if (fg.Alpha == 0) {
            picture->flags |= KEZ_PIC_MASK;
        }
        // Reached only when every row has been filled, since the picture was created without its
        // pixels being set.
        picture->flags &= ~KEZ_PIC_UNINITIALIZED;
    }
    // Runs on every path, failures included. Callers therefore need not free the bytes after this
    // call, and ImportPicture can load its mask into the same record.
    Kez_DBuffer_Free(buffer);
    return picture;
}

// Appends the XBM text of PICTURE, dithered to black and white over BG.
// 0, or 1 with a message when memory runs out.
int PictureToXbm(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 Kez_Pixel bg)
{
    Kez_ClassifyPicture(picture);
    // While work equals picture it is the caller's and must be neither changed nor freed. Once
    // they differ it is a temporary that each way out below has to free, which is why the same
    // test is repeated.
    Kez_Picture work = picture;
    if (picture->flags & KEZ_PIC_BLEND) {
        work = Kez_CreatePictureOrNull(picture->width, picture->height);
        if (work == nullptr) {
            Kez_PictureMemoryError(interp, picture->width, picture->height);
            return 1;
        }
        Kez_BlankPicture(work, bg);
        if (!KezFmtComposite(work, picture)) {
            Kez_FreePicture(work);
            Kez_PictureMemoryError(interp, picture->width, picture->height);
            return 1;
        }
    }
    if (work->flags & KEZ_PIC_PREMULT_COLORS) {
        // Unmultiplying is done on a clone so that the caller's pixels stay as they are. If work
        // was already a temporary, the clone takes its place and the old one is freed first,
        // whether or not cloning succeeded.
        Kez_Picture copy = Kez_ClonePictureOrNull(work);
        if (copy != nullptr) {
            Kez_UnmultiplyColors(copy);
        }
        if (work != picture) {
            Kez_FreePicture(work);
        }
        if (copy == nullptr) {
            Kez_PictureMemoryError(interp, picture->width, picture->height);
            return 1;
        }
        work = copy;
    }
    // Dithered against black (indexes below 128) and white; only whether
    // each pixel came out black is written.
    int w = work->width, h = work->height;
    KezBilevelDitherer ditherer(w);
    size_t perRow = ((size_t)w + 7) / 8;
    // The text size can be worked out beforehand because each value takes the same room. For 13
    // values it is 13 * 6 + 1 * 5 = 83 bytes. The loop below must write exactly this much, so
    // change both together.
    size_t count = perRow * h;
    // Six bytes a value, and a line break of five after every twelfth.
    size_t textSize = count * 6 + (count / 12) * 5;
    // One null test then covers both failures, that of the ditherer's own memory and that of this
    // row. The eight extra bytes let the last group of a row be read whole.
    unsigned char *black = ditherer.Ok()
                               ? (unsigned char *)Kez_Malloc((size_t)w + 8)
                               : nullptr;
    if (black == nullptr) {
        if (work != picture) {
            Kez_FreePicture(work);
        }
        Kez_PictureMemoryError(interp, picture->width, picture->height);
        return 1;
    }
    // The hot spot is always put at the middle of the picture. This text must go in before the
    // buffer is extended, so that the values follow it.
    Kez_DBuffer_Format(buffer,
                       "#define picture_width %d\n#define picture_height %d\n"
                       "#define picture_x_hot %d\n#define picture_y_hot %d\n"
                       "static char picture_bits[] = {\n    ",
                       w, h, w / 2, h / 2);
    unsigned char *out = Kez_DBuffer_Extend(buffer, textSize);
    if (out == nullptr) {
        Kez_Free(black);
        if (work != picture) {
            Kez_FreePicture(work);
        }
        Kez_PictureMemoryError(interp, picture->width, picture->height);
        return 1;
    }
    memset(black + w, 0, 8);
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    for (int y = 0; y < h; y++) {
        ditherer.Row(Kez_PictureRow(work, y), black);
        // Bytes past the row's end are 0: a partial last byte needs no
        // case of its own.
        for (size_t t = 0; t < perRow; t++) {
            const unsigned char *bp = black + t * 8;
            // Packs eight pixels with the leftmost in bit 0, the order XbmToPicture reads. Black
            // pixels at 0 and 3 give 1 + 8 = 9, written "0x09, ". The entries of the row must be 0
            // or 1, or the index into hex could run past its end.
            int byte = bp[0] | bp[1] << 1 | bp[2] << 2 | bp[3] << 3 |
                       bp[4] << 4 | bp[5] << 5 | bp[6] << 6 | bp[7] << 7;
            out[0] = '0';
            out[1] = 'x';
            out[2] = (unsigned char)hex[byte >> 4];
            out[3] = (unsigned char)hex[byte & 15];
            out[4] = ',';
            out[5] = ' ';
            out += 6;
            // n counts across rows, so line breaks in the text do not follow the picture's rows.
            // With 24 values they come after the 12th and the 24th, matching count / 12 in the
            // size.
            if (++n % 12 == 0) {
                memcpy(out, "\n    ", 5);
                out += 5;
            }
        }
    }
    Kez_Free(black);
    if (work != picture) {
        Kez_FreePicture(work);
    }
    Kez_DBuffer_Format(buffer, "\n};\n");
    return 0;
}

namespace {

// Filled through the offsets in importSpecs. ImportXbm zeroes it first, so an object pointer that
// is null means its switch was not given.
struct XbmImportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    Tcl_Obj *maskDataObjPtr;
    Tcl_Obj *maskFileObjPtr;
    Kez_Pixel bg;
    Kez_Pixel fg;
};

// Here dataObjPtr holds the name of a variable to receive the text, not the data itself as it does
// for import.
struct XbmExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    Kez_Pixel bg;
    int index;
};

// Each offset must name a field of XbmImportSwitches whose type suits the switch, as the parser
// writes through it unchecked by the compiler. The KEZ_SWITCH_END entry closes the table and has
// to stay last.
Kez_SwitchSpec importSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-background", "color", nullptr,
     offsetof(XbmImportSwitches, bg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr,
     offsetof(XbmImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(XbmImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-foreground", "color", nullptr,
     offsetof(XbmImportSwitches, fg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_OBJ, "-maskdata", "data", nullptr,
     offsetof(XbmImportSwitches, maskDataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-maskfile", "fileName", nullptr,
     offsetof(XbmImportSwitches, maskFileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-bg", "color", nullptr,
     offsetof(XbmExportSwitches, bg), 0, 0, &kezFmtColorSwitch},
    {KEZ_SWITCH_OBJ, "-data", "varName", nullptr,
     offsetof(XbmExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr,
     offsetof(XbmExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "int", nullptr,
     offsetof(XbmExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_Picture ImportPicture(Tcl_Interp *interp, XbmImportSwitches *sw,
                          const char **fileNamePtr)
{
    *fileNamePtr = nullptr;
    // Both conflicts, this one and the mask's below, are checked before any source is read, so a
    // wrong command line fails without loading anything.
    if (sw->dataObjPtr != nullptr && sw->fileObjPtr != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("more than one import source: use "
                                          "only one -file or -data flag.",
                                          -1));
        return nullptr;
    }
    if (sw->maskDataObjPtr != nullptr && sw->maskFileObjPtr != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("more than one import source for "
                                          "the bitmap mask: use only one "
                                          "-maskfile or -maskdata flag.",
                                          -1));
        return nullptr;
    }
    Kez_DBufferRec buffer;
    const char *name;
    if (KezFmtGatherText(interp, sw->dataObjPtr, sw->fileObjPtr, &buffer,
                         &name, fileNamePtr) != TCL_OK) {
        return nullptr;
    }
    Kez_Picture picture = XbmToPicture(interp, name, &buffer, sw->fg, sw->bg);
    if (picture == nullptr ||
        (sw->maskDataObjPtr == nullptr && sw->maskFileObjPtr == nullptr)) {
        return picture;
    }
    // The mask's file name goes to a local, so that the caller still gets the name of the main
    // picture's file.
    const char *maskFileName;
    if (KezFmtGatherText(interp, sw->maskDataObjPtr, sw->maskFileObjPtr,
                         &buffer, &name, &maskFileName) != TCL_OK) {
        Kez_FreePicture(picture);
        return nullptr;
    }
    Kez_Pixel white, clear;
    // All ones where the mask's bit is set and all zeros elsewhere. Under the AND below, the first
    // leaves a pixel as it was and the second makes it 0, fully transparent.
    white.u32 = 0xFFFFFFFF;
    clear.u32 = 0;
    // Mask text that does not decode leaves the picture unmasked.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Kez_Picture mask = XbmToPicture(interp, name, &buffer, white, clear);
    // Restoring on success and failure alike drops any message from decoding the mask, so a
    // picture is not returned with an error left in the interpreter.
    Tcl_RestoreInterpState(interp, state);
    if (mask != nullptr) {
        // The sizes may differ, so only the part that both pictures cover is combined.
        Kez_ApplyPictureToPicture(picture, mask, 0, 0,
                                  std::min(mask->width, picture->width),
                                  std::min(mask->height, picture->height), 0,
                                  0, KEZ_PIC_ARITH_AND);
        Kez_FreePicture(mask);
    }
    // The flags set by XbmToPicture came from the two colours and know nothing of pixels the mask
    // has cleared.
    picture->flags |= KEZ_PIC_BLEND;
    return picture;
}

// Passes a null picture on as a null chain, so callers report failure without a test of their own;
// the message is already in the interpreter.
Kez_Chain *OneChain(Kez_Picture picture)
{
    if (picture == nullptr) {
        return nullptr;
    }
    Kez_Chain *chain = Kez_Chain_Create();
    Kez_Chain_Append(chain, picture);
    return chain;
}

Kez_Chain *ImportXbm(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                     const char **fileNamePtr)
{
    XbmImportSwitches sw = {};
    // Black on white unless the switches say otherwise. The defaults must be set before parsing,
    // which overwrites them.
    sw.bg.u32 = 0xFFFFFFFF;
    sw.fg.u32 = 0xFF000000;
    *fileNamePtr = nullptr;
    Kez_Chain *chain = nullptr;
    if (Kez_ParseSwitches(interp, importSpecs, objc - 3, objv + 3, &sw, 0) >=
        0) {
        chain = OneChain(ImportPicture(interp, &sw, fileNamePtr));
    }
    // Also reached when parsing fails, since some switches may have been stored before the bad
    // one.
    Kez_FreeSwitches(importSpecs, &sw, 0);
    return chain;
}

Kez_Chain *ReadXbm(Tcl_Interp *interp, const char *name, Kez_DBuffer buffer)
{
    // The decoder releases the bytes it reads: give it a copy.
    Kez_DBufferRec copy;
    Kez_DBuffer_Init(&copy);
    if (!Kez_DBuffer_Concat(&copy, buffer)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for "
                                                  "the data buffer", -1));
        return nullptr;
    }
    Kez_Pixel fg, bg;
    fg.u32 = 0xFF000000;
    bg.u32 = 0xFFFFFFFF;
    // No release of the copy is needed here, because XbmToPicture frees its bytes whether it
    // succeeds or not.
    return OneChain(XbmToPicture(interp, name, &copy, fg, bg));
}

Tcl_Obj *WriteXbm(Tcl_Interp *interp, Kez_Picture picture)
{
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_Pixel white;
    white.u32 = 0xFFFFFFFF;
    Tcl_Obj *objPtr = nullptr;
    if (PictureToXbm(interp, picture, &buffer, white) == 0) {
        // The object has to be made before the buffer is freed below. When conversion fails it
        // stays null, and the message comes from PictureToXbm.
        objPtr = Kez_DBuffer_StringObj(&buffer);
    }
    Kez_DBuffer_Free(&buffer);
    return objPtr;
}

int ExportXbm(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
              Tcl_Obj *const *objv)
{
    XbmExportSwitches sw = {};
    sw.bg.u32 = 0xFFFFFFFF;
    // The caller's index is the default, and an -index switch replaces it during parsing.
    sw.index = index;
    // Stays an error unless the text gets as far as KezFmtDeliverText, so a failed parse, a
    // missing picture and a failed conversion need no assignment.
    int result = TCL_ERROR;
    if (Kez_ParseSwitches(interp, exportSpecs, objc - 3, objv + 3, &sw, 0) >=
        0) {
        Kez_Picture picture =
            KezFmtExportPicture(interp, sw.dataObjPtr, sw.fileObjPtr, chain,
                                sw.index, KEZ_FMT_FLAG_STYLE);
        if (picture != nullptr) {
            Kez_DBufferRec buffer;
            Kez_DBuffer_Init(&buffer);
            if (PictureToXbm(interp, picture, &buffer, sw.bg) != 0) {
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

extern "C" int Kez_PictureXbmInit(Tcl_Interp *interp)
{
    // The order matters: kez_tk must be present before the package is announced, and the format is
    // registered last, so that a failure in either step leaves no handlers behind.
    if (Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_xbm", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_PictureRegisterFormat(interp, "xbm", IsXbm, ReadXbm, WriteXbm,
                                     ImportXbm, ExportXbm);
}

// Safe interpreters get the same format: it reads and writes files only
// through the shared buffer loader and writer.
extern "C" int Kez_PictureXbmSafeInit(Tcl_Interp *interp)
{
    return Kez_PictureXbmInit(interp);
}
