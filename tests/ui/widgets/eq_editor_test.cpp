// The EQ editor on the headless page: what it draws for an EQ, the pointer
// gestures, the wheel, the menu and the strip, each edit checked by what it
// hands on. Its arithmetic is in eq_graph_test.cpp.
#include "ui/widgets/eq_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "state/global_store.h"
#include "ui/widgets/eq_edits.h"
#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using model::Band;
using model::BandKind;
using model::CutType;
using model::Equalizer;

// Lets a GlobalStore be built without a connection: serve() returns at once and uses neither the
// token nor the links.
class EqNoServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

// An enabled peak. The cut type and slope are there to fill the struct; the strip offers no fields
// for them on this kind.
Band eq_peak(float freq, float gain, float q = 1.0f) {
  return Band{BandKind::Peak, freq, gain, q, true, CutType::Butterworth, 12};
}

// The owner: keeps the EQ in a signal and writes back every change at once.
struct EqOwner {
  reactive::Signal<Equalizer> eq;
  core::OwnedSignal<std::optional<std::size_t>> selected{std::nullopt};
  // Every EQ handed to onchange, in order. Edits a test makes through `eq` directly are not in it,
  // so its size counts the editor's own changes.
  std::vector<Equalizer> emitted;
};

class EqEditor : public testing::WidgetPage {
 protected:
  // The store has to be provided before show() mounts the editor. Its settings start from defaults
  // and saving them does nothing, so no test touches stored settings.
  void SetUp() override {
    store = state::GlobalStore::create(
        std::make_shared<EqNoServer>(),
        state::SettingsPlace{[] { return project::Settings{}; }, [](const project::Settings&) {}});
    window.provide(store);
  }

  // Mounts over `eq` with the graph measured at 1000 × 300, its top left at
  // (10, 20) in the page.
  void show(Equalizer eq, core::PageResult<core::Rect> rect = core::Rect{10, 20, 1000, 300}) {
    owner.eq.set(std::move(eq));
    // The element to measure exists only after mounting, yet the measurement is asked for by then.
    // Holding the answers leaves time to set the rectangle, and releasing them delivers it.
    page->hold_answers();
    EqOwner* o = &owner;
    root = mount(eq_editor(EqEditorProps{
                     .eq = [o] { return &o->eq.get(); },
                     .selected = owner.selected,
                     .onchange =
                         [o](Equalizer next) {
                           // The copy for the log must be made first, because the next line moves
                           // `next` away.
                           o->emitted.push_back(next);
                           o->eq.set(std::move(next));
                         },
                 }),
                 /*with_tooltip=*/false);
    page->set_rect(one(".eq-editor"), rect);
    page->release_answers();
    settle();
  }

  // Local coordinates are relative to the graph and page coordinates add its offset of (10, 20),
  // so that a press and the page-based moves after it agree. The event's result is returned for
  // checks on handlers and prevention.
  core::FireResult press(core::NodeId node, double local_x, double local_y, int button = 0) {
    core::PointerEvent p;
    p.local_x = local_x;
    p.local_y = local_y;
    p.page_x = local_x + 10;  // the graph's top left in the page
    p.page_y = local_y + 20;
    p.button = button;
    auto result = page->fire(node, EventType::mousedown, p);
    settle();
    return result;
  }
  // The test does not know which channel the editor listens on, so the message goes to whichever
  // of the first eight are open. After a release there may be none, and then nothing is sent.
  void window_message(nlohmann::json m) {
    for (std::size_t i = 0; i < 8; ++i) {
      if (page->channel_open(i)) page->send_on_channel(i, m);
    }
    settle();
  }
  // Modes follow the DOM: 0 for pixels, 1 for lines, 2 for pages. Whether the default was
  // prevented tells if the editor took the wheel or left it to the page.
  core::FireResult wheel(double dy, int mode = 0) {
    auto r = page->fire(one(".eq-editor"), EventType::wheel, core::WheelEvent{0, dy, mode});
    settle();
    return r;
  }
  void click(core::NodeId node) {
    page->fire(node, EventType::click, core::PointerEvent{});
    settle();
  }
  // Searches the markup, as the hint is not the button's visible text. With no match it records a
  // failure and returns 0.
  core::NodeId button_with_hint(std::string_view hint) {
    for (core::NodeId n : page->query("button")) {
      if (page->html(n).find(std::string(hint)) != std::string::npos) return n;
    }
    ADD_FAILURE() << "no button " << hint;
    return 0;
  }
  std::vector<std::string> texts(std::string_view selector) {
    std::vector<std::string> out;
    for (core::NodeId n : page->query(selector)) out.push_back(page->text_content(n));
    return out;
  }
  // Counts since the page was made, not since the last press, so a test with several presses would
  // see the sum.
  int blurs() {
    int n = 0;
    for (const auto& s : page->scripts()) n += s.text == kBlurActiveElementScript;
    return n;
  }
  // The second svg: the graph over the analyser's box.
  core::NodeId graph_svg() {
    // The count is checked before indexing, so a changed layout ends in a failed expectation and
    // not in a read past the vector's end.
    const auto svgs = page->query(".eq-editor svg");
    EXPECT_EQ(svgs.size(), 2u);
    return svgs.size() == 2 ? svgs[1] : 0;
  }
  // A reference into the signal's present value. Call it again after an edit instead of keeping
  // it, since an edit puts a new EQ in place.
  const Band& band(std::size_t i) { return owner.eq.peek().bands.at(i); }

  std::shared_ptr<state::GlobalStore> store;
  EqOwner owner;
  // Declared after `store` and `owner`, so it is destroyed before them. The mounted editor holds a
  // pointer to `owner` in its callbacks.
  std::unique_ptr<core::Root> root;
};

TEST_F(EqEditor, EmptyEqDrawsGridsAFlatCurveAndThePlaceholder) {
  show({});
  const auto labels = texts(".eq-editor text");
  EXPECT_EQ(labels, (std::vector<std::string>{"20", "50", "100", "200", "500", "1k", "2k", "5k",
                                              "10k", "20k", "-12", "-6", "+0", "+6", "+12"}));
  EXPECT_EQ(attr("line.eq-grid.zero", "y1"), "150");
  // Ten frequency lines and five gain lines, one for each label above.
  EXPECT_EQ(page->query("line.eq-grid").size(), 15u);
  EXPECT_EQ(attr("text", "x"), "3");    // 20 Hz at x 0, its label 3 px right
  EXPECT_EQ(attr("text", "y"), "296");  // and 4 px above the bottom
  const std::string d = attr("path.eq-curve", "d");
  // Finding the text at position 0 makes this a test of the path's beginning. The points are 1000
  // / 160 = 6.25 px apart, written with one decimal as 6.3.
  EXPECT_EQ(d.rfind("M0.0 150.0L6.3 150.0", 0), 0u) << d.substr(0, 40);
  EXPECT_TRUE(page->query("circle").empty());
  EXPECT_EQ(page->text_content(one(".eq-strip .label.placeholder")), kEqStripPlaceholder);
  // The analyser areas are there, empty, for the window's script.
  EXPECT_EQ(attr("#eq-rta-pre", "class"), "eq-rta-pre");
  EXPECT_EQ(attr("#eq-rta", "d"), "");
  EXPECT_EQ(attr("svg[viewBox]", "preserveAspectRatio"), "none");
}

// The graph spans 18 dB to either side of its middle at y 150. So -9 dB sits at 150 + 9 / 18 * 150
// = 225, and +24 dB would lie above the top and is held at 0.
TEST_F(EqEditor, HandlesSitWhereTheirBandsAreAndOffBandsLeaveTheTotal) {
  Equalizer eq;
  eq.bands = {eq_peak(1000.0f, 24.0f),
              Band{BandKind::LowCut, 100.0f, 12.0f, 1.0f, true, CutType::Butterworth, 24},
              eq_peak(5000.0f, -9.0f)};
  eq.bands[2].enabled = false;
  show(eq);
  const auto circles = page->query("circle");
  ASSERT_EQ(circles.size(), 3u);
  EXPECT_EQ(page->attribute(circles[0], "cy"), "0");    // +24 dB sticks to the top
  EXPECT_EQ(page->attribute(circles[1], "cy"), "150");  // a cut sits on 0 dB
  EXPECT_EQ(page->attribute(circles[2], "cy"), "225");
  EXPECT_EQ(page->attribute(circles[2], "class"), "eq-handle off");
  EXPECT_EQ(page->attribute(circles[0], "r"), "9");
  EXPECT_EQ(texts(".eq-handle-label"), (std::vector<std::string>{"1", "2", "3"}));
  const auto band_curves = page->query("path.eq-band-curve");
  ASSERT_EQ(band_curves.size(), 3u);
  EXPECT_EQ(page->attribute(band_curves[2], "class"), "eq-band-curve off");
  // The off band keeps its own dip, but the total is that of the other two.
  Equalizer without = eq;
  // Drops the band that is off. The totals are compared as text, so it must not move a single
  // point by as much as a rounding.
  without.bands.pop_back();
  show(without);
  const std::string total_without = attr("path.eq-curve", "d");
  show(eq);
  EXPECT_EQ(attr("path.eq-curve", "d"), total_without);
  EXPECT_NE(page->attribute(page->query("path.eq-band-curve")[2], "d")->find("225.0"),
            std::string::npos);

  Equalizer off = eq;
  off.enabled = false;
  show(off);
  EXPECT_EQ(attr("path.eq-curve", "class"), "eq-curve off");
  const std::string flat = attr("path.eq-curve", "d");
  // Both searches give the same offset when the point at x 500 is followed by y 150.0. That x is a
  // drawn point, number 80 at 6.25 px each.
  EXPECT_EQ(flat.find("L500.0 150.0"), flat.find("L500.0"));
  // The +24 dB peak would push the curve to y 0.0 at the top. The start "M0.0" does not match, as
  // no space precedes its zero.
  EXPECT_EQ(flat.find(" 0.0"), std::string::npos);  // nowhere off the middle line
  EXPECT_NE(page->attribute(page->query("path.eq-band-curve")[0], "d"), flat);
}

TEST_F(EqEditor, APressOnTheGraphAddsAPeakThatFollowsThePointerUntilRelease) {
  show({});
  // Halfway across a logarithmic axis from 20 Hz to 20 kHz is 20 * sqrt(1000) = 632.456 Hz. Height
  // 75 is half of the upper 150 px, so half of 18 dB.
  press(graph_svg(), 500.0, 75.0);
  EXPECT_EQ(blurs(), 1);
  ASSERT_EQ(owner.emitted.size(), 1u);
  ASSERT_EQ(owner.eq.peek().bands.size(), 1u);
  EXPECT_NEAR(band(0).freq, 632.456f, 0.01f);
  EXPECT_FLOAT_EQ(band(0).gain, 9.0f);
  EXPECT_EQ(band(0).q, 1.0f);
  EXPECT_EQ(band(0).slope, 12);
  EXPECT_EQ(owner.selected.peek(), 0u);
  EXPECT_EQ(attr(".eq-editor", "class"), "eq-editor eq-dragging");
  EXPECT_EQ(attr("circle", "class"), "eq-handle selected");

  // Page coordinates less the graph's measured top left (10, 20).
  window_message({{"type", "mousemove"}, {"pageX", 10.0}, {"pageY", 170.0}});
  // Page (10, 170) less the top left (10, 20) is local (0, 150): the left edge on the middle line.
  EXPECT_FLOAT_EQ(band(0).freq, 20.0f);
  EXPECT_FLOAT_EQ(band(0).gain, 0.0f);
  window_message({{"type", "mousemove"}, {"pageX", 2000.0}, {"pageY", -400.0}});
  // Far outside the graph the band stops at its edges, so a drag reaches +18 dB at most although a
  // gain of 24 can be set by other means.
  EXPECT_FLOAT_EQ(band(0).freq, 20000.0f);
  EXPECT_FLOAT_EQ(band(0).gain, 18.0f);
  window_message({{"type", "mousemove"}, {"pageX", "10"}, {"pageY", 20.0}});
  window_message({{"type", "mousemove"}, {"pageX", 10.0}});
  // The press and two good moves make three. A pageX given as a string and a message without pageY
  // are dropped without ending the drag.
  EXPECT_EQ(owner.emitted.size(), 3u);
  // Any button's release ends the drag, even though the primary one began it. The move that
  // follows must change nothing.
  window_message({{"type", "mouseup"}, {"button", 2}});
  EXPECT_EQ(attr(".eq-editor", "class"), "eq-editor");
  window_message({{"type", "mousemove"}, {"pageX", 500.0}, {"pageY", 100.0}});
  EXPECT_EQ(owner.emitted.size(), 3u);

  // Only the primary button adds.
  press(graph_svg(), 300.0, 100.0, 2);
  EXPECT_EQ(owner.emitted.size(), 3u);
}

// The same press that adds a band in the test before. With eight bands it hands on nothing, but
// the selection set on band 3 is still cleared.
TEST_F(EqEditor, AtEightBandsAPressOnlyClearsTheSelection) {
  Equalizer eq;
  for (int i = 0; i < 8; ++i) eq.bands.push_back(eq_peak(100.0f * (i + 1), 0.0f));
  show(eq);
  owner.selected.set(3);
  settle();
  press(graph_svg(), 500.0, 75.0);
  EXPECT_TRUE(owner.emitted.empty());
  EXPECT_EQ(owner.selected.peek(), std::nullopt);
  EXPECT_EQ(owner.eq.peek().bands.size(), 8u);
}

// The eight-band limit is for adding by click only: a longer EQ from a file
// or a paste is drawn and edited whole, while its total is what the engine
// designs, the first eight enabled bands.
TEST_F(EqEditor, MoreThanEightBandsAreDrawnAndEditable) {
  Equalizer eq;
  // Eight cuts of -6 dB, then two boosts of +12 dB. The opposite signs make it visible whether the
  // last two have found their way into the total.
  for (int i = 0; i < 8; ++i) eq.bands.push_back(eq_peak(50.0f * (i + 1), -6.0f));
  Equalizer first_eight = eq;
  eq.bands.push_back(eq_peak(2000.0f, 12.0f));
  eq.bands.push_back(eq_peak(5000.0f, 12.0f));
  store->clipboard_store.copy_item(eq);
  show({});
  page->fire(one(".eq-editor"), EventType::contextmenu, core::PointerEvent{});
  settle();
  for (core::NodeId n : page->query(".context-menu-item")) {
    if (page->text_content(n) == "Paste EQ") click(n);
  }
  ASSERT_EQ(owner.emitted.size(), 1u);
  EXPECT_EQ(owner.emitted[0], eq);

  EXPECT_EQ(page->query("circle.eq-handle").size(), 10u);
  EXPECT_EQ(texts(".eq-handle-label").back(), "10");
  const auto band_curves = page->query("path.eq-band-curve");
  ASSERT_EQ(band_curves.size(), 10u);
  // The highest point of a path, y growing downwards from +18 dB at 0.
  auto top = [](const std::string& d) {
    // Reads one letter and two numbers at a time, which fits both the M and the L points. The
    // smallest y is the highest point on the screen.
    std::istringstream in(d);
    char c = 0;
    double x = 0.0, y = 0.0, least = 1e9;
    while (in >> c >> x >> y) least = std::min(least, y);
    return least;
  };
  // Band 10's own curve rises to about +12 dB (y 50 of 300), but the total
  // stays below 0 dB (y 150): the last two bands are not in it.
  EXPECT_LT(top(*page->attribute(band_curves[9], "d")), 55.0);
  const std::string total = attr("path.eq-curve", "d");
  EXPECT_GE(top(total), 150.0);

  // The tenth handle selects and drags like any other.
  press(page->query("circle.eq-handle")[9], 0.0, 0.0);
  EXPECT_EQ(owner.selected.peek(), 9u);
  window_message({{"type", "mousemove"}, {"pageX", 510.0}, {"pageY", 170.0}});
  window_message({{"type", "mouseup"}, {"button", 0}});
  ASSERT_EQ(owner.eq.peek().bands.size(), 10u);
  // Page (510, 170) is local (500, 150), the middle of the graph: 632.456 Hz at 0 dB.
  EXPECT_NEAR(band(9).freq, 632.456f, 0.01f);
  EXPECT_FLOAT_EQ(band(9).gain, 0.0f);
  EXPECT_EQ(band(8).freq, 2000.0f);
  const auto strip = texts(".eq-strip .label");
  EXPECT_NE(std::find(strip.begin(), strip.end(), "Band 10"), strip.end());

  // `total` was taken before the tenth band was dragged. An editor given just the first eight
  // bands has to draw exactly that text.
  root.reset();
  show(first_eight);
  EXPECT_EQ(attr("path.eq-curve", "d"), total);
}

TEST_F(EqEditor, HandlePressSelectsWithoutEmittingAndDoubleClickRemoves) {
  Equalizer eq;
  eq.bands = {eq_peak(100.0f, 3.0f),
              Band{BandKind::Notch, 1000.0f, 6.0f, 2.0f, true, CutType::Butterworth, 12},
              eq_peak(5000.0f, -3.0f)};
  show(eq);
  const auto circles = page->query("circle");
  const auto result = press(circles[1], 0.0, 0.0);
  // Preventing a mousedown's default also keeps the browser from moving the focus, so a focused
  // field has to be blurred by script, which is counted below.
  EXPECT_TRUE(result.default_prevented);
  EXPECT_EQ(result.handlers.size(), 1u);  // stops at the handle: nothing added
  EXPECT_TRUE(owner.emitted.empty());
  EXPECT_EQ(owner.selected.peek(), 1u);
  EXPECT_EQ(blurs(), 1);
  // A notch keeps its gain while dragged.
  window_message({{"type", "mousemove"}, {"pageX", 510.0}, {"pageY", 40.0}});
  // Local y is 20, which would give a peak (150 - 20) / 150 * 18 = 15.6 dB. The notch takes the
  // new frequency and leaves its 6 dB alone.
  EXPECT_NEAR(band(1).freq, 632.456f, 0.01f);
  EXPECT_EQ(band(1).gain, 6.0f);
  window_message({{"type", "mouseup"}, {"button", 0}});

  page->fire(page->query("circle")[0], EventType::dblclick, core::PointerEvent{});
  settle();
  ASSERT_EQ(owner.eq.peek().bands.size(), 2u);
  EXPECT_EQ(band(0).kind, BandKind::Notch);
  // Band 1 was selected and band 0 removed, which moves the notch down an index. The selection is
  // cleared and does not follow it.
  EXPECT_EQ(owner.selected.peek(), std::nullopt);
  // The drag's one move and the removal. Neither pressing nor releasing the handle hands on an EQ.
  EXPECT_EQ(owner.emitted.size(), 2u);
}

TEST_F(EqEditor, WheelShapesOnlyTheSelectedBand) {
  Equalizer eq;
  eq.bands = {eq_peak(1000.0f, 3.0f, 1.0f),
              Band{BandKind::LowCut, 80.0f, 0.0f, 1.0f, true, CutType::LinkwitzRiley, 24}};
  show(eq);
  // With nothing selected the wheel stays unprevented, so the page can scroll.
  EXPECT_FALSE(wheel(-100).default_prevented);
  EXPECT_TRUE(owner.emitted.empty());

  owner.selected.set(0);
  settle();
  EXPECT_TRUE(wheel(-100).default_prevented);
  // Q is multiplied by 1.02 for every 4 px, so 100 px upwards make 25 factors. A line counts as 20
  // px, hence the same step again below.
  EXPECT_NEAR(band(0).q, std::pow(1.02, 25.0), 1e-4);
  wheel(-5, 1);  // five lines: 100 px
  EXPECT_NEAR(band(0).q, std::pow(1.02, 50.0), 1e-3);
  wheel(-10, 2);  // ten pages, far past the cap
  EXPECT_EQ(band(0).q, 10.0f);

  // Slopes: three 20 px steps make one; a Linkwitz-Riley cut has 12 and 24.
  owner.selected.set(1);
  settle();
  const std::size_t before = owner.emitted.size();
  // A full step upwards at the steepest slope still hands on an EQ, though an unchanged one. That
  // is the `before + 1` below; the two turns of 20 px after it add nothing.
  wheel(-60);
  EXPECT_EQ(band(1).slope, 24);  // steepest already
  wheel(20);
  wheel(20);
  EXPECT_EQ(owner.emitted.size(), before + 1);
  wheel(20);
  EXPECT_EQ(band(1).slope, 12);
  // 40 px are short of the 60 a step needs, and turning back takes them away again. The emitted
  // count shows that neither turn handed on an EQ.
  wheel(40);
  wheel(-40);  // the sum is back to 0: no step
  EXPECT_EQ(band(1).slope, 12);
  EXPECT_EQ(owner.emitted.size(), before + 2);
}

TEST_F(EqEditor, CopyAndPasteGoThroughTheStoreClipboard) {
  Equalizer eq;
  eq.enabled = false;
  // Both values are out of range on purpose. Copying keeps them as they are, and pasting limits
  // them to 20000 Hz and 24 dB.
  eq.bands = {eq_peak(50000.0f, 40.0f)};
  show(eq);
  owner.selected.set(0);
  auto open_menu = [&] {
    page->fire(one(".eq-editor"), EventType::contextmenu, core::PointerEvent{});
    settle();
  };
  // Looked up anew after each opening of the menu. A missing entry is recorded as a failure and
  // gives node 0.
  auto item = [&](std::string_view text) {
    for (core::NodeId n : page->query(".context-menu-item")) {
      if (page->text_content(n) == text) return n;
    }
    ADD_FAILURE() << text;
    return core::NodeId{0};
  };
  open_menu();
  click(item("Copy EQ"));
  auto copied = store->clipboard_store.paste_item();
  ASSERT_TRUE(copied && std::holds_alternative<Equalizer>(*copied));
  EXPECT_EQ(std::get<Equalizer>(*copied), eq);

  // Empties the EQ behind the editor's back, which adds nothing to `emitted`. The one entry found
  // after pasting is therefore the paste.
  owner.eq.set({});
  settle();
  open_menu();
  click(item("Paste EQ"));
  ASSERT_EQ(owner.emitted.size(), 1u);
  // Pasting takes over the whole EQ, including its switched-off state, and not just the bands.
  EXPECT_FALSE(owner.emitted[0].enabled);
  EXPECT_EQ(band(0).freq, 20000.0f);
  EXPECT_EQ(band(0).gain, 24.0f);
  EXPECT_EQ(owner.selected.peek(), std::nullopt);

  // The clipboard is shared with other kinds of items. A cue in it is no EQ, so the paste changes
  // nothing and the count stays at one.
  store->clipboard_store.copy_item(model::Cue{});
  open_menu();
  click(item("Paste EQ"));
  EXPECT_EQ(owner.emitted.size(), 1u);
}

TEST_F(EqEditor, StripShowsTheSelectedBandsFieldsByKind) {
  Equalizer eq;
  // Off from the start, so that the click on the EQ toggle further down has something to turn on.
  eq.enabled = false;
  eq.bands = {eq_peak(1000.0f, 3.0f),
              Band{BandKind::HighCut, 8000.0f, 0.0f, 1.0f, true, CutType::LinkwitzRiley, 24},
              Band{BandKind::Tilt, 1000.0f, 2.0f, 1.0f, true, CutType::Butterworth, 18},
              Band{BandKind::Notch, 3000.0f, 0.0f, 4.0f, true, CutType::Butterworth, 12}};
  show(eq);
  // The strip's own labels, not the captions inside its buttons and lists.
  auto labels = [&] {
    std::vector<std::string> out;
    for (core::NodeId n : page->query(".eq-strip .label")) {
      const auto cls = page->attribute(n, "class");
      // Compares the whole class string, since the selector also finds labels that carry further
      // classes.
      if (cls == "label" || cls == "label placeholder") out.push_back(page->text_content(n));
    }
    return out;
  };
  // The kind decides the fields: frequency is there for all four, gain for the peak and the tilt,
  // Q for the peak and the notch. The cut type belongs to the cut alone, and the slope list to the
  // cut and the tilt.
  const struct {
    std::size_t band;
    std::vector<std::string> labels;
    std::size_t steppers;
    std::vector<std::string> dropdowns;
  } rows[] = {
      {0, {"Band 1", "Hz", "dB", "Q"}, 3, {"Peak"}},
      {1, {"Band 2", "Hz"}, 1, {"HighCut", "LinkwitzRiley", "24 dB/oct"}},
      {2, {"Band 3", "Hz", "dB"}, 2, {"Tilt", "18 dB/oct"}},
      {3, {"Band 4", "Hz", "Q"}, 2, {"Notch"}},
  };
  for (const auto& row : rows) {
    owner.selected.set(row.band);
    settle();
    EXPECT_EQ(labels(), row.labels);
    EXPECT_EQ(page->query("input.stepper").size(), row.steppers);
    EXPECT_EQ(texts(".dropdown-container .label"), row.dropdowns) << row.band;
  }
  owner.selected.set(9);  // stale: the placeholder
  settle();
  EXPECT_EQ(labels(), std::vector<std::string>{kEqStripPlaceholder});

  // The EQ toggle clamps and flips; Remove all leaves an empty, enabled EQ.
  click(button_with_hint("Bypass / enable the whole EQ"));
  EXPECT_TRUE(owner.eq.peek().enabled);
  // Switched off again, so that the enabled EQ expected below can only come from Remove all.
  owner.eq.update([](Equalizer& e) { e.enabled = false; });
  owner.selected.set(0);
  click(button_with_hint("Remove all bands"));
  EXPECT_EQ(owner.eq.peek(), (Equalizer{.enabled = true, .bands = {}}));
  EXPECT_EQ(owner.selected.peek(), std::nullopt);
}

TEST_F(EqEditor, BandFieldsStepAndToggle) {
  Equalizer eq;
  eq.bands = {eq_peak(1000.0f, 23.8f, 1.0f)};
  show(eq);
  owner.selected.set(0);
  settle();
  // The plus buttons stand in the order frequency, gain, Q. Their ids are taken once and must stay
  // valid while the clicks redraw the strip.
  const auto plus = page->query(".stepper-button-right button");
  ASSERT_EQ(plus.size(), 3u);
  click(plus[0]);
  EXPECT_EQ(band(0).freq, 1050.0f);
  click(plus[1]);
  // The step is 0.5 dB, and 23.8 + 0.5 passes the limit of 24.
  EXPECT_EQ(band(0).gain, 24.0f);  // 24.3 limited
  click(plus[2]);
  EXPECT_FLOAT_EQ(band(0).q, 1.1f);
  click(button_with_hint("Enable / bypass this band"));
  EXPECT_FALSE(band(0).enabled);
  click(button_with_hint("Remove band"));
  EXPECT_TRUE(owner.eq.peek().bands.empty());
  EXPECT_EQ(owner.selected.peek(), std::nullopt);
}

// Without a measurement the graph has size 0 and all points fall together. The resize event
// carries its own size, so it repairs this without measuring again: 800 / 160 = 5 px steps around
// y 100.
TEST_F(EqEditor, AFailedMeasureKeepsSizeZeroUntilAResize) {
  show({}, std::unexpected(core::PageError::no_element));
  EXPECT_EQ(attr("path.eq-curve", "d").rfind("M0.0 0.0L0.0 0.0", 0), 0u);
  page->fire(one(".eq-editor"), EventType::resize, core::ResizeEvent{800, 200});
  settle();
  EXPECT_EQ(attr("path.eq-curve", "d").rfind("M0.0 100.0L5.0 100.0", 0), 0u);
}

// The editor keeps the curves of bands an edit left alone; after each edit
// every curve equals that of an editor drawing the EQ afresh.
TEST_F(EqEditor, CurvesAfterAnEditMatchAFreshDrawing) {
  Equalizer eq;
  eq.bands = {eq_peak(100.0f, 3.0f),
              Band{BandKind::LowCut, 60.0f, 0.0f, 1.0f, true, CutType::LinkwitzRiley, 24},
              eq_peak(2000.0f, -6.0f, 2.0f), eq_peak(8000.0f, 4.0f)};
  // Has to follow the editor's size, because the fresh editor is measured with it. The resize case
  // therefore changes it together with the event.
  core::Rect rect{10, 20, 1000, 300};
  show(eq, rect);
  // The bands' curves in order, then the total, as plain text. Any point that differs shows up in
  // the comparison.
  const auto curves = [&] {
    std::vector<std::string> d;
    for (core::NodeId n : page->query("path.eq-band-curve")) {
      d.push_back(page->attribute(n, "d").value_or(""));
    }
    d.push_back(attr("path.eq-curve", "d"));
    return d;
  };
  struct Case {
    const char* edit;
    std::function<void()> run;
  };
  // The cases build on one another: each starts from the EQ and the size the one before it left,
  // so their order matters.
  const Case cases[] = {
      {"resize the graph",
       [&] {
         rect = core::Rect{10, 20, 800, 200};
         page->fire(one(".eq-editor"), EventType::resize, core::ResizeEvent{800, 200});
         settle();
       }},
      {"drag the third band",
       [&] {
         press(page->query("circle")[2], 0.0, 0.0);
         // In the graph of 800 by 200 this is local (300, 50): 20 * 1000^0.375, about 267 Hz, at
         // (100 - 50) / 100 * 18 = 9 dB.
         window_message({{"type", "mousemove"}, {"pageX", 310.0}, {"pageY", 70.0}});
         window_message({{"type", "mouseup"}, {"button", 0}});
       }},
      {"remove the first band, the others move down",
       [&] {
         // The remaining bands get new indices, so a curve kept under its old index would now
         // belong to the wrong band.
         page->fire(page->query("circle")[0], EventType::dblclick, core::PointerEvent{});
         settle();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    c.run();
    // Must be read before show(), which replaces the edited editor with the fresh one.
    const auto edited = curves();
    show(owner.eq.peek(), rect);
    EXPECT_EQ(edited, curves());
  }
}

// --- the edits themselves ---------------------------------------------------

TEST(EqEdits, FieldsWithBadTextOrAStaleIndex) {
  Equalizer eq;
  eq.bands = {eq_peak(1000.0f, 3.0f, 4.0f),
              Band{BandKind::LowCut, 80.0f, 0.0f, 1.0f, true, CutType::Butterworth, 18}};
  EXPECT_EQ(set_kind(eq, 0, "Peak")->bands[0].q, 1.0f);  // reset, also to the same kind
  EXPECT_EQ(set_kind(eq, 0, "LowShelf")->bands[0].q, 0.707f);
  // A cut keeps the Q it finds, while a peak resets it to 1 and a low shelf to 0.707.
  EXPECT_EQ(set_kind(eq, 0, "LowCut")->bands[0].q, 4.0f);
  // Names must match exactly, case included. Unknown text gives an empty result, so there is no EQ
  // to hand on.
  EXPECT_FALSE(set_kind(eq, 0, "peak"));
  EXPECT_FALSE(set_cut(eq, 1, "Linkwitz"));
  EXPECT_EQ(set_cut(eq, 1, "LinkwitzRiley")->bands[1].slope, 12);  // 18 is not allowed there
  // A leading plus is accepted.
  EXPECT_EQ(set_slope(eq, 1, "+24")->bands[1].slope, 24);
  // A readable number that is no allowed slope becomes 12, in contrast to the texts below, which
  // are refused altogether.
  EXPECT_EQ(set_slope(eq, 1, "7")->bands[1].slope, 12);
  for (const char* bad : {"300", "-6", "", "12 ", "0x10", "6.0"})
    EXPECT_FALSE(set_slope(eq, 1, bad)) << bad;
  // A stale index hands on the unchanged, clamped EQ.
  Equalizer wild = eq;
  // The gain is out of range in a band the edits do not address. It still comes back as 24, so the
  // limits apply even when the index hits nothing.
  wild.bands[0].gain = 99.0f;
  Equalizer want = wild;
  want.bands[0].gain = 24.0f;
  EXPECT_EQ(set_freq(wild, 5, 100.0), want);
  EXPECT_EQ(*set_kind(wild, 5, "Notch"), want);
  EXPECT_EQ(toggle_band(wild, 5), want);
  EXPECT_EQ(remove_band(wild, 5), want);
  EqPointerState state{.selected = 5, .drag_band = 5, .slope_wheel_accumulator = 0.0};
  // The pointer edits differ from the field edits here: with a stale index they return nothing at
  // all, not the limited EQ.
  EXPECT_FALSE(drag_to(wild, EqGraph{1000, 300}, 10, 10, state));
  EXPECT_FALSE(wheel(wild, -100, WheelMode::pixels, state));
}

TEST(EqEdits, SlopeWheelStepsWithoutWrapAndSharesItsAccumulator) {
  Equalizer eq;
  eq.bands = {Band{BandKind::Tilt, 1000.0f, 2.0f, 1.0f, true, CutType::Butterworth, 6},
              Band{BandKind::HighCut, 8000.0f, 0.0f, 1.0f, true, CutType::Butterworth, 24}};
  EqPointerState state{.selected = 0, .drag_band = std::nullopt, .slope_wheel_accumulator = 0.0};
  // The step is used up although the slope cannot get flatter. Were the 100 px kept, the three
  // lines upwards below would not suffice for a step.
  EXPECT_EQ(wheel(eq, 100, WheelMode::pixels, state)->bands[0].slope, 6);  // flattest already
  // Three lines are 60 px, exactly one step.
  EXPECT_EQ(wheel(eq, -3, WheelMode::lines, state)->bands[0].slope, 12);
  EXPECT_FALSE(wheel(eq, -50, WheelMode::pixels, state));
  state.selected = 1;  // the 50 px carry over to the other band
  EXPECT_EQ(wheel(eq, 20, WheelMode::pixels, state), std::nullopt);
  // -50 left over from the first band plus 20 is -30. A turn without a step keeps the sum for the
  // next one.
  EXPECT_EQ(state.slope_wheel_accumulator, -30.0);
  eq.bands[1].slope = 9;  // not in the list: counts as the first
  // The 9 counts as the list's first slope, 6, and one step up from there is 12.
  EXPECT_EQ(wheel(eq, -1, WheelMode::pages, state)->bands[1].slope, 12);
}

}  // namespace
}  // namespace qv::ui::widgets
