#pragma once
// Shared by the page tests: runs one page alone in a sheet, lets a script act
// on its controls and presses OK.

#include "configui/PageControls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/PropertySheet.h"

#include <functional>

class QWidget;

// Shows `page` in a sheet of its own, calls `script` with the page's
// controls, then presses OK. kIdOk when the page let itself be closed; when
// it refused (a failed check), the sheet is cancelled and kIdCancel returned.
int RunPage(platform::ui::PropertyPage& page, const std::function<void(QWidget&)>& script);
