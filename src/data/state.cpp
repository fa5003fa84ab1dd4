#include "state.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "diagnostics.h"
#include "core/paths.h"
#include "platform/files.h"

namespace vessora {

using nlohmann::json;

void readState(const std::string& path, State& st) {
  // A few hundred bytes as written; a large file is not ours, and parsing one costs
  // memory in proportion (deeply nested arrays most of all).
  auto text = readSmallFile(path, maxStateBytes);
  if (!text) {
    if (text.error().sys() != ENOENT) note("state file not read, defaults used: {}", text.error().message());
    return;
  }
  parseState(*text, st);
}

void parseState(std::string_view text, State& st) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  auto str = [&](const char* k, std::string& out) {
    auto it = j.find(k);
    if (it != j.end() && it->is_string()) out = it->get<std::string>();
  };
  str("root", st.root);
  str("game", st.game);
  str("built", st.built);
  if (auto it = j.find("picked"); it != j.end()) {
    if (it->is_null()) {
      st.picked.reset();
    } else if (it->is_array() && std::all_of(it->begin(), it->end(), [](const json& e) { return e.is_string(); })) {
      std::vector<std::string> v;
      for (auto& e : *it) v.push_back(e.get<std::string>());
      st.picked = std::move(v);
    }
  }
  if (auto it = j.find("selfUpdate"); it != j.end() && it->is_boolean()) st.selfUpdate = it->get<bool>();
  if (auto it = j.find("hashes"); it != j.end() && it->is_object()) {
    Stamps h;
    for (auto& [path, e] : it->items()) {
      if (!e.is_object()) continue;
      auto size = e.find("size"), mtime = e.find("mtime"), sum = e.find("sha256");
      if (size == e.end() || !size->is_number_unsigned() || mtime == e.end() || !mtime->is_number_integer() ||
          sum == e.end() || !sum->is_string())
        continue;
      h[path] = FileStamp{size->get<uint64_t>(), mtime->get<int64_t>(), sum->get<std::string>()};
    }
    st.hashes = std::move(h);
  }
}

std::string stateJSON(const State& st) {
  nlohmann::ordered_json j;
  j["root"] = st.root;
  j["game"] = st.game;
  j["built"] = st.built;
  if (st.picked) j["picked"] = *st.picked;
  else j["picked"] = nullptr;
  for (auto& [path, s] : st.hashes) j["hashes"][path] = {{"size", s.size}, {"mtime", s.mtime}, {"sha256", s.sha256}};
  if (!st.selfUpdate) j["selfUpdate"] = false;
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool keepable(std::string_view path) { return validUTF8(path) == path; }

Error saveState(const std::string& path, const State& st) {
  // A path that is not UTF-8 would be written changed and name another folder next time:
  // it is left out (the folder is looked for again), and the rest is kept.
  State out = st;
  for (std::string* p : {&out.root, &out.game})
    if (!keepable(*p)) p->clear();
  std::erase_if(out.hashes, [](const auto& h) { return !keepable(h.first); });
  std::string dir = dirName(path);
  (void)makeFolders(dir);  // a failure shows when the file is made
  std::string data = stateJSON(out);
  std::string tmp;
  auto f = File::temp(dir, baseName(path) + ".tmp-", "", tmp);
  if (!f) return f.error();
  Error e = f->write(data);
  if (!e) e = f->sync();
  if (Error c = f->close(); !e) e = c;
  if (!e) e = setMode(tmp, 0644);
  if (!e) e = replaceFile(tmp, path);
  if (e) removeFile(tmp);
  return e;
}

}  // namespace vessora
