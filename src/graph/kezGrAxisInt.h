// kezGrAxisInt.h --
//
// What the axis units share among themselves and with no one else: tick
// iteration, tick labels, and small helpers of the axis record.

#ifndef KEZ_GR_AXIS_INT_H
#define KEZ_GR_AXIS_INT_H

#include <cstddef>

#include "kezGrAxis.h"

namespace kezaxis {

// Starts the major iteration of SWEEP; false when it has no tick.
bool FirstMajorTick(TickSweep *sweepPtr, double *valuePtr);
bool NextMajorTick(TickSweep *sweepPtr, double *valuePtr);
// Starts the minor series of MINORPTR between the major ticks T and T2.
bool FirstMinorTick(TickSweep *minorPtr, double t, double t2,
                    double *valuePtr);
bool NextMinorTick(TickSweep *minorPtr, double *valuePtr);

// Makes the label of the major tick VALUE (runs -command); never NULL.
TickLabel *MakeLabel(Kez_Axis *axisPtr, double value);
void FreeTickLabels(Kez_Axis *axisPtr);

// Whether the axis sits in a margin on the left or right.
inline bool AxisIsVertical(const Kez_Axis *axisPtr)
{
    return (axisPtr->margin != nullptr) && (axisPtr->margin->side & 1);
}

inline bool AxisIsShown(const Kez_Axis *axisPtr)
{
    return !(axisPtr->flags & (AXIS_HIDDEN | AXIS_DELETE_PENDING));
}

// Window a graph's axis options and text draw on, or NULL once destroyed.
inline Tk_Window GraphWindow(Kez_Axis *axisPtr)
{
    return axisPtr->obj.graphPtr->tkwin;
}

// Keeps a graph and an axis alive across a script that may destroy them.
// Alive() tells afterwards whether both can still be used.
class AxisGuard {
  public:
    explicit AxisGuard(Kez_Axis *axisPtr);
    ~AxisGuard();
    AxisGuard(const AxisGuard &) = delete;
    AxisGuard &operator=(const AxisGuard &) = delete;
    bool Alive() const;

  private:
    Kez_Axis *axisPtr_;
    Kez_Graph *graphPtr_;
};

// Whether FMT is a limits format: literal text with exactly one
// floating-point conversion.
bool IsLimitsFormat(const char *fmt);
// Formats VALUE with a limits format into BUFFER (empty for a format that
// is empty or not a limits format).
void FormatLimit(const char *fmt, double value, char *buffer, size_t size);

// Frees the axis record once no guard holds it (Tcl_EventuallyFree).
void FreeAxisRecord(char *data);

} // namespace kezaxis

#endif // KEZ_GR_AXIS_INT_H
