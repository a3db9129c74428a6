// Renders the edit of one audio track (trim, fades, start ramp, gain
// automation, EQ; not the track volume) into a new 24-bit FLAC file beside
// its source, named "<stem> bounced <n>.flac" with the first free n.
//
//   std::atomic<bool> stop{false};
//   auto done = bounce(track_copy, [&] { return stop.load(); }, -60.0);
//   if (!done) show(user_text(done.error()));
//   else if (*done) apply_bounce(...);            // absent: cancelled
//
// The render's true peak sets the one static gain that brings it down to
// -1 dBTP. When the source's analysed true peak, raised by the most the
// edit can raise it (the loudest automation point, the EQ's worst case),
// stays below -1.5 dBTP, no reduction is expected: the source is decoded and
// rendered once, and each block is measured and encoded at unit gain at
// once. Should the measured peak need a reduction after all, that file is
// dropped and written again at the measured gain from a second render.
// Otherwise the first pass only measures, and keeps the render in memory (up
// to 256 MiB of floats, ten minutes of 48 kHz stereo and more) for the
// encoder; a longer render is not kept but rendered a second time, so memory
// stays bounded whatever the length. Nothing reads a length from the project
// to size a buffer beyond that bound.
//
// The meters run beside the render and the encoder on threads of their own
// (one per channel for the render's true peak, one for the new file's
// analysis), and so does the encoder while a render is encoded as it is
// made; all at the lowest priority like the bounce itself, and all joined
// before bounce() returns, whatever the outcome.
//
// The new file is not read back or decoded again. Its CRC-32 is taken while
// the encoder writes (only the few metadata bytes the encoder rewrites at the
// end are read back), and its analysis comes from the samples as written:
// - measured on the written 24-bit samples, exactly as a decoder reads them
//   back: integrated loudness, sound start and end, and the waveform (a gain
//   cannot carry the loudness over exactly: blocks near the -70 LUFS gate
//   may cross it);
// - derived: the true peak, the render's scaled by the gain and the 24-bit
//   full scale, because scaling is linear. It differs from a measurement of
//   the file only by the 24-bit rounding. Where a written sample was clamped
//   or came from a non-finite render value, the true peak is measured on the
//   written samples instead.
//
// Blocking: call on a worker thread, which it lowers to the lowest priority.
// The track is the caller's private copy; nothing here touches the project.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "model/track.h"
#include "model/waveform.h"

namespace qv::dsp {

enum class BounceFailure {
  not_analysed,       // no source information, or rate or frames 0
  reader,             // the source cannot be opened
  too_many_channels,  // three or more
  nothing_to_bounce,  // trim end not after trim start
  decoded_no_audio,
  meter,        // the loudness meter refused
  encoder,      // the FLAC encoder refused its settings or failed
  file_system,  // the new file could not be created or written
  checksum,     // the new file could not be read back
  analysis,     // the analysis of the new file failed
  analysis_no_info,
};

struct BounceError {
  BounceFailure failure;
  // The debug text of the underlying error (reader, meter, encoder, file
  // system, checksum or analysis), or the channel count for too_many_channels.
  std::string detail;
};

// The text the cue editor shows: "Analyze the track first", "Only mono and
// stereo files can be bounced (6 channels)", … or the underlying debug text.
std::string user_text(const BounceError& error);

struct BounceResult {
  model::AudioSourceInfo info;  // from the analysis of the new file
  std::filesystem::path path;
  std::optional<model::WaveformResult> waveform;
  double reduction_db = 0.0;  // attenuation applied to reach -1 dBTP; 0 when none
  std::uint32_t checksum = 0;
};

// Polled on the calling thread only: before reading, after every decoded
// block, before every encoder block of a render held in memory, and after the
// file is written and analysed. Any thread may set what it reads; returning
// true once ends the bounce with no result and no file.
using IsCancelled = std::function<bool()>;

// None when cancelled. A file created on the way is removed on every failure
// and on cancel.
std::expected<std::optional<BounceResult>, BounceError> bounce(const model::AudioTrack& track,
                                                               const IsCancelled& cancelled,
                                                               double silence_threshold_db);

// "<folder>/<base> bounced <n>.flac" for a source file. The base is the
// source's stem without a trailing " bounced <digits>", so bouncing a bounce
// counts on instead of stacking suffixes; a stem that is missing or not
// UTF-8 becomes "track".
std::filesystem::path bounce_path(const std::filesystem::path& source, std::uint64_t n);

// An open, newly created file; closes (but keeps) it when destroyed.
class CreatedFile {
 public:
  CreatedFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  CreatedFile(CreatedFile&& other) noexcept;
  CreatedFile& operator=(CreatedFile&&) = delete;
  ~CreatedFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  std::filesystem::path path_;
  int fd_;
};

// Creates the hidden file a bounce is written to, beside the source:
// ".<source name>.qvbounce-<16 hex digits>". The finished file is then moved
// to its final name by publish_bounce_file, so a bounce that dies half-way
// never leaves a truncated file under a name the user sees. Creation is
// exclusive and never follows a link; the file stays locked (flock) while
// the returned handle lives, which tells a live bounce's file from one left
// by a bounce that was killed.
std::expected<CreatedFile, std::error_code> create_bounce_file(const std::filesystem::path& source);

// How old a killed bounce's file must be before the next bounce in its folder
// removes it: older than the moment between a live bounce's creation of its
// file and its lock on it.
inline constexpr std::chrono::seconds kLeftoverAgeAtBounce{60};
// And before the show's start-up removes it: a day.
inline constexpr std::chrono::seconds kLeftoverAgeAtStart{24 * 60 * 60};

// Removes from `folder` the hidden files of bounces that were killed: those
// named as create_bounce_file names them, that no bounce holds locked and
// that were last written at least `min_age` ago. Never follows a link or
// descends into subfolders. Returns how many it removed; each removal is
// logged. Blocking.
std::size_t remove_bounce_leftovers(const std::filesystem::path& folder,
                                    std::chrono::seconds min_age);

// Moves the finished file `written` to bounce_path(source, n) for the first n
// from 1 whose name is free and returns that path. It never replaces a file,
// so two bounces of one source racing each other get different names. Fails
// on any error other than an existing name.
std::expected<std::filesystem::path, std::error_code> publish_bounce_file(
    const std::filesystem::path& written, const std::filesystem::path& source);

}  // namespace qv::dsp
