// libcurl in one place: its global start, made once, and one owner per transfer handle.
#pragma once
#include <memory>

typedef void CURL;

namespace vessora {

struct CurlDel {
  void operator()(CURL* c) const;
};
using Curl = std::unique_ptr<CURL, CurlDel>;

// A new transfer handle, after the library's global start; empty when none can be made.
Curl newCurl();

}  // namespace vessora
