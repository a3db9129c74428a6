/*
 * Turns DOM edit ops into the JSON objects that go to a page. A batch becomes an array in op
 * order; each op is visited by one overload set that yields an object tagged by its "op" key. No
 * state is kept between calls, and the keys "ns" and "behaviour" are left out when they hold the
 * default.
 */
#include "ui/core/dom_ops.h"

namespace qv::ui::core {

namespace {

using nlohmann::json;

// kAppend is a sentinel with all bits set. It has to leave as null, since a page would take the
// raw number for the id of a sibling.
json before_json(NodeId before) {
  return before == kAppend ? json(nullptr) : json(before);
}

// Visiting keeps the type held: true stays a JSON bool, 0.5 a number and "0.5" a string.
json prop_json(const PropValue& v) {
  return std::visit([](const auto& x) { return json(x); }, v);
}

// std::visit needs an overload for each alternative of Op, so a new op type does not compile until
// it gets one here.
struct ToJson {
  json operator()(const op::Create& o) const {
    json j{{"op", "create"}, {"id", o.id}, {"tag", o.tag}};
    if (o.ns == Namespace::svg) j["ns"] = "svg";
    return j;
  }
  json operator()(const op::CreateText& o) const {
    return {{"op", "create_text"}, {"id", o.id}, {"text", o.text}};
  }
  json operator()(const op::SetAttr& o) const {
    return {{"op", "set_attr"}, {"id", o.id}, {"name", o.name}, {"value", o.value}};
  }
  json operator()(const op::RemoveAttr& o) const {
    return {{"op", "remove_attr"}, {"id", o.id}, {"name", o.name}};
  }
  json operator()(const op::SetText& o) const {
    return {{"op", "set_text"}, {"id", o.id}, {"text", o.text}};
  }
  json operator()(const op::SetProp& o) const {
    return {{"op", "set_prop"}, {"id", o.id}, {"name", o.name}, {"value", prop_json(o.value)}};
  }
  json operator()(const op::Insert& o) const {
    return {
        {"op", "insert"}, {"id", o.id}, {"parent", o.parent}, {"before", before_json(o.before)}};
  }
  json operator()(const op::Move& o) const {
    return {{"op", "move"}, {"id", o.id}, {"parent", o.parent}, {"before", before_json(o.before)}};
  }
  json operator()(const op::Remove& o) const { return {{"op", "remove"}, {"id", o.id}}; }
  json operator()(const op::InnerHtml& o) const {
    return {{"op", "inner_html"}, {"id", o.id}, {"html", o.html.markup()}};
  }
  json operator()(const op::Listen& o) const {
    json j{{"op", "listen"},
           {"id", o.id},
           {"event", o.event},
           {"handler", o.handler},
           {"prevent_default", o.flags.prevent_default},
           {"stop_propagation", o.flags.stop_propagation}};
    if (!o.behaviour.empty()) j["behaviour"] = o.behaviour;
    return j;
  }
  json operator()(const op::Unlisten& o) const {
    return {{"op", "unlisten"}, {"id", o.id}, {"event", o.event}, {"handler", o.handler}};
  }
};

}  // namespace

nlohmann::json to_json(const Op& op) {
  return std::visit(ToJson{}, op);
}

nlohmann::json to_json(const OpBatch& batch) {
  auto out = nlohmann::json::array();
  for (const auto& op : batch.ops) out.push_back(to_json(op));
  return out;
}

}  // namespace qv::ui::core
