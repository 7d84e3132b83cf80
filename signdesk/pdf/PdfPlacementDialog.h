// The placement of a visible PDF signature: DemoWindow shows the working copy
// fitted to its width; a translucent box of the signature's size follows the
// pointer over the page; a click asks for reason, location and an optional JPEG
// (padesParams) and, when confirmed, ends the placement with the clicked page
// and point in PDF user space.
#pragma once

#include "PageView.h"

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The translucent blue box; it never takes the pointer.
class Overlay : public QWidget {
  Q_OBJECT
 public:
  explicit Overlay(QWidget* parent);
  ~Overlay() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The form of padesParams, built in code.
struct Ui_padesParams {
  QLabel *label_2, *label_3, *label_4;
  QLineEdit *reason, *location, *image;
  QPushButton* pushButton;
  QDialogButtonBox* buttonBox;
  void setupUi(QDialog* dialog);
};

class padesParams : public QDialog {
  Q_OBJECT
 public:
  explicit padesParams(QWidget* parent = nullptr);
  ~padesParams() override;
  QString getReason() const;
  QString getImage() const;
  QString getLocation() const;
  Ui_padesParams* form() const { return ui; }

 public slots:
  void on_pushButton_released();
  void okClicked() { done(1); }
  void rejectClicked() { done(0); }

 private:
  Ui_padesParams* ui;
};

class qzXpdfWidget : public PageView {
  Q_OBJECT
 public:
  qzXpdfWidget();
  ~qzXpdfWidget() override;

  int loadFile(const QString& path, const QString& password);
  void closeFile();
  void resizeAnnotation(double zoom);

  // What the confirmed click gave: its point, page and texts. Until a click is
  // confirmed: page 1 and -1, -1, the PDF library's automatic position.
  double x = -1, y = -1;
  QString reason, location, image;
  int page = 1;
  int boxWidthPoints = 200, boxHeightPoints = 80;
  int boxWidthPixels = 0, boxHeightPixels = 0;
  double zoomFactor = 1;
  QPointer<Overlay> overlay;
  QRect boxRect;
  // The pointer's position on the page, rewritten on every move (0, 0 off the pages).
  double pointerX = 0, pointerY = 0;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  // The box on screen for the page: the library's widget, turned with the page.
  QSize boxPixels(int onPage) const;
};

class DemoWindow : public QDialog {
  Q_OBJECT
 public:
  DemoWindow();
  ~DemoWindow() override;
  QSize sizeHint() const override { return QSize(800, 600); }

  // Results, read after exec() returned 1.
  QString image, reason, location;
  double x = -1, y = -1;
  int page = 1;

  qzXpdfWidget* view() const { return pdfView; }
  QLabel* pageLabel() const { return pageNumber; }
  QLabel* messageLabel() const { return message; }

 public slots:
  // Loads the file into the preview; false when it cannot (not a PDF, no pages,
  // a password needed).
  bool open(const QString& path);
  void prevPage();
  void nextPage();
  void find();
  void copy();
  void midPageChange(int pageNumber);
  void okClicked();
  void rejectClicked();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* message;
  qzXpdfWidget* pdfView;
  QLabel* pageNumber;
};
