#include "scan_harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scan.h"

namespace {

std::string drain(FILE* f) {
  std::string s;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

}  // namespace

ScanResult run_scan(const std::vector<std::string>& args) {
  std::vector<std::string> storage = {"tarv-aot-scan"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  ScanResult r;
  r.status = scan_run(int(storage.size()), argv.data(), out, err);
  r.out = drain(out);
  r.err = drain(err);
  return r;
}

namespace {

std::vector<std::string> temp_dirs;

void remove_temp_dirs() {
  std::error_code ec;
  for (const std::string& d : temp_dirs) std::filesystem::remove_all(d, ec);
}

}  // namespace

std::string make_temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/scan-test-XXXXXX";
  if (!mkdtemp(templ.data())) abort();
  if (temp_dirs.empty()) atexit(remove_temp_dirs);
  temp_dirs.push_back(templ);
  return templ;
}

std::string read_file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::string s = read_file_text(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<std::vector<std::string>> read_table(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(read_file_text(path));
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> cols;
    size_t pos = 0, tab;
    while ((tab = line.find('\t', pos)) != std::string::npos) {
      cols.push_back(line.substr(pos, tab - pos));
      pos = tab + 1;
    }
    cols.push_back(line.substr(pos));
    rows.push_back(cols);
  }
  return rows;
}

std::vector<std::vector<uint64_t>> read_number_table(const std::string& path) {
  std::vector<std::vector<uint64_t>> rows;
  std::istringstream in(read_file_text(path));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<uint64_t> cols;
    std::istringstream ls(line);
    std::string col;
    while (std::getline(ls, col, '\t')) cols.push_back(strtoull(col.c_str(), nullptr, 0));
    rows.push_back(cols);
  }
  return rows;
}

std::string fixture_path(const std::string& name) { return std::string(SCAN_FIXTURE_DIR) + "/" + name; }
