/*
 * Draws an equalizer as a graph with draggable handles above a strip of fields, and turns pointer,
 * wheel, field and menu input into new equalizers for the owner. The equalizer itself stays with
 * the owner: handlers fetch it through the properties at the moment of the event, and their
 * changes go through Editor::edit, which also carries the selection and the drag state across. A
 * drag starts with a press on the graph and goes on through window messages, so it needs the
 * graph's page position to turn page coordinates into graph coordinates.
 */
#include "ui/widgets/eq_editor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dsp/equalizer.h"
#include "state/global_store.h"
#include "ui/widgets/button.h"
#include "ui/widgets/context_menu.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/eq_band_limits.h"
#include "ui/widgets/eq_edits.h"
#include "ui/widgets/eq_graph.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/number_text.h"
#include "ui/widgets/stepper.h"
#include "ui/widgets/window_events.h"

namespace qv::ui::widgets {

namespace {

using core::el;
using core::EventType;
using core::PageEvent;
using core::svg_el;
using core::VNode;
using model::BandKind;
using model::Equalizer;

constexpr float kHandleRadiusPx = 9.0f;

// The graph area's measured place: its size follows resizes, its page
// position is measured once at mount.
struct GraphBox {
  float width = 0.0f;
  float height = 0.0f;
  double left = 0.0;
  double top = 0.0;
  // Compared before the signal is set, so that an event which changes nothing causes no redraw.
  bool operator==(const GraphBox&) const = default;
};

// The finished path texts, `bands` in the order of the equalizer's list. Comparable, so the memo
// can tell that a new run gave the same drawing.
struct Curves {
  std::string total;
  std::vector<std::string> bands;
  bool operator==(const Curves&) const = default;
};

std::string block_path(const dsp::EqCoeffs& block, float width, float height) {
  return curve_path([&block](float f) { return response_db(block, f); }, width, height);
}

// Each band's curve as last drawn, by list position: a drag step changes one
// band, so only its curve and the total are drawn again.
struct BandCurveCache {
  // The size the paths were made for. They hold coordinates for that size, so another size makes
  // them all useless.
  float width = 0.0f;
  float height = 0.0f;
  std::vector<std::pair<model::Band, std::string>> bands;
};

// Gives the paths for one size, reusing those of unchanged bands. With three bands and the second
// being dragged, the total and the second path are computed, while the first and third are copied
// from the cache.
Curves compute_curves(const Equalizer& eq, float width, float height, BandCurveCache& cache) {
  if (cache.width != width || cache.height != height) {
    cache = BandCurveCache{width, height, {}};
  }
  Curves curves;
  // Computed on each run, since a change to one band or to the equalizer's own switch can alter
  // it.
  curves.total = block_path(dsp::coeffs(eq, kEqDisplayRateHz), width, height);
  curves.bands.reserve(eq.bands.size());
  // Drops entries past the end of a shortened list. Matching goes by position: with A, B, C cached
  // and A removed, B meets the entry of A and C that of B, so both are drawn again.
  cache.bands.resize(std::min(cache.bands.size(), eq.bands.size()));
  for (std::size_t i = 0; i < eq.bands.size(); ++i) {
    const model::Band& band = eq.bands[i];
    // A band with NaN never equals itself and is drawn every time.
    if (i < cache.bands.size() && cache.bands[i].first == band) {
      curves.bands.push_back(cache.bands[i].second);
      continue;
    }
    // A fresh block per band, so the curve holds the stages of this band alone.
    dsp::EqCoeffs block;
    dsp::push_stages(band, block, kEqDisplayRateHz);
    curves.bands.push_back(block_path(block, width, height));
    if (i < cache.bands.size()) {
      cache.bands[i] = {band, curves.bands.back()};
    } else {
      // The cache grows in step with the loop: whenever this branch runs, its size is exactly i,
      // and the new entry lands at the band's own position.
      cache.bands.emplace_back(band, curves.bands.back());
    }
  }
  return curves;
}

// "nan" and "inf" are no SVG numbers. A band read from the owner may hold such a value, and its
// handle is then drawn at 0.
std::string attr_num(float value) {
  return std::isfinite(value) ? shortest_text(value) : "0";
}

// The editor's state that outlives a render, shared with its handlers.
struct Editor {
  // Set anew at each render, so a handler made by an earlier render still reaches the latest
  // properties. It refers to the component's own properties and is not to be used after the
  // unmount.
  const EqEditorProps* props = nullptr;
  std::weak_ptr<core::PageHost> page;
  core::OwnedSignal<GraphBox> box{GraphBox{}};
  // Follows pointer.drag_band as a signal, so that the start and end of a drag redraw the graph's
  // class; `pointer` itself is plain data that no render follows.
  core::OwnedSignal<bool> dragging{false};
  EqPointerState pointer;
  BandCurveCache band_curves;

  // A copy of the owner's equalizer, or a default one while there is none, so an edit has
  // something to start from.
  Equalizer current() const {
    const Equalizer* eq = props->eq();
    return eq ? *eq : Equalizer{};
  }
  EqGraph graph() const {
    // peek() because handlers need the size of the moment and have nothing to redraw.
    const GraphBox& b = box.peek();
    return {b.width, b.height};
  }
  // Runs one edit with the owner's selection mirrored in, and hands its
  // result on.
  template <class F>
  void edit(F change) {
    // The owner can change the selection between two edits, so its value replaces the mirrored one
    // each time.
    pointer.selected = props->selected.peek();
    const bool was_dragging = pointer.drag_band.has_value();
    // `change` may alter `pointer` as well as return an equalizer. Without a result the equalizer
    // stays as it is, but a new selection or drag state is still handed on below.
    std::optional<Equalizer> next = change(current());
    // The selection goes out before the equalizer, so the owner does not receive a shortened band
    // list while the old index is still selected.
    if (pointer.selected != props->selected.peek()) props->selected.set(pointer.selected);
    if (pointer.drag_band.has_value() != was_dragging) dragging.set(pointer.drag_band.has_value());
    if (next) props->onchange(std::move(*next));
  }
  // The page place measured at mount can precede the page's final layout;
  // a press on the graph tells it exactly (the graph fills the area).
  void place_from_press(const core::PointerEvent& p) {
    // The press gives the same point in page and in graph coordinates, and the difference is the
    // graph's origin: page_x 340 with local_x 40 puts the left edge at 300.
    const double left = p.page_x - p.local_x;
    const double top = p.page_y - p.local_y;
    if (!std::isfinite(left) || !std::isfinite(top)) return;
    GraphBox next = box.peek();
    if (next.left == left && next.top == top) return;
    next.left = left;
    next.top = top;
    box.set(next);
  }
  void blur_focused_field() const {
    // The graph's presses prevent the browser's default action and with it the usual loss of
    // focus, so a field being typed in has to be blurred by script.
    if (auto p = page.lock()) p->eval(kBlurActiveElementScript);
  }
  void on_window_message(const nlohmann::json& m) {
    const auto type = m.find("type");
    // A message without a text as its type is ignored.
    if (type == m.end() || !type->is_string()) return;
    if (*type == "mouseup") {
      // The release is reported by the window, so a drag also ends when the button comes up
      // outside the graph. No equalizer changes here, hence no edit().
      if (pointer.drag_band) {
        pointer.drag_band.reset();
        dragging.set(false);
      }
      return;
    }
    // Mouse moves arrive whether or not a band is held; without a drag they change nothing.
    if (*type != "mousemove" || !pointer.drag_band) return;
    const auto x = m.find("pageX");
    const auto y = m.find("pageY");
    if (x == m.end() || y == m.end() || !x->is_number() || !y->is_number()) return;
    const GraphBox& b = box.peek();
    // From page to graph coordinates: pageX 340 with the graph at 300 gives 40. The subtraction is
    // done in double and narrowed afterwards.
    const auto gx = static_cast<float>(x->get<double>() - b.left);
    const auto gy = static_cast<float>(y->get<double>() - b.top);
    edit([&](const Equalizer& eq) { return drag_to(eq, graph(), gx, gy, pointer); });
  }
};

// One line and one label per grid entry: the frequencies run across the width, the gains down the
// height. It is appended before the curves, because SVG paints in document order.
VNode eq_grid(const EqGraph& g) {
  auto group = core::fragment();
  for (const EqGridLine& line : kEqFrequencyGrid) {
    const float x = g.x_of_freq(line.at);
    group.append(svg_el("line")
                     .attr("class", "eq-grid")
                     .attr("x1", attr_num(x))
                     .attr("y1", "0")
                     .attr("x2", attr_num(x))
                     .attr("y2", attr_num(g.height)));
    group.append(svg_el("text")
                     .attr("x", attr_num(x + 3.0f))
                     .attr("y", attr_num(g.height - 4.0f))
                     .child(core::text(std::string(line.label))));
  }
  // The 0 dB line gets a class of its own. The exact comparison works because the entries are
  // constants.
  for (const EqGridLine& line : kEqGainGrid) {
    const float y = g.y_of_gain(line.at);
    group.append(svg_el("line")
                     .attr("class", line.at == 0.0f ? "eq-grid zero" : "eq-grid")
                     .attr("x1", "0")
                     .attr("y1", attr_num(y))
                     .attr("x2", attr_num(g.width))
                     .attr("y2", attr_num(y)));
    group.append(svg_el("text")
                     .attr("x", "4")
                     .attr("y", attr_num(y - 3.0f))
                     .child(core::text(std::string(line.label))));
  }
  return group;
}

// The names serve as both value and label, so the text that comes back from a choice is the one
// the edit functions receive.
std::vector<DropdownOption> same_value_options(std::span<const std::string_view> names) {
  std::vector<DropdownOption> options;
  for (std::string_view n : names) options.emplace_back(std::string(n), std::string(n));
  return options;
}

// The selected band's fields, appended to the strip.
void band_panel(VNode& panel, const std::shared_ptr<Editor>& ed, const model::Band& band,
                std::size_t i) {
  // Makes a field's handler out of a function on (equalizer, band index, the field's arguments).
  // The index is the band's position at the render that made the handler, while the equalizer is
  // fetched when the handler runs. The arguments are captured by reference, which holds because
  // edit() calls the function before it returns.
  auto edit_with = [ed, i](auto change) {
    return [ed, i, change](auto&&... args) {
      ed->edit(
          [&](const Equalizer& eq) -> std::optional<Equalizer> { return change(eq, i, args...); });
    };
  };
  auto label = [](std::string text) {
    return el("div").attr("class", "label").child(core::text(std::move(text)));
  };
  // Counted from 1, like the labels on the handles. The keys in this strip name the field and not
  // the band, so selecting another band keeps the fields and gives them new values.
  panel.append(label("Band " + std::to_string(i + 1)).key("band"));
  panel.append(dropdown(DropdownProps{
                            .options = same_value_options(model::kBandKindNames),
                            .value = std::string(model::to_text(band.kind)),
                            .onchange = edit_with(
                                [](const Equalizer& eq, std::size_t at, const std::string& value,
                                   const std::string&) { return set_kind(eq, at, value); }),
                        })
                   .key("kind"));
  panel.append(label("Hz").key("hz-label"));
  panel.append(
      default_stepper(DefaultStepperProps{
                          .value = band.freq,
                          .step = freq_step(band.freq),
                          .onchange = edit_with([](const Equalizer& eq, std::size_t at, double v) {
                            return set_freq(eq, at, v);
                          }),
                      })
          .key("hz"));
  // These tests decide which fields a kind shows: Peak and the shelves gain and Q, Notch Q alone,
  // the cuts their type and slope, Tilt gain and slope.
  const bool has_gain = band.kind == BandKind::Peak || band.kind == BandKind::LowShelf ||
                        band.kind == BandKind::HighShelf || band.kind == BandKind::Tilt;
  const bool has_q = band.kind == BandKind::Peak || band.kind == BandKind::LowShelf ||
                     band.kind == BandKind::HighShelf || band.kind == BandKind::Notch;
  const bool is_cut = band.kind == BandKind::LowCut || band.kind == BandKind::HighCut;
  if (has_gain) {
    panel.append(label("dB").key("db-label"));
    panel.append(
        default_stepper(DefaultStepperProps{
                            .value = band.gain,
                            .step = 0.5,
                            .onchange = edit_with([](const Equalizer& eq, std::size_t at,
                                                     double v) { return set_gain(eq, at, v); }),
                        })
            .key("db"));
  }
  if (has_q) {
    panel.append(label("Q").key("q-label"));
    panel.append(
        default_stepper(DefaultStepperProps{
                            .value = band.q,
                            .step = 0.1,
                            .onchange = edit_with([](const Equalizer& eq, std::size_t at,
                                                     double v) { return set_q(eq, at, v); }),
                        })
            .key("q"));
  }
  if (is_cut) {
    panel.append(dropdown(DropdownProps{
                              .options = same_value_options(model::kCutTypeNames),
                              .value = std::string(model::to_text(band.cut)),
                              .onchange = edit_with(
                                  [](const Equalizer& eq, std::size_t at, const std::string& value,
                                     const std::string&) { return set_cut(eq, at, value); }),
                          })
                     .key("cut"));
  }
  if (is_cut || band.kind == BandKind::Tilt) {
    std::vector<DropdownOption> slopes;
    // For a Linkwitz-Riley cut these are 12 and 24. A stored slope outside the choices matches no
    // option, and the dropdown's button then stays without text.
    for (std::uint8_t s : slope_choices(band)) {
      // The bare number is the value, to match the band's slope as text below; the unit belongs to
      // the label alone.
      slopes.emplace_back(std::to_string(s), std::to_string(s) + " dB/oct");
    }
    panel.append(dropdown(DropdownProps{
                              .options = std::move(slopes),
                              .value = std::to_string(band.slope),
                              .onchange = edit_with(
                                  [](const Equalizer& eq, std::size_t at, const std::string& value,
                                     const std::string&) { return set_slope(eq, at, value); }),
                          })
                     .key("slope"));
  }
  panel.append(
      default_button(DefaultButtonProps{
                         .toggled = band.enabled,
                         .text = "On",
                         .hint = "Enable / bypass this band",
                         .onclick = edit_with([](const Equalizer& eq, std::size_t at,
                                                 const PageEvent&) { return toggle_band(eq, at); }),
                     })
          .key("on"));
  panel.append(default_button(DefaultButtonProps{
                                  .icon = icons::DELETE,
                                  .hint = "Remove band",
                                  .onclick =
                                      [ed, i](const PageEvent&) {
                                        ed->edit([&](const Equalizer& eq) {
                                          // Cleared together with the removal: the index would
                                          // otherwise select the band that moves up into this
                                          // place.
                                          ed->pointer.selected.reset();
                                          return std::optional<Equalizer>(remove_band(eq, i));
                                        });
                                      },
                              })
                   .key("remove"));
}

}  // namespace

VNode render_eq_editor(const EqEditorProps& props) {
  auto page = core::use_page();
  auto& tasks = core::use_tasks();
  auto store = core::use_context<state::GlobalStore>();
  const auto menu_at = core::use_signal<std::optional<MenuPoint>>(std::nullopt);
  const auto& area = core::use_first([] { return core::ElementRef{}; });
  // One Editor for the life of the component. The handlers hold it by shared_ptr, so they see the
  // same pointer state and caches whichever render made them.
  auto& ed = core::use_first([&] {
    auto e = std::make_shared<Editor>();
    e->page = page;
    return e;
  });
  // Has to come before the curves memo, which reads the equalizer through these properties.
  ed->props = &props;

  // Installed once, on the first render. Without a page there are no window messages, so a drag
  // could neither move nor end by them.
  auto& events = core::use_first([&]() -> std::optional<WindowEvents> {
    if (!page) return std::nullopt;
    return install_window_events(page, core::detail::current_host().executor(),
                                 [e = ed](const nlohmann::json& m) { e->on_window_message(m); });
  });
  core::use_unmount([&events, e = ed] {
    e->box.retire();
    e->dragging.retire();
    // The listener holds the Editor, whose properties pointer ends with the component, so the
    // listener has to go at the unmount.
    if (events) remove_window_events(*events);
  });

  // Follows the box and whatever signals the owner's eq() reads. A box that changes only its
  // position reruns this as well, but size and bands still match the cache, so the band paths are
  // copied.
  const Curves& curves = core::use_memo([e = ed] {
    const GraphBox& b = e->box.get();
    const Equalizer* eq = e->props->eq();
    return compute_curves(eq ? *eq : Equalizer{}, b.width, b.height, e->band_curves);
  });

  const Equalizer* shown = props.eq();
  const Equalizer empty;
  // Refers to the owner's equalizer or to the local empty one and is good for this render alone;
  // the handlers below receive theirs from edit().
  const Equalizer& eq = shown ? *shown : empty;
  const GraphBox box = ed->box.get();
  const EqGraph g{box.width, box.height};
  const std::optional<std::size_t> selected = props.selected.get();
  const bool dragging = ed->dragging.get();

  // The graph: grids, band curves, the total, then the handles on top.
  auto svg =
      svg_el("svg").key("graph").on(EventType::mousedown,
                                    [e = ed](const PageEvent& ev) {
                                      const auto* p = std::get_if<core::PointerEvent>(&ev.detail);
                                      // Button 0 is the main button; the others start no drag, and
                                      // the right one is left to the context menu.
                                      if (!p || p->button != 0) return;
                                      // Before the edit, because the press can begin a drag and
                                      // the moves that follow are computed from this position.
                                      e->place_from_press(*p);
                                      e->blur_focused_field();
                                      const auto x = static_cast<float>(p->local_x);
                                      const auto y = static_cast<float>(p->local_y);
                                      e->edit([&](const Equalizer& now) {
                                        return press_graph(now, e->graph(), x, y, e->pointer);
                                      });
                                    },
                                    {.prevent_default = true});
  svg.append(eq_grid(g));
  for (std::size_t i = 0; i < eq.bands.size(); ++i) {
    // The index is tested against the computed curves: a band without one gets an empty path, not
    // a read past the end.
    svg.append(svg_el("path")
                   .attr("class", eq.bands[i].enabled ? "eq-band-curve" : "eq-band-curve off")
                   .attr("d", i < curves.bands.size() ? curves.bands[i] : std::string()));
  }
  svg.append(svg_el("path")
                 .attr("class", eq.enabled ? "eq-curve" : "eq-curve off")
                 .attr("d", curves.total));
  for (std::size_t i = 0; i < eq.bands.size(); ++i) {
    const model::Band& band = eq.bands[i];
    const float cx = g.x_of_freq(band.freq);
    // A handle shows its gain by its height; kinds that ignore the gain have none to show and sit
    // halfway down.
    const float cy = gain_is_ignored(band.kind) ? g.height / 2.0f : g.y_of_gain(band.gain);
    std::string cls = "eq-handle";
    // An empty selection equals no index, so no handle is marked then.
    if (selected == i) cls += " selected";
    if (!band.enabled) cls += " off";
    svg.append(svg_el("circle")
                   .key("handle-" + std::to_string(i))
                   .attr("class", cls)
                   .attr("cx", attr_num(cx))
                   .attr("cy", attr_num(cy))
                   .attr("r", attr_num(kHandleRadiusPx))
                   .on(EventType::mousedown,
                       [e = ed, i, &tasks, area](const PageEvent& ev) {
                         const auto* p = std::get_if<core::PointerEvent>(&ev.detail);
                         if (!p || p->button != 0) return;
                         // A handle's own offsets say nothing of the graph's
                         // place: measure it again for the drag.
                         tasks.spawn([area, e](std::stop_token stop) -> runtime::Task<void> {
                           auto rect = co_await area.client_rect(stop);
                           if (!rect || stop.stop_requested()) co_return;
                           // Takes the box as it is now and replaces its position alone, so a
                           // resize reported during the measuring keeps its size.
                           GraphBox next = e->box.peek();
                           next.left = rect->x;
                           next.top = rect->y;
                           if (!(next == e->box.peek())) e->box.set(next);
                         });
                         e->blur_focused_field();
                         // Without a result the owner's onchange is not called: a press on a
                         // handle alters only the pointer state, which edit() passes on. The event
                         // stops here, or the graph's own mousedown would treat the same press as
                         // one on its surface.
                         e->edit([&](const Equalizer&) -> std::optional<Equalizer> {
                           press_handle(i, e->pointer);
                           return std::nullopt;
                         });
                       },
                       {.prevent_default = true, .stop_propagation = true})
                   .on(EventType::dblclick,
                       [e = ed, i](const PageEvent&) {
                         e->edit([&](const Equalizer& now) {
                           // A drag still marked would go on with the band that takes the removed
                           // one's position; edit() also sets the `dragging` signal back.
                           e->pointer.drag_band.reset();
                           e->pointer.selected.reset();
                           return std::optional<Equalizer>(remove_band(now, i));
                         });
                       },
                       {.stop_propagation = true}));
    // A sibling after its circle, so the number is painted over the handle.
    svg.append(svg_el("text")
                   .key("label-" + std::to_string(i))
                   .attr("class", "eq-handle-label")
                   .attr("x", attr_num(cx))
                   .attr("y", attr_num(cy))
                   .child(core::text(std::to_string(i + 1))));
  }

  auto graph_area =
      el("div")
          .key("eq-graph")
          .attr("class", dragging ? "eq-editor eq-dragging" : "eq-editor")
          .ref(area)
          .on(EventType::mounted,
              [&tasks, area, e = ed](const PageEvent&) {
                tasks.spawn([area, e](std::stop_token stop) -> runtime::Task<void> {
                  // Gives the box its first size and position; until then it is 0 x 0 and the
                  // graph has no extent to draw in. A component removed meanwhile sets nothing.
                  auto rect = co_await area.client_rect(stop);
                  if (!rect || stop.stop_requested()) co_return;
                  e->box.set(GraphBox{static_cast<float>(rect->width),
                                      static_cast<float>(rect->height), rect->x, rect->y});
                });
              })
          .on(EventType::resize,
              [e = ed](const PageEvent& ev) {
                const auto* r = std::get_if<core::ResizeEvent>(&ev.detail);
                if (!r || !std::isfinite(r->width) || !std::isfinite(r->height)) return;
                // The event tells only the size, so the position known so far is kept for a drag
                // in progress.
                GraphBox next = e->box.peek();
                next.width = static_cast<float>(r->width);
                next.height = static_cast<float>(r->height);
                if (!(next == e->box.peek())) e->box.set(next);
              })
          .on(EventType::contextmenu,
              [menu_at](const PageEvent& ev) {
                const auto* p = std::get_if<core::PointerEvent>(&ev.detail);
                // Client coordinates, unlike the page coordinates of the drag. The menu gets this
                // signal as its position.
                if (p) menu_at.set(MenuPoint{p->client_x, p->client_y});
              },
              {.prevent_default = true})
          .on(EventType::wheel,
              [e = ed](const PageEvent& ev) {
                const auto* w = std::get_if<core::WheelEvent>(&ev.detail);
                if (!w) return;
                // The DOM's wheel modes: 1 counts lines, 2 pages, and whatever else is taken as
                // pixels.
                const auto mode = w->delta_mode == 1   ? WheelMode::lines
                                  : w->delta_mode == 2 ? WheelMode::pages
                                                       : WheelMode::pixels;
                e->edit(
                    [&](const Equalizer& now) { return wheel(now, w->delta_y, mode, e->pointer); });
              },
              // Only a selection takes the wheel from the page.
              {.prevent_default = selected.has_value()});

  graph_area.append(context_menu(ContextMenuProps{
      .position = menu_at,
      .children =
          [e = ed, store] {
            std::vector<VNode> items;
            items.push_back(context_menu_item({.text = "Copy EQ",
                                               .onclick =
                                                   [e, store](const PageEvent&) {
                                                     if (!store) return;
                                                     // Copies the equalizer of the moment of the click,
                                                     // not the one shown when the menu was built; without
                                                     // one, a default equalizer is copied.
                                                     store->clipboard_store.copy_item(e->current());
                                                   }})
                                .key("copy"));
            items.push_back(
                context_menu_item({.text = "Paste EQ",
                                   .onclick =
                                       [e, store](const PageEvent&) {
                                         if (!store) return;
                                         auto item = store->clipboard_store.paste_item();
                                         // The clipboard can be empty or hold an item of another
                                         // kind; either way the paste leaves the equalizer alone.
                                         auto* pasted_eq =
                                             item ? std::get_if<Equalizer>(&*item) : nullptr;
                                         if (!pasted_eq) return;
                                         e->edit([&](const Equalizer&) {
                                           // The selected index belongs to the bands being
                                           // replaced and says nothing about the pasted ones.
                                           e->pointer.selected.reset();
                                           return std::optional<Equalizer>(pasted(*pasted_eq));
                                         });
                                       }})
                    .key("paste"));
            return core::fragment(std::move(items));
          },
  }));
  // The box of 1000 x 1000 units is stretched to the area without keeping its proportions, so
  // paths in it need no change when the graph is resized. It comes before the graph in the
  // document and so takes its place beneath it.
  graph_area.append(
      svg_el("svg")
          .key("rta")
          .attr("viewBox", "0 0 1000 1000")
          .attr("preserveAspectRatio", "none")
          .child(svg_el("path").attr("id", "eq-rta-pre").attr("class", "eq-rta-pre").attr("d", ""))
          .child(svg_el("path").attr("id", "eq-rta").attr("class", "eq-rta").attr("d", "")));
  graph_area.append(std::move(svg));

  // The strip.
  auto strip = el("div").key("eq-strip").attr("class", "horizontal eq-strip");
  strip.append(default_button(DefaultButtonProps{
                                  .toggled = eq.enabled,
                                  .text = "EQ",
                                  .hint = "Bypass / enable the whole EQ",
                                  .onclick =
                                      [e = ed](const PageEvent&) {
                                        e->edit([](const Equalizer& now) {
                                          return std::optional<Equalizer>(toggle_enabled(now));
                                        });
                                      },
                              })
                   .key("eq-toggle"));
  strip.append(default_button(DefaultButtonProps{
                                  .icon = icons::RESET,
                                  .hint = "Remove all bands",
                                  .onclick =
                                      [e = ed](const PageEvent&) {
                                        e->edit([&](const Equalizer&) {
                                          // With no bands left, no index can be valid.
                                          e->pointer.selected.reset();
                                          return std::optional<Equalizer>(remove_all_bands());
                                        });
                                      },
                              })
                   .key("remove-all"));
  // The selection belongs to the owner and may point past a list that was shortened elsewhere:
  // index 3 with three bands shows the placeholder.
  if (selected && *selected < eq.bands.size()) {
    band_panel(strip, ed, eq.bands[*selected], *selected);
  } else {
    strip.append(el("div")
                     .key("placeholder")
                     .attr("class", "label placeholder")
                     .child(core::text(kEqStripPlaceholder)));
  }

  // Graph and strip are returned as two siblings, so their layout is up to the element the owner
  // puts them in.
  std::vector<VNode> both;
  both.push_back(std::move(graph_area));
  both.push_back(std::move(strip));
  return core::fragment(std::move(both));
}

}  // namespace qv::ui::widgets
