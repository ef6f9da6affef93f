// Reading a large script from the embedded asset store: every request decompresses it anew, so this is
// the cost of each load of the application's main script.

#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assets/embedded_asset_store.hpp"
#include "assets/serve_asset.hpp"

namespace {

// About the size of the front end's largest script, with the repetition of minified code.
std::string large_script() {
  std::string s;
  for (int i = 0; s.size() < 730'000; ++i) {
    s += "function c" + std::to_string(i) + "(e,t){return e.props&&t.state?n(e,{key:\"k" +
         std::to_string(i * 7919 % 100'003) + "\",value:t.state[" + std::to_string(i % 97) + "]}):null}\n";
  }
  return s;
}

std::string compress(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t n = out.size();
  BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const std::uint8_t*>(in.data()), &n,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

struct Fixture {
  std::string script = large_script();
  std::string compressed = compress(script);
  std::vector<tarvelin::assets::AssetRow> rows{{"/assets/index.js", compressed, script.size()}};
  tarvelin::EmbeddedAssetStore store{tarvelin::assets::AssetTable{rows, {}}};
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_GetLargeScript(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto bytes = f.store.get("/assets/index.js");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.script.size()));
  state.counters["compressed"] = static_cast<double>(f.compressed.size());
}
BENCHMARK(BM_GetLargeScript);

void BM_ServeLargeScript(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto served = tarvelin::serve_asset(f.store, "/assets/index.js");
    benchmark::DoNotOptimize(served);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.script.size()));
}
BENCHMARK(BM_ServeLargeScript);

}  // namespace
