// TvUnitsCmd.cpp --
//
// The unit commands of ::Talvenor::Units.  The unit knowledge is the core
// library's; these commands parse the words and shape results and
// messages.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TvTcl.h"
#include "talvenor.h"

namespace {

// Registers five string-based Tcl commands that check their words, hand unit names to TvUnits and
// turn the outcome into the interpreter's result. The convert command parses its own options,
// while description, System::for and System::all go through QueryUnits and differ in how they
// shape the answer. Search::for first splits a number from its unit. An unknown unit is an error
// in convert, but gives an empty result with TCL_OK in the four queries. No state is kept between
// calls.
void SetResult(Tcl_Interp *interp, const std::string &text)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
}

// Appends to the result, so callers reset it first. The synopsis follows the command name directly
// and must therefore start with a space, as in " units".
int WrongArgs(Tcl_Interp *interp, const char *cmd, const char *synopsis)
{
    // The cast matters: the argument list is variadic and must end in a null of pointer type.
    Tcl_AppendResult(interp, "wrong # args: should be \"", cmd, synopsis, "\"", (char *)nullptr);
    return TCL_ERROR;
}

// Strips white space from both ends and keeps it inside: "  12 mm " becomes "12 mm", and a blank
// text becomes empty.
std::string TrimmedValue(const char *text)
{
    std::string value = text;
    size_t end = value.size();
    // isspace is undefined for negative values, which a plain char can give for bytes above 127.
    while (end > 0 && isspace(static_cast<unsigned char>(value[end - 1]))) {
        end--;
    }
    value.erase(end);
    size_t start = 0;
    while (start < value.size() && isspace(static_cast<unsigned char>(value[start]))) {
        start++;
    }
    return value.substr(start);
}

int BadUnits(Tcl_Interp *interp, const char *units)
{
    Tcl_AppendResult(interp, "bad value \"", units, "\": should be a recognized unit for Talvenor",
                     (char *)nullptr);
    return TCL_ERROR;
}

// Reads all options before looking at the value, so a bad option is reported ahead of a bad
// number. A repeated option overrides the earlier one.
int ConvertCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    Tcl_ResetResult(interp);
    if (argc < 2) {
        return WrongArgs(interp, argv[0], " <value> ?-context units? ?-to units? ?-units on/off?");
    }
    bool haveContext = false;
    std::string context, target, type;
    std::vector<std::string> compatible;
    int showUnits = 1;
    // Options come in pairs; a last option without a partner gets a null value. That withdraws an
    // earlier -context or -to, but is an error for -units.
    for (int i = 2; i < argc; i += 2) {
        const char *option = argv[i];
        const char *value = (i + 1 < argc) ? argv[i + 1] : nullptr;
        if (strcmp(option, "-context") == 0) {
            haveContext = false;
            if (value != nullptr) {
                context = value;
                if (TvUnits::validate(context, type, &compatible) != 0) {
                    return BadUnits(interp, value);
                }
                haveContext = true;
            }
        } else if (strcmp(option, "-to") == 0) {
            target.clear();
            if (value != nullptr) {
                target = value;
                if (TvUnits::validate(target, type, nullptr) != 0) {
                    return BadUnits(interp, value);
                }
            }
        } else if (strcmp(option, "-units") == 0) {
            if (value == nullptr) {
                Tcl_AppendResult(interp, "expected boolean value but got \"\"", (char *)nullptr);
                return TCL_ERROR;
            }
            // Tcl_GetBoolean leaves its own message in the interpreter on failure.
            if (Tcl_GetBoolean(interp, value, &showUnits) != TCL_OK) {
                return TCL_ERROR;
            }
        } else {
            Tcl_AppendResult(interp, "bad option \"", option, "\": should be -context, -to, -units",
                             (char *)nullptr);
            return TCL_ERROR;
        }
    }
    std::string value = TrimmedValue(argv[1]);
    const char *start = value.c_str();
    char *end = nullptr;
    // Only the stopping point is wanted, not the number: for "12mm" end points at "mm", for "mm"
    // it stays at start. An empty value also ends up in the error branch below.
    strtod(start, &end);
    if (end == start) {
        std::string message = "bad value \"" + value + "\": should be a real number with units";
        if (haveContext) {
            std::string joined;
            list2str(compatible, joined);
            message += " of (" + joined + ")";
        }
        SetResult(interp, message);
        return TCL_ERROR;
    }
    // Nothing follows the number, so the unit must come from -context: "12" with context "mm"
    // becomes "12mm". A value with text after its number is passed on as typed, and the context is
    // not added.
    if (*end == '\0') {
        if (!haveContext) {
            SetResult(interp, "value: \"" + value + "\" has unrecognized units");
            return TCL_ERROR;
        }
        value += context;
    }
    int error = 0;
    // Without -to the target is an empty string.
    std::string result = TvUnits::convert(value, target, showUnits, &error);
    SetResult(interp, result);
    // The text is stored before success is judged, so on failure whatever convert returned serves
    // as the message. An empty text counts as failure even when no error was flagged.
    return (!result.empty() && error == 0) ? TCL_OK : TCL_ERROR;
}

// The three queries share the check of their one argument.
bool QueryUnits(Tcl_Interp *interp, int argc, const char *argv[], std::string *type,
                std::vector<std::string> *compatible, int *code)
{
    // A false return covers two cases that *code tells apart: a wrong word count gives TCL_ERROR
    // with a message, an unknown unit gives TCL_OK with an empty result. Callers therefore return
    // code unchanged either way.
    Tcl_ResetResult(interp);
    if (argc != 2) {
        *code = WrongArgs(interp, argv[0], " units");
        return false;
    }
    std::string units = argv[1];
    *code = TCL_OK;
    return TvUnits::validate(units, *type, compatible) == 0;
}

int DescriptionCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    std::string type;
    std::vector<std::string> compatible;
    int code;
    if (QueryUnits(interp, argc, argv, &type, &compatible, &code)) {
        std::string joined;
        list2str(compatible, joined);
        SetResult(interp, type + " (" + joined + ")");
    }
    return code;
}

int SystemForCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    std::string type;
    std::vector<std::string> compatible;
    int code;
    if (QueryUnits(interp, argc, argv, &type, &compatible, &code)) {
        SetResult(interp, type);
    }
    return code;
}

// Unlike description, which joins the names into one text, this builds a real Tcl list, so a name
// with special characters stays one element.
int SystemAllCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    std::string type;
    std::vector<std::string> compatible;
    int code;
    if (QueryUnits(interp, argc, argv, &type, &compatible, &code)) {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (const std::string &u : compatible) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(u.data(), static_cast<int>(u.size())));
        }
        Tcl_SetObjResult(interp, list);
    }
    return code;
}

// Does not use QueryUnits because the argument may hold a number, which unitSlice separates first.
// The number is dropped and only the unit is checked and returned.
int SearchForCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    Tcl_ResetResult(interp);
    if (argc != 2) {
        return WrongArgs(interp, argv[0], " units");
    }
    std::string units, type;
    double value;
    unitSlice(argv[1], units, value);
    if (TvUnits::validate(units, type, nullptr) == 0) {
        SetResult(interp, units);
    }
    return TCL_OK;
}

} // namespace

// C linkage keeps the symbol name unmangled, which Tcl's load command needs to find the function.
extern "C" int TvUnits_Init(Tcl_Interp *interp)
{
    static const struct {
        const char *name;
        Tcl_CmdProc *proc;
    } commands[] = {
        {"::Talvenor::Units::convert", ConvertCmd},
        {"::Talvenor::Units::description", DescriptionCmd},
        {"::Talvenor::Units::System::for", SystemForCmd},
        {"::Talvenor::Units::System::all", SystemAllCmd},
        {"::Talvenor::Units::Search::for", SearchForCmd},
    };
    for (const auto &c : commands) {
        Tcl_CreateCommand(interp, c.name, c.proc, nullptr, nullptr);
    }
    return TCL_OK;
}
