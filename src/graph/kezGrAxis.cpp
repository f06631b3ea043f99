/*
 * kezGrAxis.cpp --
 *
 *	Axes of the plotting widgets: records, options, the margin and axis
 *	commands, ranges and ticks, layout, mapping and drawing.  (Entry
 *	points only for now; the behaviour follows.)
 */

#include <cmath>

#include "kezGrAxis.h"

Kez_CustomOption kezXAxisOption = {nullptr, nullptr, nullptr, nullptr};
Kez_CustomOption kezYAxisOption = {nullptr, nullptr, nullptr, nullptr};
Kez_CustomOption kezZAxisOption = {nullptr, nullptr, nullptr, nullptr};
Kez_CustomOption kezAxisOption = {nullptr, nullptr, nullptr, nullptr};
Kez_SwitchCustom kezXAxisSwitch = {nullptr, nullptr, nullptr, nullptr};
Kez_SwitchCustom kezYAxisSwitch = {nullptr, nullptr, nullptr, nullptr};
Kez_CustomOption kezLimitOption = {nullptr, nullptr, nullptr, nullptr};

int Kez_DefaultAxes(Kez_Graph *) { return TCL_OK; }
int Kez_ConfigureAxes(Kez_Graph *) { return TCL_OK; }
void Kez_DestroyAxes(Kez_Graph *) {}
Kez_Axis *Kez_GetFirstAxis(Kez_Chain *chainPtr)
{
    if (chainPtr == nullptr || chainPtr->head == nullptr) {
        return nullptr;
    }
    return static_cast<Kez_Axis *>(chainPtr->head->clientData);
}
void Kez_ReleaseAxis(Kez_Axis *) {}
int Kez_GetAxisFromObj(Tcl_Interp *interp, Kez_Graph *, Tcl_Obj *objPtr,
                       Kez_Axis **axisPtrPtr)
{
    *axisPtrPtr = nullptr;
    if (interp != nullptr) {
        Tcl_AppendResult(interp, "can't find axis \"", Tcl_GetString(objPtr),
                         "\"", (char *)nullptr);
    }
    return TCL_ERROR;
}
int Kez_AxisClassOfMargin(Kez_Graph *, int marginIndex)
{
    return (marginIndex & 1) ? 2 : 1;
}
ClientData Kez_MakeAxisTag(Kez_Graph *, const char *tagName)
{
    return (ClientData)Tk_GetUid(tagName);
}
Kez_Axis *Kez_NearestAxis(Kez_Graph *, int, int) { return nullptr; }
int Kez_AxisOp(Kez_Graph *, Tcl_Interp *, int, int, Tcl_Obj *const *)
{
    return TCL_OK;
}
int Kez_VirtualAxisOp(Kez_Graph *, Tcl_Interp *, int, Tcl_Obj *const *)
{
    return TCL_OK;
}
void Kez_ResetAxes(Kez_Graph *) {}
int Kez_InRange(double, AxisRange *) { return 0; }
void Kez_LayoutGraph(Kez_Graph *) {}
void Kez_GetAxisGeometry(Kez_Graph *, Kez_Axis *) {}
void Kez_MapAxes(Kez_Graph *) {}
double Kez_HMap(Kez_Axis *, double) { return 0.0; }
double Kez_VMap(Kez_Axis *, double) { return 0.0; }
double Kez_InvHMap(Kez_Axis *, double) { return 0.0; }
double Kez_InvVMap(Kez_Axis *, double) { return 0.0; }
Kez_Point2d Kez_Map2D(Kez_Graph *, double, double, Kez_Axis2d *)
{
    return Kez_Point2d{0.0, 0.0};
}
Kez_Point2d Kez_InvMap2D(Kez_Graph *, double, double, Kez_Axis2d *)
{
    return Kez_Point2d{0.0, 0.0};
}
int Kez_AxisIsHorizontal(Kez_Axis *) { return 1; }
void Kez_DrawAxes(Kez_Graph *, Drawable) {}
void Kez_DrawGrids(Kez_Graph *, Drawable) {}
void Kez_DrawAxisLimits(Kez_Graph *, Drawable) {}
void Kez_AxesToPostScript(Kez_Graph *, Kez_Ps) {}
void Kez_GridsToPostScript(Kez_Graph *, Kez_Ps) {}
void Kez_AxisLimitsToPostScript(Kez_Graph *, Kez_Ps) {}
