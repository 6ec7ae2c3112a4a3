/*
 * A file error's reason is logged whole once; later errors of that reason give only What().
 */
#include "ZelmorSrv/cycle/FileFailureReasons.h"

std::string FileFailureReasons::Text(const ktException& e)
{
    const auto* fileError = dynamic_cast<const ktFileError*>(&e);
    if (fileError == nullptr || m_Logged.insert(fileError->Reason()).second)
        return e.GetText();
    return fileError->What();
}
