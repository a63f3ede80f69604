// Takes the addresses that the program opens in place of the browser.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace testing_support {

class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened << url; }
};

}  // namespace testing_support
