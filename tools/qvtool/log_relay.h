// Hands out what was logged since the last call, in order, trace records
// left out, while keeping at most about kKeptRecords records: past that the
// capture is replaced by a fresh one, and a trace marker logged in between
// tells exactly which records the old one still had to hand out, so none is
// lost or handed out twice.
//
//   LogRelay relay;
//   for (const auto& record : relay.take()) print(record);
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace qv::tools {

class LogRelay {
 public:
  static constexpr std::size_t kKeptRecords = 4096;

  std::vector<log::Record> take() {
    std::vector<log::Record> out;
    const auto records = capture_->records();
    append(records, records.size(), out);
    if (taken_ >= kKeptRecords) rotate(out);
    return out;
  }

  // Records the capture holds now (logged since the last replacement).
  std::size_t kept() const { return capture_->records().size(); }

 private:
  static constexpr std::string_view kMarker = "qvtool show: log capture replaced";

  // Appends records[taken_, end), trace records left out.
  void append(const std::vector<log::Record>& records, std::size_t end,
              std::vector<log::Record>& out) {
    for (; taken_ < end; ++taken_)
      if (records[taken_].level != log::Level::trace) out.push_back(records[taken_]);
  }

  static std::size_t marker_at(const std::vector<log::Record>& records, std::size_t from) {
    for (std::size_t i = from; i < records.size(); ++i) {
      if (records[i].level == log::Level::trace && records[i].message == kMarker) return i;
    }
    return records.size();
  }

  // Every record goes to every capture in one order, so the marker splits
  // both captures at the same record.
  void rotate(std::vector<log::Record>& out) {
    auto next = std::make_unique<log::Capture>();
    log::trace(kMarker);
    const auto old = capture_->records();
    append(old, marker_at(old, taken_), out);
    taken_ = marker_at(next->records(), 0) + 1;
    capture_ = std::move(next);
  }

  std::unique_ptr<log::Capture> capture_ = std::make_unique<log::Capture>();
  std::size_t taken_ = 0;
};

}  // namespace qv::tools
