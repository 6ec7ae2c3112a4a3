#pragma once
// Putting a message aside into a folder of the working folder ("badmail",
// "toolarge"): a copy named as the message file with ".eml" in place of
// ".msg". An existing copy is never overwritten, and the service never
// removes these copies.
//
// The message file itself may be deleted only once its copy is safe: the copy
// is compared byte for byte with the message file and flushed to disk, and
// only then reported as done.

#include <string>

class cMessage;

// The name of the message's copy: its file name with ".msg" replaced by ".eml".
std::string SetAsideName(const cMessage& message);

// Creates `folder` when missing, copies the message file into it (the file
// as it lies on disk now, also one still being received) and checks the copy.
// True when `folder`/SetAsideName holds exactly the bytes of the message file
// and is on disk; false when anything failed (a copy that differs, for
// instance an older file of the same name, counts as failed), with the reason
// in `failure` when given.
bool SetAsideVerified(const cMessage& message, const std::string& folder, std::string* failure = nullptr);
