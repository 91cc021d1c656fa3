// The change stream costs what changed: each setter marks only its own
// property, a setter that keeps the value marks nothing, and a list with
// uniform rows lays out exactly as one that reports each row's height.

#include <gtest/gtest.h>

#include <functional>

#include "headless/headless_host.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/misc_views.h"
#include "ui/scene.h"
#include "ui/text_field.h"

namespace tulva::ui {
namespace {

// Members are built in declaration order: the host must exist before the scene that refers to it,
// and the scene before the views added to its root. The tree owns the views; the raw pointers here
// are handles for the setters and ids, and are dead once a view is removed.
struct Views {
  headless::HeadlessHost host;
  Scene scene{host};
  View* box = scene.root().add(std::make_unique<View>());
  Label* label = scene.root().add(std::make_unique<Label>("0"));
  Image* image = scene.root().add(std::make_unique<Image>());
  TextField* field = scene.root().add(std::make_unique<TextField>());
  ListView* list = scene.root().add(std::make_unique<ListView>());
  Scroller* strip = scene.root().add(std::make_unique<Scroller>());
  Gradient* gradient = scene.root().add(std::make_unique<Gradient>());
  LoadingIndicator* spinner = scene.root().add(std::make_unique<LoadingIndicator>());
  SvgaPlayer* svga = scene.root().add(std::make_unique<SvgaPlayer>());
};

// The setter runs twice on the same screen, so it must give the same value both times. The node is
// a function rather than an id because ids exist only once a case has built its own Views.
struct SetterCase {
  const char* property;
  std::function<void(Views&)> set;
  std::function<NodeId(Views&)> node;
};

TEST(ChangeStream, EachSetterSendsItsOwnPropertyOnceAndAKeptValueNothing) {
  auto box = [](Views& v) {
    return v.box->id();
  };
  auto label = [](Views& v) {
    return v.label->id();
  };
  auto field = [](Views& v) {
    return v.field->id();
  };
  // Each row must set something other than the view's starting value, or the first call would send
  // nothing. Text, font and colour share the key "spans", since a label sends all three inside its
  // spans. The tap rows build a new closure on each call, yet the second call must still send
  // nothing.
  const SetterCase cases[] = {
      {"frame",
       [](Views& v) {
         v.box->setFrame({1, 2, 3, 4});
       },
       box},
      {"hidden", [](Views& v) { v.box->setHidden(true); }, box},
      {"alpha", [](Views& v) { v.box->setAlpha(0.5); }, box},
      {"scale", [](Views& v) { v.box->setScale(2); }, box},
      {"translation", [](Views& v) { v.box->setTranslation(3, 4); }, box},
      {"background", [](Views& v) { v.box->setBackgroundColor(rgb(0xFF0000)); }, box},
      {"cornerRadius", [](Views& v) { v.box->setCornerRadius(6); }, box},
      {"border", [](Views& v) { v.box->setBorder(1, rgb(0x00FF00)); }, box},
      {"clips", [](Views& v) { v.box->setClipsToBounds(true); }, box},
      {"enabled", [](Views& v) { v.box->setEnabled(false); }, box},
      {"passThrough", [](Views& v) { v.box->setPassThrough(true); }, box},
      {"tag", [](Views& v) { v.box->setTag("option"); }, box},
      {"tap", [](Views& v) { v.box->onTap([] {}); }, box},
      {"longPress", [](Views& v) { v.box->onLongPress([] {}); }, box},
      {"spans", [](Views& v) { v.label->setText("12"); }, label},
      {"spans", [](Views& v) { v.label->setFont(20, true); }, label},
      {"spans", [](Views& v) { v.label->setTextColor(rgb(0x123456)); }, label},
      {"align", [](Views& v) { v.label->setAlign(TextAlign::center); }, label},
      {"lines", [](Views& v) { v.label->setLines(2); }, label},
      {"source",
       [](Views& v) {
         v.image->setSource({"A", "a.svg"});
       },
       [](Views& v) {
         return v.image->id();
       }},
      {"contentMode", [](Views& v) { v.image->setContentMode(ContentMode::fill); },
       [](Views& v) {
         return v.image->id();
       }},
      {"text", [](Views& v) { v.field->setText("告"); }, field},
      {"hint", [](Views& v) { v.field->setHint("输入答案"); }, field},
      {"maxLength", [](Views& v) { v.field->setMaxLength(4); }, field},
      {"keyboard", [](Views& v) { v.field->setKeyboard(Keyboard::number); }, field},
      {"contentWidth", [](Views& v) { v.strip->setContentWidth(900); },
       [](Views& v) {
         return v.strip->id();
       }},
      {"colors",
       [](Views& v) {
         v.gradient->setColors({rgb(1), rgb(2)});
       },
       [](Views& v) {
         return v.gradient->id();
       }},
      {"spinning", [](Views& v) { v.spinner->setSpinning(true); },
       [](Views& v) {
         return v.spinner->id();
       }},
      {"duration", [](Views& v) { v.svga->setDurationMs(300); },
       [](Views& v) {
         return v.svga->id();
       }},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.property);
    Views v;
    // Drains the creates of the fresh tree, so that what is taken next comes from the setter
    // alone.
    v.scene.takeChanges();
    c.set(v);
    const Json changes = v.scene.takeChanges();
    // Stops the test here because the lines below index element 0.
    ASSERT_EQ(changes.size(), 1u) << changes.dump();
    EXPECT_EQ(changes[0]["op"], "update");
    EXPECT_EQ(changes[0]["id"], c.node(v));
    ASSERT_EQ(changes[0]["props"].size(), 1u) << changes.dump();
    EXPECT_TRUE(changes[0]["props"].contains(c.property)) << changes.dump();
    // The first update was already taken, so anything in the stream now could come only from
    // repeating the same value.
    c.set(v);
    EXPECT_EQ(v.scene.takeChanges(), Json::array()) << "the value was kept";
  }
}

TEST(ChangeStream, ACreateCarriesEveryPropertyAndLaterChangesMergeIntoOneUpdate) {
  Views v;
  const Json created = v.scene.takeChanges();
  // Stays null if the label has no create op, and the comparison with the full property set then
  // fails.
  Json labelProps;
  for (const Json& op : created) {
    if (op["op"] == "create" && op["id"] == v.label->id()) labelProps = op["props"];
  }
  Json full;
  v.label->writeProps(full);
  EXPECT_EQ(labelProps, full);

  v.label->setText("1");
  v.label->setAlign(TextAlign::right);
  v.label->setText("2");
  const Json changes = v.scene.takeChanges();
  ASSERT_EQ(changes.size(), 1u);
  // Three calls touch two properties: the text set to "1" and then "2" leaves one spans entry
  // holding "2", beside align.
  EXPECT_EQ(changes[0]["props"].size(), 2u);
  EXPECT_EQ(changes[0]["props"]["spans"][0]["text"], "2");
  EXPECT_EQ(changes[0]["props"]["align"], "right");

  // A view changed and then removed in one turn sends only its removal.
  v.box->setAlpha(0.3);
  // The id is read first, because the pointer must not be used after the removal.
  const NodeId gone = v.box->id();
  v.box->removeFromParent();
  // Only ops for the removed id are judged; others, such as the parent's changed child list, may
  // travel beside them.
  for (const Json& op : v.scene.takeChanges()) {
    if (op["id"] == gone) {
      EXPECT_EQ(op["op"], "remove");
    }
  }
}

// One entry of sectionRows per section, holding its row count. The offset is only what is asked
// for and may lie beyond the content.
struct ListShape {
  const char* name;
  std::vector<int> sectionRows;
  double offset;
};

TEST(ChangeStream, UniformRowsLayOutAsRowsOfReportedHeight) {
  // With rows of 45, offset 123456.5 falls 21.5 into row 2743, which starts at 123435. In the
  // third shape, 90 skips two rows, so the view starts at the last row of section 1 and runs
  // across the empty sections 2 and 3. In the fourth, twelve rows make 540 of content, far short
  // of 1e9, so both lists must treat an overrun alike.
  const ListShape shapes[] = {
      {"one section, top", {100000}, 0},
      {"one section, middle", {100000}, 123456.5},
      {"empty sections between", {0, 3, 0, 0, 40, 0}, 90},
      {"at the end", {5, 7}, 1e9},
      {"no rows", {}, 0},
  };
  for (const ListShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto layout = [&](bool uniform) {
      headless::HeadlessHost host;
      Scene scene(host);
      auto* list = scene.root().add(std::make_unique<ListView>());
      list->setFrame({0, 0, 375, 400});
      // In the uniform case the height callback answers -1, which would upset the layout if it
      // were used. Equal results therefore show that the heights come from uniformRowHeight.
      ListView::DataSource source{
          [&] { return static_cast<int>(shape.sectionRows.size()); },
          [&](int s) { return shape.sectionRows[static_cast<size_t>(s)]; },
          [uniform](ListView::Row) { return uniform ? -1.0 : 45.0; },
          [](ListView::Row) { return std::string("row"); },
          [](View& cell, ListView::Row row) {
            cell.add(std::make_unique<Label>(std::to_string(row.section) + "/" +
                                             std::to_string(row.row)));
          }};
      if (uniform) source.uniformRowHeight = 45;
      list->setDataSource(source);
      list->setContentOffset(shape.offset);
      std::vector<std::string> cells;
      for (const auto& cell : list->children()) {
        const Rect f = cell->frame();
        // The cast relies on the row callback above adding a Label as the first child of the cell.
        cells.push_back(static_cast<Label&>(*cell->children()[0]).text() + "@" +
                        std::to_string(f.y) + "+" + std::to_string(f.h));
      }
      // The order of the list's children is not part of the comparison, only which rows exist and
      // where they lie.
      std::sort(cells.begin(), cells.end());
      return std::make_pair(list->contentHeight(), cells);
    };
    const auto reported = layout(false);
    const auto uniform = layout(true);
    // Compared exactly, without a tolerance: 45 and its multiples here are whole numbers that a
    // double holds without rounding.
    EXPECT_EQ(uniform.first, reported.first);
    EXPECT_EQ(uniform.second, reported.second);
  }
}

}  // namespace
}  // namespace tulva::ui
