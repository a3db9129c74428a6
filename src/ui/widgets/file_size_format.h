// The file size text of the file information, in 1024-based steps:
//   under 1 KB  "{} B"        1023 -> "1023 B"
//   under 1 MB  "{:.1} KB"    1048575 -> "1024.0 KB"
//   under 1 GB  "{:.1} MB"
//   else        "{:.2} GB"    1500000000 -> "1.40 GB" (no larger unit)
#pragma once

#include <cstdint>
#include <string>

namespace qv::ui::widgets {

std::string format_file_size_bytes(std::uint64_t bytes);

}  // namespace qv::ui::widgets
