/*
 * Rebuilds both texts only when the second asked for differs from the one cached. Forget empties
 * that second, so the next For rebuilds.
 */
#include "common/LocalTimeTexts.h"

#include "common/ktFormat.h"
#include "common/ktUtil.h"

const LocalTimeTexts::Texts& LocalTimeTexts::For(std::time_t when)
{
    if (m_Second != when) {
        m_Texts.stamp = LocalDateTimeText(when);
        m_Texts.date = GetDateStamp(when);
        m_Second = when;
    }
    return m_Texts;
}

void LocalTimeTexts::Forget()
{
    m_Second.reset();
}
