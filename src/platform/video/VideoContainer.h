#pragma once

// Private to kel_video: the one safe way to hand a file to FFmpeg's demuxers.

#include "platform/Result.h"

#include <atomic>
#include <memory>
#include <string>

struct AVFormatContext;

namespace kel::video {

struct FormatContextCloser {
    void operator()(AVFormatContext* format) const;
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;

// Opens a regular file (symbolic links followed) through FFmpeg's file
// protocol with the QuickTime/MP4 demuxers only, external data references
// off, and reads its stream information. `stop`, when given, aborts blocking
// reads once it reads true and must outlive the context. Refusals carry the
// reason for the log.
Result<FormatContextPtr> openVideoContainer(const std::string& path, const std::atomic<bool>* stop);

}  // namespace kel::video
