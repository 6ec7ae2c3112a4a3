#pragma once
// The set-up dialog's two service actions, each a dialogue with the service
// manager (platform/service/ServiceManager.h) that ends in a message box:
//
// Install and start: open the manager (failing: "Could not open service
// manager - " and why); create the service, an existing one being kept
// (failing: "Could not create Zelmor service - " and why, then go on); open
// it (failing: "Could not open Zelmor service"); start it: "Zelmor service
// started successfully" (Success), "Zelmor service already running"
// (Warning), or "Could not start Zelmor service" and why (Failure).
//
// Stop and remove: open the manager (as above); open the service (failing:
// "Could not open Zelmor service" followed directly by why); stop it and
// wait ("Zelmor service failed to stop" when it still runs; a service that
// was not running goes on at once); delete it: "Zelmor service removed
// successfully" (Success) or "Could not remove Zelmor service - " and why.
//
// Threads: the GUI thread only.

#include "ZelmorSrv/host/ServiceInstall.h"

class QWidget;

// The service installed from here uses the settings this mode edits
// (ThisServiceFolders).
using SetupFolders = ServiceFolders;

// With folders that are not known, says so ("Could not create Zelmor
// service - " and why) and does nothing else.
void InstallAndStartService(QWidget* owner, const SetupFolders& found);
void StopAndRemoveService(QWidget* owner);
