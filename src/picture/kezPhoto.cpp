// kezPhoto.cpp --
//
// Pictures and Tk photos: copies both ways, snapshots of windows and
// pixmaps into photos and picture images, the photo's transparency mask,
// and the picture image's "snap" operation.

#include <algorithm>
#include <stddef.h>
#include <string.h>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "kez.h"
#include "kezPictCmdInt.h"
#include "kezPictInt.h"
#include "kezSwitch.h"
#include "kezWindow.h"

// Pixels pass between three forms here: X drawables, pictures and Tk photo blocks. Photos hold
// straight colours while pictures may hold premultiplied ones, so the way out divides by alpha,
// and the way in either keeps colours straight or multiplies them, with the picture's flags
// recording which. Snapshots go through a temporary picture that is resampled when the wanted size
// differs, then copied into a photo or handed over to an image. The hook below draws graph widgets
// for the "snap" operation; while it is NULL, graphs are grabbed like any other window.
Kez_GraphSnapHook *kezPictureGraphSnapHook = nullptr;

namespace {

// The colour bytes of an unmultiplied pixel, as Kez_UnmultiplyColor.
inline unsigned char Unmultiplied(unsigned int c, unsigned int a)
{
    // Half the alpha is added so the division rounds to nearest: c 64 at alpha 128 gives (16320 +
    // 64) / 128 = 128. Alpha must not be 0, and c must not exceed it, or the result would not fit
    // a byte.
    return (unsigned char)((c * 255 + (a >> 1)) / a);
}

// The pixel word P (0xAARRGGBB) with red and blue swapped: its bytes in
// memory become red, green, blue, alpha, the photo's own order.
inline uint32_t SwapRedBlue(uint32_t p)
{
    // 0x80112233 becomes 0x80332211, which a little-endian machine stores as 11 22 33 80.
    return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
}

// The pixel C in photo order, unmultiplied when PREMULT (pixels of alpha
// 0 and 255 are as they are).
inline uint32_t PhotoPixel(Kez_Pixel c, bool premult)
{
    unsigned int a = c.Alpha;
    // Alpha 0 has to be kept out, as it would divide by zero. C is a copy, so the source pixel is
    // not changed.
    if (premult && a != 0 && a != 0xFF) {
        c.Red = Unmultiplied(c.Red, a);
        c.Green = Unmultiplied(c.Green, a);
        c.Blue = Unmultiplied(c.Blue, a);
    }
    return SwapRedBlue(c.u32);
}

// A row of N pixels from S into D in photo order; groups of four whose
// alphas are all 0 or 255 only swap, four at a time.
void PhotoRow(const Kez_Pixel *s, uint32_t *d, int n, bool premult)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    const __m128i keep = _mm_set1_epi32((int)0xFF00FF00u);
    const __m128i alphaMask = _mm_set1_epi32((int)0xFF000000u);
    // Only full groups are taken here and the plain loop below finishes the row: of 10 pixels, 8
    // go through this loop and 2 through the other. Loads and stores are the unaligned kind, so
    // rows may start at any address.
    for (; x + 4 <= n; x += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x));
        if (premult) {
            __m128i a = _mm_and_si128(v, alphaMask);
            // A pixel's lane becomes all ones when its alpha is 255 or 0. The byte mask then has
            // four bits per pixel, and 0xFFFF means that none of the four needs a division.
            __m128i plain = _mm_or_si128(
                _mm_cmpeq_epi32(a, alphaMask),
                _mm_cmpeq_epi32(a, _mm_setzero_si128()));
            if (_mm_movemask_epi8(plain) != 0xFFFF) {
                // One partly transparent pixel sends its whole group through the scalar path,
                // which sorts out the plain ones itself.
                for (int k = 0; k < 4; k++) {
                    d[x + k] = PhotoPixel(s[x + k], true);
                }
                continue;
            }
        }
        // Alpha and green stay in place, red moves down 16 bits and blue up 16. Red is masked
        // after its shift, because the shift also brings the alpha byte down.
        __m128i out = _mm_or_si128(
            _mm_and_si128(v, keep),
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), lowByte),
                         _mm_slli_epi32(_mm_and_si128(v, lowByte), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), out);
    }
#endif
    // Handles the last zero to three pixels, or the whole row in a build without SSE2.
    for (; x < n; x++) {
        d[x] = PhotoPixel(s[x], premult);
    }
}

} // namespace

// Puts PICTURE into PHOTO as one block, unmultiplied.  The copy is made
// before the photo is sized, so that a failure leaves the photo as it was.
// The copy is in the photo's byte order, which the photo takes with one
// memory copy instead of byte by byte.
extern "C" int Kez_PutPictureInPhoto(Tcl_Interp *interp, Kez_Picture picture,
                                     Tk_PhotoHandle photo)
{
    bool premult = (picture->flags & KEZ_PIC_PREMULT_COLORS) != 0;
    // The variant that may return NULL is used because a failed allocation is not final here:
    // straight pixels can still go out without a copy.
    Kez_Picture copy = KezPictCreateUnfilledOrNull(picture->width,
                                                   picture->height);
    Tk_PhotoImageBlock block;
    block.width = picture->width;
    block.height = picture->height;
    block.pixelSize = 4;
    if (copy != nullptr) {
        for (int y = 0; y < picture->height; y++) {
            PhotoRow(Kez_PictureRow(picture, y),
                     &Kez_PictureRow(copy, y)->u32, picture->width, premult);
        }
        block.pixelPtr = (unsigned char *)copy->bits;
        block.pitch = copy->pixelsPerRow * 4;
        block.offset[0] = 0;
        block.offset[1] = 1;
        block.offset[2] = 2;
        block.offset[3] = 3;
    } else if (premult) {
        // Premultiplied colours cannot be handed over as they are, and dividing them in place
        // would change the caller's picture. The error is returned before the photo is touched.
        return Kez_PictureMemoryError(interp, picture->width,
                                      picture->height);
    } else {
        // The picture's own pixels do, as the photo reorders them.
        block.pixelPtr = (unsigned char *)picture->bits;
        // The pitch is in bytes and comes from pixelsPerRow, not width, since rows may be padded.
        block.pitch = picture->pixelsPerRow * 4;
        // The pixel 0xAARRGGBB lies in memory as blue, green, red, alpha, so red is at offset 2
        // and blue at 0.
        block.offset[0] = 2;
        block.offset[1] = 1;
        block.offset[2] = 0;
        block.offset[3] = 3;
    }
    int result = Tk_PhotoSetSize(interp, photo, picture->width,
                                 picture->height);
    if (result == TCL_OK) {
        // TK_PHOTO_COMPOSITE_SET replaces the old pixels, alpha included. Overlaying would let the
        // former contents show through transparent parts.
        result = Tk_PhotoPutBlock(interp, photo, &block, 0, 0, picture->width,
                                  picture->height, TK_PHOTO_COMPOSITE_SET);
    }
    if (copy != nullptr) {
        Kez_FreePicture(copy);
    }
    return result;
}

// No interpreter is passed, so the caller has only the result code to go by.
extern "C" int Kez_PictureToPhoto(Kez_Picture picture, Tk_PhotoHandle photo)
{
    return Kez_PutPictureInPhoto(nullptr, picture, photo);
}

// A new picture of the whole photo; NULL for an empty photo.
extern "C" Kez_Picture Kez_PhotoToPicture(Tk_PhotoHandle photo)
{
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo, &block);
    // A photo larger than a picture may be gives NULL too, so NULL alone does not prove the photo
    // empty.
    if (block.width < 1 || block.height < 1 ||
        block.width > KEZ_PIC_MAX_SIZE || block.height > KEZ_PIC_MAX_SIZE) {
        return nullptr;
    }
    Kez_Picture picture = Kez_CreatePicture(block.width, block.height);
    if (picture == nullptr) {
        return nullptr; // Only while allocations may fail.
    }
    unsigned int flags = 0;
    for (int y = 0; y < block.height; y++) {
        const unsigned char *s = block.pixelPtr + (size_t)y * block.pitch;
        Kez_Pixel *d = Kez_PictureRow(picture, y);
        for (int x = 0; x < block.width; x++, s += block.pixelSize) {
            // Four-byte pixels carry alpha, three-byte ones are opaque colour, and other sizes are
            // read as opaque grey from the first offset.
            if (block.pixelSize == 4) {
                d[x].Red = s[block.offset[0]];
                d[x].Green = s[block.offset[1]];
                d[x].Blue = s[block.offset[2]];
                d[x].Alpha = s[block.offset[3]];
                // The flags gather what the pixels hold: fully clear ones set the mask flag,
                // partly clear ones the blend flag. Colours stay straight, so the premultiplied
                // flag is not set, unlike in Kez_PhotoAreaToPicture.
                if (d[x].Alpha == 0) {
                    flags |= KEZ_PIC_MASK;
                } else if (d[x].Alpha != 0xFF) {
                    flags |= KEZ_PIC_BLEND;
                }
            } else if (block.pixelSize == 3) {
                d[x].Red = s[block.offset[0]];
                d[x].Green = s[block.offset[1]];
                d[x].Blue = s[block.offset[2]];
                d[x].Alpha = 0xFF;
            } else {
                d[x].Red = d[x].Green = d[x].Blue = s[block.offset[0]];
                d[x].Alpha = 0xFF;
            }
        }
    }
    // The uninitialized mark may go only now that all rows are written.
    picture->flags = (uint16_t)((picture->flags & ~KEZ_PIC_UNINITIALIZED) |
                                flags);
    return picture;
}

// A new picture of an area of the photo, premultiplied where it is
// partly transparent; NULL when the area is empty.
extern "C" Kez_Picture Kez_PhotoAreaToPicture(Tk_PhotoHandle photo, int x,
                                              int y, int width, int height)
{
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo, &block);
    // A negative size asks for the photo's full extent, which is then cut to what lies beyond the
    // origin: x 10 and width -1 on a photo 100 wide give columns 10 to 99.
    if (width < 0) {
        width = block.width;
    }
    if (height < 0) {
        height = block.height;
    }
    // A negative origin moves to 0 with the size kept: x -5 and width 20 give columns 0 to 19.
    // CutArea below shrinks the size instead.
    x = std::max(x, 0);
    y = std::max(y, 0);
    // The sum is taken in 64 bits because x + width could overflow an int. An origin past the edge
    // makes the width zero or negative, which the test below turns into NULL.
    if ((int64_t)x + width > block.width) {
        width = block.width - x;
    }
    if ((int64_t)y + height > block.height) {
        height = block.height - y;
    }
    if (width < 1 || height < 1 || width > KEZ_PIC_MAX_SIZE ||
        height > KEZ_PIC_MAX_SIZE) {
        return nullptr;
    }
    Kez_Picture picture = Kez_CreatePicture(width, height);
    if (picture == nullptr) {
        return nullptr; // Only while allocations may fail.
    }
    unsigned int flags = 0;
    for (int row = 0; row < height; row++) {
        const unsigned char *s = block.pixelPtr +
                                 (size_t)(y + row) * block.pitch +
                                 (size_t)x * block.pixelSize;
        Kez_Pixel *d = Kez_PictureRow(picture, row);
        for (int col = 0; col < width; col++, s += block.pixelSize) {
            if (block.pixelSize == 4) {
                unsigned int a = s[block.offset[3]];
                unsigned int r = s[block.offset[0]], g = s[block.offset[1]];
                unsigned int b = s[block.offset[2]];
                if (a != 0 && a != 0xFF) {
                    auto mul = [](unsigned int c, unsigned int alpha) {
                        // Divides by 255 with rounding but without a division: c 200 at alpha 128
                        // gives t = 25728, then (25728 + 100) >> 8 = 100, where the exact value is
                        // about 100.4.
                        unsigned int t = c * alpha + 128;
                        return (t + t / 256) >> 8;
                    };
                    r = mul(r, a), g = mul(g, a), b = mul(b, a);
                    // One such pixel marks the whole picture as premultiplied. That stays true of
                    // the others: opaque colours are the same in both forms, and clear pixels are
                    // passed over when PhotoPixel unmultiplies.
                    flags |= KEZ_PIC_BLEND | KEZ_PIC_PREMULT_COLORS;
                } else if (a == 0) {
                    flags |= KEZ_PIC_MASK;
                }
                d[col].Red = (unsigned char)r;
                d[col].Green = (unsigned char)g;
                d[col].Blue = (unsigned char)b;
                d[col].Alpha = (unsigned char)a;
            } else if (block.pixelSize == 3) {
                d[col].Red = s[block.offset[0]];
                d[col].Green = s[block.offset[1]];
                d[col].Blue = s[block.offset[2]];
                d[col].Alpha = 0xFF;
            } else {
                d[col].Red = d[col].Green = d[col].Blue = s[block.offset[0]];
                d[col].Alpha = 0xFF;
            }
        }
    }
    picture->flags = (uint16_t)((picture->flags & ~KEZ_PIC_UNINITIALIZED) |
                                flags);
    return picture;
}

namespace {

// The drawable's area at the destination size (box filter), or NULL with
// a message.
Kez_Picture SnapArea(Tcl_Interp *interp, Tk_Window tkwin, Drawable drawable,
                     int x, int y, int width, int height, int destWidth,
                     int destHeight, float gamma)
{
    // The size is tested before the grab, so a bad one costs no round trip to the X server.
    if (destWidth < 1 || destHeight < 1 || destWidth > KEZ_PIC_MAX_SIZE ||
        destHeight > KEZ_PIC_MAX_SIZE) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad snapshot size %d x %d", destWidth, destHeight));
        return nullptr;
    }
    Kez_Picture picture = Kez_SnapDrawable(
        interp, tkwin, nullptr, drawable, x, y, width, height, gamma,
        "can't grab window or pixmap (possibly obscured?)");
    if (picture == nullptr) {
        return nullptr;
    }
    // The picture's own size is compared, not the requested area, so a grab that came back smaller
    // is still brought to the destination size.
    if (destWidth != picture->width || destHeight != picture->height) {
        Kez_Picture dest = Kez_CreatePictureOrNull(destWidth, destHeight);
        if (dest == nullptr) {
            Kez_FreePicture(picture);
            Kez_PictureMemoryError(interp, destWidth, destHeight);
            return nullptr;
        }
        if (!Kez_ResamplePictureOrFail(dest, picture, kezBoxFilter,
                                       kezBoxFilter)) {
            Kez_FreePicture(dest);
            Kez_PictureMemoryError(interp, destWidth, destHeight);
            Kez_FreePicture(picture);
            return nullptr;
        }
        // The resampled picture replaces the grabbed one, leaving the caller a single picture to
        // free.
        Kez_FreePicture(picture);
        picture = dest;
    }
    return picture;
}

} // namespace

// The photo is looked up first, so an unknown name fails before anything is grabbed. The photo
// takes its own copy of the pixels, so the picture is freed whether or not the put succeeded.
extern "C" int Kez_SnapPhoto(Tcl_Interp *interp, Tk_Window tkwin,
                             Drawable drawable, int x, int y, int width,
                             int height, int destWidth, int destHeight,
                             const char *photoName, float gamma)
{
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, photoName);
    if (photo == nullptr) {
        // Tcl_AppendResult adds to the present result, so earlier text is cleared first.
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "can't find photo \"", photoName, "\"",
                         (char *)NULL);
        return TCL_ERROR;
    }
    Kez_Picture picture = SnapArea(interp, tkwin, drawable, x, y, width,
                                   height, destWidth, destHeight, gamma);
    if (picture == nullptr) {
        return TCL_ERROR;
    }
    int result = Kez_PutPictureInPhoto(interp, picture, photo);
    Kez_FreePicture(picture);
    return result;
}

// On success the named image keeps the picture, so it is freed here only when Kez_ResetPicture
// fails.
extern "C" int Kez_SnapPicture(Tcl_Interp *interp, Tk_Window tkwin,
                               Drawable drawable, int x, int y, int width,
                               int height, int destWidth, int destHeight,
                               const char *imageName, float gamma)
{
    Kez_Picture picture = SnapArea(interp, tkwin, drawable, x, y, width,
                                   height, destWidth, destHeight, gamma);
    if (picture == nullptr) {
        return TCL_ERROR;
    }
    if (Kez_ResetPicture(interp, imageName, picture) != TCL_OK) {
        Kez_FreePicture(picture);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// A 1-bit mask of the block's non-transparent pixels, or None when no
// pixel is transparent.
extern "C" Pixmap Kez_PhotoImageMask(Tk_Window tkwin,
                                     Tk_PhotoImageBlock *blockPtr)
{
    int w = blockPtr->width, h = blockPtr->height;
    // Pixels of fewer than four bytes have no alpha byte to read, so such a block counts as
    // opaque.
    if (w < 1 || h < 1 || blockPtr->pixelSize < 4) {
        return None;
    }
    // Rows are padded to whole bytes, as the X bitmap format wants: a width of 10 takes 2 bytes.
    int bytesPerRow = (w + 7) / 8;
    // The buffer starts zeroed, so only visible pixels need a bit set.
    unsigned char *bits =
        (unsigned char *)Kez_AssertCalloc((size_t)bytesPerRow * h, 1);
    bool transparent = false;
    for (int y = 0; y < h; y++) {
        const unsigned char *s = blockPtr->pixelPtr + (size_t)y *
                                 blockPtr->pitch + blockPtr->offset[3];
        unsigned char *row = bits + (size_t)y * bytesPerRow;
        for (int x = 0; x < w; x++, s += blockPtr->pixelSize) {
            if (*s != 0) {
                // The lowest bit is the leftmost pixel: x 10 sets bit 2 of byte 1. Any alpha above
                // 0 counts as visible.
                row[x >> 3] |= (unsigned char)(1 << (x & 7));
            } else {
                transparent = true;
            }
        }
    }
    Pixmap bitmap = None;
    if (transparent) {
        // Tk creates X windows late; without this the window id could still be None, and the
        // bitmap needs a real drawable to find its screen.
        Tk_MakeWindowExist(tkwin);
        bitmap = XCreateBitmapFromData(Tk_Display(tkwin), Tk_WindowId(tkwin),
                                       (const char *)bits, (unsigned)w,
                                       (unsigned)h);
    }
    Kez_Free(bits);
    return bitmap;
}

// ---------------------------------------------------------------------------
// $img snap window ?switches?
// ---------------------------------------------------------------------------

namespace {

using SnapSwitches = KezPictResampleSwitches;

// The parser stores through these offsets into the switch record, so a field's type must suit its
// entry's parser. The two bitmask switches share the flags field.
Kez_SwitchSpec snapSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-filter", "filter", nullptr,
     offsetof(SnapSwitches, filter), 0, 0, &kezPictFilterSwitch},
    {KEZ_SWITCH_CUSTOM, "-from", "bbox", nullptr,
     offsetof(SnapSwitches, from), 0, 0, &kezPictBBoxSwitch},
    {KEZ_SWITCH_CUSTOM, "-height", "numPixels", nullptr,
     offsetof(SnapSwitches, height), 0, 0, &kezPictPixelsSwitch},
    {KEZ_SWITCH_CUSTOM, "-hfilter", "filter", nullptr,
     offsetof(SnapSwitches, hFilter), 0, 0, &kezPictFilterSwitch},
    {KEZ_SWITCH_BITMASK, "-maxpect", "", nullptr,
     offsetof(SnapSwitches, flags), 0, PICT_MAXPECT, nullptr},
    {KEZ_SWITCH_BITMASK, "-raise", "", nullptr,
     offsetof(SnapSwitches, flags), 0, PICT_RAISE, nullptr},
    {KEZ_SWITCH_CUSTOM, "-vfilter", "filter", nullptr,
     offsetof(SnapSwitches, vFilter), 0, 0, &kezPictFilterSwitch},
    {KEZ_SWITCH_CUSTOM, "-width", "numPixels", nullptr,
     offsetof(SnapSwitches, width), 0, 0, &kezPictPixelsSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Cuts the -from area at the source's right and bottom edges and raises
// a negative origin; false when nothing is left.
bool CutArea(Kez_PictRegion *r, int srcWidth, int srcHeight)
{
    // Size 0 means up to the far edge, worked out before the origin is raised: x -5 on a source
    // 100 wide gives 105, and the next step brings it to 100 at x 0.
    if (r->width == 0) {
        r->width = srcWidth - r->x;
    }
    if (r->height == 0) {
        r->height = srcHeight - r->y;
    }
    if (r->x < 0) {
        // The size shrinks by what lay outside, so the right edge stays put: x -5 and width 20
        // become x 0 and width 15.
        r->width += r->x;
        r->x = 0;
    }
    if (r->y < 0) {
        r->height += r->y;
        r->y = 0;
    }
    if ((int64_t)r->x + r->width > srcWidth) {
        r->width = srcWidth - r->x;
    }
    if ((int64_t)r->y + r->height > srcHeight) {
        r->height = srcHeight - r->y;
    }
    return r->width >= 1 && r->height >= 1 && r->width <= KEZ_PIC_MAX_SIZE &&
           r->height <= KEZ_PIC_MAX_SIZE;
}

} // namespace

// Returns the window only when its class is one of the four graph classes and the drawing hook is
// set. The name lookup gets no interpreter, so a NULL result leaves no error message behind.
Tk_Window KezPictGraphWindow(Tcl_Interp *interp, const char *word)
{
    if (word[0] != '.' || kezPictureGraphSnapHook == nullptr) {
        return nullptr;
    }
    Tk_Window tkwin = Tk_NameToWindow(nullptr, word, Tk_MainWindow(interp));
    if (tkwin == nullptr) {
        return nullptr;
    }
    const char *cls = Tk_Class(tkwin);
    bool isGraph = cls != nullptr && (strcmp(cls, "KezGraph") == 0 ||
                                      strcmp(cls, "KezBarchart") == 0 ||
                                      strcmp(cls, "KezStripchart") == 0 ||
                                      strcmp(cls, "KezContour") == 0);
    return isGraph ? tkwin : nullptr;
}

// Canvases and graphs are drawn into a picture by their own code, so they need not be visible;
// other windows are grabbed from the display. The result is cut, scaled and made the image's
// current frame. The image's frame, name and flags are changed only at the end, so an error before
// that leaves them as they were.
int KezPictSnapOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    Tk_Window tkMain = Tk_MainWindow(interp);
    const char *word = Tcl_GetString(objv[2]);
    Tk_Window tkwin = nullptr;
    // Only path names are tried as Tk windows here; other words are left to Kez_GetWindowFromObj
    // below.
    if (word[0] == '.') {
        tkwin = Tk_NameToWindow(nullptr, word, tkMain);
    }
    bool isCanvas = tkwin != nullptr &&
                    strcmp(Tk_Class(tkwin), "Canvas") == 0;
    bool isGraph = tkwin != nullptr &&
                   KezPictGraphWindow(interp, word) != nullptr;
    int srcWidth, srcHeight;
    Window window = None;
    if (isCanvas || isGraph) {
        srcWidth = Tk_Width(tkwin);
        srcHeight = Tk_Height(tkwin);
        // A widget that has not been laid out yet still has Tk's initial size of 1, so its
        // requested size is used.
        if (srcWidth < 2) {
            srcWidth = Tk_ReqWidth(tkwin);
        }
        if (srcHeight < 2) {
            srcHeight = Tk_ReqHeight(tkwin);
        }
    } else {
        if (Kez_GetWindowFromObj(interp, objv[2], &window) != TCL_OK) {
            return TCL_ERROR;
        }
        int x, y;
        if (Kez_GetWindowRegion(Tk_Display(tkMain), window, &x, &y,
                                &srcWidth, &srcHeight) != TCL_OK) {
            Tcl_AppendResult(interp, "can't get dimensions of window \"",
                             word, "\"", (char *)NULL);
            return TCL_ERROR;
        }
    }
    SnapSwitches sw;
    memset(&sw, 0, sizeof(sw));
    // The defaults must be in place before parsing, as a switch that is not given leaves its field
    // alone: the area is then the whole source, and -1 marks a size not asked for.
    sw.from.width = srcWidth;
    sw.from.height = srcHeight;
    sw.width = -1;
    sw.height = -1;
    if (Kez_ParseSwitches(interp, snapSwitches, objc - 3, objv + 3, &sw, 0) <
        0) {
        return TCL_ERROR;
    }
    // sw.from is filled either way, so its values cannot tell whether -from was given.
    bool fromGiven = Kez_SwitchChanged(snapSwitches, "-from", (char *)NULL);
    if (!CutArea(&sw.from, srcWidth, srcHeight)) {
        Tcl_AppendResult(interp, "impossible coordinates for region",
                         (char *)NULL);
        return TCL_ERROR;
    }
    int w = (sw.width < 0) ? sw.from.width : sw.width;
    int h = (sw.height < 0) ? sw.from.height : sw.height;
    // Either the switch or the image's own setting keeps the aspect ratio. The smaller scale wins
    // so the result fits the box: an area of 200 x 100 in a box of 100 x 100 has scale 0.5 and
    // becomes 100 x 50.
    if ((sw.flags | imgPtr->flags) & PICT_MAXPECT) {
        double scale = std::min((double)w / sw.from.width,
                                (double)h / sw.from.height);
        w = (int)(sw.from.width * scale + 0.5);
        h = (int)(scale * sw.from.height + 0.5);
    }
    if (KezPictCheckDimensions(interp, w, h) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture picture;
    if (isCanvas || isGraph) {
        picture = isCanvas
                      ? Kez_CanvasToPicture(interp, tkwin, imgPtr->gamma)
                      : (*kezPictureGraphSnapHook)(interp, tkwin,
                                                   imgPtr->gamma);
        if (picture == nullptr) {
            return TCL_ERROR;
        }
        // This test has to come before the frame is stored, since a deleted image must not be
        // given a new one.
        if (imgPtr->deleted) {
            // A script of the widget's layout deleted the image.
            Kez_FreePicture(picture);
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "image deleted while it was snapped", -1));
            return TCL_ERROR;
        }
        // Without -from the drawn picture is used whole, even if its size differs from the window
        // size read earlier.
        if (fromGiven) {
            Kez_PictRegion r = sw.from;
            // The area was cut against the window's size, but the drawn picture may be smaller, so
            // a copy of it is fitted again to the real one.
            if (!Kez_AdjustRegionToPicture(picture, &r)) {
                Kez_FreePicture(picture);
                Tcl_AppendResult(interp, "impossible coordinates for region",
                                 (char *)NULL);
                return TCL_ERROR;
            }
            Kez_Picture part = Kez_CreatePictureOrNull(r.width, r.height);
            if (part == nullptr) {
                Kez_FreePicture(picture);
                return Kez_PictureMemoryError(interp, r.width, r.height);
            }
            Kez_CopyRegion(part, picture, r.x, r.y, r.width, r.height, 0, 0);
            // The copied pixels keep their form, so the flags that tell of transparency and
            // premultiplied colours must go with them.
            part->flags = picture->flags;
            Kez_FreePicture(picture);
            picture = part;
            // Only the area is updated. w and h keep their earlier values, so a part that was cut
            // further is resampled up to the size already settled.
            sw.from.width = r.width;
            sw.from.height = r.height;
        }
    } else {
        if (sw.flags & PICT_RAISE) {
            // The raise is requested before the grab, so that overlapping windows do not end up in
            // the snapshot.
            XRaiseWindow(Tk_Display(tkMain), window);
        }
        std::string failMessage =
            std::string("can't obtain snapshot of window \"") + word + "\"";
        // Only the cut area is fetched, so this branch needs no cropping afterwards.
        picture = Kez_SnapDrawable(interp, nullptr, Tk_Display(tkMain), window,
                                   sw.from.x, sw.from.y, sw.from.width,
                                   sw.from.height, imgPtr->gamma,
                                   failMessage.c_str());
        if (picture == nullptr) {
            return TCL_ERROR;
        }
    }
    Kez_ResampleFilter hf, vf;
    // The filters are chosen from the picture's real size against the target, so this has to
    // follow the cropping.
    KezPictChooseFilters(&sw, picture->width, picture->height, w, h, &hf,
                         &vf);
    if (w != picture->width || h != picture->height) {
        Kez_Picture dest = Kez_CreatePictureOrNull(w, h);
        if (dest == nullptr) {
            Kez_FreePicture(picture);
            return Kez_PictureMemoryError(interp, w, h);
        }
        if (!Kez_ResamplePictureOrFail(dest, picture, hf, vf)) {
            Kez_FreePicture(dest);
            Kez_PictureMemoryError(interp, w, h);
            Kez_FreePicture(picture);
            return TCL_ERROR;
        }
        Kez_FreePicture(picture);
        picture = dest;
    }
    // The image owns the picture from here on, so it is no longer freed in this procedure.
    KezPictSetCurrentFrame(imgPtr, picture);
    if (imgPtr->name != nullptr) {
        // The recorded name and the source flags described the former contents, so both are
        // dropped with them.
        Kez_Free(imgPtr->name);
        imgPtr->name = nullptr;
    }
    imgPtr->flags &= ~PICT_SOURCE_MASK;
    // Notification comes last, so that whoever redraws finds the new frame and flags in place.
    Kez_NotifyImageChanged(imgPtr);
    return TCL_OK;
}
