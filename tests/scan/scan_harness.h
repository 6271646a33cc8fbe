// Runs the scanner in-process and reads back what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScanResult {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs tarv-aot-scan with args (the program name is added in front).
ScanResult run_scan(const std::vector<std::string>& args);

// A fresh empty directory under the system's temporary folder.
std::string make_temp_dir();

std::string read_file_text(const std::string& path);
void write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file_bytes(const std::string& path);

// The rows of a table without its header line, each split at tabs.
std::vector<std::vector<std::string>> read_table(const std::string& path);

// The rows of a table parsed as numbers (columns in C base-0 notation), header dropped.
std::vector<std::vector<uint64_t>> read_number_table(const std::string& path);

std::string fixture_path(const std::string& name);
