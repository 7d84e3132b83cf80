#include "InfoCarta.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <cstring>

#include "ToolFrame.h"
#include "ToolSettings.h"
#include "kvcrypto.h"

namespace cardmenu {

TokenFields readTokenFields(const QString& modulePath, unsigned long slot) {
  TokenFields fields;
  const QByteArray module = modulePath.toLatin1();
  // An empty path would make the loader hand back the program itself, whose
  // compiled-in software token would then answer: no module, no token.
  if (module.isEmpty() || module.size() > tools::kMaxModulePath || module.contains('\0')) return fields;
  // One byte more than each field, so a field is always followed by a zero.
  char manufacturer[33], library[33], slotText[65], label[33], model[17], serial[17];
  for (auto* b : {manufacturer, library, label}) std::memset(b, 0, 33);
  std::memset(slotText, 0, sizeof slotText);
  std::memset(model, 0, sizeof model);
  std::memset(serial, 0, sizeof serial);
  if (kvOpenSessionLite(module.constData(), static_cast<int>(slot)) != 0) {
    kvFinalize();  // a failed opening may leave the module loaded and initialised
    return fields;
  }
  kvGetInfoHID(manufacturer, library, slotText, label, model, serial);
  fields.model = QString::fromLatin1(model);
  fields.serial = QString::fromLatin1(serial);
  fields.label = QString::fromLatin1(label);
  fields.manufacturer = QString::fromLatin1(manufacturer);
  kvFinalize();
  return fields;
}

}  // namespace cardmenu

InfoCarta::InfoCarta(QWidget* parent, const QString& settingsPath) : QDialog(parent) {
  resize(404, 227);
  setWindowTitle(QStringLiteral("Informazioni Carta"));
  setWindowIcon(QIcon(QStringLiteral(":/Resources/tq.png")));
  auto* button = new QPushButton(QStringLiteral("OK"), this);
  button->setGeometry(310, 190, 75, 23);
  auto caption = [this](const char* text, int y, int width) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setGeometry(10, y, width, 21);
  };
  caption("Modello:", 20, 61);
  caption("Numero di serie:", 60, 111);
  caption("Etichetta:", 100, 61);
  caption("Produttore:", 140, 91);
  auto value = [this](int y) {
    auto* l = new QLabel(this);
    l->setGeometry(130, y, 261, 31);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setTextFormat(Qt::PlainText);  // token texts are shown as they are
    return l;
  };
  model_ = value(20);
  serial_ = value(60);
  label_ = value(100);
  manufacturer_ = value(140);
  connect(button, &QPushButton::clicked, this, &InfoCarta::ok);

  setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const tools::ToolSettings settings(settingsPath);
  const cardmenu::TokenFields fields = cardmenu::readTokenFields(settings.modulePath(), settings.slot());
  model_->setText(fields.model);
  serial_->setText(fields.serial);
  label_->setText(fields.label);
  manufacturer_->setText(fields.manufacturer);
  QApplication::restoreOverrideCursor();
}

void InfoCarta::ok() { done(1); }
