#pragma once
// The rules of the Exchange page's three reaction combo boxes: which choices
// each box lists and which stored value each choice text stands for. A value
// is stored by the text the box shows, compared exactly with the choice
// texts of its row; a text that is none of them (typed by the user) keeps the
// stored value. The first two rows take the texts of all four reactions,
// though the second lists only three, so the "Reroute" text typed into it
// still stores 3.
//
// The choices are string-table texts with "$EX" replaced (FormatResourceString).

#include "config/SettingsTable.h"

#include <optional>
#include <string>
#include <vector>

// The three rows: React_on_Exchange_Err1, _Err2 and _Err3.
enum class ExchangeReactionRow { UnknownUser, Refused, NoSender };

class ExchangePageRules {
public:
    // The texts the row's box lists, in the order of their values (value 0 first).
    static std::vector<std::string> Choices(ExchangeReactionRow row);
    // The text the box shows for a stored value; nothing for a value the row does not list.
    static std::optional<std::string> TextOf(ExchangeReactionRow row, int value);
    // The value the shown text stores; `stored` when the text matches none of the row's texts.
    static int ValueOf(ExchangeReactionRow row, const std::string& shown, int stored);
};

// The SMTP time-out's range in seconds (its row in the settings table).
inline constexpr int kMinSmtpTimeout = SheetBoundsOf(&Zelmor_Configuration::Timeout).min;
inline constexpr int kMaxSmtpTimeout = SheetBoundsOf(&Zelmor_Configuration::Timeout).max;
