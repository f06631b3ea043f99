// kezXmlPaths.h --
//
// The file names of the XML readers (data tables, trees): the directory a
// document is read from, and the files its external entities may name.  An
// entity is read only from below the document's own directory, and
// entities include one another to a bounded depth, so that a document can
// neither reach other files nor recurse without end.

#ifndef KEZ_XML_PATHS_H
#define KEZ_XML_PATHS_H

#include <string>

#include <tcl.h>

namespace kezxml {

// External entities may include further ones; this bounds the nesting.
constexpr int kMaxEntityDepth = 16;

// The directory part of NAME (Tcl's split and join), or "." when none.
inline std::string DirectoryOf(const char *name)
{
    Tcl_Obj *pathObjPtr = Tcl_NewStringObj(name, -1);
    Tcl_IncrRefCount(pathObjPtr);
    int n;
    Tcl_Obj *partsObjPtr = Tcl_FSSplitPath(pathObjPtr, &n);
    std::string dir = ".";
    if (partsObjPtr != nullptr) {
        Tcl_IncrRefCount(partsObjPtr);
        if (n > 1) {
            Tcl_Obj *joined = Tcl_FSJoinPath(partsObjPtr, n - 1);
            Tcl_IncrRefCount(joined);
            dir = Tcl_GetString(joined);
            Tcl_DecrRefCount(joined);
        }
        Tcl_DecrRefCount(partsObjPtr);
    }
    Tcl_DecrRefCount(pathObjPtr);
    return dir;
}

// The absolute, normalised form of PATH ("" when it cannot be made).
inline std::string NormalizedPath(const std::string &path)
{
    Tcl_Obj *pathObjPtr = Tcl_NewStringObj(path.data(), static_cast<int>(path.size()));
    Tcl_IncrRefCount(pathObjPtr);
    Tcl_Obj *normObjPtr = Tcl_FSGetNormalizedPath(nullptr, pathObjPtr);
    std::string result = (normObjPtr != nullptr) ? Tcl_GetString(normObjPtr) : "";
    Tcl_DecrRefCount(pathObjPtr);
    return result;
}

// Whether the normalised PATH lies below the normalised directory DIR.
inline bool IsBelow(const std::string &path, const std::string &dir)
{
    if (dir.empty() || path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) {
        return false;
    }
    return dir.back() == '/' || path[dir.size()] == '/';
}

// The file the external entity SYSID names, relative to BASE where it is
// relative, into *NORMPTR; false with the reason in *ERRORPTR where it lies
// outside BASEDIR or DEPTH entities are open already.
inline bool EntityFile(const char *sysid, const char *base, const std::string &baseDir, int depth,
                       std::string *normPtr, std::string *errorPtr)
{
    std::string path = sysid;
    if (base != nullptr && Tcl_GetPathType(sysid) == TCL_PATH_RELATIVE) {
        path = std::string(base) + "/" + sysid;
    }
    *normPtr = NormalizedPath(path);
    if (!IsBelow(*normPtr, baseDir)) {
        *errorPtr = std::string("can't read external entity \"") + sysid + "\": outside the document's directory";
        return false;
    }
    if (depth >= kMaxEntityDepth) {
        *errorPtr = std::string("can't read external entity \"") + sysid + "\": nested too deeply";
        return false;
    }
    return true;
}

} // namespace kezxml

#endif // KEZ_XML_PATHS_H
