// Run by hand:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESSORA_BENCH=ON -DVESSORA_TESTS=OFF
//   cmake --build build-bench --target vessora_bench && build-bench/bench/vessora_bench
#include <benchmark/benchmark.h>

#include "app/app.h"
#include "engine/canvas.h"
#include "core/paths.h"
#include "util.h"

using namespace vessora;

namespace {

// Nothing here deletes it, so the home is still there when app is destroyed at exit.
vt::FakeHome* home;
std::unique_ptr<App> app;

// Built on the first call, the home before the app, and then shared by all the benchmarks here.
// What one of them sets, such as ui.k in BM_Frame, stays set for those that run after it.
App& theApp() {
  if (!app) {
    home = new vt::FakeHome;
    app = vt::makeApp(R"({"title":"Corvane Uprising","repo":"o/corvane","game":{"name":"Corvane","files":["cv.exe"]},
      "note":{"default":"A note of a few sentences that wraps over two lines of the start screen, as ports usually write them, telling how long it takes."},
      "choices":[{"id":"a","label":"Alpha","note":"first"},{"id":"b","label":"Beta"},{"id":"c","label":"Gamma","note":"third"}]})");
  }
  return *app;
}

void BM_FitLoopBaseline(benchmark::State& st) {
  App& a = theApp();
  std::string line(static_cast<size_t>(st.range(0)), 'x');
  for (auto _ : st) benchmark::DoNotOptimize(vt::loopFit(a.ui, line, 12, monoKind, 796));
}
BENCHMARK(BM_FitLoopBaseline)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Same line, size and width as the baseline, so the two times compare directly once ms and µs are
// allowed for. The 20 MB line runs only here.
void BM_Fit(benchmark::State& st) {
  App& a = theApp();
  std::string line(static_cast<size_t>(st.range(0)), 'x');
  for (auto _ : st) benchmark::DoNotOptimize(a.ui.fit(line, 12, monoKind, 796));
}
BENCHMARK(BM_Fit)->Arg(1000)->Arg(4000)->Arg(20 << 20)->Unit(benchmark::kMicrosecond);

void BM_Frame(benchmark::State& st) {
  App& a = theApp();
  // The scale comes in tenths, as arguments are whole numbers: 15 gives 1.5 and a canvas of 1350
  // by 870.
  a.ui.k = st.range(1) / 10.0;
  Canvas c(static_cast<int>(900 * a.ui.k), static_cast<int>(580 * a.ui.k));
  a.s.scr = static_cast<Screen>(st.range(0));
  a.s.details = true;
  a.s.run.sampleStart(Clock::now(), a.s.run.startedSteady());
  // The library may call this function several times for one case; assign replaces the old lines,
  // so the long one added next does not pile up.
  a.s.run.sample().lines.assign(20, "[4/11] Corvane Uprising: finding every function (about 15 minutes, once)");
  a.s.run.sample().lines.push_back(std::string(1 << 20, 'y'));  // a megabyte without a line feed
  a.s.run.sample().step = 4;
  a.s.run.sample().steps = 11;
  a.s.run.sample().reason = "the Visual Studio Build Tools did not install. Install them, then run Setup.cmd again.";
  a.s.launchers = {"/b/Corvane Uprising (vessora).sh", "/b/Corvane 2 (vessora).sh"};
  a.s.logPath() = "x";
  for (auto _ : st) a.Draw(c);
}
BENCHMARK(BM_Frame)->ArgsProduct({{0, 1, 2, 3, 4}, {10, 15}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
