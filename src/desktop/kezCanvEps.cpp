// kezCanvEps.cpp --
//
// The canvas item type "eps": an Encapsulated PostScript file (or a picture
// or photo image) placed on a canvas.  On the screen it shows the file's
// EPSI preview or the image scaled to its box, else a filled rectangle; in
// the canvas's PostScript it embeds the file's code, translated, scaled and
// clipped to the file's bounding box between the procedures of the
// prologue kezCanvEps.pro.  The item keeps Tk's string-based interface.

#define USE_OLD_CANVAS 1

#include "kezHtext.h"

#include <limits.h>
#include <sys/stat.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>

#include <tk.h>

#include "kez.h"
#include "kezAnchorOffset.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezPs.h"
#include "kezText.h"
#include "kezUtil.h"
#include "kezWindow.h"

namespace {

// Tk allocates this record by the itemSize in itemType and hands it around as a Tk_Item, so header
// has to stay the first member: the item procedures cast between the two. CreateProc zeroes
// everything behind the header, and the cleanup code relies on that, taking a null pointer as
// "nothing held".
struct EpsItem {
    Tk_Item header;
    Tk_Canvas canvas;
    Tcl_Interp *interp;
    // DisplayPicture compares these with the size it is asked for. 0 x 0 forces a new copy,
    // because DisplayProc returns early for boxes smaller than one pixel.
    int lastWidth, lastHeight;      // Size of the scaled copy.
    FILE *f;                        // Only while a configure reads it.
    // The value of -image, allocated and replaced by Tk's option code, hence freed with ckfree. It
    // becomes null when the image is deleted, while tkImage stays set; code that needs a live
    // image has to test both.
    char *imageName;
    Tk_Image tkImage;
    Kez_Painter painter;
    Kez_Picture picture;
    int pictureFromImage;           // 1: the picture image's own.
    Kez_Picture tmpPicture;         // Scaled display copy, owned.
    GC fillGC;
    // The file's bounding box in the file's own coordinates, as integers. It gives the natural
    // size, and in PostScriptProc the scale and the clip region.
    int llx, lly, urx, ury;
    char *title;                    // From the file's %%Title:.
    Tcl_DString psCode;
    // The point given as the item's coordinates. PlaceBox derives the corners below from it, the
    // size and the anchor.
    double x, y;
    Tk_Anchor anchor;
    // The exact box. The integer box in header, which Tk uses for redraws, is rounded from it by
    // SetIntBox, so a change here must be followed by that call.
    double x1, x2, y1, y2;

    // Options.
    char *fileName;
    // Takes precedence over the file's title. An empty -title is stored as null by
    // TK_CONFIG_NULL_OK, which brings the file's title back.
    char *reqTitle;
    // A 0 asks for the natural size. ConfigureProc replaces it by that size, so the result stays
    // in force until an option sets 0 again or ScaleProc stores another size.
    int width, height;
    int showImage;
    int quick;
    XColor *fillColor;
    Tk_3DBorder outline;
    int borderWidth;
    int relief;
    Kez_TextStyle titleStyle;
    Kez_Font font;
    Pixmap stipple;
};

int StringToFont(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                 const char *string, char *record, int offset)
{
    // Tk passes the address of the field as record plus offset. The new font is looked up before
    // the old one is freed, so an unknown font name leaves the item with the font it had.
    Kez_Font *fontPtr = (Kez_Font *)(record + offset);
    Kez_Font font = Kez_GetFont(interp, tkwin, string);
    if (font == nullptr) {
        return TCL_ERROR;
    }
    if (*fontPtr != nullptr) {
        Kez_Font_Free(*fontPtr);
    }
    *fontPtr = font;
    return TCL_OK;
}

const char *FontToString(ClientData, Tk_Window, char *record, int offset,
                         Tcl_FreeProc **freeProcPtr)
{
    // The string belongs to the font; the null free procedure tells Tk not to release it.
    Kez_Font font = *(Kez_Font *)(record + offset);
    *freeProcPtr = nullptr;
    if (font == nullptr) {
        return "";
    }
    return font->fontClass->name(font);
}

Tk_CustomOption kezFontOption = {StringToFont, FontToString, nullptr};
// The procedures are filled in by Kez_RegisterEpsCanvasItem. configSpecs holds the address of this
// record, so it sees them without a change of its own.
Tk_CustomOption tagsOption = {nullptr, nullptr, nullptr};

#define OFF(f) offsetof(EpsItem, f)
#define KEEP TK_CONFIG_DONT_SET_DEFAULT

// For entries marked KEEP, Tk does not store the listed default at creation: what CreateProc put
// into the field stands unless an argument or the option database gives a value. Entries without
// KEEP, such as -titleanchor, get their default over whatever CreateProc set. The -tags entry has
// offset 0 because Tk's tag procedures work on the item record itself.
Tk_ConfigSpec configSpecs[] = {
    {TK_CONFIG_ANCHOR, "-anchor", nullptr, nullptr, "nw", OFF(anchor), KEEP,
     nullptr},
    {TK_CONFIG_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0,
     nullptr},
    {TK_CONFIG_CUSTOM, "-borderwidth", "borderWidth", nullptr, "2",
     OFF(borderWidth), KEEP, &kezDistanceOption},
    {TK_CONFIG_STRING, "-file", nullptr, nullptr, nullptr, OFF(fileName),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_CUSTOM, "-font", "font", "Font", "{Sans Serif} 10", OFF(font),
     0, &kezFontOption},
    {TK_CONFIG_COLOR, "-fill", "fill", nullptr, "#000000", OFF(fillColor),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_CUSTOM, "-height", nullptr, nullptr, "0", OFF(height), KEEP,
     &kezDistanceOption},
    {TK_CONFIG_STRING, "-image", nullptr, nullptr, nullptr, OFF(imageName),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_JUSTIFY, "-justify", "justify", "Justify", "center",
     OFF(titleStyle.justify), KEEP, nullptr},
    {TK_CONFIG_BORDER, "-outline", "outline", nullptr, "#000000",
     OFF(outline), TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_BOOLEAN, "-quick", "quick", "Quick", "no", OFF(quick), KEEP,
     nullptr},
    {TK_CONFIG_RELIEF, "-relief", nullptr, nullptr, "sunken", OFF(relief),
     KEEP, nullptr},
    {TK_CONFIG_BOOLEAN, "-showimage", "showImage", "ShowImage", "yes",
     OFF(showImage), KEEP, nullptr},
    {TK_CONFIG_BITMAP, "-stipple", nullptr, nullptr, nullptr, OFF(stipple),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_CUSTOM, "-tags", nullptr, nullptr, nullptr, 0,
     TK_CONFIG_NULL_OK, &tagsOption},
    {TK_CONFIG_STRING, "-title", nullptr, nullptr, nullptr, OFF(reqTitle),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_ANCHOR, "-titleanchor", nullptr, nullptr, "center",
     OFF(titleStyle.anchor), 0, nullptr},
    {TK_CONFIG_COLOR, "-titlecolor", nullptr, nullptr, "#000000",
     OFF(titleStyle.color), 0, nullptr},
    {TK_CONFIG_CUSTOM, "-width", nullptr, nullptr, "0", OFF(width), KEEP,
     &kezDistanceOption},
    {TK_CONFIG_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// ---------------------------------------------------------------------------
// The file reader.

// Lines of a file held in memory: a line ends at "\n" or the end; a "\r"
// just before either is not part of it, every other byte is.
class LineReader {
  public:
    // Holds a view, not a copy: the bytes must outlive the reader and the lines it gives out,
    // which point into the same memory.
    LineReader(std::string_view data) : data_(data) {}
    // Returns false once the data is used up. "a\r\nb" gives "a" and then "b"; an empty line gives
    // an empty view and true, and a final "\n" does not produce one more empty line.
    bool Next(std::string_view *linePtr)
    {
        if (pos_ >= data_.size()) {
            return false;
        }
        size_t end = data_.find('\n', pos_);
        size_t next = (end == std::string_view::npos) ? data_.size() : end + 1;
        if (end == std::string_view::npos) {
            end = data_.size();
        }
        size_t stop = end;
        // The test against pos_ keeps the look back inside this line; for an empty line the byte
        // before it belongs to the previous one.
        if (stop > pos_ && data_[stop - 1] == '\r') {
            stop--;
        }
        *linePtr = data_.substr(pos_, stop - pos_);
        pos_ = next;
        return true;
    }
    size_t Remaining() const { return data_.size() - pos_; }
    // Offset of the first byte behind the line last returned. ParseEps uses it as the start of the
    // code when that line is not part of the code.
    size_t Position() const { return pos_; }

  private:
    std::string_view data_;
    size_t pos_ = 0;
};

// Gives the dynamic string room for SIZE bytes and its NUL through Tcl's
// allocator that may fail: the size comes from a file, and Tcl's own
// growing of the string ends the process when memory runs out.
bool ReserveDString(Tcl_DString *dsPtr, size_t size)
{
    // A Tcl_DString counts in int, and size + 1 below has to fit as well.
    if (size >= (size_t)INT_MAX) {
        return false;
    }
    // spaceAvl includes the byte for the NUL, so the comparison is strict: with 200 bytes
    // available a size of 199 fits and 200 does not.
    if ((int)size < dsPtr->spaceAvl) {
        return true;
    }
    unsigned int want = (unsigned int)size + 1;
    char *p;
    // The static space is part of the Tcl_DString itself and can't be handed to realloc, so its
    // contents are copied along with their NUL.
    if (dsPtr->string == dsPtr->staticSpace) {
        p = Tcl_AttemptAlloc(want);
        if (p != nullptr) {
            memcpy(p, dsPtr->string, (size_t)dsPtr->length + 1);
        }
    } else {
        // When this fails the old block is still valid and still belongs to the string, so the
        // caller can free the string as usual.
        p = Tcl_AttemptRealloc(dsPtr->string, want);
    }
    if (p == nullptr) {
        return false;
    }
    dsPtr->string = p;
    dsPtr->spaceAvl = (int)want;
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    // substr cuts the count to what is there, so a text shorter than the prefix compares unequal
    // instead of being read past its end.
    return s.substr(0, prefix.size()) == prefix;
}

// Reads up to N integers as sscanf("%d ...") would; values beyond an int
// are held at its limits.  Returns how many were read.
int ScanInts(std::string_view text, int *values, int n)
{
    // strtol needs a terminating NUL, which a view into the file does not have at its end.
    std::string s(text);
    const char *p = s.c_str();
    int count = 0;
    while (count < n) {
        char *end;
        errno = 0;
        long v = strtol(p, &end, 10);
        // No digits were converted, so scanning stops here. "10.5 20" yields one value: after 10
        // the next scan starts at ".5". "(atend)" yields none.
        if (end == p) {
            break;
        }
        // 3000000000 becomes 2147483647 instead of wrapping to a negative number in the cast.
        values[count++] = (int)std::max((long)INT_MIN, std::min((long)INT_MAX, v));
        p = end;
    }
    return count;
}

// Value of one hexadecimal digit, 0 to 15, or -1 for a character that is none.
int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Newline is not included, as LineReader takes it off. A "\r" can still occur inside a line and
// counts as a blank.
bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r';
}

// Reads the EPSI preview whose "%%BeginPreview:" line is LINE.  Returns the
// picture, or NULL when there is none; the reader then stands after the
// line that ended or abandoned the preview.
Kez_Picture ReadPreview(LineReader *readerPtr, std::string_view line)
{
    int v[4];
    // Skips the 15 characters of "%%BeginPreview:" and the one that follows the colon.
    std::string_view args = (line.size() > 16) ? line.substr(16)
                                               : std::string_view();
    // Four numbers must be present, though the fourth is not used further. On this and the next
    // early returns no preview line has been consumed: ParseEps then starts the code right behind
    // the "%%BeginPreview:" line, and preview lines kept that way are comments to a PostScript
    // interpreter, since they start with "%".
    if (ScanInts(args, v, 4) != 4) {
        return nullptr;
    }
    int width = v[0], height = v[1], depth = v[2];
    // The limits have to be checked before the products below are formed from these numbers.
    if ((depth != 8 && depth != 1) || width < 1 || width > KEZ_PIC_MAX_SIZE ||
        height < 1 || height > KEZ_PIC_MAX_SIZE) {
        return nullptr;
    }
    // The declared pixels must fit in what is left of the file: a few
    // bytes may not ask for a picture of gigabytes.
    unsigned long long bytesPerRow =
        (depth == 8) ? (unsigned long long)width
                     : ((unsigned long long)width + 7) / 8;
    // The factor 2 stands for the two hex digits of a byte. A preview 10 wide at depth 1 takes 2
    // bytes a row, so with 20 rows at least 80 characters must remain.
    if (bytesPerRow * (unsigned long long)height * 2 > readerPtr->Remaining()) {
        return nullptr;
    }
    Kez_Picture picture = Kez_CreatePictureOrNull(width, height);
    if (picture == nullptr) {
        return nullptr;
    }
    // Data may end early at "%%EndPreview"; pixels it did not reach then keep this zero value
    // rather than undefined memory.
    Kez_Pixel zero;
    zero.u32 = 0;
    Kez_BlankRegion(picture, 0, 0, width, height, zero);
    long long total = (long long)bytesPerRow * height;
    long long count = 0;
    std::string_view data;
    // Count runs over bytes of pixel data, not over lines, so the file may break its lines
    // anywhere between two bytes. When the last byte is reached the loop ends without reading
    // "%%EndPreview", which then stays in the code as a comment.
    while (count < total) {
        // A data line has to start with a single "%". The end of the file, an empty line or a line
        // of another form abandons the preview, and the picture made so far is freed here because
        // the caller gets just NULL.
        if (!readerPtr->Next(&data) || data.empty() || data[0] != '%') {
            Kez_FreePicture(picture);
            return nullptr;
        }
        // A "%%" line is a structure comment. "EndPreview" ends the data and keeps what was read,
        // even if it is less than declared; another one gives the preview up.
        if (data.size() > 1 && data[1] == '%') {
            if (StartsWith(data.substr(2), "EndPreview")) {
                break;
            }
            Kez_FreePicture(picture);
            return nullptr;
        }
        size_t i = 1;
        while (count < total) {
            while (i < data.size() && IsBlank((unsigned char)data[i])) {
                i++;
            }
            if (i >= data.size()) {
                break;
            }
            int hi = HexValue((unsigned char)data[i]);
            // Both digits of a byte must stand on the same line: a lone digit at the end gives -1
            // here and abandons the preview.
            int lo = (i + 1 < data.size())
                         ? HexValue((unsigned char)data[i + 1])
                         : -1;
            if (hi < 0 || lo < 0) {
                Kez_FreePicture(picture);
                return nullptr;
            }
            i += 2;
            unsigned int byte = (unsigned int)(hi * 16 + lo);
            if (depth == 8) {
                // The data starts with the bottom row, while row 0 of the picture is its top. With
                // 100 x 50 pixels, byte 0 goes to x 0, y 49 and byte 250 to x 50, y 47.
                int y = height - 1 - (int)(count / width);
                int x = (int)(count % width);
                Kez_Pixel *p = Kez_PicturePixel(picture, x, y);
                // The preview counts from white to black, the picture the other way: "3F" is 63
                // and becomes grey 192.
                unsigned char grey = (unsigned char)(255 - byte);
                p->Red = p->Green = p->Blue = grey;
                p->Alpha = 255;
            } else {
                int y = (int)(count / (long long)bytesPerRow);
                // A byte covers eight pixels, the highest bit leftmost. With a width of 10 the
                // second byte of a row starts at x 8 and just its first two bits are used; the
                // test against width in the loop drops the padding.
                int x0 = (int)(count % (long long)bytesPerRow) * 8;
                Kez_Pixel *row = Kez_PictureRow(picture, y);
                for (int b = 0; b < 8 && x0 + b < width; b++) {
                    // A clear bit is white, written with its alpha full.
                    if (!(byte & (0x80u >> b))) {
                        row[x0 + b].u32 = 0xFFFFFFFF;
                    }
                }
            }
            count++;
        }
    }
    Kez_ClassifyPicture(picture);
    return picture;
}

void SetReadError(Tcl_Interp *interp, std::string message)
{
    // A caller without an interpreter still learns of the failure from the return code.
    if (interp != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(message.data(), (int)message.size()));
    }
}

// Reads all of F into BUFPTR.  A regular file is read in one piece of its
// size, refused before any byte is read when a Tcl string cannot hold it;
// other streams grow the buffer as they go.
int ReadStream(Tcl_Interp *interp, FILE *f, const std::string &name,
               Tcl_DString *bufPtr)
{
    // Empties the buffer but keeps its memory. BUFPTR must already be initialised, and on an error
    // the caller frees it.
    Tcl_DStringSetLength(bufPtr, 0);
    auto tooLarge = [&]() {
        SetReadError(interp, "file \"" + name + "\" is too large");
        return TCL_ERROR;
    };
    auto noMemory = [&]() {
        SetReadError(interp, "not enough memory to read file \"" + name + "\"");
        return TCL_ERROR;
    };
    struct stat st;
    int fd = fileno(f);
    // When the descriptor can't be examined, the input is treated as a stream of unknown length.
    bool regular = (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
    // The code is kept in a Tcl string: it may not pass 2 GB.
    if (regular &&
        (unsigned long long)st.st_size >= (unsigned long long)INT_MAX) {
        return tooLarge();
    }
    // What does not start as PostScript is read no further: its first
    // bytes are all the header check needs to refuse it.
    char head[4];
    size_t numHead = fread(head, 1, sizeof(head), f);
    Tcl_DStringAppend(bufPtr, head, (int)numHead);
    // This is a success on purpose: ParseEps looks at the same bytes and words the error, telling
    // an empty file from one with another start.
    if (numHead < sizeof(head) || memcmp(head, "%!PS", 4) != 0) {
        return TCL_OK;
    }
    if (regular && st.st_size > (off_t)numHead) {
        // Room for the whole file is reserved at once, so fread can write straight into the string
        // behind the bytes already there. The size includes those first bytes, hence the
        // subtraction below.
        if (!ReserveDString(bufPtr, (size_t)st.st_size)) {
            return noMemory();
        }
        size_t n = fread(bufPtr->string + numHead, 1,
                         (size_t)st.st_size - numHead, f);
        // The length comes from what was really read, which may be less than the size reported
        // earlier. It also puts the NUL in place, and fits the reserved room, so Tcl does not
        // reallocate.
        Tcl_DStringSetLength(bufPtr, (int)(numHead + n));
    }
    // What a stream that is not a regular file holds, or what a file grew
    // by since its size was read.
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        size_t length = (size_t)Tcl_DStringLength(bufPtr);
        if (length + n >= (size_t)INT_MAX) {
            return tooLarge();
        }
        // The NUL needs a byte too, so a sum equal to the space available is already too much.
        if (length + n >= (size_t)bufPtr->spaceAvl) {
            // Doubling keeps the number of copies small for long streams. At length 65540 with
            // 65536 new bytes the sum is 131076 and the doubled length 131080, so 131080 is
            // reserved. The cap is the largest size ReserveDString accepts.
            size_t want = std::max(length + n,
                                   std::min(2 * length, (size_t)INT_MAX - 1));
            if (!ReserveDString(bufPtr, want)) {
                return noMemory();
            }
        }
        memcpy(bufPtr->string + length, chunk, n);
        Tcl_DStringSetLength(bufPtr, (int)(length + n));
    }
    return TCL_OK;
}

// Moves the lines from FROM to the end of the buffer to its start, each
// followed by "\n", as the item's PostScript code.  The code is never
// longer than the bytes it comes from but for the last line's "\n", and
// at least the file's first line lies before FROM: it stays in place.
void KeepCode(Tcl_DString *bufPtr, size_t from)
{
    // Works in place: the reader's view points into the same buffer, which therefore must not be
    // reallocated in the loop. Writing stays behind reading, because the output starts at 0 and
    // the input at FROM. "%!PS\nab\r\ncd" with FROM 5 becomes "ab\ncd\n".
    char *base = bufPtr->string;
    std::string_view rest(base + from, (size_t)bufPtr->length - from);
    LineReader reader(rest);
    std::string_view line;
    size_t out = 0;
    while (reader.Next(&line)) {
        // Source and target can overlap, which memcpy does not allow.
        memmove(base + out, line.data(), line.size());
        out += line.size();
        base[out++] = '\n';
    }
    Tcl_DStringSetLength(bufPtr, (int)out);
}

// Reads the header, bounding box, title and preview of the file held in
// CODEPTR, and leaves its code there.
int ParseEps(Tcl_Interp *interp, const std::string &name, Tcl_DString *codePtr,
             KezEpsHeader *headerPtr)
{
    // The lines and their parts below are views into the caller's buffer, so nothing may change it
    // before KeepCode at the end.
    std::string_view data(Tcl_DStringValue(codePtr),
                          (size_t)Tcl_DStringLength(codePtr));
    LineReader reader(data);
    std::string_view line;
    if (!reader.Next(&line)) {
        SetReadError(interp, "file \"" + name + "\" is empty?");
        return TCL_ERROR;
    }
    if (!StartsWith(line, "%!PS")) {
        SetReadError(interp, "file \"" + name + "\" doesn't start with \"%!PS\"");
        return TCL_ERROR;
    }
    bool haveBBox = false, copy = false;
    size_t codeStart = 0;
    std::string title;
    bool haveTitle = false;
    Kez_Picture preview = nullptr;
    // Walks the header comments until a line that starts the code or the end of the comments. A
    // bounding box or title behind that point is not seen.
    while (reader.Next(&line)) {
        if (!StartsWith(line, "%%")) {
            continue;
        }
        std::string_view rest = line.substr(2);
        // The prefixes match "%%BeginSetup" and "%%BeginProlog", among others. The code starts
        // with the line after this one; such a file has no preview read from it.
        if (StartsWith(rest, "BeginSet") || StartsWith(rest, "BeginPro")) {
            copy = true;
            codeStart = reader.Position();
            break;
        }
        if (StartsWith(rest, "BoundingBox:")) {
            // The first box in the header counts; later ones are ignored without being checked.
            if (haveBBox) {
                continue;
            }
            std::string_view values = rest.substr(12);
            int v[4];
            // Values such as "(atend)" fail the whole file. Nothing has to be freed here, as a
            // preview is read just before the loop is left.
            if (ScanInts(values, v, 4) != 4) {
                SetReadError(interp, "bad \"%%BoundingBox\" values: \"" +
                                         std::string(values) + "\"");
                return TCL_ERROR;
            }
            headerPtr->llx = v[0];
            headerPtr->lly = v[1];
            headerPtr->urx = v[2];
            headerPtr->ury = v[3];
            haveBBox = true;
            continue;
        }
        if (StartsWith(rest, "Title:")) {
            if (haveTitle) {
                continue;
            }
            std::string_view text = rest.substr(6);
            size_t open = text.find('(');
            // Takes the text from the first "(" to the last ")", so "(a (b) c)" gives "a (b) c".
            // Without a closing one the rest of the line is used, and without parentheses the
            // whole text, leading blank included.
            if (open != std::string_view::npos) {
                size_t close = text.rfind(')');
                if (close == std::string_view::npos || close < open) {
                    title = std::string(text.substr(open + 1));
                } else {
                    title = std::string(text.substr(open + 1, close - open - 1));
                }
            } else {
                title = std::string(text);
            }
            haveTitle = true;
            continue;
        }
        if (StartsWith(rest, "EndComments")) {
            bool more;
            // Blank lines after the comments are passed over; the first other line decides between
            // a preview and code. If the file ends first, copy stays false and the item has no
            // code.
            while ((more = reader.Next(&line))) {
                bool blank = true;
                for (char c : line) {
                    if (!IsBlank((unsigned char)c) && c != '\n') {
                        blank = false;
                        break;
                    }
                }
                if (!blank) {
                    break;
                }
            }
            if (more) {
                if (StartsWith(line, "%%BeginPreview:")) {
                    // ReadPreview moves the reader, so the position has to be taken after it,
                    // whether or not it returned a picture.
                    preview = ReadPreview(&reader, line);
                    codeStart = reader.Position();
                } else {
                    // This line is the first of the code.
                    codeStart = (size_t)(line.data() - data.data());
                }
                copy = true;
            }
            break;
        }
    }
    if (!haveBBox) {
        // The header has not been given the preview yet, so on this path it would have no owner.
        if (preview != nullptr) {
            Kez_FreePicture(preview);
        }
        SetReadError(interp, "no \"%%BoundingBox:\" found in \"" + name + "\"");
        return TCL_ERROR;
    }
    // The title is copied before the code overwrites the header.
    if (haveTitle) {
        // The copy passes to the caller with the header; ReadEpsFile stores it in the item, and
        // Kez_Free releases it.
        headerPtr->title = Kez_AssertStrdup(title.c_str());
    }
    headerPtr->preview = preview;
    if (copy) {
        KeepCode(codePtr, codeStart);
    } else {
        // A file with a bounding box but no code is accepted; the buffer is emptied so that its
        // header isn't taken for code.
        Tcl_DStringSetLength(codePtr, 0);
    }
    return TCL_OK;
}

} // namespace

// Reads the EPS file F: header, bounding box, title, preview and code.
extern "C" int KezEps_Read(Tcl_Interp *interp, FILE *f, const char *fileName,
                           KezEpsHeader *headerPtr, Tcl_DString *codePtr)
{
    // Cleared before anything can fail. ParseEps sets title and preview after its last error
    // return, so a failed read leaves the caller nothing to free in the header. On success title,
    // preview and code belong to the caller.
    headerPtr->title = nullptr;
    headerPtr->preview = nullptr;
    headerPtr->llx = headerPtr->lly = headerPtr->urx = headerPtr->ury = 0;
    std::string name(fileName);
    // The file is read into the code's own buffer, and its code moved to
    // the front of it: the item holds a file in about the file's size.
    if (ReadStream(interp, f, name, codePtr) != TCL_OK) {
        // Tcl_DStringFree leaves an empty, usable string, so the owner may free it again later, as
        // DeleteProc does with psCode.
        Tcl_DStringFree(codePtr);
        return TCL_ERROR;
    }
    int result = ParseEps(interp, name, codePtr, headerPtr);
    if (result != TCL_OK) {
        Tcl_DStringFree(codePtr);
    }
    return result;
}
namespace {

// ---------------------------------------------------------------------------
// The item.

void SetIntBox(EpsItem *epsPtr)
{
    // Adding 1 before cutting makes small negative values round down: 10.7 gives 10 and -0.5 gives
    // -1, where a plain cast would give 0. Below -1 it rounds toward zero, -2.5 to -2. The limits
    // at half the int range keep the cast defined and leave room for sums of coordinates.
    auto cut = [](double v) {
        double t = trunc(v + 1.0) - 1.0;
        return (int)std::max((double)INT_MIN / 2, std::min((double)INT_MAX / 2, t));
    };
    epsPtr->header.x1 = cut(epsPtr->x1);
    epsPtr->header.y1 = cut(epsPtr->y1);
    epsPtr->header.x2 = cut(epsPtr->x2);
    epsPtr->header.y2 = cut(epsPtr->y2);
}

// Computes the box anew from the point, size and anchor. It has to run after a change of one of
// these, and overwrites the corners that ScaleProc or TranslateProc left.
void PlaceBox(EpsItem *epsPtr)
{
    Kez_Point2d p = Kez_AnchorPoint(epsPtr->x, epsPtr->y, epsPtr->width,
                                    epsPtr->height, epsPtr->anchor);
    epsPtr->x1 = p.x;
    epsPtr->y1 = p.y;
    epsPtr->x2 = p.x + epsPtr->width;
    epsPtr->y2 = p.y + epsPtr->height;
    SetIntBox(epsPtr);
}

// Leaves lastWidth and lastHeight alone: DisplayPicture tests for the missing copy as well as for
// the size.
void DropTmpPicture(EpsItem *epsPtr)
{
    if (epsPtr->tmpPicture != nullptr) {
        Kez_FreePicture(epsPtr->tmpPicture);
        epsPtr->tmpPicture = nullptr;
    }
}

void DropPicture(EpsItem *epsPtr)
{
    // A picture image's picture is borrowed and belongs to the image; a preview or the copy of a
    // photo is the item's and is freed.
    if (epsPtr->picture != nullptr && !epsPtr->pictureFromImage) {
        Kez_FreePicture(epsPtr->picture);
    }
    epsPtr->picture = nullptr;
    epsPtr->pictureFromImage = 0;
}

// Fetches the picture of the held image: a picture image's own, or a
// copy of a photo.  0 when the image is neither.
int FetchPicture(EpsItem *epsPtr, Tcl_Interp *interp)
{
    Kez_Picture picture;
    // The picture field is overwritten, not freed, so callers run DropPicture first.
    if (Kez_GetPicture(interp, epsPtr->imageName, &picture) == TCL_OK) {
        epsPtr->picture = picture;
        epsPtr->pictureFromImage = 1;
        return 1;
    }
    // The first lookup failed, but the name may still be a photo's, so its error must not remain
    // in the result.
    Tcl_ResetResult(interp);
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, epsPtr->imageName);
    if (photo == nullptr) {
        return 0;
    }
    epsPtr->picture = Kez_PhotoToPicture(photo);
    // The photo was converted into a picture of the item's own, which DropPicture has to free.
    epsPtr->pictureFromImage = 0;
    return 1;
}

// Tk calls this when the image is changed or deleted. The changed area is ignored, as the picture
// is fetched again as a whole.
void ImageChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    EpsItem *epsPtr = (EpsItem *)clientData;
    if (epsPtr->tkImage == nullptr || Kez_Image_IsDeleted(epsPtr->tkImage)) {
        // The handle itself is released at the next -image or with the
        // item: Tk is walking its instances while it calls us.
        if (epsPtr->imageName != nullptr) {
            ckfree(epsPtr->imageName);
            epsPtr->imageName = nullptr;
        }
        // The borrowed picture goes away with its image, so the pointer is forgotten, not freed. A
        // photo's copy and the scaled copy are the item's own and can still be shown.
        if (epsPtr->pictureFromImage) {
            epsPtr->picture = nullptr;
            epsPtr->pictureFromImage = 0;
        }
        Tk_CanvasEventuallyRedraw(epsPtr->canvas, epsPtr->header.x1,
                                  epsPtr->header.y1, epsPtr->header.x2,
                                  epsPtr->header.y2);
        return;
    }
    if (epsPtr->imageName == nullptr) {
        // The item let go of this image when it was deleted; one made
        // again under its name is not the item's.
        return;
    }
    // The borrowed pointer may no longer be valid after a change and a photo's copy is outdated;
    // both are replaced by FetchPicture below.
    DropPicture(epsPtr);
    // The copy shows the image as it was.
    DropTmpPicture(epsPtr);
    epsPtr->lastWidth = epsPtr->lastHeight = 0;
    // No command is waiting for a result here, so a failure is reported as a warning and the item
    // is left without a picture.
    if (!FetchPicture(epsPtr, epsPtr->interp)) {
        Kez_Warn("image \"%s\" isn't a picture or photo image\n",
                 epsPtr->imageName);
    }
}

void CloseStream(EpsItem *epsPtr)
{
    // Can be called repeatedly, since the field is cleared; ConfigureProc and DeleteProc call it
    // without knowing whether a stream is open.
    if (epsPtr->f != nullptr) {
        fclose(epsPtr->f);
        epsPtr->f = nullptr;
    }
}

int ReadEpsFile(Tcl_Interp *interp, EpsItem *epsPtr)
{
    epsPtr->f = Kez_OpenFile(interp, epsPtr->fileName, "rb");
    if (epsPtr->f == nullptr) {
        return TCL_ERROR;
    }
    // The old code is dropped before reading. If the read fails the item has no code, while its
    // box and title keep their previous values.
    Tcl_DStringSetLength(&epsPtr->psCode, 0);
    KezEpsHeader hdr;
    int result = KezEps_Read(interp, epsPtr->f, epsPtr->fileName, &hdr,
                             &epsPtr->psCode);
    CloseStream(epsPtr);
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    epsPtr->llx = hdr.llx;
    epsPtr->lly = hdr.lly;
    epsPtr->urx = hdr.urx;
    epsPtr->ury = hdr.ury;
    Kez_Free(epsPtr->title);
    // The item takes over the title, so the old one is freed first, even when the new file has
    // none.
    epsPtr->title = hdr.title;
    // A preview replaces whatever picture the item has, an image's too. Without one, the picture
    // of an image given by -image stays on screen while the file supplies the PostScript.
    if (hdr.preview != nullptr) {
        DropPicture(epsPtr);
        epsPtr->picture = hdr.preview;
        epsPtr->pictureFromImage = 0;
        // Recorded so that DisplayPicture can show the preview itself, unscaled, as long as the
        // box has just its size.
        epsPtr->lastWidth = hdr.preview->width;
        epsPtr->lastHeight = hdr.preview->height;
    }
    return TCL_OK;
}

// Whether the option NAME is among the pairs of ARGV (as unique prefixes,
// as Tk reads them).  Tk marks the options it was given in a copy of the
// table of its own, not in ours.
bool OptionGiven(int argc, char **argv, const char *name)
{
    for (int i = 0; i < argc; i += 2) {
        size_t length = strlen(argv[i]);
        // A lone "-" would be a prefix of all the names.
        if (length < 2) {
            continue;
        }
        const Tk_ConfigSpec *match = nullptr;
        int matches = 0;
        for (const Tk_ConfigSpec *sp = configSpecs; sp->type != TK_CONFIG_END;
             sp++) {
            if (sp->argvName == nullptr ||
                strncmp(sp->argvName, argv[i], length) != 0) {
                continue;
            }
            // An exact name wins over longer ones that start with it: "-title" is not ambiguous
            // although "-titleanchor" and "-titlecolor" match too. For other prefixes the number
            // of matches decides: "-im" means "-image", while "-fi" fits both "-file" and "-fill"
            // and counts as neither.
            if (sp->argvName[length] == '\0') {
                match = sp;
                matches = 1;
                break;
            }
            match = sp;
            matches++;
        }
        if (matches == 1 && strcmp(match->argvName, name) == 0) {
            return true;
        }
    }
    return false;
}

// Turns a natural size into a valid option value: a box with urx 10 and llx 50 gives -40, which
// becomes 0.
int ClampSize(long v)
{
    return (int)std::max(0L, std::min((long)INT_MAX / 2, v));
}

// Runs at creation and at later changes of options. Tk first stores the values; then the image,
// the file, the size and the fill follow in this order, because the file may replace the image's
// picture and the size depends on both. An error return along the way leaves the later steps, the
// box among them, as they were.
int ConfigureProc(Tcl_Interp *interp, Tk_Canvas canvas, Tk_Item *itemPtr,
                  int argc, char **argv, int flags)
{
    EpsItem *epsPtr = (EpsItem *)itemPtr;
    Tk_Window tkwin = Tk_CanvasTkwin(canvas);
    if (Tk_ConfigureWidget(interp, tkwin, configSpecs, argc,
                           (const char **)argv, (char *)epsPtr,
                           flags) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Painter painter = Kez_GetPainter(tkwin, 1.0f);
    if (epsPtr->painter != nullptr) {
        Kez_FreePainter(epsPtr->painter);
    }
    epsPtr->painter = painter;
    // The style borrows the font. StringToFont may just have freed the previous one, so the
    // pointer must be renewed before the style is used again.
    epsPtr->titleStyle.font = epsPtr->font;
    epsPtr->titleStyle.flags |= KEZ_TS_UPDATE_GC;

    // Tk has already replaced imageName, but tkImage and the picture still belong to the previous
    // image and are released here first.
    if (OptionGiven(argc, argv, "-image")) {
        if (epsPtr->tkImage != nullptr) {
            Tk_FreeImage(epsPtr->tkImage);
            epsPtr->tkImage = nullptr;
            DropPicture(epsPtr);
            DropTmpPicture(epsPtr);
        }
        if (epsPtr->imageName != nullptr && epsPtr->imageName[0] != '\0') {
            Tk_Image tkImage = Tk_GetImage(interp, tkwin, epsPtr->imageName,
                                           ImageChangedProc, epsPtr);
            if (tkImage == nullptr) {
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("can't find an image \"%s\"",
                                               epsPtr->imageName));
                // The name is dropped so that the item does not keep one without an image behind
                // it.
                ckfree(epsPtr->imageName);
                epsPtr->imageName = nullptr;
                return TCL_ERROR;
            }
            epsPtr->tkImage = tkImage;
            // Without a previous image the item may still hold a file's preview, which
            // FetchPicture would overwrite without freeing.
            DropPicture(epsPtr);
            if (!FetchPicture(epsPtr, interp)) {
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("image \"%s\" is not a picture "
                                               "or photo image",
                                               epsPtr->imageName));
                return TCL_ERROR;
            }
        }
    }
    if (OptionGiven(argc, argv, "-file")) {
        CloseStream(epsPtr);
        // A picture borrowed from a picture image stays; if the new file has a preview,
        // ReadEpsFile replaces it.
        if (!epsPtr->pictureFromImage) {
            DropPicture(epsPtr);
        }
        DropTmpPicture(epsPtr);
        if (epsPtr->fileName != nullptr && epsPtr->fileName[0] != '\0') {
            if (ReadEpsFile(interp, epsPtr) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    long naturalWidth = 0, naturalHeight = 0;
    // After its image is deleted the item still holds tkImage, so the name tells whether its size
    // may be asked for.
    if (epsPtr->tkImage != nullptr && epsPtr->imageName != nullptr) {
        int w, h;
        Tk_SizeOfImage(epsPtr->tkImage, &w, &h);
        naturalWidth = w;
        naturalHeight = h;
    }
    // Comes second so that a file's box overrides the image's size. A box of 50 50 250 150 gives
    // 200 x 100.
    if (epsPtr->fileName != nullptr && epsPtr->fileName[0] != '\0') {
        naturalWidth = (long)epsPtr->urx - epsPtr->llx;
        naturalHeight = (long)epsPtr->ury - epsPtr->lly;
    }
    if (epsPtr->width == 0) {
        epsPtr->width = ClampSize(naturalWidth);
    }
    if (epsPtr->height == 0) {
        epsPtr->height = ClampSize(naturalHeight);
    }
    // The copy on hand was made by the other scaling method; clearing the size makes
    // DisplayPicture build it again.
    if (OptionGiven(argc, argv, "-quick")) {
        epsPtr->lastWidth = epsPtr->lastHeight = 0;
    }
    GC newGC = nullptr;
    // Without a fill colour there is no GC, and DisplayProc leaves the background alone. With a
    // stipple and an outline, the pattern is drawn in the outline colour on the fill colour;
    // without an outline the pattern is in the fill colour and the gaps stay unpainted.
    if (epsPtr->fillColor != nullptr) {
        XGCValues gcValues;
        unsigned long mask = GCForeground;
        gcValues.foreground = epsPtr->fillColor->pixel;
        if (epsPtr->stipple != None) {
            gcValues.stipple = epsPtr->stipple;
            if (epsPtr->outline != nullptr) {
                gcValues.foreground = Tk_3DBorderColor(epsPtr->outline)->pixel;
                gcValues.background = epsPtr->fillColor->pixel;
                gcValues.fill_style = FillOpaqueStippled;
                mask |= GCBackground | GCFillStyle | GCStipple;
            } else {
                gcValues.fill_style = FillStippled;
                mask |= GCFillStyle | GCStipple;
            }
        }
        newGC = Tk_GetGC(tkwin, mask, &gcValues);
    }
    // Tk shares GCs by reference count. Taking the new one before releasing the old keeps an
    // unchanged GC from being destroyed and made again.
    if (epsPtr->fillGC != nullptr) {
        Tk_FreeGC(Tk_Display(tkwin), epsPtr->fillGC);
    }
    epsPtr->fillGC = newGC;
    CloseStream(epsPtr);
    PlaceBox(epsPtr);
    return TCL_OK;
}

void DeleteProc(Tk_Canvas canvas, Tk_Item *itemPtr, Display *display)
{
    EpsItem *epsPtr = (EpsItem *)itemPtr;
    (void)canvas;
    // Also called by CreateProc for an item that was only partly set up, which works because unset
    // fields are null. Tk_FreeOptions releases strings, colours, the border and the bitmap, but
    // knows nothing of custom options, so the font is freed separately.
    Tk_FreeOptions(configSpecs, (char *)epsPtr, display, 0);
    if (epsPtr->font != nullptr) {
        Kez_Font_Free(epsPtr->font);
        epsPtr->font = nullptr;
    }
    CloseStream(epsPtr);
    DropPicture(epsPtr);
    DropTmpPicture(epsPtr);
    if (epsPtr->painter != nullptr) {
        Kez_FreePainter(epsPtr->painter);
    }
    if (epsPtr->tkImage != nullptr) {
        Tk_FreeImage(epsPtr->tkImage);
    }
    if (epsPtr->fillGC != nullptr) {
        Tk_FreeGC(display, epsPtr->fillGC);
    }
    Kez_Ts_FreeStyle(display, &epsPtr->titleStyle);
    Kez_Free(epsPtr->title);
    Tcl_DStringFree(&epsPtr->psCode);
}

int CreateProc(Tcl_Interp *interp, Tk_Canvas canvas, Tk_Item *itemPtr,
               int argc, char **argv)
{
    EpsItem *epsPtr = (EpsItem *)itemPtr;
    Tk_Window tkwin = Tk_CanvasTkwin(canvas);
    // Returns before a field is touched: the record is not yet cleared, so DeleteProc must not run
    // on it.
    if (argc < 2) {
        Tcl_AppendResult(interp, "wrong # args: should be \"",
                         Tk_PathName(tkwin), " create ",
                         itemPtr->typePtr->name, " x1 y1 ?options?\"",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    // Tk has filled in the header already and does not clear the rest, so just the part behind the
    // header is zeroed.
    char *start = (char *)epsPtr + sizeof(Tk_Item);
    memset(start, 0, sizeof(EpsItem) - sizeof(Tk_Item));
    epsPtr->canvas = canvas;
    epsPtr->interp = interp;
    // Starting values for options marked KEEP in configSpecs, whose defaults Tk does not apply.
    // Other KEEP fields start at the zero of the memset.
    epsPtr->anchor = TK_ANCHOR_NW;
    epsPtr->relief = TK_RELIEF_SUNKEN;
    epsPtr->showImage = 1;
    // Has to precede the first possible failure below, because DeleteProc frees this string.
    Tcl_DStringInit(&epsPtr->psCode);
    Kez_TextStyle *ts = &epsPtr->titleStyle;
    ts->anchor = TK_ANCHOR_NW;
    ts->justify = TK_JUSTIFY_LEFT;
    ts->xPad.side1 = ts->xPad.side2 = 8;
    ts->yPad.side1 = ts->yPad.side2 = 8;
    ts->underline = -1;
    ts->maxLength = -1;
    if (Tk_CanvasGetCoord(interp, canvas, argv[0], &epsPtr->x) != TCL_OK ||
        Tk_CanvasGetCoord(interp, canvas, argv[1], &epsPtr->y) != TCL_OK ||
        ConfigureProc(interp, canvas, itemPtr, argc - 2, argv + 2, 0) !=
            TCL_OK) {
        // On failure Tk releases just the record, so what the item already holds must be freed
        // here.
        DeleteProc(canvas, itemPtr, Tk_Display(tkwin));
        return TCL_ERROR;
    }
    return TCL_OK;
}

int CoordProc(Tcl_Interp *interp, Tk_Canvas canvas, Tk_Item *itemPtr,
              int argc, char **argv)
{
    EpsItem *epsPtr = (EpsItem *)itemPtr;
    // Reports the stored point, which need not be the corner of the box.
    if (argc == 0) {
        Tcl_AppendElement(interp, Kez_Dtoa(interp, epsPtr->x));
        Tcl_AppendElement(interp, Kez_Dtoa(interp, epsPtr->y));
        return TCL_OK;
    }
    if (argc != 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # coordinates: expected "
                                               "0 or 2, got %d",
                                               argc));
        return TCL_ERROR;
    }
    // Both values are parsed into locals first, so a bad second coordinate leaves the item where
    // it was.
    double x, y;
    if (Tk_CanvasGetCoord(interp, canvas, argv[0], &x) != TCL_OK ||
        Tk_CanvasGetCoord(interp, canvas, argv[1], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    epsPtr->x = x;
    epsPtr->y = y;
    PlaceBox(epsPtr);
    return TCL_OK;
}

// The picture to show at W x H, building the scaled copy when needed; NULL
// when there is none or it can't be made.
Kez_Picture DisplayPicture(EpsItem *epsPtr, int w, int h)
{
    Kez_Picture src = epsPtr->picture;
    // After a picture image was deleted, the last scaled copy is still shown, whatever size is
    // asked for now.
    if (src == nullptr) {
        return epsPtr->tmpPicture;
    }
    if (w == epsPtr->lastWidth && h == epsPtr->lastHeight) {
        if (epsPtr->tmpPicture != nullptr) {
            return epsPtr->tmpPicture;
        }
        // Same size as the source: no copy is needed. The caller must not free the result,
        // whichever picture it gets.
        if (src->width == w && src->height == h) {
            return src;
        }
    }
    double params[2] = {(double)w, (double)h};
    int cw, ch;
    // Checks the size before memory is asked for. There is no interpreter to report to during a
    // redraw; on NULL DisplayProc falls back to the filled rectangle.
    if (Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_GIVEN, nullptr, params, &cw,
                             &ch) != TCL_OK) {
        return nullptr;
    }
    Kez_Picture copy;
    // -quick scales directly; otherwise the picture is resampled with a box filter in both
    // directions.
    if (epsPtr->quick) {
        copy = Kez_ScalePictureOrNull(src, 0, 0, src->width, src->height, w, h);
    } else {
        copy = Kez_CreatePictureOrNull(w, h);
        if (copy != nullptr &&
            !Kez_ResamplePictureOrFail(copy, src, kezBoxFilter, kezBoxFilter)) {
            Kez_FreePicture(copy);
            copy = nullptr;
        }
    }
    // The old copy and its size are replaced just when the new one is complete, so a failure here
    // leaves them consistent.
    if (copy == nullptr) {
        return nullptr;
    }
    DropTmpPicture(epsPtr);
    epsPtr->tmpPicture = copy;
    epsPtr->lastWidth = w;
    epsPtr->lastHeight = h;
    return copy;
}

// The point of a W x H box at DX, DY that ANCHOR names.
void BoxAnchorPoint(int dx, int dy, int w, int h, int anchor, int *xPtr,
                    int *yPtr)
{
    int x, y;
    KezAnchorOffset(anchor, w, h, &x, &y);
    *xPtr = dx + x;
    *yPtr = dy + y;
}

// Draws from back to front: the picture or else the fill, then the title, and the border last. The
// border and the fill belong to the case without a picture.
void DisplayProc(Tk_Canvas canvas, Tk_Item *itemPtr, Display *display,
                 Drawable drawable, int x, int y, int width, int height)
{
    EpsItem *epsPtr = (EpsItem *)itemPtr;
    Tk_Window tkwin = Tk_CanvasTkwin(canvas);
    double dw = epsPtr->x2 - epsPtr->x1, dh = epsPtr->y2 - epsPtr->y1;
    // Written as negated comparisons so that a NaN is turned away too. The upper limit keeps the
    // casts below within int.
    if (!(dw >= 1.0) || !(dh >= 1.0) || dw > INT_MAX / 2 || dh > INT_MAX / 2) {
        return;
    }
    int w = (int)dw, h = (int)dh;
    Kez_Picture picture = DisplayPicture(epsPtr, w, h);
    short sdx, sdy;
    Tk_CanvasDrawableCoords(canvas, epsPtr->x1, epsPtr->y1, &sdx, &sdy);
    int dx = sdx, dy = sdy;
    const char *title = (epsPtr->reqTitle != nullptr) ? epsPtr->reqTitle
                                                      : epsPtr->title;
    if (epsPtr->showImage && picture != nullptr) {
        // The region to redraw is given in canvas coordinates.
        short rx, ry;
        Tk_CanvasDrawableCoords(canvas, x, y, &rx, &ry);
        // Paints just the overlap of picture and redraw region. With the item at 10, a picture 100
        // wide and a region from 50 to 80, left is 50, right is 80 and the source starts at column
        // 40.
        int left = std::max(dx, (int)rx), top = std::max(dy, (int)ry);
        int right = std::min(dx + picture->width, rx + width);
        int bottom = std::min(dy + picture->height, ry + height);
        if (right > left && bottom > top) {
            Kez_PaintPicture(epsPtr->painter, drawable, picture, left - dx,
                             top - dy, right - left, bottom - top, left, top,
                             0);
        }
    } else if (epsPtr->fillGC != nullptr && epsPtr->width > 0 &&
               epsPtr->height > 0) {
        // Ties the stipple pattern to the item's corner so that it moves with the item. The origin
        // is set back afterwards because Tk may share this GC with other users.
        XSetTSOrigin(display, epsPtr->fillGC, dx, dy);
        // X carries sizes in 16 bits, so larger ones are cut off here.
        XFillRectangle(display, drawable, epsPtr->fillGC, dx, dy,
                       (unsigned)std::min(epsPtr->width, 32767),
                       (unsigned)std::min(epsPtr->height, 32767));
        XSetTSOrigin(display, epsPtr->fillGC, 0, 0);
    }
    bool shown = epsPtr->showImage && picture != nullptr;
    if (title != nullptr && epsPtr->font != nullptr) {
        epsPtr->titleStyle.font = epsPtr->font;
        Kez_TextLayout *layoutPtr =
            Kez_Ts_CreateLayout(title, -1, &epsPtr->titleStyle);
        double rw, rh;
        Kez_GetBoundingBox(layoutPtr->width, layoutPtr->height,
                           epsPtr->titleStyle.angle, &rw, &rh, nullptr);
        // The size is that of the rotated text. A title that does not fit the box completely is
        // left out, not clipped.
        if (ceil(rh) <= h && ceil(rw) <= w) {
            int tx, ty;
            BoxAnchorPoint(dx, dy, w, h, epsPtr->titleStyle.anchor, &tx, &ty);
            if (!shown) {
                tx += epsPtr->borderWidth;
                ty += epsPtr->borderWidth;
            }
            Kez_Ts_DrawLayout(tkwin, drawable, layoutPtr, &epsPtr->titleStyle,
                              tx, ty);
        }
        Kez_FreeTextLayout(layoutPtr);
    }
    if (!shown && epsPtr->outline != nullptr && epsPtr->borderWidth > 0 &&
        epsPtr->width > 0 && epsPtr->height > 0) {
        Kez_Draw3DRectangle(tkwin, drawable, epsPtr->outline, dx, dy,
                            std::min(epsPtr->width, 32767),
                            std::min(epsPtr->height, 32767),
                            epsPtr->borderWidth, epsPtr->relief);
    }
}

double PointProc(Tk_Canvas, Tk_Item *itemPtr, double *pointPtr)
{
    EpsItem *epsPtr = (EpsItem *)itemPtr;
    double px = pointPtr[0], py = pointPtr[1];
    double x1 = epsPtr->header.x1, x2 = epsPtr->header.x2;
    double y1 = epsPtr->header.y1, y2 = epsPtr->header.y2;
    // Distance to the integer box, 0 inside it. For a box from 0,0 to 10,10 the point 13,14 is 3
    // and 4 away on the axes, which gives 5.
    double dx = (px < x1) ? x1 - px : (px > x2) ? px - x2 : 0.0;
    double dy = (py < y1) ? y1 - py : (py > y2) ? py - y2 : 0.0;
    return hypot(dx, dy);
}

int AreaProc(Tk_Canvas, Tk_Item *itemPtr, double *r)
{
    EpsItem *e = (EpsItem *)itemPtr;
    // The area R is x1, y1, x2, y2. Tk expects -1 for outside, 1 for entirely inside and 0 for an
    // overlap. Sharing just an edge counts as outside: an item ending at 10 is not touched by an
    // area starting there.
    if (e->x1 >= r[2] || r[0] >= e->x2 || e->y1 >= r[3] || r[1] >= e->y2) {
        return -1;
    }
    if (e->x1 >= r[0] && e->y1 >= r[1] && r[2] >= e->x2 && r[3] >= e->y2) {
        return 1;
    }
    return 0;
}

void ScaleProc(Tk_Canvas, Tk_Item *itemPtr, double ox, double oy, double sx,
               double sy)
{
    EpsItem *e = (EpsItem *)itemPtr;
    // Moves the corners relative to the origin: with ox 10 and sx 2, 15 becomes 20. The picture is
    // not scaled here; DisplayPicture sees the new size at the next redraw.
    e->x1 = (e->x1 - ox) * sx + ox;
    e->x2 = (e->x2 - ox) * sx + ox;
    e->y1 = (e->y1 - oy) * sy + oy;
    e->y2 = (e->y2 - oy) * sy + oy;
    auto size = [](double v) {
        // The size is cut to whole pixels, 30.7 to 30. A negative factor swaps the corners and
        // would give a negative size, which is held at 0.
        double t = trunc(v + 1.0) - 1.0;
        return (int)std::max(0.0, std::min((double)INT_MAX / 2, t));
    };
    e->width = size(e->x2 - e->x1);
    e->height = size(e->y2 - e->y1);
    SetIntBox(e);
    e->x = e->header.x1;
    e->y = e->header.y1;
}

void TranslateProc(Tk_Canvas, Tk_Item *itemPtr, double dx, double dy)
{
    EpsItem *e = (EpsItem *)itemPtr;
    e->x1 += dx;
    e->x2 += dx;
    e->y1 += dy;
    e->y2 += dy;
    e->x = e->x1;
    e->y = e->y1;
    // The integer box is derived from the exact one, so fractions are not lost over several moves:
    // two moves by 0.5 add up to 1.
    SetIntBox(e);
}

int PostScriptProc(Tcl_Interp *interp, Tk_Canvas canvas, Tk_Item *itemPtr,
                   int prepass)
{
    EpsItem *e = (EpsItem *)itemPtr;
    // Tk's first pass collects what the page needs, such as fonts; this item has nothing to add to
    // it.
    if (prepass) {
        return TCL_OK;
    }
    Kez_PageSetup setup;
    memset(&setup, 0, sizeof(setup));
    Kez_Ps ps = Kez_Ps_Create(interp, &setup);
    double X = e->x1;
    // PostScript's y axis points up, so the item's lower edge y2 gives the lower left corner,
    // where the file's box is to start.
    double Y = Tk_CanvasPsY(canvas, e->y2);
    if (e->fileName != nullptr && e->fileName[0] != '\0') {
        if (Kez_Ps_IncludeFile(interp, ps, "kezCanvEps.pro") != TCL_OK) {
            Kez_Ps_Free(ps);
            return TCL_ERROR;
        }
        long bw = (long)e->urx - e->llx, bh = (long)e->ury - e->lly;
        // An axis of no extent is not scaled.
        double sx = (bw != 0) ? (e->x2 - e->x1) / (double)bw : 1.0;
        // A box 100 high shown 50 high gives 0.5.
        double sy = (bh != 0) ? (e->y2 - e->y1) / (double)bh : 1.0;
        Kez_Ps_Append(ps, "BeginEPSF\n");
        // PostScript applies these in reverse to the file's coordinates: the box's corner is moved
        // to the origin, then scaled, then placed. With llx 50, sx 0.5 and X 20, a file x of 70
        // lands at 30. Changing the order changes the result.
        Kez_Ps_Format(ps, "%g %g translate\n", X, Y);
        Kez_Ps_Format(ps, "%g %g scale\n", sx, sy);
        Kez_Ps_Format(ps, "%ld %ld translate\n", -(long)e->llx, -(long)e->lly);
        // Given in the file's own coordinates, so it has to come after the transformations.
        Kez_Ps_Format(ps, "%d %d %d %d SetClipRegion\n", e->llx, e->lly,
                      e->urx, e->ury);
        Kez_Ps_Append(ps, "%% including \"");
        Kez_Ps_AppendComment(ps, e->fileName);
        Kez_Ps_Append(ps, "\"\n\n");
        // Passed with its length and not as a format, so percent signs in the code have no special
        // meaning here.
        Kez_Ps_AppendBytes(ps, Tcl_DStringValue(&e->psCode),
                           Tcl_DStringLength(&e->psCode));
        Kez_Ps_Append(ps, "EndEPSF\n");
    } else {
        // Prefers the copy scaled for the screen; before a first redraw there may be just the
        // original picture.
        Kez_Picture picture =
            (e->tmpPicture != nullptr) ? e->tmpPicture : e->picture;
        if (picture != nullptr) {
            Kez_Ps_Append(ps, "gsave\n");
            // Starts from the upper left corner and flips the y axis, because the rows of a
            // picture count downward.
            Kez_Ps_Format(ps, "  %g %g translate\n", X, Y + (e->y2 - e->y1));
            Kez_Ps_Append(ps, "  1 -1 scale\n");
            Kez_Ps_DrawPicture(ps, picture, 0.0, 0.0);
            Kez_Ps_Append(ps, "grestore\n");
        }
    }
    Kez_Ps_SetInterp(ps, interp);
    Kez_Ps_Free(ps);
    return TCL_OK;
}

// Tk links this record into its list of types through nextPtr and keeps using it, so it must last
// as long as the process. The null entries are for text editing and selection, which the item does
// not support.
Tk_ItemType itemType = {
    "eps",                  // name
    sizeof(EpsItem),        // itemSize
    CreateProc,             // createProc
    configSpecs,            // configSpecs
    ConfigureProc,          // configureProc
    CoordProc,              // coordProc
    DeleteProc,             // deleteProc
    DisplayProc,            // displayProc
    0,                      // alwaysRedraw: string arguments
    PointProc,              // pointProc
    AreaProc,               // areaProc
    PostScriptProc,         // postscriptProc
    ScaleProc,              // scaleProc
    TranslateProc,          // translateProc
    nullptr,                // indexProc
    nullptr,                // icursorProc
    nullptr,                // selectionProc
    nullptr,                // insertProc
    nullptr,                // dCharsProc
    nullptr,                // nextPtr
    nullptr, 0, nullptr, nullptr,
};

} // namespace

// Registers the item type "eps"; Tk keeps one type of a name per process.
extern "C" void Kez_RegisterEpsCanvasItem(void)
{
    Tk_CreateItemType(&itemType);
    // Filled in before a script can create an item, as creating one is what first makes Tk read
    // the -tags entry.
    tagsOption.parseProc = Tk_CanvasTagsParseProc;
    tagsOption.printProc = Tk_CanvasTagsPrintProc;
}
