// Feeds arbitrary bytes to the drag-and-drop units' handling of what
// another application sends, without a display: the first byte picks the
// path (target property against -allowformats or getdata keys, formats
// property, the older command's target property against a send list, the
// target's transfer fed a chunk sequence, the source fed acknowledgements,
// a pull's format name).  Never a crash, a hang or an invalid string.

#include <cstring>
#include <string>

#include "kezDndInt.h"
#include "kezFuzz.h"

namespace {

// Splits REST into chunks: a length byte, a type byte, then the bytes.
template <typename F>
void ForEachChunk(const unsigned char *p, size_t n, F fn)
{
    while (n >= 2) {
        size_t len = p[0];
        int kind = p[1];
        p += 2;
        n -= 2;
        if (len > n) {
            len = n;
        }
        if (!fn(p, len, kind)) {
            return;
        }
        p += len;
        n -= len;
    }
}

void CheckString(const Tcl_DString *ds)
{
    // Tcl's internal strings never hold a raw NUL.
    if (memchr(Tcl_DStringValue(ds), '\0', Tcl_DStringLength(ds)) != nullptr) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    if (size < 2) {
        return 0;
    }
    int mode = data[0] % 6;
    int option = data[1];
    const unsigned char *rest = data + 2;
    size_t n = size - 2;
    Kez_HashTable getData;
    Kez_InitHashTable(&getData, KEZ_STRING_KEYS);
    int isNew;
    Kez_CreateHashEntry(&getData, "text", &isNew);
    Kez_CreateHashEntry(&getData, "color", &isNew);
    switch (mode) {
    case 0:
    case 1: {
        Tcl_DString text;
        KezDnd_PropertyText(option & 1, (option & 2) ? 8 : 32, rest, n,
                            &text);
        CheckString(&text);
        if (mode == 0) {
            char a1[] = "text", a2[] = "image";
            char *allow[] = {a1, a2, nullptr};
            Tcl_DString matches;
            Tcl_DStringInit(&matches);
            int flags = 0;
            KezDnd_MatchTargetText(interp, Tcl_DStringValue(&text),
                                   (option & 4) ? allow : nullptr, &getData,
                                   &flags, &matches);
            Tcl_DStringFree(&matches);
        }
        Tcl_DStringFree(&text);
        break;
    }
    case 2: {
        Tcl_Obj *sendObj =
            Tcl_NewStringObj((option & 1) ? "all" : "text color", -1);
        Tcl_IncrRefCount(sendObj);
        Tcl_Obj *matched = nullptr;
        if (KezDragDrop_MatchTarget(interp, 1, 8, rest, n, sendObj,
                                    &matched)) {
            Tcl_IncrRefCount(matched);
            Tcl_DecrRefCount(matched);
        }
        Tcl_DecrRefCount(sendObj);
        break;
    }
    case 3: {
        KezDndTransfer t;
        KezDnd_InitTransfer(&t, 1 + option % 32);
        ForEachChunk(rest, n, [&](const unsigned char *p, size_t len,
                                  int kind) {
            KezDnd_TargetChunk(&t, !(kind & 1), (kind & 2) ? 32 : 8, p, len);
            return true;
        });
        Tcl_DString value;
        KezDnd_TransferValue(&t, &value);
        CheckString(&value);
        Tcl_DStringFree(&value);
        Tcl_DStringFree(&t.dString);
        break;
    }
    case 4: {
        KezDndTransfer t;
        KezDnd_InitTransfer(&t, 1 + option % 32);
        Tcl_DStringAppend(&t.dString, "some data to send in chunks", -1);
        ForEachChunk(rest, n, [&](const unsigned char *p, size_t len,
                                  int kind) {
            const char *chunk;
            size_t chunkLen;
            KezDnd_SourceAck(&t, !(kind & 1), (kind & 2) ? 32 : 8, p, len,
                             &chunk, &chunkLen);
            if (chunk != nullptr &&
                (chunk < Tcl_DStringValue(&t.dString) ||
                 chunk + chunkLen > Tcl_DStringValue(&t.dString) +
                                        Tcl_DStringLength(&t.dString))) {
                abort();
            }
            return true;
        });
        Tcl_DStringFree(&t.dString);
        break;
    }
    case 5: {
        // A pull's atom name, as the source turns it into a format.
        Tcl_DString name;
        KezDnd_PropertyText(1, 8, rest, n, &name);
        CheckString(&name);
        Kez_FindHashEntry(&getData, Tcl_DStringValue(&name));
        Tcl_Obj *msg = Tcl_ObjPrintf("can't find format \"%s\" in source "
                                     "\"%s\"",
                                     Tcl_DStringValue(&name), ".w");
        Tcl_DecrRefCount(Tcl_NewListObj(1, &msg));
        Tcl_DStringFree(&name);
        break;
    }
    }
    Kez_DeleteHashTable(&getData);
    Tcl_ResetResult(interp);
    return 0;
}
