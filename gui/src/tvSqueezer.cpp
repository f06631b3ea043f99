// tvSqueezer.cpp --
//
// The squeezer command: a photo drawn into another, narrower photo whose
// columns grow linearly shorter, and optionally darker, towards one side.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include <tk.h>

#include "tvGui.h"

namespace {

// X coordinates are 16-bit: a wider result could not be shown anyway.
constexpr double maxResultWidth = 32767;

int Fail(Tcl_Interp *interp, const char *message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
    return TCL_ERROR;
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
long RoundHalfAway(double v)
{
    return static_cast<long>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

// Scales one colour byte by s and rounds it, so 200 at 0.5 gives 100. The result is clamped before
// the cast because s can leave 0..1 with an unusual -shadow; the negated test also sends NaN to 0.
unsigned char Shade(unsigned char c, double s)
{
    double v = std::floor(c * s + 0.5);
    return static_cast<unsigned char>(!(v > 0) ? 0 : v > 255 ? 255 : v);
}

Tk_PhotoHandle FindPhoto(Tcl_Interp *interp, const char *name)
{
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, name);
    if (photo == nullptr) {
        Tcl_AppendResult(interp, "image \"", name, "doesn't exist", " or isn't a photo image",
                         nullptr);
    }
    return photo;
}

// Parses the options, then fills a private RGBA buffer from the source photo and hands it to the
// destination. Source pixels are all read before the destination is blanked, resized or written.
int SqueezerCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    bool right = true;
    double amount = 0.8, shorten = 0.7, shadow = 0.0;
    int i = 1;
    // Each option takes the word after it as its value, so i moves in steps of two. A photo name
    // that starts with "-" would be read as an option.
    while (i < argc && argv[i][0] == '-') {
        const char *option = argv[i];
        if (i + 1 >= argc) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("missing value for option \"%s\"", option));
            return TCL_ERROR;
        }
        const char *value = argv[i + 1];
        if (strcmp(option, "-side") == 0) {
            if (strcmp(value, "left") == 0) {
                right = false;
            } else if (strcmp(value, "right") == 0) {
                right = true;
            } else {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad value \"%s\": should be left or right",
                                                       value));
                return TCL_ERROR;
            }
        } else if (strcmp(option, "-amount") == 0) {
            if (Tcl_GetDouble(interp, value, &amount) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (strcmp(option, "-shorten") == 0) {
            if (Tcl_GetDouble(interp, value, &shorten) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (strcmp(option, "-shadow") == 0) {
            if (Tcl_GetDouble(interp, value, &shadow) != TCL_OK) {
                return TCL_ERROR;
            }
        } else {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad option \"%s\": should be -side, -amount, "
                                                   "-shorten, -shadow",
                                                   option));
            return TCL_ERROR;
        }
        i += 2;
    }
    if (argc - i != 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be \"%s ?options? origImg "
                                               "newImg\"",
                                               argv[0]));
        return TCL_ERROR;
    }
    // Written as a negated comparison so that NaN would be refused too.
    if (!(shorten >= 0)) {
        return Fail(interp, "bad value for -shorten: must not be negative");
    }
    Tk_PhotoHandle src = FindPhoto(interp, argv[i]);
    if (src == nullptr) {
        return TCL_ERROR;
    }
    Tk_PhotoHandle dst = FindPhoto(interp, argv[i + 1]);
    if (dst == nullptr) {
        return TCL_ERROR;
    }
    int W, H;
    Tk_PhotoGetSize(src, &W, &H);
    // The width is checked as a double first, because a huge -shorten could exceed what the
    // conversion to long can hold.
    double wide = std::floor(W * shorten + 0.5);
    if (wide > maxResultWidth) {
        return Fail(interp, "squeezed image too wide: more than 32767 pixels");
    }
    long w = RoundHalfAway(W * shorten);
    Tk_PhotoImageBlock in;
    Tk_PhotoGetImage(src, &in);
    // The size is the scripts' choice: a failed allocation is an error.
    size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(H) * 4;
    // At least one byte is requested, so an empty result still gets a block and null means only
    // that memory ran out.
    auto *pixels = static_cast<unsigned char *>(
        static_cast<void *>(attemptckalloc(static_cast<unsigned>(std::max<size_t>(bytes, 1)))));
    // The size is cast to unsigned for the allocator, so a total above UINT_MAX would get a block
    // that is too small; it is freed and refused here.
    if (pixels == nullptr || bytes > UINT_MAX) {
        if (pixels != nullptr) {
            ckfree(pixels);
        }
        return Fail(interp, "not enough memory to squeeze the image");
    }
    // Zero bytes are fully transparent, which is what remains above and below the shortened
    // columns.
    memset(pixels, 0, bytes);
    for (long col = 0; col < w; col++) {
        // col counts from the full-height side and p is the real x position, so "left" just
        // mirrors the order.
        long p = right ? col : w - 1 - col;
        // An amount far above 1 makes columns taller than the image: only
        // the rows inside it are visited.
        double hd = H - (1 - amount) * H * col / w;
        // With H 100, amount 0.8 and w 70, column 35 is 100 - 0.2 * 100 * 35 / 70 = 90 rows high.
        // Negative heights become 0, and very large ones are capped before the conversion to long.
        long h = !(hd > 0) ? 0 : hd > 1e9 ? 1000000000L : RoundHalfAway(hd);
        // Centres the column: 90 rows of 100 start at row 5. It is negative when the column is
        // taller than the image.
        long j0 = (H - h) / 2;
        // Brightness starts at 1 and falls linearly: shadow 0.5 gives 0.75 halfway across.
        double s = 1 - shadow * col / w;
        // Picks the source column by truncation: p 35 of 70 in a source 100 wide reads column 50.
        long sx = static_cast<long>(static_cast<double>(p * W) / w);
        for (long j = std::max(j0, 0L); j < std::min(j0 + h, static_cast<long>(H)); j++) {
            // Measured from j0, not from the first visible row, so an overtall column shows its
            // middle part. With H 100 and h 150, j0 is -25 and row 0 reads source row 16. A height
            // of 0 never enters the loop, so h is not zero here.
            long sy = static_cast<long>(static_cast<double>((j - j0) * H) / h);
            if (sy < 0 || sy >= H || sx < 0 || sx >= W) {
                continue;
            }
            // The source layout is taken from the block's pitch, pixel size and offsets, while the
            // buffer is packed with four bytes per pixel.
            const unsigned char *from = in.pixelPtr + sy * in.pitch + sx * in.pixelSize;
            unsigned char *to = pixels + (static_cast<size_t>(j) * w + p) * 4;
            to[0] = Shade(from[in.offset[0]], s);
            to[1] = Shade(from[in.offset[1]], s);
            to[2] = Shade(from[in.offset[2]], s);
            // Alpha is copied unshaded, so a shadow darkens pixels without making them more
            // transparent.
            to[3] = from[in.offset[3]];
        }
    }
    if (w == 0) {
        // Tk keeps a photo's width when asked for none: a photo that had
        // pixels stays as wide, but blank.
        Tk_PhotoBlank(dst);
    }
    if (Tk_PhotoSetSize(interp, dst, static_cast<int>(w), H) != TCL_OK) {
        ckfree(pixels);
        return TCL_ERROR;
    }
    Tk_PhotoImageBlock out;
    out.pixelPtr = pixels;
    out.width = static_cast<int>(w);
    out.height = H;
    out.pitch = static_cast<int>(w) * 4;
    out.pixelSize = 4;
    out.offset[0] = 0;
    out.offset[1] = 1;
    out.offset[2] = 2;
    out.offset[3] = 3;
    // An empty block is not put. TK_PHOTO_COMPOSITE_SET replaces the old pixels, transparency
    // included, instead of blending over them.
    if (w > 0 && H > 0 &&
        Tk_PhotoPutBlock(interp, dst, &out, 0, 0, static_cast<int>(w), H,
                         TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
        ckfree(pixels);
        return TCL_ERROR;
    }
    // Tk_PhotoPutBlock has copied the pixels into the photo, so the buffer can go.
    ckfree(pixels);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

int TvSqueezer_Init(Tcl_Interp *interp)
{
    Tcl_CreateCommand(interp, "squeezer", SqueezerCmd, nullptr, nullptr);
    return TCL_OK;
}
