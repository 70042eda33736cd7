#pragma once

#include <QLabel>
#include <QWidget>
#include <string>

#include "gui/Widgets.h"

namespace flashweld {

// The logo preview: a borderless window showing the chosen picture stretched to it; a click on
// the picture, or Escape, closes it.
class TFormShowJpg : public QWidget {
  Q_OBJECT
 public:
  explicit TFormShowJpg(QWidget* parent = nullptr);

  BevelPanel* P_Main;
  ClickableImage* I_Main;
  QLabel* L_Info;
  // How the picture is stored in its logo's frame, under L_Info; shown only when it is not
  // stored as the stretched picture suggests.
  QLabel* L_Stored;

  // Shows the framing sentence under L_Info, which moves up to make room; empty: none.
  void SetFraming(const std::string& framing);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void I_MainClick();
};

// Shows the picture file in a new preview window captioned caption; the JPEG is decoded before
// any window exists. The window belongs to owner, which closes it when it closes itself.
// Raises PictureError or IoError when the file cannot be read or decoded.
// framing, when not empty, says how the picture is stored in its frame.
bool ShowLogoPreview(const std::string& caption, const std::string& path, bool is_jpeg,
                     QWidget* owner = nullptr, const std::string& framing = {});

}  // namespace flashweld
