// How a widget opens the EQ window of a project output: the window's tree
// provides one, and widgets below it find it in their context. A widget
// that finds none shows no EQ button.
//
//   core::provide_context(std::make_shared<OutputEqOpener>(OutputEqOpener{
//       [](const std::string& output_id) { ... spawn open_eq_window ... }}));
#pragma once

#include <functional>
#include <string>

#include "model/equalizer.h"

namespace qv::ui::widgets {

struct OutputEqOpener {
  std::function<void(const std::string& output_id)> open;
};

// Whether an EQ shapes the sound: it is on and at least one band is on. EQ
// buttons show toggled then.
bool eq_in_use(const model::Equalizer& eq);

}  // namespace qv::ui::widgets
