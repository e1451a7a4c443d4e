// SPDX-License-Identifier: BSD-2-Clause
// The out_stream over a file descriptor, the temporary-then-rename output
// files, and the interrupt handling that removes unfinished files.
#include "cli_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>  // renameat2
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

#include "cli_io.h"

namespace mpaenc_cli {
namespace {

static_assert(std::is_standard_layout_v<fd_stream>);

// Room for 16 areas: most frames are far shorter than an area, so one write
// carries many of them.
constexpr std::uint32_t buffer_bytes = 16 * area_size_bytes;

fd_stream& self_of(out_stream* s) { return *reinterpret_cast<fd_stream*>(s); }

bool write_buffer(fd_stream& s) {
  if (const int e = write_fully(s.fd, s.buffer, s.used); e != 0) {
    s.error = e;
    return false;
  }
  s.used = 0;
  return true;
}

void MPAENC_CALL never_called(out_stream*) {}

std::uint8_t* MPAENC_CALL request_area(out_stream* stream, std::uint32_t size) {
  fd_stream& s = self_of(stream);
  if (s.error != 0 || size > s.buffer_size) return nullptr;
  if (s.buffer_size - s.used < size && !write_buffer(s)) return nullptr;
  s.lent = s.used;
  return s.buffer + s.used;
}

std::uint32_t MPAENC_CALL commit_area(out_stream* stream, std::uint32_t count) {
  fd_stream& s = self_of(stream);
  if (count == 0) return 0;
  if (s.error != 0 || s.lent != s.used || count > s.buffer_size - s.used) return 0;
  s.used += count;
  return count;
}

std::uint32_t MPAENC_CALL get_area_size(out_stream*) { return area_size_bytes; }

void MPAENC_CALL report_info(out_stream* stream, std::uint32_t, std::uint32_t id,
                             const void* record, std::uint32_t record_size) {
  fd_stream& s = self_of(stream);
  if (id != MPAENC_INFO_ID_FRAME || record_size < sizeof(frame_info)) return;
  frame_info info;
  std::memcpy(&info, record, sizeof info);
  ++s.frames;
  s.bytes += static_cast<std::uint64_t>(info.frame_bytes);
  s.last_stamp = info.time_stamp;
}

// Temporary files not yet committed, for the interrupt thread to remove.
struct temp_registry {
  std::mutex lock;
  std::set<std::string> paths;
  std::atomic<bool> interrupted{false};
};

temp_registry& registry() {
  static temp_registry r;
  return r;
}

// True once the waiter has taken an interrupt, or while one is pending for
// the process (blocked in every thread, so only the waiter will take it).
bool interrupt_arrived(const temp_registry& r) {
  if (r.interrupted) return true;
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

}  // namespace

file_stream::file_stream(int fd) : storage_(new std::uint8_t[buffer_bytes]), rec_() {
  rec_.slots.reserved_0 = &never_called;
  rec_.slots.request_area = &request_area;
  rec_.slots.commit_area = &commit_area;
  rec_.slots.reserved_3 = &never_called;
  rec_.slots.get_area_size = &get_area_size;
  rec_.slots.report_info = &report_info;
  rec_.fd = fd;
  rec_.buffer = storage_.get();
  rec_.buffer_size = buffer_bytes;
}

file_stream::~file_stream() = default;

bool file_stream::flush() { return rec_.error == 0 && write_buffer(rec_); }

void install_interrupt_handling() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Blocked here, so in every thread started later; only the waiter below
  // takes them, and it may use locks, which a signal handler could not.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    temp_registry& r = registry();
    r.interrupted = true;
    // Held until the end: no file is created or renamed after this point.
    r.lock.lock();
    for (const std::string& p : r.paths) ::unlink(p.c_str());
    static constexpr char text[] = "\nmpaenc: interrupted; unfinished output removed\n";
    if (::write(STDERR_FILENO, text, sizeof text - 1) < 0) {
    }
    ::_exit(130);
  }).detach();
}

bool interrupted() { return registry().interrupted; }

output_target examine_output(const std::string& name) {
  output_target t;
  struct stat st {};
  // A device, FIFO or socket, also behind a link (/dev/stdout, whose
  // /proc link names no path), is opened by the name given.
  if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    t.what = output_target::kind::node;
    t.path = name;
    t.socket = S_ISSOCK(st.st_mode);
    return t;
  }
  std::string current = name;
  // At most 40 links, as the kernel allows.
  for (int hops = 0;; ++hops) {
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        t.what = output_target::kind::absent;
        t.path = current;
      } else {
        t.what = output_target::kind::error;
        t.error = std::strerror(errno);
      }
      return t;
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (hops == 40) {
      t.what = output_target::kind::error;
      t.error = std::strerror(ELOOP);
      return t;
    }
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) {
      t.what = output_target::kind::error;
      t.error = std::strerror(errno);
      return t;
    }
    target.resize(static_cast<std::size_t>(n));
    if (target.empty() || target[0] != '/') {
      const std::size_t slash = current.rfind('/');
      if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
    }
    current = target;
  }
  t.path = current;
  if (S_ISDIR(st.st_mode)) {
    t.what = output_target::kind::directory;
  } else if (S_ISREG(st.st_mode)) {
    t.what = output_target::kind::regular;
    // Root may write anything; a file without any write bit still counts
    // as protected, as its owner meant it.
    t.writable = ::access(current.c_str(), W_OK) == 0 && (st.st_mode & 0222) != 0;
  } else {
    t.what = output_target::kind::node;
    t.socket = S_ISSOCK(st.st_mode);
  }
  return t;
}

pending_file::~pending_file() { discard(); }

namespace {

int connect_socket(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (saved != EPROTOTYPE) return -1;
  }
  return -1;
}

}  // namespace

bool pending_file::open(const std::string& name, bool keep_existing, std::string& error) {
  name_ = name;
  keep_existing_ = keep_existing;
  const output_target t = examine_output(name);
  if (t.what == output_target::kind::error) {
    error = "cannot create " + name + ": " + t.error;
    return false;
  }
  final_path_ = t.path;
  if (t.what == output_target::kind::node) {
    // Written in place: no temporary file, no rename.
    const int fd =
        t.socket ? connect_socket(t.path) : ::open(t.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      error = "cannot write " + name + ": " + std::strerror(errno);
      return false;
    }
    fd_ = fd;
    return true;
  }
  // A short name of its own beside the target, so that any name the
  // directory takes stays usable for the output.
  const std::size_t slash = final_path_.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string() : final_path_.substr(0, slash + 1);
  std::string pattern = dir + ".mpaenc-XXXXXX";
  temp_registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error = "cannot create " + name + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; the finished file gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  fd_ = fd;
  temp_path_ = pattern;
  r.paths.insert(temp_path_);
  return true;
}

bool pending_file::commit(std::string& error) {
  if (fd_ < 0) {
    error = "no output open";
    return false;
  }
  if (temp_path_.empty()) {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) {
      error = "cannot write " + name_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  temp_registry& r = registry();
  std::unique_lock<std::mutex> guard(r.lock);
  if (interrupt_arrived(r)) {
    // An interrupt that came before the output was complete wins even when
    // the encode ends first: the file stays temporary and registered, and
    // the waiting thread removes it and ends the process.
    guard.unlock();
    for (;;) ::pause();
  }
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) {
    error = "cannot write " + name_ + ": " + std::strerror(errno);
  } else if (keep_existing_ ? ::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD,
                                          final_path_.c_str(), RENAME_NOREPLACE) != 0
                            : ::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    error = (errno == EEXIST ? name_ + " appeared meanwhile; kept (--no-clobber)"
                             : "cannot create " + name_ + ": " + std::strerror(errno));
  } else {
    r.paths.erase(temp_path_);
    temp_path_.clear();
    return true;
  }
  ::unlink(temp_path_.c_str());
  r.paths.erase(temp_path_);
  temp_path_.clear();
  return false;
}

void pending_file::discard() {
  if (fd_ < 0 && temp_path_.empty()) return;
  temp_registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    r.paths.erase(temp_path_);
    temp_path_.clear();
  }
}

}  // namespace mpaenc_cli
