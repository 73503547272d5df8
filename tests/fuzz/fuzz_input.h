#pragma once
// Helpers shared by the fuzz targets: splitting one input into fields, and handing bytes to
// code that reads a pipe.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_fd.h"

namespace movane::fuzz {

// The input as text, cut at every NUL byte into at most `count` fields (the last takes the rest).
inline std::vector<std::string_view> fields(const std::uint8_t* data, std::size_t size, std::size_t count) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    auto cut = text.find('\0');
    if (cut == std::string_view::npos) break;
    out.push_back(text.substr(0, cut));
    text.remove_prefix(cut + 1);
  }
  out.push_back(text);
  out.resize(count);
  return out;
}

// A readable descriptor that yields `bytes` and then the end of the stream.
inline platform::OwnedFd readable_bytes(std::string_view bytes) {
  platform::OwnedFd fd(memfd_create("fuzz-input", MFD_CLOEXEC));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

}  // namespace movane::fuzz
