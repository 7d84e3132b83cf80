// The outline tree model over indented texts: the tree as (depth, text) lists,
// the columns of a line, the model's answers outside its items, and Qt's model
// checks over each case and a large text with tabs.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <string>
#include <utility>
#include <vector>

#include "QtWidgetsApp.h"
#include "TreeModel.h"

namespace {

// One application for the whole program (its other files use it too).
const auto* const env = ::testing::AddGlobalTestEnvironment(new sdtest::QtWidgetsApp("signdesk_views_test"));

using Tree = std::vector<std::pair<int, std::string>>;

// Depth first, each item before its children, so the list comes out in the order of the text
// lines. The depth is counted by the recursion and not asked of the model, and the recursion ends
// at items whose rowCount is 0.
void walk(const QAbstractItemModel& m, const QModelIndex& parent, int depth, Tree& out) {
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    out.emplace_back(depth, m.data(i, Qt::DisplayRole).toString().toStdString());
    walk(m, i, depth + 1, out);
  }
}

// The invalid index stands for the root, which is not listed itself; its children have depth 0.
Tree tree(const QAbstractItemModel& m) {
  Tree out;
  walk(m, QModelIndex(), 0, out);
  return out;
}

TEST(TreeModelTest, IndentationTable) {
  struct Case {
    const char* what;
    const char* text;
    Tree want;
  };
  // A line indented deeper than the current level goes under the line before it; a shallower one
  // first drops the deeper levels. With indents 0, 4, 2, dropping level 4 leaves level 0, so c
  // lands beside a. Its own 2 does not become the level, so a following d at 2 is deeper than 0
  // and nests under c. A leading tab is no indentation: b stays at 0 and c at 2 goes under it.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"blank lines only", "\n   \n\t\n", {}},
      {"siblings and children", "a\n  b\n  c\nd", {{0, "a"}, {1, "b"}, {1, "c"}, {0, "d"}}},
      {"between two levels", "a\n    b\n  c", {{0, "a"}, {1, "b"}, {0, "c"}}},
      {"indented first line", "  a\n  b", {{0, "a"}, {1, "b"}}},
      {"three levels and back",
       "a\n b\n  c\n   d\n b2\ne",
       {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {1, "b2"}, {0, "e"}}},
      {"between levels, then nested under it", "a\n    b\n  c\n  d", {{0, "a"}, {1, "b"}, {0, "c"}, {1, "d"}}},
      {"leading tab counts 0", "a\n\tb\n  c", {{0, "a"}, {0, "b"}, {1, "c"}}},
      {"carriage returns", "a\r\n  b\r\n  c\r\nd\r\n", {{0, "a"}, {1, "b"}, {1, "c"}, {0, "d"}}},
      {"empty lines kept out", "a\n\n  b\n\n", {{0, "a"}, {1, "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    signdesk::TreeModel model(QString::fromUtf8(c.text));
    // Declared after the model, so it is destroyed first and does not outlive what it watches.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(tree(model), c.want);
    // The heading does not depend on the text and is there even for an empty tree.
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "Esito verifica");
  }
}

TEST(TreeModelTest, ColumnsAndAnswersOutsideTheItems) {
  signdesk::TreeModel model(QStringLiteral("a\tb\t\tc\n  child\nsecond"));
  const QModelIndex a = model.index(0, 0);
  ASSERT_TRUE(a.isValid());
  // columnCount of an item is the number of fields in its own line, here "a", "b" and "c".
  EXPECT_EQ(model.columnCount(a), 3);  // two tabs give no empty column
  EXPECT_EQ(model.columnCount(), 1);
  EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).isValid());
  EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
  EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::EditRole).isValid());
  EXPECT_FALSE(model.index(2, 0).isValid());  // beyond the top-level items
  EXPECT_FALSE(model.index(-1, 0).isValid());
  // Although the line has three fields, the index is bounded by the parent's columns, and the root
  // has one.
  EXPECT_FALSE(model.index(0, 1).isValid());  // the root has one column
  const QModelIndex child = model.index(0, 0, a);
  ASSERT_TRUE(child.isValid());
  EXPECT_EQ(model.data(child, Qt::DisplayRole).toString().toStdString(), "child");
  // Only the display role carries data; an edit or icon request gets an invalid QVariant.
  EXPECT_FALSE(model.data(child, Qt::EditRole).isValid());
  EXPECT_FALSE(model.data(child, Qt::DecorationRole).isValid());
  EXPECT_FALSE(model.data(QModelIndex(), Qt::DisplayRole).isValid());
  // Columns: an index stays inside its parent's columns; children hang under
  // column 0 only.
  EXPECT_FALSE(model.index(0, 2).isValid());  // the root (the parent) has one column
  // p has three columns, so the three fields of the line below it can all be reached through p.
  signdesk::TreeModel columns(QStringLiteral("p\tq\tr\n  a\tb\tc\n    deeper"));
  const QModelIndex p = columns.index(0, 0);
  const QModelIndex aCol2 = columns.index(0, 2, p);
  ASSERT_TRUE(aCol2.isValid());
  EXPECT_EQ(columns.data(aCol2, Qt::DisplayRole).toString().toStdString(), "c");
  // The same line has one child when asked through column 0 and none through column 2; otherwise a
  // view would meet "deeper" more than once.
  EXPECT_EQ(columns.rowCount(aCol2), 0);
  EXPECT_EQ(columns.rowCount(columns.index(0, 0, p)), 1);
  EXPECT_FALSE(columns.index(0, 0, aCol2).isValid());
  // The parent is given at column 0 whatever the column of the child, as Qt expects of tree
  // models.
  EXPECT_EQ(columns.parent(aCol2), p);
  QAbstractItemModelTester columnsTester(&columns, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Parents.
  EXPECT_FALSE(model.parent(a).isValid());
  const QModelIndex second = model.index(1, 0);
  // z hangs under the second line, so the row of its parent has to be worked out; a model
  // answering 0 for every parent would fail here.
  signdesk::TreeModel deep(QStringLiteral("x\ny\n  z"));
  const QModelIndex z = deep.index(0, 0, deep.index(1, 0));
  ASSERT_TRUE(z.isValid());
  EXPECT_EQ(deep.parent(z).row(), 1);
  EXPECT_EQ(deep.parent(z).column(), 0);
  EXPECT_EQ(model.flags(second), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
}

TEST(TreeModelTest, LargeTextWithTabsPassesTheModelChecks) {
  QString text;
  // Indents run 0, 2, 4, 6 and start again, so each group of four lines is a chain four levels
  // deep. For i = 5 the line is two spaces, then "riga 5", "colonna" and "5" separated by tabs.
  for (int i = 0; i < 5000; ++i)
    text += QString(2 * (i % 4), QLatin1Char(' ')) + QStringLiteral("riga %1\tcolonna\t%2\n").arg(i).arg(i % 7);
  signdesk::TreeModel model(text);
  // Fatal mode: any inconsistency found by Qt's checker aborts the test.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const Tree t = tree(model);
  ASSERT_EQ(t.size(), 5000u);
  EXPECT_EQ(t[1], (std::pair<int, std::string>(1, "riga 1")));
  EXPECT_EQ(t[3], (std::pair<int, std::string>(3, "riga 3")));
  EXPECT_EQ(t[4], (std::pair<int, std::string>(0, "riga 4")));
  // One top-level item for each group of four: 5000 / 4.
  EXPECT_EQ(model.rowCount(), 1250);
}

}  // namespace
