// Switch tables, through a small command that parses its words into a
// record by one of several tables and reports the record's fields.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <map>
#include <string>

#include "kez.h"
#include "kezSwitch.h"

namespace {

// Exercises switch tables by exposing the parser to Tcl scripts. A command looks up a table by
// name, parses its remaining words into a zeroed record, turns the fields into a list and then
// releases the record. Two sibling commands parse the same way but report through the library's
// own query calls, and a further one tries the expression helpers. The tests are mostly pairs of
// script and expected result; a few call the C interface directly to check reference counts,
// change marks and partial release. The tables are shared and writable, and they carry marks from
// their latest parse.
struct Record {
    int flag;
    // Several rows share this field, each with its own mask, so a switch must leave the bits of
    // the others alone.
    int bits;
    double number;
    float fnumber;
    int integer;
    int count;
    int size;
    // An array of strings ended by a null pointer. An empty list is a non-null array, which keeps
    // it apart from a switch that was not given.
    char **list;
    Tcl_Obj *listObj;
    long lnumber;
    long lcount;
    long lsize;
    Tcl_Obj *obj;
    char *string;
    // Rows of the value type store the constant from their table row here and take no word, so the
    // last such switch wins.
    int mode;
    int side;
    char *custom;
    // Filled by a nameless row, which receives the value of the named row before it.
    int copy;
};

// Custom field: a copy of "NAME:VALUE", so a script sees which switch
// name the parser handed over.
int ParseCustom(ClientData, Tcl_Interp *interp, const char *switchName,
                Tcl_Obj *valueObjPtr, char *record, int offset, int)
{
    const char *value = Tcl_GetString(valueObjPtr);
    // The refusal comes before the field is touched, so a value stored earlier stays in the record
    // and is freed with it.
    if (strcmp(value, "bad") == 0) {
        Tcl_AppendResult(interp, "custom value refused", (char *)NULL);
        return TCL_ERROR;
    }
    char **fieldPtr = reinterpret_cast<char **>(record + offset);
    std::string text = std::string(switchName) + ":" + value;
    // A repeated switch finds the earlier copy here. It has to be released before the pointer is
    // replaced, or it would leak.
    if (*fieldPtr != nullptr) {
        Kez_Free(*fieldPtr);
    }
    *fieldPtr = Kez_AssertStrdup(text.c_str());
    return TCL_OK;
}

Tcl_Obj *PrintCustom(ClientData, Tcl_Interp *, char *record, int offset, int)
{
    char *value = *reinterpret_cast<char **>(record + offset);
    // An unset field is shown as an empty string, because the field is null until the switch has
    // been given.
    return Tcl_NewStringObj(value != nullptr ? value : "", -1);
}

void FreeCustom(ClientData, char *record, int offset, int)
{
    char **fieldPtr = reinterpret_cast<char **>(record + offset);
    // Clearing the pointer after the release lets the same record be freed again without harm,
    // which the test of partial release relies on.
    Kez_Free(*fieldPtr);
    *fieldPtr = nullptr;
}

Kez_SwitchCustom customParser = {ParseCustom, PrintCustom, FreeCustom,
                                 nullptr};

// Yields the field's byte offset as an int. The parser and the custom procedures add it to the
// start of the record, so a table works only with records of this type.
#define F(field) static_cast<int>(offsetof(Record, field))

// A row holds the type, the name, the help word, the default text, the field offset, the row
// flags, a mask or constant, and the custom procedures. The last row ends the table. For example,
// -set and -mbool 1 store 1 and 4 in the same field, giving 5, and -clear then takes the 4 away
// and leaves 1.
Kez_SwitchSpec mainSpecs[] = {
    {KEZ_SWITCH_BOOLEAN, "-bool", "bool", nullptr, F(flag), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-mbool", "bool", nullptr, F(bits), 0, 0x4, nullptr},
    {KEZ_SWITCH_BITMASK, "-set", nullptr, nullptr, F(bits), 0, 0x1, nullptr},
    {KEZ_SWITCH_BITMASK_NEG, "-clear", nullptr, nullptr, F(bits), 0, 0x4,
     nullptr},
    {KEZ_SWITCH_DOUBLE, "-double", "number", nullptr, F(number), 0, 0,
     nullptr},
    {KEZ_SWITCH_FLOAT, "-float", "number", nullptr, F(fnumber), 0, 0,
     nullptr},
    // Before "-int", so that "-int" is a prefix match first, then exact.
    {KEZ_SWITCH_VALUE, "-integer", nullptr, nullptr, F(mode), 0, 2, nullptr},
    {KEZ_SWITCH_INT, "-int", "n", nullptr, F(integer), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-count", "n", nullptr, F(count), 0, 0, nullptr},
    {KEZ_SWITCH_INT_POS, "-size", "n", nullptr, F(size), 0, 0, nullptr},
    {KEZ_SWITCH_LIST, "-list", "list", nullptr, F(list), 0, 0, nullptr},
    {KEZ_SWITCH_LISTOBJ, "-listobj", "list", nullptr, F(listObj),
     KEZ_SWITCH_F_NULL_OK, 0, nullptr},
    {KEZ_SWITCH_LONG, "-long", "n", nullptr, F(lnumber), 0, 0, nullptr},
    {KEZ_SWITCH_LONG_NNEG, "-lcount", "n", nullptr, F(lcount), 0, 0, nullptr},
    {KEZ_SWITCH_LONG_POS, "-lsize", "n", nullptr, F(lsize), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-obj", "value", nullptr, F(obj), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-string", "string", nullptr, F(string), 0, 0,
     nullptr},
    {KEZ_SWITCH_VALUE, "-ascii", nullptr, nullptr, F(mode), 0, 1, nullptr},
    {KEZ_SWITCH_VALUE, "-real", nullptr, nullptr, F(mode), 0, 3, nullptr},
    {KEZ_SWITCH_SIDE, "-side", "side", nullptr, F(side), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-custom", "value", nullptr, F(custom), 0, 0,
     &customParser},
    // One value, two fields.
    {KEZ_SWITCH_INT, "-both", "n", nullptr, F(integer), 0, 0, nullptr},
    {KEZ_SWITCH_INT, nullptr, nullptr, nullptr, F(copy), 0, 0, nullptr},
    {KEZ_SWITCH_INT, "-zlongnamethatgoesonandonandonpastfortychars", nullptr,
     nullptr, F(integer), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The rows are those of ambSpecs2 in another order. Here -a meets two longer names before its own
// row, and the tests expect it to be reported as ambiguous.
Kez_SwitchSpec ambSpecs1[] = {
    {KEZ_SWITCH_INT, "-a1", "n", nullptr, F(integer), 0, 0, nullptr},
    {KEZ_SWITCH_INT, "-a2", nullptr, nullptr, F(count), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-a", nullptr, nullptr, F(bits), 0, 1, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// With its own row first, -a is found at once, so a table with such names should list the short
// one before the longer ones.
Kez_SwitchSpec ambSpecs2[] = {
    {KEZ_SWITCH_BITMASK, "-a", nullptr, nullptr, F(bits), 0, 1, nullptr},
    {KEZ_SWITCH_INT, "-a1", "n", nullptr, F(integer), 0, 0, nullptr},
    {KEZ_SWITCH_INT, "-a2", nullptr, nullptr, F(count), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Selection bits start above the low byte, which is kept for call flags. The scripts pass these
// two as 0x100 and 0x200.
constexpr int kUser1 = KEZ_SWITCH_F_USER_BIT;
constexpr int kUser2 = KEZ_SWITCH_F_USER_BIT << 1;

// A row is visible when it carries all the selection bits of the call. With 0x300 that leaves just
// -gamma, with 0x100 both -alpha and -gamma, and with no bits the whole table.
Kez_SwitchSpec selSpecs[] = {
    {KEZ_SWITCH_BITMASK, "-alpha", nullptr, nullptr, F(bits), kUser1, 1,
     nullptr},
    {KEZ_SWITCH_BITMASK, "-beta", nullptr, nullptr, F(bits), kUser2, 2,
     nullptr},
    {KEZ_SWITCH_BITMASK, "-gamma", nullptr, nullptr, F(bits),
     kUser1 | kUser2, 4, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Applying the defaults gives integer 10, bits 1 + 2 = 3, string anon, and 8 in both size and
// copy. The "no" of -keep sets its bit, since that row's meaning is inverted. The fields count and
// mode stay 0: -fixed opts out by its flag, and a value row takes no default.
Kez_SwitchSpec defSpecs[] = {
    {KEZ_SWITCH_INT, "-width", nullptr, "10", F(integer), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-nocase", nullptr, "yes", F(bits), 0, 1, nullptr},
    {KEZ_SWITCH_BITMASK_NEG, "-keep", nullptr, "no", F(bits), 0, 2, nullptr},
    // Without mask bits a bit-mask default has nothing to set or clear.
    {KEZ_SWITCH_BITMASK, "-nobits", nullptr, "yes", F(flag), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK_NEG, "-nobitsneg", nullptr, "no", F(flag), 0, 0,
     nullptr},
    {KEZ_SWITCH_STRING, "-name", nullptr, "anon", F(string), 0, 0, nullptr},
    {KEZ_SWITCH_INT, "-fixed", nullptr, "5", F(count),
     KEZ_SWITCH_F_DONT_SET_DEFAULT, 0, nullptr},
    {KEZ_SWITCH_VALUE, "-ascii", nullptr, "1", F(mode), 0, 3, nullptr},
    {KEZ_SWITCH_INT, "-both", nullptr, "8", F(size), kUser2, 0, nullptr},
    {KEZ_SWITCH_INT, nullptr, nullptr, nullptr, F(copy), kUser2, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The default of -bad cannot be converted. It does harm only when the switch is not given, because
// a switch on the command line keeps its default from being read.
Kez_SwitchSpec defBadSpecs[] = {
    {KEZ_SWITCH_INT, "-good", nullptr, "1", F(integer), 0, 0, nullptr},
    {KEZ_SWITCH_INT, "-bad", nullptr, "x", F(size), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Just one row, -x, has a selection bit, so a query with 0x100 reports that row alone.
Kez_SwitchSpec infoSpecs[] = {
    {KEZ_SWITCH_INT, "-width", "pixels", "10", F(integer), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-name", nullptr, nullptr, F(string), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-nocase", nullptr, nullptr, F(bits), 0, 1, nullptr},
    {KEZ_SWITCH_BITMASK_NEG, "-keep", nullptr, nullptr, F(bits), 0, 2,
     nullptr},
    {KEZ_SWITCH_SIDE, "-side", nullptr, nullptr, F(side), 0, 0, nullptr},
    {KEZ_SWITCH_VALUE, "-ascii", nullptr, nullptr, F(mode), 0, 1, nullptr},
    {KEZ_SWITCH_DOUBLE, "-x", nullptr, nullptr, F(number), kUser1, 0,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-custom", nullptr, nullptr, F(custom), 0, 0,
     &customParser},
    {KEZ_SWITCH_LIST, "-list", nullptr, nullptr, F(list), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-obj", nullptr, nullptr, F(obj), KEZ_SWITCH_F_NULL_OK,
     0, nullptr},
    {KEZ_SWITCH_FLOAT, "-float", nullptr, nullptr, F(fnumber), 0, 0, nullptr},
    {KEZ_SWITCH_LONG, "-long", nullptr, nullptr, F(lnumber), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The parser does not know type 42, so the error appears when the switch is used.
Kez_SwitchSpec badSpecs[] = {
    {42, "-weird", nullptr, nullptr, F(integer), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Even releasing a record by this table is an assertion failure.
Kez_SwitchSpec noCustomSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-nocustom", nullptr, nullptr, F(custom), 0, 0,
     nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// A custom type without a print procedure (as node switches have): the
// reporting procedures show an empty value instead of calling through NULL.
Kez_SwitchCustom noPrintParser = {ParseCustom, nullptr, FreeCustom, nullptr};

// The row can be parsed and freed as usual; just the printing step has no procedure to call.
Kez_SwitchSpec noPrintSpecs[] = {
    {KEZ_SWITCH_CUSTOM, "-np", nullptr, nullptr, F(custom), 0, 0,
     &noPrintParser},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

#undef F

// Scripts choose a table by these names. The entries point at the arrays themselves and not at
// copies, so tests can afterwards ask the same arrays which switches were given.
std::map<std::string, Kez_SwitchSpec *> tables = {
    {"main", mainSpecs}, {"amb1", ambSpecs1}, {"amb2", ambSpecs2},
    {"sel", selSpecs},   {"def", defSpecs}, {"defbad", defBadSpecs},   {"info", infoSpecs},
    {"bad", badSpecs}, {"nocustom", noCustomSpecs},
    {"noprint", noPrintSpecs}};

void AppendField(Tcl_Obj *listObjPtr, const char *name, Tcl_Obj *valueObjPtr)
{
    // The list takes a reference to each element. New objects therefore belong to the list, while
    // an object from the record ends up shared between both.
    Tcl_ListObjAppendElement(nullptr, listObjPtr, Tcl_NewStringObj(name, -1));
    Tcl_ListObjAppendElement(nullptr, listObjPtr, valueObjPtr);
}

// The fields that are no longer zero, in record order.
Tcl_Obj *DescribeRecord(const Record &r, int consumed)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // This count is reported even when no field is set, so a script can tell how many words the
    // parser used.
    AppendField(listObjPtr, "consumed", Tcl_NewIntObj(consumed));
    // Zero is left out, so "-bool off" and a missing -bool look alike here except for the consumed
    // count.
    if (r.flag) AppendField(listObjPtr, "flag", Tcl_NewIntObj(r.flag));
    if (r.bits) AppendField(listObjPtr, "bits", Tcl_NewIntObj(r.bits));
    if (r.number != 0.0)
        AppendField(listObjPtr, "number", Tcl_NewDoubleObj(r.number));
    // Widening the float to a double shows its limited precision, which is why 0.1 comes back as
    // 0.10000000149011612.
    if (r.fnumber != 0.0f)
        AppendField(listObjPtr, "fnumber", Tcl_NewDoubleObj(r.fnumber));
    if (r.integer) AppendField(listObjPtr, "integer", Tcl_NewIntObj(r.integer));
    if (r.count) AppendField(listObjPtr, "count", Tcl_NewIntObj(r.count));
    if (r.size) AppendField(listObjPtr, "size", Tcl_NewIntObj(r.size));
    if (r.list) {
        Tcl_Obj *objPtr = Tcl_NewListObj(0, nullptr);
        for (char **p = r.list; *p != nullptr; p++) {
            Tcl_ListObjAppendElement(nullptr, objPtr, Tcl_NewStringObj(*p, -1));
        }
        AppendField(listObjPtr, "list", objPtr);
    }
    // The object itself goes into the list. The reference taken there keeps it alive when the
    // record is released afterwards.
    if (r.listObj) AppendField(listObjPtr, "listObj", r.listObj);
    if (r.lnumber) AppendField(listObjPtr, "lnumber", Tcl_NewLongObj(r.lnumber));
    if (r.lcount) AppendField(listObjPtr, "lcount", Tcl_NewLongObj(r.lcount));
    if (r.lsize) AppendField(listObjPtr, "lsize", Tcl_NewLongObj(r.lsize));
    if (r.obj) AppendField(listObjPtr, "obj", r.obj);
    // The text is copied into a new object, because the record's string is freed before the script
    // sees the result.
    if (r.string)
        AppendField(listObjPtr, "string", Tcl_NewStringObj(r.string, -1));
    if (r.mode) AppendField(listObjPtr, "mode", Tcl_NewIntObj(r.mode));
    if (r.side) AppendField(listObjPtr, "side", Tcl_NewIntObj(r.side));
    if (r.custom)
        AppendField(listObjPtr, "custom", Tcl_NewStringObj(r.custom, -1));
    if (r.copy) AppendField(listObjPtr, "copy", Tcl_NewIntObj(r.copy));
    return listObjPtr;
}

bool GetTable(Tcl_Interp *interp, Tcl_Obj *nameObj, Tcl_Obj *flagsObj,
              Kez_SwitchSpec **specsPtr, int *flagsPtr)
{
    // An unknown name leaves both outputs unset. The callers stop on false and so do not read
    // them.
    auto it = tables.find(Tcl_GetString(nameObj));
    if (it == tables.end()) {
        Tcl_AppendResult(interp, "no table ", Tcl_GetString(nameObj),
                         (char *)NULL);
        return false;
    }
    *specsPtr = it->second;
    // The conversion accepts hexadecimal, which lets scripts write selection bits as 0x100.
    return Tcl_GetIntFromObj(interp, flagsObj, flagsPtr) == TCL_OK;
}

// sw TABLE FLAGS ?word ...?  ->  consumed N field value ...
int SwCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_SwitchSpec *specs;
    int flags;
    // The count is checked first, so GetTable does not read words that were not passed. A wrong
    // count fails without a message.
    if (objc < 3 || !GetTable(interp, objv[1], objv[2], &specs, &flags)) {
        return TCL_ERROR;
    }
    // The record must start as zeros: the parser releases what a field already holds, and
    // DescribeRecord takes zero to mean not given.
    Record record = {};
    // The words after the table name and the flags are parsed. The return value is the number of
    // words used, or negative on error.
    int n = Kez_ParseSwitches(interp, specs, objc - 3, objv + 3, &record,
                              flags);
    if (n >= 0) {
        // The description has to be built before the record is released, since it reads the
        // record's strings and lists.
        Tcl_SetObjResult(interp, DescribeRecord(record, n));
    }
    // This runs after a failed parse too, because the switches before the bad one may already have
    // stored values. Flags of 0 release the whole table's fields.
    Kez_FreeSwitches(specs, &record, 0);
    return (n < 0) ? TCL_ERROR : TCL_OK;
}

// swinfo TABLE FLAGS WORDS ?NAME?  and  swvalue TABLE FLAGS WORDS NAME
int SwQueryCmd(ClientData clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    // One procedure serves both commands. SetUp registers swinfo with a non-null client data and
    // swvalue with null, and the pointer is used for nothing else.
    bool info = clientData != nullptr;
    Kez_SwitchSpec *specs;
    int flags, wordc;
    Tcl_Obj **wordv;
    // The name is optional for swinfo but required for swvalue. The order of the tests matters:
    // the words are read only once their number is known to be right.
    if (objc < 4 || objc > 5 || (!info && objc != 5) ||
        !GetTable(interp, objv[1], objv[2], &specs, &flags) ||
        Tcl_ListObjGetElements(interp, objv[3], &wordc, &wordv) != TCL_OK) {
        return TCL_ERROR;
    }
    Record record = {};
    int result = TCL_ERROR;
    // The words are parsed without flags, so selection bits limit just the report that follows and
    // not what can be stored.
    if (Kez_ParseSwitches(interp, specs, wordc, wordv, &record, 0) >= 0) {
        // A null name asks swinfo for all visible rows as a list.
        Tcl_Obj *nameObj = (objc == 5) ? objv[4] : nullptr;
        result = info ? Kez_SwitchInfo(interp, specs, &record, nameObj, flags)
                      : Kez_SwitchValue(interp, specs, &record, nameObj, flags);
    }
    // The report is already in the interpreter by now, so the record can go whether or not the
    // query worked.
    Kez_FreeSwitches(specs, &record, 0);
    return result;
}

// swexpr double|int VALUE
int SwExprCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc != 3) {
        return TCL_ERROR;
    }
    if (strcmp(Tcl_GetString(objv[1]), "double") == 0) {
        // The -1.0 would show up in the result if the helper reported success without storing a
        // value. The int branch does the same with -1.
        double d = -1.0;
        if (Kez_ExprDoubleFromObj(interp, objv[2], &d) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewDoubleObj(d));
    } else {
        int i = -1;
        if (Kez_ExprIntFromObj(interp, objv[2], &i) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewIntObj(i));
    }
    return TCL_OK;
}

// Each test gets a new interpreter with the four commands, while the tables and the marks in them
// outlive it. A test that asks for the marks therefore runs its own parse first.
class Switch : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        Tcl_FindExecutable(nullptr);
        // Null arguments ask for the default allocation functions. This runs once, before a record
        // is filled.
        Kez_AllocInit(nullptr, nullptr, nullptr);
    }
    void SetUp() override
    {
        // The interpreter is used without Tcl_Init, as the scripts need nothing beyond built-in
        // commands and those registered below.
        interp = Tcl_CreateInterp();
        Tcl_CreateObjCommand(interp, "sw", SwCmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "swinfo", SwQueryCmd, interp, nullptr);
        Tcl_CreateObjCommand(interp, "swvalue", SwQueryCmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "swexpr", SwExprCmd, nullptr, nullptr);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }
    std::string Eval(const std::string &script)
    {
        int code = Tcl_Eval(interp, script.c_str());
        // The result is copied, as a later script would replace the interpreter's own string.
        std::string result = Tcl_GetStringResult(interp);
        return (code == TCL_OK) ? result : "ERROR: " + result;
    }
    void RunCases(std::initializer_list<std::pair<std::string, std::string>>
                      cases)
    {
        for (const auto &c : cases) {
            // A mismatch is recorded with its script and the loop goes on, so one run shows all
            // failing cases.
            EXPECT_EQ(Eval(c.first), c.second) << c.first;
        }
    }
    Tcl_Interp *interp = nullptr;
};

// The consumed count separates cases that leave the same record: "-bool 1 -bool off" ends with
// flag 0 but has used 4 words. An empty value gives a null pointer for -string and, through its
// row flag, for -listobj, whereas -obj keeps an empty object. A later value replaces an earlier
// one, so "-side t -side b" gives 8 and not a mix. The custom parser receives the full name even
// when -cu was typed.
TEST_F(Switch, ConvertsEachType)
{
    RunCases({
        {"sw main 0", "consumed 0"},
        {"sw main 0 -bool yes", "consumed 2 flag 1"},
        {"sw main 0 -bool 1 -bool off", "consumed 4"},
        {"sw main 0 -set -mbool 1", "consumed 3 bits 5"},
        {"sw main 0 -set -mbool yes -clear", "consumed 4 bits 1"},
        {"sw main 0 -set -set", "consumed 2 bits 1"},
        {"sw main 0 -double 2.5e3", "consumed 2 number 2500.0"},
        {"sw main 0 -float 0.1", "consumed 2 fnumber 0.10000000149011612"},
        {"sw main 0 -int -7", "consumed 2 integer -7"},
        {"sw main 0 -int 0x10", "consumed 2 integer 16"},
        {"sw main 0 -count 0 -size 3", "consumed 4 size 3"},
        {"sw main 0 -list {a {b c}}", "consumed 2 list {a {b c}}"},
        {"sw main 0 -list {}", "consumed 2 list {}"},
        {"sw main 0 -listobj {x y}", "consumed 2 listObj {x y}"},
        {"sw main 0 -listobj {}", "consumed 2"},
        {"sw main 0 -long -12 -lcount 4 -lsize 9",
         "consumed 6 lnumber -12 lcount 4 lsize 9"},
        {"sw main 0 -obj hello", "consumed 2 obj hello"},
        {"sw main 0 -obj {}", "consumed 2 obj {}"},  // no NULL_OK
        {"sw main 0 -string abc", "consumed 2 string abc"},
        {"sw main 0 -string {}", "consumed 2"},
        {"sw main 0 -ascii", "consumed 1 mode 1"},
        {"sw main 0 -ascii -real", "consumed 2 mode 3"},
        {"sw main 0 -side t -side b", "consumed 4 side 8"},
        {"sw main 0 -side left", "consumed 2 side 1"},
        {"sw main 0 -custom xyz", "consumed 2 custom -custom:xyz"},
        {"sw main 0 -cu xyz", "consumed 2 custom -custom:xyz"},
        {"sw main 0 -both 7", "consumed 2 integer 7 copy 7"},
    });
}

// A prefix works if it fits one row: -inte can only be -integer, a value row that stores 2 and
// takes no further word. A lone dash, an empty word and a non-switch are unknown instead of
// ambiguous. The word -help produces the listing as an error wherever it stands among the
// switches, and the listing shows help words after the names that have them.
TEST_F(Switch, FindsSwitchesByUniquePrefix)
{
    RunCases({
        {"sw main 0 -int 1", "consumed 2 integer 1"},  // exact beats -integer
        {"sw main 0 -inte", "consumed 1 mode 2"},
        {"sw amb2 0 -a", "consumed 1 bits 1"},
        {"sw amb2 0 -a1 4", "consumed 2 integer 4"},
        {"sw amb1 0 -a",
         "ERROR: ambiguous switch \"-a\"\nfollowing switches are available:\n"
         "    -a1 n\n    -a2\n    -a"},
        {"sw amb1 0 -",
         "ERROR: unknown switch \"-\"\nfollowing switches are available:\n"
         "    -a1 n\n    -a2\n    -a"},
        {"sw amb1 0 {}",
         "ERROR: unknown switch \"\"\nfollowing switches are available:\n"
         "    -a1 n\n    -a2\n    -a"},
        {"sw amb1 0 -b",
         "ERROR: unknown switch \"-b\"\nfollowing switches are available:\n"
         "    -a1 n\n    -a2\n    -a"},
        {"sw amb2 0 -help",
         "ERROR: following switches are available:\n    -a\n    -a1 n\n"
         "    -a2"},
        {"sw amb1 0 -a1 1 -help",
         "ERROR: following switches are available:\n    -a1 n\n    -a2\n"
         "    -a"},
    });
}

// A missing value is reported with the word as typed, so -str stays -str. The long types refuse
// 0x10, though -int reads it as 16. For -count, 5000000000 is a valid number but larger than an
// int can hold, so it is refused rather than cut down.
TEST_F(Switch, ValueErrors)
{
    RunCases({
        {"sw main 0 -int", "ERROR: value for \"-int\" missing"},
        {"sw main 0 -str", "ERROR: value for \"-str\" missing"},
        {"sw main 0 -bool maybe",
         "ERROR: expected boolean value but got \"maybe\""},
        {"sw main 0 -int x", "ERROR: expected integer but got \"x\""},
        {"sw main 0 -double x",
         "ERROR: expected floating-point number but got \"x\""},
        {"sw main 0 -count -1", "ERROR: bad value \"-1\": can't be negative"},
        {"sw main 0 -size 0", "ERROR: bad value \"0\": must be positive"},
        {"sw main 0 -lsize 0", "ERROR: bad value \"0\": must be positive"},
        {"sw main 0 -lcount -3", "ERROR: bad value \"-3\": can't be negative"},
        {"sw main 0 -long 0x10", "ERROR: expected integer but got \"0x10\""},
        // An int field refuses a count it cannot hold.
        {"sw main 0 -count 5000000000",
         "ERROR: integer value too large to represent"},
        {"sw main 0 -list \"a {b\"", "ERROR: unmatched open brace in list"},
        {"sw main 0 -listobj \"a {b\"",
         "ERROR: unmatched open brace in list"},
        {"sw main 0 -side middle",
         "ERROR: bad side \"middle\": should be left, right, top, or bottom"},
        {"sw main 0 -custom bad", "ERROR: custom value refused"},
        {"sw bad 0 -weird 1", "ERROR: bad switch table: unknown type \"42\""},
    });
}

// The trace line carries the name from the table, so -cu appears as -custom. Names are cut at 40
// characters, which shortens the one of 44 characters. A bad default is traced in the same way as
// a bad word, as the defbad case shows.
TEST_F(Switch, ConversionErrorNamesTheSwitch)
{
    const std::pair<std::string, std::string> cases[] = {
        {"sw main 0 -int x", "-int"},
        {"sw main 0 -cu bad", "-custom"},
        {"sw main 0 -z x", "-zlongnamethatgoesonandonandonpastfortyc"},
        {"sw bad 0 -weird 1", "-weird"},
        {"sw defbad 4", "-bad"},
    };
    for (const auto &c : cases) {
        ASSERT_NE(Tcl_Eval(interp, c.first.c_str()), TCL_OK) << c.first;
        // The trace is kept in a global variable apart from the result, so it has to be read
        // before another script runs.
        std::string info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
        std::string line = "\n    (processing \"" + c.second + "\" switch)";
        EXPECT_NE(info.find(line), std::string::npos) << c.first << info;
    }
    // A lookup error is not a conversion error.
    ASSERT_NE(Tcl_Eval(interp, "sw main 0 -nothing 1"), TCL_OK);
    std::string info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
    // The switch was not found, so there is no table row whose name the trace could give.
    EXPECT_EQ(info.find("(processing"), std::string::npos);
}

// Flag 2 ends the parse quietly at a word that is not a switch. That word is not counted, but a
// "--" is: "-set -- -x" uses 2 words and leaves -x to the caller. The rule applies where a switch
// name is expected, so -5 can still be the value of -int. Without the flag, the same kind of word
// is an error.
TEST_F(Switch, PartialParseStopsAtTheFirstNonSwitch)
{
    RunCases({
        {"sw main 2 -set -- -x", "consumed 2 bits 1"},
        {"sw main 2 -set abc", "consumed 1 bits 1"},
        {"sw main 2 -int 3 abc -set", "consumed 2 integer 3"},
        {"sw main 2 --", "consumed 1"},
        {"sw main 2 abc", "consumed 0"},
        {"sw main 2 -int -5 x", "consumed 2 integer -5"},  // a value may be -5
        {"sw amb2 0 -a abc",
         "ERROR: unknown switch \"abc\"\nfollowing switches are available:\n"
         "    -a\n    -a1 n\n    -a2"},
    });
}

// Hidden rows cannot be used, yet the listing in the error message still names them. The value
// 0x1ff combines the bit 0x100 with a full low byte; its flag 2 makes the parse stop at x, and its
// low bits do not affect which rows are visible.
TEST_F(Switch, SelectionBitsHideRows)
{
    const std::string listing =
        "following switches are available:\n    -alpha\n    -beta\n    -gamma";
    RunCases({
        {"sw sel 0 -alpha -beta -gamma", "consumed 3 bits 7"},
        {"sw sel 0x100 -alpha -g", "consumed 2 bits 5"},
        {"sw sel 0x100 -beta", "ERROR: unknown switch \"-beta\"\n" + listing},
        {"sw sel 0x300 -gamma", "consumed 1 bits 4"},
        {"sw sel 0x300 -alpha", "ERROR: unknown switch \"-alpha\"\n" + listing},
        // The low byte holds call flags only.
        {"sw sel 0xfd -beta", "consumed 1 bits 2"},
        {"sw sel 0x1ff -alpha x", "consumed 1 bits 1"},
        {"sw sel 0x102 -alpha x", "consumed 1 bits 1"},
    });
}

// Flag 4 fills in the defaults of switches that were not given. An empty -name counts as given, so
// the string stays null and does not become anon. With 0x204 only the row with the second
// selection bit and its nameless follower are filled, while 0x104 finds no matching row. The value
// 6 combines the defaults with a partial parse.
TEST_F(Switch, Defaults)
{
    RunCases({
        {"sw def 4", "consumed 0 bits 3 integer 10 size 8 string anon copy 8"},
        {"sw def 4 -width 3 -name {}",
         "consumed 4 bits 3 integer 3 size 8 copy 8"},
        {"sw def 4 -nocase",
         "consumed 1 bits 3 integer 10 size 8 string anon copy 8"},
        {"sw def 0 -width 3", "consumed 2 integer 3"},
        // Selection bits limit the defaults too; a default fills the
        // nameless rows that follow its row.
        {"sw def 0x204", "consumed 0 size 8 copy 8"},
        {"sw def 0x104", "consumed 0"},
        {"sw def 6 -width 2 rest",
         "consumed 2 bits 3 integer 2 size 8 string anon copy 8"},
        {"sw defbad 4", "ERROR: expected integer but got \"x\""},
        {"sw defbad 4 -bad 3", "consumed 2 integer 1 size 3"},
    });
}

// The last case fails after three values have been stored, so the clean-up after a failed parse is
// covered as well.
TEST_F(Switch, RepeatedValuesReleaseTheEarlierOnes)
{
    // The sanitizer run checks the releases; the results the last value.
    RunCases({
        {"sw main 0 -string a -string b", "consumed 4 string b"},
        {"sw main 0 -string a -string {}", "consumed 4"},
        {"sw main 0 -list {a b} -list c", "consumed 4 list c"},
        {"sw main 0 -obj x -obj y", "consumed 4 obj y"},
        {"sw main 0 -listobj {x} -listobj {}", "consumed 4"},
        {"sw main 0 -custom a -custom b", "consumed 4 custom -custom:b"},
        {"sw main 0 -string a -list {a b} -obj x -int y",
         "ERROR: expected integer but got \"y\""},
    });
}

// A full entry is the name, the default from the table and the current value, so {-width 10 5} was
// given as 5. A name may be a prefix such as -wi. Asking for a row that the selection bits hide is
// an error, not an empty answer. For a value row there is no printable form, so a fixed text
// stands in its place.
TEST_F(Switch, InfoAndValue)
{
    RunCases({
        {"swinfo info 0 {-width 5 -name joe -side bottom -keep}",
         "{-width 10 5} {-name {} joe} {-nocase {} 0} {-keep {} 1} "
         "{-side {} bottom} {-ascii {} {?? unknown type ??}} {-x {} 0.0} "
         "{-custom {} {}} {-list {} {}} {-obj {} {}} {-float {} 0.0} "
         "{-long {} 0}"},
        {"swinfo info 0x100 {}", "{-x {} 0.0}"},
        {"swinfo info 0 {-width 5} -wi", "-width 10 5"},
        {"swinfo info 0 {-custom q} -custom", "-custom {} -custom:q"},
        {"swinfo info 0x100 {} -width",
         "ERROR: unknown switch \"-width\"\nfollowing switches are "
         "available:\n    -width pixels\n    -name\n    -nocase\n    -keep\n"
         "    -side\n    -ascii\n    -x\n    -custom\n    -list\n    -obj\n"
         "    -float\n    -long"},
        {"swvalue info 0 {-nocase} -nocase", "1"},
        {"swvalue info 0 {-nocase} -keep", "1"},
        {"swvalue info 0 {-list {a {b c}}} -list", "a {b c}"},
        {"swvalue info 0 {-obj xyz} -obj", "xyz"},
        {"swvalue info 0 {-obj {}} -obj", ""},
        {"swvalue info 0 {-name x} -name", "x"},
        {"swvalue info 0 {-side r} -side", "right"},
        {"swvalue info 0 {} -side", ""},
        {"swvalue info 0 {-float 0.5} -float", "0.5"},
        {"swvalue info 0 {-long -3} -long", "-3"},
        {"swvalue info 0 {} -help",
         "ERROR: following switches are available:\n    -width pixels\n"
         "    -name\n    -nocase\n    -keep\n    -side\n    -ascii\n    -x\n"
         "    -custom\n    -list\n    -obj\n    -float\n    -long"},
    });
}

// Mask rows answer 0 or 1, not the masked number: -mbool with mask 4 gives 1. The inverted row
// -clear answers 1 while its bit is unset, so it reads 1 in an untouched record and 0 after -mbool
// 1.
TEST_F(Switch, ValueOfEveryType)
{
    RunCases({
        {"swvalue main 0 {-bool yes} -bool", "1"},
        {"swvalue main 0 {} -bool", "0"},
        {"swvalue main 0 {-mbool 1} -mbool", "1"},  // mask 4: the int is 4
        {"swvalue main 0 {-set} -set", "1"},
        {"swvalue main 0 {} -set", "0"},
        {"swvalue main 0 {} -clear", "1"},
        {"swvalue main 0 {-mbool 1} -clear", "0"},
        {"swvalue main 0 {-double 2.5} -double", "2.5"},
        {"swvalue main 0 {-float 0.5} -float", "0.5"},
        {"swvalue main 0 {-int -7} -int", "-7"},
        {"swvalue main 0 {-count 3} -count", "3"},
        {"swvalue main 0 {-size 4} -size", "4"},
        {"swvalue main 0 {-list {a {b c}}} -list", "a {b c}"},
        {"swvalue main 0 {} -list", ""},
        {"swvalue main 0 {-listobj {x y}} -listobj", "x y"},
        {"swvalue main 0 {-listobj {}} -listobj", ""},
        {"swvalue main 0 {-long -12} -long", "-12"},
        {"swvalue main 0 {-lcount 5} -lcount", "5"},
        {"swvalue main 0 {-lsize 6} -lsize", "6"},
        {"swvalue main 0 {-obj hi} -obj", "hi"},
        {"swvalue main 0 {-string s} -string", "s"},
        {"swvalue main 0 {-string {}} -string", ""},
        {"swvalue main 0 {-real} -real", "?? unknown type ??"},
        {"swvalue main 0 {-side top} -side", "top"},
        {"swvalue main 0 {-custom q} -custom", "-custom:q"},
        {"swvalue main 0 {-both 3} -both", "3"},
        {"swvalue noprint 0 {-np x} -np", ""},
        {"swinfo noprint 0 {-np x}", "{-np {} {}}"},
    });
}

TEST_F(Switch, ObjectFieldsHoldOneReferenceEach)
{
    Tcl_Obj *a = Tcl_NewStringObj("a b", -1);
    Tcl_Obj *b = Tcl_NewStringObj("c", -1);
    Tcl_Obj *objName = Tcl_NewStringObj("-obj", -1);
    Tcl_Obj *listName = Tcl_NewStringObj("-listobj", -1);
    for (Tcl_Obj *objPtr : {a, b, objName, listName}) {
        // New Tcl objects start with a count of 0. The test's own reference keeps them alive after
        // the record lets go and gives the counts below a base of 1.
        Tcl_IncrRefCount(objPtr);
    }
    Record record = {};
    Tcl_Obj *first[] = {objName, a, listName, a};
    ASSERT_EQ(Kez_ParseSwitches(interp, mainSpecs, 4, first, &record, 0), 4);
    // The test holds one reference and the two fields hold one each, which makes 3.
    EXPECT_EQ(a->refCount, 3);
    // A second parse into the same record releases what the first held.
    Tcl_Obj *second[] = {objName, b, listName, b};
    ASSERT_EQ(Kez_ParseSwitches(interp, mainSpecs, 4, second, &record, 0), 4);
    // Both fields now hold b, so a is back to the test's own reference.
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(b->refCount, 3);
    Kez_FreeSwitches(mainSpecs, &record, 0);
    EXPECT_EQ(b->refCount, 1);
    // The fields must be null after the release, or freeing the record again would drop references
    // it no longer holds.
    EXPECT_EQ(record.obj, nullptr);
    EXPECT_EQ(record.listObj, nullptr);
    for (Tcl_Obj *objPtr : {a, b, objName, listName}) {
        Tcl_DecrRefCount(objPtr);
    }
}

TEST_F(Switch, ChangedReportsTheLastParse)
{
    ASSERT_EQ(Eval("sw main 0 -int 3 -string x -set"),
              "consumed 5 bits 1 integer 3 string x");
    EXPECT_EQ(Kez_SwitchChanged(mainSpecs, "-int", NULL), 1);
    EXPECT_EQ(Kez_SwitchChanged(mainSpecs, "-double", "-long", NULL), 0);
    // The names are patterns, and one match is enough: -double was not given, but -str* finds
    // -string. The NULL must end the arguments, since the call has no count.
    EXPECT_EQ(Kez_SwitchChanged(mainSpecs, "-double", "-str*", NULL), 1);
    EXPECT_EQ(Kez_SwitchChanged(mainSpecs, "-set", NULL), 1);
    EXPECT_EQ(Kez_SwitchChanged(mainSpecs, NULL), 0);
    // Only the named row is marked, not the rows its value continues to.
    ASSERT_EQ(Eval("sw main 0 -both 2"), "consumed 2 integer 2 copy 2");
    // This also shows that a new parse clears the marks of the previous one, which had included
    // -int.
    EXPECT_EQ(Kez_SwitchChanged(mainSpecs, "-int", NULL), 0);
    EXPECT_EQ(Kez_SwitchChanged(mainSpecs, "-b*", NULL), 1);
    // The pattern above matched through -both; -bool fits it too but was not given.
    EXPECT_EQ(Kez_SwitchChanged(mainSpecs, "-bool", NULL), 0);
    // Another table's parse leaves these marks alone.
    ASSERT_EQ(Eval("sw amb2 0 -a"), "consumed 1 bits 1");
    EXPECT_EQ(Kez_SwitchChanged(mainSpecs, "-both", NULL), 1);
    EXPECT_EQ(Kez_SwitchChanged(ambSpecs2, "-a", NULL), 1);
    // Defaults do not count as given.
    ASSERT_EQ(Eval("sw def 4 -name z"),
              "consumed 2 bits 3 integer 10 size 8 string z copy 8");
    EXPECT_EQ(Kez_SwitchChanged(defSpecs, "-width", "-nocase", NULL), 0);
    EXPECT_EQ(Kez_SwitchChanged(defSpecs, "-name", NULL), 1);
}

TEST_F(Switch, FreeHonoursSelectionBits)
{
    // The table is local, so its marks cannot disturb other tests. Each row's field needs
    // releasing, and the two selection bits split the rows into one and three.
    Kez_SwitchSpec specs[] = {
        {KEZ_SWITCH_STRING, "-one", nullptr, nullptr,
         static_cast<int>(offsetof(Record, string)), kUser1, 0, nullptr},
        {KEZ_SWITCH_OBJ, "-two", nullptr, nullptr,
         static_cast<int>(offsetof(Record, obj)), kUser2, 0, nullptr},
        {KEZ_SWITCH_LIST, "-three", nullptr, nullptr,
         static_cast<int>(offsetof(Record, list)), kUser2, 0, nullptr},
        {KEZ_SWITCH_CUSTOM, "-four", nullptr, nullptr,
         static_cast<int>(offsetof(Record, custom)), kUser2, 0, &customParser},
        {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
    };
    Tcl_Obj *words = Tcl_NewStringObj("-one a -two b -three {c d} -four e", -1);
    // The word array obtained below belongs to this list object, so the object must stay alive
    // until the last use of objv.
    Tcl_IncrRefCount(words);
    int objc;
    Tcl_Obj **objv;
    ASSERT_EQ(Tcl_ListObjGetElements(interp, words, &objc, &objv), TCL_OK);
    Record record = {};
    ASSERT_EQ(Kez_ParseSwitches(interp, specs, objc, objv, &record, 0), 8);
    // The call flag added here must not take part in choosing rows. Only -one has the first bit,
    // so the other three fields keep their values.
    Kez_FreeSwitches(specs, &record, kUser1 | KEZ_SWITCH_PARTIAL);
    EXPECT_EQ(record.string, nullptr);
    EXPECT_NE(record.obj, nullptr);
    EXPECT_NE(record.list, nullptr);
    EXPECT_STREQ(record.custom, "-four:e");
    Kez_FreeSwitches(specs, &record, kUser2);
    EXPECT_EQ(record.obj, nullptr);
    EXPECT_EQ(record.list, nullptr);
    EXPECT_EQ(record.custom, nullptr);
    Kez_FreeSwitches(specs, &record, 0);  // nothing left: harmless
    Tcl_DecrRefCount(words);
}

// The helpers take a plain number or an expression: 2*3 gives 6.0 as a double. The int helper
// drops the fraction, so 2.5 becomes 2.
TEST_F(Switch, ExprHelpers)
{
    RunCases({
        {"swexpr double 1.5", "1.5"},
        {"swexpr double {2*3}", "6.0"},
        {"swexpr double {$tcl_platform(os) eq {}}", "0.0"},
        {"swexpr int 7", "7"},
        {"swexpr int {3+4}", "7"},
        {"swexpr int 2.5", "2"},
    });
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves Tcl's own wording open.
    EXPECT_EQ(Eval("swexpr double 1+").rfind("ERROR: ", 0), 0u);
    EXPECT_EQ(Eval("swexpr int abc").rfind("ERROR: ", 0), 0u);
    // Beyond an int the value would wrap (2**32 read as 0).
    EXPECT_EQ(Eval("swexpr int {2**32}"),
              "ERROR: integer value too large to represent");
    // This is the smallest value a 32-bit int can hold, so the range check must let it through.
    EXPECT_EQ(Eval("swexpr int {-2**31}"), "-2147483648");
}

TEST_F(Switch, CustomRowWithoutParserIsAnAssertion)
{
    // In this style the child process starts the test program again and runs this test from its
    // beginning, instead of going on from a fork in the middle of it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Eval("sw nocustom 0 -nocustom x"),
                 testing::HasSubstr("Assert \"sp->customPtr != NULL\" failed"));
}

TEST_F(Switch, FreeingCustomRowWithoutParserIsAnAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No switch is given, so the assertion comes from the release in SwCmd, which looks at custom
    // rows whether or not they were used.
    EXPECT_DEATH(Eval("sw nocustom 0"),
                 testing::HasSubstr("Assert \"sp->customPtr != NULL\" failed"));
}

} // namespace
