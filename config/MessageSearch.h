#pragma once
// Searches of a stored message file for the rules and the word lists. The
// message store gives them as cMessage::BodyContains and
// cMessage::HeaderContains; a build of the store without them cannot decide a
// test on the file's content and says so (ktException) instead of answering
// wrongly.

#include "common/ktException.h"

#include <string>

template <class Message> bool MessageBodyContains(Message& mail, const std::string& lowerPhrase)
{
    if constexpr (requires { mail.BodyContains(lowerPhrase); })
        return mail.BodyContains(lowerPhrase);
    else
        throw ktException("searching the text of message file " + mail.GetFileName() + " is not available");
}

template <class Message> bool MessageHeaderContains(Message& mail, const std::string& lowerPhrase)
{
    if constexpr (requires { mail.HeaderContains(lowerPhrase); })
        return mail.HeaderContains(lowerPhrase);
    else
        throw ktException("searching the header of message file " + mail.GetFileName() + " is not available");
}
