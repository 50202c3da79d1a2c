/*
 * Copies plain loop values into the base part of a fresh control state.
 */
#include "ControlRecords.h"

LoopControlState makeDefaultLoopSettings(const LoopControlValues& values)
{
    LoopControlState state;
    static_cast<LoopControlValues&>(state) = values;
    return state;
}
