/*
 * Maps status icons to image URLs, and compares and copies node trees for RowChildren. Both tree
 * functions recurse through the children and treat components apart: the comparison asks their
 * properties, the copy leaves them empty.
 */
#include "ui/rows/row_item.h"

#include "ui/core/component.h"
#include "ui/widgets/icons.h"

namespace qv::ui::rows {

namespace icons = widgets::icons;

std::string_view icon_url(RowIcon icon) {
  switch (icon) {
    case RowIcon::Tags:
      return icons::TAGS;
    case RowIcon::MarkerMissing:
      return icons::MARKER_MISSING;
    case RowIcon::FileMissing:
      return icons::FILE_MISSING;
    case RowIcon::VolumeMissing:
      return icons::VOLUME_MISSING;
    case RowIcon::Analyzing:
      return icons::ANALYZING;
    case RowIcon::Crossfade:
      return icons::CROSSFADE;
    case RowIcon::Looping:
      return icons::LOOPING;
    case RowIcon::Shuffle:
      return icons::SHUFFLE;
    case RowIcon::Lock:
      return icons::LOCK;
    case RowIcon::Clock:
      return icons::CLOCK;
    case RowIcon::Timecode:
      return icons::TIMECODE;
  }
  // Reached only by a value outside the enumeration. With no default label in the switch,
  // compilers can warn when a new icon lacks a case.
  return icons::TAGS;
}

// For a text node the tag is the text itself, so comparing tags covers it. Listeners and element
// refs are not compared: two trees that differ only in those count as equal.
bool same_content(const core::VNode& a, const core::VNode& b) {
  if (a.kind() != b.kind() || a.key() != b.key() || a.tag() != b.tag() || a.ns() != b.ns() ||
      a.attrs() != b.attrs() || a.html() != b.html()) {
    return false;
  }
  if (a.props().size() != b.props().size()) return false;
  // Properties are compared by position, so the same ones in another order count as a difference.
  for (std::size_t i = 0; i < a.props().size(); ++i) {
    const core::PropSpec& pa = a.props()[i];
    const core::PropSpec& pb = b.props()[i];
    if (pa.name != pb.name || pa.value != pb.value || pa.mode != pb.mode) return false;
  }
  if (a.kind() == core::VNode::Kind::component) {
    if (a.component_type() != b.component_type()) return false;
    const core::PropsBox* props_a = a.component_props();
    const core::PropsBox* props_b = b.component_props();
    // Two components without properties are equal; one with and one without are not.
    if (!props_a || !props_b) return props_a == props_b;
    return props_a->equals(*props_b);
  }
  if (a.children().size() != b.children().size()) return false;
  for (std::size_t i = 0; i < a.children().size(); ++i) {
    if (!same_content(a.children()[i], b.children()[i])) return false;
  }
  return true;
}

bool RowChildren::operator==(const RowChildren& other) const {
  return same_content(node, other.node);
}

core::VNode copy_content(const core::VNode& node) {
  core::VNode out;
  switch (node.kind()) {
    case core::VNode::Kind::empty:
    case core::VNode::Kind::component:
      // The empty node returned for a component does not carry its key.
      return out;
    case core::VNode::Kind::text:
      return core::VNode::text(node.tag()).key(node.key());
    case core::VNode::Kind::fragment:
      out = core::VNode::fragment();
      break;
    case core::VNode::Kind::element: {
      out = core::VNode::element(node.tag(), node.ns());
      for (const auto& [name, value] : node.attrs()) out = std::move(out).attr(name, value);
      for (const core::PropSpec& p : node.props()) {
        out = std::move(out).prop(p.name, p.value, p.mode);
      }
      for (const core::ListenerSpec& l : node.listeners()) {
        out = std::move(out).on(l.type, l.handler, l.flags, l.behaviour);
      }
      if (node.html()) out = std::move(out).inner_html(*node.html());
      // The copy shares the original's element ref instead of getting one of its own.
      if (node.element_ref()) out = std::move(out).ref(*node.element_ref());
      break;
    }
  }
  // A component among the children is appended as an empty node, not skipped.
  for (const core::VNode& c : node.children()) out.append(copy_content(c));
  return std::move(out).key(node.key());
}

}  // namespace qv::ui::rows
