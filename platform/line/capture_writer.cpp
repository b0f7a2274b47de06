// The line capture's file: buffered records appended with plain write() calls.
#include "line/capture_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sys/write_all.h"

namespace plat {

std::unique_ptr<CaptureWriter> CaptureWriter::open(const std::string& path,
                                                   std::function<int64_t()> clock_ns,
                                                   int64_t start_ns, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open the capture file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<CaptureWriter>(new CaptureWriter(fd, std::move(clock_ns), start_ns));
}

CaptureWriter::CaptureWriter(int fd, std::function<int64_t()> clock_ns, int64_t start_ns)
    : fd_(fd), clock_ns_(std::move(clock_ns)), start_ns_(start_ns) {
    buffer_.reserve(kBufferBytes + 512);
}

CaptureWriter::~CaptureWriter() {
    flush();
    ::close(fd_);
}

void CaptureWriter::close_open_record() {
    if (!have_open_) return;
    format_capture_record(open_, buffer_);
    have_open_ = false;
}

void CaptureWriter::noted(int64_t now) {
    if (pending_since_ == kNone) pending_since_ = now;
    if (buffer_.size() >= kBufferBytes) flush();
}

void CaptureWriter::bytes(int com, CaptureRecord::Kind direction, const uint8_t* data, int n) {
    if (n <= 0 || failed_) return;
    const int64_t now = clock_ns_();
    const int64_t us = (now - start_ns_) / 1000;
    size_t left = size_t(n);
    const char* p = reinterpret_cast<const char*>(data);
    if (have_open_ && open_.com == com && open_.kind == direction && open_.us == us &&
        open_.data.size() < kCaptureMaxBytes) {
        const size_t take = std::min(left, kCaptureMaxBytes - open_.data.size());
        open_.data.append(p, take);
        p += take;
        left -= take;
    }
    while (left > 0) {
        close_open_record();
        const size_t take = std::min(left, kCaptureMaxBytes);
        open_.us = us;
        open_.com = com;
        open_.kind = direction;
        open_.data.assign(p, take);
        have_open_ = true;
        p += take;
        left -= take;
    }
    noted(now);
}

void CaptureWriter::event(int com, std::string_view word) {
    if (failed_) return;
    const int64_t now = clock_ns_();
    close_open_record();
    CaptureRecord r;
    r.us = (now - start_ns_) / 1000;
    r.com = com;
    r.kind = CaptureRecord::Kind::Event;
    r.data = std::string(word);
    format_capture_record(r, buffer_);
    noted(now);
}

void CaptureWriter::flush() {
    close_open_record();
    pending_since_ = kNone;
    // A failed write (a full disk) ends the capture: what followed would have a hole in it.
    if (!failed_ && !write_all(fd_, buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
}

} // namespace plat
