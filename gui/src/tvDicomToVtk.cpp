// tvDicomToVtk.cpp --
//
// Talvenor::DicomToVtk: a DICOM image read with VTK's DICOM reader, returned
// as its main metadata and the image as a binary VTK legacy data file.  The
// only unit that includes VTK (built with RTTI and exceptions for it);
// without VTK the command exists and says so.

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tvDicomCheck.h"
#include "tvGui.h"

#ifdef TV_HAVE_VTK
#include <vtkDICOMImageReader.h>
#include <vtkNew.h>
#include <vtkStringArray.h>
#include <vtkStructuredPointsWriter.h>
#endif

namespace {

#ifdef TV_HAVE_VTK

void AddPair(Tcl_Obj *list, const char *key, Tcl_Obj *value)
{
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(key, -1));
    Tcl_ListObjAppendElement(nullptr, list, value);
}

Tcl_Obj *StringValue(const char *s)
{
    return Tcl_NewStringObj(s != nullptr ? s : "", -1);
}

int BadFile(Tcl_Interp *interp, const std::string &path, const std::string &why)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad DICOM file \"%s\": %s", path.c_str(),
                                           why.c_str()));
    return TCL_ERROR;
}

// Checks every file of DIR that the reader would take for a slice of the
// series.  It fills each slice's part of the volume with as many bytes as
// the first slice's image takes: every slice must hold as many as the
// largest image.
int CheckSeries(Tcl_Interp *interp, const char *dir)
{
    DIR *d = opendir(dir);
    if (d == nullptr) {
        return TCL_OK;
    }
    std::vector<std::pair<std::string, uint64_t>> slices;
    uint64_t largest = 0;
    std::string why, bad;
    for (struct dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        std::string path = std::string(dir) + "/" + e->d_name;
        TvDicomFacts facts;
        if (!TvDicomCheckPath(path.c_str(), &facts, &why)) {
            bad = path;
            break;
        }
        if (facts.dicom) {
            slices.emplace_back(path, facts.pixelBytes);
            largest = std::max(largest, facts.imageBytes);
        }
    }
    closedir(d);
    if (!bad.empty()) {
        return BadFile(interp, bad, why);
    }
    for (const auto &slice : slices) {
        if (slice.second < largest) {
            return BadFile(interp, slice.first,
                           std::to_string(slice.second) + " bytes of pixel data where the "
                           "series' largest image takes " + std::to_string(largest));
        }
    }
    return TCL_OK;
}

int Convert(Tcl_Interp *interp, bool dirMode, Tcl_Obj *names)
{
    vtkNew<vtkDICOMImageReader> reader;
    vtkNew<vtkStringArray> files;
    if (dirMode) {
        if (CheckSeries(interp, Tcl_GetString(names)) != TCL_OK) {
            return TCL_ERROR;
        }
        reader->SetDirectoryName(Tcl_GetString(names));
    } else {
        int n;
        Tcl_Obj **elems;
        if (Tcl_ListObjGetElements(interp, names, &n, &elems) != TCL_OK) {
            return TCL_ERROR;
        }
        if (n == 0) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("no DICOM files given", -1));
            return TCL_ERROR;
        }
        for (int i = 0; i < n; i++) {
            files->InsertNextValue(Tcl_GetString(elems[i]));
        }
        // Only the first file is read.
        std::string why;
        TvDicomFacts facts;
        if (!TvDicomCheckPath(files->GetValue(0).c_str(), &facts, &why)) {
            return BadFile(interp, files->GetValue(0), why);
        }
        reader->SetFileName(files->GetValue(0).c_str());
    }
    reader->Update();

    Tcl_Obj *result = Tcl_NewObj();
    AddPair(result, "patient_name", StringValue(reader->GetPatientName()));
    AddPair(result, "transfer_syntax_uid", StringValue(reader->GetTransferSyntaxUID()));
    AddPair(result, "study_uid", StringValue(reader->GetStudyUID()));
    AddPair(result, "study_id", StringValue(reader->GetStudyID()));
    AddPair(result, "num_components", Tcl_NewIntObj(reader->GetNumberOfComponents()));
    AddPair(result, "bits_allocated", Tcl_NewIntObj(reader->GetBitsAllocated()));
    AddPair(result, "pixel_representation",
            Tcl_NewStringObj(reader->GetPixelRepresentation() != 0 ? "signed" : "unsigned", -1));
    AddPair(result, "rescale_slope", Tcl_NewDoubleObj(reader->GetRescaleSlope()));
    AddPair(result, "rescale_offset", Tcl_NewDoubleObj(reader->GetRescaleOffset()));
    AddPair(result, "gantry_angle", Tcl_NewDoubleObj(reader->GetGantryAngle()));

    // The structured-points writer honours the file version; the generic
    // data-set writer of this VTK writes its own newer one.
    vtkNew<vtkStructuredPointsWriter> writer;
    writer->SetInputConnection(reader->GetOutputPort(0));
    writer->SetFileType(VTK_BINARY);
    writer->SetFileVersion(42);
    writer->WriteToOutputStringOn();
    writer->Update();
    vtkIdType length = writer->GetOutputStringLength();
    const unsigned char *bytes = writer->GetBinaryOutputString();
    if (bytes == nullptr || length < 0 || length > INT_MAX) {
        length = 0;
    }
    AddPair(result, "vtkdata", Tcl_NewByteArrayObj(bytes, static_cast<int>(length)));
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

#endif

int DicomToVtkCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be \"%s dir|files fileList\"",
                                               Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
#ifdef TV_HAVE_VTK
    return Convert(interp, strcmp(Tcl_GetString(objv[1]), "dir") == 0, objv[2]);
#else
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj("DICOM conversion needs VTK, which this build lacks", -1));
    return TCL_ERROR;
#endif
}

}  // namespace

int TvDicomToVtk_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "Talvenor::DicomToVtk", DicomToVtkCmd, nullptr, nullptr);
    return TCL_OK;
}
