#include "app/update/safe_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace qv::app::update {
namespace {

namespace fs = std::filesystem;

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

std::string rejected(std::string_view entry, std::string_view reason) {
  return "update archive rejected: " + std::string(entry) + ": " + std::string(reason);
}

// The name's parts below the archive's root ("./" dropped), or the reason it
// has no place there. Empty parts: the root itself.
std::expected<fs::path, std::string_view> inside_name(std::string_view name) {
  if (name.starts_with('/')) return std::unexpected("absolute path");
  fs::path relative;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const auto part = name.substr(start, end - start);
    if (part == "..") return std::unexpected("path leaves the archive");
    if (!part.empty() && part != ".") relative /= fs::path(std::string(part));
    start = end + 1;
  }
  return relative;
}

// The symlinks the archive has made so far: where each sits below the root,
// its target text and its entry's name.
struct MadeLink {
  std::string target;
  std::string entry;
};
using MadeLinks = std::map<fs::path, MadeLink>;

// More links than this on the way to one place: a loop, or a chain no
// release needs.
constexpr int kMaxLinkHops = 40;

// Where `start` (below the root) followed by `target`'s parts resolves, following every link the
// archive made as the file system would, so "x -> s/.." with "s -> ." leaves it. Not the links of
// the disk: nothing outside the unpack folder is ever looked at.
enum class Lead : std::uint8_t { inside, outside, too_many_links };

Lead resolve(const fs::path& start, std::string_view target, const MadeLinks& links) {
  std::vector<std::string> todo;  // parts still to walk, the next one last
  auto push_parts = [&todo](std::string_view text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= text.size()) {
      const auto end = std::min(text.find('/', from), text.size());
      if (end > from) parts.emplace_back(text.substr(from, end - from));
      from = end + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push_parts(target);
  for (auto part = start.end(); part != start.begin();) todo.push_back((--part)->string());
  fs::path at;  // where the walk stands, below the root
  int hops = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return Lead::outside;
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / part;
    const auto link = links.find(next);
    if (link == links.end()) {
      at = next;
      continue;
    }
    if (++hops > kMaxLinkHops) return Lead::too_many_links;
    if (link->second.target.starts_with('/')) return Lead::outside;
    push_parts(link->second.target);  // relative to the folder holding the link
  }
  return Lead::inside;
}

// Whether a folder on the way to `place` is a link the archive made.
bool passes_a_link(const fs::path& place, const MadeLinks& links) {
  for (fs::path up = place.parent_path(); !up.empty(); up = up.parent_path()) {
    if (links.contains(up)) return true;
  }
  return false;
}

// The first link the archive made that, with every link made so far,
// leads outside the root or through too many links, and where it leads;
// none when all stay inside. Each new link can change where earlier ones
// lead, so all are walked again.
std::optional<std::pair<const MadeLink*, Lead>> stray_link(const MadeLinks& links) {
  for (const auto& [where, link] : links) {
    const Lead lead = resolve(where.parent_path(), link.target, links);
    if (lead != Lead::inside) return std::pair{&link, lead};
  }
  return std::nullopt;
}

const char* entry_name(struct archive_entry* entry) {
  if (const char* name = archive_entry_pathname(entry)) return name;
  if (const char* name = archive_entry_pathname_utf8(entry)) return name;
  return "";
}

std::string archive_problem(struct archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string(fallback);
}

std::expected<void, std::string> extract(const fs::path& archive, const fs::path& destination) {
  std::error_code ec;
  const auto archive_size = fs::file_size(archive, ec);
  if (ec) return std::unexpected(ec.message());
  const std::uint64_t budget = archive_size * 4;

  Reader in(archive_read_new(), &archive_read_free);
  Writer out(archive_write_disk_new(), &archive_write_free);
  if (!in || !out) return std::unexpected(std::string("cannot start the archive reader"));
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  // Names are checked below before the destination is put in front; the
  // library checks again on the way to the disk.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_TIME);
  if (archive_read_open_filename(in.get(), archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(
        rejected(archive.filename().string(), archive_problem(in.get(), "cannot be read")));
  }
  std::uint64_t written = 0;
  std::vector<char> buffer(64 * 1024);
  MadeLinks links;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      return std::unexpected(
          rejected(archive.filename().string(), archive_problem(in.get(), "unreadable entry")));
    }
    const std::string name = entry_name(entry);
    auto inside = inside_name(name);
    if (!inside) return std::unexpected(rejected(name, inside.error()));
    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // Nothing goes through a link or takes its place: where it leads was
    // checked for what it is now.
    if (links.contains(*inside)) return std::unexpected(rejected(name, "replaces a link"));
    if (passes_a_link(*inside, links))
      return std::unexpected(rejected(name, "path passes through a link"));
    if (hardlink != nullptr) {
      auto target = inside_name(hardlink);
      if (!target || target->empty())
        return std::unexpected(rejected(name, "hardlink leaves the archive"));
      // A hard link to a symlink would move the link's relative target to
      // another folder; one through a symlink would be checked by what the
      // link's text says, not by where it leads.
      if (links.contains(*target) || passes_a_link(*target, links))
        return std::unexpected(rejected(name, "hardlink through a link"));
      archive_entry_set_hardlink(entry, (destination / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || std::string_view(target).starts_with('/')) {
        return std::unexpected(rejected(name, "link target is absolute"));
      }
      if (std::string_view(target).empty()) {
        return std::unexpected(rejected(name, "link leaves the archive"));
      }
      if (inside->empty()) return std::unexpected(rejected(name, "link in place of the root"));
      links.insert_or_assign(*inside, MadeLink{target, name});
      if (const auto stray = stray_link(links)) {
        const auto& [link, lead] = *stray;
        std::string reason =
            lead == Lead::outside ? "link leaves the archive" : "link leads through too many links";
        // An earlier link that a later one turned astray: both are named.
        if (link->entry != name) reason += " (with " + name + ")";
        return std::unexpected(rejected(link->entry, reason));
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected(rejected(name, "not a file, folder or link"));
    }
    if (inside->empty()) continue;  // the root: the destination itself
    archive_entry_set_pathname(entry, (destination / *inside).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return std::unexpected(rejected(name, archive_problem(out.get(), "cannot be written")));
    }
    if (type == AE_IFREG && hardlink == nullptr) {
      for (;;) {
        const la_ssize_t n = archive_read_data(in.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) return std::unexpected(rejected(name, archive_problem(in.get(), "unreadable")));
        written += static_cast<std::uint64_t>(n);
        if (written > budget) {
          return std::unexpected(rejected(name, "content larger than 4 times the archive"));
        }
        if (archive_write_data(out.get(), buffer.data(), static_cast<std::size_t>(n)) != n) {
          return std::unexpected(rejected(name, archive_problem(out.get(), "cannot be written")));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return std::unexpected(rejected(name, archive_problem(out.get(), "cannot be written")));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return std::unexpected(archive_problem(out.get(), "cannot finish the unpacked files"));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> unpack_release(const fs::path& archive,
                                                const fs::path& destination) {
  if (::mkdir(destination.c_str(), 0755) != 0) {
    return std::unexpected("cannot make " + destination.string() + ": " + std::strerror(errno));
  }
  auto done = extract(archive, destination);
  if (!done) {
    std::error_code ec;
    fs::remove_all(destination, ec);
  }
  return done;
}

}  // namespace qv::app::update
