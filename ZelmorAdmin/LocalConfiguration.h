#pragma once
// The configuration of the service on this machine, exchanged through the
// settings store rather than the network.
//
// Load: reads the settings without changing the store (a pending reload
// request stays, opening the sheet and Cancel write nothing). Save: writes
// the settings and sets General\Updated in one transaction, so the service
// reloads the whole save and never half of it. A failure leaves the store
// unchanged and says what failed.
//
// Threads: the GUI thread, which owns the settings.

#include "config/Zelmor_Configuration.h"

platform::RegistryStatus LoadLocalConfiguration(Zelmor_Configuration& settings);
platform::RegistryStatus SaveLocalConfiguration(Zelmor_Configuration& settings);
