/*
 * Holds the two skins as tables of colour strings and style sheet resource paths, and builds a
 * QPalette or a style sheet text from them on demand. ApplySkin is the only call with side
 * effects: it sets Fusion once, then the skin's palette and style sheet on the whole application,
 * and records the index that CurrentSkin returns. Every lookup checks the index with Valid first.
 */
#include "Skins.h"

#include <QApplication>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>

#include <array>

// The style sheets are resources of this library; a static library's
// resources must be registered by hand.
static void InitSkinResources() { Q_INIT_RESOURCE(skins); }

namespace {

// The colours of one skin's palette, by role; disabled text in its own colour.
struct TSkinColours {
  const char* Window;
  const char* WindowText;
  const char* Base;
  const char* AlternateBase;
  const char* Text;
  const char* Button;
  const char* ButtonText;
  const char* Light;
  const char* Midlight;
  const char* Mid;
  const char* Dark;
  const char* Shadow;
  const char* Highlight;
  const char* HighlightedText;
  const char* Link;
  const char* ToolTipBase;
  const char* ToolTipText;
  const char* PlaceholderText;
  const char* DisabledText;
};

struct TSkin {
  const char* Name;
  const char* StyleSheet;  // a resource of the program
  TSkinColours Colours;
};

// The colour strings follow TSkinColours' field order; adding or reordering a field there shifts
// every colour here.
const std::array<TSkin, 2> Skins{{
    {"Office2010_Black", ":/skins/Office2010_Black.qss",
     {"#3a3a3a", "#ececec", "#262626", "#2e2e2e", "#ececec", "#464646", "#ececec", "#5c5c5c", "#4c4c4c", "#303030",
      "#202020", "#0e0e0e", "#c9781c", "#ffffff", "#f2a546", "#262626", "#ececec", "#8c8c8c", "#7c7c7c"}},
    {"iOS4", ":/skins/iOS4.qss",
     {"#dde2e9", "#1c2836", "#ffffff", "#eef2f7", "#111820", "#f3f5f8", "#1c2836", "#ffffff", "#eef1f5", "#aeb7c2",
      "#8b96a3", "#4a5563", "#2f7de1", "#ffffff", "#1f6fd6", "#fffbe6", "#111820", "#8a939d", "#98a1ab"}},
}};

// Stays -1 until an ApplySkin call succeeds.
int FCurrentSkin = -1;
// Keeps Fusion from being created and set again on every skin change.
bool FFusionSet = false;

bool Valid(int AIndex) { return AIndex >= 0 && AIndex < static_cast<int>(Skins.size()); }

}  // namespace

int SkinCount() { return static_cast<int>(Skins.size()); }

QString SkinName(int AIndex) { return Valid(AIndex) ? QString::fromLatin1(Skins[AIndex].Name) : QString(); }

QString SkinStyleSheet(int AIndex) {
  if (!Valid(AIndex)) return {};
  // The resources are registered before each read, since QFile can open a ":/" path only once they
  // are; a resource that cannot be opened gives an empty text.
  InitSkinResources();
  QFile file(QString::fromLatin1(Skins[AIndex].StyleSheet));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QPalette SkinPalette(int AIndex) {
  if (!Valid(AIndex)) return {};
  const TSkinColours& c = Skins[AIndex].Colours;
  QPalette palette;
  // BrightText is white in both skins and LinkVisited reuses Link, so the 20 roles take 18 of the
  // table's colours; DisabledText is set separately below.
  const std::pair<QPalette::ColorRole, const char*> roles[] = {
      {QPalette::Window, c.Window},
      {QPalette::WindowText, c.WindowText},
      {QPalette::Base, c.Base},
      {QPalette::AlternateBase, c.AlternateBase},
      {QPalette::Text, c.Text},
      {QPalette::Button, c.Button},
      {QPalette::ButtonText, c.ButtonText},
      {QPalette::BrightText, "#ffffff"},
      {QPalette::Light, c.Light},
      {QPalette::Midlight, c.Midlight},
      {QPalette::Mid, c.Mid},
      {QPalette::Dark, c.Dark},
      {QPalette::Shadow, c.Shadow},
      {QPalette::Highlight, c.Highlight},
      {QPalette::HighlightedText, c.HighlightedText},
      {QPalette::Link, c.Link},
      {QPalette::LinkVisited, c.Link},
      {QPalette::ToolTipBase, c.ToolTipBase},
      {QPalette::ToolTipText, c.ToolTipText},
      {QPalette::PlaceholderText, c.PlaceholderText},
  };
  // A colour set without a group applies to every group; the lines below then override the
  // disabled group alone.
  for (const auto& [role, colour] : roles) palette.setColor(role, QColor(QLatin1String(colour)));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, QColor(QLatin1String(c.DisabledText)));
  // Disabled selections take the skin's Mid colour, for example #303030 in Office2010_Black.
  palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(QLatin1String(c.Mid)));
  return palette;
}

bool ApplySkin(int AIndex) {
  if (!Valid(AIndex)) return false;
  if (!FFusionSet) {
    // QApplication takes ownership of the style it is given.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    FFusionSet = true;
  }
  QApplication::setPalette(SkinPalette(AIndex));
  // A style sheet that cannot be read is applied as an empty text, which clears the previous
  // skin's sheet while ApplySkin still returns true.
  qApp->setStyleSheet(SkinStyleSheet(AIndex));
  FCurrentSkin = AIndex;
  return true;
}

int CurrentSkin() { return FCurrentSkin; }
