#pragma once
// Installing and removing the service from the console (run modes -install
// and -remove), for a machine without a display, where the set-up dialog
// cannot show: the same dialogue with the service manager
// (platform/service/ServiceManager.h) as the dialog's, told on the console.
//
// Install creates the service for this program (writes its unit and reloads
// systemd) and neither enables nor starts it; an existing service is kept as
// it is. Where systemd does not run there is nothing to install: it says so
// and fails. Remove stops the service, waiting for it, and deletes it
// (disables it, and removes its unit when an install from here wrote it;
// a unit that came with the install stays, and it says so), also when it did
// not stop, as the dialog does; where systemd does not run it stops the
// service that runs in the pidfile form, and without one it says that nothing
// is installed and fails.
//
// Progress goes to `out`, failures to `err`. Each returns the exit code: 0
// when it did what was asked, 1 when not.
//
// Threads: any; both block while systemctl or the service works.

#include "platform/paths/Paths.h"
#include "platform/service/ServiceUnit.h"

#include <cstdio>

// The service program beside this one, the program folder, and
// ZELMOR_MACHINE_DIR when that is set: what a service installed from here
// uses. Fails, saying why, when this program cannot read its own path.
using ServiceFolders = platform::Result<platform::ServiceUnitFolders, platform::PathCode>;
ServiceFolders ThisServiceFolders();

int InstallService(const ServiceFolders& folders, std::FILE* out, std::FILE* err);
int RemoveService(std::FILE* out, std::FILE* err);
