/*
 * kezComboMenu.h --
 *
 *	The records of the combo menu and the combo view: one widget record
 *	shared by the drop-down (an override-redirect top-level) and the
 *	embedded list, its items and its shared item styles.  Other
 *	drop-downs never reach into these records: they post a menu through
 *	its instance command ("post", "unpost") and learn the choice from its
 *	variables and commands.
 */

#ifndef KEZ_COMBO_MENU_H
#define KEZ_COMBO_MENU_H

#include <stdint.h>

#include <vector>

#include <tcl.h>
#include <tk.h>

#include "kezBg.h"
#include "kezChain.h"
#include "kezComboBlocks.h"
#include "kezComboItems.h"
#include "kezComboPost.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezHash.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezTags.h"

struct ComboMenu;

/* Menu flags. */
#define CM_REDRAW_PENDING      0x1
#define CM_LAYOUT_PENDING      0x2
#define CM_SCROLLBAR_PENDING   0x4
#define CM_FOCUS               0x8
#define CM_BOX                 0x10
#define CM_POSTED              0x20
#define CM_XVIEW_CHANGED       0x40
#define CM_YVIEW_CHANGED       0x80
#define CM_INSTALL_XSCROLLBAR  0x100
#define CM_INSTALL_YSCROLLBAR  0x200
#define CM_RESTRICT_MIN        0x400
#define CM_RESTRICT_MAX        0x800
#define CM_RESTRICT_BOTH       (CM_RESTRICT_MIN | CM_RESTRICT_MAX)
#define CM_SORT_PENDING        0x8000
#define CM_TOPLEVEL            0x100000
/* The order record matches the chain and the items' texts; a find has
 * walked the chain since it last changed. */
#define CM_ORDER_CURRENT       0x200000
#define CM_ORDER_WANTED        0x400000
/* The window was moved or resized: its sizes are due again, the rows of
 * the items are not. */
#define CM_RESIZE_PENDING      0x800000
/* The visible pair is up to date (an unmapped menu keeps its view marked
 * changed until it is drawn). */
#define CM_VISIBLE_CURRENT     0x40000000
/* The items being deleted are out of the tags already. */
#define CM_UNTAGGED            0x80000
#define CM_VIEW_CHANGED        (CM_XVIEW_CHANGED | CM_YVIEW_CHANGED)

/* Sort flags and types. */
#define CM_SORT_AUTO           0x1000
#define CM_SORT_BYVALUE        0x2000
#define CM_SORT_DECREASING     0x4000
#define CM_SORTED              0x20000
enum { CM_SORT_DICTIONARY, CM_SORT_ASCII, CM_SORT_INTEGER, CM_SORT_REAL,
       CM_SORT_COMMAND };

/* Item flags. */
#define ITEM_DELETED           0x1      /* Unlinked; freed when released. */
#define ITEM_REDRAW            0x4
#define ITEM_GEOMETRY          0x8
#define ITEM_SELECTED          0x10     /* The indicator is on. */
#define ITEM_NORMAL            0x20
#define ITEM_DISABLED          0x40
#define ITEM_HIDDEN            0x80
#define ITEM_STATE_MASK        (ITEM_NORMAL | ITEM_DISABLED | ITEM_HIDDEN)
#define ITEM_BUTTON            0x200
#define ITEM_RADIOBUTTON       0x400
#define ITEM_CHECKBUTTON       0x800
#define ITEM_CASCADE           0x1000
#define ITEM_SEPARATOR         0x2000
#define ITEM_IN_BLOCK          0x4000   /* The record is a block's slot. */
/* The item has been put in a tag: only then do its tags need clearing, a
 * walk over every tag of the menu. */
#define ITEM_TAGGED            0x8000
#define ITEM_TYPE_MASK         (ITEM_BUTTON | ITEM_RADIOBUTTON | \
                                ITEM_CHECKBUTTON | ITEM_CASCADE | \
                                ITEM_SEPARATOR)

/* Post kinds and alignments. */
enum { POST_NONE = KEZ_POST_NONE, POST_POPUP = KEZ_POST_POPUP,
       POST_CASCADE = KEZ_POST_AT, POST_WINDOW = KEZ_POST_WINDOW,
       POST_BOX = KEZ_POST_BOX };
enum { ALIGN_LEFT = KEZ_POST_ALIGN_LEFT, ALIGN_CENTER = KEZ_POST_ALIGN_CENTER,
       ALIGN_RIGHT = KEZ_POST_ALIGN_RIGHT };

/* An image shared by the items that name it. */
using ComboIcon = KezComboIcon;

struct ComboMenuStyle {
    const char *name;           /* Key of the style table. */
    Kez_HashEntry *hashPtr;
    ComboMenu *comboPtr;
    int refCount;
    int borderWidth;
    int relief;
    int activeRelief;
    int reqRadioButtonSize;
    int reqCheckButtonSize;
    Kez_Bg normalBg;
    Kez_Bg activeBg;
    Kez_Bg disabledBg;
    Kez_Font accelFont;
    XColor *accelNormalFg;
    XColor *accelDisabledFg;
    XColor *accelActiveFg;
    Kez_Font textFont;
    XColor *textNormalFg;
    XColor *textDisabledFg;
    XColor *textActiveFg;
    Kez_Picture disabledBox;    /* Check boxes, made at the next draw. */
    Kez_Picture onBox;
    Kez_Picture offBox;
    XColor *radioButtonFillColor;
    XColor *radioButtonColor;
    XColor *checkButtonLineColor;
    XColor *checkButtonFillColor;
    XColor *checkButtonColor;
};

struct ComboMenuItem {
    ComboMenu *comboPtr;
    long index;
    int x, y;
    ComboMenuStyle *stylePtr;
    unsigned int flags;
    Kez_ChainLink *link;
    int underline;
    int indent;
    ComboIcon *image;
    ComboIcon *icon;
    const char *text;           /* Key of the text table, or "". */
    char *accel;
    Tcl_Obj *cmdObjPtr;
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *varNameObjPtr;
    Tcl_Obj *valueObjPtr;
    Tcl_Obj *onValueObjPtr;
    Tcl_Obj *offValueObjPtr;
    Tcl_Obj *menuObjPtr;
    Tcl_Obj *tipObjPtr;
    short textWidth, textHeight;
    short iconWidth, iconHeight;
    short indWidth, indHeight;
    short rightWidth, rightHeight;
    short width, height;
};

/* The items in the order of the chain, with the first byte of each text:
 * a find reads these arrays in turn instead of following the chain and the
 * texts through memory (after a sort they lie anywhere).  Made again by
 * the second find after the chain or a text changed, or, once made, by the
 * renumbering after a sort, an insertion or a deletion. */
struct ComboMenuOrder {
    std::vector<ComboMenuItem *> items;
    std::vector<unsigned char> firsts;
};

struct ComboMenu {
    Tk_Window tkwin;
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command cmdToken;
    Tcl_Obj *cmdObjPtr;
    Tcl_Obj *postCmdObjPtr;
    Tcl_Obj *unpostCmdObjPtr;
    unsigned int flags;
    Tcl_Obj *iconVarObjPtr;
    Tcl_Obj *textVarObjPtr;
    Tcl_Obj *takeFocusObjPtr;
    Tk_Cursor cursor;
    Kez_Limits reqWidth, reqHeight;
    int relief;
    int borderWidth;
    ComboMenuStyle defStyle;
    unsigned int sortFlags;
    int sortType;
    int sortDecreasing;
    Tcl_Obj *sortCmdObjPtr;
    int worldReqWidth, worldReqHeight;  /* Last layout, before the box. */
    int xScrollUnits, yScrollUnits;
    Tcl_Obj *xScrollbarName, *yScrollbarName;
    Tcl_Obj *xScrollCmdObjPtr, *yScrollCmdObjPtr;
    Kez_Tags tags;
    Kez_HashTable textTable;
    Kez_HashTable iconTable;
    Kez_Chain items;
    ComboMenuItem *activePtr;
    ComboMenuItem *postedPtr;
    Tk_Window cascadeMenu;
    ComboMenuItem *selectPtr;
    ComboMenuItem *firstPtr, *lastPtr;
    int xOffset, yOffset;
    int worldWidth, worldHeight;
    Tk_Window xScrollbar, yScrollbar;
    short yScrollbarWidth, xScrollbarHeight;
    short leftIndWidth, rightWidth, textWidth, iconWidth;
    Kez_HashTable styleTable;
    int nextStyleId;
    XColor *checkButtonFillColor;
    XColor *checkButtonOutlineColor;
    XColor *checkButtonColor;
    int checkButtonSize;
    XColor *radioButtonFillColor;
    XColor *radioButtonColor;
    int radioButtonSize;
    int scanAnchorX, scanX, scanAnchorY, scanY;
    short normalWidth, normalHeight;
    Kez_Painter painter;
    GC copyGC;
    /* Post information, filled by the post switches. */
    struct {
        int kind;
        int x1, y1, x2, y2;
        Tk_Window window;
        int width, height; /* Of the box. */
        int align;
    } post;
    int lastBoxWidth;
    /* The default -onvalue and -offvalue, shared by items made without
     * options. */
    Tcl_Obj *onValueObjPtr;
    Tcl_Obj *offValueObjPtr;
    /* Items deleted while an operation over many items holds them. */
    int itemHolds;
    std::vector<ComboMenuItem *> *deadItems;
    ComboMenuOrder *order;      /* Made by the second find. */
    /* The buffer of the last redraw of a mapped drop-down, or None. */
    Pixmap buffer;
    int bufferWidth, bufferHeight;
    KezComboBlockList blocks;   /* Where a long listadd puts its items. */
};

#endif /* KEZ_COMBO_MENU_H */
