/*
 * kezImage.cpp --
 *
 *	Accessors of Tk image instances: the model behind an instance, the
 *	type-specific instance data, the image type and names, and whether
 *	the image has been deleted while the instance lives on.
 */

#include <tk.h>

#include "kezImageInt.h"
#include "kezWindow.h"

namespace {

KezTkImage *
ImagePtr(Tk_Image image)
{
    return reinterpret_cast<KezTkImage *>(image);
}

} // namespace

extern "C" int
Kez_Image_IsDeleted(Tk_Image image)
{
    KezTkImage *imagePtr = ImagePtr(image);

    if (imagePtr->modelPtr == nullptr) {
        return 1;
    }
    return imagePtr->modelPtr->typePtr == nullptr;
}

extern "C" Tk_ImageMaster
Kez_Image_GetMaster(Tk_Image image)
{
    return reinterpret_cast<Tk_ImageMaster>(ImagePtr(image)->modelPtr);
}

extern "C" ClientData
Kez_Image_GetInstanceData(Tk_Image image)
{
    return ImagePtr(image)->instanceData;
}

extern "C" ClientData
Kez_Image_GetModelData(Tk_Image image)
{
    KezTkImageModel *modelPtr = ImagePtr(image)->modelPtr;

    if (modelPtr == nullptr || modelPtr->typePtr == nullptr) {
        return nullptr;
    }
    return modelPtr->modelData;
}

extern "C" Tk_ImageType *
Kez_Image_GetType(Tk_Image image)
{
    KezTkImage *imagePtr = ImagePtr(image);

    if (imagePtr->modelPtr == nullptr) {
        return nullptr;
    }
    return imagePtr->modelPtr->typePtr;
}

extern "C" const char *
Kez_Image_Name(Tk_Image image)
{
    return Tk_NameOfImage(Kez_Image_GetMaster(image));
}

extern "C" const char *
Kez_Image_NameOfType(Tk_Image image)
{
    Tk_ImageType *typePtr = Kez_Image_GetType(image);

    return (typePtr != nullptr) ? typePtr->name : nullptr;
}
