/*
 * Quotes text for page scripts through the JSON library; the `replace` handler keeps malformed
 * UTF-8 from throwing.
 */
#include "ui/widgets/script_literal.h"

#include <nlohmann/json.hpp>

namespace qv::ui::widgets {

std::string script_literal(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

}  // namespace qv::ui::widgets
