/*
 * Shows one picture stretched over a frameless window of fixed size, until a click on it or Escape
 * closes it. ShowLogoPreview loads the picture first, then builds the window, fills it, places its
 * labels through SetFraming and shows it. It returns while the window is still open; from there
 * the window lives on its own and is deleted by its closing.
 */
#include "gui/ShowPicture.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "gui/QtPictures.h"
#include "logo/Bitmap.h"
#include "logo/JpegImage.h"

namespace flashweld {

namespace {

constexpr int kWidth = 728;
constexpr int kHeight = 584;

}  // namespace

TFormShowJpg::TFormShowJpg(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("FormShowJpg"));
  // The window is made with new and nobody keeps it, so closing must free it; a pointer to it is
  // not to be used after close().
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(kWidth, kHeight);
  setWindowOpacity(1.0);  // blended, fully opaque
  // It has no other control: the window itself takes the keys.
  setFocusPolicy(Qt::StrongFocus);

  P_Main = new BevelPanel(BevelPanel::Bevel::Raised, BevelPanel::Bevel::Lowered, this);
  P_Main->setObjectName(QStringLiteral("P_Main"));
  P_Main->setGeometry(0, 0, kWidth, kHeight);
  const int bevel = P_Main->BevelWidth();
  I_Main = new ClickableImage(P_Main);
  I_Main->setObjectName(QStringLiteral("I_Main"));
  I_Main->setGeometry(bevel, bevel, kWidth - 2 * bevel, kHeight - 2 * bevel);
  I_Main->setScaledContents(true);

  L_Info = new QLabel(QStringLiteral("press mouse continue..."), P_Main);
  L_Info->setObjectName(QStringLiteral("L_Info"));
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(19);
  font.setBold(true);
  L_Info->setFont(font);
  QPalette palette = L_Info->palette();
  palette.setColor(QPalette::WindowText, Qt::red);
  L_Info->setPalette(palette);
  // The label lies over the picture and would otherwise take the click that closes the window.
  L_Info->setAttribute(Qt::WA_TransparentForMouseEvents);
  L_Info->adjustSize();
  L_Info->move(8, kHeight - 8 - L_Info->height());
  L_Info->raise();

  L_Stored = new QLabel(P_Main);
  L_Stored->setObjectName(QStringLiteral("L_Stored"));
  QFont stored_font(QStringLiteral("Arial"));
  stored_font.setPixelSize(15);
  stored_font.setBold(true);
  L_Stored->setFont(stored_font);
  L_Stored->setPalette(palette);
  L_Stored->setAttribute(Qt::WA_TransparentForMouseEvents);
  L_Stored->hide();

  connect(I_Main, &ClickableImage::clicked, this, &TFormShowJpg::I_MainClick);
}

void TFormShowJpg::I_MainClick() {
  close();
}

void TFormShowJpg::SetFraming(const std::string& framing) {
  L_Stored->setText(QString::fromLatin1(framing.c_str()));
  L_Stored->setVisible(!framing.empty());
  L_Stored->adjustSize();
  const int under = framing.empty() ? 0 : L_Stored->height() + 2;
  L_Info->move(8, kHeight - 8 - L_Info->height() - under);
  L_Stored->move(8, kHeight - 8 - L_Stored->height());
  L_Stored->raise();
}

void TFormShowJpg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ShowLogoPreview(const std::string& caption, const std::string& path, bool is_jpeg,
                     QWidget* owner, const std::string& framing) {
  // Stretched to the window anyway: more pixels than the window has are not decoded.
  const PictureRegion region{.min_width = kWidth, .min_height = kHeight};
  const Bitmap picture = is_jpeg ? LoadJpeg(path, region) : Bitmap::Load(path, region);
  auto* window = new TFormShowJpg(owner);
  window->setWindowTitle(QString::fromLatin1(caption.c_str()));
  // Centred in the area the desktop leaves free: 1920 x 1040 at the origin puts the corner at
  // (596, 228). Without a primary screen the window is not moved.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    window->move(screen->availableGeometry().center() - window->rect().center());
  }
  window->I_Main->setPixmap(QPixmap::fromImage(ToQImage(picture)));
  window->I_Main->setAccessibleName(window->windowTitle());
  window->SetFraming(framing);
  window->show();
  // Escape reaches it at once.
  window->activateWindow();
  window->setFocus(Qt::ActiveWindowFocusReason);
  // Paints at once instead of waiting for the event loop, which runs again only after the caller
  // is done.
  window->repaint();
  return true;
}

}  // namespace flashweld
