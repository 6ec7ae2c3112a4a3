/*
 * Binds dialog members to controls and moves values between them. Each typed binder hands Field
 * three closures that share one heap value: load writes the member into the control, check parses
 * the control into the shared value or returns a message, and store copies that value into the
 * member. Run either loads every binding, or checks every binding before storing any, so a refusal
 * leaves all members as they were. ParseWholeNumber and RangeMessage serve the number checks.
 */
#include "platform/ui/DataExchange.h"

#include "platform/ui/MessageBox.h"
#include "platform/ui/RadioGroup.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <charconv>
#include <limits>
#include <memory>

namespace platform::ui {
namespace {

bool IsBlank(char c)
{
    // Only spaces and tabs are trimmed, so a line break or other whitespace around the digits
    // makes the text fail to parse.
    return c == ' ' || c == '\t';
}

std::string NumberMessage()
{
    return "Please enter a whole number.";
}

} // namespace

std::string RangeMessage(int minimum, int maximum)
{
    constexpr int kLowest = std::numeric_limits<int>::min();
    constexpr int kHighest = std::numeric_limits<int>::max();
    // RangeMessage(0, INT_MAX) gives "of 0 or more", and RangeMessage(1, 100) gives "from 1 to
    // 100".
    if (minimum == kLowest && maximum == kHighest)
        return NumberMessage();
    if (maximum == kHighest)
        return "Please enter a whole number of " + std::to_string(minimum) + " or more.";
    if (minimum == kLowest)
        return "Please enter a whole number of " + std::to_string(maximum) + " or less.";
    return "Please enter a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum) + ".";
}

std::optional<int> ParseWholeNumber(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    if (begin < end && text[begin] == '+')
        ++begin; // from_chars takes "-" but not "+"
    // Covers an empty text, a text of blanks only, and a lone "+".
    if (begin == end)
        return std::nullopt;
    int value = 0;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    const auto [stop, error] = std::from_chars(first, last, value);
    // A value beyond int, such as "2147483648", gives result_out_of_range. The stop test refuses
    // trailing text such as "12a" or "1 2".
    if (error != std::errc() || stop != last)
        return std::nullopt;
    return value;
}

void DataExchange::Text(QLineEdit& edit, std::string& value, int maxLength)
{
    // The check closure fills this value and the store closure reads it, so both closures hold the
    // shared pointer.
    auto read = std::make_shared<std::string>();
    Field(
        edit,
        [&edit, &value, maxLength] {
            // A maxLength of 0 or less leaves the edit's own limit in place.
            if (maxLength > 0)
                edit.setMaxLength(maxLength);
            edit.setText(QString::fromStdString(value));
        },
        [&edit, read]() -> std::optional<std::string> {
            *read = edit.text().toStdString();
            // Any text passes; the check only captures it.
            return std::nullopt;
        },
        [&value, read] { value = *read; });
}

void DataExchange::Number(QLineEdit& edit, int& value)
{
    auto read = std::make_shared<int>(0);
    Field(
        edit, [&edit, &value] { edit.setText(QString::number(value)); },
        [&edit, read]() -> std::optional<std::string> {
            const std::optional<int> number = ParseWholeNumber(edit.text().toStdString());
            if (!number)
                return NumberMessage();
            *read = *number;
            return std::nullopt;
        },
        [&value, read] { value = *read; });
}

void DataExchange::Number(QLineEdit& edit, int& value, int minimum, int maximum)
{
    auto read = std::make_shared<int>(0);
    Field(
        edit, [&edit, &value] { edit.setText(QString::number(value)); },
        [&edit, read, minimum, maximum]() -> std::optional<std::string> {
            const std::optional<int> number = ParseWholeNumber(edit.text().toStdString());
            // When minimum is greater than maximum, every number is refused.
            if (!number || *number < minimum || *number > maximum)
                return RangeMessage(minimum, maximum);
            *read = *number;
            return std::nullopt;
        },
        [&value, read] { value = *read; });
}

void DataExchange::Check(QAbstractButton& box, int& value)
{
    auto read = std::make_shared<int>(0);
    // Any nonzero member checks the box, and saving writes back 1, so a member of 5 becomes 1.
    Field(
        box, [&box, &value] { box.setChecked(value != 0); },
        [&box, read]() -> std::optional<std::string> {
            *read = box.isChecked() ? 1 : 0;
            return std::nullopt;
        },
        [&value, read] { value = *read; });
}

void DataExchange::Radio(RadioGroup& group, int& index)
{
    // The first button is the binding's control: the binding runs while that button exists.
    QWidget* first = group.Button(0);
    if (!first)
        return; // a group without buttons binds nothing
    // -1 is what group.Selected() is expected to give when no button is checked.
    auto read = std::make_shared<int>(-1);
    Field(
        *first, [&group, &index] { group.Select(index); },
        [&group, read]() -> std::optional<std::string> {
            *read = group.Selected();
            return std::nullopt;
        },
        [&index, read] { index = *read; });
}

void DataExchange::Field(QWidget& control, std::function<void()> load, FieldCheck check, std::function<void()> store)
{
    // The control is held by a QPointer, so if it is destroyed before Run, its binding is skipped
    // in both directions.
    m_Bindings.push_back(Binding{&control, std::move(load), std::move(check), std::move(store)});
}

bool DataExchange::Run(QWidget* owner)
{
    // Reset so that FailedControl reports only this run.
    m_Failed = nullptr;
    if (!IsSaving()) {
        for (const Binding& binding : m_Bindings)
            if (binding.control)
                binding.load();
        return true;
    }
    for (const Binding& binding : m_Bindings) {
        if (!binding.control)
            continue;
        // Checking stops at the first refusal, and later bindings are not checked.
        if (std::optional<std::string> refusal = binding.check()) {
            m_Failed = binding.control;
            const std::string caption = owner ? owner->window()->windowTitle().toStdString() : std::string();
            ShowMessageBox(owner, *refusal, caption, MessageIcon::Warning);
            // Tested again after the message box, since the QPointer becomes null if the control
            // was destroyed meanwhile.
            if (m_Failed) {
                m_Failed->setFocus(Qt::OtherFocusReason);
                // Selecting the whole entry lets the next typing replace the refused text.
                if (auto* edit = qobject_cast<QLineEdit*>(m_Failed.data()))
                    edit->selectAll();
            }
            return false;
        }
    }
    // Reached only after every check passed; each store copies the value its own check read.
    for (const Binding& binding : m_Bindings)
        if (binding.control)
            binding.store();
    return true;
}

} // namespace platform::ui
