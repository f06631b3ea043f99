// Operation-table lookup, through small commands built on op tables and
// driven from scripts: the chosen operation, and every message built from
// the table.

#include <gtest/gtest.h>

#include <string>

#include "kez.h"
#include "kezOp.h"

namespace {

// Each operation returns its own name, so a script sees which row won.
const char *const kOpNames[] = {"base64", "crc32", "csv", "cget",
                                "configure", "aa", "ab", "ac",
                                "alpha", "beta"};

// N picks the entry of kOpNames that the instance reports, so each N yields a separate function
// with its own address. The numbers passed to OpProc in the tables below are positions in that
// array: moving or inserting a name there changes what the rows report.
template <int N>
int NamedOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    // The length -1 makes Tcl take the text up to its terminating NUL.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(kOpNames[N], -1));
    return TCL_OK;
}

// Casts the instance to the pointer type that the tables store. OpTestCmd casts it back to
// Tcl_ObjCmdProc before the call, because a function may only be called through its real type.
template <int N>
Kez_Op OpProc()
{
    return reinterpret_cast<Kez_Op>(&NamedOp<N>);
}

// The number after the name is the shortest accepted abbreviation: crc32 and csv need 2 because
// they share "c". The two numbers after the procedure bound the word count, command and operation
// included, and a maximum of 0 means no limit. The names are in sorted order, as the bisection
// needs.
Kez_OpSpec fileOps[] = {
    {"base64", 1, OpProc<0>(), 3, 0, "encode|decode fileName"},
    {"crc32", 2, OpProc<1>(), 3, 4, "?fileName? ?-data string?"},
    {"csv", 2, OpProc<2>(), 3, 4, "?fileName? ?-data string?"},
};

// The bounds count the words before the operation too. "g .g axis cget option" is five words,
// hence 5 and 5, while configure accepts the bare four words "g .g axis configure".
Kez_OpSpec axisOps[] = {
    {"cget", 2, OpProc<3>(), 5, 5, "option"},
    {"configure", 2, OpProc<4>(), 4, 0, "?option value?..."},
};

// Abbreviation lengths that disagree with the sorted order: bisection
// lands on "ab" first, a linear scan meets "aa" first.
Kez_OpSpec oddOps[] = {
    {"aa", 2, OpProc<5>(), 2, 0, ""},
    {"ab", 1, OpProc<6>(), 2, 0, ""},
    {"ac", 2, OpProc<7>(), 2, 0, ""},
};

// Stored order, not sorted: only a linear search may use it.
Kez_OpSpec unsortedOps[] = {
    {"ab", 1, OpProc<6>(), 2, 0, ""},
    {"aa", 2, OpProc<5>(), 2, 0, ""},
};

// Words shorter than the bisection's candidate wants: the rows around it
// decide.  A unique match is chosen, a row abbreviated by exactly the word
// stops the scan.
Kez_OpSpec longAbbrevOps[] = {
    {"alpha", 3, OpProc<8>(), 2, 0, ""},
    {"beta", 3, OpProc<9>(), 2, 0, ""},
};

// Here the stopping row comes first: "a" has exactly the one letter that "aa" asks for, so "aa" is
// expected to win although "ab" and "ac" also start with it.
Kez_OpSpec earlyStopOps[] = {
    {"aa", 1, OpProc<5>(), 2, 0, ""},
    {"ab", 2, OpProc<6>(), 2, 0, ""},
    {"ac", 2, OpProc<7>(), 2, 0, ""},
};

// The mirror case: "ac" is satisfied by one letter but comes after two other matches, so "a" is
// expected to be ambiguous.
Kez_OpSpec lateStopOps[] = {
    {"aa", 2, OpProc<5>(), 2, 0, ""},
    {"ab", 2, OpProc<6>(), 2, 0, ""},
    {"ac", 1, OpProc<7>(), 2, 0, ""},
};

// Client data of one test command. numSpecs has to equal the number of rows in specs, and opIndex
// is the position of the operation word in objv, with the command name at 0.
struct OpCommand {
    int numSpecs;
    Kez_OpSpec *specs;
    int opIndex;
    int flags;
};

// The commands keep the addresses of these objects and are created without a delete procedure, so
// the objects are static and shared by every test's interpreter.
OpCommand fileCmd = {3, fileOps, 1, 0};
OpCommand axisCmd = {2, axisOps, 3, 0};      // g .g axis OP ...
OpCommand axis2Cmd = {2, axisOps, 2, 0};     // a2 axis OP ...
OpCommand oddBinaryCmd = {3, oddOps, 1, 0};
// Same table as oddBinaryCmd with only the search flag changed, so a difference between the two
// commands comes from the search.
OpCommand oddLinearCmd = {3, oddOps, 1, KEZ_OP_LINEAR_SEARCH};
OpCommand unsortedCmd = {2, unsortedOps, 1, KEZ_OP_LINEAR_SEARCH};
OpCommand longAbbrevCmd = {2, longAbbrevOps, 1, 0};
OpCommand earlyStopCmd = {3, earlyStopOps, 1, 0};
OpCommand earlyStopLinearCmd = {3, earlyStopOps, 1, KEZ_OP_LINEAR_SEARCH};
OpCommand lateStopCmd = {3, lateStopOps, 1, 0};

// Runs the lookup for the table in its client data and, on success, calls the chosen operation
// with the same words. This makes the interpreter result either an operation name or the message
// of the lookup.
int OpTestCmd(ClientData clientData, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    auto *cmdPtr = static_cast<OpCommand *>(clientData);
    Kez_Op proc = Kez_GetOpFromObj(interp, cmdPtr->numSpecs, cmdPtr->specs,
                                   cmdPtr->opIndex, objc, objv,
                                   cmdPtr->flags);
    // The lookup has already put its message into the interpreter, so only the error code is added
    // here.
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return reinterpret_cast<Tcl_ObjCmdProc *>(proc)(clientData, interp, objc,
                                                    objv);
}

class Op : public testing::Test {
  protected:
    // Runs once, before the first SetUp, because Tcl has to be initialised before an interpreter
    // is created.
    static void SetUpTestSuite()
    {
        Tcl_FindExecutable(nullptr);
        Kez_AllocInit(nullptr, nullptr, nullptr);
    }
    void SetUp() override
    {
        // A new interpreter for each test, so no result or command carries over from the one
        // before.
        interp = Tcl_CreateInterp();
        Tcl_CreateObjCommand(interp, "fileop", OpTestCmd, &fileCmd, nullptr);
        Tcl_CreateObjCommand(interp, "g", OpTestCmd, &axisCmd, nullptr);
        Tcl_CreateObjCommand(interp, "a2", OpTestCmd, &axis2Cmd, nullptr);
        Tcl_CreateObjCommand(interp, "oddb", OpTestCmd, &oddBinaryCmd,
                             nullptr);
        Tcl_CreateObjCommand(interp, "oddl", OpTestCmd, &oddLinearCmd,
                             nullptr);
        Tcl_CreateObjCommand(interp, "unsorted", OpTestCmd, &unsortedCmd,
                             nullptr);
        Tcl_CreateObjCommand(interp, "longab", OpTestCmd, &longAbbrevCmd,
                             nullptr);
        Tcl_CreateObjCommand(interp, "early", OpTestCmd, &earlyStopCmd,
                             nullptr);
        Tcl_CreateObjCommand(interp, "earlyl", OpTestCmd,
                             &earlyStopLinearCmd, nullptr);
        Tcl_CreateObjCommand(interp, "late", OpTestCmd, &lateStopCmd,
                             nullptr);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }
    // Folds the return code into the text: a failure gets the prefix "ERROR: ", so one string
    // comparison checks both the code and the message. The result is copied, since a later command
    // in the interpreter may overwrite Tcl's own string.
    std::string Eval(const std::string &script)
    {
        int code = Tcl_Eval(interp, script.c_str());
        std::string result = Tcl_GetStringResult(interp);
        return (code == TCL_OK) ? result : "ERROR: " + result;
    }
    Tcl_Interp *interp = nullptr;
};

struct Case {
    const char *script;
    const char *expected;
};


// The usage tail shared by the fileop errors: one line per row in table order, each made of two
// spaces, the command words, the operation and its usage text, with no newline at the end. Being a
// std::string, it can be joined to a literal with +.
const std::string kFileListing =
    "should be one of...\n"
    "  fileop base64 encode|decode fileName\n"
    "  fileop crc32 ?fileName? ?-data string?\n"
    "  fileop csv ?fileName? ?-data string?";

// Covers abbreviations at the minimum length, longer ones and full names. The extra "x" is there
// because the fileop rows need three words; without it the lookup would fail on the count instead.
TEST_F(Op, PrefixSelectsOperation)
{
    const Case cases[] = {
        {"fileop b x", "base64"},
        {"fileop base64 x", "base64"},
        {"fileop cr x", "crc32"},
        {"fileop cs x", "csv"},
        {"fileop crc32 x", "crc32"},
        {"g .g axis cg x", "cget"},
        {"g .g axis co", "configure"},
        {"g .g axis conf -a 1 -b 2", "configure"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Eval(c.script), c.expected) << c.script;
    }
}

TEST_F(Op, MissingBadAndAmbiguousOperation)
{
    // An empty word counts as a bad operation and not as a prefix of every name, case matters, and
    // a word longer than the name, such as base64x, does not match. "g .g axis" has three words
    // while the operation is at index 3, so the operation itself is missing.
    const std::string cases[][2] = {
        {"fileop", "ERROR: wrong # args: " + kFileListing},
        {"fileop base64x a", "ERROR: bad operation \"base64x\": " +
                                 kFileListing},
        {"fileop {} a", "ERROR: bad operation \"\": " + kFileListing},
        {"fileop B a", "ERROR: bad operation \"B\": " + kFileListing},
        {"fileop c x", "ERROR: ambiguous operation \"c\" matches:  crc32 csv"},
        // Deeper operations name their component word.
        {"g .g axis c", "ERROR: ambiguous axis operation \"c\" matches:  "
                        "cget configure"},
        {"g .g axis x", "ERROR: bad axis operation \"x\": should be one of...\n"
                        "  g .g axis cget option\n"
                        "  g .g axis configure ?option value?..."},
        {"g .g axis", "ERROR: wrong # args: should be one of...\n"
                      "  g .g axis cget option\n"
                      "  g .g axis configure ?option value?..."},
        // The operation word at position 2 is not preceded by a component.
        {"a2 axis x", "ERROR: bad operation \"x\": should be one of...\n"
                      "  a2 axis cget option\n"
                      "  a2 axis configure ?option value?..."},
        {"a2 axis c", "ERROR: ambiguous operation \"c\" matches:  cget "
                      "configure"},
        // Fewer words than the operation's position: only the words given.
        {"g .g", "ERROR: wrong # args: should be one of...\n"
                 "  g .g cget option\n"
                 "  g .g configure ?option value?..."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Eval(c[0]), c[1]) << c[0];
    }
}

TEST_F(Op, ArgumentCountBounds)
{
    // Both sides of each limit: crc32 takes 3 to 4 words, so "a b" fits and "a b c" is one too
    // many. For cget the minimum and maximum are both 5, so 4 and 6 words fail. The message spells
    // out crc32 even when the script said "cr".
    const Case cases[] = {
        {"fileop crc32 a b", "crc32"},  // objc equal to the maximum
        {"fileop crc32 a b c",
         "ERROR: wrong # args: should be \"fileop crc32 ?fileName? "
         "?-data string?\""},
        {"fileop cr",
         "ERROR: wrong # args: should be \"fileop crc32 ?fileName? "
         "?-data string?\""},
        {"fileop base64 a b c d e f g", "base64"},  // no maximum
        {"g .g axis cget", "ERROR: wrong # args: should be \"g .g axis cget "
                           "option\""},
        {"g .g axis cget a b", "ERROR: wrong # args: should be \"g .g axis "
                               "cget option\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Eval(c.script), c.expected) << c.script;
    }
}

TEST_F(Op, BinaryAndLinearSearchFollowTheirOwnSteps)
{
    // For "oddb a" the middle of three rows is "ab", which accepts one letter and wins at once.
    // "oddl a" meets "aa" first, which wants two letters, and ends up ambiguous. The listings have
    // a space after each name because the usage text of these rows is empty.
    const Case cases[] = {
        {"oddb a", "ab"},
        {"oddl a", "ERROR: ambiguous operation \"a\" matches:  aa ab ac"},
        {"oddb aa", "aa"},
        {"oddl aa", "aa"},
        {"oddb ac", "ac"},
        {"oddl ac", "ac"},
        {"oddl b", "ERROR: bad operation \"b\": should be one of...\n"
                   "  oddl aa \n  oddl ab \n  oddl ac "},
        // A row that stops the scan wins over the rows after it.
        {"unsorted a", "ab"},
        {"unsorted aa", "aa"},
        // Below the candidate's abbreviation the scan around it decides.
        {"longab a", "alpha"},
        {"longab al", "alpha"},
        {"longab b", "beta"},
        {"longab alphas", "ERROR: bad operation \"alphas\": should be one "
                          "of...\n  longab alpha \n  longab beta "},
        {"early a", "aa"},
        {"earlyl a", "aa"},
        {"late a", "ERROR: ambiguous operation \"a\" matches:  aa ab ac"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Eval(c.script), c.expected) << c.script;
    }
}

TEST_F(Op, MessagesAppendToTheResult)
{
    // The lookup is called directly, not through Tcl_Eval, which would reset the result and wipe
    // out the text placed here.
    Tcl_SetObjResult(interp, Tcl_NewStringObj("before: ", -1));
    Tcl_Obj *objv[2] = {Tcl_NewStringObj("fileop", -1),
                        Tcl_NewStringObj("zz", -1)};
    // New Tcl objects start with a reference count of 0. Taking a reference keeps them alive
    // during the lookup and lets the loop at the end free them.
    for (Tcl_Obj *objPtr : objv) {
        Tcl_IncrRefCount(objPtr);
    }
    EXPECT_EQ(Kez_GetOpFromObj(interp, 3, fileOps, 1, 2, objv, 0), nullptr);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp)),
              "before: bad operation \"zz\": " + kFileListing);
    for (Tcl_Obj *objPtr : objv) {
        Tcl_DecrRefCount(objPtr);
    }
}

// Without an interpreter the lookup must still report failure through its null return, and a good
// word must still find its row.
TEST_F(Op, NullInterpreterLeavesNoMessage)
{
    // Bad, ambiguous and too few words for "cget" (which needs five).
    const char *words[][3] = {
        {"fileop", "zz", "x"}, {"fileop", "c", "x"}, {"g", "cget", "x"}};
    Tcl_Obj *objv[3];
    for (auto &w : words) {
        for (int i = 0; i < 3; i++) {
            objv[i] = Tcl_NewStringObj(w[i], -1);
            Tcl_IncrRefCount(objv[i]);
        }
        // For this row of words the operation is at index 1, so "cget" is found in axisOps but
        // three words are fewer than its five. The other rows fail on the name itself.
        if (w[0][0] == 'g') {
            EXPECT_EQ(Kez_GetOpFromObj(nullptr, 2, axisOps, 1, 3, objv, 0),
                      nullptr);
        } else {
            EXPECT_EQ(Kez_GetOpFromObj(nullptr, 3, fileOps, 1, 3, objv, 0),
                      nullptr) << w[1];
        }
        // With objc 1 and the operation expected at index 1 there is no operation word to look up.
        EXPECT_EQ(Kez_GetOpFromObj(nullptr, 3, fileOps, 1, 1, objv, 0),
                  nullptr);
        for (Tcl_Obj *objPtr : objv) {
            Tcl_DecrRefCount(objPtr);
        }
    }
    Tcl_Obj *good[3] = {Tcl_NewStringObj("fileop", -1),
                        Tcl_NewStringObj("cs", -1), Tcl_NewStringObj("f", -1)};
    for (Tcl_Obj *objPtr : good) {
        Tcl_IncrRefCount(objPtr);
    }
    // Compares with the procedure of the csv row, so finding a wrong row fails as well as finding
    // none. Two letters and three words are exactly the minimum of that row.
    EXPECT_EQ(Kez_GetOpFromObj(nullptr, 3, fileOps, 1, 3, good, 0),
              fileOps[2].proc);
    for (Tcl_Obj *objPtr : good) {
        Tcl_DecrRefCount(objPtr);
    }
}

} // namespace
