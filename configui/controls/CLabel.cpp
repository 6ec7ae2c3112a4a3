/*
 * Implements CLabel, a QLabel with chainable setters for colour, font, frame, blinking and a
 * clickable link. Painting fills the background with CurrentBackground before QLabel draws the
 * text. One basic timer drives both blink modes, so starting either blink stops the other. A left
 * click on a link passes its target to the opener, which by default opens it through
 * QDesktopServices.
 */
#include "configui/controls/CLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QUrl>

namespace {

constexpr int kBlinkMillis = 500;
constexpr int kBoldWeight = 700;
constexpr int kNormalWeight = 400;

void OpenWithDesktop(const std::string& target)
{
    QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(target)));
}

} // namespace

// Both colours start as the palette's button colour, so background blinking shows no change until
// SetBkColor sets another.
CLabel::CLabel(QWidget* parent)
    : QLabel(parent), m_Background(palette().color(QPalette::Button)), m_ButtonFace(palette().color(QPalette::Button)),
      m_Opener(OpenWithDesktop)
{
}

CLabel& CLabel::SetText(const std::string& text)
{
    setText(QString::fromStdString(text));
    return *this;
}

CLabel& CLabel::SetTextColor(const QColor& color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    setPalette(colours);
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontBold(bool bold)
{
    QFont shown = font();
    shown.setWeight(static_cast<QFont::Weight>(bold ? kBoldWeight : kNormalWeight));
    setFont(shown);
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontItalic(bool italic)
{
    QFont shown = font();
    shown.setItalic(italic);
    setFont(shown);
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontUnderline(bool underline)
{
    QFont shown = font();
    shown.setUnderline(underline);
    setFont(shown);
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontSize(int size)
{
    QFont shown = font();
    // A size of zero or less keeps the current size.
    if (size > 0)
        shown.setPixelSize(size);
    setFont(shown);
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontName(const std::string& face)
{
    QFont shown = font();
    shown.setFamily(QString::fromStdString(face));
    setFont(shown);
    Redraw();
    return *this;
}

CLabel& CLabel::SetBkColor(const QColor& color)
{
    // Does not repaint; the new colour shows at the next paint.
    m_Background = color;
    return *this;
}

CLabel& CLabel::SetSunken(bool sunken)
{
    m_bSunken = sunken;
    UpdateFrame();
    return *this;
}

CLabel& CLabel::SetBorder(bool border)
{
    m_bBorder = border;
    UpdateFrame();
    return *this;
}

CLabel& CLabel::BlinkText(bool blink)
{
    // A running timer is stopped, and the text reset to m_SavedText, before any new blinking
    // starts.
    if (m_Timer.isActive()) {
        setText(QString::fromStdString(m_SavedText));
        m_Timer.stop();
    }
    if (blink) {
        // Saves the text so blinking can restore it; the first tick blanks it.
        m_SavedText = text().toStdString();
        m_bBlinkState = false;
        m_Timer.start(kBlinkMillis, this);
        m_BlinkMode = BlinkMode::Text;
    }
    return *this;
}

CLabel& CLabel::BlinkBackground(bool blink)
{
    if (m_Timer.isActive())
        m_Timer.stop();
    if (blink) {
        m_bBlinkState = false;
        m_Timer.start(kBlinkMillis, this);
        m_BlinkMode = BlinkMode::Background;
    }
    return *this;
}

CLabel& CLabel::SetHyperlink(bool link, const std::string& target)
{
    m_bLink = link;
    m_LinkTarget = target;
    return *this;
}

CLabel& CLabel::SetLinkCursor(const QCursor& cursor)
{
    setCursor(cursor);
    return *this;
}

CLabel& CLabel::SetLinkOpener(LinkOpener opener)
{
    m_Opener = std::move(opener);
    return *this;
}

QColor CLabel::CurrentBackground() const
{
    // While the background blinks, the button face shows in the off half of each cycle, which
    // includes the first 500 ms; otherwise m_Background shows.
    return m_BlinkMode == BlinkMode::Background && !m_bBlinkState ? m_ButtonFace : m_Background;
}

void CLabel::OnTimer()
{
    const bool wasOn = m_bBlinkState;
    m_bBlinkState = !m_bBlinkState;
    // Text mode: a tick that turns the state on blanks the text, and one that turns it off
    // restores the saved text.
    if (m_BlinkMode == BlinkMode::Text)
        setText(wasOn ? QString::fromStdString(m_SavedText) : QString());
    else if (m_BlinkMode == BlinkMode::Background)
        Redraw();
}

void CLabel::paintEvent(QPaintEvent* event)
{
    {
        // Scoped so this painter ends before QLabel::paintEvent opens its own on the widget.
        QPainter painter(this);
        painter.fillRect(rect(), CurrentBackground());
    }
    QLabel::paintEvent(event);
}

void CLabel::timerEvent(QTimerEvent* event)
{
    // Only this label's blink timer is handled here; other timer events go to QLabel.
    if (event->timerId() == m_Timer.timerId()) {
        OnTimer();
        return;
    }
    QLabel::timerEvent(event);
}

void CLabel::mousePressEvent(QMouseEvent* event)
{
    // Opens only with the link on, a non-empty target and an opener set; the press still reaches
    // QLabel.
    if (event->button() == Qt::LeftButton && m_bLink && !m_LinkTarget.empty() && m_Opener)
        m_Opener(m_LinkTarget);
    QLabel::mousePressEvent(event);
}

void CLabel::Redraw()
{
    // repaint draws at once rather than queuing a paint like update.
    repaint();
}

void CLabel::UpdateFrame()
{
    // A border decides the shape: border and sunken give a sunken Box, sunken alone a sunken
    // Panel, neither no frame.
    setFrameShape(m_bBorder ? QFrame::Box : (m_bSunken ? QFrame::Panel : QFrame::NoFrame));
    setFrameShadow(m_bSunken ? QFrame::Sunken : QFrame::Plain);
}
