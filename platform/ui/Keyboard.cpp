#include "platform/ui/Keyboard.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>

#include <set>

namespace platform::ui {

namespace {

bool TakesTabFocus(const QWidget& widget)
{
    return (widget.focusPolicy() & Qt::TabFocus) != 0 && qobject_cast<const QLabel*>(&widget) == nullptr;
}

// The first control of `item` (a control, or a layout searched in order)
// that takes the Tab focus.
QWidget* FirstFocusable(QLayoutItem* item)
{
    if (item == nullptr)
        return nullptr;
    if (QWidget* widget = item->widget())
        return TakesTabFocus(*widget) ? widget : nullptr;
    if (QLayout* layout = item->layout())
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget* found = FirstFocusable(layout->itemAt(i)))
                return found;
    return nullptr;
}

// The layout cell after `label` in `layout`: the next column of its grid
// row, or the next item of a box.
QLayoutItem* CellAfter(QLayout& layout, QLabel& label)
{
    const int index = layout.indexOf(&label);
    if (index < 0)
        return nullptr;
    if (auto* grid = qobject_cast<QGridLayout*>(&layout)) {
        int row = 0;
        int column = 0;
        int rowSpan = 0;
        int columnSpan = 0;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        return grid->itemAtPosition(row, column + columnSpan);
    }
    return layout.itemAt(index + 1);
}

// The control that `label` names: in the layout that holds it, the first
// control of the cell after it.
QWidget* FieldBeside(QWidget& root, QLabel& label)
{
    QList<QLayout*> layouts = root.findChildren<QLayout*>();
    if (root.layout() != nullptr)
        layouts.prepend(root.layout());
    for (QLayout* layout : layouts)
        if (layout->indexOf(&label) >= 0)
            return FirstFocusable(CellAfter(*layout, label));
    return nullptr;
}

// The letter after a single "&" of `text`, lower-cased; none when there is none.
QChar MnemonicOf(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] != QLatin1Char('&'))
            return text[i + 1].toLower();
        ++i; // "&&" shows one "&"
    }
    return {};
}

// Adds the Alt letters that the controls below `scope` use to `taken`.
void AddTakenLetters(const QWidget& scope, std::set<QChar>& taken)
{
    const auto add = [&](const QString& text) {
        if (const QChar letter = MnemonicOf(text); !letter.isNull())
            taken.insert(letter);
    };
    for (const QAbstractButton* button : scope.findChildren<QAbstractButton*>())
        add(button->text());
    for (const QGroupBox* group : scope.findChildren<QGroupBox*>())
        add(group->title());
    for (const QLabel* label : scope.findChildren<QLabel*>())
        if (label->buddy() != nullptr)
            add(label->text());
}

} // namespace

void GiveLabelsMnemonics(QWidget& root, const QWidget* alsoShown)
{
    std::set<QChar> taken;
    AddTakenLetters(root, taken);
    if (alsoShown != nullptr)
        AddTakenLetters(*alsoShown, taken);
    for (QLabel* label : root.findChildren<QLabel*>()) {
        QString text = label->text();
        if (label->buddy() != nullptr || !text.trimmed().endsWith(QLatin1Char(':')) || text.contains(QLatin1Char('&')))
            continue;
        QWidget* field = FieldBeside(root, *label);
        if (field == nullptr)
            continue;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar letter = text[i].toLower();
            if (!letter.isLetterOrNumber() || letter.unicode() > 0x7F || taken.contains(letter))
                continue;
            taken.insert(letter);
            label->setText(text.insert(i, QLatin1Char('&')));
            label->setBuddy(field);
            break;
        }
    }
}

void FocusFirstField(QWidget& root)
{
    QWidget* window = root.window();
    for (QWidget* widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain()) {
        if (root.isAncestorOf(widget) && TakesTabFocus(*widget) && widget->isEnabled() && widget->isVisibleTo(&root)) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void PutEndButtonsLast(QWidget& ok, QWidget& cancel)
{
    QWidget* last = ok.window()->previousInFocusChain();
    if (last == &cancel)
        last = cancel.previousInFocusChain();
    if (last != &ok)
        QWidget::setTabOrder(last, &ok);
    QWidget::setTabOrder(&ok, &cancel);
}

} // namespace platform::ui
