#pragma once
// The dialog that asks for one line of text (template 124, "Add"): the word
// list's Add button opens it. OK takes the text as typed, an empty one too.
//
// Threads: the GUI thread only.

#include "platform/ui/Dialog.h"

#include <string>

class Dia_UniversalAdd : public platform::ui::Dialog {
public:
    explicit Dia_UniversalAdd(QWidget* parent = nullptr) : Dialog(parent) {}

    std::string m_strText;

protected:
    void CreateControls(QDialog& window) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;
};
