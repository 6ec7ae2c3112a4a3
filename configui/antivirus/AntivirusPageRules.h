#pragma once
// The enable rule of the Antivirus page: the two signature update choices
// are enabled only while the integrated engine (mode 2) is chosen; the
// actions on infected mail and the operator address stay enabled. Mode 1 (a
// former external scanner) has a hidden button, so a stored 1 shows no mode
// and keeps the update choices disabled.

#include "message/cMessage.h"

inline bool AntivirusUpdateChoiceEnabled(int mode)
{
    return mode == kAntivirusIntegrated;
}
