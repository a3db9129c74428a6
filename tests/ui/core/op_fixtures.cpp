/*
 * Turns the JSON fixture files back into op batches for the core's tests. load_op_fixtures takes
 * the files in sorted order and passes each op to op_from_json, which picks the op type by its
 * "op" string and uses before_of and prop_of for the fields whose JSON type varies. A missing
 * field or a wrong type ends the load with an exception. The sanitize_html that the core needs is
 * defined here too.
 */
#include "op_fixtures.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace qv::ui::core {

// The product's sanitiser lives above the core. The fixtures hold markup
// that is already safe, so the core's tests pass it through unchanged.
SanitizedHtml sanitize_html(std::string_view html) {
  return SanitizedHtml(std::string(html));
}

namespace testing {

namespace {

using nlohmann::json;

// Null stands for an append, but the key itself must be present: at() throws when it is missing,
// so a lost field is not taken for an append.
NodeId before_of(const json& j) {
  const auto& b = j.at("before");
  return b.is_null() ? kAppend : b.get<NodeId>();
}

// Numbers are all read as double, so 3 becomes 3.0. A null, an array or an object falls through to
// the string read and throws.
PropValue prop_of(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>();
  return v.get<std::string>();
}

}  // namespace

Op op_from_json(const json& j) {
  const auto kind = j.at("op").get<std::string>();
  const auto id = j.at("id").get<NodeId>();
  if (kind == "create") {
    // contains has to come first, because operator[] on a const json must not be used with an
    // absent key. A value other than svg reads as html.
    auto ns = j.contains("ns") && j["ns"] == "svg" ? Namespace::svg : Namespace::html;
    return op::Create{id, j.at("tag").get<std::string>(), ns};
  }
  if (kind == "create_text") return op::CreateText{id, j.at("text").get<std::string>()};
  if (kind == "set_attr") {
    return op::SetAttr{id, j.at("name").get<std::string>(), j.at("value").get<std::string>()};
  }
  if (kind == "remove_attr") return op::RemoveAttr{id, j.at("name").get<std::string>()};
  if (kind == "set_text") return op::SetText{id, j.at("text").get<std::string>()};
  if (kind == "set_prop")
    return op::SetProp{id, j.at("name").get<std::string>(), prop_of(j.at("value"))};
  if (kind == "insert") return op::Insert{id, j.at("parent").get<NodeId>(), before_of(j)};
  if (kind == "move") return op::Move{id, j.at("parent").get<NodeId>(), before_of(j)};
  if (kind == "remove") return op::Remove{id};
  if (kind == "inner_html")
    return op::InnerHtml{id, sanitize_html(j.at("html").get<std::string>())};
  // Of a listener's fields only behaviour may be absent. It then becomes an empty string, for
  // which the writer leaves the key out again.
  if (kind == "listen") {
    return op::Listen{id,
                      j.at("event").get<std::string>(),
                      j.at("handler").get<HandlerId>(),
                      {j.at("prevent_default").get<bool>(), j.at("stop_propagation").get<bool>()},
                      j.value("behaviour", std::string{})};
  }
  if (kind == "unlisten") {
    return op::Unlisten{id, j.at("event").get<std::string>(), j.at("handler").get<HandlerId>()};
  }
  throw std::runtime_error("unknown op " + kind);
}

std::vector<OpFixture> load_op_fixtures() {
  const std::filesystem::path dir = QV_SOURCE_DIR "/tests/ui/core/fixtures";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  // directory_iterator gives the files in no fixed order; sorting makes every run load them alike.
  std::ranges::sort(files);
  std::vector<OpFixture> out;
  for (const auto& f : files) {
    std::ifstream in(f);
    auto j = json::parse(in);
    // The batches start empty and are filled below from batches_json, which stays as parsed so
    // that a test can compare against it.
    OpFixture fx{f.stem().string(), j.at("batches"), {}, j.at("html").get<std::string>()};
    for (const auto& b : fx.batches_json) {
      OpBatch batch;
      for (const auto& o : b) batch.ops.push_back(op_from_json(o));
      fx.batches.push_back(std::move(batch));
    }
    out.push_back(std::move(fx));
  }
  return out;
}

}  // namespace testing
}  // namespace qv::ui::core
