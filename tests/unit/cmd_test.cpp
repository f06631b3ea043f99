// Command registration and the splitting and joining of qualified names.

#include <gtest/gtest.h>

#include <string>

#include "kez.h"

namespace {

// Registers C commands in a new interpreter for each test, and takes apart and rebuilds names such
// as ::a::b::c. This procedure and SecondCmd return different words, so the result of a call tells
// which of them a name is bound to. The fixture creates ::a::b and ::kez beforehand, and tests use
// other namespaces to see them created or refused. Scripts run through Eval, which marks failures
// in the string it returns.
int FirstCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("first", -1));
    return TCL_OK;
}

int SecondCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("second", -1));
    return TCL_OK;
}

class Cmd : public testing::Test {
  protected:
    // Both calls are process-wide setup, done once before the first interpreter is created.
    static void SetUpTestSuite()
    {
        Tcl_FindExecutable(nullptr);
        Kez_AllocInit(nullptr, nullptr, nullptr);
    }
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        Tcl_Eval(interp, "namespace eval ::a::b {}; namespace eval ::kez {}");
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }
    std::string Eval(const char *script)
    {
        int code = Tcl_Eval(interp, script);
        // The text is copied because the interpreter's result changes with the next command.
        std::string result = Tcl_GetStringResult(interp);
        return (code == TCL_OK) ? result : "ERROR: " + result;
    }
    Tcl_Interp *interp = nullptr;
};

TEST_F(Cmd, RegisterExportsAndKeepsExisting)
{
    Kez_CmdSpec first = {"thing", FirstCmd, nullptr, nullptr};
    Kez_CmdSpec second = {"thing", SecondCmd, nullptr, nullptr};
    ASSERT_EQ(Kez_InitCmd(interp, "::kez", &first), TCL_OK);
    // Registering a name that exists succeeds but changes nothing: the call below still answers
    // "first", and the export list holds the name once.
    ASSERT_EQ(Kez_InitCmd(interp, "::kez", &second), TCL_OK);
    EXPECT_EQ(Eval("::kez::thing"), "first");
    EXPECT_EQ(Eval("namespace eval ::kez {namespace export}"), "thing");
    EXPECT_EQ(Eval("namespace import ::kez::thing; thing"), "first");
}

TEST_F(Cmd, RegisterCreatesNamespaceOnThePath)
{
    Kez_CmdSpec specs[] = {{"number", FirstCmd, nullptr, nullptr},
                           {"string", SecondCmd, nullptr, nullptr}};
    // ::kez::utils does not exist yet, so registration has to create it.
    ASSERT_EQ(Kez_InitCmds(interp, "::kez::utils", specs, 2), TCL_OK);
    EXPECT_EQ(Eval("list [::kez::utils::number] [::kez::utils::string]"),
              "first second");
    EXPECT_EQ(Eval("lsort [namespace eval ::kez::utils {namespace export}]"),
              "number string");
    // A count of zero registers nothing even though specs are passed, which the next line
    // confirms.
    EXPECT_EQ(Kez_InitCmds(interp, "::kez", specs, 0), TCL_OK);
    EXPECT_EQ(Kez_CommandExists(interp, "::kez::number"), 0);
    EXPECT_EQ(Kez_CommandExists(interp, "::kez::utils::number"), 1);
}

TEST_F(Cmd, CommandNamespace)
{
    Eval("proc ::a::b::p {} {}");
    Tcl_Command cmd = Tcl_FindCommand(interp, "::a::b::p", nullptr, 0);
    ASSERT_NE(cmd, nullptr);
    EXPECT_STREQ(Kez_GetCommandNamespace(cmd)->fullName, "::a::b");
}

TEST_F(Cmd, ParseObjectName)
{
    struct Case {
        const char *path;
        int flags;
        int result;
        const char *ns;  // nullptr: no namespace
        const char *name;
    };
    // An unqualified name falls to the global namespace unless KEZ_NS_NO_DEFAULT is given, and
    // then the namespace is null. A trailing "::" leaves an empty name. An unknown namespace makes
    // the parse fail.
    const Case cases[] = {
        {"::a::b::c", 0, 1, "::a::b", "c"},
        {"::c", 0, 1, "::", "c"},
        {"c", 0, 1, "::", "c"},
        {"c", KEZ_NS_NO_DEFAULT, 1, nullptr, "c"},
        {"a::b::c", 0, 1, "::a::b", "c"},
        {"::a::b::", 0, 1, "::a::b", ""},
        {"::nowhere::c", KEZ_NS_QUIET, 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        Kez_ObjectName objName;
        EXPECT_EQ(Kez_ParseObjectName(interp, c.path, &objName, c.flags),
                  c.result)
            << c.path;
        if (c.ns == nullptr) {
            EXPECT_EQ(objName.nsPtr, nullptr) << c.path;
        } else {
            // An assertion rather than an expectation, since the next line reads through the
            // pointer.
            ASSERT_NE(objName.nsPtr, nullptr) << c.path;
            EXPECT_STREQ(objName.nsPtr->fullName, c.ns) << c.path;
        }
        // A null name in a row means the name is not checked, as for the failing parse.
        if (c.name != nullptr) {
            EXPECT_STREQ(objName.name, c.name) << c.path;
        }
    }
    Kez_ObjectName objName;
    // Cleared so that the text checked below can only come from this call. Without KEZ_NS_QUIET a
    // failure leaves a message.
    Tcl_ResetResult(interp);
    EXPECT_EQ(Kez_ParseObjectName(interp, "::nowhere::c", &objName, 0), 0);
    EXPECT_STRNE(Tcl_GetStringResult(interp), "");
}

TEST_F(Cmd, MakeQualifiedName)
{
    Tcl_DString ds;
    Kez_ObjectName global = {"c", Tcl_GetGlobalNamespace(interp)};
    // The global namespace is itself "::", so the separator must not be doubled. The returned text
    // lives in ds, which is freed only after the comparison.
    EXPECT_STREQ(Kez_MakeQualifiedName(&global, &ds), "::c");
    Tcl_DStringFree(&ds);
    Kez_ObjectName kez = {"v", Tcl_FindNamespace(interp, "::kez", nullptr, 0)};
    EXPECT_STREQ(Kez_MakeQualifiedName(&kez, &ds), "::kez::v");
    Tcl_DStringFree(&ds);
}

TEST_F(Cmd, VariableNamespace)
{
    Eval("set ::a::b::v 1; set ::g 2");
    EXPECT_STREQ(Kez_GetVariableNamespace(interp, "::a::b::v")->fullName,
                 "::a::b");
    // The name is looked up from the global level here, so the plain "g" finds ::g.
    EXPECT_STREQ(Kez_GetVariableNamespace(interp, "g")->fullName, "::");
    // A missing variable and a missing namespace both give null.
    EXPECT_EQ(Kez_GetVariableNamespace(interp, "missing"), nullptr);
    EXPECT_EQ(Kez_GetVariableNamespace(interp, "::nowhere::v"), nullptr);
}

TEST_F(Cmd, EnterAndLeaveNamespace)
{
    Tcl_Namespace *ns = Tcl_FindNamespace(interp, "::a::b", nullptr, 0);
    Tcl_CallFrame *frame = Kez_EnterNamespace(interp, ns);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Eval("namespace current"), "::a::b");
    // The frame returned on entry has to be handed back to leave; after that, scripts run in the
    // global namespace again.
    Kez_LeaveNamespace(interp, frame);
    EXPECT_EQ(Eval("namespace current"), "::");
}

} // namespace
