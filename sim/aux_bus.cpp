// The simulated card's AUX pins: registers, line levels, I2C messages, devices and trace.
#include "sim/aux_bus.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace skyfon::sim {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& line, std::uint8_t value) {
  line.push_back(kHex[value >> 4]);
  line.push_back(kHex[value & 0x0F]);
}

// Every card of the simulated driver appends to the same trace file: each kind of trouble with a
// path is reported once per process, not once per card.
bool FirstReport(const std::string& kind, const std::string& path) {
  static std::set<std::string> reported;
  return reported.insert(kind + '\n' + path).second;
}

}  // namespace

// The open trace file. Each line goes out in one write, which for a pipe or FIFO is atomic (a
// line is far shorter than PIPE_BUF): it arrives whole or not at all.
class TraceSink {
 public:
  explicit TraceSink(std::string path) : path_(std::move(path)) {}
  ~TraceSink() {
#ifdef _WIN32
    if (file_ != nullptr) std::fclose(file_);
#else
    if (fd_ >= 0) close(fd_);
#endif
  }
  TraceSink(const TraceSink&) = delete;
  TraceSink& operator=(const TraceSink&) = delete;

  // False (with errno set) when the file cannot be opened.
  bool Open() {
#ifdef _WIN32
    // Binary: a line ends in "\n" alone, as on every other system.
    file_ = std::fopen(path_.c_str(), "ab");
    return file_ != nullptr;
#else
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of blocking, and a stalled
    // reader never blocks a write.
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    return fd_ >= 0;
#endif
  }

  void Append(const char* line, std::size_t length) {
#ifdef _WIN32
    const bool written = std::fwrite(line, 1, length, file_) == length && std::fflush(file_) == 0;
    const int error = errno;
#else
    const bool written = WriteWithoutSigpipe(line, length);
    const int error = errno;
#endif
    if (written || lossReported_) return;
    lossReported_ = true;
    if (!FirstReport("loss", path_)) return;
    std::fprintf(stderr, "Simulated card: trace lines to \"%s\" are being lost (%s).\n",
                 path_.c_str(), std::strerror(error));
  }

 private:
#ifndef _WIN32
  // A write to a pipe whose reader has gone raises SIGPIPE, which would end the process. It is
  // blocked around the write, and one that the write raised is taken back before unblocking.
  bool WriteWithoutSigpipe(const char* line, std::size_t length) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    ssize_t n = 0;
    do {
      n = write(fd_, line, length);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    if (n < 0 && error == EPIPE && !alreadyPending) {
      const timespec none{0, 0};
      while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = n < 0 ? error : ENOSPC;  // a short write to a file: the disk is full
    return n == static_cast<ssize_t>(length);
  }

  int fd_ = -1;
#else
  std::FILE* file_ = nullptr;
#endif
  std::string path_;
  bool lossReported_ = false;
};

AuxBus::AuxBus(std::string tracePath) : tracePath_(std::move(tracePath)) {
  if (tracePath_.empty()) return;
  auto sink = std::make_shared<TraceSink>(tracePath_);
  if (!sink->Open()) {
    const int error = errno;
    if (!FirstReport("open", tracePath_)) return;
    std::fprintf(stderr, "Simulated card: cannot open the trace file \"%s\" (%s%s); no trace.\n",
                 tracePath_.c_str(), std::strerror(error),
                 error == ENXIO ? ": a FIFO that nobody reads" : "");
    return;
  }
  trace_ = std::move(sink);
}

void AuxBus::AppendTraceLine(const char* line, std::size_t length) {
  if (trace_) trace_->Append(line, length);
}

void AuxBus::OnRegisterWrite(std::uint32_t offset, std::uint8_t value) {
  Record(offset, value);
  if (offset == kDirectionOffset) {
    ++directionWrites_;
    direction_ = value;
    lastDirection_ = value;
    TraceByte("dir", value);
    UpdateLines();
  } else if (offset == kDataOffset) {
    ++dataWrites_;
    data_ = value;
    lastData_ = value;
    const bool openBefore = decoder_.InTransaction();
    const I2cEvent event = UpdateLines();
    // The write that makes a start belongs to the transaction; so does the one that ends it.
    if (!openBefore && event.kind != I2cEvent::Kind::Start) TraceByte("data", value);
  } else {
    ++otherWrites_;
  }
}

I2cEvent AuxBus::UpdateLines() {
  const I2cEvent event = decoder_.Sample(LineLevel(kSdaMask), LineLevel(kSclMask));
  switch (event.kind) {
    case I2cEvent::Kind::Start:
      ++starts_;
      message_.clear();
      break;
    case I2cEvent::Kind::RepeatedStart:
      ++repeatedStarts_;
      EndMessage(I2cFrame::End::RepeatedStart, event.value);
      break;
    case I2cEvent::Kind::Stop:
      ++stops_;
      EndMessage(I2cFrame::End::Stop, event.value);
      break;
    case I2cEvent::Kind::Byte:
      message_.push_back(event.value);
      break;
    case I2cEvent::Kind::None:
    case I2cEvent::Kind::Bit:
    case I2cEvent::Kind::Ack:
      break;
  }
  return event;
}

void AuxBus::EndMessage(I2cFrame::End end, std::uint8_t droppedBits) {
  I2cFrame frame;
  frame.end = end;
  frame.droppedBits = droppedBits;
  if (!message_.empty()) {
    const std::span<const std::uint8_t> bytes(message_);
    switch (message_.front()) {
      case VirtualSynthesizer::kAddress:
        frame.target = I2cFrame::Target::Synthesizer;
        frame.accepted = synthesizer_.OnMessage(bytes);
        break;
      case VirtualRdsMemoryEncoder::kAddress:
        frame.target = I2cFrame::Target::RdsMemory;
        frame.accepted = rdsMemory_.OnMessage(bytes);
        break;
      case VirtualRdsCommandEncoder::kAddress:
        frame.target = I2cFrame::Target::RdsCommand;
        frame.accepted = rdsCommand_.OnMessage(bytes);
        break;
      default:
        break;
    }
  }
  TraceMessage(message_);
  frame.bytes = std::move(message_);
  message_.clear();

  ++framesSeen_;
  if (frames_.size() == kMaxKeptFrames) {
    frames_.pop_front();
    ++framesDropped_;
  }
  frames_.push_back(std::move(frame));
}

void AuxBus::Record(std::uint32_t offset, std::uint8_t value) {
  if (writes_.size() == kMaxKeptWrites) {
    writes_.pop_front();
    ++writesDropped_;
  }
  writes_.push_back({offset, value});
}

void AuxBus::TraceByte(const char* tag, std::uint8_t value) {
  if (!trace_) return;
  char line[16];
  const int length =
      std::snprintf(line, sizeof line, "%s %c%c\n", tag, kHex[value >> 4], kHex[value & 0x0F]);
  AppendTraceLine(line, static_cast<std::size_t>(length));
}

void AuxBus::TraceMessage(const std::vector<std::uint8_t>& bytes) {
  if (!trace_) return;
  std::string line = "i2c";
  line.reserve(3 + 3 * bytes.size() + 1);
  for (std::uint8_t b : bytes) {
    line.push_back(' ');
    AppendHex(line, b);
  }
  line.push_back('\n');
  AppendTraceLine(line.data(), line.size());
}

std::vector<I2cFrame> AuxBus::FramesTo(std::uint8_t address) const {
  std::vector<I2cFrame> result;
  for (const I2cFrame& frame : frames_) {
    if (frame.Address() == address) result.push_back(frame);
  }
  return result;
}

std::vector<std::vector<std::uint8_t>> AuxBus::FrameBytes() const {
  std::vector<std::vector<std::uint8_t>> result;
  result.reserve(frames_.size());
  for (const I2cFrame& frame : frames_) result.push_back(frame.bytes);
  return result;
}

std::vector<std::uint8_t> AuxBus::WritesTo(std::uint32_t offset) const {
  std::vector<std::uint8_t> result;
  for (const RegisterWrite& write : writes_) {
    if (write.offset == offset) result.push_back(write.value);
  }
  return result;
}

void AuxBus::ClearRecorded() {
  frames_.clear();
  writes_.clear();
  directionWrites_ = dataWrites_ = otherWrites_ = 0;
  starts_ = repeatedStarts_ = stops_ = 0;
  framesSeen_ = framesDropped_ = writesDropped_ = 0;
}

}  // namespace skyfon::sim
