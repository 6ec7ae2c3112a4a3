#pragma once
// A static text with its own text and background colours, font, frame,
// blinking text or background and a clickable link. Every setter returns the
// label so calls can be chained; the font and colour setters repaint at once.
//
// Blinking runs on one 500 ms timer: text blinking shows the text and an
// empty text in turn and gives the text back when stopped; background blinking
// shows the background colour and the button-face colour in turn and, when
// stopped, stays in background mode with the colour it showed last.
//
// A click opens the link target (through the desktop's URL handler) only
// after SetHyperlink switched the link on with a target that is not empty.
//
// Threads: the GUI thread only.

#include <QBasicTimer>
#include <QColor>
#include <QLabel>

#include <functional>
#include <string>

class CLabel : public QLabel {
public:
    enum class BlinkMode { None = 0, Text = 1, Background = 2 };

    // Opens a link target; the default hands it to QDesktopServices.
    using LinkOpener = std::function<void(const std::string&)>;

    explicit CLabel(QWidget* parent = nullptr);

    CLabel& SetText(const std::string& text);
    CLabel& SetTextColor(const QColor& color);
    CLabel& SetFontBold(bool bold);
    CLabel& SetFontItalic(bool italic);
    CLabel& SetFontUnderline(bool underline);
    // Character height in pixels.
    CLabel& SetFontSize(int size);
    CLabel& SetFontName(const std::string& face);
    // Takes effect at the next repaint.
    CLabel& SetBkColor(const QColor& color);
    CLabel& SetSunken(bool sunken);
    CLabel& SetBorder(bool border);
    CLabel& BlinkText(bool blink);
    CLabel& BlinkBackground(bool blink);
    CLabel& SetHyperlink(bool link, const std::string& target);
    CLabel& SetLinkCursor(const QCursor& cursor);
    CLabel& SetLinkOpener(LinkOpener opener);

    BlinkMode GetBlinkMode() const { return m_BlinkMode; }
    bool IsBlinking() const { return m_Timer.isActive(); }
    // The colour the background shows now.
    QColor CurrentBackground() const;

    // One step of the blink timer (tests step it without waiting).
    void OnTimer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Redraw();
    void UpdateFrame();

    QColor m_Background;
    QColor m_ButtonFace;
    std::string m_SavedText;
    bool m_bBlinkState = false;
    BlinkMode m_BlinkMode = BlinkMode::None;
    QBasicTimer m_Timer;
    bool m_bLink = false;
    std::string m_LinkTarget;
    bool m_bSunken = false;
    bool m_bBorder = false;
    LinkOpener m_Opener;
};
