#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "session/DefineConst.h"

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Whatever a test leaves in the per-user folders goes to Qt's test folders, never to the
  // user's own settings.
  QStandardPaths::setTestModeEnabled(true);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setApplicationName(QString::fromLatin1(flashweld::kApplicationTitle));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
