// The drag-and-drop units' handling of bytes from another application,
// without a display: target property texts, the chunked transfer on both
// sides (sizes around the packet size, raw NULs, invalid UTF-8, out of
// turn) and the older command's target property.

#include <gtest/gtest.h>

#include <string>

#include <tcl.h>

#include "kezDndInt.h"
#include "kezTestAlloc.h"

namespace {

// Each matcher test gets its own interpreter, which receives the error messages, and a table with
// the keys text and color. The entries carry no values, since matching looks at the names alone.
class DndSeam : public ::testing::Test {
  protected:
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        Kez_InitHashTable(&getData, KEZ_STRING_KEYS);
        int isNew;
        Kez_CreateHashEntry(&getData, "text", &isNew);
        Kez_CreateHashEntry(&getData, "color", &isNew);
    }
    void TearDown() override
    {
        Kez_DeleteHashTable(&getData);
        Tcl_DeleteInterp(interp);
    }
    // Matches TEXT against the getdata keys: count, flags, match list.
    int Match(const char *text, int *flags, std::string *matches,
              char **allow = nullptr)
    {
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        int n = KezDnd_MatchTargetText(interp, text, allow, &getData, flags,
                                       &ds);
        *matches = Tcl_DStringValue(&ds);
        // Freed on every path, also after -1, so the text is copied into the caller's string
        // first.
        Tcl_DStringFree(&ds);
        return n;
    }
    Tcl_Interp *interp;
    Kez_HashTable getData;
};

TEST_F(DndSeam, TargetPropertyFlagsAndMatches)
{
    int flags = -1;
    std::string m;
    // The first word is the flags, decimal or hexadecimal, and the rest are target names. "other"
    // is not a key of the table, so three names give two matches.
    EXPECT_EQ(Match("5 text other color", &flags, &m), 2);
    EXPECT_EQ(flags, 5);
    EXPECT_EQ(m, "text color");
    EXPECT_EQ(Match("0x5 text", &flags, &m), 1);
    EXPECT_EQ(flags, 5);
    EXPECT_EQ(Match("0x0", &flags, &m), 0);
    EXPECT_EQ(Match("0x1 none", &flags, &m), 0);
    // An allow list is matched once per equal entry.
    char a1[] = "text", a2[] = "text";
    char *allow[] = {a1, a2, nullptr};
    // "text" equals both entries and is listed twice. "color" is a key of the table but not on the
    // null-terminated allow list, so it is dropped.
    EXPECT_EQ(Match("0x4 text color", &flags, &m, allow), 2);
    EXPECT_EQ(m, "text text");
}

TEST_F(DndSeam, MalformedTargetProperty)
{
    int flags;
    std::string m;
    EXPECT_EQ(Match(" ", &flags, &m), -1);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "Malformed property \" \"");
    EXPECT_EQ(Match("zz text", &flags, &m), -1);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "expected integer but got \"zz\"");
    // An open brace makes the text an invalid Tcl list, so it fails before any flags can be read.
    EXPECT_EQ(Match("{", &flags, &m), -1);
}

TEST_F(DndSeam, PropertyTextStopsAtNulAndWantsString)
{
    const unsigned char bytes[] = {'a', ' ', 'b', 0, 'c'};
    Tcl_DString ds;
    // The NUL at index 3 ends the text, so 'c' is lost. The call sets up ds itself, even when it
    // returns 0, which is why each call is paired with a free.
    EXPECT_EQ(KezDnd_PropertyText(1, 8, bytes, 5, &ds), 1);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "a b");
    Tcl_DStringFree(&ds);
    EXPECT_EQ(KezDnd_PropertyText(0, 8, bytes, 5, &ds), 0);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "");
    Tcl_DStringFree(&ds);
    EXPECT_EQ(KezDnd_PropertyText(1, 32, bytes, 1, &ds), 0);
    Tcl_DStringFree(&ds);
}

// Runs a whole transfer of DATA between the two state machines with a
// small packet size; returns the value the target builds.
std::string Transfer(const std::string &data, long packet, int *chunks)
{
    KezDndTransfer src, tgt;
    KezDnd_InitTransfer(&src, packet);
    KezDnd_InitTransfer(&tgt, packet);
    Tcl_DStringAppend(&src.dString, data.data(), (int)data.size());
    const char *chunk;
    size_t len;
    KezDnd_NextChunk(&src, &chunk, &len);
    *chunks = 0;
    // The bound makes a pair of machines that never finish fail the status check below instead of
    // hanging the test.
    for (int guard = 0; guard < 10000; guard++) {
        (*chunks)++;
        int t = KezDnd_TargetChunk(&tgt, 1, 8, (const unsigned char *)chunk,
                                   len);
        if (t != KEZ_DND_WAITING) {
            break;
        }
        // An empty property is the target's go-ahead. It moves chunk and len on to the next piece,
        // which may be empty.
        KezDnd_SourceAck(&src, 1, 8, nullptr, 0, &chunk, &len);
    }
    EXPECT_EQ(tgt.status, KEZ_DND_COMPLETE);
    Tcl_DString value;
    KezDnd_TransferValue(&tgt, &value);
    // The explicit length keeps NUL bytes that a plain C string would end at.
    std::string result(Tcl_DStringValue(&value), Tcl_DStringLength(&value));
    Tcl_DStringFree(&value);
    Tcl_DStringFree(&src.dString);
    Tcl_DStringFree(&tgt.dString);
    return result;
}

TEST(DndTransfer, SizesAroundThePacketSize)
{
    // A chunk shorter than the packet ends the transfer, so exact multiples of 16 need an empty
    // one at the end: 16 bytes go as 16 and 0, 100 bytes as six full chunks and one of 4.
    struct {
        size_t size;
        int chunks;
    } cases[] = {{0, 1}, {1, 1}, {15, 1}, {16, 2}, {17, 2}, {32, 3}, {100, 7}};
    for (const auto &c : cases) {
        std::string data(c.size, 'x');
        for (size_t i = 0; i < c.size; i++) {
            // The period of 26 does not divide the packet size, so a lost or repeated chunk
            // changes the value.
            data[i] = (char)('a' + i % 26);
        }
        int chunks;
        EXPECT_EQ(Transfer(data, 16, &chunks), data) << c.size;
        EXPECT_EQ(chunks, c.chunks) << c.size;
    }
}

TEST(DndTransfer, RawBytesBecomeCharacters)
{
    KezDndTransfer tgt;
    KezDnd_InitTransfer(&tgt, 16);
    // A raw NUL, a lone continuation byte and a two-byte character.
    const unsigned char bytes[] = {'a', 0, 'b', 0x80, 0xc3, 0xa9};
    // Six bytes are less than a packet of 16, so one chunk completes the transfer.
    EXPECT_EQ(KezDnd_TargetChunk(&tgt, 1, 8, bytes, sizeof(bytes)),
              KEZ_DND_COMPLETE);
    Tcl_DString value;
    KezDnd_TransferValue(&tgt, &value);
    Tcl_Obj *obj = Tcl_NewStringObj(Tcl_DStringValue(&value),
                                    Tcl_DStringLength(&value));
    Tcl_IncrRefCount(obj);
    // Six bytes give five characters: the lone 0x80 stays a character of its own, while 0xc3 0xa9
    // join into 0xe9.
    EXPECT_EQ(Tcl_GetCharLength(obj), 5);
    EXPECT_EQ(Tcl_GetUniChar(obj, 1), 0);
    EXPECT_EQ(Tcl_GetUniChar(obj, 3), 0x80);
    EXPECT_EQ(Tcl_GetUniChar(obj, 4), 0xe9);
    Tcl_DecrRefCount(obj);
    Tcl_DStringFree(&value);
    Tcl_DStringFree(&tgt.dString);
}

TEST(DndTransfer, WrongTypesAndOutOfTurn)
{
    KezDndTransfer tgt;
    KezDnd_InitTransfer(&tgt, 16);
    const unsigned char b[] = {'x'};
    EXPECT_EQ(KezDnd_TargetChunk(&tgt, 0, 8, b, 1), KEZ_DND_FAILED);
    // Further chunks change nothing.
    EXPECT_EQ(KezDnd_TargetChunk(&tgt, 1, 8, b, 1), KEZ_DND_FAILED);
    EXPECT_EQ(Tcl_DStringLength(&tgt.dString), 0);
    Tcl_DStringFree(&tgt.dString);

    KezDndTransfer src;
    KezDnd_InitTransfer(&src, 16);
    Tcl_DStringAppend(&src.dString, "data", 4);
    const char *chunk;
    size_t len;
    // The format must be 8 even for an acknowledgement without any bytes.
    EXPECT_EQ(KezDnd_SourceAck(&src, 1, 32, nullptr, 0, &chunk, &len),
              KEZ_DND_FAILED);
    Tcl_DStringFree(&src.dString);

    KezDnd_InitTransfer(&src, 16);
    Tcl_DStringAppend(&src.dString, "data", 4);
    const unsigned char refusal[] = {'n', 'o'};
    // A non-empty acknowledgement is a refusal. Its bytes replace the unsent data as the message,
    // and a later go-ahead does not revive the transfer.
    EXPECT_EQ(KezDnd_SourceAck(&src, 1, 8, refusal, 2, &chunk, &len),
              KEZ_DND_FAILED);
    EXPECT_STREQ(Tcl_DStringValue(&src.dString), "no");
    EXPECT_EQ(KezDnd_SourceAck(&src, 1, 8, nullptr, 0, &chunk, &len),
              KEZ_DND_FAILED);
    Tcl_DStringFree(&src.dString);
}

TEST(DragDropProperty, MatchingTheSendList)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    const char text[] = "app .t text color";
    auto run = [&](const char *send, std::string *out) {
        Tcl_Obj *sendObj = Tcl_NewStringObj(send, -1);
        Tcl_IncrRefCount(sendObj);
        Tcl_Obj *matched = nullptr;
        // The size counts the terminating NUL, so the property's text arrives with it.
        int n = KezDragDrop_MatchTarget(interp, 1, 8,
                                        (const unsigned char *)text,
                                        sizeof(text), sendObj, &matched);
        *out = matched ? Tcl_GetString(matched) : "";
        if (matched) {
            // A list takes a reference to the object and drops it when freed, which releases a
            // result that nobody else holds.
            Tcl_DecrRefCount(Tcl_NewListObj(1, &matched));
        }
        Tcl_DecrRefCount(sendObj);
        return n;
    };
    std::string out;
    // The return value says whether anything matched, not how many: two targets match here. The
    // leading words "app .t" are carried over in front of them.
    EXPECT_EQ(run("all", &out), 1);
    EXPECT_EQ(out, "app .t text color");
    EXPECT_EQ(run("color", &out), 1);
    EXPECT_EQ(out, "app .t color");
    EXPECT_EQ(run("image", &out), 0);
    // Each send entry adds its own matches in turn, so "text" appears once for itself and again
    // for "all".
    EXPECT_EQ(run("text all", &out), 1);
    EXPECT_EQ(out, "app .t text text color");
    Tcl_DeleteInterp(interp);
}

} // namespace
