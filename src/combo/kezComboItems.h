/*
 * kezComboItems.h --
 *
 *	Pieces shared by the widgets that hold a flat list of items (the combo
 *	menu and combo view, the list view): the table of interned item texts,
 *	each text with the set of items that carry it, and the table of icons
 *	shared by every item field that names one image.
 */

#ifndef KEZ_COMBO_ITEMS_H
#define KEZ_COMBO_ITEMS_H

#include <algorithm>
#include <climits>
#include <cstdint>

#include <tcl.h>
#include <tk.h>

#include "kez.h"
#include "kezHash.h"
#include "kezWindow.h"

/* The text of an item without one: items compare their text with it. */
inline const char kezComboNoText[] = "";

/*
 * Interned texts.  A text's entry holds its set of items (one-word keys),
 * or, while only one item carries the text, that item with the low bit
 * set: most texts are unique, and a set each would cost two allocations
 * and a hash per item.
 */
constexpr uintptr_t KEZ_COMBO_SINGLE_ITEM = 1;

inline bool KezComboIsSingleItem(const Kez_HashEntry *hPtr)
{
    return (reinterpret_cast<uintptr_t>(Kez_GetHashValue(hPtr)) &
            KEZ_COMBO_SINGLE_ITEM) != 0;
}

inline void *KezComboSingleItem(const Kez_HashEntry *hPtr)
{
    return reinterpret_cast<void *>(
        reinterpret_cast<uintptr_t>(Kez_GetHashValue(hPtr)) &
        ~KEZ_COMBO_SINGLE_ITEM);
}

/* Frees the item set of one text entry (the entry stays). */
inline void KezComboFreeTextEntry(Kez_HashEntry *hPtr)
{
    if (!KezComboIsSingleItem(hPtr)) {
        auto *setPtr = static_cast<Kez_HashTable *>(Kez_GetHashValue(hPtr));
        Kez_DeleteHashTable(setPtr);
        Kez_Free(setPtr);
    }
}

/* Takes ITEMPTR out of the set of TEXT (a key of TABLEPTR, or
 * kezComboNoText); an emptied set goes with its entry. */
inline void KezComboReleaseText(Kez_HashTable *tablePtr, void *itemPtr,
                                const char *text)
{
    if (text == kezComboNoText) {
        return;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, text);
    if (hPtr == nullptr) {
        return;
    }
    if (KezComboIsSingleItem(hPtr)) {
        if (KezComboSingleItem(hPtr) == itemPtr) {
            Kez_DeleteHashEntry(tablePtr, hPtr);
        }
        return;
    }
    auto *setPtr = static_cast<Kez_HashTable *>(Kez_GetHashValue(hPtr));
    Kez_HashEntry *h2Ptr = Kez_FindHashEntry(setPtr, itemPtr);
    if (h2Ptr != nullptr) {
        Kez_DeleteHashEntry(setPtr, h2Ptr);
    }
    if (setPtr->numEntries == 0) {
        KezComboFreeTextEntry(hPtr);
        Kez_DeleteHashEntry(tablePtr, hPtr);
    }
}

/* Puts ITEMPTR into the set of TEXT and returns the interned text, which
 * lives as long as some item carries it; kezComboNoText for "" or null. */
inline const char *KezComboEnterText(Kez_HashTable *tablePtr, void *itemPtr,
                                     const char *text)
{
    if (text == nullptr || text[0] == '\0') {
        return kezComboNoText;
    }
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, text, &isNew);
    if (isNew) {
        Kez_SetHashValue(hPtr, reinterpret_cast<uintptr_t>(itemPtr) |
                                   KEZ_COMBO_SINGLE_ITEM);
    } else {
        Kez_HashTable *setPtr;
        if (KezComboIsSingleItem(hPtr)) {
            void *otherPtr = KezComboSingleItem(hPtr);
            setPtr = static_cast<Kez_HashTable *>(
                Kez_AssertMalloc(sizeof(Kez_HashTable)));
            Kez_InitHashTable(setPtr, KEZ_ONE_WORD_KEYS);
            Kez_CreateHashEntry(setPtr, otherPtr, &isNew);
            Kez_SetHashValue(hPtr, setPtr);
        } else {
            setPtr = static_cast<Kez_HashTable *>(Kez_GetHashValue(hPtr));
        }
        Kez_CreateHashEntry(setPtr, itemPtr, &isNew);
    }
    return Kez_GetHashKey(tablePtr, hPtr);
}

/* One item carrying exactly TEXT (the first of its set), or null. */
inline void *KezComboItemOfText(Kez_HashTable *tablePtr, const char *text)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, text);
    if (hPtr == nullptr) {
        return nullptr;
    }
    if (KezComboIsSingleItem(hPtr)) {
        return KezComboSingleItem(hPtr);
    }
    auto *setPtr = static_cast<Kez_HashTable *>(Kez_GetHashValue(hPtr));
    Kez_HashSearch iter;
    Kez_HashEntry *h2 = Kez_FirstHashEntry(setPtr, &iter);
    return (h2 != nullptr) ? reinterpret_cast<void *>(
                                 Kez_GetHashKey(setPtr, h2))
                           : nullptr;
}

/* Frees every item set and the table itself. */
inline void KezComboDeleteTextTable(Kez_HashTable *tablePtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(tablePtr, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        KezComboFreeTextEntry(h);
    }
    Kez_DeleteHashTable(tablePtr);
}

/* An image shared by the item fields that name it; its size is the one
 * the image had when it was first looked up, held to 16 bits. */
struct KezComboIcon {
    Tk_Image tkImage;
    Kez_HashEntry *hashPtr;
    int refCount;
    short width, height;
};

inline short KezComboIconSize(int size)
{
    return static_cast<short>(std::clamp(size, 0, static_cast<int>(SHRT_MAX)));
}

/* Drops one reference; the last one frees the image and the record. */
inline void KezComboReleaseIcon(Kez_HashTable *tablePtr,
                                KezComboIcon *iconPtr)
{
    if (iconPtr == nullptr) {
        return;
    }
    iconPtr->refCount--;
    if (iconPtr->refCount <= 0) {
        Kez_DeleteHashEntry(tablePtr, iconPtr->hashPtr);
        Tk_FreeImage(iconPtr->tkImage);
        Kez_Free(iconPtr);
    }
}

/* The icon of the image NAME with one more reference, made on TKWIN with
 * PROC told of changes; TCL_ERROR with Tk's message when there is no such
 * image. */
inline int KezComboGetIcon(Tcl_Interp *interp, Kez_HashTable *tablePtr,
                           Tk_Window tkwin, const char *name,
                           Tk_ImageChangedProc *proc, ClientData clientData,
                           KezComboIcon **iconPtrPtr)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, name, &isNew);
    if (!isNew) {
        auto *iconPtr = static_cast<KezComboIcon *>(Kez_GetHashValue(hPtr));
        iconPtr->refCount++;
        *iconPtrPtr = iconPtr;
        return TCL_OK;
    }
    Tk_Image tkImage = Tk_GetImage(interp, tkwin, name, proc, clientData);
    if (tkImage == nullptr) {
        Kez_DeleteHashEntry(tablePtr, hPtr);
        return TCL_ERROR;
    }
    auto *iconPtr = static_cast<KezComboIcon *>(
        Kez_AssertCalloc(1, sizeof(KezComboIcon)));
    int w, h;
    Tk_SizeOfImage(tkImage, &w, &h);
    iconPtr->tkImage = tkImage;
    iconPtr->hashPtr = hPtr;
    iconPtr->refCount = 1;
    iconPtr->width = KezComboIconSize(w);
    iconPtr->height = KezComboIconSize(h);
    Kez_SetHashValue(hPtr, iconPtr);
    *iconPtrPtr = iconPtr;
    return TCL_OK;
}

/* The image name of an icon field, "" for none. */
inline Tcl_Obj *KezComboIconName(const KezComboIcon *iconPtr)
{
    if (iconPtr == nullptr) {
        return Tcl_NewObj();
    }
    return Tcl_NewStringObj(Kez_Image_Name(iconPtr->tkImage), -1);
}

/* Frees every icon and the table itself, whatever their references. */
inline void KezComboDeleteIconTable(Kez_HashTable *tablePtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(tablePtr, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        auto *iconPtr = static_cast<KezComboIcon *>(Kez_GetHashValue(h));
        Tk_FreeImage(iconPtr->tkImage);
        Kez_Free(iconPtr);
    }
    Kez_DeleteHashTable(tablePtr);
}

#endif /* KEZ_COMBO_ITEMS_H */
