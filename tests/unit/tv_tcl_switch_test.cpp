// The Talvenor package's switch parser and operation lookup, driven from
// C++ in a plain interpreter with the package loaded.

#include <gtest/gtest.h>

#include <tcl.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "TvTcl.h"

namespace {

// The target of the parser, which reaches each field through the offset in its switch row. The
// type must stay a plain struct for offsetof to hold.
struct Record {
    int flag;
    double number;
    int bits;
    float single;
    int count;
    const char **list;
    long big;
    Tcl_Obj *obj;
    char *text;
    int mode;
    int copy;
    char *custom;
};

int customFreed;

// On refusal the message is left in the interpreter and the record stays untouched. On success the
// field owns a strdup copy, which FreeCustom releases.
int ParseCustom(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *value, char *record, int offset, int)
{
    if (std::string(Tcl_GetString(value)) == "bad") {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("custom refused", -1));
        return TCL_ERROR;
    }
    *reinterpret_cast<char **>(record + offset) = strdup(Tcl_GetString(value));
    return TCL_OK;
}

// Setting the field to null makes a repeated call harmless, since free accepts null. That happens
// when a test frees the record itself and TearDown does so again.
void FreeCustom(char *record, int offset, int)
{
    customFreed++;
    free(*reinterpret_cast<char **>(record + offset));
    *reinterpret_cast<char **>(record + offset) = nullptr;
}

SwitchCustom custom = {ParseCustom, FreeCustom, nullptr};

// Each row ties a switch to a type, a record offset, flags and, for switches without a value, the
// bits or number to store. Rows may share a field: -on and -off both work on bits, and -count,
// -positive and -selected all write count. The END row stops the walk through the table.
SwitchSpec specs[] = {
    {SWITCH_BOOLEAN, "-flag", "bool", offsetof(Record, flag), 0, 0, nullptr},
    {SWITCH_DOUBLE, "-number", "real", offsetof(Record, number), 0, 0, nullptr},
    {SWITCH_BITMASK, "-on", "", offsetof(Record, bits), 0, 4, nullptr},
    {SWITCH_BITMASK_NEG, "-off", "", offsetof(Record, bits), 0, 1, nullptr},
    {SWITCH_FLOAT, "-single", "real", offsetof(Record, single), 0, 0, nullptr},
    {SWITCH_INT, "-count", "int", offsetof(Record, count), 0, 0, nullptr},
    // A continuation row: -count's value goes into copy too.
    {SWITCH_INT, nullptr, "", offsetof(Record, copy), 0, 0, nullptr},
    {SWITCH_LIST, "-list", "list", offsetof(Record, list), 0, 0, nullptr},
    {SWITCH_LONG, "-big", "long", offsetof(Record, big), 0, 0, nullptr},
    {SWITCH_OBJ, "-obj", "obj", offsetof(Record, obj), 0, 0, nullptr},
    {SWITCH_STRING, "-text", "string", offsetof(Record, text), TV_SWITCH_NULL_OK, 0, nullptr},
    {SWITCH_VALUE, "-fast", "", offsetof(Record, mode), 0, 7, nullptr},
    {SWITCH_CUSTOM, "-custom", "custom", offsetof(Record, custom), 0, 0, &custom},
    {SWITCH_INT_POS, "-positive", "int", offsetof(Record, count), 0, 0, nullptr},
    {SWITCH_INT, "-selected", "int", offsetof(Record, count), TV_SWITCH_USER_BIT, 0, nullptr},
    {SWITCH_END, nullptr, nullptr, 0, 0, 0, nullptr},
};

class TvSwitches : public testing::Test {
protected:
    // Signals belong to the first interpreter that loads the package: one
    // interpreter serves every test.
    static Tcl_Interp *Interp()
    {
        // Created on first use and kept until the process ends, so whatever one test leaves in the
        // interpreter is there for the next.
        static Tcl_Interp *interp = nullptr;
        if (interp == nullptr) {
            Tcl_FindExecutable(nullptr);
            interp = Tcl_CreateInterp();
            EXPECT_EQ(Talvenor_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        }
        return interp;
    }
    void SetUp() override
    {
        interp_ = Interp();
        // A zeroed record matters for the cleanup: fields no switch has set hold null pointers,
        // not leftovers of the previous test.
        record_ = Record();
    }
    void TearDown() override
    {
        Tv_FreeSwitches(specs, &record_, 0);
    }
    // Parses the words of LIST; the count or -1, the message in message_.
    int Parse(const char *list, int flags = 0)
    {
        Tcl_Obj *words = Tcl_NewStringObj(list, -1);
        Tcl_IncrRefCount(words);
        int objc;
        Tcl_Obj **objv;
        // The array belongs to the list object, so it is valid only as long as that list is.
        Tcl_ListObjGetElements(nullptr, words, &objc, &objv);
        int n = Tv_ParseSwitches(interp_, specs, objc, objv, &record_, flags);
        message_ = Tcl_GetStringResult(interp_);
        // The variable may not be set yet, and a std::string must not be built from a null
        // pointer.
        errorInfo_ = Tcl_GetVar(interp_, "errorInfo", TCL_GLOBAL_ONLY) ? Tcl_GetVar(interp_, "errorInfo", TCL_GLOBAL_ONLY) : "";
        Tcl_ResetResult(interp_);
        // The reference is kept rather than dropped here, so the words outlive whatever the record
        // took from them.
        keep_.push_back(words);
        return n;
    }
    void Release()
    {
        for (Tcl_Obj *o : keep_) {
            Tcl_DecrRefCount(o);
        }
        keep_.clear();
    }
    Tcl_Interp *interp_ = nullptr;
    Record record_;
    std::string message_, errorInfo_;
    std::vector<Tcl_Obj *> keep_;

public:
    // The destructor runs after TearDown, so the record is freed before the words it was parsed
    // from are released.
    ~TvSwitches() override { Release(); }
};

TEST_F(TvSwitches, EveryTypeStoresItsField)
{
    // Bit 1 is set beforehand to give -off something to clear: 1 with 4 added by -on is 5, and
    // without 1 it is 4.
    record_.bits = 1;
    // Nine switches with a value use 18 words, and -on, -off and -fast add one each, which makes
    // 21.
    ASSERT_EQ(Parse("-flag yes -number 2.5 -on -off -single 0.25 -count 7 -list {a b} -big 123456789012 "
                    "-obj xyz -text hello -fast -custom value"),
              21)
        << message_;
    EXPECT_EQ(record_.flag, 1);
    EXPECT_EQ(record_.number, 2.5);
    EXPECT_EQ(record_.bits, 4);
    EXPECT_EQ(record_.single, 0.25f);
    EXPECT_EQ(record_.count, 7);
    EXPECT_EQ(record_.copy, 7);
    ASSERT_NE(record_.list, nullptr);
    EXPECT_STREQ(record_.list[1], "b");
    // This number needs more than 32 bits, so a detour through int would show.
    EXPECT_EQ(record_.big, 123456789012L);
    EXPECT_STREQ(Tcl_GetString(record_.obj), "xyz");
    EXPECT_STREQ(record_.text, "hello");
    EXPECT_EQ(record_.mode, 7);
    EXPECT_STREQ(record_.custom, "value");
    // The patterns are glob patterns, and a null pointer ends the list of them. One match is
    // enough.
    EXPECT_EQ(Tv_SwitchChanged(specs, "-cu*", nullptr), 1);
    EXPECT_EQ(Tv_SwitchChanged(specs, "-nothing", "-sel*", nullptr), 0);
    // An empty string stores NULL where the row allows it.
    ASSERT_EQ(Parse("-text {}"), 2);
    EXPECT_EQ(record_.text, nullptr);
    EXPECT_EQ(Tv_SwitchChanged(specs, "-cu*", nullptr), 0);  // marks are of the last parse
    // The counter is global and may hold calls from earlier parses and tests, so it is reset just
    // before the call it is to measure.
    customFreed = 0;
    Tv_FreeSwitches(specs, &record_, 0);
    EXPECT_EQ(customFreed, 1);
    EXPECT_EQ(record_.list, nullptr);
    EXPECT_EQ(record_.custom, nullptr);
}

TEST_F(TvSwitches, AbbreviationsHelpAndUnknownSwitches)
{
    // Only -flag begins with these letters; -fast parts from it at the second one.
    EXPECT_EQ(Parse("-fl 1"), 2);
    // The prefix also fits -obj, so three rows compete and none is chosen.
    EXPECT_EQ(Parse("-o"), -1);  // -on and -off
    EXPECT_EQ(message_.rfind("ambiguous switch \"-o\"\nfollowing switches are available:\n    -flag bool\n", 0), 0u)
        << message_;
    // A lone dash is a prefix of every switch, yet it is reported as unknown and not as ambiguous.
    EXPECT_EQ(Parse("-"), -1);
    EXPECT_EQ(message_.rfind("unknown switch \"-\"\n", 0), 0u);
    // Asking for help also returns -1, with the list of switches as the message, so the caller
    // stops as it does for an error.
    EXPECT_EQ(Parse("-help"), -1);
    EXPECT_EQ(message_.rfind("following switches are available:", 0), 0u);
}

TEST_F(TvSwitches, ValuesMissingOrBad)
{
    EXPECT_EQ(Parse("-count"), -1);
    EXPECT_EQ(message_, "value for \"-count\" missing");
    EXPECT_EQ(Parse("-count 3 -number abc"), -1);
    EXPECT_EQ(message_, "expected floating-point number but got \"abc\"");
    EXPECT_NE(errorInfo_.find("(processing \"-number\" switch)"), std::string::npos);
    // A failed parse does not undo the fields already stored, so the record has to be freed after
    // a failure as well.
    EXPECT_EQ(record_.count, 3);  // stored before the failure
    EXPECT_EQ(Parse("-custom bad"), -1);
    // The message of a custom parser reaches the caller unchanged.
    EXPECT_EQ(message_, "custom refused");
    EXPECT_EQ(Parse("-positive 3"), -1);
    // The value is fine; the complaint is about the type in this switch's row, which the parser
    // does not handle.
    EXPECT_EQ(message_, "bad switch table: unknown type");
}

TEST_F(TvSwitches, PartialParsesStopAtWordsAndDoubleDash)
{
    // The double dash ends the parse and is itself counted, so the caller goes on at "-x".
    EXPECT_EQ(Parse("-- -x", TV_SWITCH_OBJV_PARTIAL), 1);
    // The parse stops before the first word that is no switch. The -off behind it is left to the
    // caller.
    EXPECT_EQ(Parse("-on rest -off", TV_SWITCH_OBJV_PARTIAL), 1);  // -on takes no value
    EXPECT_EQ(Parse("-fast -on", TV_SWITCH_OBJV_PARTIAL), 2);
    // Selection bits: only rows carrying them take part.
    EXPECT_EQ(Parse("-selected 5", TV_SWITCH_USER_BIT), 2);
    EXPECT_EQ(record_.count, 5);
    // The row exists but lacks the selection bit, so the switch is refused just as if it were not
    // in the table.
    EXPECT_EQ(Parse("-count 5", TV_SWITCH_USER_BIT), -1);
    EXPECT_EQ(Parse(""), 0);
}

// Stands in for all operations of the table; the test asks only whether a procedure is found and
// does not call it.
int OpA(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return TCL_OK;
}

TEST_F(TvSwitches, OperationLookupLinearAndBinary)
{
    // The names are in alphabetical order, which the binary search depends on; the linear search
    // would do without it.
    Tv_OpSpec ops[] = {
        {"cget", 2, OpA, 3, 3, "option"},
        {"configure", 2, OpA, 2, 0, "?option value?..."},
        {"create", 2, OpA, 3, 3, "name"},
    };
    // Gives "found" or the error text. The text is copied before the interpreter's result is
    // reset, and the words are released only after the lookup has used them.
    auto lookup = [&](const char *words, int flags, int operPos = 1) {
        Tcl_Obj *list = Tcl_NewStringObj(words, -1);
        Tcl_IncrRefCount(list);
        int objc;
        Tcl_Obj **objv;
        Tcl_ListObjGetElements(nullptr, list, &objc, &objv);
        Tcl_ObjCmdProc *proc = Tv_GetOpFromObj(interp_, 3, ops, operPos, objc, objv, flags);
        std::string result = proc != nullptr ? "found" : Tcl_GetStringResult(interp_);
        Tcl_ResetResult(interp_);
        Tcl_DecrRefCount(list);
        return result;
    };
    EXPECT_EQ(lookup("cmd cg x", 0), "found");
    EXPECT_EQ(lookup("cmd c x", 0), "ambiguous operation \"c\" matches:  cget configure create");
    // Both ways of searching have to give the same message, with the matches in table order.
    EXPECT_EQ(lookup("cmd c x", TV_OP_LINEAR_SEARCH), "ambiguous operation \"c\" matches:  cget configure create");
    EXPECT_EQ(lookup("cmd cr x", TV_OP_LINEAR_SEARCH), "found");
    // The two words are fewer than the 3 that the row for cget asks for. The message joins the
    // words before the operation, its name and the row's usage text.
    EXPECT_EQ(lookup("cmd cget", 0), "wrong # args: should be \"cmd cget option\"");
    // The word before the operation is named only from position 3 on.
    EXPECT_EQ(lookup("obj sub zz", 0, 2),
              "bad operation \"zz\": should be one of...\n  obj sub cget option\n  obj sub configure "
              "?option value?...\n  obj sub create name");
    EXPECT_EQ(lookup("obj x sub zz", 0, 3),
              "bad sub operation \"zz\": should be one of...\n  obj x sub cget option\n  obj x sub configure "
              "?option value?...\n  obj x sub create name");
    EXPECT_EQ(lookup("obj x sub c", 0, 3), "ambiguous sub operation \"c\" matches:  cget configure create");
}

TEST_F(TvSwitches, ExprConversions)
{
    Tcl_Obj *plain = Tcl_NewStringObj("2.5", -1);
    Tcl_Obj *expr = Tcl_NewStringObj("3*4", -1);
    Tcl_Obj *bad = Tcl_NewStringObj("3*", -1);
    // New objects have a reference count of 0. Without a reference of our own, a conversion that
    // takes and drops one would free the object while the test still needs it.
    for (Tcl_Obj *o : {plain, expr, bad}) {
        Tcl_IncrRefCount(o);
    }
    double d;
    int i;
    EXPECT_EQ(Tv_ExprDoubleFromObj(interp_, plain, &d), TCL_OK);
    EXPECT_EQ(d, 2.5);
    // The text is no integer by itself, so the conversion has to evaluate it as an expression: 3 *
    // 4 = 12.
    EXPECT_EQ(Tv_ExprIntFromObj(interp_, expr, &i), TCL_OK);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(Tv_ExprDoubleFromObj(interp_, bad, &d), TCL_ERROR);
    for (Tcl_Obj *o : {plain, expr, bad}) {
        Tcl_DecrRefCount(o);
    }
}

} // namespace
