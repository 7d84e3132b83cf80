// The result tables of a 1,000-signature CAdES envelope (a report laid out as the
// library writes it, 1,000 signer entries with the test PKI's signer):
// showVerifyTab as the program runs it (rows set at once, updates off, columns
// sized once) beside the same rows put in one by one with insertRow under a
// header that resizes to contents while the rows arrive. Offscreen, Release.
// Then each table scrolled through from top to bottom in wheel-sized steps with
// a 1 ms timer running: the largest gap between its ticks is the longest time
// the event loop was held (goal: none over 50 ms).
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>
#include <QTableWidget>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchScratch.h"
#include "Globals.h"
#include "ReportReader.h"
#include "ResultTables.h"
#include "Services.h"
#include "Signdesk.h"
#include "VerificationViews.h"

namespace {

const int kSignatures = 1000;

struct Fixture {
  std::unique_ptr<QApplication> app;
  std::unique_ptr<Signdesk> window;
  QByteArray report;
  bool ready = false;
  int argc = 1;
  char name[16] = "views_bench";
  char* argv[2] = {name, nullptr};

  Fixture() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("TMPDIR", orvobench::scratch().path().c_str(), 1);
    app = std::make_unique<QApplication>(argc, argv);
    window = std::make_unique<Signdesk>();
    window->show();
    QFile pem(QStringLiteral(SD_BENCH_PKI_DIR "/signer.pem"));
    if (!pem.open(QIODevice::ReadOnly)) return;
    const QByteArray certificate = pem.readAll().trimmed();
    // The report of a 1,000-signature CAdES envelope as the library lays it out:
    // one signer entry per signature, with the signer's certificate.
    QByteArray signer =
        "    <signer cadesCompliant=\"true\">\n      <serial>1000</serial>\n      <subject>\n        <C>IT</C>\n"
        "        <O>Orvo Test</O>\n        <CN>ROSSI MARIO</CN>\n        <GIVEN>MARIO</GIVEN>\n        <SUR>ROSSI</SUR>\n"
        "        <SER>TINIT-RSSMRA80A01H501U</SER>\n        <DNQUALIF>20261221001</DNQUALIF>\n      </subject>\n"
        "      <issuer>\n        <C>IT</C>\n        <O>Orvo Test</O>\n        <OU>Certification</OU>\n"
        "        <CN>Orvo Test Qualified CA</CN>\n      </issuer>\n      <qcStatements>\n        <qcCompliance/>\n"
        "        <qcSSCD/>\n      </qcStatements>\n      <certNotBefore>261226235256Z</certNotBefore>\n"
        "      <certNotAfter>361223235256Z</certNotAfter>\n      <certificate>" +
        certificate +
        "</certificate>\n      <signedAttributes>\n        <signingTime>261227011349Z</signingTime>\n"
        "        <messageDigest/>\n        <signingCertificateV2>2.16.840.1.101.3.4.2.1</signingCertificateV2>\n"
        "      </signedAttributes>\n      <digestAlgorithm>2.16.840.1.101.3.4.2.1</digestAlgorithm>\n"
        "      <verificationTime>261227011349Z</verificationTime>\n      <status>OK</status>\n    </signer>\n";
    report = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<proVer release=\"3.3.15\">\n"
             "  <!--Copyright-->\n  <!--Author-->\n  <signedData filename=\"many.p7m\">\n";
    for (int i = 0; i < kSignatures; ++i) report += signer;
    report += "  </signedData>\n</proVer>\n";
    QFile out(window->reportFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(report) != report.size()) return;
    out.close();
    curFile = window->verifiedFile = QStringLiteral("many.p7m");
    ready = true;
  }
  ~Fixture() {
    window.reset();
    QFile::remove(QStringLiteral(SD_BENCH_SHARE_DIR "/caCertsList"));
    QFile::remove(QStringLiteral(SD_BENCH_SHARE_DIR "/LOGproVer.log"));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Scrolls the table from top to bottom, three lines a step as a wheel notch
// does, the events of each step handled before the next; the largest gap in ms
// between the ticks of a 1 ms timer meanwhile, and the number of steps.
std::pair<double, int> scrollThrough(QTableWidget* table) {
  QScrollBar* bar = table->verticalScrollBar();
  bar->setValue(bar->minimum());
  QApplication::processEvents();
  QElapsedTimer clock;
  qint64 last = 0, largest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    largest = std::max(largest, now - last);
    last = now;
  });
  clock.start();
  tick.start();
  int steps = 0;
  const int step = std::max(1, bar->singleStep() * 3);
  for (int v = bar->minimum(); v < bar->maximum(); v += step, ++steps) {
    bar->setValue(std::min(v + step, bar->maximum()));
    QApplication::processEvents();
  }
  QApplication::processEvents();
  largest = std::max(largest, clock.nsecsElapsed() - last);
  tick.stop();
  return {static_cast<double>(largest) / 1e6, steps};
}

// The row-by-row table of the reference: insertRow per row under a header in
// ResizeToContents mode, shown while it fills.
QTableWidget* rowByRowTable(Fixture& f) {
  std::vector<signdesk::verifyRow> rows;
  std::vector<signdesk::verifyRowTS> stamps;
  signdesk::ReportReader(rows, stamps).parseXmlProVer(f.window->reportFile);
  auto* t = new QTableWidget(0, signdesk::kSignatureColumns);
  t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  t->setIconSize(QSize(32, 32));
  f.window->setCentralWidget(t);
  for (const signdesk::verifyRow& r : rows) {
    signdesk::addRow(t);
    const int at = t->rowCount() - 1;
    t->setRowHeight(at, 50);
    signdesk::fillSignatureRow(t, at, r, signdesk::DocumentKind::Envelope);
  }
  QApplication::processEvents();
  return t;
}

void BM_ShowVerifyTab(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) {
    state.SkipWithError("no 1,000-signature report");
    return;
  }
  for (auto _ : state) {
    signdesk::verificationViews().showVerifyTab(*f.window);
    QApplication::processEvents();
  }
  state.counters["rows"] = tableWidget ? tableWidget->rowCount() : 0;
}

// The same report read and laid out row by row: insertRow per row under a
// header in ResizeToContents mode, shown while it fills.
void BM_RowByRowLiveResize(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) {
    state.SkipWithError("no 1,000-signature report");
    return;
  }
  for (auto _ : state) rowByRowTable(f);
}

// Scrolling through the filled tables: the program's (showVerifyTab, outside the
// timing) beside the reference's row-by-row table under a live-resizing header.
void BM_ScrollShownTable(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) {
    state.SkipWithError("no 1,000-signature report");
    return;
  }
  double gap = 0;
  int steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    signdesk::verificationViews().showVerifyTab(*f.window);
    QApplication::processEvents();
    state.ResumeTiming();
    const std::pair<double, int> r = scrollThrough(tableWidget);
    gap = std::max(gap, r.first);
    steps = r.second;
  }
  state.counters["max_gap_ms"] = gap;
  state.counters["steps"] = steps;
  state.counters["rows"] = tableWidget ? tableWidget->rowCount() : 0;
}

void BM_ScrollRowByRowLiveResize(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) {
    state.SkipWithError("no 1,000-signature report");
    return;
  }
  double gap = 0;
  int steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTableWidget* t = rowByRowTable(f);
    state.ResumeTiming();
    const std::pair<double, int> r = scrollThrough(t);
    gap = std::max(gap, r.first);
    steps = r.second;
  }
  state.counters["max_gap_ms"] = gap;
  state.counters["steps"] = steps;
}

BENCHMARK(BM_ShowVerifyTab)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RowByRowLiveResize)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScrollShownTable)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ScrollRowByRowLiveResize)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
