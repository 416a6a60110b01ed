#pragma once

#include <QLabel>
#include <cstdint>
#include <optional>

// A colour as the system stores it: red in the low byte, then green, then blue.
using COLORREF = std::uint32_t;

QColor ColorFromColorRef(COLORREF colour);

// The parts of a font description that the label changes; everything else stays at its
// default, so the platform's font matching picks the face.
struct LabelLogFont {
    int lfHeight = 0;  // < 0: character height in pixels; > 0: cell height; 0: default
    int lfWidth = 0;   // average character width; 0: matched to the height
    int lfWeight = 0;  // 100 … 900; 0: normal
};

// The face the font mapper picks for a description that names none.
inline constexpr const char* kMappedFace = "Arial";

// Builds the font a LOGFONT-like description asks for, in the mapper's face.
QFont FontFromLogFont(const LabelLogFont& logFont);

// A centred text line drawn in its own font and colour on the button-face background.
// The background is read from the palette at every paint, so it follows a change of the
// system colours.
class CTbStatic : public QLabel {
  public:
    explicit CTbStatic(QWidget* parent = nullptr);

    // Replaces the label's own font (height, width and weight only) and redraws at once.
    void SetLabelFont(int height, int width, int weight);
    // Sets the text colour and redraws at once.
    void SetLabelColor(COLORREF colour);

    COLORREF TextColor() const { return m_crText; }
    const LabelLogFont& LogFont() const { return m_logFont; }
    // The own font, when one has been built; otherwise the assigned widget font draws.
    const std::optional<QFont>& LabelFont() const { return m_font; }
    // The font the text is drawn with now.
    QFont DrawingFont() const;
    // The background colour the label paints now.
    QColor BackgroundColor() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void RedrawNow();

    COLORREF m_crText = 0;
    LabelLogFont m_logFont;
    std::optional<QFont> m_font;
};
