// The file access of the sysfs backend (hw/sysfs_driver.hpp), kept behind one small interface so
// that tests can watch every write in order and refuse chosen files. Linux only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skyfon::sysfs {

// Every call answers 0 (or a count, a descriptor) on success and a negative errno on failure.
class Files {
 public:
  virtual ~Files() = default;

  // The names in a folder, without "." and "..", in no particular order.
  virtual int List(const std::string& folder, std::vector<std::string>& names);
  // The target of a symbolic link.
  virtual int ReadLink(const std::string& path, std::string& target);
  // Whether this process may open the file for `mode` (R_OK, W_OK), judged by its effective ids.
  virtual int Access(const std::string& path, int mode);
  // open(2) with O_CLOEXEC added: a descriptor.
  virtual int Open(const std::string& path, int flags);
  virtual void Close(int fd);
  // pread / pwrite: the byte count moved.
  virtual long ReadAt(int fd, void* buffer, std::size_t bytes, std::uint64_t offset);
  virtual long WriteAt(int fd, const void* data, std::size_t bytes, std::uint64_t offset);
  // An exclusive advisory lock on the open file, without waiting (-EWOULDBLOCK: another holds it).
  virtual int LockExclusive(int fd);
  // The size the file reports.
  virtual long long Size(int fd);
  // Whether the open file is a plain file, as every sysfs attribute is (not a FIFO, a device or a
  // folder): a negative errno when it cannot be told.
  virtual int IsPlainFile(int fd);
  // Maps `bytes` of the file from offset 0, shared and writable, exactly at `at` (a block this
  // process reserved), replacing what was mapped there.
  virtual int MapAt(void* at, std::size_t bytes, int fd);
  // The running kernel's release ("6.1.0-18-amd64").
  virtual std::string KernelRelease();
  // Whether this process holds CAP_SYS_ADMIN, which the kernel asks of whoever writes a PCI
  // function's `enable` file (the file's mode does not matter).
  virtual bool MayEnableFunctions();

  // The real file system.
  static Files& System();
};

// Opens a sysfs attribute without waiting (O_NONBLOCK: a FIFO or a device in its place never
// holds the caller up) and refuses anything but a plain file with -EINVAL: a descriptor or a
// negative errno.
int OpenAttribute(Files& files, const std::string& path, int flags);

// A small whole file (a sysfs attribute), or a negative errno.
int ReadSmallFile(Files& files, const std::string& path, std::string& text);

}  // namespace skyfon::sysfs
