// kezTifTags.cpp --
//
// The TIFF and EXIF tag reader: walks the directories of a TIFF structure
// held in memory (the main chain, the Exif and GPS directories and the
// GeoTIFF key directory) and stores each tag it knows in a Tcl array,
// some of them decoded into words or computed numbers.  The data come
// from files: every value is read only from inside them.

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <map>
#include <string>
#include <vector>

#include "kez.h"
#include "kezBase64.h"
#include "kezTifTags.h"

namespace {

// Reads the tags of a TIFF structure in memory into a Tcl array, one element a tag.
// Kez_ParseTifTags checks the header and follows the chain of directories; ParseDirectory looks up
// each entry in a table and has EntryValue turn its bytes into a Tcl value, by the row's printer
// or by type. A shared Parser carries byte order, bounds and what is found on the way: the offsets
// of the Exif, GPS and GeoTIFF directories, and the GeoTIFF doubles and text. Those directories
// are read after the main chain, the GeoTIFF keys last, since they refer to the saved values.
struct TagRow;

// One call's state.  Offsets count from base, where the header starts.
struct Parser {
    // Set from the two letters of the header, before the first number is read.
    bool bigEndian;
    const unsigned char *base;
    uint64_t length;            // Bytes from base to the end of the data.
    const char *varName;
    // Zero means that no such directory was met. ParseDirectory fills these in and
    // Kez_ParseTifTags follows them once the main chain is done.
    uint64_t exifOffset, gpsOffset, geoKeyOffset;
    // Copies of the two GeoTIFF parameter tags, made by their printers and indexed later by
    // ParseGeoKeys.
    std::vector<double> geoDoubles;
    std::vector<unsigned char> geoAscii;
    // Tell a parameter tag that was read, even an empty one, from one that was not.
    bool haveGeoDoubles, haveGeoAscii;
    // Where the next directory of the chain starts, 0 at its end. Each ParseDirectory call that
    // succeeds overwrites it, the Exif and GPS ones too, but by then the main loop is over.
    uint64_t nextOffset;
    // The table that gives ids their meaning: exifTags at first, gpsTags for the GPS directory.
    const TagRow *tags;
    int numTags;
};

// Puts the number together byte by byte, so B needs no alignment and the machine's own byte order
// does not matter. There is no bounds check here or in the readers below; the caller must have
// made sure of the bytes.
uint16_t Get16(const Parser *p, const unsigned char *b)
{
    return p->bigEndian ? (uint16_t)((b[0] << 8) | b[1])
                        : (uint16_t)((b[1] << 8) | b[0]);
}

uint32_t Get32(const Parser *p, const unsigned char *b)
{
    // The casts come before the shifts because a byte promoted to int and shifted by 24 could
    // reach the sign bit.
    return p->bigEndian
               ? ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) |
                     ((uint32_t)b[2] << 8) | b[3]
               : ((uint32_t)b[3] << 24) | ((uint32_t)b[2] << 16) |
                     ((uint32_t)b[1] << 8) | b[0];
}

uint64_t Get64(const Parser *p, const unsigned char *b)
{
    // The high half comes first in big-endian data and second in little-endian data; Get32 orders
    // the bytes within each half.
    uint64_t hi = Get32(p, p->bigEndian ? b : b + 4);
    uint64_t lo = Get32(p, p->bigEndian ? b + 4 : b);
    return (hi << 32) | lo;
}

float GetFloat(const Parser *p, const unsigned char *b)
{
    uint32_t u = Get32(p, b);
    float f;
    // Copies the bits instead of casting the pointer, which the aliasing rules of C++ forbid.
    memcpy(&f, &u, sizeof(f));
    return f;
}

double GetDouble(const Parser *p, const unsigned char *b)
{
    uint64_t u = Get64(p, b);
    double d;
    memcpy(&d, &u, sizeof(d));
    return d;
}

double Rational(const Parser *p, const unsigned char *b)
{
    // Both halves are unsigned. The division is done in doubles, so a zero denominator gives
    // infinity or NaN and does not stop the program as an integer division could.
    return (double)Get32(p, b) / (double)Get32(p, b + 4);
}

double SRational(const Parser *p, const unsigned char *b)
{
    // Like Rational but with signed halves: the bytes of 0xFFFFFFFF over 3 mean -1/3 here and
    // 4294967295/3 there.
    return (double)(int32_t)Get32(p, b) / (double)(int32_t)Get32(p, b + 4);
}

// A printer makes the value of a tag from its bytes (COUNT elements;
// AVAIL bytes lie between BYTES and the end of the data).  NULL skips the
// tag: its input would lie outside the data.
typedef Tcl_Obj *(PrintProc)(Parser *p, const unsigned char *bytes,
                             uint64_t count, uint64_t avail);

// One known tag. The name becomes the array element, and a null printer means that the value is
// converted by its type alone.
struct TagRow {
    int id;
    const char *name;
    // Used when the file gives a type code above 16; 0 marks a tag that is known but not stored.
    int type;
    PrintProc *printer;
};

// Indexed by type code, with the numbering that TypeSize and Element use. PrintKeyDirectory needs
// it to name where a key's value lies.
const char *const tifTypeStrings[] = {
    "ignore", "byte", "ascii", "short", "long", "rational",
    "sbyte", "undefined", "sshort", "slong", "srational", "float",
    "double", "ifd", "long8", "slong8", "ifd8",
};

struct Word {
    int value;
    const char *word;
};

// The word of the 16-bit value, or the number itself (or OTHER).
template <size_t N>
Tcl_Obj *WordOf(const Parser *p, const unsigned char *bytes, uint64_t avail,
                const Word (&words)[N], const char *other = nullptr)
{
    if (avail < 2) {
        return nullptr;
    }
    int v = Get16(p, bytes);
    // A plain search from the front, so the word tables may be in any order; their length comes
    // from the array type and they need no end row.
    for (const Word &w : words) {
        if (w.value == v) {
            return Tcl_NewStringObj(w.word, -1);
        }
    }
    // A value without a word is not an error: it comes out as OTHER when given, else as the
    // number.
    return (other != nullptr) ? Tcl_NewStringObj(other, -1)
                              : Tcl_NewIntObj(v);
}

// Defines a printer with the PrintProc signature around one table. The element count is ignored:
// the first 16-bit value is what gets looked up.
#define WORD_PRINTER(proc, table, other)                                   \
    Tcl_Obj *proc(Parser *p, const unsigned char *b, uint64_t, uint64_t n) \
    {                                                                      \
        return WordOf(p, b, n, table, other);                              \
    }

const Word compressionWords[] = {
    {1, "none"}, {2, "ccittrle"}, {3, "ccittfax3"}, {4, "ccittfax4"},
    {5, "lzw"}, {6, "ojpeg"}, {7, "jpeg"}, {8, "adobedeflate"},
    {9, "jbig"}, {32773, "packbits"}, {32809, "thunderscan"},
    {32766, "next"}, {32721, "ccittrlew"}, {32946, "deflate"},
    {32908, "pixarfilm"}, {32909, "pixarlog"}, {34676, "sgilog"},
    {34677, "sgilog24"}, {34925, "lzma"}, {34712, "jp2000"},
};
const Word orientationWords[] = {
    {1, "top left"}, {2, "top right"}, {3, "bottom right"},
    {4, "bottom left"}, {5, "left top"}, {6, "right top"},
    {7, "right bottom"}, {8, "left bottom"},
};
const Word resolutionUnitWords[] = {
    {1, "none"}, {2, "inches"}, {3, "centimeters"},
};
// Other units come out as numbers: a stored 3 gives 3.
const Word focalPlaneUnitWords[] = {{2, "inch"}};
const Word positioningWords[] = {{1, "centered"}, {2, "co-sited"}};
const Word meteringWords[] = {
    {1, "Average"}, {2, "CenterWeightedAverage"}, {3, "Spot"},
    {4, "MultiSpot"}, {5, "Pattern"}, {6, "Partial"}, {255, "Other"},
};
const Word sensingWords[] = {
    {1, "not defined"}, {2, "1-chip color sensor"},
    {3, "2-chip color sensor"},
};
const Word colorSpaceWords[] = {{1, "sRGB"}, {65535, "Uncalibrated"}};
const Word whiteBalanceWords[] = {{0, "auto"}, {1, "manual"}};
const Word sceneCaptureWords[] = {
    {0, "Standard"}, {1, "Landscape"}, {2, "Portrait"}, {3, "NightScene"},
};

// Compression is the one with a fallback word; for the others an unlisted value shows as its
// number.
WORD_PRINTER(PrintCompression, compressionWords, "???")
WORD_PRINTER(PrintOrientation, orientationWords, nullptr)
WORD_PRINTER(PrintResolutionUnit, resolutionUnitWords, nullptr)
WORD_PRINTER(PrintFocalPlaneUnit, focalPlaneUnitWords, nullptr)
WORD_PRINTER(PrintYCbCrPositioning, positioningWords, nullptr)
WORD_PRINTER(PrintMeteringMode, meteringWords, nullptr)
WORD_PRINTER(PrintSensingMethod, sensingWords, nullptr)
WORD_PRINTER(PrintColorSpace, colorSpaceWords, nullptr)
WORD_PRINTER(PrintWhiteBalance, whiteBalanceWords, nullptr)
WORD_PRINTER(PrintSceneCapture, sceneCaptureWords, nullptr)

Tcl_Obj *PrintComponents(Parser *, const unsigned char *b, uint64_t,
                         uint64_t avail)
{
    // Indexed by component code, where 0 stands for no component and adds nothing: the bytes 1 2 3
    // 0 give "YCbCr" and 4 5 6 0 give "RGB".
    static const char *const names[] = {"", "Y", "Cb", "Cr", "R", "G", "B"};
    if (avail < 4) {
        return nullptr;
    }
    std::string text;
    for (int i = 0; i < 4; i++) {
        text += (b[i] <= 6) ? names[b[i]] : "reserved";
    }
    return Tcl_NewStringObj(text.c_str(), -1);
}

Tcl_Obj *PrintColorMap(Parser *, const unsigned char *, uint64_t, uint64_t)
{
    // Reports just that a map is there; the bytes are not looked at, so no length check is needed.
    return Tcl_NewStringObj("yes", -1);
}

Tcl_Obj *PrintMakerNote(Parser *, const unsigned char *, uint64_t, uint64_t)
{
    return Tcl_NewStringObj("???", -1);
}

Tcl_Obj *PrintFileSource(Parser *, const unsigned char *b, uint64_t,
                         uint64_t avail)
{
    if (avail < 1) {
        return nullptr;
    }
    // A code other than 3 is stored as an empty string, not skipped.
    return Tcl_NewStringObj((b[0] == 3) ? "DSC" : "", -1);
}

Tcl_Obj *PrintSceneType(Parser *, const unsigned char *b, uint64_t,
                        uint64_t avail)
{
    return (avail < 1) ? nullptr : Tcl_NewIntObj(b[0]);
}

Tcl_Obj *PrintUserComment(Parser *, const unsigned char *b, uint64_t count,
                          uint64_t avail)
{
    // The first eight bytes name the character code, and only ASCII padded with NULs is decoded.
    // The lengths are tested first so that memcmp stays inside the data and count - 8 below cannot
    // wrap.
    if (count < 8 || avail < count || memcmp(b, "ASCII\0\0\0", 8) != 0) {
        return Tcl_NewStringObj("???", -1);
    }
    const unsigned char *text = b + 8;
    const void *nul = memchr(text, 0, count - 8);
    // The text ends at the first NUL, if there is one: a count of 20 whose text is "hello"
    // followed by NULs gives 5 characters, not 12.
    size_t n = (nul != nullptr) ? (const unsigned char *)nul - text
                                : (size_t)(count - 8);
    Tcl_DString ds;
    // A null encoding stands for the system encoding of Tcl.
    Tcl_ExternalToUtfDString(nullptr, (const char *)text, (int)n, &ds);
    Tcl_Obj *objPtr = Tcl_NewStringObj(Tcl_DStringValue(&ds),
                                       Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return objPtr;
}

Tcl_Obj *PrintShutterSpeed(Parser *p, const unsigned char *b, uint64_t,
                           uint64_t avail)
{
    // The tag holds a base-2 logarithm of the shutter speed, so 5/1 gives 32, an exposure of 1/32
    // second.
    return (avail < 8) ? nullptr : Tcl_NewDoubleObj(pow(2.0, Rational(p, b)));
}

Tcl_Obj *PrintAperture(Parser *p, const unsigned char *b, uint64_t,
                       uint64_t avail)
{
    // The tag holds the logarithm of the f-number to the base of the square root of 2, so 4/1
    // gives 4.
    return (avail < 8) ? nullptr
                       : Tcl_NewDoubleObj(pow(sqrt(2.0), Rational(p, b)));
}

Tcl_Obj *PrintDegrees(Parser *p, const unsigned char *b, uint64_t,
                      uint64_t avail)
{
    // Three rationals of 8 bytes each: degrees, minutes and seconds.
    if (avail < 24) {
        return nullptr;
    }
    // 51/1, 30/1 and 0/1 give 51.5. The hemisphere is not part of the number; it is stored under
    // the matching Ref tag.
    return Tcl_NewDoubleObj(Rational(p, b) + Rational(p, b + 8) / 60.0 +
                            Rational(p, b + 16) / 3600.0);
}

Tcl_Obj *PrintTimeStamp(Parser *p, const unsigned char *b, uint64_t,
                        uint64_t avail)
{
    if (avail < 24) {
        return nullptr;
    }
    char text[200];
    // Numbers are not padded: 9/1, 5/1 and 30/1 give "9:5:30".
    snprintf(text, sizeof(text), "%g:%g:%g", Rational(p, b),
             Rational(p, b + 8), Rational(p, b + 16));
    return Tcl_NewStringObj(text, -1);
}

Tcl_Obj *PrintVersion(Parser *, const unsigned char *b, uint64_t,
                      uint64_t avail)
{
    if (avail < 4) {
        return nullptr;
    }
    return Tcl_ObjPrintf("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

Tcl_Obj *PrintImageMatching(Parser *, const unsigned char *b, uint64_t count,
                            uint64_t avail)
{
    return (avail < count) ? nullptr : Kez_Base64_EncodeToObj(b, count);
}

Tcl_Obj *PrintDoubleParams(Parser *p, const unsigned char *b, uint64_t count,
                           uint64_t avail)
{
    // Divides the space rather than multiplying the count, so a large count cannot overflow the
    // test.
    if (avail / 8 < count) {
        return nullptr;
    }
    // When several directories carry this tag, the last one read replaces the earlier values.
    p->geoDoubles.clear();
    for (uint64_t i = 0; i < count; i++) {
        p->geoDoubles.push_back(GetDouble(p, b + 8 * i));
    }
    p->haveGeoDoubles = true;
    // A single double is stored as a plain number; other counts give a list, which is empty for a
    // count of zero.
    if (count == 1) {
        return Tcl_NewDoubleObj(p->geoDoubles[0]);
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (double d : p->geoDoubles) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr, Tcl_NewDoubleObj(d));
    }
    return listObjPtr;
}

Tcl_Obj *Bytes(const unsigned char *b, size_t n)
{
    // Converts N bytes from the system encoding of Tcl. The length is passed explicitly, so the
    // bytes need no closing NUL.
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(nullptr, (const char *)b, (int)n, &ds);
    Tcl_Obj *objPtr = Tcl_NewStringObj(Tcl_DStringValue(&ds),
                                       Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return objPtr;
}

Tcl_Obj *PrintAsciiParams(Parser *p, const unsigned char *b, uint64_t count,
                          uint64_t avail)
{
    if (avail < count) {
        return nullptr;
    }
    // Keeps the raw bytes, since the keys index them as they lie in the file; converting to UTF-8
    // could shift the positions.
    p->geoAscii.assign(b, b + count);
    p->haveGeoAscii = true;
    return Bytes(b, count);
}

// Declared ahead because exifTags below names it, while its body needs geoTags and FindTag, which
// come later.
Tcl_Obj *PrintKeyDirectory(Parser *p, const unsigned char *b, uint64_t count,
                           uint64_t avail);

// Serves the main chain and the Exif directory. The rows must stay sorted by id, as FindTag
// searches by halving. Some names appear under two ids, such as SpatialFrequencyResponse under
// 37388 and 41484; they share one array element, and the one stored later wins.
const TagRow exifTags[] = {
    {11, "ProcessingSoftware", 2, nullptr},
    {254, "NewSubFileType", 4, nullptr},
    {255, "SubFileType", 3, nullptr},
    {256, "ImageWidth", 3, nullptr},
    {257, "ImageLength", 3, nullptr},
    {258, "BitsPerSample", 3, nullptr},
    {259, "Compression", 3, PrintCompression},
    {262, "PhotometricInterpretation", 3, nullptr},
    {263, "Thresholding", 3, nullptr},
    {264, "CellWidth", 3, nullptr},
    {265, "CellLength", 3, nullptr},
    {266, "FillOrder", 3, nullptr},
    {269, "DocumentName", 2, nullptr},
    {270, "ImageDescription", 2, nullptr},
    {271, "Make", 2, nullptr},
    {272, "Model", 2, nullptr},
    {273, "StripOffsets", 4, nullptr},
    {274, "Orientation", 3, PrintOrientation},
    {277, "SamplesPerPixel", 3, nullptr},
    {278, "RowsPerStrip", 3, nullptr},
    {279, "StripByteCounts", 4, nullptr},
    {280, "MinSampleValue", 3, nullptr},
    {281, "MaxSampleValue", 3, nullptr},
    {282, "XResolution", 5, nullptr},
    {283, "YResolution", 5, nullptr},
    {284, "PlanarConfiguration", 3, nullptr},
    {290, "GrayResponseUnit", 3, nullptr},
    {291, "GrayResponseCurve", 3, nullptr},
    {292, "T4Encoding", 4, nullptr},
    {293, "T6Encoding", 4, nullptr},
    {296, "ResolutionUnit", 3, PrintResolutionUnit},
    {297, "PageNumber", 3, nullptr},
    {301, "TransferFunction", 3, nullptr},
    {305, "Software", 2, nullptr},
    {306, "DateTime", 2, nullptr},
    {315, "Artist", 2, nullptr},
    {316, "HostComputer", 2, nullptr},
    {317, "Predictor", 3, nullptr},
    {318, "WhitePoint", 5, nullptr},
    {319, "PrimaryChromaticities", 5, nullptr},
    {320, "ColorMap", 3, PrintColorMap},
    {321, "HalftoneHints", 3, nullptr},
    {322, "TileWidth", 3, nullptr},
    {323, "TileHeight", 3, nullptr},
    {324, "TileOffsets", 3, nullptr},
    {325, "TileByteCounts", 3, nullptr},
    {330, "SubIFDs", 4, nullptr},
    {332, "InkSet", 3, nullptr},
    {333, "InkNames", 2, nullptr},
    {334, "NumberOfInks", 3, nullptr},
    {336, "DotRange", 1, nullptr},
    {337, "TargetPrinter", 2, nullptr},
    {338, "ExtraSamples", 3, nullptr},
    {339, "SampleFormat", 3, nullptr},
    {340, "SMinSampleValue", 3, nullptr},
    {341, "SMaxSampleValue", 3, nullptr},
    {342, "TransferRange", 3, nullptr},
    {343, "ClipPath", 1, nullptr},
    {344, "XClipPathUnits", 8, nullptr},
    {345, "YClipPathUnits", 8, nullptr},
    {346, "Indexed", 3, nullptr},
    {347, "JPEGTables", 3, nullptr},
    {512, "JPEGProc", 4, nullptr},
    {513, "JPEGInterchangeFormat", 4, nullptr},
    {514, "JPEGInterchangeFormatLength", 4, nullptr},
    {529, "YCbCrCoefficients", 5, nullptr},
    {530, "YCbCrSubSampling", 3, nullptr},
    {531, "YCbCrPositioning", 3, PrintYCbCrPositioning},
    {532, "ReferenceBlackWhite", 5, nullptr},
    {700, "XMP", 1, nullptr},
    {4096, "RelatedImageFileFormat", 2, nullptr},
    {33421, "CFARepeatPatternDim", 3, nullptr},
    {33422, "CFAPattern", 1, nullptr},
    {33423, "BatteryLevel", 5, nullptr},
    {33432, "Copyright", 2, nullptr},
    {33434, "ExposureTime", 5, nullptr},
    {33437, "FNumber", 5, nullptr},
    {33550, "ModelPixelScaleTag", 12, nullptr},
    {33723, "IPTC/NAA", 4, nullptr},
    {33922, "ModelTiepointTag", 12, nullptr},
    {34373, "ImageResources", 1, nullptr},
    {34377, "Photoshop", 1, nullptr},
    {34665, "ExifTag", 4, nullptr},
    {34675, "InterColorProfile", 7, nullptr},
    {34735, "GeoKeyDirectoryTag", 3, PrintKeyDirectory},
    {34736, "GeoDoubleParamsTag", 12, PrintDoubleParams},
    {34737, "GeoAsciiParamsTag", 2, PrintAsciiParams},
    {34850, "ExposureProgram", 3, nullptr},
    {34852, "SpectralSensitivity", 2, nullptr},
    {34853, "GPSTag", 4, nullptr},
    {34855, "ISOSpeedRatings", 3, nullptr},
    {34856, "OECF", 7, nullptr},
    {34857, "Interlace", 3, nullptr},
    {34858, "TimeZoneOffset", 8, nullptr},
    {34859, "SelfTimerMode", 3, nullptr},
    {34864, "SensitivityType", 3, nullptr},
    {34865, "StandardOutputSensitivity", 4, nullptr},
    {34866, "RecommendedExposureIndex", 4, nullptr},
    {34867, "ISOSpeed", 4, nullptr},
    {34868, "ISOSpeedLatitudeyyy", 4, nullptr},
    {34869, "ISOSpeedLatitudezzz", 4, nullptr},
    {36864, "ExifVersion", 2, nullptr},
    {36867, "DateTimeOriginal", 2, nullptr},
    {36868, "DateTimeDigitized", 2, nullptr},
    {37121, "ComponentsConfiguration", 7, PrintComponents},
    {37122, "CompressedBitsPerPixel", 5, nullptr},
    {37377, "ShutterSpeedValue", 10, PrintShutterSpeed},
    {37378, "ApertureValue", 5, PrintAperture},
    {37379, "BrightnessValue", 10, nullptr},
    {37380, "ExposureBiasValue", 10, nullptr},
    {37381, "MaxApertureValue", 5, nullptr},
    {37382, "SubjectDistance", 5, nullptr},
    {37383, "MeteringMode", 3, PrintMeteringMode},
    {37384, "LightSource", 3, nullptr},
    {37385, "Flash", 3, nullptr},
    {37386, "FocalLength", 5, nullptr},
    {37387, "FlashEnergy", 5, nullptr},
    {37388, "SpatialFrequencyResponse", 7, nullptr},
    {37389, "Noise", 7, nullptr},
    {37390, "FocalPlaneXResolution", 5, nullptr},
    {37391, "FocalPlaneYResolution", 5, nullptr},
    {37392, "FocalPlaneResolutionUnit", 3, PrintFocalPlaneUnit},
    {37393, "SecurityClassification", 2, nullptr},
    {37394, "ImageNumber", 4, nullptr},
    {37395, "ImageHistory", 2, nullptr},
    {37396, "SubjectLocation", 3, nullptr},
    {37397, "ExposureIndex", 5, nullptr},
    {37398, "TIFFEPStandardID", 1, nullptr},
    {37399, "SensingMethod", 3, PrintSensingMethod},
    {37500, "MakerNote", 7, PrintMakerNote},
    {37510, "UserComment", 7, PrintUserComment},
    {37520, "SubsecTime", 2, nullptr},
    {37521, "SubsecTimeOrginal", 2, nullptr},
    {37522, "SubsecTimeDigitized", 2, nullptr},
    {40091, "XPTitle", 1, nullptr},
    {40092, "XPComment", 1, nullptr},
    {40093, "XPAuthor", 1, nullptr},
    {40094, "XPKeywords", 1, nullptr},
    {40095, "XPSubject", 1, nullptr},
    {40960, "FlashPixVersion", 2, nullptr},
    {40961, "ColorSpace", 3, PrintColorSpace},
    {40962, "PixelXDimension", 4, nullptr},
    {40963, "PixelYDimension", 4, nullptr},
    {40964, "RelatedSoundFile", 2, nullptr},
    {40965, "InteroperabilityTag", 4, nullptr},
    {41484, "SpatialFrequencyResponse", 7, nullptr},
    {41486, "FocalPlaneXResolution", 5, nullptr},
    {41487, "FocalPlaneYResolution", 5, nullptr},
    {41488, "FocalPlaneResolutionUnit", 3, PrintFocalPlaneUnit},
    {41492, "SubjectLocation", 3, nullptr},
    {41493, "ExposureIndex", 5, nullptr},
    {41495, "SensingMethod", 3, PrintSensingMethod},
    {41728, "FileSource", 7, PrintFileSource},
    {41729, "SceneType", 7, PrintSceneType},
    {41730, "CFAPattern", 7, nullptr},
    {41838, "FlashEnergy", 5, nullptr},
    {41985, "CustomRendered", 3, nullptr},
    {41986, "ExposureMode", 3, nullptr},
    {41987, "WhiteBalance", 3, PrintWhiteBalance},
    {41988, "DigitalZoomRatio", 5, nullptr},
    {41989, "FocalLenIn35mmFilm", 3, nullptr},
    {41990, "SceneCaptureType", 3, PrintSceneCapture},
    {41991, "GainControl", 3, nullptr},
    {41992, "Contrast", 3, nullptr},
    {41993, "Saturation", 3, nullptr},
    {41994, "Sharpness", 3, nullptr},
    {41995, "DeviceSettingDescription", 7, nullptr},
    {41996, "SubjectDistRange", 3, nullptr},
    {42016, "ImageUniqueID", 2, nullptr},
    {42032, "CameraOwnerName", 2, nullptr},
    {42033, "BodySerialNumber", 2, nullptr},
    {42034, "LensSpecification", 5, nullptr},
    {42035, "LensMake", 2, nullptr},
    {42036, "LensModel", 2, nullptr},
    {42037, "LensSerialNumber", 2, nullptr},
    {42112, "GDAL_METADATA", 2, nullptr},
    {42113, "GDAL_NODATA", 2, nullptr},
    {50341, "PrintImageMatching", 7, PrintImageMatching},
    {50708, "UniqueCameraModel", 2, nullptr},
    {50709, "LocalizedCameraModel", 1, nullptr},
    {59932, "Padding", 0, nullptr},
    {59933, "OffsetSchema", 9, nullptr},
};

// Kept apart from exifTags because the ids overlap: 11 is GPSDOP here and ProcessingSoftware
// there. These rows must be sorted by id too.
const TagRow gpsTags[] = {
    {0, "GPSVersionID", 1, PrintVersion},
    {1, "GPSLatitudeRef", 2, nullptr},
    {2, "GPSLatitude", 5, PrintDegrees},
    {3, "GPSLongitudeRef", 2, nullptr},
    {4, "GPSLongitude", 5, PrintDegrees},
    {5, "GPSAltitudeRef", 1, nullptr},
    {6, "GPSAltitude", 5, nullptr},
    {7, "GPSTimeStamp", 5, PrintTimeStamp},
    {8, "GPSSatelites", 2, nullptr},
    {9, "GPSStatus", 2, nullptr},
    {10, "GPSMeasureMode", 2, nullptr},
    {11, "GPSDOP", 5, nullptr},
    {12, "GPSSpeedRef", 2, nullptr},
    {13, "GPSSpeed", 5, nullptr},
    {14, "GPSTrackRef", 2, nullptr},
    {15, "GPSTrack", 5, nullptr},
    {16, "GPSImgDirectionRef", 2, nullptr},
    {17, "GPSImgDirection", 5, nullptr},
    {18, "MapDatum", 2, nullptr},
    {19, "GPSDestLatitudeRef", 2, nullptr},
    {20, "GPSDestLatitude", 5, PrintDegrees},
    {21, "GPSDestLongitudeRef", 2, nullptr},
    {22, "GPSDestLongitude", 5, PrintDegrees},
    {23, "GPSDestBearingRef", 2, nullptr},
    {24, "GPSDestBearing", 5, nullptr},
    {25, "GPSDestDistanceRef", 2, nullptr},
    {26, "GPSDestDistance", 5, nullptr},
    {27, "GPSProcessingMethod", 7, nullptr},
    {28, "GPSAreaInformation", 7, nullptr},
    {29, "GPSDateStamp", 2, nullptr},
    {30, "GPSDifferential", 3, nullptr},
};

// Sorted by id like the others. Of the matching row only the name is used; where a key's value
// lies comes from the key itself.
const TagRow geoTags[] = {
    {1024, "GTModelType", 3, nullptr},
    {1025, "GTRasterType", 3, nullptr},
    {1026, "GTCitation", 3, nullptr},
    {2048, "GeographicType", 3, nullptr},
    {2049, "GeogCitation", 3, nullptr},
    {2050, "GeogGeodeticDatum", 3, nullptr},
    {2051, "GeogPrimeMedian", 3, nullptr},
    {2052, "GeogLinearUnits", 3, nullptr},
    {2053, "GeogLinearUnitSize", 3, nullptr},
    {2054, "GeogAngularUnits", 3, nullptr},
    {2055, "GeogAngularUnitSize", 3, nullptr},
    {2056, "GeogEllispoid", 3, nullptr},
    {2057, "GeogSemiMajorAxis", 3, nullptr},
    {2058, "GeogSemiMinorAxis", 3, nullptr},
    {2059, "GeogSemiInvFlattening", 3, nullptr},
    {2060, "GeogAzimuthUnits", 3, nullptr},
    {2061, "GeogPrimeMedianLong", 3, nullptr},
    {3072, "ProjectedCSTType", 3, nullptr},
    {3073, "PCSCitation", 3, nullptr},
    {3074, "Projection", 3, nullptr},
    {3075, "ProjCoordTrans", 3, nullptr},
    {3076, "ProjLinearUnits", 3, nullptr},
    {3077, "ProjLinearUnitSize", 3, nullptr},
    {3078, "ProjStdParallel1", 3, nullptr},
    {3079, "ProjStdParallel2", 3, nullptr},
    {3080, "ProjNatOriginLong", 3, nullptr},
    {3081, "ProjNatOriginLat", 3, nullptr},
    {3082, "ProjFalseEasting", 3, nullptr},
    {3083, "ProjFalseNorthing", 3, nullptr},
    {3084, "ProjFalseOriginLong", 3, nullptr},
    {3085, "ProjFalseOriginLat", 3, nullptr},
    {3086, "ProjFalseOriginEasting", 3, nullptr},
    {3087, "ProjFalseOriginNorthing", 3, nullptr},
    {3088, "ProjCenterLong", 3, nullptr},
    {3089, "ProjCenterLat", 3, nullptr},
    {3090, "ProjCenterEasting", 3, nullptr},
    {3091, "ProjCenterNorthing", 3, nullptr},
    {3092, "ProjScaleAtNatOrigin", 3, nullptr},
    {3093, "ProjScaleAtNatCenter", 3, nullptr},
    {3094, "ProjAzimuthAngle", 3, nullptr},
    {3095, "ProjStraightVertPoleLong", 3, nullptr},
    {4096, "VerticalCSType", 3, nullptr},
    {4097, "VerticalCitation", 3, nullptr},
    {4098, "VerticalDatum", 3, nullptr},
    {4099, "VerticalUnits", 3, nullptr},
};

template <size_t N>
const TagRow *FindTag(const TagRow (&table)[N], int id)
{
    // If the id is in the table, its row lies at LO or after and before HI. Each round shrinks
    // that range, and an empty one means that the id is unknown.
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (table[mid].id == id) {
            return &table[mid];
        }
        if (table[mid].id < id) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

const TagRow *FindTag(const TagRow *table, int n, int id)
{
    // The template needs a real array to know its size, so the pointer is matched to its table by
    // identity. Any pointer other than exifTags means gpsTags, so a further table needs a branch
    // here.
    if (table == exifTags) {
        return FindTag(exifTags, id);
    }
    (void)n;
    return FindTag(gpsTags, id);
}

Tcl_Obj *PrintKeyDirectory(Parser *p, const unsigned char *b, uint64_t count,
                           uint64_t avail)
{
    // COUNT is in 16-bit units, hence two bytes each, cut to what the data hold.
    uint64_t size = std::min<uint64_t>(2 * count, avail);
    if (size < 8) {
        return nullptr;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // The four numbers of the header open the list; the last is the number of keys. The list stays
    // flat, with four more elements a key, so 3 keys give 16 elements.
    for (int i = 0; i < 4; i++) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewIntObj(Get16(p, b + 2 * i)));
    }
    uint64_t numKeys = Get16(p, b + 6);
    // Only the keys that lie inside the value are listed.
    for (uint64_t k = 0; k < numKeys && 8 + 8 * (k + 1) <= size; k++) {
        const unsigned char *e = b + 8 + 8 * k;
        int id = Get16(p, e), location = Get16(p, e + 2);
        const TagRow *row = FindTag(geoTags, id);
        const char *type = "???";
        // Zero means that the value sits in the key entry itself. 34736 and 34737 are the ids of
        // the tags holding the doubles and the text. A number up to 16 is taken as a type code.
        if (location == 0) {
            type = "short";
        } else if (location == 34736) {
            type = "double";
        } else if (location == 34737) {
            type = "ascii";
        } else if (location <= 16) {
            type = tifTypeStrings[location];
        }
        // Name, where the value lies, count, and then the value itself or its index, unresolved.
        // ParseGeoKeys is what looks the values up.
        Tcl_Obj *objv[4] = {
            Tcl_NewStringObj((row != nullptr) ? row->name : "???", -1),
            Tcl_NewStringObj(type, -1), Tcl_NewIntObj(Get16(p, e + 4)),
            Tcl_NewIntObj(Get16(p, e + 6))};
        for (Tcl_Obj *objPtr : objv) {
            Tcl_ListObjAppendElement(nullptr, listObjPtr, objPtr);
        }
    }
    return listObjPtr;
}

// Bytes per element of each type code.
int TypeSize(int type)
{
    switch (type) {
    case 3: case 8:
        return 2;
    case 4: case 9: case 11: case 13:
        return 4;
    case 5: case 10: case 12: case 14: case 15: case 16:
        return 8;
    default:
        return 1;
    }
}

// One element of TYPE at B.
Tcl_Obj *Element(const Parser *p, int type, const unsigned char *b)
{
    // Types 2 and 7 do not get here, as EntryValue handles them whole.
    switch (type) {
    case 1:
        return Tcl_NewIntObj(b[0]);
    case 6:
        return Tcl_NewIntObj((signed char)b[0]);
    case 3:
        return Tcl_NewIntObj(Get16(p, b));
    case 8:
        return Tcl_NewIntObj((int16_t)Get16(p, b));
    case 4: case 13:
        // Stored as a wide integer so that values from 2147483648 up stay positive.
        return Tcl_NewWideIntObj((Tcl_WideInt)Get32(p, b));
    case 9:
        return Tcl_NewIntObj((int32_t)Get32(p, b));
    case 5:
        return Tcl_NewDoubleObj(Rational(p, b));
    case 10:
        return Tcl_NewDoubleObj(SRational(p, b));
    case 11:
        return Tcl_NewDoubleObj(GetFloat(p, b));
    case 12:
        return Tcl_NewDoubleObj(GetDouble(p, b));
    case 15:
        return Tcl_NewWideIntObj((Tcl_WideInt)Get64(p, b));
    // What remains are the unsigned 64-bit types 14 and 16. They go out as decimal text because
    // the upper half of their range does not fit a signed wide integer.
    default: {
        char text[32];
        snprintf(text, sizeof(text), "%llu",
                 (unsigned long long)Get64(p, b));
        return Tcl_NewStringObj(text, -1);
    }
    }
}

Tcl_Obj *AsciiValue(const unsigned char *b, uint64_t count)
{
    uint64_t n = count;
    // Drops NULs and white space from the end, so "abc", a blank and a NUL give "abc". At least
    // one byte is kept when COUNT is not zero; a zero count gives an empty string.
    while (n > 1 && (b[n - 1] == '\0' || strchr(" \t\n\r\f\v", b[n - 1]))) {
        n--;
    }
    return Bytes(b, n);
}

// The value of one entry, or NULL to skip it.
Tcl_Obj *EntryValue(Parser *p, const TagRow *row, int type, uint64_t count,
                    const unsigned char *b, uint64_t avail)
{
    // A printer goes before the type rules and gets the bytes whatever type the file claims. The
    // caller has checked the size by that type alone, which may be less than the printer reads, so
    // printers test AVAIL themselves.
    if (row->printer != nullptr) {
        return (*row->printer)(p, b, count, avail);
    }
    if (type == 2) {
        return AsciiValue(b, count);
    }
    if (type == 7) {
        return Kez_Base64_EncodeToObj(b, count);
    }
    int size = TypeSize(type);
    // A single element is stored plain and other counts as a list, so scripts see a number for one
    // sample and a list for three. A count of zero gives an empty list.
    if (count == 1) {
        return Element(p, type, b);
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (uint64_t i = 0; i < count; i++) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Element(p, type, b + i * size));
    }
    return listObjPtr;
}

bool ForcedAscii(int id)
{
    // These ids are read as text whatever type the file gives. ExifVersion, for one, is commonly
    // four undefined bytes such as "0230", which would otherwise come out as Base64.
    return id == 700 || id == 36864 || (id >= 40091 && id <= 40095) ||
           id == 40960;
}

int ParseDirectory(Tcl_Interp *interp, Parser *p, uint64_t position)
{
    // Room for the entry count must be there before it is read.
    if (position + 2 > p->length) {
        goto noRoom;
    }
    {
        // The inner block keeps its variables out of the scope of the label below: C++ does not
        // let a goto jump over an initialisation into the same scope.
        uint64_t n = Get16(p, p->base + position);
        // A directory is a 2-byte count, 12 bytes an entry and a 4-byte offset of the next one: 10
        // entries take 126 bytes. Checking this once covers the entry reads in the loop.
        if (position + 2 + 12 * n + 4 > p->length) {
            goto noRoom;
        }
        const unsigned char *e = p->base + position + 2;
        // E moves in the loop header so that the continue statements below step on to the next
        // entry as well.
        for (uint64_t i = 0; i < n; i++, e += 12) {
            int id = Get16(p, e);
            const TagRow *row = FindTag(p->tags, p->numTags, id);
            if (row == nullptr || row->type == 0) {
                continue;
            }
            int type = Get16(p, e + 2);
            // Falls back on the type in the table, so that TypeSize and Element meet only codes
            // they know.
            if (type > 16) {
                type = row->type;
            }
            uint64_t count = Get32(p, e + 4);
            uint32_t value = Get32(p, e + 8);
            // The offsets are noted here and followed after the main chain. The tag itself is
            // still stored as a number, and a later directory with the same tag replaces the
            // offset.
            if (id == 34665) {
                p->exifOffset = value;
            } else if (id == 34853) {
                p->gpsOffset = value;
            } else if (id == 34735) {
                p->geoKeyOffset = value;
            }
            if (ForcedAscii(id)) {
                type = 2;
            }
            // Tested after the forced types, so an entry of type 0 with one of those ids is still
            // read as text.
            if (type == 0) {
                continue;
            }
            // A 32-bit count times at most 8 cannot overflow 64 bits.
            uint64_t size = count * (uint64_t)TypeSize(type);
            const unsigned char *b = e + 8;
            // Up to 4 bytes lie in the entry itself; anything longer lies at the offset given
            // there. Two shorts fit in place, three take 6 bytes and are fetched from the offset.
            if (size > 4) {
                // The offset is tested first so that the subtraction cannot wrap. A value reaching
                // past the end skips this one entry, and the rest of the directory is still read.
                if (value > p->length || size > p->length - value) {
                    continue;
                }
                b = p->base + value;
            }
            // Counts to the end of the data, not of the value, as the printers expect.
            uint64_t avail = p->length - (uint64_t)(b - p->base);
            Tcl_Obj *valueObjPtr = EntryValue(p, row, type, count, b, avail);
            if (valueObjPtr == nullptr) {
                continue;
            }
            // An element that already exists is replaced, so with several directories the last
            // value stays. A failure, as when the name belongs to a plain variable, ends the
            // parse.
            if (Tcl_SetVar2Ex(interp, p->varName, row->name, valueObjPtr,
                              TCL_LEAVE_ERR_MSG) == nullptr) {
                return TCL_ERROR;
            }
        }
        // The loop has left E just past the last entry, where the offset of the next directory
        // lies.
        p->nextOffset = Get32(p, e);
        return TCL_OK;
    }
noRoom:
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj("not enough room for IFD directory", -1));
    return TCL_ERROR;
}

int OffsetError(Tcl_Interp *interp, const char *what)
{
    // WHAT is empty or a word with a blank after it, such as "Exif ", put in front of the
    // sentence.
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("%sdirectory offset is beyond the end of "
                                   "the TIFF file.",
                                   what));
    return TCL_ERROR;
}

// Stores the GeoTIFF keys; stops quietly at the first it cannot read.
void ParseGeoKeys(Tcl_Interp *interp, Parser *p)
{
    uint64_t at = p->geoKeyOffset;
    // The key directory opens with an 8-byte header, of which the last number is the count of
    // keys.
    if (at > p->length || p->length - at < 8) {
        return;
    }
    const unsigned char *b = p->base + at;
    uint64_t numKeys = Get16(p, b + 6);
    for (uint64_t k = 0; k < numKeys; k++) {
        // The header was found to fit above, so the subtraction cannot wrap. Keys stored before
        // this point remain in the array.
        if (p->length - at - 8 < 8 * (k + 1)) {
            return;
        }
        const unsigned char *e = b + 8 + 8 * k;
        const TagRow *row = FindTag(geoTags, Get16(p, e));
        // Unlike an entry with a missing value, which is passed over, an unknown key ends the
        // reading.
        if (row == nullptr) {
            return;
        }
        int location = Get16(p, e + 2);
        uint64_t count = Get16(p, e + 4), index = Get16(p, e + 6);
        Tcl_Obj *valueObjPtr;
        // The fourth number of the key is the value itself here, not an index.
        if (location == 0 || location == 3) {
            valueObjPtr = Tcl_NewIntObj((int)index);
        } else if (location == 34736) {
            // Without the parameter tag, or with an index beyond it, the key is left out. Of a key
            // with several doubles the first is stored.
            if (!p->haveGeoDoubles || index >= p->geoDoubles.size()) {
                continue;
            }
            valueObjPtr = Tcl_NewDoubleObj(p->geoDoubles[index]);
        } else if (location == 34737) {
            // A zero count is ruled out first because count - 1 would wrap.
            if (!p->haveGeoAscii || count == 0 ||
                index + count - 1 > p->geoAscii.size()) {
                continue;
            }
            // GeoTIFF ends each text with a bar, which is counted but not wanted: index 0 and
            // count 7 on "WGS 84|" give "WGS 84".
            valueObjPtr = Bytes(p->geoAscii.data() + index, count - 1);
        } else {
            continue;
        }
        if (Tcl_SetVar2Ex(interp, p->varName, row->name, valueObjPtr,
                          TCL_LEAVE_ERR_MSG) == nullptr) {
            // The other tags are already stored, so failing to set a key does not fail the call
            // and must leave no message.
            Tcl_ResetResult(interp);
            return;
        }
    }
}

} // namespace

int Kez_ParseTifTags(Tcl_Interp *interp, const char *varName,
                     const unsigned char *data, int64_t offset,
                     int64_t length)
{
    // Data too short for a header and a directory give 4, without a message. OFFSET must leave 8
    // bytes for the header: byte order, the number 42 and the first directory's offset.
    if (length < 14 || offset < 0 || offset > length - 8) {
        return 4;
    }
    Parser p = {};
    // Offsets in the structure count from its own header, so a TIFF block inside a larger file
    // works by moving the base.
    p.base = data + offset;
    p.length = (uint64_t)(length - offset);
    p.varName = varName;
    if (p.base[0] == 'I' && p.base[1] == 'I') {
        p.bigEndian = false;
    } else if (p.base[0] == 'M' && p.base[1] == 'M') {
        p.bigEndian = true;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid header \"%c%c\" in "
                                               "TIFF file",
                                               p.base[0], p.base[1]));
        return TCL_ERROR;
    }
    // Read in the order just chosen, so it also proves that order: little-endian bytes under an
    // "MM" header would give 10752.
    if (Get16(&p, p.base + 2) != 42) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("incorrect byte order specified in "
                                          "TIFF file",
                                          -1));
        return TCL_ERROR;
    }
    p.tags = exifTags;
    p.numTags = (int)(sizeof(exifTags) / sizeof(exifTags[0]));
    // The chain ends at a directory that overlaps one read before: a loop
    // would never end, and overlapping ones make the work quadratic.
    std::map<uint64_t, uint64_t> seen;
    for (uint64_t at = Get32(&p, p.base + 4); at > 0; at = p.nextOffset) {
        // An offset past the data is an error, not an end of the chain; tags stored by earlier
        // directories stay in the array.
        if (at >= p.length) {
            return OffsetError(interp, "");
        }
        // The count is read only if its two bytes are there. Otherwise it is taken as 0, and
        // ParseDirectory then reports the missing room.
        uint64_t end = at + 2 + 12 * (uint64_t)((at + 2 <= p.length)
                                                    ? Get16(&p, p.base + at)
                                                    : 0) + 4;
        // The ranges kept so far do not overlap one another, so only the neighbours on either side
        // need testing. With 8 to 50 seen, a directory of 3 entries, one starting at 20 is refused
        // because the range before it ends at 50.
        auto next = seen.lower_bound(at);
        if ((next != seen.end() && next->first < end) ||
            (next != seen.begin() && std::prev(next)->second > at)) {
            // Ends the chain without an error; what was read so far counts, and the other
            // directories are still followed.
            break;
        }
        seen[at] = end;
        if (ParseDirectory(interp, &p, at) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    if (p.exifOffset > 0) {
        if (p.exifOffset >= p.length) {
            return OffsetError(interp, "Exif ");
        }
        // Read with exifTags still in place, so this must come before the switch to the GPS table,
        // which is not undone.
        if (ParseDirectory(interp, &p, p.exifOffset) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    if (p.gpsOffset > 0) {
        if (p.gpsOffset >= p.length) {
            return OffsetError(interp, "GPS ");
        }
        p.tags = gpsTags;
        p.numTags = (int)(sizeof(gpsTags) / sizeof(gpsTags[0]));
        if (ParseDirectory(interp, &p, p.gpsOffset) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // Last, because the keys refer to the doubles and text that the directories above may have
    // saved.
    if (p.geoKeyOffset > 0) {
        ParseGeoKeys(interp, &p);
    }
    return TCL_OK;
}
