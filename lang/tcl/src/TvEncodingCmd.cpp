// TvEncodingCmd.cpp --
//
// The encoding commands of ::Talvenor::encoding: compress and Base64-encode
// strings the way the framework stores them, undo it, and test strings.
// The work is the core library's; encode and decode share one switch table.

#include <climits>
#include <cstdio>
#include <cstring>

#include "TvTcl.h"
#include "talvenor.h"

namespace {

// Bridges Tcl words to the core library's encoding functions. The encode and decode commands read
// their switches into one flags word through ParseEncodingSwitches, load the string's bytes into a
// Talvenor::Buffer, let the library work on that buffer and give it to Finish, which sets the
// result or the error message. The test command asks the library about the bytes and answers yes
// or no, and the debug command writes the bytes to stderr. Nothing is kept between calls.
const char kHeader[] = "@@TV-ENC:";
// sizeof counts the closing NUL as well, so one is taken off: 10 - 1 = 9 bytes to compare.
constexpr int kHeaderLength = sizeof(kHeader) - 1;

// "-as" replaces the whole flags word, so it undoes an earlier -noheader.
int AsSwitch(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *valueObj, char *record, int offset, int)
{
    const char *value = Tcl_GetString(valueObj);
    // Both commands pass the address of an unsigned int as the record and the table gives offset
    // 0, so this is the caller's flags word itself.
    unsigned int *flagsPtr = reinterpret_cast<unsigned int *>(record + offset);
    if (strcmp(value, "z") == 0) {
        *flagsPtr = TVENC_Z;
    } else if (strcmp(value, "b64") == 0) {
        *flagsPtr = TVENC_B64;
    } else if (strcmp(value, "zb64") == 0) {
        *flagsPtr = TVENC_Z | TVENC_B64;
    } else {
        Tcl_AppendResult(interp, "bad value \"", value, "\": should be b64, zb64, or z", (char *)nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

SwitchCustom asSwitch = {AsSwitch, nullptr, nullptr};

// Tv_ParseSwitches gets no row count, so the SWITCH_END row has to stay last.
SwitchSpec encodeSwitches[] = {
    {SWITCH_CUSTOM, "-as", "z|b64|zb64", 0, 0, 0, &asSwitch},
    {SWITCH_BITMASK, "-noheader", "", 0, 0, TVENC_RAW, nullptr},
    {SWITCH_END, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The synopsis is joined straight to the command word, so it must begin with a blank. The text is
// appended, so callers clear the result first.
int Usage(Tcl_Interp *interp, Tcl_Obj *cmd, const char *synopsis)
{
    Tcl_AppendResult(interp, "wrong # args: should be \"", Tcl_GetString(cmd), synopsis, "\"", (char *)nullptr);
    return TCL_ERROR;
}

// The buffer's bytes as the result; a failure's remark and context as the
// message.
int Finish(Tcl_Interp *interp, bool ok, const Talvenor::Outcome &outcome, const Talvenor::Buffer &buffer)
{
    if (!ok) {
        Tcl_AppendResult(interp, outcome.remark(), "\n", outcome.context(), (char *)nullptr);
        return TCL_ERROR;
    }
    // Tcl_NewByteArrayObj takes an int length; without this test the cast below would cut a larger
    // size down to a wrong one.
    if (buffer.size() > static_cast<size_t>(INT_MAX)) {
        Tcl_AppendResult(interp, "result too large for a Tcl value", (char *)nullptr);
        return TCL_ERROR;
    }
    // A byte array keeps NULs and bytes above 0x7f exactly as they are, which compressed output
    // needs.
    Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(buffer.bytes()),
                                                 static_cast<int>(buffer.size())));
    return TCL_OK;
}

int IsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_ResetResult(interp);
    if (objc != 3) {
        return Usage(interp, objv[0], " binary|encoded <string>");
    }
    const char *test = Tcl_GetString(objv[1]);
    bool binary = strcmp(test, "binary") == 0;
    if (!binary && strcmp(test, "encoded") != 0) {
        Tcl_AppendResult(interp, "bad option \"", test, "\": should be binary or encoded", (char *)nullptr);
        return TCL_ERROR;
    }
    int length;
    // The test looks at bytes, not at Tcl's UTF-8 form, in which a character above 0x7f takes more
    // than one byte.
    const char *bytes = reinterpret_cast<const char *>(Tcl_GetByteArrayFromObj(objv[2], &length));
    bool yes = binary ? Talvenor::encoding::isBinary(bytes, static_cast<size_t>(length))
                      : Talvenor::encoding::headerFlags(bytes, static_cast<size_t>(length)) != 0;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(yes ? "yes" : "no", -1));
    return TCL_OK;
}

// Parses the switches; the index of the string word, or -1.
int ParseEncodingSwitches(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], unsigned int *flagsPtr,
                          const char *synopsis)
{
    // The command word is skipped, so n counts switch words only. For "encode -as z abc" objc is 4
    // and n is 2; 4 - 1 - 2 leaves one word, and n + 1 = 3 is its index in objv.
    int n = Tv_ParseSwitches(interp, encodeSwitches, objc - 1, objv + 1, flagsPtr, TV_SWITCH_OBJV_PARTIAL);
    if (n < 0) {
        return -1;
    }
    if (objc - 1 - n != 1) {
        Tcl_ResetResult(interp);
        Usage(interp, objv[0], synopsis);
        return -1;
    }
    return n + 1;
}

int EncodeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    unsigned int flags = 0;
    int index = ParseEncodingSwitches(interp, objc, objv, &flags, " ?-as z|b64|zb64? ?-noheader? ?--? string");
    if (index < 0) {
        return TCL_ERROR;
    }
    int length;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(objv[index], &length);
    Tcl_ResetResult(interp);
    // An empty string gives the empty result just set and never reaches the library, so it gets no
    // header.
    if (length == 0) {
        return TCL_OK;
    }
    Talvenor::Buffer buffer(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length));
    Talvenor::Outcome outcome(nullptr);
    bool ok = Talvenor::encoding::encode(outcome, buffer, flags);
    return Finish(interp, ok, outcome, buffer);
}

// The text to decode: a byte array's own bytes (what encode returns, which
// its string form would change above 0x7f), else the string form.
const char *DecodeInput(Tcl_Obj *objPtr, int *lengthPtr)
{
    // Looked up once and kept. The type is compared before any bytes are fetched, because asking
    // for a byte array would convert a plain string.
    static const Tcl_ObjType *byteArrayType = Tcl_GetObjType("bytearray");
    if (byteArrayType != nullptr && objPtr->typePtr == byteArrayType) {
        return reinterpret_cast<const char *>(Tcl_GetByteArrayFromObj(objPtr, lengthPtr));
    }
    return Tcl_GetStringFromObj(objPtr, lengthPtr);
}

int DecodeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    unsigned int flags = 0;
    int index = ParseEncodingSwitches(interp, objc, objv, &flags, " ?-as z|b64|zb64? ?--? string");
    if (index < 0) {
        return TCL_ERROR;
    }
    int length;
    const char *text = DecodeInput(objv[index], &length);
    Tcl_ResetResult(interp);
    // Without flags, text that lacks the header counts as not encoded and is returned as the same
    // object: "hello" has 5 bytes, fewer than 9. The length test comes first so that memcmp never
    // reads past a short text. Any flag given skips the check and sends the text to the library.
    if (flags == 0 && (length < kHeaderLength || memcmp(text, kHeader, kHeaderLength) != 0)) {
        Tcl_SetObjResult(interp, objv[index]);
        return TCL_OK;
    }
    Talvenor::Buffer buffer(text, static_cast<size_t>(length));
    Talvenor::Outcome outcome(nullptr);
    bool ok = Talvenor::encoding::decode(outcome, buffer, flags);
    return Finish(interp, ok, outcome, buffer);
}

// Dumps the last word of the command line, in Tcl's internal UTF-8 form. That form writes a NUL
// character as the bytes c0 80, so %s does not stop early.
int DebugCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int length;
    const char *text = Tcl_GetStringFromObj(objv[objc - 1], &length);
    fprintf(stderr, "string=%s, bytes=", text);
    // A character such as U+00E9 is the two bytes c3 a9 and prints as "ffffffc3 ffffffa9".
    for (int i = 0; i < length; i++) {
        // Signed characters: bytes of 0x80 and above print sign-extended.
        fprintf(stderr, "%02x ", static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(text[i]))));
    }
    fputc('\n', stderr);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

// The commands share no state, so they need neither client data nor delete procedures.
extern "C" int TvEncoding_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::Talvenor::encoding::is", IsCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::Talvenor::encoding::encode", EncodeCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::Talvenor::encoding::decode", DecodeCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::Talvenor::encoding::debug", DebugCmd, nullptr, nullptr);
    return TCL_OK;
}
