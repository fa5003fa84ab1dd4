// Linked only into the portable Linux executable, which must run on glibc 2.34: the
// static libraries built on Debian 12 (glibc 2.36) reach for a few newer symbols, and
// these definitions take their place (the link wraps each name: --wrap=NAME sends every
// call to __wrap_NAME, and nothing is exported that the C library could pick up).
#include <dlfcn.h>
#include <link.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Query {
  std::uintptr_t pc;
  dl_find_object* out;
  bool found;
};

int visit(dl_phdr_info* info, size_t, void* data) {
  auto* q = static_cast<Query*>(data);
  std::uintptr_t lo = UINTPTR_MAX, hi = 0;
  bool inside = false;
  const void* eh = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    std::uintptr_t start = info->dlpi_addr + p.p_vaddr;
    if (p.p_type == PT_LOAD) {
      if (start < lo) lo = start;
      if (start + p.p_memsz > hi) hi = start + p.p_memsz;
      if (q->pc >= start && q->pc < start + p.p_memsz) inside = true;
    } else if (p.p_type == PT_GNU_EH_FRAME) {
      eh = reinterpret_cast<const void*>(start);
    }
  }
  if (!inside) return 0;
  std::memset(q->out, 0, sizeof *q->out);
  q->out->dlfo_map_start = reinterpret_cast<void*>(lo);
  q->out->dlfo_map_end = reinterpret_cast<void*>(hi);
  q->out->dlfo_eh_frame = const_cast<void*>(eh);
  q->found = true;
  return 1;
}

}  // namespace

// The unwinder in Debian 12's static libgcc asks _dl_find_object (2.35) for the unwind
// tables of an address; this is the lookup it made before, on dl_iterate_phdr.
extern "C" int __wrap__dl_find_object(void* address, dl_find_object* result) noexcept {
  Query q{reinterpret_cast<std::uintptr_t>(address), result, false};
  dl_iterate_phdr(visit, &q);
  return q.found ? 0 : -1;
}

// arc4random (2.36), as libcurl, libzip and libstdc++ use it: the kernel's random bytes,
// and, as in glibc, no way to fail.
namespace {
void randomBytes(void* p, size_t n) {
  auto* b = static_cast<unsigned char*>(p);
  while (n > 0) {
    ssize_t got = getrandom(b, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    b += got;
    n -= static_cast<size_t>(got);
  }
}
}  // namespace

extern "C" void __wrap_arc4random_buf(void* p, size_t n) noexcept { randomBytes(p, n); }

extern "C" uint32_t __wrap_arc4random() noexcept {
  uint32_t v;
  randomBytes(&v, sizeof v);
  return v;
}

extern "C" uint32_t __wrap_arc4random_uniform(uint32_t bound) noexcept {
  if (bound < 2) return 0;
  uint32_t floor = -bound % bound;  // drops the uneven top of the range
  for (;;) {
    uint32_t v = __wrap_arc4random();
    if (v >= floor) return v % bound;
  }
}

// hypot got a new version in 2.35; the old one computes the same.
__asm__(".symver vessora_hypot_225, hypot@GLIBC_2.2.5");
extern "C" double vessora_hypot_225(double, double);
extern "C" double __wrap_hypot(double x, double y) noexcept { return vessora_hypot_225(x, y); }
