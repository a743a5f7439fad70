#pragma once
// The reader's styles: one shared value, built on first use and never
// changed. The reader builds its widgets from it. Sizes are in points;
// colours are taken from the palette a widget is drawn with, so the reader
// follows the appearance without a theme of its own per appearance.
#include <QColor>
#include <QFont>
#include <array>

class QPalette;

namespace ruroz {

class ReaderTheme {
 public:
  struct Heading {
    double size;
    int marginTop;
    int marginBottom;
  };
  struct Margins {
    int top;
    int bottom;
  };

  // Needs the application (fonts come from its font database).
  static const ReaderTheme& shared();

  // Body text: the primary label colour, no background of its own.
  double bodySize = 15;
  // Inline code: monospaced at this multiple of the surrounding size, no
  // background.
  double inlineCodeScale = 0.88;
  // Levels 1 to 6, all semibold; levels 4 to 6 as GitHub sizes them.
  std::array<Heading, 6> headings{
      {{28, 8, 20}, {21, 28, 12}, {17, 24, 10}, {15, 24, 16}, {13, 24, 16}, {12.75, 24, 16}}};
  // Paragraph: extra space between lines as a multiple of the size.
  double paragraphLineSpacing = 0.3;
  Margins paragraph{0, 16};
  // Code block: monospaced at an absolute size, padded, on a rounded fill.
  double codeSize = 12;
  double codeLineSpacing = 0.25;
  int codePadding = 16;
  double codeRadius = 8;
  double codeFillOpacity = 0.035;
  // Code blocks, tables and quotes share these.
  Margins block{4, 20};
  // Table: every border 1 wide, odd rows (counting the header as 0) filled.
  int tableBorderWidth = 1;
  double tableBorderOpacity = 0.10;
  double tableRowFillOpacity = 0.025;
  int tableCellHorizontalPadding = 13;
  int tableCellVerticalPadding = 6;
  // Quote: a bar in the secondary colour beside secondary text.
  int quoteBarWidth = 3;
  double quoteBarRadius = 2;
  double quoteBarOpacity = 0.25;
  int quoteSpacing = 14;
  // Lists and the thematic break, as GitHub draws them.
  int listIndent = 26;
  int listItemSpacing = 4;
  int thematicBreakHeight = 2;
  double thematicBreakOpacity = 0.12;
  Margins thematicBreak{24, 24};

  QFont bodyFont() const { return body_; }
  QFont headingFont(int level) const;
  QFont codeBlockFont() const { return codeBlock_; }
  // The monospaced family inline code takes, and its size within text of
  // `size` points.
  QString monospaceFamily() const { return code_.family(); }
  double inlineCodeSize(double size) const { return size * inlineCodeScale; }

  // The palette's text colour at an opacity.
  static QColor primary(const QPalette& palette, double opacity = 1.0);
  // The secondary label colour at an opacity.
  static QColor secondary(const QPalette& palette, double opacity = 1.0);
  static QColor link(const QPalette& palette);

 private:
  ReaderTheme();

  QFont body_;
  QFont code_;
  QFont codeBlock_;
  std::array<QFont, 6> headingFonts_;
};

}  // namespace ruroz
