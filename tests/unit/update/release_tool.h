// Release archives for the update tests: hand-made ones (any entry, any type, a broken checksum) to
// show the reader's refusals, and real ones made by the release script the build's target runs.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/process.h"

namespace orvem::update {

struct TarEntry {
  std::string name;
  std::string body;
  char type = '0';
};

// A ustar archive of `entries`, gzip-compressed.
inline std::string tar_gz(const std::vector<TarEntry>& entries, bool break_checksum = false) {
  std::string tar;
  for (const auto& e : entries) {
    std::string h(512, '\0');
    h.replace(0, std::min<size_t>(e.name.size(), 100), e.name.substr(0, 100));
    auto octal = [&](size_t at, size_t width, unsigned long long v) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), v);
      h.replace(at, width - 1, buf);
    };
    octal(100, 8, 0755);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, e.body.size());
    octal(136, 12, 0);
    h[156] = e.type;
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    octal(148, 7, sum + (break_checksum ? 1 : 0));
    tar += h + e.body + std::string((512 - e.body.size() % 512) % 512, '\0');
  }
  tar += std::string(1024, '\0');

  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, tar.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(tar.data());
  zs.avail_in = static_cast<uInt>(tar.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Runs the release script (tools/release_archive.cmake) as the build's release target does; the
// archive's path. Its signature is beside it, "<archive>.minisig".
// `extension` lies in a folder web-process-P, as the build puts it.
inline std::string release_archive(const std::string& program, const std::string& module, const std::string& extension,
                                   const std::string& version, const std::string& platform, const std::string& out_dir,
                                   const std::string& key) {
  proc::SpawnOptions opts;
  opts.program = ORVEM_CMAKE_COMMAND;
  opts.args = {"-DPROGRAM=" + program,   "-DMODULE=" + module, "-DEXTENSION=" + extension,
               "-DVERSION=" + version,   "-DPLATFORM=" + platform, "-DOUT_DIR=" + out_dir,
               "-DKEY=" + key,           "-P",                 ORVEM_RELEASE_ARCHIVE_SCRIPT};
  proc::RunOptions limits;
  limits.timeout = std::chrono::seconds(60);
  auto out = proc::run(std::move(opts), limits);
  EXPECT_TRUE(out) << out.error();
  if (!out) return {};
  EXPECT_TRUE(out->status.success()) << out->stdout_bytes << out->stderr_bytes;
  return out_dir + "/orvem-" + version + "-" + platform + ".tar.gz";
}

}  // namespace orvem::update
