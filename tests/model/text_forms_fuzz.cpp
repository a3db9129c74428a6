// Value texts come straight from project and settings files: whatever they
// hold, reading must return a value or a message, never crash, and a
// duration that reads must survive being written and read again.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "model/text_forms.h"
#include "model/ui_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto d = qv::model::parse_duration(input)) {
    const auto again = qv::model::parse_duration(qv::model::format_duration_xml(*d));
    if (!again) std::abort();
    // Written in 100 ns units; exact while the float sum keeps them.
    if (d->seconds() < (1u << 23) && (*d - *again) >= qv::model::Duration(0, 100)) std::abort();
    (void)qv::model::format_duration(*d);
  } else {
    (void)qv::model::user_text(d.error());
  }
  (void)qv::model::parse_duration_opt(input);
  (void)qv::model::parse_bool(input);
  (void)qv::model::parse_trigger(input);
  (void)qv::model::parse_fade_curve(input);

  // Five NUL-separated fields as a control track's command attributes.
  std::vector<std::string_view> fields;
  std::size_t from = 0;
  while (fields.size() < 4) {
    const auto end = input.find('\0', from);
    if (end == std::string_view::npos) break;
    fields.push_back(input.substr(from, end - from));
    from = end + 1;
  }
  fields.resize(4);
  const auto duration = qv::model::parse_duration_opt(input.substr(std::min(from, input.size())));
  if (const auto command = qv::model::parse_command(fields[0], fields[1], fields[2], fields[3],
                                                    duration.value_or(qv::model::Duration()))) {
    (void)qv::model::to_command_text(*command);
  }
  return 0;
}
