// kezPicture.cpp --
//
// The picture record and its pixels: life cycle, single-pixel helpers,
// colour parsing and naming, conversion to byte data, the portable
// procedures of the pixel-operation table with their wrappers, and the
// size check that script-facing callers run before an operation that makes
// a new picture.

#include "kezPictInt.h"
#include "kezPictColorTable.h"
#include "kezUtil.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// Record
// ---------------------------------------------------------------------------

static Kez_Pixel *AlignedBits(void *buffer)
{
    return reinterpret_cast<Kez_Pixel *>(
        (reinterpret_cast<uintptr_t>(buffer) + 15) & ~uintptr_t(15));
}

static int PixelsPerRow(int width)
{
    return (width + 3) & ~3;
}

static size_t BlockBytes(int pixelsPerRow, int height)
{
    return (size_t)pixelsPerRow * (size_t)height * 4 + 16;
}

// The most bytes a pixel block that may fail can have.  The test suite
// may lower it (never raise it) through KEZ_TEST_PICTURE_BYTES, to see
// pictures of a few megabytes fail as those of gigabytes do when memory
// runs out.
static size_t MaxFailingBlockBytes()
{
    const char *value = getenv("KEZ_TEST_PICTURE_BYTES");
    if (value != nullptr) {
        char *end;
        unsigned long long n = strtoull(value, &end, 10);
        if (end != value && *end == '\0' && n > 0) {
            return (size_t)n;
        }
    }
    return SIZE_MAX;
}

// While a KezPictMayFail lives, this thread's picture allocations give
// NULL (or leave a picture as it was) when memory runs out, and say so in
// allocFailed.
static thread_local int mayFailDepth = 0;
static thread_local bool allocFailed = false;
static thread_local int failedWidth = 0, failedHeight = 0;

KezPictMayFail::KezPictMayFail() : outerFailed(allocFailed)
{
    mayFailDepth++;
    allocFailed = false;
}

KezPictMayFail::~KezPictMayFail()
{
    mayFailDepth--;
    allocFailed = allocFailed || outerFailed;
}

bool KezPictMayFail::Failed() const
{
    return allocFailed;
}

int KezPictMayFail::Error(Tcl_Interp *interp) const
{
    return Kez_PictureMemoryError(interp, failedWidth, failedHeight);
}

// Watches for failed allocations over a step of an operation.
struct FailureWatch {
    bool saved;
    FailureWatch() : saved(allocFailed) { allocFailed = false; }
    ~FailureWatch() { allocFailed = allocFailed || saved; }
    bool Failed() const { return allocFailed; }
};

// The outcome of an allocation of a W x H picture that may fail: true when
// it did.
static bool NoteFailure(bool failed, int w, int h)
{
    if (failed) {
        allocFailed = true;
        failedWidth = w;
        failedHeight = h;
    }
    return failed;
}

#ifdef MADV_HUGEPAGE
// Whether large blocks should be advised to use huge pages: not where the
// system gives them to every large mapping anyway, as an advised block may
// also wait on the kernel compacting memory for them at each fault (tens
// of milliseconds for a 48 MB picture when memory is fragmented).
static bool AdviseHugePages()
{
    static int advise = -1;
    if (advise < 0) {
        advise = 1;
        FILE *f = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (f != nullptr) {
            char line[128];
            if (fgets(line, sizeof(line), f) != nullptr &&
                strstr(line, "[always]") != nullptr) {
                advise = 0;
            }
            fclose(f);
        }
    }
    return advise == 1;
}
#endif

// A zeroed pixel block.  Large blocks are asked to be backed by huge pages
// where the system offers them: touching a fresh 48 MB picture page by
// page costs more than filling it.  With MAYFAIL, NULL when memory runs
// out; else the process ends then.
static void *AllocPixels(size_t bytes, bool zero = true, bool mayFail = false)
{
    void *buffer;
    if (mayFail) {
        buffer = (bytes <= MaxFailingBlockBytes()) ? Kez_Malloc(bytes)
                                                   : nullptr;
        if (buffer == nullptr) {
            return nullptr;
        }
    } else {
        buffer = Kez_AssertMalloc(bytes);
    }
#ifdef MADV_HUGEPAGE
    const size_t page = 4096;
    if (bytes >= ((size_t)4 << 20) && AdviseHugePages()) {
        uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + page - 1) &
                          ~(uintptr_t)(page - 1);
        uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) &
                        ~(uintptr_t)(page - 1);
        if (end > start) {
            madvise(reinterpret_cast<void *>(start), end - start,
                    MADV_HUGEPAGE);
        }
    }
#endif
    if (zero) {
        memset(buffer, 0, bytes);
    }
    return buffer;
}

// A picture record with its pixels (zeroed when ZERO), flagged
// uninitialised; NULL only when MAYFAIL and the pixels cannot be had.
static Kez_Picture NewPicture(int w, int h, bool zero, bool mayFail)
{
    KEZ_ASSERT((w > 0) && (w <= SHRT_MAX));
    KEZ_ASSERT((h > 0) && (h <= SHRT_MAX));
    int pixelsPerRow = PixelsPerRow(w);
    void *buffer = AllocPixels(BlockBytes(pixelsPerRow, h), zero, mayFail);
    if (buffer == nullptr) {
        return nullptr;
    }
    Kez_Picture picture =
        static_cast<Kez_Picture>(Kez_AssertMalloc(sizeof(Kez_PictureRec)));
    picture->width = (int16_t)w;
    picture->height = (int16_t)h;
    picture->pixelsPerRow = pixelsPerRow;
    picture->flags = KEZ_PIC_UNINITIALIZED;
    picture->delay = 0;
    picture->buffer = buffer;
    picture->bits = AlignedBits(buffer);
    return picture;
}

// A new picture of transparent black pixels, flagged uninitialised.
extern "C" Kez_Picture Kez_CreatePicture(int w, int h)
{
    if (mayFailDepth > 0) {
        Kez_Picture picture = Kez_CreatePictureOrNull(w, h);
        NoteFailure(picture == nullptr, w, h);
        return picture;
    }
    return NewPicture(w, h, true, false);
}

// As Kez_CreatePicture, for sizes a script or a window chose: NULL when
// memory for the pixels runs out.
extern "C" Kez_Picture Kez_CreatePictureOrNull(int w, int h)
{
    return NewPicture(w, h, true, true);
}

// The message for a picture whose memory ran out; returns TCL_ERROR.
extern "C" int Kez_PictureMemoryError(Tcl_Interp *interp, int w, int h)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                                     "not enough memory for a %d x %d picture",
                                     w, h));
    }
    return TCL_ERROR;
}

// A new picture like Kez_CreatePicture's whose visible pixels the caller
// writes, every one: only the row padding is zeroed.
static Kez_Picture CreateUnfilled(int w, int h, bool mayFail)
{
    Kez_Picture picture = NewPicture(w, h, false, mayFail);
    if (picture != nullptr) {
        KezPictZeroPadding(picture);
    }
    return picture;
}

extern "C" void KezPictZeroPadding(Kez_Picture picture)
{
    int w = picture->width;
    if (picture->pixelsPerRow > w) {
        for (int y = 0; y < picture->height; y++) {
            memset(Kez_PicturePixel(picture, w, y), 0,
                   (size_t)(picture->pixelsPerRow - w) * 4);
        }
    }
}

extern "C" Kez_Picture KezPictCreateUntouchedOrNull(int w, int h)
{
    return NewPicture(w, h, false, true);
}

extern "C" Kez_Picture KezPictCreateUnfilled(int w, int h)
{
    Kez_Picture picture = CreateUnfilled(w, h, mayFailDepth > 0);
    NoteFailure(picture == nullptr, w, h);
    return picture;
}

extern "C" Kez_Picture KezPictCreateUnfilledOrNull(int w, int h)
{
    return CreateUnfilled(w, h, true);
}

extern "C" void Kez_FreePicture(Kez_Picture picture)
{
    // NULL: a picture that could not be made (as free takes NULL).
    if (picture == nullptr) {
        return;
    }
    Kez_Free(picture->buffer);
    Kez_Free(picture);
}

// A copy of PICTURE: pixels, flags (plus dirty) and delay.
extern "C" Kez_Picture Kez_ClonePicture(Kez_Picture picture)
{
    Kez_Picture clone = Kez_CreatePicture(picture->width, picture->height);
    if (clone != nullptr) {
        Kez_CopyPictures(clone, picture);
        clone->delay = picture->delay;
    }
    return clone;
}

// As Kez_ClonePicture, NULL when memory for the pixels runs out.
extern "C" Kez_Picture Kez_ClonePictureOrNull(Kez_Picture picture)
{
    Kez_Picture clone =
        Kez_CreatePictureOrNull(picture->width, picture->height);
    if (clone != nullptr) {
        Kez_CopyPictures(clone, picture);
        clone->delay = picture->delay;
    }
    return clone;
}

extern "C" void Kez_SizeOfPicture(Kez_Picture picture, int *widthPtr,
                                  int *heightPtr)
{
    *widthPtr = picture->width;
    *heightPtr = picture->height;
}

// Changes the size in place; the contents become undefined.  With
// MAYFAIL, false when memory runs out, the picture as it was.
static bool Resize(Kez_Picture picture, int w, int h, bool mayFail)
{
    KEZ_ASSERT((w > 0) && (w <= SHRT_MAX));
    KEZ_ASSERT((h > 0) && (h <= SHRT_MAX));
    if (w == picture->width && h == picture->height) {
        return true;
    }
    int pixelsPerRow = PixelsPerRow(w);
    size_t bytes = BlockBytes(pixelsPerRow, h);
    void *buffer = nullptr;
    if (!mayFail || bytes <= MaxFailingBlockBytes()) {
        buffer = Kez_Realloc(picture->buffer, bytes);
    }
    if (buffer == nullptr) {
        KEZ_ASSERT(mayFail);
        return false;
    }
    picture->buffer = buffer;
    picture->bits = AlignedBits(buffer);
    picture->width = (int16_t)w;
    picture->height = (int16_t)h;
    picture->pixelsPerRow = pixelsPerRow;
    picture->flags = KEZ_PIC_DIRTY;
    return true;
}

extern "C" void Kez_ResizePicture(Kez_Picture picture, int w, int h)
{
    NoteFailure(!Resize(picture, w, h, mayFailDepth > 0), w, h);
}

extern "C" int Kez_ResizePictureOrFail(Kez_Picture picture, int w, int h)
{
    return Resize(picture, w, h, true);
}

// Changes the size in place keeping the pixels that both sizes share.
// The rest of the new block is zero rather than left as it was found.
static bool AdjustSize(Kez_Picture picture, int w, int h, bool mayFail)
{
    KEZ_ASSERT((w > 0) && (w <= SHRT_MAX));
    KEZ_ASSERT((h > 0) && (h <= SHRT_MAX));
    if (w == picture->width && h == picture->height) {
        return true;
    }
    int pixelsPerRow = PixelsPerRow(w);
    void *buffer = AllocPixels(BlockBytes(pixelsPerRow, h), true, mayFail);
    if (buffer == nullptr) {
        return false;
    }
    Kez_Pixel *bits = AlignedBits(buffer);
    int rowPixels = std::min(pixelsPerRow, picture->pixelsPerRow);
    int rows = std::min(h, (int)picture->height);
    for (int y = 0; y < rows; y++) {
        memcpy(bits + (size_t)y * pixelsPerRow, Kez_PictureRow(picture, y),
               (size_t)rowPixels * 4);
    }
    Kez_Free(picture->buffer);
    picture->buffer = buffer;
    picture->bits = bits;
    picture->width = (int16_t)w;
    picture->height = (int16_t)h;
    picture->pixelsPerRow = pixelsPerRow;
    picture->flags = KEZ_PIC_DIRTY;
    return true;
}

extern "C" void Kez_AdjustPictureSize(Kez_Picture picture, int w, int h)
{
    NoteFailure(!AdjustSize(picture, w, h, mayFailDepth > 0), w, h);
}

extern "C" int Kez_AdjustPictureSizeOrFail(Kez_Picture picture, int w, int h)
{
    return AdjustSize(picture, w, h, true);
}

// Fills a rectangle, clipped to the picture, with COLOR as given; the
// flags then describe the fill colour.
extern "C" void Kez_BlankRegion(Kez_Picture picture, int x, int y, int w,
                                int h, Kez_Pixel color)
{
    KEZ_ASSERT((x >= 0) && (y >= 0));
    if (x >= picture->width || y >= picture->height) {
        return;
    }
    int x2 = (int)std::min<int64_t>((int64_t)x + w, picture->width);
    int y2 = (int)std::min<int64_t>((int64_t)y + h, picture->height);
    for (int j = y; j < y2; j++) {
        Kez_Pixel *p = Kez_PictureRow(picture, j);
        for (int i = x; i < x2; i++) {
            p[i] = color;
        }
    }
    picture->flags &= ~(KEZ_PIC_BLEND | KEZ_PIC_MASK);
    picture->flags |= KEZ_PIC_DIRTY;
    if (color.Alpha == 0) {
        picture->flags |= KEZ_PIC_MASK;
    } else if (color.Alpha != 0xFF) {
        picture->flags |= KEZ_PIC_BLEND;
    }
}

// Sets the greyscale and blend flags from the pixels.
extern "C" void Kez_ClassifyPicture(Kez_Picture picture)
{
    // Four pixels at a time (rows start on 16-byte boundaries): the words
    // ANDed, for the alpha bytes, and the red-green and green-blue
    // differences ORed.  Padding pixels past the width stay out.
    typedef uint32_t Words __attribute__((vector_size(16)));
    unsigned int result = KEZ_PIC_GREYSCALE;
    int quads = picture->width / 4;
    for (int y = 0; y < picture->height && result != KEZ_PIC_BLEND; y++) {
        const uint32_t *p = (const uint32_t *)Kez_PictureRow(picture, y);
        Words alphas4 = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        Words diffs4 = {0, 0, 0, 0};
        for (int q = 0; q < quads; q++) {
            Words w;
            memcpy(&w, p + 4 * q, sizeof(w));
            alphas4 &= w;
            diffs4 |= (w ^ (w >> 8)) & 0xFFFFu;
        }
        uint32_t alphas = alphas4[0] & alphas4[1] & alphas4[2] & alphas4[3];
        uint32_t diffs = diffs4[0] | diffs4[1] | diffs4[2] | diffs4[3];
        for (int x = 4 * quads; x < picture->width; x++) {
            alphas &= p[x];
            diffs |= (p[x] ^ (p[x] >> 8)) & 0xFFFFu;
        }
        if (diffs != 0) {
            result &= ~KEZ_PIC_GREYSCALE;
        }
        if ((alphas >> 24) != 0xFF) {
            result |= KEZ_PIC_BLEND;
        }
    }
    picture->flags &= ~(KEZ_PIC_GREYSCALE | KEZ_PIC_BLEND);
    picture->flags |= result;
}

extern "C" void Kez_PremultiplyColor(Kez_Pixel *colorPtr)
{
    unsigned int a = colorPtr->Alpha;
    if (a == 0xFF) {
        return;
    }
    colorPtr->Red = (unsigned char)KezMul8x8(colorPtr->Red, a);
    colorPtr->Green = (unsigned char)KezMul8x8(colorPtr->Green, a);
    colorPtr->Blue = (unsigned char)KezMul8x8(colorPtr->Blue, a);
}

static inline unsigned char Unmultiply(unsigned int c, unsigned int a)
{
    return (unsigned char)((c * 255 + (a >> 1)) / a);
}

extern "C" void Kez_UnmultiplyColor(Kez_Pixel *colorPtr)
{
    unsigned int a = colorPtr->Alpha;
    if (a == 0 || a == 0xFF) {
        return;
    }
    colorPtr->Red = Unmultiply(colorPtr->Red, a);
    colorPtr->Green = Unmultiply(colorPtr->Green, a);
    colorPtr->Blue = Unmultiply(colorPtr->Blue, a);
}

extern "C" void Kez_FadeColor(Kez_Pixel *colorPtr, int alpha)
{
    colorPtr->Red = (unsigned char)KezMul8x8(colorPtr->Red, alpha);
    colorPtr->Green = (unsigned char)KezMul8x8(colorPtr->Green, alpha);
    colorPtr->Blue = (unsigned char)KezMul8x8(colorPtr->Blue, alpha);
    colorPtr->Alpha = (unsigned char)KezMul8x8(colorPtr->Alpha, alpha);
}

// ---------------------------------------------------------------------------
// Colours as text
// ---------------------------------------------------------------------------

static int CompareNoCase(const char *a, const char *b)
{
    for (;; a++, b++) {
        int ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'A' && ca <= 'Z') {
            ca += 'a' - 'A';
        }
        if (cb >= 'A' && cb <= 'Z') {
            cb += 'a' - 'A';
        }
        if (ca != cb || ca == 0) {
            return ca - cb;
        }
    }
}

static const KezColorName *FindColorName(const char *name)
{
    size_t low = 0, high = sizeof(colorTable) / sizeof(colorTable[0]);
    while (low < high) {
        size_t mid = (low + high) / 2;
        int cmp = CompareNoCase(name, colorTable[mid].name);
        if (cmp == 0) {
            return colorTable + mid;
        }
        if (cmp < 0) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return nullptr;
}

static bool AllHexDigits(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (!isxdigit((unsigned char)s[i])) {
            return false;
        }
    }
    return true;
}

// Reads one group of "#" digits as strtoul would: more digits than a long
// holds give all ones.
static unsigned long HexGroup(const char *s, size_t n)
{
    char digits[64];
    if (n >= sizeof(digits)) {
        return ULONG_MAX;
    }
    memcpy(digits, s, n);
    digits[n] = '\0';
    return strtoul(digits, nullptr, 16);
}

static int ColorError(Tcl_Interp *interp, const char *prefix,
                      const char *string)
{
    if (interp != nullptr) {
        Tcl_AppendResult(interp, prefix, " \"", string, "\"", (char *)NULL);
    }
    return TCL_ERROR;
}

// Parses "0xAARRGGBB", "#RGB" (3n digits) or a colour name (any case).
extern "C" int Kez_GetPixel(Tcl_Interp *interp, const char *string,
                            Kez_Pixel *pixelPtr)
{
    if (string[0] == '0' && string[1] == 'x') {
        const char *digits = string + 2;
        size_t n = strlen(digits);
        if (n == 0 || !AllHexDigits(digits, n)) {
            return ColorError(interp, "expected color value but got",
                              string);
        }
        pixelPtr->u32 = (uint32_t)strtoul(digits, nullptr, 16);
        return TCL_OK;
    }
    if (string[0] == '#') {
        const char *digits = string + 1;
        size_t n = strlen(digits) / 3;
        if (n == 0 || !AllHexDigits(digits, 3 * n)) {
            return ColorError(interp, "bad color specification", string);
        }
        Kez_Pixel pixel;
        pixel.Red = (unsigned char)HexGroup(digits, n);
        pixel.Green = (unsigned char)HexGroup(digits + n, n);
        pixel.Blue = (unsigned char)HexGroup(digits + 2 * n, n);
        pixel.Alpha = 0xFF;
        *pixelPtr = pixel;
        return TCL_OK;
    }
    const KezColorName *entry = FindColorName(string);
    if (entry == nullptr) {
        return ColorError(interp, "bad color specification", string);
    }
    pixelPtr->Red = entry->red;
    pixelPtr->Green = entry->green;
    pixelPtr->Blue = entry->blue;
    pixelPtr->Alpha = 0xFF;
    return TCL_OK;
}

extern "C" int Kez_GetPixelFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                   Kez_Pixel *pixelPtr)
{
    return Kez_GetPixel(interp, Tcl_GetString(objPtr), pixelPtr);
}

// "#rrggbb" for an opaque pixel, else "0xaarrggbb", in one static buffer.
extern "C" const char *Kez_NameOfPixel(Kez_Pixel *pixelPtr)
{
    static char string[20];
    if (pixelPtr->Alpha == 0xFF) {
        Kez_FormatString(string, sizeof(string), "#%02x%02x%02x",
                         pixelPtr->Red, pixelPtr->Green, pixelPtr->Blue);
    } else {
        Kez_FormatString(string, sizeof(string), "0x%02x%02x%02x%02x",
                         pixelPtr->Alpha, pixelPtr->Red, pixelPtr->Green,
                         pixelPtr->Blue);
    }
    return string;
}

// ---------------------------------------------------------------------------
// Byte data for PostScript
// ---------------------------------------------------------------------------

// Raw red, green, blue (or red only) bytes, bottom row first.
extern "C" Kez_DBuffer Kez_PictureToDBuffer(Kez_Picture picture,
                                            int numComponents)
{
    Kez_DBuffer buffer = Kez_DBuffer_Create();
    size_t n = (size_t)picture->width * (size_t)picture->height *
               (size_t)numComponents;
    if (!Kez_DBuffer_SetLength(buffer, n)) {
        Kez_Panic("can't allocate %zu bytes of picture data", n);
    }
    unsigned char *out = Kez_DBuffer_Bytes(buffer);
    for (int y = picture->height - 1; y >= 0; y--) {
        const Kez_Pixel *p = Kez_PictureRow(picture, y);
        for (int x = 0; x < picture->width; x++) {
            if (numComponents == 3) {
                *out++ = p[x].Red;
                *out++ = p[x].Green;
                *out++ = p[x].Blue;
            } else {
                *out++ = p[x].Red;
            }
        }
    }
    return buffer;
}

// Appends hexadecimal image data in lines of at most 60 digits, each
// started by PREFIX and a blank; returns the number of lines.
extern "C" int Kez_PictureToPsData(Kez_Picture picture, int numComponents,
                                   Tcl_DString *resultPtr,
                                   const char *prefix)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    if (numComponents != 1 && numComponents != 3) {
        return 0;
    }
    int numLines = 0;
    int digits = 0;
    char buf[8];
    for (int y = picture->height - 1; y >= 0; y--) {
        const Kez_Pixel *p = Kez_PictureRow(picture, y);
        for (int x = 0; x < picture->width; x++) {
            if (digits == 0) {
                Tcl_DStringAppend(resultPtr, prefix, -1);
                Tcl_DStringAppend(resultPtr, " ", 1);
            }
            int n = 0;
            if (numComponents == 3) {
                unsigned char bytes[3] = {p[x].Red, p[x].Green, p[x].Blue};
                for (unsigned char b : bytes) {
                    buf[n++] = hexDigits[b >> 4];
                    buf[n++] = hexDigits[b & 0xF];
                }
            } else {
                unsigned char b = (unsigned char)(0xFF - p[x].Red);
                buf[n++] = hexDigits[b >> 4];
                buf[n++] = hexDigits[b & 0xF];
            }
            Tcl_DStringAppend(resultPtr, buf, n);
            digits += n;
            if (digits >= 60) {
                Tcl_DStringAppend(resultPtr, "\n", 1);
                numLines++;
                digits = 0;
            }
        }
    }
    if (digits > 0) {
        Tcl_DStringAppend(resultPtr, "\n", 1);
        numLines++;
    }
    return numLines;
}

// ---------------------------------------------------------------------------
// Portable pixel operations
// ---------------------------------------------------------------------------

// Combines one pair of pixel words by operation code OP; any other code
// leaves the destination word.
static inline uint32_t ApplyOp(uint32_t d, uint32_t s, int op)
{
    switch (op) {
    case KEZ_PIC_ARITH_AND:
        return d & s;
    case KEZ_PIC_ARITH_NAND:
        return ~(d & s);
    case KEZ_PIC_ARITH_NOR:
        return ~(d | s);
    case KEZ_PIC_ARITH_OR:
        return d | s;
    case KEZ_PIC_ARITH_XOR:
        return d ^ s;
    default:
        break;
    }
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int db = (int)((d >> shift) & 0xFF), sb = (int)((s >> shift) & 0xFF);
        int r;
        switch (op) {
        case KEZ_PIC_ARITH_ADD:
            r = std::min(db + sb, 255);
            break;
        case KEZ_PIC_ARITH_RSUB:
            r = std::max(sb - db, 0);
            break;
        case KEZ_PIC_ARITH_SUB:
            r = std::max(db - sb, 0);
            break;
        case KEZ_PIC_ARITH_MIN:
            r = std::min(db, sb);
            break;
        case KEZ_PIC_ARITH_MAX:
            r = std::max(db, sb);
            break;
        default:
            return d;
        }
        result |= (uint32_t)r << shift;
    }
    return result;
}

static void ApplyPictureToPicture(Kez_Picture dest, Kez_Picture src, int x,
                                  int y, int w, int h, int destX, int destY,
                                  int op)
{
    if (op < 0 || op > KEZ_PIC_ARITH_MAX ||
        !KezPictClipRegion(dest, src, &x, &y, &w, &h, &destX, &destY)) {
        return;
    }
    for (int j = 0; j < h; j++) {
        Kez_Pixel *d = Kez_PicturePixel(dest, destX, destY + j);
        const Kez_Pixel *s = Kez_PicturePixel(src, x, y + j);
        for (int i = 0; i < w; i++) {
            d[i].u32 = ApplyOp(d[i].u32, s[i].u32, op);
        }
    }
}

static void ApplyScalarToPicture(Kez_Picture dest, Kez_Pixel *colorPtr,
                                 int op)
{
    if (op < 0 || op > KEZ_PIC_ARITH_MAX) {
        return;
    }
    uint32_t s = colorPtr->u32;
    for (int j = 0; j < dest->height; j++) {
        Kez_Pixel *d = Kez_PictureRow(dest, j);
        for (int i = 0; i < dest->width; i++) {
            d[i].u32 = ApplyOp(d[i].u32, s, op);
        }
    }
}

// The region is also cut to the mask, which is read from its own top-left
// pixel: reading past a smaller mask would leave its block.
static void ApplyPictureToPictureWithMask(Kez_Picture dest, Kez_Picture src,
                                          Kez_Picture mask, int x, int y,
                                          int w, int h, int destX, int destY,
                                          int invert, int op)
{
    if (op < 0 || op > KEZ_PIC_ARITH_MAX ||
        !KezPictClipRegion(dest, src, &x, &y, &w, &h, &destX, &destY)) {
        return;
    }
    w = std::min(w, (int)mask->width);
    h = std::min(h, (int)mask->height);
    uint32_t ref = invert ? 0xFFFFFFFFu : 0u;
    for (int j = 0; j < h; j++) {
        Kez_Pixel *d = Kez_PicturePixel(dest, destX, destY + j);
        const Kez_Pixel *s = Kez_PicturePixel(src, x, y + j);
        const Kez_Pixel *m = Kez_PictureRow(mask, j);
        for (int i = 0; i < w; i++) {
            if (m[i].u32 != ref) {
                d[i].u32 = ApplyOp(d[i].u32, s[i].u32, op);
            }
        }
    }
}

static void ApplyScalarToPictureWithMask(Kez_Picture dest,
                                         Kez_Pixel *colorPtr,
                                         Kez_Picture mask, int invert,
                                         int op)
{
    if (op < 0 || op > KEZ_PIC_ARITH_MAX) {
        return;
    }
    int w = std::min(dest->width, mask->width);
    int h = std::min(dest->height, mask->height);
    uint32_t ref = invert ? 0xFFFFFFFFu : 0u;
    uint32_t s = colorPtr->u32;
    for (int j = 0; j < h; j++) {
        Kez_Pixel *d = Kez_PictureRow(dest, j);
        const Kez_Pixel *m = Kez_PictureRow(mask, j);
        for (int i = 0; i < w; i++) {
            if (m[i].u32 != ref) {
                d[i].u32 = ApplyOp(d[i].u32, s, op);
            }
        }
    }
}

// [1 2 1]/4 along a line of N pixels, STRIDE words apart.  A line of one
// pixel keeps it ((3a + a) >> 2 is a).
static void TentLine(Kez_Pixel *d, const Kez_Pixel *s, int n, size_t stride)
{
    if (n == 1) {
        d[0] = s[0];
        return;
    }
    for (int i = 0; i < n; i++) {
        const Kez_Pixel &c = s[i * stride];
        const Kez_Pixel &p = (i == 0) ? c : s[(i - 1) * stride];
        const Kez_Pixel &q = (i == n - 1) ? c : s[(i + 1) * stride];
        Kez_Pixel r;
        r.Red = (unsigned char)((p.Red + 2 * c.Red + q.Red) >> 2);
        r.Green = (unsigned char)((p.Green + 2 * c.Green + q.Green) >> 2);
        r.Blue = (unsigned char)((p.Blue + 2 * c.Blue + q.Blue) >> 2);
        r.Alpha = (unsigned char)((p.Alpha + 2 * c.Alpha + q.Alpha) >> 2);
        d[i * stride] = r;
    }
}

static void TentHorizontally(Kez_Picture dest, Kez_Picture src)
{
    KEZ_ASSERT(dest != src && dest->width == src->width &&
               dest->height == src->height);
    for (int y = 0; y < src->height; y++) {
        TentLine(Kez_PictureRow(dest, y), Kez_PictureRow(src, y), src->width,
                 1);
    }
}

static void TentVertically(Kez_Picture dest, Kez_Picture src)
{
    KEZ_ASSERT(dest != src && dest->width == src->width &&
               dest->height == src->height);
    for (int x = 0; x < src->width; x++) {
        TentLine(dest->bits + x, src->bits + x, src->height,
                 (size_t)src->pixelsPerRow);
    }
}

static inline const Kez_PictSample *NextSample(const Kez_PictSample *s,
                                               size_t stride)
{
    return reinterpret_cast<const Kez_PictSample *>(
        reinterpret_cast<const char *>(s) + stride);
}

static inline unsigned char ZoomByte(int sum)
{
    if (sum < 0) {
        return 0;
    }
    if (sum > 0x3FC000) {
        return 0xFF;
    }
    return (unsigned char)((sum + 8192) >> 14);
}

// The sum of the pixels from SP on, STEP apart, each by its weight of
// SAMPLE, channel by channel.
static inline Kez_Pixel WeighPixels(const Kez_Pixel *sp, size_t step,
                                    const Kez_PictSample *sample)
{
    int r = 0, g = 0, b = 0, a = 0;
    for (const int *w = sample->weights; w < sample->wend; w++, sp += step) {
        r += sp->Red * *w;
        g += sp->Green * *w;
        b += sp->Blue * *w;
        a += sp->Alpha * *w;
    }
    Kez_Pixel p;
    p.Red = ZoomByte(r);
    p.Green = ZoomByte(g);
    p.Blue = ZoomByte(b);
    p.Alpha = ZoomByte(a);
    return p;
}

static void ZoomHorizontally(Kez_Picture dest, Kez_Picture src,
                             Kez_ResampleFilter filter)
{
    KEZ_ASSERT(dest->height == src->height);
    Kez_PictSample *samples;
    size_t stride =
        Kez_ComputeWeights(src->width, dest->width, filter, &samples);
    for (int y = 0; y < src->height; y++) {
        const Kez_Pixel *s = Kez_PictureRow(src, y);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        const Kez_PictSample *sample = samples;
        for (int x = 0; x < dest->width; x++) {
            d[x] = WeighPixels(s + sample->start, 1, sample);
            sample = NextSample(sample, stride);
        }
    }
    Kez_Free(samples);
}

static void ZoomVertically(Kez_Picture dest, Kez_Picture src,
                           Kez_ResampleFilter filter)
{
    KEZ_ASSERT(dest->width == src->width);
    Kez_PictSample *samples;
    size_t stride =
        Kez_ComputeWeights(src->height, dest->height, filter, &samples);
    size_t srcStride = (size_t)src->pixelsPerRow;
    const Kez_PictSample *sample = samples;
    for (int y = 0; y < dest->height; y++) {
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        const Kez_Pixel *column = Kez_PictureRow(src, sample->start);
        for (int x = 0; x < dest->width; x++) {
            d[x] = WeighPixels(column + x, srcStride, sample);
        }
        sample = NextSample(sample, stride);
    }
    Kez_Free(samples);
}

// Source-over of premultiplied pixels, by cases.
static inline void CompositePixel(Kez_Pixel *d, Kez_Pixel s)
{
    if (d->Alpha == 0 || s.Alpha == 0xFF) {
        *d = s;
        return;
    }
    if (s.Alpha == 0) {
        return;
    }
    unsigned int beta = 0xFF - s.Alpha;
    d->Red = (unsigned char)std::min(s.Red + KezMul8x8(d->Red, beta), 255u);
    d->Green =
        (unsigned char)std::min(s.Green + KezMul8x8(d->Green, beta), 255u);
    d->Blue = (unsigned char)std::min(s.Blue + KezMul8x8(d->Blue, beta), 255u);
    d->Alpha =
        (unsigned char)std::min(s.Alpha + KezMul8x8(d->Alpha, beta), 255u);
}

static void CompositeRegion(Kez_Picture dest, Kez_Picture src, int x, int y,
                            int w, int h, int destX, int destY)
{
    Kez_PremultiplyColors(src);
    Kez_PremultiplyColors(dest);
    if (!KezPictClipRegion(dest, src, &x, &y, &w, &h, &destX, &destY)) {
        return;
    }
    for (int j = 0; j < h; j++) {
        Kez_Pixel *d = Kez_PicturePixel(dest, destX, destY + j);
        const Kez_Pixel *s = Kez_PicturePixel(src, x, y + j);
        for (int i = 0; i < w; i++) {
            CompositePixel(d + i, s[i]);
        }
    }
}

static void CompositePictures(Kez_Picture dest, Kez_Picture src)
{
    CompositeRegion(dest, src, 0, 0, src->width, src->height, 0, 0);
}

static void SelectPixels(Kez_Picture dest, Kez_Picture src,
                         Kez_Pixel *lowPtr, Kez_Pixel *highPtr)
{
    if (dest != src) {
        Kez_ResizePicture(dest, src->width, src->height);
    }
    Kez_Pixel lo = *lowPtr, hi = *highPtr;
    for (int y = 0; y < src->height; y++) {
        const Kez_Pixel *s = Kez_PictureRow(src, y);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        for (int x = 0; x < src->width; x++) {
            Kez_Pixel p = s[x];
            bool in = p.Red >= lo.Red && p.Red <= hi.Red &&
                      p.Green >= lo.Green && p.Green <= hi.Green &&
                      p.Blue >= lo.Blue && p.Blue <= hi.Blue &&
                      p.Alpha >= lo.Alpha && p.Alpha <= hi.Alpha;
            d[x].u32 = in ? 0xFFFFFFFFu : 0u;
        }
    }
    dest->flags &= ~KEZ_PIC_BLEND;
    dest->flags |= KEZ_PIC_MASK;
}

static void PremultiplyColors(Kez_Picture picture)
{
    if (picture->flags & KEZ_PIC_PREMULT_COLORS) {
        return;
    }
    picture->flags |= KEZ_PIC_PREMULT_COLORS;
    for (int y = 0; y < picture->height; y++) {
        Kez_Pixel *p = Kez_PictureRow(picture, y);
        for (int x = 0; x < picture->width; x++) {
            Kez_PremultiplyColor(p + x);
        }
    }
}

static void UnmultiplyColors(Kez_Picture picture)
{
    if ((picture->flags & KEZ_PIC_PREMULT_COLORS) == 0) {
        return;
    }
    for (int y = 0; y < picture->height; y++) {
        Kez_Pixel *p = Kez_PictureRow(picture, y);
        for (int x = 0; x < picture->width; x++) {
            Kez_UnmultiplyColor(p + x);
        }
    }
    picture->flags &= ~KEZ_PIC_PREMULT_COLORS;
}

static void CopyRegion(Kez_Picture dest, Kez_Picture src, int x, int y, int w,
                       int h, int destX, int destY)
{
    if (!KezPictClipRegion(dest, src, &x, &y, &w, &h, &destX, &destY)) {
        return;
    }
    if (dest != src) {
        for (int j = 0; j < h; j++) {
            memcpy(Kez_PicturePixel(dest, destX, destY + j),
                   Kez_PicturePixel(src, x, y + j), (size_t)w * 4);
        }
    } else {
        // Within one picture rows may overlap: copy in the safe order.
        bool down = destY > y;
        for (int k = 0; k < h; k++) {
            int j = down ? h - 1 - k : k;
            memmove(Kez_PicturePixel(dest, destX, destY + j),
                    Kez_PicturePixel(src, x, y + j), (size_t)w * 4);
        }
    }
    dest->flags = src->flags | KEZ_PIC_DIRTY;
}

static void CopyPictures(Kez_Picture dest, Kez_Picture src)
{
    if (dest->width == src->width && dest->height == src->height) {
        if (dest != src) {
            memcpy(dest->bits, src->bits, KezPictureBytes(src));
        }
        dest->flags = src->flags | KEZ_PIC_DIRTY;
        return;
    }
    CopyRegion(dest, src, 0, 0, src->width, src->height, 0, 0);
}

// Opacity as the byte the cross-fade weighs the to-picture by; values
// outside 0..1 (NaN included) are held at the nearer end.
static inline int CrossFadeAlpha(double opacity)
{
    if (!(opacity > 0.0)) {
        return 0;
    }
    if (opacity >= 1.0) {
        return 255;
    }
    return (int)(opacity * 255.0);
}

static void CrossFadePictures(Kez_Picture dest, Kez_Picture from,
                              Kez_Picture to, double opacity)
{
    unsigned int alpha = (unsigned int)CrossFadeAlpha(opacity);
    unsigned int beta = alpha ^ 0xFF;
    int w = std::min({dest->width, from->width, to->width});
    int h = std::min({dest->height, from->height, to->height});
    for (int y = 0; y < h; y++) {
        const Kez_Pixel *f = Kez_PictureRow(from, y);
        const Kez_Pixel *t = Kez_PictureRow(to, y);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        for (int x = 0; x < w; x++) {
            Kez_Pixel r;
            r.Red = (unsigned char)std::min(
                KezMul8x8(f[x].Red, beta) + KezMul8x8(t[x].Red, alpha), 255u);
            r.Green = (unsigned char)std::min(
                KezMul8x8(f[x].Green, beta) + KezMul8x8(t[x].Green, alpha),
                255u);
            r.Blue = (unsigned char)std::min(
                KezMul8x8(f[x].Blue, beta) + KezMul8x8(t[x].Blue, alpha),
                255u);
            r.Alpha = 0xFF;
            d[x] = r;
        }
    }
}

extern "C" void KezPictBlankWords(Kez_Picture picture, Kez_Pixel color)
{
    Kez_Pixel *p = picture->bits;
    size_t n = (size_t)picture->pixelsPerRow * (size_t)picture->height;
    for (size_t i = 0; i < n; i++) {
        p[i] = color;
    }
}

static void BlankPicture(Kez_Picture picture, Kez_Pixel color)
{
    Kez_PremultiplyColor(&color);
    KezPictBlankWords(picture, color);
    KezPictSetBlankFlags(picture, color.Alpha);
}

extern "C" const Kez_PictureProcs kezPortablePictProcs = {
    ApplyPictureToPicture,
    ApplyScalarToPicture,
    ApplyPictureToPictureWithMask,
    ApplyScalarToPictureWithMask,
    TentHorizontally,
    TentVertically,
    ZoomHorizontally,
    ZoomVertically,
    CompositeRegion,
    CompositePictures,
    SelectPixels,
    PremultiplyColors,
    UnmultiplyColors,
    CopyRegion,
    CopyPictures,
    CrossFadePictures,
    BlankPicture,
};

// The one table every wrapper calls through; Kez_CpuFeatures patches it.
static Kez_PictureProcs stdPictureProcs = kezPortablePictProcs;
extern "C" {
Kez_PictureProcs *kezPictProcsPtr = &stdPictureProcs;
}

extern "C" void Kez_ApplyPictureToPicture(Kez_Picture dest, Kez_Picture src,
                                          int x, int y, int w, int h,
                                          int destX, int destY, int op)
{
    kezPictProcsPtr->applyPictureToPictureProc(dest, src, x, y, w, h, destX,
                                               destY, op);
}

extern "C" void Kez_ApplyScalarToPicture(Kez_Picture dest,
                                         Kez_Pixel *colorPtr, int op)
{
    kezPictProcsPtr->applyScalarToPictureProc(dest, colorPtr, op);
}

extern "C" void Kez_ApplyPictureToPictureWithMask(
    Kez_Picture dest, Kez_Picture src, Kez_Picture mask, int x, int y, int w,
    int h, int destX, int destY, int invert, int op)
{
    kezPictProcsPtr->applyPictureToPictureWithMaskProc(
        dest, src, mask, x, y, w, h, destX, destY, invert, op);
}

extern "C" void Kez_ApplyScalarToPictureWithMask(Kez_Picture dest,
                                                 Kez_Pixel *colorPtr,
                                                 Kez_Picture mask, int invert,
                                                 int op)
{
    kezPictProcsPtr->applyScalarToPictureWithMaskProc(dest, colorPtr, mask,
                                                      invert, op);
}

extern "C" void Kez_TentHorizontally(Kez_Picture dest, Kez_Picture src)
{
    kezPictProcsPtr->tentHorizontallyProc(dest, src);
}

extern "C" void Kez_TentVertically(Kez_Picture dest, Kez_Picture src)
{
    kezPictProcsPtr->tentVerticallyProc(dest, src);
}

extern "C" void Kez_ZoomHorizontally(Kez_Picture dest, Kez_Picture src,
                                     Kez_ResampleFilter filter)
{
    kezPictProcsPtr->zoomHorizontallyProc(dest, src, filter);
}

extern "C" void Kez_ZoomVertically(Kez_Picture dest, Kez_Picture src,
                                   Kez_ResampleFilter filter)
{
    kezPictProcsPtr->zoomVerticallyProc(dest, src, filter);
}

extern "C" void Kez_CompositeRegion(Kez_Picture dest, Kez_Picture src, int x,
                                    int y, int w, int h, int destX, int destY)
{
    kezPictProcsPtr->compositeRegionProc(dest, src, x, y, w, h, destX, destY);
}

extern "C" void Kez_CompositePictures(Kez_Picture dest, Kez_Picture src)
{
    kezPictProcsPtr->compositePicturesProc(dest, src);
}

extern "C" void Kez_SelectPixels(Kez_Picture dest, Kez_Picture src,
                                 Kez_Pixel *lowPtr, Kez_Pixel *highPtr)
{
    kezPictProcsPtr->selectPixelsProc(dest, src, lowPtr, highPtr);
}

extern "C" void Kez_PremultiplyColors(Kez_Picture picture)
{
    kezPictProcsPtr->premultiplyColorsProc(picture);
}

extern "C" void Kez_UnmultiplyColors(Kez_Picture picture)
{
    kezPictProcsPtr->unmultiplyColorsProc(picture);
}

extern "C" void Kez_CopyRegion(Kez_Picture dest, Kez_Picture src, int x,
                               int y, int w, int h, int destX, int destY)
{
    kezPictProcsPtr->copyRegionProc(dest, src, x, y, w, h, destX, destY);
}

extern "C" void Kez_CopyPictures(Kez_Picture dest, Kez_Picture src)
{
    kezPictProcsPtr->copyPicturesProc(dest, src);
}

extern "C" void Kez_CrossFadePictures(Kez_Picture dest, Kez_Picture from,
                                      Kez_Picture to, double opacity)
{
    kezPictProcsPtr->crossFadePicturesProc(dest, from, to, opacity);
}

extern "C" void Kez_BlankPicture(Kez_Picture picture, Kez_Pixel color)
{
    kezPictProcsPtr->blankPictureProc(picture, color);
}

// ---------------------------------------------------------------------------
// Resampling filters
// ---------------------------------------------------------------------------

static double BellFilter(double x)
{
    x = fabs(x);
    if (x < 0.5) {
        return 0.75 - x * x;
    }
    if (x < 1.5) {
        x -= 1.5;
        return 0.5 * x * x;
    }
    return 0.0;
}

static double BesselFilter(double x)
{
    if (x == 0.0) {
        return M_PI / 4.0;
    }
    return j1(M_PI * x) / (2.0 * x);
}

static double BoxFilter(double x)
{
    return (x >= -0.5 && x <= 0.5) ? 1.0 : 0.0;
}

static double BSplineFilter(double x)
{
    x = fabs(x);
    if (x < 1.0) {
        return 0.5 * x * x * x - x * x + 2.0 / 3.0;
    }
    if (x < 2.0) {
        x = 2.0 - x;
        return x * x * x / 6.0;
    }
    return 0.0;
}

static double CatRomFilter(double x)
{
    if (x < -2.0) {
        return 0.0;
    }
    if (x < -1.0) {
        return 0.5 * (4.0 + x * (8.0 + x * (5.0 + x)));
    }
    if (x < 0.0) {
        return 0.5 * (2.0 + x * x * (-5.0 - 3.0 * x));
    }
    if (x < 1.0) {
        return 0.5 * (2.0 + x * x * (-5.0 + 3.0 * x));
    }
    if (x < 2.0) {
        return 0.5 * (4.0 + x * (-8.0 + x * (5.0 - x)));
    }
    return 0.0;
}

static double DefaultFilter(double x)
{
    x = fabs(x);
    if (x < 1.0) {
        return (2.0 * x - 3.0) * x * x + 1.0;
    }
    return 0.0;
}

static double DummyFilter(double x)
{
    return fabs(x);
}

static double GaussianFilter(double x)
{
    return exp(-2.0 * x * x) * 0.7978845608028654;
}

// One minus the running integral of the bell filter: a smooth step.
static double GiFilter(double x)
{
    if (x < -1.5) {
        return 1.0;
    }
    if (x <= -0.5) {
        return 0.4375 - x * x * x / 6.0 - 0.75 * x * x - 1.125 * x;
    }
    if (x <= 0.5) {
        return 0.5 - 0.75 * x + x * x * x / 3.0;
    }
    if (x <= 1.5) {
        return 0.5625 - x * x * x / 6.0 + 0.75 * x * x - 1.125 * x;
    }
    return 0.0;
}

static double Sinc(double x)
{
    if (x == 0.0) {
        return 1.0;
    }
    x *= M_PI;
    return sin(x) / x;
}

static double Lanczos3Filter(double x)
{
    x = fabs(x);
    if (x < 3.0) {
        return Sinc(x) * Sinc(x / 3.0);
    }
    return 0.0;
}

static double MitchellFilter(double x)
{
    double ax = fabs(x), x2 = x * x;
    if (ax < 1.0) {
        return (7.0 * ax * x2 - 12.0 * x2 + 16.0 / 3.0) / 6.0;
    }
    if (ax < 2.0) {
        return (-(7.0 / 3.0) * ax * x2 + 12.0 * x2 - 20.0 * ax + 32.0 / 3.0) /
               6.0;
    }
    return 0.0;
}

static double SincFilter(double x)
{
    return Sinc(x);
}

static double TriangleFilter(double x)
{
    x = fabs(x);
    return (x < 1.0) ? 1.0 - x : 0.0;
}

// In name order; looked up by exact name.
static const Kez_ResampleFilterRec resampleFilters[] = {
    {"bell", BellFilter, 1.5},
    {"bessel", BesselFilter, 3.2383},
    {"box", BoxFilter, 0.5},
    {"bspline", BSplineFilter, 2.0},
    {"catrom", CatRomFilter, 2.0},
    {"default", DefaultFilter, 1.0},
    {"dummy", DummyFilter, 0.5},
    {"gauss8", GaussianFilter, 8.0},
    {"gaussian", GaussianFilter, 1.25},
    {"gi", GiFilter, 4.0},
    {"gi8", GiFilter, 8.0},
    {"lanczos3", Lanczos3Filter, 3.0},
    {"mitchell", MitchellFilter, 2.0},
    {"none", nullptr, 0.0},
    {"sinc", SincFilter, 4.0},
    {"sinc8", SincFilter, 8.0},
    {"sinc12", SincFilter, 12.0},
    {"tent", TriangleFilter, 1.0},
    {"triangle", TriangleFilter, 1.0},
};

// The exported names keep the pairings that callers and stored results
// rely on, whatever the names suggest.
extern "C" {
Kez_ResampleFilter kezBoxFilter = &resampleFilters[2];
Kez_ResampleFilter kezMitchellFilter = &resampleFilters[11];
Kez_ResampleFilter kezBellFilter = &resampleFilters[0];
Kez_ResampleFilter kezTentFilter = &resampleFilters[16];
Kez_ResampleFilter kezGaussianFilter = &resampleFilters[9];
}

// The filter named exactly by OBJPTR (NULL for "none").
extern "C" int Kez_GetResampleFilterFromObj(Tcl_Interp *interp,
                                            Tcl_Obj *objPtr,
                                            Kez_ResampleFilter *filterPtr)
{
    const char *string = Tcl_GetString(objPtr);
    for (const Kez_ResampleFilterRec &f : resampleFilters) {
        if (strcmp(string, f.name) == 0) {
            *filterPtr = (f.proc == nullptr) ? nullptr : &f;
            return TCL_OK;
        }
    }
    if (interp != nullptr) {
        Tcl_AppendResult(interp, "can't find filter \"", string, "\"",
                         (char *)NULL);
    }
    return TCL_ERROR;
}

extern "C" const char *Kez_NameOfResampleFilter(Kez_ResampleFilter filter)
{
    return filter->name;
}

// Computes one entry of fixed-point weights per destination pixel for
// resizing SRCSIZE pixels to DESTSIZE; returns the byte size of an entry.
extern "C" size_t Kez_ComputeWeights(int srcSize, int destSize,
                                     Kez_ResampleFilter filter,
                                     Kez_PictSample **samplesPtr)
{
    double scale = (double)destSize / (double)srcSize;
    double step = 1.0 / scale;
    double radius, fscale;
    if (scale >= 1.0) {
        radius = filter->support;
        fscale = 1.0;
    } else {
        radius = filter->support / scale;
        fscale = scale;
    }
    int numWeights = (int)(2.0 * radius + 2.0) + 1;
    // Entries hold a pointer: keep each one aligned for it.
    size_t stride = sizeof(Kez_PictSample) + (size_t)numWeights * sizeof(int);
    stride = (stride + alignof(Kez_PictSample) - 1) &
             ~(alignof(Kez_PictSample) - 1);
    char *block =
        static_cast<char *>(Kez_AssertCalloc((size_t)destSize, stride));
    float *values = static_cast<float *>(
        Kez_AssertMalloc((size_t)numWeights * sizeof(float)));
    for (int i = 0; i < destSize; i++) {
        Kez_PictSample *sample =
            reinterpret_cast<Kez_PictSample *>(block + (size_t)i * stride);
        double center = (double)i * step;
        int start = std::max((int)(center - radius), 0);
        int last = std::min((int)(center + radius), srcSize - 1);
        int n = 0;
        double sum = 0.0;
        for (int j = start; j <= last && n < numWeights; j++, n++) {
            values[n] = (float)filter->proc(((double)j - center) * fscale);
            sum += values[n];
        }
        if (sum == 0.0 && n > 0 && filter->proc == BoxFilter) {
            // The box reaches only half a pixel: enlarging, the centres of
            // the last destination pixels lie further than that past the
            // last source pixel and would get no weight at all (a
            // transparent band).  They take their nearest source pixel
            // whole, as every wider filter gives them.
            int nearest = std::clamp((int)floor(center + 0.5), start, last);
            for (int k = 0; k < n; k++) {
                values[k] = (start + k == nearest) ? 1.0f : 0.0f;
            }
        } else if (sum != 0.0) {
            float factor = (float)(1.0 / sum);
            for (int k = 0; k < n; k++) {
                values[k] = values[k] * factor;
            }
        }
        for (int k = 0; k < n; k++) {
            double v = values[k];
            sample->weights[k] =
                (v >= 0.0) ? (int)(v * 16383.0 + 0.5)
                           : (int)(v * 16383.0 - 0.5);
        }
        sample->start = start;
        sample->wend = sample->weights + n;
    }
    Kez_Free(values);
    *samplesPtr = reinterpret_cast<Kez_PictSample *>(block);
    return stride;
}

// Resamples the whole of SRC to DEST's size: rows first into a temporary
// picture, then columns.
static bool Resample(Kez_Picture dest, Kez_Picture src,
                     Kez_ResampleFilter hFilter, Kez_ResampleFilter vFilter,
                     bool mayFail)
{
    Kez_Picture tmp = mayFail
                          ? Kez_CreatePictureOrNull(dest->width, src->height)
                          : Kez_CreatePicture(dest->width, src->height);
    if (tmp == nullptr) {
        return false;
    }
    if ((src->flags & (KEZ_PIC_BLEND | KEZ_PIC_PREMULT_COLORS)) ==
        KEZ_PIC_BLEND) {
        Kez_PremultiplyColors(src);
    }
    // The destination is wholly overwritten: premultiplying it first would
    // change nothing that remains.
    Kez_ZoomHorizontally(tmp, src, hFilter);
    Kez_ZoomVertically(dest, tmp, vFilter);
    Kez_FreePicture(tmp);
    dest->flags = src->flags | KEZ_PIC_DIRTY;
    return true;
}

extern "C" void Kez_ResamplePicture(Kez_Picture dest, Kez_Picture src,
                                    Kez_ResampleFilter hFilter,
                                    Kez_ResampleFilter vFilter)
{
    NoteFailure(!Resample(dest, src, hFilter, vFilter, mayFailDepth > 0),
                dest->width, src->height);
}

// As Kez_ResamplePicture; 0 when memory for its temporary picture runs
// out, DEST and SRC unchanged.
extern "C" int Kez_ResamplePictureOrFail(Kez_Picture dest, Kez_Picture src,
                                         Kez_ResampleFilter hFilter,
                                         Kez_ResampleFilter vFilter)
{
    return Resample(dest, src, hFilter, vFilter, true);
}

// Nearest-neighbour scaling of the area (x, y, w, h) of SRC to a new
// picture of destWidth x destHeight.
static Kez_Picture Scale(Kez_Picture src, int x, int y, int w, int h,
                         int destWidth, int destHeight, bool mayFail)
{
    KEZ_ASSERT((x >= 0) && (y >= 0) && (w > 0) && (h > 0));
    Kez_Picture dest = CreateUnfilled(destWidth, destHeight, mayFail);
    if (dest == nullptr) {
        return nullptr;
    }
    int *map = static_cast<int *>(
        Kez_AssertMalloc(sizeof(int) * (size_t)(destWidth + destHeight)));
    int *colMap = map, *rowMap = map + destWidth;
    double xScale = (double)w / (double)destWidth;
    double yScale = (double)h / (double)destHeight;
    int right = (int)std::min<int64_t>(src->width, (int64_t)x + w) - 1;
    int bottom = (int)std::min<int64_t>(src->height, (int64_t)y + h) - 1;
    for (int i = 0; i < destWidth; i++) {
        colMap[i] = std::min(x + (int)(i * xScale), right);
    }
    for (int j = 0; j < destHeight; j++) {
        rowMap[j] = std::min(y + (int)(j * yScale), bottom);
    }
    for (int j = 0; j < destHeight; j++) {
        const Kez_Pixel *s = Kez_PictureRow(src, rowMap[j]);
        Kez_Pixel *d = Kez_PictureRow(dest, j);
        for (int i = 0; i < destWidth; i++) {
            d[i] = s[colMap[i]];
        }
    }
    Kez_Free(map);
    dest->flags = src->flags | KEZ_PIC_DIRTY;
    return dest;
}

extern "C" Kez_Picture Kez_ScalePicture(Kez_Picture src, int x, int y, int w,
                                        int h, int destWidth, int destHeight)
{
    Kez_Picture dest =
        Scale(src, x, y, w, h, destWidth, destHeight, mayFailDepth > 0);
    NoteFailure(dest == nullptr, destWidth, destHeight);
    return dest;
}

// As Kez_ScalePicture, NULL when memory for the pixels runs out.
extern "C" Kez_Picture Kez_ScalePictureOrNull(Kez_Picture src, int x, int y,
                                              int w, int h, int destWidth,
                                              int destHeight)
{
    return Scale(src, x, y, w, h, destWidth, destHeight, true);
}

// The part at (x, y) of size w x h of SRC virtually scaled to
// scaledWidth x scaledHeight, nearest neighbour.
static Kez_Picture ScaleArea(Kez_Picture src, int x, int y, int w, int h,
                             int scaledWidth, int scaledHeight, bool mayFail)
{
    KEZ_ASSERT((x >= 0) && (y >= 0));
    Kez_Picture dest = mayFail ? Kez_CreatePictureOrNull(w, h)
                               : Kez_CreatePicture(w, h);
    if (dest == nullptr) {
        return nullptr;
    }
    int *map = static_cast<int *>(
        Kez_AssertMalloc(sizeof(int) * (size_t)(w + h)));
    int *colMap = map, *rowMap = map + w;
    double xScale = (double)src->width / (double)scaledWidth;
    double yScale = (double)src->height / (double)scaledHeight;
    for (int i = 0; i < w; i++) {
        int c = (int)(((double)x + i) * xScale);
        colMap[i] = (c >= src->width) ? src->width - 1 : c;
    }
    for (int j = 0; j < h; j++) {
        int r = (int)(((double)y + j) * yScale);
        rowMap[j] = (r >= src->height) ? src->height - 1 : r;
    }
    for (int j = 0; j < h; j++) {
        const Kez_Pixel *s = Kez_PictureRow(src, rowMap[j]);
        Kez_Pixel *d = Kez_PictureRow(dest, j);
        for (int i = 0; i < w; i++) {
            d[i] = s[colMap[i]];
        }
    }
    Kez_Free(map);
    return dest;
}

extern "C" Kez_Picture Kez_ScalePictureArea(Kez_Picture src, int x, int y,
                                            int w, int h, int scaledWidth,
                                            int scaledHeight)
{
    return ScaleArea(src, x, y, w, h, scaledWidth, scaledHeight, false);
}

// As Kez_ScalePictureArea, NULL when memory for the pixels runs out.
extern "C" Kez_Picture Kez_ScalePictureAreaOrNull(Kez_Picture src, int x,
                                                  int y, int w, int h,
                                                  int scaledWidth,
                                                  int scaledHeight)
{
    return ScaleArea(src, x, y, w, h, scaledWidth, scaledHeight, true);
}

// ---------------------------------------------------------------------------
// Rotation, reflection, projection and tiling
// ---------------------------------------------------------------------------

static const double kRadians = 0.017453292519943295;

// Reduces ANGLE to 0 <= a < 360 as float arithmetic does; a value too large
// to reduce (or not a number) counts as 0.
static float ReduceAngle(float angle)
{
    if (!std::isfinite(angle)) {
        return 0.0f;
    }
    float a = angle - 360.0f * truncf(angle / 360.0f);
    if (a < 0.0f) {
        a += 360.0f;
    }
    if (!(a >= 0.0f && a < 360.0f)) {
        a = 0.0f;
    }
    return a;
}

// The exact rotation of 90, 180 or 270 degrees counterclockwise.
static Kez_Picture RotateRight(Kez_Picture src, int degrees)
{
    int w = src->width, h = src->height;
    Kez_Picture dest = (degrees == 180) ? Kez_CreatePicture(w, h)
                                        : Kez_CreatePicture(h, w);
    if (dest == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < h; i++) {
        const Kez_Pixel *s = Kez_PictureRow(src, i);
        if (degrees == 90) {
            for (int j = 0; j < w; j++) {
                *Kez_PicturePixel(dest, i, w - 1 - j) = s[j];
            }
        } else if (degrees == 180) {
            Kez_Pixel *d = Kez_PictureRow(dest, h - 1 - i);
            for (int j = 0; j < w; j++) {
                d[w - 1 - j] = s[j];
            }
        } else {
            for (int j = 0; j < w; j++) {
                *Kez_PicturePixel(dest, h - 1 - i, j) = s[j];
            }
        }
    }
    dest->flags = src->flags;
    return dest;
}

// Size of the general rotation by A (reduced) of a W x H picture.
static void RotatedSize(int w, int h, float a, int64_t *wPtr, int64_t *hPtr)
{
    double t = a * kRadians;
    double c = w / 2.0, e = h / 2.0;
    double sinT = sin(t), cosT = cos(t);
    double mx = 0.0, my = 0.0;
    for (int sx = -1; sx <= 1; sx += 2) {
        for (int sy = -1; sy <= 1; sy += 2) {
            double x = cosT * (sx * c) - sinT * (sy * e);
            double y = sinT * (sx * c) + cosT * (sy * e);
            mx = std::max(mx, x);
            my = std::max(my, y);
        }
    }
    *wPtr = (int64_t)(2.0 * mx + 1.0) - 1;
    *hPtr = (int64_t)(2.0 * my + 1.0) - 1;
}

// Which rotation an angle selects: 0, 90, 180, 270 exact, -1 general.
static int ExactRotation(float a)
{
    if (a - (int)a < 0.05f) {
        int ia = (int)a;
        if ((ia == 0 && a == 0.0f) || ia == 90 || ia == 180 || ia == 270) {
            return ia;
        }
    }
    return -1;
}

// Rotates counterclockwise by ANGLE degrees: exact for right angles,
// bilinear in 1/16 pixel otherwise.
extern "C" Kez_Picture Kez_RotatePicture(Kez_Picture src, float angle)
{
    float a = ReduceAngle(angle);
    int exact = ExactRotation(a);
    if (exact == 0) {
        return Kez_ClonePicture(src);
    }
    if (exact > 0) {
        return RotateRight(src, exact);
    }
    int64_t newW, newH;
    RotatedSize(src->width, src->height, a, &newW, &newH);
    Kez_Picture dest = KezPictCreateUnfilled((int)newW, (int)newH);
    if (dest == nullptr) {
        return nullptr;
    }
    double t = a * kRadians;
    float s = (float)sin(-t), k = (float)cos(-t);
    float U = 16.0f * k, V = 16.0f * s;
    int w2 = dest->width / 2, h2 = dest->height / 2;
    int W2 = src->width / 2, H2 = src->height / 2;
    int W = src->width, H = src->height;
    for (int i = 0; i < dest->height; i++) {
        Kez_Pixel *d = Kez_PictureRow(dest, i);
        for (int j = 0; j < dest->width; j++) {
            int F = (int)((float)(w2 - j) * V + (float)(i - h2) * U);
            int I = (int)((float)(j - w2) * U - (float)(h2 - i) * V);
            int r = H2 + (F >> 4), q = W2 + (I >> 4);
            if (r < 0 || q < 0 || r > H - 2 || q > W - 2) {
                d[j].u32 = 0;
                continue;
            }
            unsigned int fy = F & 15, fx = I & 15;
            unsigned int w00 = (16 - fx) * (16 - fy), w01 = fx * (16 - fy);
            unsigned int w10 = (16 - fx) * fy, w11 = fx * fy;
            const Kez_Pixel *p0 = Kez_PicturePixel(src, q, r);
            const Kez_Pixel *p1 = p0 + src->pixelsPerRow;
            const unsigned char *b00 = &p0[0].Blue, *b01 = &p0[1].Blue;
            const unsigned char *b10 = &p1[0].Blue, *b11 = &p1[1].Blue;
            unsigned char *out = &d[j].Blue;
            for (int c = 0; c < 4; c++) {
                unsigned int v = (b00[c] * w00 + b01[c] * w01 + b10[c] * w10 +
                                  b11[c] * w11 + 128) >> 8;
                out[c] = (unsigned char)std::min(v, 255u);
            }
        }
    }
    dest->flags |= KEZ_PIC_BLEND;
    return dest;
}

// Shifts a line of SRCLEN pixels into a line of DESTLEN pixels by the
// whole offset N and the fraction F (0..1), filling with transparent black.
static void ShearLine(Kez_Pixel *dest, size_t destStride, int destLen,
                      const Kez_Pixel *src, size_t srcStride, int srcLen,
                      int n, double f)
{
    KEZ_ASSERT(f >= 0.0 && f <= 1.0);
    unsigned int F = (unsigned int)(f * 255.0 + 0.5);
    int pos = 0;
    for (; pos < n && pos < destLen; pos++) {
        dest[pos * destStride].u32 = 0;
    }
    unsigned char carried[4] = {0, 0, 0, 0};
    for (int idx = 0; idx < srcLen; idx++) {
        const unsigned char *p = &src[idx * srcStride].Blue;
        unsigned char left[4];
        for (int c = 0; c < 4; c++) {
            left[c] = (unsigned char)KezMul8x8(p[c], F);
        }
        int target = n + idx;
        if (target >= 0 && target < destLen) {
            unsigned char *out = &dest[target * destStride].Blue;
            for (int c = 0; c < 3; c++) {
                out[c] = KezClampByte(p[c] - left[c] + carried[c]);
            }
            out[3] = (p[3] == 0) ? 0
                                 : KezClampByte(p[3] - left[3] + carried[3]);
        }
        memcpy(carried, left, 4);
    }
    int after = n + srcLen;
    if (after >= 0 && after < destLen) {
        memcpy(&dest[after * destStride].Blue, carried, 4);
    }
    for (pos = std::max(after + 1, std::max(n, 0)); pos < destLen; pos++) {
        dest[pos * destStride].u32 = 0;
    }
}

struct ShearPlan {
    int w, h;           // Picture after the right-angle step.
    double m, s, k;
    int w1, h2, w3;     // Widths and heights of the three shears.
};

static void PlanShear(int w, int h, double r, ShearPlan *plan)
{
    float t = (float)(r * kRadians);
    plan->w = w, plan->h = h;
    plan->m = tan(t / 2.0);
    plan->s = sin(t);
    plan->k = cos(t);
    plan->w1 = w + (int)(fabs(plan->m) * h);
    plan->h2 = (int)(fabs(plan->s) * w + h * plan->k) + 1;
    plan->w3 = (int)(fabs(plan->s) * h + w * plan->k) + 1;
}

// The right-angle step of the shear rotation and the angle left over.
static int ShearSteps(float angle, double *restPtr)
{
    float a = ReduceAngle(angle);
    if (a > 45.0f && a <= 135.0f) {
        *restPtr = a - 90.0;
        return 90;
    }
    if (a > 135.0f && a <= 225.0f) {
        *restPtr = a - 180.0;
        return 180;
    }
    if (a > 225.0f && a <= 315.0f) {
        *restPtr = a - 270.0;
        return 270;
    }
    *restPtr = (a > 315.0f) ? a - 360.0 : a;
    return 0;
}

// Rotates by three shears after an exact right-angle step.
extern "C" Kez_Picture Kez_RotatePictureByShear(Kez_Picture src, float angle)
{
    double rest;
    int step = ShearSteps(angle, &rest);
    Kez_Picture rotated = (step == 0) ? nullptr : RotateRight(src, step);
    if (rest == 0.0) {
        return rotated ? rotated : Kez_ClonePicture(src);
    }
    KEZ_ASSERT((rest >= -45.0) && (rest <= 45.0));
    Kez_Picture pic = rotated ? rotated : src;
    ShearPlan plan;
    PlanShear(pic->width, pic->height, rest, &plan);
    int W = plan.w, H = plan.h;
    double m = plan.m, s = plan.s;

    Kez_Picture p1 = Kez_CreatePicture(plan.w1, H);
    for (int i = 0; i < H; i++) {
        double o = (m >= 0.0) ? (i + 0.5) * m : (i - H + 0.5) * m;
        double whole = floor(o);
        ShearLine(Kez_PictureRow(p1, i), 1, p1->width, Kez_PictureRow(pic, i),
                  1, W, (int)whole, o - whole);
    }
    Kez_Picture p2 = Kez_CreatePicture(p1->width, plan.h2);
    double d = (s > 0.0) ? (W - 1) * s : (W - p1->width) * fabs(s);
    for (int n = 0; n < p1->width; n++, d -= s) {
        double whole = floor(d);
        double frac = d - whole;
        KEZ_ASSERT(frac >= 0.0 && frac <= 1.0);
        ShearLine(p2->bits + n, (size_t)p2->pixelsPerRow, p2->height,
                  p1->bits + n, (size_t)p1->pixelsPerRow, p1->height,
                  (int)whole, frac);
    }
    Kez_FreePicture(p1);
    Kez_Picture p3 = Kez_CreatePicture(plan.w3, p2->height);
    double D = (s >= 0.0)
                   ? -(W - 1) * s * m
                   : ((W - 1) * fabs(s) - (int)(fabs(s) * W + H * plan.k)) * m;
    for (int i = 0; i < p2->height; i++, D += m) {
        double whole = floor(D);
        ShearLine(Kez_PictureRow(p3, i), 1, p3->width, Kez_PictureRow(p2, i),
                  1, p2->width, (int)whole, D - whole);
    }
    Kez_FreePicture(p2);
    if (rotated) {
        Kez_FreePicture(rotated);
    }
    p3->flags |= KEZ_PIC_BLEND;
    return p3;
}

// Mirrors in place: rows top to bottom when VERTICALLY, else columns.
extern "C" void Kez_FlipPicture(Kez_Picture picture, int vertically)
{
    int w = picture->width, h = picture->height;
    if (vertically) {
        for (int i = 0; i < h / 2; i++) {
            Kez_Pixel *a = Kez_PictureRow(picture, i);
            Kez_Pixel *b = Kez_PictureRow(picture, h - 1 - i);
            for (int x = 0; x < w; x++) {
                std::swap(a[x], b[x]);
            }
        }
    } else {
        for (int y = 0; y < h; y++) {
            Kez_Pixel *p = Kez_PictureRow(picture, y);
            std::reverse(p, p + w);
        }
    }
    picture->flags |= KEZ_PIC_DIRTY;
}

// A new picture of SRC with a fading mirror image on SIDE, half as deep.
extern "C" Kez_Picture Kez_ReflectPicture(Kez_Picture src, int side)
{
    int w = src->width, h = src->height;
    bool vertical = (side == KEZ_SIDE_TOP || side == KEZ_SIDE_BOTTOM);
    KEZ_ASSERT(vertical || side == KEZ_SIDE_LEFT || side == KEZ_SIDE_RIGHT);
    int n = vertical ? h / 2 : w / 2;
    KEZ_ASSERT(n >= 2);
    Kez_Picture dest = vertical ? Kez_CreatePicture(w, h + n)
                                : Kez_CreatePicture(w + n, h);
    if (dest == nullptr) {
        return nullptr;
    }
    int sx = (side == KEZ_SIDE_LEFT) ? n : 0;
    int sy = (side == KEZ_SIDE_TOP) ? n : 0;
    Kez_CopyRegion(dest, src, 0, 0, w, h, sx, sy);
    int S = (side == KEZ_SIDE_BOTTOM) ? 175 : 225;
    for (int k = 0; k < n; k++) {
        int g = S - (int)((double)k / (n - 1) * 255.0 + 0.5);
        unsigned char alpha = KezClampByte(g);
        if (vertical) {
            int dRow = (side == KEZ_SIDE_TOP) ? n - 1 - k : h + k;
            int sRow = (side == KEZ_SIDE_TOP) ? k : h - 1 - k;
            const Kez_Pixel *s = Kez_PictureRow(src, sRow);
            Kez_Pixel *d = Kez_PictureRow(dest, dRow);
            for (int x = 0; x < w; x++) {
                d[x] = s[x];
                d[x].Alpha = alpha;
            }
        } else {
            int dCol = (side == KEZ_SIDE_LEFT) ? n - 1 - k : w + k;
            int sCol = (side == KEZ_SIDE_LEFT) ? k : w - 1 - k;
            for (int y = 0; y < h; y++) {
                Kez_Pixel *d = Kez_PicturePixel(dest, dCol, y);
                *d = *Kez_PicturePixel(src, sCol, y);
                d->Alpha = alpha;
            }
        }
    }
    dest->flags |= KEZ_PIC_BLEND | KEZ_PIC_DIRTY;
    return dest;
}

// A new picture of SRC mirrored top to bottom (side top or bottom).
extern "C" Kez_Picture Kez_ReflectPicture2(Kez_Picture src, int side)
{
    (void)side;
    Kez_Picture dest = Kez_CreatePicture(src->width, src->height);
    if (dest == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < src->height; i++) {
        memcpy(Kez_PictureRow(dest, i),
               Kez_PictureRow(src, src->height - 1 - i),
               (size_t)src->width * 4);
    }
    dest->flags = src->flags;
    return dest;
}

// Solves the 8 x 8 system A c = b in place by Gauss-Jordan elimination with
// full pivoting, in single precision; false when it is singular.
static bool SolveLinear8(float a[8][8], float b[8], float c[8])
{
    int colOf[8];
    bool used[8] = {false};
    int rowOf[8];
    for (int step = 0; step < 8; step++) {
        float best = 0.0f;
        int pr = -1, pc = -1;
        for (int r = 0; r < 8; r++) {
            bool rowUsed = false;
            for (int k = 0; k < step; k++) {
                rowUsed |= (rowOf[k] == r);
            }
            if (rowUsed) {
                continue;
            }
            for (int col = 0; col < 8; col++) {
                if (!used[col] && fabsf(a[r][col]) > best) {
                    best = fabsf(a[r][col]);
                    pr = r, pc = col;
                }
            }
        }
        if (pr < 0 || best == 0.0f) {
            return false;
        }
        used[pc] = true;
        rowOf[step] = pr;
        colOf[step] = pc;
        float inv = 1.0f / a[pr][pc];
        for (int col = 0; col < 8; col++) {
            a[pr][col] *= inv;
        }
        b[pr] *= inv;
        for (int r = 0; r < 8; r++) {
            if (r == pr || a[r][pc] == 0.0f) {
                continue;
            }
            float f = a[r][pc];
            for (int col = 0; col < 8; col++) {
                a[r][col] -= f * a[pr][col];
            }
            b[r] -= f * b[pr];
        }
    }
    for (int step = 0; step < 8; step++) {
        c[colOf[step]] = b[rowOf[step]];
    }
    for (int i = 0; i < 8; i++) {
        if (!std::isfinite(c[i])) {
            return false;
        }
    }
    return true;
}

// Source position in sixteenths, or false when it is no number an int
// holds.
static bool Sixteenths(double v, int *resultPtr)
{
    double x = v * 16.0 + 0.5;
    if (!(x > -2.0e9 && x < 2.0e9)) {
        return false;
    }
    *resultPtr = (int)x;
    return true;
}

// The eight coefficients of the projective mapping that takes corner k of
// FROM to corner k of TO; false when the corners give none.
static bool SolveQuadMapping(const float *from, const float *to, float c[8])
{
    float a[8][8], b[8];
    for (int k = 0; k < 4; k++) {
        float x = from[2 * k], y = from[2 * k + 1];
        float u = to[2 * k], v = to[2 * k + 1];
        float row1[8] = {x, y, 1, 0, 0, 0, -x * u, -y * u};
        float row2[8] = {0, 0, 0, x, y, 1, -x * v, -y * v};
        memcpy(a[2 * k], row1, sizeof(row1));
        memcpy(a[2 * k + 1], row2, sizeof(row2));
        b[2 * k] = u;
        b[2 * k + 1] = v;
    }
    return SolveLinear8(a, b, c);
}

// Warps the quadrilateral SRCPTS of SRC onto the quadrilateral DESTPTS:
// the new picture covers DESTPTS's box (its pixel (x, y) is the point
// (x, y) of that space) and each of its pixels samples SRC where the
// mapping from DESTPTS back to SRCPTS puts it.  Sizing by the source
// corners and mapping them forwards would shrink what should enlarge,
// and would leave the size unchecked by Kez_CheckPictureSize, which
// measures DESTPTS.  NULL when the corners give no mapping.
extern "C" Kez_Picture Kez_ProjectPicture(Kez_Picture src, float *srcPts,
                                          float *destPts,
                                          Kez_Pixel *bgColorPtr)
{
    float minX = destPts[0], maxX = destPts[0];
    float minY = destPts[1], maxY = destPts[1];
    for (int i = 1; i < 4; i++) {
        minX = std::min(minX, destPts[2 * i]);
        maxX = std::max(maxX, destPts[2 * i]);
        minY = std::min(minY, destPts[2 * i + 1]);
        maxY = std::max(maxY, destPts[2 * i + 1]);
    }
    Kez_Picture dest = Kez_CreatePicture((int)(maxX - minX + 0.5),
                                         (int)(maxY - minY + 0.5));
    if (dest == nullptr) {
        return nullptr;
    }
    Kez_BlankPicture(dest, *bgColorPtr);
    // The mapping from DESTPTS back to SRCPTS samples; the forward one is
    // solved too, so that collinear corners on either side give NULL.
    float c[8], forward[8];
    if (!SolveQuadMapping(destPts, srcPts, c) ||
        !SolveQuadMapping(srcPts, destPts, forward)) {
        Kez_FreePicture(dest);
        return nullptr;
    }
    Kez_Pixel bg = *bgColorPtr;
    int W = src->width, H = src->height;
    for (int y = 0; y < dest->height; y++) {
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        for (int x = 0; x < dest->width; x++) {
            float P = 1.0f / (c[6] * x + c[7] * y + 1.0f);
            int sx, sy;
            if (!Sixteenths((c[0] * x + c[1] * y + c[2]) * P, &sx) ||
                !Sixteenths((c[3] * x + c[4] * y + c[5]) * P, &sy)) {
                continue;
            }
            int q = sx >> 4, r = sy >> 4;
            unsigned int fx = sx & 15, fy = sy & 15;
            const unsigned char *n[4];
            for (int k = 0; k < 4; k++) {
                int qq = q + (k & 1), rr = r + (k >> 1);
                n[k] = (qq >= 0 && rr >= 0 && qq < W && rr < H)
                           ? &Kez_PicturePixel(src, qq, rr)->Blue
                           : &bg.Blue;
            }
            unsigned int w00 = (16 - fx) * (16 - fy), w01 = fx * (16 - fy);
            unsigned int w10 = (16 - fx) * fy, w11 = fx * fy;
            unsigned char *out = &d[x].Blue;
            for (int ch = 0; ch < 4; ch++) {
                unsigned int v = (n[0][ch] * w00 + n[1][ch] * w01 +
                                  n[2][ch] * w10 + n[3][ch] * w11 + 128) >> 8;
                out[ch] = (unsigned char)std::min(v, 255u);
            }
        }
    }
    dest->flags |= KEZ_PIC_BLEND;
    return dest;
}

static int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Composites copies of TILE, laid on a grid anchored at the origin, over
// the rectangle (x, y, w, h) of DEST.  Cells outside DEST are skipped: the
// compositing would clip them away.
extern "C" void Kez_TilePicture(Kez_Picture dest, Kez_Picture tile,
                                int xOrigin, int yOrigin, int x, int y,
                                int w, int h)
{
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>((int64_t)x + w, dest->width);
    int64_t y1 = std::min<int64_t>((int64_t)y + h, dest->height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    int64_t tw = tile->width, th = tile->height;
    int64_t gx0 = xOrigin + FloorDiv(x0 - xOrigin, tw) * tw;
    int64_t gy0 = yOrigin + FloorDiv(y0 - yOrigin, th) * th;
    for (int64_t gy = gy0; gy < y1; gy += th) {
        int64_t cy0 = std::max(gy, y0), cy1 = std::min(gy + th, y1);
        for (int64_t gx = gx0; gx < x1; gx += tw) {
            int64_t cx0 = std::max(gx, x0), cx1 = std::min(gx + tw, x1);
            Kez_CompositeRegion(dest, tile, (int)(cx0 - gx), (int)(cy0 - gy),
                                (int)(cx1 - cx0), (int)(cy1 - cy0), (int)cx0,
                                (int)cy0);
        }
    }
}

// ---------------------------------------------------------------------------
// Size check for script-facing callers
// ---------------------------------------------------------------------------

static int SizeError(Tcl_Interp *interp, double w, double h)
{
    if (interp != nullptr) {
        char buf[200];
        Kez_FormatString(buf, sizeof(buf),
                         "can't make a picture of %.15g x %.15g pixels: width "
                         "and height must be 1 to 32767",
                         w, h);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
    }
    return TCL_ERROR;
}

static bool InPictureRange(double v)
{
    return v >= 1.0 && v <= (double)KEZ_PIC_MAX_SIZE;
}

extern "C" int Kez_CheckPictureSize(Tcl_Interp *interp, Kez_PictSizeKind kind,
                                    Kez_Picture src, const double *params,
                                    int *widthPtr, int *heightPtr)
{
    double w = 0.0, h = 0.0;
    switch (kind) {
    case KEZ_PICT_SIZE_GIVEN:
        w = params[0], h = params[1];
        break;
    case KEZ_PICT_SIZE_ROTATE: {
        float a = ReduceAngle((float)params[0]);
        int exact = ExactRotation(a);
        w = src->width, h = src->height;
        if (exact == 90 || exact == 270) {
            std::swap(w, h);
        } else if (exact < 0) {
            int64_t w64, h64;
            RotatedSize(src->width, src->height, a, &w64, &h64);
            w = (double)w64, h = (double)h64;
        }
        break;
    }
    case KEZ_PICT_SIZE_ROTATE_SHEAR: {
        double rest;
        int step = ShearSteps((float)params[0], &rest);
        w = src->width, h = src->height;
        if (step == 90 || step == 270) {
            std::swap(w, h);
        }
        if (rest != 0.0) {
            ShearPlan plan;
            PlanShear((int)w, (int)h, rest, &plan);
            // The first shear may be wider than the result.
            if (!InPictureRange(plan.w1)) {
                return SizeError(interp, plan.w1, h);
            }
            w = plan.w3, h = plan.h2;
        }
        break;
    }
    case KEZ_PICT_SIZE_REFLECT: {
        int side = (int)params[0];
        w = src->width, h = src->height;
        int half;
        if (side == KEZ_SIDE_TOP || side == KEZ_SIDE_BOTTOM) {
            half = src->height / 2;
            h += half;
        } else if (side == KEZ_SIDE_LEFT || side == KEZ_SIDE_RIGHT) {
            half = src->width / 2;
            w += half;
        } else {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp,
                                 Tcl_NewStringObj("bad side for reflection",
                                                  -1));
            }
            return TCL_ERROR;
        }
        if (half < 2) {
            if (interp != nullptr) {
                Tcl_SetObjResult(
                    interp, Tcl_NewStringObj("picture too small to reflect: "
                                             "its half must be at least 2 "
                                             "pixels",
                                             -1));
            }
            return TCL_ERROR;
        }
        break;
    }
    case KEZ_PICT_SIZE_PROJECT: {
        float minX = (float)params[0], maxX = minX;
        float minY = (float)params[1], maxY = minY;
        for (int i = 1; i < 4; i++) {
            minX = std::min(minX, (float)params[2 * i]);
            maxX = std::max(maxX, (float)params[2 * i]);
            minY = std::min(minY, (float)params[2 * i + 1]);
            maxY = std::max(maxY, (float)params[2 * i + 1]);
        }
        for (int i = 0; i < 8; i++) {
            if (!std::isfinite((float)params[i])) {
                return SizeError(interp, NAN, NAN);
            }
        }
        w = trunc((double)(maxX - minX) + 0.5);
        h = trunc((double)(maxY - minY) + 0.5);
        break;
    }
    }
    if (!InPictureRange(w) || !InPictureRange(h) || w != trunc(w) ||
        h != trunc(h)) {
        return SizeError(interp, w, h);
    }
    if (widthPtr != nullptr) {
        *widthPtr = (int)w;
    }
    if (heightPtr != nullptr) {
        *heightPtr = (int)h;
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Filters and transitions
// ---------------------------------------------------------------------------

// (int) of V held to LOW..HIGH; NaN counts as LOW.
static int TruncClamp(double v, int low, int high)
{
    if (!(v > low)) {
        return low;
    }
    if (v >= high) {
        return high;
    }
    return (int)v;
}

// Shades the alpha bytes of SRC, taken as a height field, with a light
// from AZIMUTH and ELEVATION (degrees).
extern "C" Kez_Picture Kez_EmbossPicture(Kez_Picture src, unsigned int width,
                                         double azimuth, double elevation)
{
    KEZ_ASSERT(width >= 1);
    double az = azimuth * kRadians, el = elevation * kRadians;
    // Angles that are no numbers give no light rather than undefined
    // conversions.
    auto component = [](double v) -> long {
        return std::isfinite(v) ? (long)v : 0;
    };
    long Lx = component(cos(az) * cos(el) * 255.9);
    long Ly = component(sin(az) * cos(el) * 255.9);
    long lz = component(sin(el) * 255.9);
    long Nz = (long)(1530 / width);
    Kez_Picture dest = Kez_CreatePicture(src->width, src->height);
    if (dest == nullptr) {
        return nullptr;
    }
    int w = src->width, h = src->height;
    if (h >= 4 && w >= 3) {
        for (int y = 1; y <= h - 3; y++) {
            const Kez_Pixel *above = Kez_PictureRow(src, y - 1);
            const Kez_Pixel *row = Kez_PictureRow(src, y);
            const Kez_Pixel *below = Kez_PictureRow(src, y + 1);
            Kez_Pixel *d = Kez_PictureRow(dest, y);
            for (int x = 0; x <= w - 3; x++) {
                long Nx = (long)above[x].Alpha + row[x].Alpha + below[x].Alpha -
                          above[x + 2].Alpha - row[x + 2].Alpha -
                          below[x + 2].Alpha;
                long Ny = (long)below[x].Alpha + below[x + 1].Alpha +
                          below[x + 2].Alpha - above[x].Alpha -
                          above[x + 1].Alpha - above[x + 2].Alpha;
                long shade;
                if (Nx == 0 && Ny == 0) {
                    shade = lz;
                } else {
                    long D = Lx * Nx + Ly * Ny + Nz * lz;
                    shade = (D < 0)
                                ? 0
                                : (int)((double)D /
                                        sqrt((double)(Nx * Nx + Ny * Ny +
                                                      Nz * Nz)));
                }
                d[x].Red = d[x].Green = d[x].Blue = (unsigned char)shade;
                d[x].Alpha = 0xFF;
            }
        }
    }
    dest->flags |= KEZ_PIC_BLEND;
    return dest;
}

// Box-blurs one line of N pixels (STRIDE words apart) into OUT with a
// window of 2R + 1, the ends repeated beyond the line.
static void BlurLine(Kez_Pixel *out, size_t outStride, const Kez_Pixel *in,
                     size_t inStride, int n, int64_t r, float scale)
{
    auto at = [&](int64_t i) -> const unsigned char * {
        i = std::clamp<int64_t>(i, 0, n - 1);
        return &in[(size_t)i * inStride].Blue;
    };
    int64_t sum[4];
    const unsigned char *first = at(0);
    for (int c = 0; c < 4; c++) {
        sum[c] = (r + 1) * first[c];
    }
    int64_t inside = std::min<int64_t>(r, n - 1);
    for (int64_t k = 1; k <= inside; k++) {
        const unsigned char *p = at(k);
        for (int c = 0; c < 4; c++) {
            sum[c] += p[c];
        }
    }
    if (r > n - 1) {
        const unsigned char *last = at(n - 1);
        for (int c = 0; c < 4; c++) {
            sum[c] += (r - (n - 1)) * last[c];
        }
    }
    for (int i = 0; i < n; i++) {
        unsigned char *o = &out[(size_t)i * outStride].Blue;
        for (int c = 0; c < 4; c++) {
            o[c] = KezClampByte(TruncClamp((float)sum[c] * scale, 0, 255));
        }
        const unsigned char *enter = at(i + r + 1), *leave = at(i - r);
        for (int c = 0; c < 4; c++) {
            sum[c] += enter[c] - leave[c];
        }
    }
}

// The blur output bytes of four 32-bit sums: (int)(sum x scale) in single
// precision, at most 255 (sums are never negative).
#ifdef __SSE2__
static inline __m128i BlurScale(__m128i sum, __m128 scale)
{
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sum), scale));
}
#endif

// The row pass for windows whose sums fit in 32 bits: one running sum of
// four bytes per row.
static void BlurRow(Kez_Pixel *out, const Kez_Pixel *in, int n, int r,
                    float scale)
{
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    auto wide = [&](int i) {
        i = std::clamp(i, 0, n - 1);
        __m128i p = _mm_cvtsi32_si128((int)in[i].u32);
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(p, zero), zero);
    };
    const __m128 vscale = _mm_set1_ps(scale);
    // The window of pixel 0: itself r + 1 times, the pixels after it, the
    // last one repeated past the end.
    int32_t start[4];
    const unsigned char *first = &in[0].Blue, *last = &in[n - 1].Blue;
    int inside = std::min(r, n - 1);
    for (int c = 0; c < 4; c++) {
        start[c] = (r + 1) * first[c] + std::max(r - (n - 1), 0) * last[c];
        for (int k = 1; k <= inside; k++) {
            start[c] += (&in[k].Blue)[c];
        }
    }
    __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i *>(start));
    for (int i = 0; i < n; i++) {
        __m128i v = BlurScale(sum, vscale);
        v = _mm_packs_epi32(v, v);
        v = _mm_packus_epi16(v, v);
        out[i].u32 = (uint32_t)_mm_cvtsi128_si32(v);
        sum = _mm_sub_epi32(_mm_add_epi32(sum, wide(i + r + 1)), wide(i - r));
    }
#else
    BlurLine(out, 1, in, 1, n, r, scale);
#endif
}

#if defined(__x86_64__) && !defined(KEZ_PICT_PORTABLE_ONLY)
#include <immintrin.h>
#define KEZ_BLUR_AVX2 1
#define BLUR_AVX2_FN __attribute__((target("avx2")))

// BlurRow for two rows at once, one in each half of the 32-byte sums: the
// same operations on each byte as the 16-byte version.
BLUR_AVX2_FN static void BlurRowPair256(Kez_Pixel *out0, const Kez_Pixel *in0,
                                        Kez_Pixel *out1, const Kez_Pixel *in1,
                                        int n, int r, float scale)
{
    const Kez_Pixel *in[2] = {in0, in1};
    int32_t start[8];
    int inside = std::min(r, n - 1);
    for (int row = 0; row < 2; row++) {
        const unsigned char *first = &in[row][0].Blue;
        const unsigned char *last = &in[row][n - 1].Blue;
        for (int c = 0; c < 4; c++) {
            int32_t v = (r + 1) * first[c] + std::max(r - (n - 1), 0) * last[c];
            for (int k = 1; k <= inside; k++) {
                v += (&in[row][k].Blue)[c];
            }
            start[row * 4 + c] = v;
        }
    }
    auto wide = [&](int i) __attribute__((target("avx2"))) {
        __m128i both = _mm_insert_epi32(_mm_cvtsi32_si128((int)in0[i].u32),
                                        (int)in1[i].u32, 1);
        return _mm256_cvtepu8_epi32(both);
    };
    const __m256 vscale = _mm256_set1_ps(scale);
    __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(start));
    auto put = [&](int i) __attribute__((target("avx2"))) {
        __m256i v = _mm256_cvttps_epi32(
            _mm256_mul_ps(_mm256_cvtepi32_ps(sum), vscale));
        v = _mm256_packs_epi32(v, v);
        v = _mm256_packus_epi16(v, v);
        out0[i].u32 = (uint32_t)_mm256_extract_epi32(v, 0);
        out1[i].u32 = (uint32_t)_mm256_extract_epi32(v, 4);
    };
    // Only the pixels whose window reaches past an end need the limits.
    int i = 0;
    auto limited = [&](int i) __attribute__((target("avx2"))) {
        put(i);
        __m256i d = _mm256_sub_epi32(wide(std::min(i + r + 1, n - 1)),
                                     wide(std::max(i - r, 0)));
        sum = _mm256_add_epi32(sum, d);
    };
    for (; i < std::min(r, n); i++) {
        limited(i);
    }
    for (; i < n - r - 1; i++) {
        put(i);
        sum = _mm256_add_epi32(sum, _mm256_sub_epi32(wide(i + r + 1), wide(i - r)));
    }
    for (; i < n; i++) {
        limited(i);
    }
}

// One output row of the column pass, 32 bytes at a time; returns the
// bytes done (a multiple of 32), the 16-byte loop does the rest.
BLUR_AVX2_FN static size_t BlurColumnRow256(unsigned char *o, int32_t *sums,
                                            const unsigned char *enter,
                                            const unsigned char *leave,
                                            size_t n, float scale)
{
    const __m256 vscale = _mm256_set1_ps(scale);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    auto bytes = [&](__m256i sum) __attribute__((target("avx2"))) {
        return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), vscale));
    };
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i *s = reinterpret_cast<__m256i *>(sums + i);
        __m256i s0 = _mm256_loadu_si256(s), s1 = _mm256_loadu_si256(s + 1);
        __m256i s2 = _mm256_loadu_si256(s + 2), s3 = _mm256_loadu_si256(s + 3);
        __m256i lo = _mm256_packs_epi32(bytes(s0), bytes(s1));
        __m256i hi = _mm256_packs_epi32(bytes(s2), bytes(s3));
        // The packs work within each 16-byte half: the words come out in
        // the order 0 2 4 6 1 3 5 7 of the groups of four bytes.
        __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + i), packed);
        auto load = [&](const unsigned char *p) __attribute__((target("avx2"))) {
            return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        };
        __m256i d0 = _mm256_sub_epi16(load(enter + i), load(leave + i));
        __m256i d1 = _mm256_sub_epi16(load(enter + i + 16), load(leave + i + 16));
        s0 = _mm256_add_epi32(s0, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(d0)));
        s1 = _mm256_add_epi32(s1, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(d0, 1)));
        s2 = _mm256_add_epi32(s2, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(d1)));
        s3 = _mm256_add_epi32(s3, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(d1, 1)));
        _mm256_storeu_si256(s, s0);
        _mm256_storeu_si256(s + 1, s1);
        _mm256_storeu_si256(s + 2, s2);
        _mm256_storeu_si256(s + 3, s3);
    }
    return i;
}
#endif

// One pass for windows whose sums fit in 32 bits: the rows of IN blurred
// into RING (a picture of IN's width, rows reused in turn, as many as the
// window needs at once), and the columns of those into DEST, one running
// sum per column and byte, walking the rows in order.  The rows of IN are
// blurred before DEST's row of the same number is written, so IN may be
// DEST.
static void BlurSmallPass(Kez_Picture dest, Kez_Picture in, Kez_Picture ring,
                          int r, float scale)
{
    int h = in->height, w = in->width;
    int64_t made = 0; // Rows of IN blurred so far.
#ifdef KEZ_BLUR_AVX2
    bool pairs = KezPictLevel() >= KEZ_PICT_LEVEL_AVX2;
#endif
    auto ringRow = [&](int64_t y) { return Kez_PictureRow(ring, (int)(y % ring->height)); };
    // Row Y of the row-blurred picture (limited to the picture), blurred
    // when first asked for.
    auto row = [&](int64_t y) -> const unsigned char * {
        y = std::clamp<int64_t>(y, 0, h - 1);
        while (made <= y) {
#ifdef KEZ_BLUR_AVX2
            if (pairs && made + 1 < h) {
                BlurRowPair256(ringRow(made), Kez_PictureRow(in, (int)made),
                               ringRow(made + 1), Kez_PictureRow(in, (int)made + 1),
                               w, r, scale);
                made += 2;
                continue;
            }
#endif
            BlurRow(ringRow(made), Kez_PictureRow(in, (int)made), w, r, scale);
            made++;
        }
        return &ringRow(y)->Blue;
    };
    // Whole rows, padding included: rows are 16-byte groups.
    size_t n = (size_t)in->pixelsPerRow * 4;
    int32_t *sums = static_cast<int32_t *>(Kez_AssertCalloc(n, sizeof(int32_t)));
    // The window of row 0: row 0 itself r + 1 times, then the rows below
    // it, the last one repeated past the end.
    auto addRow = [&](int64_t y, int32_t times) {
        const unsigned char *p = row(y);
        for (size_t i = 0; i < n; i++) {
            sums[i] += times * (int32_t)p[i];
        }
    };
    addRow(0, (int32_t)r + 1);
    int64_t inside = std::min<int64_t>(r, h - 1);
    for (int64_t k = 1; k <= inside; k++) {
        addRow(k, 1);
    }
    if (r > h - 1) {
        addRow(h - 1, (int32_t)(r - (h - 1)));
    }
    for (int y = 0; y < h; y++) {
        const unsigned char *enter = row((int64_t)y + r + 1), *leave = row((int64_t)y - r);
        unsigned char *o = &Kez_PictureRow(dest, y)->Blue;
        size_t i = 0;
#ifdef KEZ_BLUR_AVX2
        if (pairs) {
            i = BlurColumnRow256(o, sums, enter, leave, n, scale);
        }
#endif
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        const __m128 vscale = _mm_set1_ps(scale);
        for (; i < n; i += 16) {
            __m128i *s = reinterpret_cast<__m128i *>(sums + i);
            __m128i s0 = _mm_loadu_si128(s), s1 = _mm_loadu_si128(s + 1);
            __m128i s2 = _mm_loadu_si128(s + 2), s3 = _mm_loadu_si128(s + 3);
            __m128i lo = _mm_packs_epi32(BlurScale(s0, vscale), BlurScale(s1, vscale));
            __m128i hi = _mm_packs_epi32(BlurScale(s2, vscale), BlurScale(s3, vscale));
            _mm_store_si128(reinterpret_cast<__m128i *>(o + i), _mm_packus_epi16(lo, hi));
            __m128i e = _mm_load_si128(reinterpret_cast<const __m128i *>(enter + i));
            __m128i l = _mm_load_si128(reinterpret_cast<const __m128i *>(leave + i));
            __m128i e16 = _mm_unpacklo_epi8(e, zero), l16 = _mm_unpacklo_epi8(l, zero);
            __m128i d16 = _mm_sub_epi16(e16, l16);
            s0 = _mm_add_epi32(s0, _mm_srai_epi32(_mm_unpacklo_epi16(d16, d16), 16));
            s1 = _mm_add_epi32(s1, _mm_srai_epi32(_mm_unpackhi_epi16(d16, d16), 16));
            e16 = _mm_unpackhi_epi8(e, zero), l16 = _mm_unpackhi_epi8(l, zero);
            d16 = _mm_sub_epi16(e16, l16);
            s2 = _mm_add_epi32(s2, _mm_srai_epi32(_mm_unpacklo_epi16(d16, d16), 16));
            s3 = _mm_add_epi32(s3, _mm_srai_epi32(_mm_unpackhi_epi16(d16, d16), 16));
            _mm_storeu_si128(s, s0);
            _mm_storeu_si128(s + 1, s1);
            _mm_storeu_si128(s + 2, s2);
            _mm_storeu_si128(s + 3, s3);
        }
#else
        for (; i < n; i++) {
            int v = (int)((float)sums[i] * scale);
            o[i] = (unsigned char)std::min(v, 255);
            sums[i] += (int32_t)enter[i] - (int32_t)leave[i];
        }
#endif
    }
    Kez_Free(sums);
}

// Box-blurs SRC into DEST (resized to it) with RADIUS, NUMPASSES times.
extern "C" void Kez_BlurPicture(Kez_Picture dest, Kez_Picture src, int radius,
                                int numPasses)
{
    // The temporary picture first: when it cannot be had, DEST and SRC
    // stay as they were.
    Kez_Picture tmp = nullptr;
    int64_t r = radius;
    // Window sums up to (2r + 1) x 255 must stay exact in a float.
    bool small = (2 * r + 1) <= 65535;
    if (radius >= 1) {
        // A whole picture, though the small windows' passes read back only
        // the last 2r + 3 rows at any time: a blur needs the memory of a
        // copy of the picture, as it always has.
        tmp = Kez_CreatePicture(src->width, src->height);
        if (tmp == nullptr) {
            return;
        }
    }
    if (dest != src) {
        Kez_ResizePicture(dest, src->width, src->height);
        if (dest->width != src->width || dest->height != src->height) {
            if (tmp != nullptr) {
                Kez_FreePicture(tmp);
            }
            return;
        }
    }
    Kez_PremultiplyColors(src);
    if (radius < 1) {
        return;
    }
    float scale = 1.0f / (float)(2 * r + 1);
    for (int pass = 0; pass < numPasses; pass++) {
        Kez_Picture in = (pass == 0) ? src : dest;
        if (small) {
            BlurSmallPass(dest, in, tmp, radius, scale);
        } else {
            for (int y = 0; y < in->height; y++) {
                BlurLine(Kez_PictureRow(tmp, y), 1, Kez_PictureRow(in, y), 1,
                         in->width, r, scale);
            }
            for (int x = 0; x < tmp->width; x++) {
                BlurLine(dest->bits + x, (size_t)dest->pixelsPerRow,
                         tmp->bits + x, (size_t)tmp->pixelsPerRow,
                         tmp->height, r, scale);
            }
        }
    }
    Kez_FreePicture(tmp);
    dest->flags = src->flags | KEZ_PIC_DIRTY;
}

// Unsharp masking: SRC + (SRC - blur(SRC)) / 2 on every premultiplied
// byte, into DEST.  The sum is kept whole before it is limited, so a flat
// area (bright ones too) comes out unchanged; colour bytes stay within
// their alpha, as premultiplied pixels must.  DEST takes SRC's size
// first, as the copy of whole pictures needs.
extern "C" void Kez_SharpenPicture(Kez_Picture dest, Kez_Picture src)
{
    FailureWatch watch;
    Kez_Picture blurred = Kez_CreatePicture(src->width, src->height);
    if (blurred == nullptr) {
        return;
    }
    Kez_BlurPicture(blurred, src, 4, 4); // premultiplies SRC
    Kez_Picture sharp = watch.Failed() ? nullptr : Kez_ClonePicture(src);
    if (sharp == nullptr) {
        Kez_FreePicture(blurred);
        return;
    }
    for (int y = 0; y < sharp->height; y++) {
        Kez_Pixel *d = Kez_PictureRow(sharp, y);
        const Kez_Pixel *b = Kez_PictureRow(blurred, y);
        for (int x = 0; x < sharp->width; x++) {
            unsigned char *dp = &d[x].Blue;
            const unsigned char *bp = &b[x].Blue;
            int out[4];
            for (int ch = 0; ch < 4; ch++) {
                // Floor of (3 s - b + 1) / 2: 1.5 s - 0.5 b rounded.
                int v = (3 * dp[ch] - bp[ch] + 1) >> 1;
                out[ch] = std::clamp(v, 0, 255);
            }
            for (int ch = 0; ch < 4; ch++) {
                dp[ch] = (unsigned char)std::min(out[ch], out[3]);
            }
        }
    }
    Kez_FreePicture(blurred);
    if (dest != src) {
        Kez_ResizePicture(dest, src->width, src->height);
        if (dest->width != src->width || dest->height != src->height) {
            Kez_FreePicture(sharp);
            return;
        }
    }
    Kez_CopyPictures(dest, sharp);
    Kez_FreePicture(sharp);
}

// One kernel pass along lines of N pixels.
static void KernelLine(Kez_Pixel *out, size_t outStride, const Kez_Pixel *in,
                       size_t inStride, int n, const Kez_ConvolveKernel *kp,
                       int64_t factor)
{
    // Kernels come from scripts: any int weights, so the sums are kept in
    // 128 bits, where no count of them can overflow.
    int half = kp->numWeights / 2;
    for (int i = 0; i < n; i++) {
        __int128 sum[4] = {0, 0, 0, 0};
        for (int k = 0; k < kp->numWeights; k++) {
            int j = (int)std::clamp<int64_t>((int64_t)i + k - half, 0, n - 1);
            const unsigned char *p = &in[(size_t)j * inStride].Blue;
            for (int c = 0; c < 4; c++) {
                sum[c] += (__int128)kp->weights[k] * p[c];
            }
        }
        unsigned char *o = &out[(size_t)i * outStride].Blue;
        for (int c = 0; c < 4; c++) {
            __int128 v = sum[c] * factor;
            o[c] = (v < 0) ? 0 : (v > 0x3FC000) ? 0xFF
                                                : (unsigned char)((v + 8192) >> 14);
        }
    }
}

static int64_t KernelFactor(const Kez_ConvolveKernel *kp)
{
    double v = kp->scale * 16383.0;
    v = (v >= 0.0) ? v + 0.5 : v - 0.5;
    return (int64_t)std::clamp(v, -2.0e9, 2.0e9);
}

// Separable convolution of SRC into DEST (of SRC's size): rows into a
// temporary picture, then columns.
extern "C" void Kez_ConvolvePicture(Kez_Picture dest, Kez_Picture src,
                                    Kez_ConvolveFilter *hFilterPtr,
                                    Kez_ConvolveFilter *vFilterPtr)
{
    KEZ_ASSERT(hFilterPtr->filterPtr != NULL && vFilterPtr->filterPtr != NULL);
    Kez_Picture tmp = Kez_CreatePicture(src->width, src->height);
    if (tmp == nullptr) {
        return;
    }
    if (dest != src) {
        Kez_ResizePicture(dest, src->width, src->height);
        if (dest->width != src->width || dest->height != src->height) {
            Kez_FreePicture(tmp);
            return;
        }
    }
    if (hFilterPtr->isKernel) {
        auto *kp = static_cast<const Kez_ConvolveKernel *>(hFilterPtr->filterPtr);
        int64_t factor = KernelFactor(kp);
        for (int y = 0; y < src->height; y++) {
            KernelLine(Kez_PictureRow(tmp, y), 1, Kez_PictureRow(src, y), 1,
                       src->width, kp, factor);
        }
    } else {
        Kez_ZoomHorizontally(
            tmp, src, static_cast<Kez_ResampleFilter>(hFilterPtr->filterPtr));
    }
    uint16_t flags = src->flags;
    if (vFilterPtr->isKernel) {
        auto *kp = static_cast<const Kez_ConvolveKernel *>(vFilterPtr->filterPtr);
        int64_t factor = KernelFactor(kp);
        for (int x = 0; x < tmp->width; x++) {
            KernelLine(dest->bits + x, (size_t)dest->pixelsPerRow,
                       tmp->bits + x, (size_t)tmp->pixelsPerRow, tmp->height,
                       kp, factor);
        }
    } else {
        Kez_ZoomVertically(
            dest, tmp, static_cast<Kez_ResampleFilter>(vFilterPtr->filterPtr));
    }
    Kez_FreePicture(tmp);
    dest->flags = flags | KEZ_PIC_DIRTY;
}

// Feedback masks of maximal-length shift registers, by length - 1.
static const uint64_t randMasks[32] = {
    0x0, 0x3, 0x6, 0xC, 0x14, 0x30, 0x60, 0xB8, 0x110, 0x240, 0x500,
    0xCA0, 0x1B00, 0x3500, 0x6000, 0xB400, 0x12000, 0x20400, 0x72000,
    0x90000, 0x140000, 0x300000, 0x400000, 0xD80000, 0x1200000, 0x3880000,
    0x7200000, 0x9000000, 0x14000000, 0x32800000, 0x48000000, 0xA3000000,
};

static int BinaryDigits(int n)
{
    int bits = 0;
    for (; n > 0; n >>= 1) {
        bits++;
    }
    return bits;
}

// Copies END - START + 1 pixels of SRC into DEST in the register's fixed
// order from state START; returns the next state, 0 once every pixel has
// been visited.  A state outside the sequence (0 reached from a start the
// register never takes) also ends it.
extern "C" long Kez_Dissolve2(Kez_Picture dest, Kez_Picture src, long start,
                              long end)
{
    int bw = BinaryDigits(src->width), bh = BinaryDigits(src->height);
    uint64_t mask = randMasks[bw + bh - 1];
    uint64_t colMask = ((uint64_t)1 << bw) - 1;
    uint64_t target = (end < start) ? 0 : (uint64_t)end - (uint64_t)start + 1;
    int w = std::min(dest->width, src->width);
    int h = std::min(dest->height, src->height);
    uint64_t state = (uint64_t)start;
    uint64_t count = 0;
    while (count < target) {
        uint64_t col = state & colMask, row = state >> bw;
        if (col < (uint64_t)w && row < (uint64_t)h) {
            *Kez_PicturePixel(dest, col, row) = *Kez_PicturePixel(src, col, row);
            count++;
        }
        uint64_t next = (state >> 1) ^ ((state & 1) ? mask : 0);
        if (next == 1 || next == 0) {
            state = 0;
            break;
        }
        state = next;
    }
    *Kez_PicturePixel(dest, 0, 0) = *Kez_PicturePixel(src, 0, 0);
    return (long)state;
}

static void FadeWithColor(Kez_Picture dest, Kez_Picture src,
                          Kez_Pixel *colorPtr, double fraction, bool toColor)
{
    unsigned int alpha = (unsigned int)TruncClamp(fraction * 255.0, 0, 255);
    unsigned int beta = alpha ^ 0xFF;
    unsigned int srcWeight = toColor ? beta : alpha;
    unsigned int colorWeight = toColor ? alpha : beta;
    unsigned int cr = KezMul8x8(colorPtr->Red, colorWeight);
    unsigned int cg = KezMul8x8(colorPtr->Green, colorWeight);
    unsigned int cb = KezMul8x8(colorPtr->Blue, colorWeight);
    int w = std::min(dest->width, src->width);
    int h = std::min(dest->height, src->height);
    for (int y = 0; y < h; y++) {
        const Kez_Pixel *s = Kez_PictureRow(src, y);
        Kez_Pixel *d = Kez_PictureRow(dest, y);
        for (int x = 0; x < w; x++) {
            Kez_Pixel r;
            r.Red = (unsigned char)std::min(KezMul8x8(s[x].Red, srcWeight) + cr, 255u);
            r.Green = (unsigned char)std::min(KezMul8x8(s[x].Green, srcWeight) + cg, 255u);
            r.Blue = (unsigned char)std::min(KezMul8x8(s[x].Blue, srcWeight) + cb, 255u);
            r.Alpha = 0xFF;
            d[x] = r;
        }
    }
}

extern "C" void Kez_FadeToColor(Kez_Picture dest, Kez_Picture src,
                                Kez_Pixel *colorPtr, double fraction)
{
    FadeWithColor(dest, src, colorPtr, fraction, true);
}

extern "C" void Kez_FadeFromColor(Kez_Picture dest, Kez_Picture src,
                                  Kez_Pixel *colorPtr, double fraction)
{
    FadeWithColor(dest, src, colorPtr, fraction, false);
}

// One step of a wipe from FROM to TO in DIRECTION; the two parts are
// copied in the order that decides DEST's flags.
extern "C" void Kez_WipePictures(Kez_Picture dest, Kez_Picture from,
                                 Kez_Picture to, int direction,
                                 double fraction)
{
    int W = dest->width, H = dest->height;
    switch (direction) {
    case KEZ_WIPE_EAST: {
        int b = TruncClamp((W - 1) * fraction, 0, W);
        Kez_CopyRegion(dest, to, 0, 0, b, H, 0, 0);
        Kez_CopyRegion(dest, from, b, 0, W - b, H, b, 0);
        break;
    }
    case KEZ_WIPE_WEST: {
        int b = TruncClamp((1.0 - fraction) * (W - 1), 0, W);
        Kez_CopyRegion(dest, from, 0, 0, b, H, 0, 0);
        Kez_CopyRegion(dest, to, b, 0, W - b, H, b, 0);
        break;
    }
    case KEZ_WIPE_NORTH: {
        int e = TruncClamp((1.0 - fraction) * (H - 1), 0, H);
        Kez_CopyRegion(dest, from, 0, 0, W, e, 0, 0);
        Kez_CopyRegion(dest, to, 0, e, W, H - e, 0, e);
        break;
    }
    case KEZ_WIPE_SOUTH: {
        int e = TruncClamp(fraction * (H - 1), 0, H);
        Kez_CopyRegion(dest, to, 0, 0, W, e, 0, 0);
        Kez_CopyRegion(dest, from, 0, e, W, H - e, 0, e);
        break;
    }
    default:
        break;
    }
}
