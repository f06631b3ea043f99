// The TIFF and EXIF tag reader on small structures built here: the
// printers, both byte orders, values outside the data, directory chains
// that loop or overlap, and the GeoTIFF keys.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kezTifTags.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"

namespace {

// Builds a little-endian ("II") or big-endian ("MM") TIFF structure.
struct Tiff {
    // Fixed at construction and followed by each later Put16 and Put32, so one structure never
    // mixes byte orders.
    bool big;
    // The header starts at index 0, so an index in this vector is also a TIFF file offset.
    std::vector<unsigned char> bytes;

    // Writes the 8-byte header, which says that the first directory is at offset 8. The first call
    // of Directory must therefore come before anything else is appended.
    explicit Tiff(bool bigEndian) : big(bigEndian)
    {
        bytes = {(unsigned char)(big ? 'M' : 'I'),
                 (unsigned char)(big ? 'M' : 'I')};
        Put16(42);
        Put32(8);
    }
    void Put16(unsigned v)
    {
        if (big) {
            bytes.push_back((unsigned char)(v >> 8));
            bytes.push_back((unsigned char)v);
        } else {
            bytes.push_back((unsigned char)v);
            bytes.push_back((unsigned char)(v >> 8));
        }
    }
    // The order of the halves has to follow the byte order too: 0x01020304 becomes 04 03 02 01 in
    // little-endian and 01 02 03 04 in big-endian.
    void Put32(uint32_t v)
    {
        if (big) {
            Put16(v >> 16);
            Put16(v & 0xFFFF);
        } else {
            Put16(v & 0xFFFF);
            Put16(v >> 16);
        }
    }
    // Appends a directory of ENTRIES {id, type, count, value}, then NEXT.
    void Directory(const std::vector<std::vector<uint32_t>> &entries,
                   uint32_t next)
    {
        // A directory takes 2 + 12 * entries + 4 bytes; the tests work out their offsets from
        // this.
        Put16((unsigned)entries.size());
        for (const auto &e : entries) {
            Put16(e[0]);
            Put16(e[1]);
            Put32(e[2]);
            // A single short sits in the first two bytes of the 4-byte field. Written with Put32
            // in big-endian, a 6 would become 00 00 00 06 and read as 0.
            if (e[1] == 3 && e[2] == 1) {
                Put16(e[3]);
                Put16(0);
            } else {
                Put32(e[3]);
            }
        }
        Put32(next);
    }
};

// Parse fills the Tcl array t in the test's interpreter and Tag reads one element back as text.
class TifTagsTest : public KezInterpTest {
  protected:
    int Parse(const std::vector<unsigned char> &b, int64_t offset = 0)
    {
        return Kez_ParseTifTags(interp, "t", b.data(), offset,
                                (int64_t)b.size());
    }
    // Flags of 0 leave no error message for a missing element, so the interpreter's result stays
    // as Parse left it.
    std::string Tag(const char *name)
    {
        const char *v = Tcl_GetVar2(interp, "t", name, 0);
        return (v != nullptr) ? v : "<unset>";
    }
};

TEST_F(TifTagsTest, ShortDataAndBadHeaders)
{
    // One byte short of the smallest structure used here: 8 for the header, 2 for the count and 4
    // for the next offset make 14. The code 4 sets this case apart from TCL_ERROR.
    std::vector<unsigned char> b(13, 0);
    EXPECT_EQ(Parse(b), 4);
    Tiff t(true);
    t.bytes[2] = 42, t.bytes[3] = 0; // 42 written little-endian.
    t.Directory({}, 0);
    EXPECT_EQ(Parse(t.bytes), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "incorrect byte order specified in TIFF file");
    // The number 42 is still in the wrong order, so this message also shows that the byte order
    // mark is judged first.
    t.bytes[0] = 'X';
    EXPECT_EQ(Parse(t.bytes), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "invalid header \"XM\" in TIFF file");
}

TEST_F(TifTagsTest, PrintersAndTypes)
{
    for (bool big : {false, true}) {
        Tiff t(big);
        // Values longer than 4 bytes go after the directory.
        uint32_t extra = 8 + 2 + 12 * 9 + 4;
        t.Directory({{274, 3, 1, 6},           // Orientation
                     {259, 3, 1, 99},          // Compression
                     {258, 3, 3, extra},       // BitsPerSample
                     {37380, 10, 1, extra + 6}, // ExposureBiasValue
                     {271, 2, 7, extra + 14},  // Make
                     {37121, 7, 4, 0x03020100}, // ComponentsConfiguration
                     {37510, 7, 12, extra + 21}, // UserComment
                     {256, 4, 1, 0x80000001},  // ImageWidth as a long
                     {305, 2, 400, 1}},        // Software, past the end
                    0);
        // The order of these values must match the offsets above. Extra is 122, so the shorts are
        // at 122, the fraction at 128, Make at 136 and UserComment at 143; the data ends at 155.
        t.Put16(8), t.Put16(8), t.Put16(8);
        // The fraction -1/3, whose type is signed; read as unsigned, the numerator would be
        // 4294967295.
        t.Put32((uint32_t)-1), t.Put32(3);
        for (char c : std::string("abc   ")) {
            t.bytes.push_back((unsigned char)c);
        }
        t.bytes.push_back(0);
        // The explicit length keeps the NULs: 8 bytes naming the character code, then the 4 of the
        // text.
        for (char c : std::string("ASCII\0\0\0text", 12)) {
            t.bytes.push_back((unsigned char)c);
        }
        // Without this, values from the little-endian round could satisfy the checks of the
        // big-endian one.
        Tcl_UnsetVar(interp, "t", 0);
        ASSERT_EQ(Parse(t.bytes), TCL_OK) << Tcl_GetStringResult(interp);
        EXPECT_EQ(Tag("Orientation"), "right top");
        EXPECT_EQ(Tag("Compression"), "???");
        EXPECT_EQ(Tag("BitsPerSample"), "8 8 8");
        EXPECT_EQ(Tag("ExposureBiasValue").substr(0, 9), "-0.333333");
        EXPECT_EQ(Tag("Make"), "abc");
        EXPECT_EQ(Tag("UserComment"), "text");
        EXPECT_EQ(Tag("ImageWidth"), "2147483649");
        EXPECT_EQ(Tag("Software"), "<unset>");
    }
    Tiff t(false);
    // In little-endian the value is stored as 01 02 03 00, which stands for Y, Cb, Cr and no
    // fourth component. Orientation 9 has no name and comes out as its number, unlike the unknown
    // compression above.
    t.Directory({{37121, 7, 4, 0x00030201}, {274, 3, 1, 9}}, 0);
    ASSERT_EQ(Parse(t.bytes), TCL_OK);
    EXPECT_EQ(Tag("ComponentsConfiguration"), "YCbCr");
    EXPECT_EQ(Tag("Orientation"), "9");
}

TEST_F(TifTagsTest, ChainsThatLoopOrOverlapEnd)
{
    // IFD0 points at itself; then at a directory inside itself.
    Tiff t(false);
    t.Directory({{274, 3, 1, 1}}, 8);
    ASSERT_EQ(Parse(t.bytes), TCL_OK);
    EXPECT_EQ(Tag("Orientation"), "top left");
    Tiff u(false);
    // Offset 12 is the type field of the first entry, in the middle of a directory that runs from
    // 8 to 38.
    u.Directory({{274, 3, 1, 1}, {274, 3, 1, 2}}, 12);
    ASSERT_EQ(Parse(u.bytes), TCL_OK);
    // A later directory overwrites: IFD1 after IFD0.
    Tiff v(false);
    // IFD0 has one entry and takes 18 bytes, so IFD1 starts at 26.
    v.Directory({{256, 3, 1, 10}}, 8 + 18);
    v.Directory({{256, 3, 1, 20}}, 0);
    ASSERT_EQ(Parse(v.bytes), TCL_OK);
    EXPECT_EQ(Tag("ImageWidth"), "20");
    Tiff w(false);
    w.Directory({{256, 3, 1, 10}}, 5000);
    EXPECT_EQ(Parse(w.bytes), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "directory offset is beyond the end of the TIFF file.");
    Tiff x(false);
    // Offset 24 is still inside the 26 bytes of data, within IFD0's own next field. Unlike 5000 it
    // must end the chain without an error.
    x.Directory({{256, 3, 1, 10}}, 8 + 18 - 2);
    EXPECT_EQ(Parse(x.bytes), TCL_OK);
}

TEST_F(TifTagsTest, ExifGpsAndGeoKeys)
{
    Tiff t(false);
    // The parts follow each other without gaps: exif is 62, gps 80, geo 110 and doubles 142. The
    // key directory takes 32 bytes, four shorts of header and four for each of three keys.
    uint32_t exif = 8 + 2 + 12 * 4 + 4;
    uint32_t gps = exif + 2 + 12 + 4;
    uint32_t geo = gps + 2 + 12 * 2 + 4;
    uint32_t doubles = geo + 8 + 8 * 3;
    t.Directory({{34665, 4, 1, exif},
                 {34853, 4, 1, gps},
                 {34735, 3, 16, geo},
                 {34736, 12, 1, doubles}},
                0);
    t.Directory({{33434, 5, 1, doubles + 8}}, 0);   // ExposureTime
    t.Directory({{0, 1, 4, 0x00000302}, {2, 5, 3, doubles + 16}}, 0);
    // After the header, each key is id, tag holding the value, count, and value or index. A tag of
    // 0 means the value itself, so key 1024 is 2, while key 3076 takes element 0 of the doubles,
    // 2.5.
    for (unsigned v : {1, 1, 0, 3, 1024, 0, 1, 2, 3076, 34736, 1, 0,
                       2048, 34737, 4, 9}) {
        t.Put16(v);
    }
    // Copied in the machine's own byte order, so this suits the II structure on a little-endian
    // machine.
    double d = 2.5;
    unsigned char db[8];
    memcpy(db, &d, 8);
    t.bytes.insert(t.bytes.end(), db, db + 8);
    // The exposure fraction at 150, 1/250 = 0.004, then degrees, minutes and seconds from 158: 10
    // + 30/60 + 36/3600 = 10.51.
    t.Put32(1), t.Put32(250);
    t.Put32(10), t.Put32(1), t.Put32(30), t.Put32(1), t.Put32(36), t.Put32(1);
    ASSERT_EQ(Parse(t.bytes), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_EQ(Tag("ExposureTime"), "0.004");
    EXPECT_EQ(Tag("GPSVersionID"), "2.3.0.0");
    EXPECT_EQ(Tag("GPSLatitude"), "10.51");
    EXPECT_EQ(Tag("GeoDoubleParamsTag"), "2.5");
    EXPECT_EQ(Tag("GTModelType"), "2");
    EXPECT_EQ(Tag("ProjLinearUnits"), "2.5");
    // No GeoAsciiParamsTag: the key that needs it is skipped.
    EXPECT_EQ(Tag("GeographicType"), "<unset>");
    // The raw listing still names the skipped key, with its count and index in place of a text.
    EXPECT_EQ(Tag("GeoKeyDirectoryTag"),
              "1 1 0 3 GTModelType short 1 2 ProjLinearUnits double 1 0 "
              "GeographicType ascii 4 9");
}

} // namespace
