#pragma once
// The configuration of the service on this machine, exchanged through the
// settings store rather than the network.
//
// Load: reads the settings without changing the store (a pending reload
// request stays, opening the sheet and Cancel write nothing). Save: writes
// what the edit changed against what the load gave (`loaded`), so a change
// that another program stored while the sheet was open stays, and sets
// General\Updated in the same transaction, so the service reloads the whole
// save and never half of it. `overwritten` names the values that both
// changed (the edit's value is stored). A failure leaves the store unchanged
// and says what failed.
//
// Threads: the GUI thread, which owns the settings.

#include "config/Zelmor_Configuration.h"

platform::RegistryStatus LoadLocalConfiguration(Zelmor_Configuration& settings);
platform::RegistryStatus SaveLocalConfiguration(Zelmor_Configuration& settings, const Zelmor_Configuration& loaded,
                                                std::vector<std::string>& overwritten);
