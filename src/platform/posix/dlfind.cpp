// Linked only into the portable Linux executable. The unwinder in Debian 12's static libgcc
// asks glibc 2.35's _dl_find_object for the unwind tables of an address; defining it here
// keeps the executable running on glibc 2.34, with the lookup the unwinder made before
// (dl_iterate_phdr, in every glibc).
#include <dlfcn.h>
#include <link.h>

#include <cstdint>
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

extern "C" int _dl_find_object(void* address, dl_find_object* result) noexcept {
  Query q{reinterpret_cast<std::uintptr_t>(address), result, false};
  dl_iterate_phdr(visit, &q);
  return q.found ? 0 : -1;
}
