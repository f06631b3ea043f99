// kezPictText.cpp --
//
// The picture procedure package "kez_picture_text": "$pict draw text
// string x y ?switches?" draws text into a picture with FreeType, laid out
// in lines, anchored, justified, optionally rotated, kerned or over a
// blurred drop shadow.  Built as a module loaded on first use; it calls
// the toolkit by name.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <math.h>
#include <stddef.h>
#include <string.h>
#include <string>
#include <tk.h>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "kez.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezPaintBrush.h"
#include "kezPictCover.h"
#include "kezPictDraw.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezSwitch.h"
#include "kezText.h"

namespace {

// FreeType's own table of error texts.
struct FtErrorText {
    int code;
    const char *text;
};
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
const FtErrorText ftErrors[] =
#include FT_ERRORS_H

const char *FtErrorString(FT_Error code)
{
    for (const FtErrorText *e = ftErrors; e->text != nullptr; e++) {
        if (e->code == code) {
            return e->text;
        }
    }
    return "unknown Freetype error";
}

// One FreeType library for the process.
FT_Library ftLibrary = nullptr;

// A rendered glyph: its coverage bitmap placed relative to the whole
// pixel of the pen, and its advance.
struct CachedGlyph {
    FT_Error error;         // Of loading (then nothing else is set).
    FT_Error renderError;
    int left, top;
    unsigned width, rows;
    int pitch;
    unsigned char mode;
    FT_Vector advance;
    std::vector<unsigned char> bits;
};

// Opened faces by file path.  Opening a face parses its tables, and
// setting its size runs its hinting programs, which costs far more than
// drawing a short string: the faces are kept for the process (a few at
// most), each with the glyphs rendered at its current size (unrotated,
// keyed by glyph and the pen's fraction of a pixel) and their advances.
struct CachedFace {
    std::string path;
    FT_Face face;
    FT_F26Dot6 size = -1;
    int xdpi = 0, ydpi = 0;
    std::unordered_map<uint64_t, CachedGlyph> glyphs;
    std::unordered_map<unsigned, FT_Pos> advances;
    // Kerning of glyph pairs (left << 32 | right) at the current size.
    std::unordered_map<uint64_t, FT_Pos> kernings;
    // Glyph indexes of the first 256 characters, -1 until looked up.
    std::vector<int> latin1 = std::vector<int>(256, -1);
};
// Bounds the glyphs kept per face (a few megabytes of bitmaps).
constexpr size_t maxCachedGlyphs = 4096;
constexpr size_t maxCachedFaces = 8;
CachedFace faceCache[maxCachedFaces];
size_t numCachedFaces = 0;

// The face of PATH, opened on first use; FT_Err_Ok or FreeType's error.
FT_Error OpenFace(const char *path, CachedFace **facePtr)
{
    for (size_t i = 0; i < numCachedFaces; i++) {
        if (faceCache[i].path == path) {
            *facePtr = faceCache + i;
            return FT_Err_Ok;
        }
    }
    FT_Face face;
    FT_Error error = FT_New_Face(ftLibrary, path, 0, &face);
    if (error != FT_Err_Ok) {
        return error;
    }
    if (numCachedFaces == maxCachedFaces) {
        // The oldest goes: it is the least likely to come back.
        FT_Done_Face(faceCache[0].face);
        for (size_t i = 1; i < maxCachedFaces; i++) {
            faceCache[i - 1] = std::move(faceCache[i]);
        }
        numCachedFaces--;
    }
    CachedFace *cf = faceCache + numCachedFaces;
    *cf = CachedFace();
    cf->path = path;
    cf->face = face;
    numCachedFaces++;
    *facePtr = cf;
    return FT_Err_Ok;
}

void FreeFaces(ClientData)
{
    for (size_t i = 0; i < numCachedFaces; i++) {
        FT_Done_Face(faceCache[i].face);
        faceCache[i] = CachedFace();
    }
    numCachedFaces = 0;
    if (ftLibrary != nullptr) {
        FT_Done_FreeType(ftLibrary);
        ftLibrary = nullptr;
    }
}

// The face of one call with its transform and size metrics in pixels.
struct FaceRec {
    CachedFace *cache;
    FT_Face face;
    FT_Matrix matrix;
    int lineHeight;
    int ascent;
    int descent;
};

// The next character of the UTF-8 text at P (before END), as a code
// point; sets *NPTR to its byte count.  Tcl keeps characters past U+FFFF
// as surrogate pairs, which are joined here.
int NextChar(const char *p, const char *end, int *nPtr)
{
    Tcl_UniChar ch = 0;
    int n = Tcl_UtfToUniChar(p, &ch);
    int cp = ch;
    if (cp >= 0xD800 && cp <= 0xDBFF && p + n < end) {
        Tcl_UniChar low = 0;
        int m = Tcl_UtfToUniChar(p + n, &low);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            n += m;
        }
    }
    *nPtr = std::min<int>(n, (int)(end - p));
    return cp;
}

// The character of CP as UTF-8, for warnings.
std::string CharText(int cp)
{
    char buf[8];
    int n = Tcl_UniCharToUtf(cp, buf);
    return std::string(buf, (size_t)n);
}

// The glyph indexes of the characters of TEXT.
void GlyphIndexes(CachedFace *cf, const char *text, int numBytes,
                  std::vector<unsigned> *glyphsPtr, std::vector<int> *cpsPtr)
{
    const char *end = text + numBytes;
    for (const char *p = text; p < end;) {
        int n;
        int cp = NextChar(p, end, &n);
        unsigned gi;
        if (cp >= 0 && cp < 256) {
            if (cf->latin1[cp] < 0) {
                cf->latin1[cp] = (int)FT_Get_Char_Index(cf->face, (FT_ULong)cp);
            }
            gi = (unsigned)cf->latin1[cp];
        } else {
            gi = FT_Get_Char_Index(cf->face, (FT_ULong)cp);
        }
        glyphsPtr->push_back(gi);
        cpsPtr->push_back(cp);
        p += (n > 0) ? n : 1;
    }
}

FT_Pos Kerning(FT_Face face, unsigned left, unsigned right)
{
    if (!FT_HAS_KERNING(face) || left == 0 || right == 0) {
        return 0;
    }
    FT_Vector k;
    if (FT_Get_Kerning(face, left, right, FT_KERNING_DEFAULT, &k) != 0) {
        return 0;
    }
    return k.x;
}

// Kerning from the face's cache: FreeType's lookup costs several times
// the hash's.
FT_Pos CachedKerning(CachedFace *cf, unsigned left, unsigned right)
{
    uint64_t key = ((uint64_t)left << 32) | right;
    auto it = cf->kernings.find(key);
    if (it != cf->kernings.end()) {
        return it->second;
    }
    if (cf->kernings.size() >= maxCachedGlyphs) {
        cf->kernings.clear();
    }
    FT_Pos k = Kerning(cf->face, left, right);
    cf->kernings.emplace(key, k);
    return k;
}

// The width of a line of text in pixels, kerned.
int GetTextWidth(CachedFace *cf, const char *text, int numBytes)
{
    FT_Face face = cf->face;
    std::vector<unsigned> glyphs;
    std::vector<int> cps;
    GlyphIndexes(cf, text, numBytes, &glyphs, &cps);
    FT_Set_Transform(face, nullptr, nullptr);
    FT_Pos pen = 0, most = 0;
    for (size_t i = 0; i < glyphs.size(); i++) {
        auto it = cf->advances.find(glyphs[i]);
        FT_Error error = FT_Err_Ok;
        if (it == cf->advances.end()) {
            error = FT_Load_Glyph(face, glyphs[i], FT_LOAD_DEFAULT);
            if (error == FT_Err_Ok) {
                if (cf->advances.size() >= maxCachedGlyphs) {
                    cf->advances.clear();
                }
                it = cf->advances.emplace(glyphs[i],
                                          face->glyph->advance.x).first;
            }
        }
        if (error != FT_Err_Ok) {
            Kez_Warn("can't load character \"%s\" (%u): %s\n",
                     CharText(cps[i]).c_str(), glyphs[i],
                     FtErrorString(error));
        } else {
            most = std::max(most, pen + it->second);
            pen += it->second;
        }
        if (i + 1 < glyphs.size()) {
            pen += CachedKerning(cf, glyphs[i], glyphs[i + 1]);
        }
    }
    return (int)(most / 64);
}

// Composites colour S (premultiplied) over the pixel D.
inline void BlendPixel(Kez_Pixel *d, Kez_Pixel s)
{
    unsigned beta = 255u - s.Alpha;
    auto over = [beta](unsigned sc, unsigned dc) {
        unsigned t = dc * beta + 128;
        return (unsigned char)std::min(255u, sc + ((t + (t >> 8)) >> 8));
    };
    d->Red = over(s.Red, d->Red);
    d->Green = over(s.Green, d->Green);
    d->Blue = over(s.Blue, d->Blue);
    d->Alpha = over(s.Alpha, d->Alpha);
}

// A glyph's coverage bitmap placed in a picture: its top-left pixel at
// LEFT, TOP (picture coordinates, y down).
struct GlyphBitmap {
    const unsigned char *buffer;
    unsigned width, rows;
    int pitch;
    unsigned char mode;
    long left, top;
};

// Draws the bitmap into PICTURE with BRUSH, clipped.
void DrawGlyph(Kez_Picture picture, const GlyphBitmap &bm,
               Kez_PaintBrush brush)
{
    long left = bm.left;
    long top = bm.top;
    bool mono = bm.mode == FT_PIXEL_MODE_MONO;
    if (!mono && bm.mode != FT_PIXEL_MODE_GRAY &&
        bm.mode != FT_PIXEL_MODE_LCD && bm.mode != FT_PIXEL_MODE_LCD_V) {
        return;
    }
    // A plain colour brush gives one colour everywhere.
    bool solid = brush->brushClass->type == KEZ_BRUSH_COLOR &&
                 brush->jitterRange == 0.0;
    Kez_Pixel color;
    color.u32 = solid ? Kez_GetAssociatedColorFromBrush(brush, 0, 0) : 0;
    long i0 = std::max(0L, -top);
    long i1 = std::min((long)bm.rows, (long)picture->height - top);
    long j0 = std::max(0L, -left);
    long j1 = std::min((long)bm.width, (long)picture->width - left);
    for (long i = i0; i < i1; i++) {
        const unsigned char *src = bm.buffer + i * (long)bm.pitch;
        Kez_Pixel *row = Kez_PictureRow(picture, top + i);
        if (solid && !mono) {
            // The colour is premultiplied: no channel of S over D passes
            // 255, since s <= its alpha and d x (255 - alpha) / 255 <=
            // 255 - alpha.
            KezCoverRow(row + left + j0, src + j0, j1 - j0, color);
            continue;
        }
        for (long j = j0; j < j1; j++) {
            Kez_Pixel *d = row + left + j;
            if (mono) {
                if (src[j >> 3] & (0x80 >> (j & 7))) {
                    d->u32 = Kez_GetAssociatedColorFromBrush(brush, (int)j,
                                                             (int)i);
                }
                continue;
            }
            unsigned c = src[j];
            if (c == 0) {
                continue;
            }
            Kez_Pixel s;
            s.u32 = Kez_GetAssociatedColorFromBrush(brush, (int)j, (int)i);
            Kez_FadeColor(&s, (int)c);
            BlendPixel(d, s);
        }
    }
}

// Whether the outline of the loaded glyph would render to a bitmap of
// more than 2^26 pixels: FreeType makes the whole bitmap before it is
// clipped to the picture, and sizes up to 65535 pixels per em are legal.
bool TooLarge(FT_GlyphSlot slot)
{
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) {
        return false;
    }
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    double w = ((double)box.xMax - box.xMin) / 64.0 + 2;
    double h = ((double)box.yMax - box.yMin) / 64.0 + 2;
    return w * h > (double)(1 << 26);
}

// The glyph GI rendered with the pen's fraction of a pixel FX, FY,
// from the face's cache (made on a miss).
const CachedGlyph &RenderedGlyph(CachedFace *cf, unsigned gi, FT_Pos fx,
                                 FT_Pos fy)
{
    uint64_t key = gi | ((uint64_t)fx << 32) | ((uint64_t)fy << 40);
    auto it = cf->glyphs.find(key);
    if (it != cf->glyphs.end()) {
        return it->second;
    }
    if (cf->glyphs.size() >= maxCachedGlyphs) {
        cf->glyphs.clear();
    }
    CachedGlyph &g = cf->glyphs[key];
    FT_Face face = cf->face;
    FT_Vector delta = {fx, fy};
    FT_Set_Transform(face, nullptr, &delta);
    g.error = FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT);
    g.renderError = FT_Err_Ok;
    g.mode = FT_PIXEL_MODE_NONE;
    g.width = g.rows = 0;
    g.pitch = 0;
    g.left = g.top = 0;
    g.advance = {0, 0};
    if (g.error != FT_Err_Ok) {
        return g;
    }
    g.advance = face->glyph->advance;
    if (TooLarge(face->glyph)) {
        g.renderError = FT_Err_Raster_Overflow;
        return g;
    }
    g.renderError = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
    if (g.renderError != FT_Err_Ok) {
        return g;
    }
    const FT_Bitmap &bm = face->glyph->bitmap;
    g.left = face->glyph->bitmap_left;
    g.top = face->glyph->bitmap_top;
    g.width = bm.width;
    g.rows = bm.rows;
    g.mode = bm.pixel_mode;
    unsigned rowBytes = (unsigned)std::abs(bm.pitch);
    g.pitch = (int)rowBytes;
    g.bits.resize((size_t)rowBytes * bm.rows);
    for (unsigned r = 0; r < bm.rows; r++) {
        memcpy(g.bits.data() + (size_t)r * rowBytes,
               bm.buffer + (long)r * bm.pitch, rowBytes);
    }
    return g;
}

bool PenOff(Kez_Picture picture, const FT_Vector &pen, FT_Pos reach)
{
    return pen.x < -reach || pen.x > (FT_Pos)picture->width * 64 + reach ||
           pen.y < -reach || pen.y > (FT_Pos)picture->height * 64 + reach;
}

// Renders one line of text with its baseline starting at X, Y.
void PaintText(Kez_Picture picture, FaceRec *recPtr, const char *text,
               int numBytes, int x, int y, int kerning, Kez_PaintBrush brush)
{
    FT_Face face = recPtr->face;
    std::vector<unsigned> glyphs;
    std::vector<int> cps;
    GlyphIndexes(recPtr->cache, text, numBytes, &glyphs, &cps);
    FT_Vector pen;
    pen.x = (FT_Pos)x * 64;
    pen.y = ((FT_Pos)picture->height - y) * 64;
    // A glyph lies within a few ems of its pen: one far off the picture is
    // only advanced over (FreeType's rasterizer overflows on pens far out).
    FT_Pos reach = 4 * std::max<FT_Pos>(face->size->metrics.height,
                                        face->size->metrics.max_advance) + 64;
    bool identity = recPtr->matrix.xx == 0x10000 &&
                    recPtr->matrix.yy == 0x10000 &&
                    recPtr->matrix.xy == 0 && recPtr->matrix.yx == 0;
    for (size_t i = 0; i < glyphs.size(); i++) {
        bool off = PenOff(picture, pen, reach);
        FT_Vector advance;
        if (identity) {
            const CachedGlyph &g =
                RenderedGlyph(recPtr->cache, glyphs[i], pen.x & 63, pen.y & 63);
            if (g.error != FT_Err_Ok) {
                Kez_Warn("can't load character \"%s\": %s\n",
                         CharText(cps[i]).c_str(), FtErrorString(g.error));
                continue;
            }
            if (g.renderError != FT_Err_Ok && !off) {
                Kez_Warn("can't render glyph \"%s\": %s\n",
                         CharText(cps[i]).c_str(),
                         (g.renderError == FT_Err_Raster_Overflow)
                             ? "too large" : FtErrorString(g.renderError));
                continue;
            }
            if (!off && g.renderError == FT_Err_Ok) {
                GlyphBitmap bm = {g.bits.data(), g.width, g.rows, g.pitch,
                                  g.mode, (pen.x >> 6) + g.left,
                                  (long)picture->height - ((pen.y >> 6) +
                                                           g.top)};
                DrawGlyph(picture, bm, brush);
            }
            advance = g.advance;
        } else {
            FT_Set_Transform(face, &recPtr->matrix, &pen);
            FT_Error error = FT_Load_Glyph(face, glyphs[i], FT_LOAD_DEFAULT);
            if (error != FT_Err_Ok) {
                Kez_Warn("can't load character \"%s\": %s\n",
                         CharText(cps[i]).c_str(), FtErrorString(error));
                continue;
            }
            if (!off && TooLarge(face->glyph)) {
                Kez_Warn("can't render glyph \"%s\": too large\n",
                         CharText(cps[i]).c_str());
                off = true;
            }
            error = off ? FT_Err_Ok
                        : FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            if (error != FT_Err_Ok) {
                Kez_Warn("can't render glyph \"%s\": %s\n",
                         CharText(cps[i]).c_str(), FtErrorString(error));
                continue;
            }
            if (!off) {
                const FT_Bitmap &b = face->glyph->bitmap;
                GlyphBitmap bm = {b.buffer, b.width, b.rows, b.pitch,
                                  b.pixel_mode, face->glyph->bitmap_left,
                                  (long)picture->height -
                                      face->glyph->bitmap_top};
                DrawGlyph(picture, bm, brush);
            }
            advance = face->glyph->advance;
        }
        pen.x += advance.x;
        pen.y += advance.y;
        if (kerning && i + 1 < glyphs.size()) {
            pen.x += CachedKerning(recPtr->cache, glyphs[i], glyphs[i + 1]);
        }
    }
    FT_Set_Transform(face, nullptr, nullptr);
}

// Lays TEXT (LENGTH bytes, -1 for all) out in lines for the style.
Kez_TextLayout *CreateSimpleTextLayout(FaceRec *recPtr, const char *text,
                                       int length, Kez_TextStyle *stylePtr)
{
    if (length < 0) {
        length = (int)strlen(text);
    }
    int numLines = 0;
    for (int i = 0; i < length; i++) {
        if (text[i] == '\n') {
            numLines++;
        }
    }
    if (length > 0 && text[length - 1] != '\n') {
        numLines++;
    }
    size_t size = sizeof(Kez_TextLayout) +
                  (size_t)std::max(numLines - 1, 0) * sizeof(Kez_TextFragment);
    Kez_TextLayout *layoutPtr = (Kez_TextLayout *)Kez_Calloc(1, size);
    const char *end = text + length;
    const char *p = text;
    int widest = 0;
    for (int i = 0; i < numLines; i++) {
        const char *eol = (const char *)memchr(p, '\n', (size_t)(end - p));
        if (eol == nullptr) {
            eol = end;
        }
        Kez_TextFragment *f = layoutPtr->fragments + i;
        f->text = p;
        f->count = (int)(eol - p);
        f->width = (f->count > 0) ? GetTextWidth(recPtr->cache, p, f->count)
                                  : 0;
        long baseline = (long)stylePtr->yPad.side1 + recPtr->ascent +
                        (long)i * recPtr->lineHeight;
        f->y = (short)std::clamp(baseline, -32768L, 32767L);
        widest = std::max(widest, f->width);
        p = eol + 1;
    }
    layoutPtr->numFragments = numLines;
    layoutPtr->width = widest + stylePtr->xPad.side1 + stylePtr->xPad.side2;
    layoutPtr->height = stylePtr->yPad.side1 + numLines * recPtr->lineHeight +
                        stylePtr->yPad.side2 - stylePtr->leader;
    for (int i = 0; i < numLines; i++) {
        Kez_TextFragment *f = layoutPtr->fragments + i;
        long x;
        switch (stylePtr->justify) {
        case TK_JUSTIFY_RIGHT:
            x = (long)layoutPtr->width - f->width - stylePtr->xPad.side2;
            break;
        case TK_JUSTIFY_CENTER:
            x = ((long)layoutPtr->width - f->width) / 2;
            break;
        default:
            x = stylePtr->xPad.side1;
            break;
        }
        f->x = f->sx = (short)std::clamp(x, -32768L, 32767L);
        f->sy = f->y;
    }
    layoutPtr->underlinePtr = nullptr;
    layoutPtr->underline = -1;
    if (stylePtr->underline >= 0) {
        for (int i = 0; i < numLines; i++) {
            Kez_TextFragment *f = layoutPtr->fragments + i;
            int first = (int)(f->text - text);
            if (stylePtr->underline >= first &&
                stylePtr->underline < first + f->count) {
                layoutPtr->underlinePtr = f;
                layoutPtr->underline = stylePtr->underline - first;
                break;
            }
        }
    }
    return layoutPtr;
}

struct TextSwitches {
    int anchor;
    Kez_PaintBrush brush;
    Tcl_Obj *fontObjPtr;
    int justify;
    int kerning;
    float angle;
    int size;
    Kez_Shadow shadow;
};

int AnchorSwitchProc(ClientData, Tcl_Interp *interp, const char *,
                     Tcl_Obj *objPtr, char *record, int offset, int)
{
    Tk_Anchor anchor;
    if (Tk_GetAnchorFromObj(interp, objPtr, &anchor) != TCL_OK) {
        return TCL_ERROR;
    }
    *(int *)(record + offset) = anchor;
    return TCL_OK;
}

int JustifySwitchProc(ClientData, Tcl_Interp *interp, const char *,
                      Tcl_Obj *objPtr, char *record, int offset, int)
{
    Tk_Justify justify;
    if (Tk_GetJustifyFromObj(interp, objPtr, &justify) != TCL_OK) {
        return TCL_ERROR;
    }
    *(int *)(record + offset) = justify;
    return TCL_OK;
}

int PaintBrushSwitchProc(ClientData, Tcl_Interp *interp, const char *,
                         Tcl_Obj *objPtr, char *record, int offset, int)
{
    Kez_PaintBrush *brushPtr = (Kez_PaintBrush *)(record + offset);
    Kez_PaintBrush brush;
    if (Kez_GetPaintBrushFromObj(interp, objPtr, &brush) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*brushPtr != nullptr) {
        Kez_FreeBrush(*brushPtr);
    }
    *brushPtr = brush;
    return TCL_OK;
}

void PaintBrushFreeProc(ClientData, char *record, int offset, int)
{
    Kez_PaintBrush *brushPtr = (Kez_PaintBrush *)(record + offset);
    if (*brushPtr != nullptr) {
        Kez_FreeBrush(*brushPtr);
        *brushPtr = nullptr;
    }
}

int BadShadowOption(Tcl_Interp *interp, const char *prefix, const char *name)
{
    Tcl_AppendResult(interp, prefix, " shadow option \"", name,
                     "\": should be -offset, -width, or -color",
                     (char *)NULL);
    return TCL_ERROR;
}

int NegativeShadowWidth(Tcl_Interp *interp, int width)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad shadow width \"%d\": "
                                           "can't be negative", width));
    return TCL_ERROR;
}

int ShadowSwitchProc(ClientData, Tcl_Interp *interp, const char *,
                     Tcl_Obj *objPtr, char *record, int offset, int)
{
    Kez_Shadow shadow;
    shadow.offset = shadow.width = 2;
    shadow.color.u32 = 0xA0000000;
    int n;
    if (Tcl_GetIntFromObj(nullptr, objPtr, &n) == TCL_OK) {
        if (n < 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad shadow \"%d\": "
                                                   "can't be negative", n));
            return TCL_ERROR;
        }
        shadow.offset = shadow.width = n;
        *(Kez_Shadow *)(record + offset) = shadow;
        return TCL_OK;
    }
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < objc; i += 2) {
        int length;
        const char *name = Tcl_GetStringFromObj(objv[i], &length);
        if (name[0] != '-') {
            return BadShadowOption(interp, "bad", name);
        }
        auto is = [&](const char *full) {
            return length >= 2 && strncmp(name, full, (size_t)length) == 0;
        };
        int which = is("-width") ? 0 : is("-offset") ? 1 : is("-color") ? 2
                  : is("-alpha") ? 3 : -1;
        if (which < 0) {
            return BadShadowOption(interp, "unknown", name);
        }
        if (i + 1 >= objc) {
            Tcl_AppendResult(interp, "missing value for shadow option \"",
                             name, "\"", (char *)NULL);
            return TCL_ERROR;
        }
        Tcl_Obj *valueObj = objv[i + 1];
        int value;
        switch (which) {
        case 0:
            if (Tcl_GetIntFromObj(interp, valueObj, &value) != TCL_OK) {
                return TCL_ERROR;
            }
            if (value < 0) {
                return NegativeShadowWidth(interp, value);
            }
            shadow.width = value;
            break;
        case 1:
            if (Tcl_GetIntFromObj(interp, valueObj, &shadow.offset) !=
                TCL_OK) {
                return TCL_ERROR;
            }
            break;
        case 2:
            if (Kez_GetPixelFromObj(interp, valueObj, &shadow.color) !=
                TCL_OK) {
                return TCL_ERROR;
            }
            break;
        default:
            if (Tcl_GetIntFromObj(interp, valueObj, &value) != TCL_OK) {
                return TCL_ERROR;
            }
            shadow.color.Alpha = (unsigned char)(value & 0xFF);
            break;
        }
    }
    *(Kez_Shadow *)(record + offset) = shadow;
    return TCL_OK;
}

// A rotation by a non-finite angle places every line nowhere, and angles
// past a float's range would be kept as infinite: both are refused.
int AngleSwitchProc(ClientData, Tcl_Interp *interp, const char *,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    double value;
    if (Tcl_GetDoubleFromObj(nullptr, objPtr, &value) != TCL_OK) {
        // Tcl reads "NaN" as a double it then refuses to give.
        static const Tcl_ObjType *doubleType = Tcl_GetObjType("double");
        if (objPtr->typePtr != doubleType) {
            return Tcl_GetDoubleFromObj(interp, objPtr, &value);
        }
        value = NAN;
    }
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad angle \"%s\": must be a "
                                               "finite number",
                                               Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    *(float *)(record + offset) = (float)value;
    return TCL_OK;
}

Kez_SwitchCustom angleSwitch = {AngleSwitchProc, nullptr, nullptr, nullptr};
Kez_SwitchCustom anchorSwitch = {AnchorSwitchProc, nullptr, nullptr, nullptr};
Kez_SwitchCustom justifySwitch = {JustifySwitchProc, nullptr, nullptr,
                                  nullptr};
Kez_SwitchCustom paintbrushSwitch = {PaintBrushSwitchProc, nullptr,
                                     PaintBrushFreeProc, nullptr};
Kez_SwitchCustom shadowSwitch = {ShadowSwitchProc, nullptr, nullptr, nullptr};

Kez_SwitchSpec textSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-anchor", "anchor", nullptr,
     offsetof(TextSwitches, anchor), 0, 0, &anchorSwitch},
    {KEZ_SWITCH_CUSTOM, "-color", "colorName", nullptr,
     offsetof(TextSwitches, brush), 0, 0, &paintbrushSwitch},
    {KEZ_SWITCH_OBJ, "-font", "fontName", nullptr,
     offsetof(TextSwitches, fontObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-justify", "left|right|center", nullptr,
     offsetof(TextSwitches, justify), 0, 0, &justifySwitch},
    {KEZ_SWITCH_BOOLEAN, "-kerning", "bool", nullptr,
     offsetof(TextSwitches, kerning), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-rotate", "angle", nullptr,
     offsetof(TextSwitches, angle), 0, 0, &angleSwitch},
    {KEZ_SWITCH_INT_NNEG, "-size", "number", nullptr,
     offsetof(TextSwitches, size), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-shadow", "offset", nullptr,
     offsetof(TextSwitches, shadow), 0, 0, &shadowSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Opens the face of the call's font and sets its size; TCL_ERROR with
// the message otherwise.
int SetupFace(Tcl_Interp *interp, TextSwitches *sw, FaceRec *recPtr)
{
    const char *fontName = Tcl_GetString(sw->fontObjPtr);
    std::string path;
    FT_F26Dot6 size = (FT_F26Dot6)sw->size * 64;
    if (fontName[0] == '@') {
        path = fontName + 1;
    } else {
        double points = 0.0;
        Tcl_Obj *fileObj = Kez_Font_GetFile(interp, sw->fontObjPtr, &points);
        if (fileObj == nullptr) {
            if (Tcl_GetCharLength(Tcl_GetObjResult(interp)) == 0) {
                Tcl_AppendResult(interp, "can't find a font file for \"",
                                 fontName, "\"", (char *)NULL);
            }
            return TCL_ERROR;
        }
        Tcl_IncrRefCount(fileObj);
        path = Tcl_GetString(fileObj);
        Tcl_DecrRefCount(fileObj);
        if (sw->size == 0) {
            size = (FT_F26Dot6)(64.0 * points + 0.5);
        }
    }
    CachedFace *cf;
    FT_Error error = OpenFace(path.c_str(), &cf);
    if (error != FT_Err_Ok) {
        Tcl_AppendResult(interp, "can't create face from font file \"",
                         path.c_str(), "\": ", FtErrorString(error),
                         (char *)NULL);
        return TCL_ERROR;
    }
    FT_Face face = cf->face;
    if (!FT_IS_SCALABLE(face)) {
        Tcl_AppendResult(interp, "can't use font \"", fontName,
                         "\": font isn't scalable.", (char *)NULL);
        return TCL_ERROR;
    }
    int xdpi = 96, ydpi = 96;
    Tk_Window tkwin = Tk_MainWindow(interp);
    if (tkwin != nullptr) {
        Kez_ScreenDPI(tkwin, &xdpi, &ydpi);
    }
    // The face keeps its last size, and its glyphs rendered at that size.
    if (cf->size != size || cf->xdpi != xdpi || cf->ydpi != ydpi) {
        cf->glyphs.clear();
        cf->advances.clear();
        cf->kernings.clear();
        cf->size = -1;
        error = FT_Set_Char_Size(face, size, size, (FT_UInt)xdpi,
                                 (FT_UInt)ydpi);
        if (error != FT_Err_Ok) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't set font size to "
                                                   "\"%ld\": %s", (long)size,
                                                   FtErrorString(error)));
            return TCL_ERROR;
        }
        cf->size = size;
        cf->xdpi = xdpi;
        cf->ydpi = ydpi;
    }
    recPtr->cache = cf;
    recPtr->face = face;
    recPtr->lineHeight = (int)(face->size->metrics.height / 64);
    recPtr->ascent = (int)(face->size->metrics.ascender / 64);
    recPtr->descent = (int)(face->size->metrics.descender / 64);
    recPtr->matrix.xx = recPtr->matrix.yy = 0x10000;
    recPtr->matrix.xy = recPtr->matrix.yx = 0;
    return TCL_OK;
}

// Paints every line of LAYOUTPTR with its own start offset by (X, Y).
void PaintLayout(Kez_Picture picture, FaceRec *recPtr,
                 Kez_TextLayout *layoutPtr, long x, long y, bool rotated,
                 int kerning, Kez_PaintBrush brush)
{
    for (int i = 0; i < layoutPtr->numFragments; i++) {
        Kez_TextFragment *f = layoutPtr->fragments + i;
        long fx = x + (rotated ? f->sx : f->x);
        long fy = y + (rotated ? f->sy : f->y);
        // Pens beyond these stay off the picture; FreeType's 26.6 pen
        // must not overflow.
        fx = std::clamp(fx, -(1L << 20), 1L << 20);
        fy = std::clamp(fy, -(1L << 20), 1L << 20);
        PaintText(picture, recPtr, f->text, f->count, (int)fx, (int)fy,
                  kerning, brush);
    }
}

// The area the glyphs of LAYOUTPTR, painted with their corner at (X, Y),
// can touch: the union of their bitmaps, clipped to 0 .. WIDTH - 1 and
// 0 .. HEIGHT - 1 (left, top, right and bottom, the last two excluded).
// False when a glyph cannot be rendered: where the walk goes on then
// depends on the picture, so the area is unknown.
bool InkArea(FaceRec *recPtr, Kez_TextLayout *layoutPtr, int64_t x, int64_t y,
             int64_t width, int64_t height, int kerning, int64_t area[4])
{
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    std::vector<unsigned> glyphs;
    std::vector<int> cps;
    for (int i = 0; i < layoutPtr->numFragments; i++) {
        Kez_TextFragment *f = layoutPtr->fragments + i;
        glyphs.clear();
        cps.clear();
        GlyphIndexes(recPtr->cache, f->text, f->count, &glyphs, &cps);
        // The pen as PaintText moves it, in a picture of no height: glyph
        // bitmaps depend only on the pen's fraction of a pixel.
        FT_Vector pen = {(FT_Pos)(x + f->x) * 64, -(FT_Pos)(y + f->y) * 64};
        for (size_t k = 0; k < glyphs.size(); k++) {
            const CachedGlyph &g =
                RenderedGlyph(recPtr->cache, glyphs[k], pen.x & 63, pen.y & 63);
            if (g.error != FT_Err_Ok) {
                continue;
            }
            if (g.renderError != FT_Err_Ok) {
                return false;
            }
            if (g.width > 0 && g.rows > 0) {
                int64_t left = (pen.x >> 6) + g.left;
                int64_t top = -((pen.y >> 6) + g.top);
                x0 = std::min(x0, left);
                y0 = std::min(y0, top);
                x1 = std::max(x1, left + (int64_t)g.width);
                y1 = std::max(y1, top + (int64_t)g.rows);
            }
            pen.x += g.advance.x;
            pen.y += g.advance.y;
            if (kerning && k + 1 < glyphs.size()) {
                pen.x += Kerning(recPtr->face, glyphs[k], glyphs[k + 1]);
            }
        }
    }
    area[0] = std::max<int64_t>(x0, 0);
    area[1] = std::max<int64_t>(y0, 0);
    area[2] = std::min(x1, width);
    area[3] = std::min(y1, height);
    return true;
}

// Whether the blurred shadow block of WIDTH x HEIGHT comes out wholly
// transparent, its glyphs painted with their corner at (W, W) and blurred
// with radius W: the blur's first pass averages each byte over 2W + 1
// pixels and truncates, so a band of ink fewer than (2W + 1) / 255 rows
// (or columns) across gives only zeros, provided the block's edge pixels,
// which the blur repeats, hold no ink.  Windows past 65535 pixels are
// summed in single precision, whose rounding half the band covers.
bool ShadowVanishes(FaceRec *recPtr, Kez_TextLayout *layoutPtr, int64_t w,
                    int64_t width, int64_t height, int kerning)
{
    int64_t ink[4];
    if (!InkArea(recPtr, layoutPtr, w, w, width, height, kerning, ink)) {
        return false;
    }
    if (ink[0] >= ink[2] || ink[1] >= ink[3]) {
        return true;
    }
    int64_t window = 2 * w + 1;
    int64_t limit = (window <= 65535) ? window : window / 2;
    auto narrow = [&](int64_t lo, int64_t hi, int64_t size) {
        return lo > 0 && hi < size && 255 * (hi - lo) < limit;
    };
    return narrow(ink[0], ink[2], width) || narrow(ink[1], ink[3], height);
}

// The shadow of the layout: the layout painted in the shadow colour with
// its corner at (W, W) of a transparent (width + 2W) x (height + 2W)
// block, blurred (radius W, 3 passes) and composited with the block's
// corner at (CX, CY).  Only the part of the block that lands in PICTURE
// is made, widened by the reach of the three passes (3W + 1) and kept
// within the block, so the pixels that land come out as the whole block's
// would; a block the blur leaves empty is not made at all.
int PaintShadow(Tcl_Interp *interp, Kez_Picture picture, FaceRec *recPtr,
                Kez_TextLayout *layoutPtr, TextSwitches *sw, int cx, int cy)
{
    int64_t w = sw->shadow.width;
    int64_t bw = (int64_t)layoutPtr->width + 2 * w;
    int64_t bh = (int64_t)layoutPtr->height + 2 * w;
    // The landing part, in block coordinates.
    int64_t lx0 = std::max<int64_t>(0, -(int64_t)cx);
    int64_t ly0 = std::max<int64_t>(0, -(int64_t)cy);
    int64_t lx1 = std::min(bw, (int64_t)picture->width - cx);
    int64_t ly1 = std::min(bh, (int64_t)picture->height - cy);
    if (lx0 >= lx1 || ly0 >= ly1 ||
        ShadowVanishes(recPtr, layoutPtr, w, bw, bh, sw->kerning)) {
        return TCL_OK;
    }
    int64_t pad = 3 * w + 1;
    int64_t x0 = std::max<int64_t>(0, lx0 - pad);
    int64_t y0 = std::max<int64_t>(0, ly0 - pad);
    int64_t x1 = std::min(bw, lx1 + pad);
    int64_t y1 = std::min(bh, ly1 + pad);
    double params[2] = {(double)(x1 - x0), (double)(y1 - y0)};
    int tw, th;
    if (Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_GIVEN, nullptr, params,
                             &tw, &th) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Picture tmp = Kez_CreatePictureOrNull(tw, th);
    if (tmp == nullptr) {
        return Kez_PictureMemoryError(interp, tw, th);
    }
    Kez_BlankPicture(tmp, Kez_Pixel{});
    tmp->flags |= KEZ_PIC_PREMULT_COLORS;
    Kez_PaintBrush brush = Kez_NewColorBrush(sw->shadow.color.u32);
    PaintLayout(tmp, recPtr, layoutPtr, (long)(w - x0), (long)(w - y0), false,
                sw->kerning, brush);
    Kez_FreeBrush(brush);
    Kez_BlurPicture(tmp, tmp, (int)w, 3);
    Kez_CompositeRegion(picture, tmp, (int)(lx0 - x0), (int)(ly0 - y0),
                        (int)(lx1 - lx0), (int)(ly1 - ly0), (int)(cx + lx0),
                        (int)(cy + ly0));
    Kez_FreePicture(tmp);
    return TCL_OK;
}

int DrawText(Tcl_Interp *interp, Kez_Picture picture, const char *text,
             int length, int x, int y, TextSwitches *sw)
{
    FaceRec rec;
    if (SetupFace(interp, sw, &rec) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_TextStyle style;
    memset(&style, 0, sizeof(style));
    style.justify = sw->justify;
    style.underline = -1;
    Kez_TextLayout *layoutPtr =
        CreateSimpleTextLayout(&rec, text, length, &style);
    Kez_PremultiplyColors(picture);
    int result = TCL_OK;
    if (sw->angle != 0.0f) {
        Kez_RotateStartingTextPositions(layoutPtr, sw->angle);
        double rw, rh;
        Kez_GetBoundingBox(layoutPtr->width, layoutPtr->height, sw->angle,
                           &rw, &rh, nullptr);
        int cx, cy;
        Kez_TranslateAnchor(x, y, (int)rw, (int)rh, (Tk_Anchor)sw->anchor,
                            &cx, &cy);
        double a = (double)sw->angle * 0.017453292519943295;
        rec.matrix.xx = rec.matrix.yy = (FT_Fixed)(cos(a) * 65536.0);
        rec.matrix.yx = (FT_Fixed)(sin(a) * 65536.0);
        rec.matrix.xy = -rec.matrix.yx;
        PaintLayout(picture, &rec, layoutPtr, cx, cy, true, sw->kerning,
                    sw->brush);
    } else {
        int cx, cy;
        Kez_TranslateAnchor(x, y, layoutPtr->width, layoutPtr->height,
                            (Tk_Anchor)sw->anchor, &cx, &cy);
        int w = sw->shadow.width;
        if (layoutPtr->width >= 2 && layoutPtr->height >= 2 && w >= 1) {
            result = PaintShadow(interp, picture, &rec, layoutPtr, sw, cx, cy);
            if (result == TCL_OK) {
                PaintLayout(picture, &rec, layoutPtr,
                            (long)cx + w - sw->shadow.offset,
                            (long)cy + w - sw->shadow.offset, false,
                            sw->kerning, sw->brush);
            }
        } else {
            PaintLayout(picture, &rec, layoutPtr, cx, cy, false, sw->kerning,
                        sw->brush);
        }
    }
    Kez_Free(layoutPtr);
    return result;
}

// draw text string x y ?switches?
int TextOp(Kez_Picture picture, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    if (objc < 6) {
        Tcl_AppendResult(interp, "wrong # args: should be \"",
                         Tcl_GetString(objv[0]),
                         " draw text string x y ?switches?\"", (char *)NULL);
        return TCL_ERROR;
    }
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[4], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[5], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // Text anchored this far off lands outside any picture; the anchor
    // arithmetic stays within an int.
    x = std::clamp(x, -(1 << 28), 1 << 28);
    y = std::clamp(y, -(1 << 28), 1 << 28);
    TextSwitches sw;
    memset(&sw, 0, sizeof(sw));
    sw.anchor = TK_ANCHOR_NW;
    sw.justify = TK_JUSTIFY_LEFT;
    sw.shadow.color.u32 = 0xA0000000;
    if (Kez_GetPaintBrush(interp, "black", &sw.brush) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Kez_ParseSwitches(interp, textSwitches, objc - 6, objv + 6, &sw, 0) <
        0) {
        Kez_FreeSwitches(textSwitches, &sw, 0);
        return TCL_ERROR;
    }
    Tcl_Obj *defaultFont = nullptr;
    if (sw.fontObjPtr == nullptr) {
        defaultFont = Tcl_NewStringObj("Arial 12", -1);
        Tcl_IncrRefCount(defaultFont);
        sw.fontObjPtr = defaultFont;
    }
    // The text stays alive while it is drawn: the string is read through
    // the fragments.
    Tcl_Obj *textObj = objv[3];
    Tcl_IncrRefCount(textObj);
    int length;
    const char *text = Tcl_GetStringFromObj(textObj, &length);
    int result = DrawText(interp, picture, text, length, x, y, &sw);
    Tcl_DecrRefCount(textObj);
    if (defaultFont != nullptr) {
        sw.fontObjPtr = nullptr;
        Tcl_DecrRefCount(defaultFont);
    }
    Kez_FreeSwitches(textSwitches, &sw, 0);
    return result;
}

} // namespace

extern "C" int Kez_PictureTextInit(Tcl_Interp *interp)
{
    if (Tcl_PkgRequire(interp, "kez_tcl", "3.0", 1) == nullptr ||
        Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr) {
        return TCL_ERROR;
    }
    if (ftLibrary == nullptr) {
        FT_Error error = FT_Init_FreeType(&ftLibrary);
        if (error != FT_Err_Ok) {
            ftLibrary = nullptr;
            Tcl_AppendResult(interp, "can't initialize freetype library: ",
                             FtErrorString(error), (char *)NULL);
            return TCL_ERROR;
        }
        Tcl_CreateExitHandler(FreeFaces, nullptr);
    }
    // The registry is the process's: another interpreter may have
    // registered the procedure already.
    Kez_PictProc *procPtr = Kez_FindPictureProc(nullptr, "text");
    if ((procPtr == nullptr || procPtr->proc != TextOp) &&
        Kez_PictureRegisterProc(interp, "text", TextOp) != TCL_OK) {
        return TCL_ERROR;
    }
    return Tcl_PkgProvide(interp, "kez_picture_text", "3.0");
}
