// Splits arbitrary object names into namespace and tail and joins them
// again, in an interpreter with a few nested namespaces.

#include <cstring>
#include <string>

#include "kezFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    static bool ready = false;
    if (!ready) {
        Tcl_Eval(interp, "namespace eval ::a::b::c {}; namespace eval ::x {}");
        ready = true;
    }
    std::string name(reinterpret_cast<const char *>(data), size);
    name.resize(strlen(name.c_str()));
    Kez_ObjectName objName;
    if (Kez_ParseObjectName(interp, name.c_str(), &objName, 0)) {
        Tcl_DString ds;
        Kez_MakeQualifiedName(&objName, &ds);
        Tcl_DStringFree(&ds);
    }
    Kez_ParseObjectName(interp, name.c_str(), &objName,
                        KEZ_NS_NO_DEFAULT | KEZ_NS_QUIET);
    Kez_GetVariableNamespace(interp, name.c_str());
    Tcl_ResetResult(interp);
    return 0;
}
