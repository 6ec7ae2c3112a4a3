#pragma once
// Shared by the sheet tests: settings in which every member holds a value
// other than its default, so a member that a copy rule loses or swaps shows.

#include "config/Zelmor_Configuration.h"

// `vestral` and `kelsworth` set the two feature flags.
Zelmor_Configuration FullConfiguration(bool vestral, bool kelsworth);
