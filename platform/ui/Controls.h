#pragma once
// Controls of a dialog template are found by their control id: the object
// name of each control in a layout file is "IDC_" followed by the id,
// optionally followed by "_" and a word that says what it is ("IDC_1011" or
// "IDC_1011_Postmaster"). The buttons that end a dialog are "IDOK" and
// "IDCANCEL".

#include <QString>
#include <QWidget>

namespace platform::ui {

inline constexpr const char* kOkButtonName = "IDOK";
inline constexpr const char* kCancelButtonName = "IDCANCEL";

// True when `objectName` carries the control id `id`.
inline bool HasControlId(const QString& objectName, int id)
{
    const QString name = QStringLiteral("IDC_") + QString::number(id);
    return objectName == name || objectName.startsWith(name + QLatin1Char('_'));
}

// The control with id `id` below `root`, of type T; null when there is none.
template <class T> T* FindControl(const QWidget& root, int id)
{
    const QList<T*> candidates = root.findChildren<T*>();
    for (T* candidate : candidates)
        if (HasControlId(candidate->objectName(), id))
            return candidate;
    return nullptr;
}

} // namespace platform::ui
