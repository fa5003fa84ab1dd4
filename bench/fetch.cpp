// Download and unpacking of a 300 MB archive through fetch, side by side with curl +
// bsdtar from the same server on 127.0.0.1, and fetch with a pinned sha256 against fetch
// without. Run by hand: build-bench/bench/vessora_fetch_bench [megabytes] [rounds]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "fetch/fetch.h"
#include "util.h"

using namespace vessora;
namespace fs = std::filesystem;

namespace {

// The steady clock does not jump when the system time is set, so a round cannot come out negative.
double secondsOf(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts its own copy, so the caller's order stays. v must hold at least one value; of an even
// number the upper middle one is taken, index 2 of 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int mb = argc > 1 ? std::atoi(argv[1]) : 300;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  vt::TempDir d;
  // Files of 1 MB that do not compress, stored, as a port's assets would be.
  std::string zip = d / "big.zip";
  {
    // A fixed seed: each run with the same size packs the same bytes.
    std::mt19937_64 rng(1);
    std::vector<vt::ZipEntry> entries;
    for (int i = 0; i < mb; i++) {
      // A length that is a multiple of 8, so the copy of 8 bytes below ends exactly at the end of
      // data.
      std::string data(1 << 20, '\0');
      for (size_t j = 0; j < data.size(); j += 8) {
        uint64_t x = rng();
        std::memcpy(data.data() + j, &x, 8);
      }
      entries.push_back({"port-x/data/file" + std::to_string(i) + ".bin", data});
    }
    vt::makeZip(zip, entries);
  }
  // Hashed before the rounds, so that making the pin is in none of the times.
  std::string pin = *archiveHash(zip);
  auto size = fs::file_size(zip);

  httplib::Server srv;
  srv.Get(R"(/.*/archive/.*\.zip)", [&](const httplib::Request&, httplib::Response& r) {
    // Each request opens a stream of its own, which the provider shares and so keeps open after
    // this handler has returned.
    auto in = std::make_shared<std::ifstream>(zip, std::ios::binary);
    // Called again with a new offset until size bytes are sent; one call gives at most 1 MB.
    r.set_content_provider(size, "application/zip", [in](size_t off, size_t len, httplib::DataSink& sink) {
      std::vector<char> buf(std::min<size_t>(len, 1 << 20));
      in->seekg(static_cast<std::streamoff>(off));
      in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
      sink.write(buf.data(), static_cast<size_t>(in->gcount()));
      return true;
    });
  });
  // Bound before the thread starts, so the port is known here; listening blocks, hence the thread.
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  ::setenv("VESSORA_ARCHIVE_BASE", base.c_str(), 1);

  std::vector<double> ref, plain, pinned;
  for (int r = 0; r < rounds; r++) {
    std::string out = d / ("ref" + std::to_string(r));
    fs::create_directories(out);
    // With -f an HTTP error makes curl fail, and && then skips the unpacking.
    std::string cmd = "curl -sf " + base + "/o/p/archive/x.zip -o '" + d / "c.zip" + "' && bsdtar -xf '" + d / "c.zip" +
                      "' -C '" + out + "'";
    ref.push_back(secondsOf([&] {
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "curl + bsdtar failed\n");
    }));
    // Removed outside the timed part, as is dest below, so each round unpacks into a new folder.
    fs::remove_all(out);
    fs::remove(d / "c.zip");
    for (bool withPin : {false, true}) {
      std::string dest = d / ("ours" + std::to_string(r));
      FetchOptions o;
      o.cacheDir = "";  // every round downloads
      if (withPin) o.sha256 = pin;
      (withPin ? pinned : plain).push_back(secondsOf([&] {
        if (Error e = fetch("o/p", "x", dest, o)) std::fprintf(stderr, "fetch: %s\n", e.message().c_str());
      }));
      fs::remove_all(dest);
    }
  }
  // Lets listen_after_bind return; without it join would wait forever.
  srv.stop();
  t.join();
  // The hash's share is pinned against plain: 2.2 s against 2.0 s prints +10.0 %.
  double r0 = median(ref), p0 = median(plain), h0 = median(pinned);
  std::printf("%d MB archive, median of %d, download and unpack:\n", mb, rounds);
  std::printf("  curl + bsdtar        %6.2f s\n", r0);
  std::printf("  fetch                %6.2f s  %.2f x curl + bsdtar\n", p0, p0 / r0);
  std::printf("  fetch, sha256 pinned %6.2f s  %.2f x curl + bsdtar, %+.1f %% for the hash\n", h0, h0 / r0,
              (h0 / p0 - 1) * 100);
  return 0;
}
