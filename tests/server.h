#pragma once
// A real HTTP server on 127.0.0.1 at a free port, for the test that owns it.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vt {

struct Server {
  httplib::Server srv;
  int port = 0;
  std::thread t;
  Server() = default;
  void start() {
    port = srv.bind_to_any_port("127.0.0.1");
    t = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    srv.stop();
    if (t.joinable()) t.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  // An answer that sends two bytes of a zip, then nothing until release is set.
  void serveStalled(const std::string& path, std::atomic<bool>& release) {
    srv.Get(path, [&release](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(1000000, "application/zip", [&release](size_t off, size_t, httplib::DataSink& sink) {
        if (off == 0) sink.write("PK", 2);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      });
    });
  }
};

}  // namespace vt
