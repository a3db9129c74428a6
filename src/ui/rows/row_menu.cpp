/*
 * Builds the items in a callback that keeps `props` by reference, so the properties must outlive
 * the menu's callbacks.
 */
#include "ui/rows/row_menu.h"

#include <utility>

#include "ui/widgets/context_menu.h"

namespace qv::ui::rows {

core::VNode render_row_menu(const RowMenuProps& props) {
  return widgets::context_menu(widgets::ContextMenuProps{
      .position = props.position,
      // Through the properties' place, so the newest handlers run.
      .children =
          [&props] {
            std::vector<core::VNode> items;
            for (std::size_t i = 0; i < props.entries.size(); ++i) {
              items.push_back(widgets::context_menu_item(widgets::ContextMenuItemProps{
                  .text = props.entries[i].text,
                  .onclick =
                      [&props, i](const core::PageEvent& e) {
                        // The list may have shrunk since this item was built: with one entry left,
                        // a click on the second item does nothing.
                        if (i < props.entries.size()) props.entries[i].onclick(e);
                      },
              }));
            }
            return core::fragment(std::move(items));
          },
  });
}

}  // namespace qv::ui::rows
